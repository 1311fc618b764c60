#pragma once
// A view of the download list for the benchmarks: it shows nothing, and says on stderr what
// would have been a problem.
#include <cstdio>
#include <string>

#include "queue/download_queue.h"

class CQuietView : public IQueueView {
public:
    void OnJobAdded(const DownloadJob&) override {}
    void OnJobRemoved(uint32_t) override {}
    void OnJobChanged(const DownloadJob&) override {}
    void OnProgress(const std::string&, int) override {}
    void OnRunningChanged(bool) override {}
    void OnMessage(unsigned id, const std::string& text) override
    {
        if (id != 117)  // "the list is done"
            std::fprintf(stderr, "message %u %s\n", id, text.c_str());
    }
    void OnSaveFolderProblem(unsigned) override { std::fprintf(stderr, "no save folder\n"); }
};
