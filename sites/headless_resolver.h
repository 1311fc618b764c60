#pragma once
// Loads one page without a window, with the same engine and rules as the tabs (the services
// whose host the address names, then the general video finder), and waits for its video.
// Used by `tovalin --resolve`, `tovalin --get` and the download list when a job's stored
// address has expired. Needs a running QApplication.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class CTovalinPage;

struct HeadlessAnswer {
    enum Outcome { Found, Nothing, LoadFailed, TimedOut, EngineFailed };
    Outcome outcome = TimedOut;
    std::string site;     // a service's name or "web"
    std::string title;
    std::string address;  // the video's address
    int kind = 0;         // VideoKind
    std::string pageUrl;  // the page's location when it answered
    std::string referer;  // the page or frame the video was found in
    std::string reason;   // why nothing was found (the status line's text) or the load failed
};

// One load at a time; the answer comes once, from the event loop. Destroying the resolver
// drops a load under way without an answer.
class CHeadlessResolver : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const HeadlessAnswer&)>;
    explicit CHeadlessResolver(QObject* parent = nullptr);
    ~CHeadlessResolver() override;

    // Waits at most waitSeconds for a video once the page has loaded (a player may start
    // late), and answers as soon as one is found.
    void Start(const std::string& address, int waitSeconds, Done done);

private:
    void Answer();

    std::unique_ptr<CTovalinPage> m_page;
    QTimer m_settle;    // nothing found yet: a player may still start
    QTimer m_deadline;  // the page never loaded
    Done m_done;
    int m_nWaitSeconds = 0;
};

// Loads the page in a nested event loop and returns its answer.
HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds);
