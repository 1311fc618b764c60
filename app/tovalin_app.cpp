#include "app/tovalin_app.h"

#include "app/tovalin_dlg.h"
#include "platform/korean_translations.h"
#include "platform/message_box.h"
#include "resources/string_table.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Message boxes go to stderr instead of the screen (scripts and tests that drive the
// program): the text is printed and the box's default answer is taken.
bool HasArgument(int argc, char** argv, const char* argument)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    return false;
}

bool MessagesToStderr()
{
    const char* v = std::getenv("TOVALIN_MESSAGES_TO_STDERR");
    return v && std::strcmp(v, "1") == 0;
}
}

CTovalinApp::CTovalinApp()
    : config(values)
{
    // A write beyond the file-size limit then fails with EFBIG, which the settings file and
    // the downloads report as a failed write, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    config.Load(CAppConfig::DefaultPath());
}

CTovalinApp::~CTovalinApp()
{
    mutex.Release();
}

bool CTovalinApp::InitInstance()
{
    if (mutex.Acquire() == CInstanceLock::AlreadyRunning) {
        std::fprintf(stderr, "%s\n", LoadResString(kAlreadyRunningMessage).c_str());
        ShowMessageBox(kAlreadyRunningMessage, MB_ICONINFORMATION);
        return false;
    }
    // A lock that cannot be made at all (no writable folder) does not stop the program.
    return true;
}

int CTovalinApp::ExitInstance()
{
    mutex.Release();
    return 0;
}

int CTovalinApp::Run(int& argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tovalin"));  // the installed entry's icon
    InstallKoreanTranslations(app);
    if (MessagesToStderr())
        SetMessageBoxHook([](const MessageBoxRequest& r) {
            std::fprintf(stderr, "message %u: %s\n", r.stringId, r.text.c_str());
            return MessageBoxAnswers(r.style).front();
        });
    if (!InitInstance())
        return kAlreadyRunningExitCode;
    {
        CTovalinDlg dlg(values, &config);
        if (HasArgument(argc, argv, kResumeArgument))
            dlg.ResumeRestoredList();
        dlg.exec();
    }
    return ExitInstance();
}
