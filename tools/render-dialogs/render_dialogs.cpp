// Renders the about box, the settings dialog and the plain main-window template to PNG
// files, so that their look can be checked by eye: render_dialogs <output folder>
#include "app/about_dlg.h"
#include "convert/settings_dlg.h"
#include "platform/dialog_builder.h"
#include "platform/program_icon.h"
#include "platform/resizable_layout.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTreeWidget>
#include <cstdio>

namespace {

bool Save(QWidget& w, const QString& path)
{
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), w.width(), w.height());
    w.hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;

    CAboutDlg about;
    about.OnInitDialog();
    ok &= Save(about, out + "/about-100.png");

    EncodeOptions defaults;
    CSettingsDlg settings(defaults);
    settings.OnInitDialog();
    ok &= Save(settings, out + "/settings-129.png");

    EncodeOptions userDefined{1, 6, 1, 1, 5, 3};
    CSettingsDlg settingsUser(userDefined);
    settingsUser.OnInitDialog();
    ok &= Save(settingsUser, out + "/settings-129-user-defined.png");

    EncodeOptions smartphone{1, PRESET_SMARTPHONE, 0, 2, 4, 2};
    CSettingsDlg settingsPhone(smartphone);
    settingsPhone.OnInitDialog();
    ok &= Save(settingsPhone, out + "/settings-129-smartphone.png");

    QDialog main;
    BuildDialog(&main, IDD_TOVALIN_DIALOG);
    main.setWindowIcon(ProgramIcon());
    // The hidden sheet frame is what the browser covers: show it here to see its place.
    GetDlgItem(&main, 1005)->show();
    static_cast<QFrame*>(GetDlgItem(&main, 1005))->setFrameShape(QFrame::Box);
    auto* list = GetDlgItemAs<QTreeWidget>(&main, 1025);
    list->setHeaderLabels({"타이틀", "사이트"});
    CResizableLayout layout(&main);
    layout.AddTemplateAnchors(*FindDialogTemplate(IDD_TOVALIN_DIALOG));
    ok &= Save(main, out + "/main-102.png");
    main.resize(main.size() + QSize(240, 120));
    ok &= Save(main, out + "/main-102-resized.png");

    return ok ? 0 : 1;
}
