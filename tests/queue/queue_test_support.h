#pragma once
// A download queue without a window: the task loop as its host and a view that records what
// the queue shows, in order, for the tests of the list.
#include "queue/download_queue.h"
#include "support/task_loop.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CRecordingView : public IQueueView {
public:
    // Everything shown, in order: "add 1", "remove 1", "1: 다운로드 42 %", "message 117",
    // "message text …", "running 1".
    std::vector<std::string> events;
    std::vector<unsigned> messages;  // string ids; 0 for a text of its own
    std::vector<std::string> texts;  // the texts of the messages of their own
    std::map<uint32_t, std::string> states;
    std::vector<uint32_t> rows;
    std::string label;
    int percent = 0;
    unsigned saveFolderProblem = 0;
    // Every label shown with its percentage, for the label-and-bar agreement.
    std::vector<std::pair<std::string, int>> progress;

    void OnJobAdded(const DownloadJob& job) override
    {
        rows.push_back(job.id);
        events.push_back("add " + std::to_string(job.id));
        OnJobChanged(job);
    }
    void OnJobRemoved(uint32_t id) override
    {
        rows.erase(std::remove(rows.begin(), rows.end(), id), rows.end());
        states.erase(id);
        events.push_back("remove " + std::to_string(id));
    }
    void OnJobChanged(const DownloadJob& job) override
    {
        const std::string text = CDownloadQueue::StateText(job);
        if (states[job.id] == text)
            return;
        states[job.id] = text;
        events.push_back(std::to_string(job.id) + ": " + text);
    }
    void OnProgress(const std::string& l, int p) override
    {
        label = l;
        percent = p;
        progress.emplace_back(l, p);
    }
    void OnRunningChanged(bool running) override { events.push_back(running ? "running 1" : "running 0"); }
    void OnMessage(unsigned id, const std::string& text) override
    {
        messages.push_back(id);
        if (!id)
            texts.push_back(text);
        events.push_back(id ? "message " + std::to_string(id) : "message text " + text);
    }
    void OnSaveFolderProblem(unsigned id) override
    {
        saveFolderProblem = id;
        events.push_back("folder " + std::to_string(id));
    }

    // Position of the first event equal to `event`; -1 when it never came.
    int IndexOf(const std::string& event) const
    {
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
    // Position of the first event that starts with `prefix`.
    int IndexOfPrefix(const std::string& prefix) const
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }
    bool Said(unsigned id) const { return std::find(messages.begin(), messages.end(), id) != messages.end(); }
};
