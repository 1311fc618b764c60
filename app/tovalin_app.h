#pragma once
// The application object: reads the configuration when it is made, lets one instance run
// per user, runs the main window modally and releases the instance lock at exit.
#include "app/instance_lock.h"
#include "settings/app_config.h"
#include "settings/config_values.h"

class CTovalinApp {
public:
    // Ignores SIGXFSZ (writes over a file-size limit fail instead) and reads "data.xml"
    // (defaults when it is missing or unreadable).
    CTovalinApp();
    ~CTovalinApp();
    CTovalinApp(const CTovalinApp&) = delete;
    CTovalinApp& operator=(const CTovalinApp&) = delete;

    // Takes the instance lock, makes the widget toolkit (Qt's own texts in Korean) and runs
    // the main window (with --resume the unfinished list starts at once); returns the
    // process exit code. A second instance shows message 124
    // and returns at once.
    int Run(int& argc, char** argv);

    // Takes the lock. false: another instance runs (message 124 has been shown).
    bool InitInstance();
    int ExitInstance();

    ConfigValues& Values() { return values; }
    CAppConfig& Config() { return config; }

    // Starts the download list the last run left unfinished at once, as "다운로드" would.
    static constexpr const char* kResumeArgument = "--resume";

    // The message a second start shows, and the exit code it ends with.
    static constexpr unsigned kAlreadyRunningMessage = 124;
    static constexpr int kAlreadyRunningExitCode = 3;

private:
    ConfigValues values;  // declared first: config refers to it
    CAppConfig config;
    CInstanceLock mutex;
};
