#pragma once
// `tovalin --resolve URL [--wait SECONDS]`: loads one page without a window, with the same
// browser engine and the same rules as the tabs (the services whose host the address names,
// then the general video finder), and prints what it found as one JSON object on standard
// output:
//   {"site": "web", "title": "...", "address": "https://...", "kind": "file"}
// site: "mncast", "daum", "andu", "youtube" or "web"; kind: "file", "hls" or "dash".
// A page that shows no video yet is watched up to SECONDS (default 10) after it has loaded,
// for a player that starts late; the command ends as soon as one is found.
// Exit codes: 0 found; 1 the page loaded and no video was found (or it cannot be saved, or
// its player waits for a click); 2 the page could not be loaded, or another error. Reasons
// go to standard error.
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

    // Runs the command for the typed address; argc/argv go to the widget toolkit, and give
    // the wait (--wait).
    static int Run(const std::string& address, int& argc, char** argv);

    // The value of "--wait SECONDS" among the arguments (kDefaultWaitSeconds without one).
    // false, with the reason, when the value is missing or not a whole number of seconds
    // from 0 to 3600.
    static bool WaitSeconds(int argc, char** argv, int& seconds, std::string& error);

    // The help text of the program's command line.
    static std::string HelpText();
};
