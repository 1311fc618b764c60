#pragma once
// `tovalin --resolve URL`: loads one page without a window, with the same browser engine and
// the same rules as the tabs (the services whose host the address names, then the general
// video finder), and prints what it found as one JSON object on standard output:
//   {"site": "web", "title": "...", "address": "https://...", "kind": "file"}
// site: "mncast", "daum", "andu", "youtube" or "web"; kind: "file" or "hls".
// Exit codes: 0 found; 1 the page loaded and no video was found (or it cannot be saved);
// 2 the page could not be loaded, or another error. Reasons go to standard error.
// It never shows a window and never takes the instance lock, the download list or writes
// "data.xml": it only reads the hand-written "Sites" hosts from it.
#include <string>

class CResolveCommand {
public:
    static constexpr int kFound = 0;
    static constexpr int kNothing = 1;
    static constexpr int kError = 2;

    // How long a page that shows nothing yet is watched for a player that starts late.
    static constexpr int kDefaultWaitSeconds = 10;

    // Runs the command for the typed address; argc/argv go to the widget toolkit.
    static int Run(const std::string& address, int& argc, char** argv);

    // The help text of the program's command line.
    static std::string HelpText();
};
