#pragma once
// Runs an external program with its standard streams on pipes and reports what it writes.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Splits an argument string into words: blanks separate words, double quotes group, and a
// backslash escapes a following backslash, double quote or percent sign, "%%" is one "%".
// This undoes exactly the escaping that EscapeEncoderArguments applies to the encoder command.
std::vector<std::string> SplitArguments(const std::string& arguments);

class CProcessRunner {
public:
    CProcessRunner();
    virtual ~CProcessRunner();  // calls Stop; a subclass with notifications must Stop first
    CProcessRunner(const CProcessRunner&) = delete;
    CProcessRunner& operator=(const CProcessRunner&) = delete;

    // Starts programPath with the words of `arguments` (never through a shell), in its own
    // process group, no terminal, stdin/stdout/stderr on pipes. Without normalPriority the
    // child runs at a higher nice value. Returns true when the child was created; otherwise
    // OnErrorOutput("Unable to start\n") has been called on this thread.
    bool Start(const std::string& programPath, const std::string& arguments, int showWindow,
               int normalPriority);

    // Ends the child and all threads; safe at any time, twice, and from the runner's threads.
    void Stop();

    bool IsRunning() const;

protected:
    virtual void OnStart(const std::string& arguments);
    virtual void OnOutput(const std::string& chunk);       // at most 256 bytes
    virtual void OnErrorOutput(const std::string& chunk);  // at most 256 bytes
    virtual void OnExit();                                 // once per started child

private:
    void ReaderLoop(int fd, bool errorStream);
    void WatcherLoop(pid_t pid);
    void ReleaseEnded();

    std::recursive_mutex m_lock;       // guards everything below but the atomics
    std::atomic<int> m_running{0};
    std::atomic<pid_t> m_pid{0};       // child not yet reaped
    std::atomic<int> m_exited{0};      // child reaped by the watcher
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_outRead = -1;
    int m_errRead = -1;
    int m_inWrite = -1;
    std::thread m_outReader;
    std::thread m_errReader;
    std::thread m_watcher;
};
