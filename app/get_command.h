#pragma once
// `tovalin --get URL [--to FOLDER] [--preset N] [--wait SECONDS]`: one whole job without a
// window. Loads the page headless as `--resolve` does, finds the video, downloads it with the
// page's session (the browser's User-Agent, the page as Referer, the browser's cookies), and
// saves it in FOLDER (default: the save folder of "data.xml", else the videos folder) under
// the first free name, as it is or converted with preset N (0-7, the settings dialog's).
// Progress goes to standard error: a one-line bar on a terminal, a line every 5 % otherwise;
// standard output gets one JSON object {"site","title","address","kind","file","bytes"}.
//
// The window may be open: this command never takes the lock, never touches the download list
// or writes "data.xml", and never opens the window's browser profile: it works on a private
// copy of the profile's cookie file, taken at start and removed at the end.
#include <string>
#include <vector>

class CGetCommand {
public:
    static constexpr int kSaved = 0;
    static constexpr int kNoVideo = 1;
    static constexpr int kNotLoaded = 2;
    static constexpr int kFailed = 3;
    static constexpr int kInterrupted = 130;

    struct Options {
        std::string address;
        std::string folder;  // empty: the settings' save folder
        int preset = -1;     // -1: kept as it is
        int waitSeconds = 10;
    };
    // Reads the arguments after "--get"; false with `error` set when they make no command.
    static bool ParseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error);

    // Runs the command; argc/argv go to the widget toolkit. Returns the exit code.
    static int Run(const Options& options, int& argc, char** argv);
};
