#pragma once
// Small helpers for the tests that run the real browser engine.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "sites/page_video_info_event.h"

// Generous dead-man limit for anything the engine does.
inline constexpr int kBrowserWaitMs = 20000;

// Runs a real event loop until the condition holds; true when it did. Not QTest::qWaitFor: it sleeps 10 ms
// between rounds of events, and the browser engine, whose own message loop runs inside
// Qt's, then takes seconds for what it does in a fraction of one.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kBrowserWaitMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    bool checking = false;  // a condition that reads the document waits in a loop of its own
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (checking || met)
            return;
        checking = true;
        met = condition();
        if (met)
            loop.quit();
        checking = false;
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return met;
}

// Stands in for the main window: records every WM_PAGE_VIDEOINFO it receives.
class VideoInfoRecorder : public QWidget {
public:
    struct Info {
        std::string flvUrl;
        std::string title;
        int kind = VIDEO_FILE;
        std::string site;
        std::string pageUrl;
        std::string referer;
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
            received.push_back(
                {info->FlvUrl(), info->Title(), info->Kind(), info->Site(), info->PageUrl(), info->Referer()});
            return true;
        }
        return QWidget::event(event);
    }
};
