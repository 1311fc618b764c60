#pragma once
// The thin line under a page's browser: the shown page's address, its loading progress and,
// once the page is resolved, whether a video was found on it. Korean texts.
#include <QWidget>
#include <string>

class QLabel;

class CPageStatusLine : public QWidget {
    Q_OBJECT
public:
    enum State {
        Idle,       // nothing shown yet
        Loading,    // the page loads (with its progress)
        Resolving,  // loaded; the video is being worked out
        Found,      // a video was found
        NotFound,   // no video on the page
        Unsavable,  // only a player whose video cannot be saved (blob: or DRM)
        ClickToPlay,  // a player without a source yet: it may start when played
        Failed,     // the page could not be loaded
        BadAddress, // the typed address is not an http or https address
    };

    explicit CPageStatusLine(QWidget* parent = nullptr);

    void SetAddress(const std::string& address);
    void SetLoading(int percent);
    // Found takes the video's kind (VideoKind) to say when it is a stream.
    void SetState(State state, int kind = 0);

    State GetState() const { return m_state; }
    std::string Address() const { return m_address; }
    // The state's text as shown.
    std::string StateText() const;

    // The texts, for the tests and the command line.
    static std::string TextFor(State state, int percent = 0, int kind = 0);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowAddress();

    QLabel* m_pAddress = nullptr;
    QLabel* m_pState = nullptr;
    std::string m_address;
    State m_state = Idle;
};
