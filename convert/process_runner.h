#pragma once
// Runs an external program with its standard streams on pipes and reports what it writes.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProcessRunner {
public:
    CProcessRunner();  // uses the launcher FindEncoderLauncher() finds
    virtual ~CProcessRunner();  // calls Stop; a subclass with notifications must Stop first
    CProcessRunner(const CProcessRunner&) = delete;
    CProcessRunner& operator=(const CProcessRunner&) = delete;

    // Starts programPath with the words of `arguments` (split by SplitArguments, never through
    // a shell) in a session and process group of its own, without a terminal, its standard
    // input, output and error on pipes and no other descriptor of this program. Without
    // normalPriority the child runs at a higher nice value. Returns true when the child was
    // created; otherwise OnErrorOutput("Unable to start\n") has been called on this thread.
    // showWindow has no effect: there is no window.
    //
    // The child is started through the launcher (tovalin-encoder-launcher), which leads the
    // child's process group and ends the whole group as soon as this program is gone, however
    // it ended. Without a launcher the child is started directly and only Stop ends it.
    bool Start(const std::string& programPath, const std::string& arguments, int showWindow,
               int normalPriority);

    // The launcher used by later starts; empty starts children directly.
    void SetLauncher(const std::string& launcherPath) { m_launcher = launcherPath; }

    // Exit status of the last child that ended: its exit code, 128 + the signal that ended
    // it, -1 while it runs or when unknown. Read it in OnExit.
    int ExitCode() const { return m_exitCode.load(); }

    // Ends the child and the threads; safe at any time, twice, and from the runner's threads.
    void Stop();

    // True while the child has been created and has not ended.
    bool IsRunning() const;

    // Nice value added to a child started without normalPriority.
    static constexpr int kBelowNormalNice = 10;
    // Largest chunk handed to OnOutput / OnErrorOutput.
    static constexpr size_t kChunkSize = 256;

protected:
    virtual void OnStart(const std::string& arguments);
    virtual void OnOutput(const std::string& chunk);
    virtual void OnErrorOutput(const std::string& chunk);
    virtual void OnExit();  // exactly once per started child, on the watcher thread

private:
    void ReaderLoop(int fd, int wakeFd, bool errorStream);
    void WatcherLoop(pid_t pid, int wakeRead, int wakeWrite);
    bool WaitChildOrWake(pid_t pid, int pidfd, int wakeFd);
    pid_t Spawn(const std::string& programPath, const std::vector<std::string>& words,
                int normalPriority, int in, int out, int err);
    void Release(bool endStrayEncoders);
    void ReapChild(bool kill);
    void CloseDescriptorsIfIdle();

    std::mutex m_lock;  // guards the descriptors, threads and child below
    std::condition_variable m_readersDone;
    int m_activeReaders = 0;
    std::atomic<int> m_stopRequested{0};
    pid_t m_childPid = 0;             // created and not yet reaped (the launcher, if any)
    pid_t m_childGroup = 0;           // process group of the program itself
    std::atomic<pid_t> m_watchPid{0}; // child of the current start, for IsRunning
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_outRead = -1;
    int m_errRead = -1;
    int m_inWrite = -1;
    int m_lifeline = -1;  // this program's end of the launcher's socket pair
    std::string m_launcher;
    std::atomic<int> m_exitCode{-1};
    std::thread m_outReader;
    std::thread m_errReader;
    std::thread m_watcher;
};
