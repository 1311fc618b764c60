#include "tools/sample-sites/sample_clip.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Runs a program found on PATH with the given arguments (no shell), its output discarded.
// Returns its exit status, or -1 when it could not be started.
int RunQuiet(const std::vector<std::string>& args, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for " + args[0];
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        error = args[0] + " ended abnormally";
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

bool MakeSampleClip(const std::filesystem::path& file, int variant, std::string& error)
{
    std::filesystem::path part = file;
    part += ".part";
    const std::string tone = "sine=frequency=" + std::to_string(330 + 55 * variant) +
                             ":sample_rate=22050:duration=3";
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=3",
        "-f", "lavfi", "-i", tone,
        "-c:v", "flv", "-b:v", "160k", "-c:a", "libmp3lame", "-ar", "22050", "-b:a", "32k",
        "-metadata", "comment=Tovalin sample " + std::to_string(variant),
        "-f", "flv", part.string()};
    int status = RunQuiet(args, error);
    std::error_code ec;
    if (status != 0) {
        if (status > 0)
            error = "ffmpeg failed with status " + std::to_string(status);
        std::filesystem::remove(part, ec);
        return false;
    }
    std::filesystem::rename(part, file, ec);
    if (ec) {
        error = "cannot rename the clip: " + ec.message();
        std::filesystem::remove(part, ec);
        return false;
    }
    return true;
}
