#pragma once
// The download list on disk: every change of the list is written here, so that the jobs
// that had not finished come back after a restart, a crash or a power cut.
//
// The file is XML in UTF-8, replaced as a whole at every write and readable only by its
// owner. Reading never fails loudly: a missing, empty, truncated or foreign file gives an
// empty list, and a job whose record is damaged is left out.
#include "queue/download_job.h"

#include <memory>
#include <string>
#include <vector>

class CQueueJournal {
public:
    // $XDG_STATE_HOME/tovalin/queue.xml (default ~/.local/state/tovalin/queue.xml).
    static std::string DefaultPath();

    explicit CQueueJournal(std::string path = DefaultPath()) : m_path(std::move(path)) {}

    // The jobs of the file in list order (ids 0: the queue numbers them).
    std::vector<std::unique_ptr<DownloadJob>> Load() const;
    // Writes the jobs, creating the folder (private) when missing; false when the file
    // could not be written (the old one is then whole).
    bool Save(const std::vector<std::unique_ptr<DownloadJob>>& jobs) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
