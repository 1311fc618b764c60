#pragma once
// Shared fixtures of the converter tests: a scratch folder, clips made with ffmpeg, and a
// recorder of the converter's events.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "convert/video_converter.h"

extern char** environ;

inline bool operator==(const ConvertEvent& a, const ConvertEvent& b)
{
    return a.kind == b.kind && a.state == b.state && a.code == b.code && a.value == b.value;
}

inline std::ostream& operator<<(std::ostream& out, const ConvertEvent& e)
{
    return out << "{" << e.kind << ", " << e.state << ", " << e.code << ", " << e.value << "}";
}


namespace convert_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program with an argument vector, standard input on /dev/null and standard output
// and error on outputFd (-1: /dev/null), niceIncrement above this process's priority, and
// waits; returns its exit status (-1 on failure).
inline int RunProgramTo(const std::vector<std::string>& words, int outputFd, int niceIncrement = 0)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outputFd, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    if (niceIncrement)
        setpriority(PRIO_PROCESS, pid, getpriority(PRIO_PROCESS, 0) + niceIncrement);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunProgram(const std::vector<std::string>& words, int niceIncrement = 0)
{
    return RunProgramTo(words, -1, niceIncrement);
}

// Runs a program and returns what it wrote to its standard output and error.
inline std::string RunProgramOutput(const std::vector<std::string>& words)
{
    char name[] = "/tmp/tovalin-output-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return {};
    RunProgramTo(words, fd);
    close(fd);
    std::string text = ReadFile(name);
    unlink(name);
    return text;
}

// A clip made with ffmpeg: test pattern and a tone, FLV video and MP3 audio by default.
inline bool MakeClip(const std::string& path, double seconds, const std::string& size = "320x240",
                     bool withAudio = true)
{
    std::vector<std::string> words = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=" + size + ":rate=15"};
    if (withAudio) {
        words.insert(words.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050"});
    }
    words.insert(words.end(), {"-t", std::to_string(seconds), "-c:v", "flv"});
    if (withAudio)
        words.insert(words.end(), {"-c:a", "libmp3lame", "-ar", "22050"});
    words.push_back(path);
    return RunProgram(words) == 0 && fs::exists(path);
}

// A scratch folder under the test's build tree, removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
    {
        const char* base = std::getenv("TOVALIN_BINARY_DIR");
        m_path = fs::path(base ? base : fs::temp_directory_path().string()) / "convert-scratch" /
                 (name + "-" + std::to_string(getpid()));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string Path(const std::string& name = "") const
    {
        return name.empty() ? m_path.string() : (m_path / name).string();
    }

private:
    fs::path m_path;
};

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Records the events of a conversion or a stream fetch from any thread; a handler can be set
// for progress answers.
class EventRecorder {
public:
    void Attach(CEncoderJob& job) { job.SetCallback(this, &EventRecorder::Callback); }

    std::vector<ConvertEvent> Events() const
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }

    // Waits until an event satisfies the predicate; false after the dead-man limit.
    bool WaitFor(const std::function<bool(const ConvertEvent&)>& predicate,
                 std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            for (const ConvertEvent& e : m_events) {
                if (predicate(e))
                    return true;
            }
            return false;
        });
    }

    // Waits until the whole list of events satisfies the predicate.
    bool WaitUntil(const std::function<bool(const std::vector<ConvertEvent>&)>& predicate,
                   std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return predicate(m_events); });
    }

    // Waits for the closing idle event of a conversion started after `before` events.
    bool WaitForIdleAfter(size_t before, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitUntil([&](const std::vector<ConvertEvent>& events) {
            return events.size() > before && events.back() == ConvertEvent{2, 0, 100, -1};
        }, limit);
    }

    // Waits until a run started after `before` events has ended (its last event idle or failed).
    bool WaitForEndAfter(size_t before, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitUntil([&](const std::vector<ConvertEvent>& events) {
            return events.size() > before &&
                   (events.back().state == CONVERT_IDLE || events.back().state == CONVERT_FAILED);
        }, limit);
    }

    // The events after the first `before`.
    std::vector<ConvertEvent> EventsAfter(size_t before) const
    {
        std::lock_guard lock(m_lock);
        return std::vector<ConvertEvent>(m_events.begin() + static_cast<long>(before), m_events.end());
    }

    size_t Count() const
    {
        std::lock_guard lock(m_lock);
        return m_events.size();
    }

    bool WaitForState(int state, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitFor([state](const ConvertEvent& e) { return e.state == state; }, limit);
    }

    // Answer of progress events: 1 asks to abort.
    std::function<int(const ConvertEvent&)> onProgress;

private:
    static int Callback(void* context, const ConvertEvent* event)
    {
        auto* self = static_cast<EventRecorder*>(context);
        {
            std::lock_guard lock(self->m_lock);
            self->m_events.push_back(*event);
        }
        self->m_changed.notify_all();
        if (event->state == CONVERT_PROGRESS && self->onProgress)
            return self->onProgress(*event);
        return 0;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ConvertEvent> m_events;
};

} // namespace convert_test
