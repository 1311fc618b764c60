#pragma once
// The download list on disk: every change of the list is written here, so that the jobs
// that had not finished come back after a restart, a crash or a power cut.
//
// The file is XML in UTF-8, replaced as a whole at every write and readable only by its
// owner. Reading never fails loudly: a missing, empty, truncated or foreign file gives an
// empty list, and a job whose record is damaged is left out.
#include "queue/download_job.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CQueueJournal {
public:
    // $XDG_STATE_HOME/tovalin/queue.xml (default ~/.local/state/tovalin/queue.xml).
    static std::string DefaultPath();

    explicit CQueueJournal(std::string path = DefaultPath());
    // Writes what SaveLater still holds.
    ~CQueueJournal();
    CQueueJournal(const CQueueJournal&) = delete;
    CQueueJournal& operator=(const CQueueJournal&) = delete;

    // The jobs of the file in list order (ids 0: the queue numbers them).
    std::vector<std::unique_ptr<DownloadJob>> Load() const;
    // Writes the jobs, creating the folder (private) when missing; false when the file
    // could not be written (the old one is then whole).
    bool Save(const std::vector<std::unique_ptr<DownloadJob>>& jobs) const;
    // The same on a thread of the journal's own: a write waits for the disk, and the window
    // must not. The list is taken now; when several wait, only the newest is written.
    void SaveLater(const std::vector<std::unique_ptr<DownloadJob>>& jobs);
    // Returns once every list given to SaveLater is on disk.
    void Flush();

    const std::string& Path() const { return m_path; }

private:
    bool Write(const std::string& bytes) const;
    void WriterLoop();

    std::string m_path;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<std::string> m_pending;  // the newest list not yet written
    bool m_writing = false;
    bool m_quit = false;
    std::thread m_writer;  // started by the first SaveLater
};
