#include "platform/korean_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt 6 asks for the file chooser's type names ("Folder", "%1 File", ...) under a context
// of their own that the packaged catalogue lacks; the same catalogue has them under the
// file dialog's context, so they are looked up there.
class FileTypeNames : public QTranslator {
public:
    FileTypeNames(const QTranslator& base, QObject* parent) : QTranslator(parent), m_base(base) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        return m_base.translate("QFileDialog", sourceText, disambiguation, n);
    }

private:
    const QTranslator& m_base;
};

QTranslator* InstallCatalogue(QCoreApplication& app, const QLocale& locale, const char* name)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

}  // namespace

bool InstallKoreanTranslations(QCoreApplication& app)
{
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    QLocale::setDefault(korean);  // also the browser engine's own pages and menus
    InstallCatalogue(app, korean, "qtwebengine");  // the browser's menus
    const QTranslator* base = InstallCatalogue(app, korean, "qtbase");
    if (!base)
        return false;
    QCoreApplication::installTranslator(new FileTypeNames(*base, &app));
    return true;
}
