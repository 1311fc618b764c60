// Tovalin: the application object reads the configuration first, then runs the window.
// `--resolve URL` and `--help` run without a window (resolve_command.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/resolve_command.h"
#include "app/tovalin_app.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(CResolveCommand::HelpText().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--resolve") == 0) {
            if (i + 1 >= argc) {
                std::fputs("tovalin: --resolve needs an address (see --help)\n", stderr);
                return CResolveCommand::kError;
            }
            return CResolveCommand::Run(argv[i + 1], argc, argv);
        }
    }
    CTovalinApp theApp;
    return theApp.Run(argc, argv);
}
