// Tovalin: the application object reads the configuration first, then runs the window.
// `--resolve URL` and `--help` run without a window (resolve_command.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/get_command.h"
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
        if (std::strcmp(argv[i], "--get") == 0) {
            CGetCommand::Options options;
            std::string error;
            if (!CGetCommand::ParseArguments(std::vector<std::string>(argv + i + 1, argv + argc), options, error)) {
                std::fprintf(stderr, "tovalin: %s (see --help)\n", error.c_str());
                return CGetCommand::kNotLoaded;
            }
            return CGetCommand::Run(options, argc, argv);
        }
    }
    CTovalinApp theApp;
    return theApp.Run(argc, argv);
}
