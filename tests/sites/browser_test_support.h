#pragma once
// Small helpers for the tests that run the real browser engine.
#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "sites/page_video_info_event.h"

// Generous dead-man limit for anything the engine does.
inline constexpr int kBrowserWaitMs = 20000;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kBrowserWaitMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Stands in for the main window: records every WM_PAGE_VIDEOINFO it receives.
class VideoInfoRecorder : public QWidget {
public:
    struct Info {
        std::string flvUrl;
        std::string title;
    };
    std::vector<Info> received;

    bool HasReceived(const std::string& flvUrl) const
    {
        for (const Info& info : received)
            if (info.flvUrl == flvUrl)
                return true;
        return false;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(WM_PAGE_VIDEOINFO)) {
            const auto* info = static_cast<CPageVideoInfoEvent*>(event);
            received.push_back({info->FlvUrl(), info->Title()});
            return true;
        }
        return QWidget::event(event);
    }
};
