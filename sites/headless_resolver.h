#pragma once
// Loads one page without a window, with the same engine and rules as the tabs (the services
// whose host the address names, then the general video finder), and waits for its video.
// Used by `tovalin --resolve`, `tovalin --get` and the download list when a job's stored
// address has expired, and by a tab for a player page its page names. Needs a running
// QApplication.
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
    bool clickToPlay = false;  // Nothing: a player waits for a click ("재생을 누르면 나타날 수 있습니다")
};

// Waits at most waitSeconds for a video once the page has loaded (a player may start late),
// and stops as soon as one is found. Runs a nested event loop.
// `stop`, asked every 100 ms, ends the wait early (the answer then says TimedOut).
HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds, const std::function<bool()>& stop = {});

// The same without a nested loop: Start() loads the page, Finished() tells that Answer() is
// in. Destroying it stops the load.
class CHeadlessLoad : public QObject {
    Q_OBJECT
public:
    // followPlayerPages: whether the page may load a player page it names in turn.
    CHeadlessLoad(const std::string& address, int waitSeconds, bool followPlayerPages = true,
                  QObject* parent = nullptr);
    ~CHeadlessLoad() override;

    // Loads the page; Finished() may come before this returns (no engine).
    void Start();
    bool IsDone() const { return m_bDone; }
    const HeadlessAnswer& Answer() const { return m_answer; }

signals:
    void Finished();

private:
    void OnStatus();
    void Finish();

    int m_nWaitSeconds;
    std::unique_ptr<CTovalinPage> m_page;
    QTimer m_settle;    // the wait for a late player, from the first answer after the load
    QTimer m_deadline;  // the load and the wait together
    bool m_bWaited = false;
    bool m_bDone = false;
    HeadlessAnswer m_answer;
};
