#pragma once
// Message boxes with string-table texts.
//
// ShowMessageBox(id, style) shows string `id` in a modal box captioned "Tovalin" and
// returns the answer. Styles are Win32 MessageBox values; the program uses:
//   0x30 MB_ICONWARNING, OK            -> IDOK
//   0x40 MB_ICONINFORMATION, OK        -> IDOK
//   0x24 MB_ICONQUESTION | MB_YESNO    -> IDYES or IDNO (Esc / close = IDNO)
//   0x50 (0x40 | 0x10, no defined icon): OK without an icon, as Win32 draws it -> IDOK
// Buttons come from the low four bits (MB_OK, MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO,
// MB_RETRYCANCEL), the icon from bits 0x10..0x40.
//
// Tests replace the box: SetMessageBoxHook() installs a function that receives what
// would have been shown and returns the answer; ScopedMessageBoxRecorder does this for
// one scope and records every request.
#include <functional>
#include <string>
#include <vector>

class QWidget;

inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNOCANCEL = 0x03;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_RETRYCANCEL = 0x05;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_TYPEMASK = 0x0F;
inline constexpr unsigned MB_ICONMASK = 0xF0;

// Answers (IDOK = 1 and IDCANCEL = 2 are also in resources/dialog_templates.h).
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
    unsigned stringId = 0;  // 0 when shown with a text of its own
    std::string text;       // UTF-8, as it would appear
    unsigned style = 0;
};

using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;

// Shows string `stringId` with `style`; `owner` (may be null) is blocked meanwhile.
int ShowMessageBox(unsigned stringId, unsigned style, QWidget* owner = nullptr);
// Shows string `stringId` with its "%s" places filled by `arguments` (FormatResString).
int ShowMessageBoxFormat(unsigned stringId, const std::vector<std::string>& arguments, unsigned style,
                         QWidget* owner = nullptr);
// Shows a text that is not in the string table.
int ShowMessageBoxText(const std::string& text, unsigned style, QWidget* owner = nullptr);

// Replaces the real box (an empty function restores it). Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Records every box shown during its lifetime and answers with `answer` (or, for
// boxes without that button, the box's first button: IDOK / IDYES / IDRETRY).
class ScopedMessageBoxRecorder {
public:
    explicit ScopedMessageBoxRecorder(int answer = 1);
    ~ScopedMessageBoxRecorder();
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

    void SetAnswer(int answer) { m_answer = answer; }
    const std::vector<MessageBoxRequest>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }

private:
    int m_answer;
    std::vector<MessageBoxRequest> m_shown;
    MessageBoxHook m_previous;
};

// The answers a box of this style can give (e.g. {IDYES, IDNO} for MB_YESNO).
std::vector<int> MessageBoxAnswers(unsigned style);
