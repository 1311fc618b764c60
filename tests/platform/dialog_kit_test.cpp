// The dialog kit: dialog units, the template builder, anchors under resizing, the
// message-box function and its hook, and the folder picker.
#include "platform/dialog_builder.h"
#include "platform/folder_browser.h"
#include "platform/message_box.h"
#include "platform/open_folder.h"
#include "platform/program_icon.h"
#include "platform/resizable_layout.h"
#include "resources/string_table.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace {

// Runs `action` on the modal widget once it is up (the test's dead-man: 5 s).
void WhenModal(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, started] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        } else if (++*started > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal widget appeared";
        }
    });
    timer->start(10);
}

}  // namespace

// ---- dialog units -------------------------------------------------------------------

TEST(DialogUnits, MapsLikeMulDiv)
{
    const DialogUnits du(6, 13);
    EXPECT_EQ(du.MapX(4), 6);
    EXPECT_EQ(du.MapX(1), 2);   // 1.5 rounds up
    EXPECT_EQ(du.MapX(474), 711);
    EXPECT_EQ(du.MapY(8), 13);
    EXPECT_EQ(du.MapY(3), 5);   // 4.875
    EXPECT_EQ(du.MapY(360), 585);
    // Rectangles map both corners, so neighbours that touch in units touch in pixels.
    const QRect a = du.MapRect(5, 58, 49, 26);
    const QRect b = du.MapRect(54, 58, 4, 26);
    EXPECT_EQ(a.x() + a.width(), b.x());
}

TEST(DialogUnits, ComeFromNanumGothicNinePoint)
{
    const QFont font = DialogFont(*FindDialogTemplate(IDD_SETTINGS));
    EXPECT_EQ(QFontInfo(font).family(), "NanumGothic");  // a Korean face: no boxes
    EXPECT_EQ(font.pointSize(), 9);
    const DialogUnits du = DialogUnits::FromFont(font);
    const QFontMetrics fm(font);
    EXPECT_EQ(du.BaseY(), fm.height());
    const double average =
        fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    EXPECT_NEAR(du.BaseX(), average, 0.5);

    QDialog dlg;
    const DialogUnits built = BuildDialog(&dlg, IDD_TOVALIN_DIALOG);
    EXPECT_EQ(built.BaseX(), du.BaseX());
    EXPECT_EQ(dlg.size(), QSize(du.MapX(474), du.MapY(360)));
    EXPECT_EQ(dlg.minimumSize(), dlg.size());
    EXPECT_EQ(dlg.windowTitle(), "Tovalin");
}

// ---- builder --------------------------------------------------------------------------

TEST(DialogBuilder, CreatesControlsOfTheMainWindowById)
{
    QDialog dlg;
    const DialogUnits du = BuildDialog(&dlg, IDD_TOVALIN_DIALOG);
    struct Case {
        int id;
        const char* className;
    } cases[] = {
        {1011, "QLineEdit"}, {1010, "QLineEdit"}, {1017, "QLineEdit"}, {1018, "QPushButton"},
        {1020, "QPushButton"}, {1006, "QPushButton"}, {1007, "QPushButton"}, {1008, "QPushButton"},
        {1016, "QPushButton"}, {1015, "QPushButton"}, {1019, "QPushButton"}, {1005, "QFrame"},
        {1027, "QPushButton"}, {1026, "QPushButton"}, {1013, "QPushButton"}, {1028, "QLabel"},
        {1014, "QLabel"}, {1012, "QProgressBar"}, {1025, "QTreeWidget"},
    };
    for (const Case& c : cases) {
        QWidget* w = GetDlgItem(&dlg, c.id);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_STREQ(w->metaObject()->className(), c.className) << c.id;
        EXPECT_EQ(GetDlgCtrlId(w), c.id);
    }
    EXPECT_EQ(GetDlgItem(&dlg, 4242), nullptr);
    EXPECT_EQ(GetDlgItem(&dlg, IDC_STATIC), nullptr);

    EXPECT_EQ(GetDlgItem(&dlg, 1011)->geometry(), du.MapRect(45, 5, 276, 14));
    EXPECT_FALSE(GetDlgItemAs<QLineEdit>(&dlg, 1011)->isReadOnly());
    EXPECT_TRUE(GetDlgItemAs<QLineEdit>(&dlg, 1010)->isReadOnly());
    EXPECT_TRUE(GetDlgItemAs<QLineEdit>(&dlg, 1017)->isReadOnly());
    EXPECT_TRUE(GetDlgItemAs<QPushButton>(&dlg, 1013)->isDefault());
    EXPECT_FALSE(GetDlgItemAs<QPushButton>(&dlg, 1027)->isDefault());
    EXPECT_TRUE(GetDlgItem(&dlg, 1005)->isHidden());
    EXPECT_TRUE(GetDlgItemAs<QLabel>(&dlg, 1014)->alignment() & Qt::AlignRight);
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 1028)->text(), "아이템이 추가되면 자동으로 다운로드가 시작됩니다.");
}

TEST(DialogBuilder, SettingsTemplateKeepsTabOrderAndGroupBoxesBeneath)
{
    QDialog dlg;
    BuildDialog(&dlg, IDD_SETTINGS);
    EXPECT_EQ(dlg.size(), dlg.minimumSize());  // modal frame: fixed size
    EXPECT_EQ(dlg.size(), dlg.maximumSize());
    EXPECT_EQ(dlg.windowTitle(), "환경설정");
    dlg.show();

    // Focus chain follows the resource order; labels and group boxes take no focus.
    const int order[] = {1021, 1022, 1023, 1026, 1024, 1025, 1027, IDOK, IDCANCEL};
    QWidget* w = GetDlgItem(&dlg, order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus);
        EXPECT_EQ(GetDlgCtrlId(w), order[i]) << i;
    }
    // A group box painted around the combos never takes their clicks.
    for (int id : {1023, 1026, 1024, 1025, 1027, 1021, 1022}) {
        QWidget* control = GetDlgItem(&dlg, id);
        QWidget* hit = dlg.childAt(control->geometry().center());
        while (hit && hit->parentWidget() != &dlg)
            hit = hit->parentWidget();
        EXPECT_EQ(hit, control) << id;
    }
}

// Every text of every template fits its rectangle in the dialog font, and no two
// controls of a template overlap (group boxes and the sheet/list areas aside).
TEST(DialogBuilder, TextsFitAndControlsDoNotOverlap)
{
    for (int id : {IDD_ABOUTBOX, IDD_TOVALIN_DIALOG, IDD_TOVALIN_PAGE, IDD_SETTINGS}) {
        SCOPED_TRACE(id);
        QDialog dlg;
        BuildDialog(&dlg, id);
        const QList<QWidget*> children = dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* w : children) {
            const QString name = w->metaObject()->className();
            const QRect r = w->geometry();
            EXPECT_TRUE(QRect(QPoint(0, 0), dlg.size()).contains(r)) << name.toStdString();
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                EXPECT_LE(label->heightForWidth(r.width()), r.height()) << label->text().toStdString();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
                EXPECT_LE(textWidth + (qobject_cast<QRadioButton*>(w) ? 20 : 4), r.width())
                    << button->text().toStdString();
            }
        }
        for (QWidget* a : children) {
            for (QWidget* b : children) {
                if (a >= b || qobject_cast<QGroupBox*>(a) || qobject_cast<QGroupBox*>(b)
                    || qobject_cast<QSizeGrip*>(a) || qobject_cast<QSizeGrip*>(b))
                    continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << GetDlgCtrlId(a) << " overlaps " << GetDlgCtrlId(b);
            }
        }
    }
}

TEST(DialogBuilder, AboutBoxShowsTheProgramIcon)
{
    QDialog dlg;
    BuildDialog(&dlg, IDD_ABOUTBOX);
    EXPECT_FALSE(ProgramIcon().isNull());
    EXPECT_EQ(ProgramIcon().availableSizes().size(), 4);
    int icons = 0;
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            ++icons;
            EXPECT_EQ(label->pixmap().size(), QSize(32, 32));
        }
    }
    EXPECT_EQ(icons, 1);
}

TEST(DialogBuilder, FixedFramesOfferNoMinimiseOrMaximise)
{
    const Qt::WindowFlags sizing = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    for (int id : {IDD_ABOUTBOX, IDD_SETTINGS}) {
        QWidget owner;
        QDialog dlg(&owner);
        BuildDialog(&dlg, id);
        EXPECT_EQ(dlg.windowType(), Qt::Dialog) << id;
        EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::CustomizeWindowHint)) << id;
        EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::WindowCloseButtonHint)) << id;
        EXPECT_FALSE(dlg.windowFlags() & sizing) << id;
        EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << id;
    }
    QDialog main;
    BuildDialog(&main, IDD_TOVALIN_DIALOG);
    EXPECT_EQ(main.windowFlags() & sizing, sizing);
}

// ---- anchors --------------------------------------------------------------------------

TEST(ResizableLayout, MainWindowAnchorsFollowTheSize)
{
    QDialog dlg;
    BuildDialog(&dlg, IDD_TOVALIN_DIALOG);
    CResizableLayout layout(&dlg);
    layout.AddTemplateAnchors(*FindDialogTemplate(IDD_TOVALIN_DIALOG));
    dlg.show();

    QMap<int, QRect> before;
    for (int id : {1005, 1025, 1013, 1027, 1026, 1028, 1014, 1012, 1011, 1006, 1019})
        before[id] = GetDlgItem(&dlg, id)->geometry();
    const QSize original = dlg.size();
    int arranged = 0;
    QObject::connect(&layout, &CResizableLayout::Arranged, [&] { ++arranged; });

    dlg.resize(original + QSize(300, 120));
    EXPECT_GE(arranged, 1);
    // The browser area grows both ways, the list downwards; the right column follows
    // the right edge; everything on the left stays put.
    EXPECT_EQ(GetDlgItem(&dlg, 1005)->geometry(), before[1005].adjusted(0, 0, 300, 120));
    EXPECT_EQ(GetDlgItem(&dlg, 1025)->geometry(), before[1025].adjusted(300, 0, 300, 120));
    for (int id : {1013, 1027, 1026, 1028, 1014, 1012})
        EXPECT_EQ(GetDlgItem(&dlg, id)->geometry(), before[id].translated(300, 0)) << id;
    for (int id : {1011, 1006, 1019})
        EXPECT_EQ(GetDlgItem(&dlg, id)->geometry(), before[id]) << id;

    dlg.resize(original);  // back again: exactly the template's layout
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(GetDlgItem(&dlg, it.key())->geometry(), it.value()) << it.key();
}

TEST(ResizableLayout, PercentAnchorsAndSizeGrip)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* middle = new QFrame(&parent);
    middle->setGeometry(90, 10, 20, 80);
    auto* stranger = new QWidget;  // not a child: refused
    CResizableLayout layout(&parent);
    EXPECT_TRUE(layout.AddAnchor(middle, Anchor{50, 0}, Anchor{50, 100}));
    EXPECT_FALSE(layout.AddAnchor(stranger, TOP_LEFT));
    EXPECT_FALSE(layout.AddAnchor(999, TOP_LEFT));
    parent.show();

    parent.resize(300, 160);
    EXPECT_EQ(middle->geometry(), QRect(140, 10, 20, 140));  // centre kept, height grows
    parent.resize(201, 100);
    EXPECT_EQ(middle->geometry(), QRect(90, 10, 20, 80));    // 201 * 50 / 100 = 100

    // Top-level parent: grip shown in the bottom-right corner; it can be hidden.
    auto* grip = parent.findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(layout.IsSizeGripVisible());
    EXPECT_EQ(grip->geometry().bottomRight(), QPoint(parent.width() - 1, parent.height() - 1));
    layout.ShowSizeGrip(false);
    EXPECT_FALSE(grip->isVisible());

    // A page (child) has none by default.
    auto* page = new QWidget(&parent);
    CResizableLayout pageLayout(page);
    EXPECT_FALSE(pageLayout.IsSizeGripVisible());

    // An anchored control that is deleted is simply skipped.
    delete middle;
    parent.resize(400, 200);
    delete stranger;
}

TEST(ResizableLayout, APageMadeOnItsOwnHasNoGripInASheet)
{
    QTabWidget sheet;
    auto* page = new QWidget;  // as the sheet's pages are made: without a parent
    CResizableLayout layout(page);
    EXPECT_TRUE(layout.IsSizeGripVisible());
    sheet.addTab(page, "page");
    sheet.show();
    EXPECT_FALSE(layout.IsSizeGripVisible());
    EXPECT_FALSE(page->findChild<QSizeGrip*>()->isVisible());
    layout.ShowSizeGrip(true);  // asked for, still none on a child
    EXPECT_FALSE(layout.IsSizeGripVisible());
}

TEST(ResizableLayout, PageFrameFollowsThePage)
{
    QWidget sheet;
    auto* page = new QWidget(&sheet);
    BuildDialog(page, IDD_TOVALIN_PAGE);
    CResizableLayout layout(page);
    layout.AddTemplateAnchors(*FindDialogTemplate(IDD_TOVALIN_PAGE));
    sheet.show();
    QWidget* frame = GetDlgItem(page, 1004);
    const QRect r = frame->geometry();
    page->resize(page->size() + QSize(40, 70));
    EXPECT_EQ(frame->geometry(), r.adjusted(0, 0, 40, 70));
    EXPECT_TRUE(frame->isHidden());
}

// ---- opening a folder -----------------------------------------------------------------

TEST(OpenFolder, SaysWhichFolderWhenNoLauncherIsInstalled)
{
    QTemporaryDir tools;
    const std::string folder = (tools.path() + "/저장 폴더").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", tools.path().toUtf8());  // no xdg-open, nor any other launcher
    ScopedMessageBoxRecorder boxes;
    EXPECT_FALSE(OpenFolder(folder, nullptr));
    qputenv("PATH", oldPath);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].stringId, IDS_CANNOT_OPEN_FOLDER);
    EXPECT_EQ(boxes.Shown()[0].text, FormatResString(IDS_CANNOT_OPEN_FOLDER, {folder}));
    EXPECT_EQ(boxes.Shown()[0].style, MB_ICONWARNING);
}

// ---- message boxes --------------------------------------------------------------------

TEST(MessageBox, HookRecordsWhatWouldBeShown)
{
    {
        ScopedMessageBoxRecorder recorder(IDNO);
        EXPECT_EQ(ShowMessageBox(123, MB_ICONQUESTION | MB_YESNO), IDNO);
        EXPECT_EQ(ShowMessageBox(111, MB_ICONWARNING), IDOK);  // no "No" on an OK box
        recorder.SetAnswer(IDYES);
        EXPECT_EQ(ShowMessageBox(123, 0x24), IDYES);
        ASSERT_EQ(recorder.Shown().size(), 3u);
        EXPECT_EQ(recorder.Shown()[0].stringId, 123u);
        EXPECT_EQ(recorder.Shown()[0].style, 0x24u);
        EXPECT_EQ(recorder.Shown()[0].text,
                  "현재 다운로드가 진행 중입니다. 다운로드를 취소 후 종료하시겠습니까?");
        EXPECT_EQ(recorder.Shown()[1].text, "FLV 경로를 찾을 수 없습니다.");
        {
            ScopedMessageBoxRecorder inner;
            ShowMessageBox(125, 0x50);
            EXPECT_EQ(inner.Shown().size(), 1u);
        }
        ShowMessageBox(113, 0x40);  // the outer recorder is back
        EXPECT_EQ(recorder.Shown().size(), 4u);
    }
    EXPECT_FALSE(static_cast<bool>(SetMessageBoxHook({})));  // restored to the real box
}

TEST(MessageBox, RealBoxShowsIconAndButtonsOfTheStyle)
{
    struct Case {
        unsigned style;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;  // NoButton = Esc
        int answer;
    } cases[] = {
        {0x30, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {0x40, QMessageBox::Information, QMessageBox::Ok, QMessageBox::NoButton, IDOK},
        {0x24, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, IDYES},
        {0x24, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, IDNO},
        {0x24, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, IDNO},
        {0x50, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        bool seen = false;
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), c.buttons);
            EXPECT_EQ(box->text(), "저장 폴더를 찾을 수 없습니다.");
            EXPECT_EQ(box->windowTitle(), "Tovalin");
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(ShowMessageBox(116, c.style), c.answer);
        EXPECT_TRUE(seen);
    }
}

// ---- folder picker --------------------------------------------------------------------

TEST(FolderBrowser, TitleFlagsAndNullBuffer)
{
    CFolderBrowser browser;
    EXPECT_STREQ(browser.Title(), "");
    EXPECT_EQ(browser.Flags(), 0u);
    EXPECT_EQ(browser.InitialFolder(), "");

    browser.SetTitle("저장 폴더를 지정해 주십시오.");
    EXPECT_STREQ(browser.Title(), "저장 폴더를 지정해 주십시오.");
    browser.SetTitle(nullptr);
    EXPECT_STREQ(browser.Title(), "저장 폴더를 지정해 주십시오.");
    const std::string ascii(300, 'a');
    browser.SetTitle(ascii.c_str());
    EXPECT_EQ(std::strlen(browser.Title()), 259u);
    // 86 three-byte characters = 258 bytes; an 87th would not fit whole.
    std::string korean;
    for (int i = 0; i < 90; ++i)
        korean += "폴";
    browser.SetTitle(korean.c_str());
    EXPECT_EQ(std::strlen(browser.Title()), 258u);

    browser.ModifyFlags(BIF_EDITBOX | BIF_NEWDIALOGSTYLE, 0);
    EXPECT_EQ(browser.Flags(), 0x50u);
    browser.ModifyFlags(BIF_RETURNONLYFSDIRS, BIF_EDITBOX);
    EXPECT_EQ(browser.Flags(), 0x41u);

    EXPECT_EQ(browser.Browse(nullptr, nullptr), 1);
}

TEST(FolderBrowser, ChooseCancelAndTooLongPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString chosenDir = tmp.path() + "/동영상";
    ASSERT_TRUE(QDir().mkpath(chosenDir));
    QString longDir = tmp.path();
    while (longDir.toUtf8().size() < 280)
        longDir += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_TRUE(QDir().mkpath(longDir));

    CFolderBrowser browser;
    browser.SetTitle("저장 폴더를 지정해 주십시오.");
    browser.SetInitialFolder(chosenDir.toStdString());
    char buffer[MAX_PATH] = "/old/folder";

    // Cancel: 0 and the buffer keeps the old folder. The initial folder is selected.
    WhenModal([&](QWidget* modal) {
        auto* dlg = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "저장 폴더를 지정해 주십시오.");
        EXPECT_EQ(QDir(dlg->directory()).absolutePath(), QDir(tmp.path()).absolutePath());
        ASSERT_FALSE(dlg->selectedFiles().isEmpty());
        EXPECT_EQ(QDir(dlg->selectedFiles().front()).absolutePath(), QDir(chosenDir).absolutePath());
        dlg->reject();
    });
    EXPECT_EQ(browser.Browse(nullptr, buffer), 0);
    EXPECT_STREQ(buffer, "/old/folder");

    // Choose: 2 and the path written. The path is typed into the chooser's edit box, as a
    // user would; the chooser's own selection is filled in asynchronously.
    WhenModal([&](QWidget* modal) {
        auto* dlg = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dlg, nullptr);
        auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
        if (!edit) {
            dlg->reject();
            FAIL() << "the chooser has no edit box";
        }
        edit->setText(chosenDir);
        static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept, as the OK button does
    });
    EXPECT_EQ(browser.Browse(nullptr, buffer), 2);
    EXPECT_EQ(QString::fromUtf8(buffer), QDir(chosenDir).absolutePath());
    EXPECT_STREQ(browser.DisplayName(), "동영상");

    // Through the test hook: a path that does not fit 260 bytes gives 1 and leaves the
    // buffer unchanged; a file is no folder; nothing is a cancel.
    std::string seenTitle, seenInitial;
    std::optional<std::string> answer = longDir.toStdString();
    SetFolderChooserHook([&](const std::string& title, const std::string& initial) {
        seenTitle = title;
        seenInitial = initial;
        return answer;
    });
    std::strcpy(buffer, "/old/folder");
    EXPECT_EQ(browser.Browse(nullptr, buffer), 1);
    EXPECT_EQ(seenTitle, "저장 폴더를 지정해 주십시오.");
    EXPECT_EQ(seenInitial, chosenDir.toStdString());
    QFile file(tmp.path() + "/plain.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    answer = file.fileName().toStdString();
    EXPECT_EQ(browser.Browse(nullptr, buffer), 1);
    answer = std::nullopt;
    EXPECT_EQ(browser.Browse(nullptr, buffer), 0);
    SetFolderChooserHook({});
    EXPECT_STREQ(buffer, "/old/folder");
}
