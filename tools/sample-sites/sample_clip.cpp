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

// Runs ffmpeg (test picture and tone) with the output arguments, into `part`, then renames
// `part` to `target`. `part` is removed when anything fails.
bool MakeWithFfmpeg(const std::filesystem::path& part, const std::filesystem::path& target,
                    int variant, const std::vector<std::string>& output, std::string& error)
{
    const std::string tone = "sine=frequency=" + std::to_string(330 + 55 * variant) +
                             ":sample_rate=22050:duration=3";
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=3",
        "-f", "lavfi", "-i", tone};
    args.insert(args.end(), output.begin(), output.end());
    int status = RunQuiet(args, error);
    std::error_code ec;
    if (status != 0) {
        if (status > 0)
            error = "ffmpeg failed with status " + std::to_string(status);
        std::filesystem::remove_all(part, ec);
        return false;
    }
    std::filesystem::rename(part, target, ec);
    if (ec) {
        error = "cannot rename the clip: " + ec.message();
        std::filesystem::remove_all(part, ec);
        return false;
    }
    return true;
}

}  // namespace

bool MakeSampleClip(const std::filesystem::path& file, int variant, std::string& error)
{
    std::filesystem::path part = file;
    part += ".part";
    return MakeWithFfmpeg(part, file, variant,
                          {"-c:v", "flv", "-b:v", "160k", "-c:a", "libmp3lame", "-ar", "22050", "-b:a", "32k",
                           "-metadata", "comment=Tovalin sample " + std::to_string(variant),
                           "-f", "flv", part.string()},
                          error);
}

bool MakeSampleMedia(const std::filesystem::path& target, SampleMedia media, std::string& error)
{
    std::filesystem::path part = target;
    part += ".part";
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                           "-g", "15", "-c:a", "aac", "-b:a", "64k"};
    std::vector<std::string> output;
    switch (media) {
    case SampleMedia::Mp4:
        output = h264;
        output.insert(output.end(), {"-movflags", "+faststart", "-f", "mp4", part.string()});
        break;
    case SampleMedia::WebM:
        output = {"-c:v", "libvpx", "-b:v", "300k", "-deadline", "realtime", "-cpu-used", "8",
                  "-c:a", "libvorbis", "-f", "webm", part.string()};
        break;
    case SampleMedia::Hls:
    case SampleMedia::Dash: {
        std::error_code ec;
        std::filesystem::remove_all(part, ec);
        if (!std::filesystem::create_directories(part, ec)) {
            error = "cannot make " + part.string() + ": " + ec.message();
            return false;
        }
        output = h264;
        if (media == SampleMedia::Hls)
            output.insert(output.end(), {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type",
                                         "vod", "-hls_segment_filename", (part / "seg%03d.ts").string(),
                                         (part / "index.m3u8").string()});
        else
            output.insert(output.end(), {"-f", "dash", "-use_template", "1", "-use_timeline", "1", "-seg_duration", "1",
                                         "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                                         (part / "manifest.mpd").string()});
        break;
    }
    }
    return MakeWithFfmpeg(part, target, static_cast<int>(media), output, error);
}
