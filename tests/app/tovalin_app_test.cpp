// The application object on its own, without a window: what it sets up when it is made.
#include "app/tovalin_app.h"
#include "settings/app_config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}

// Saving under a file-size limit fails cleanly instead of killing the program with SIGXFSZ.
// The limit is set in a child process, so the test program survives the old behaviour.
TEST(TovalinApp, SaveOverAFileSizeLimitFailsAndKeepsTheOldFile)
{
    const fs::path data = CAppConfig::DefaultPath();
    fs::create_directories(data.parent_path());
    {
        CTovalinApp app;
        app.Values().saveFolder = "/home/사용자/동영상";
        ASSERT_EQ(app.Config().Save(), 1);
    }
    const std::string old = ReadFile(data);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);  // as a freshly started program has it
        CTovalinApp app;
        app.Values().saveFolder = std::string(4000, 'x');
        const rlimit small{static_cast<rlim_t>(old.size()), static_cast<rlim_t>(old.size())};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(app.Config().Save() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ReadFile(data), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(data.parent_path()), fs::directory_iterator()), 1);
}
