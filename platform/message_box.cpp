#include "platform/message_box.h"

#include "resources/dialog_templates.h"
#include "resources/string_table.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace {

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

QMessageBox::Icon IconOf(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;  // includes 0x50: Win32 draws no icon for it
    }
}

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonAnswer> ButtonsOf(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}

int ShowRequest(const MessageBoxRequest& request, QWidget* owner)
{
    if (Hook())
        return Hook()(request);

    QMessageBox box(IconOf(request.style), QStringLiteral("Tovalin"),
                    QString::fromUtf8(request.text.c_str()), QMessageBox::NoButton, owner);
    const std::vector<ButtonAnswer> buttons = ButtonsOf(request.style);
    for (const ButtonAnswer& b : buttons)
        box.addButton(b.button);
    box.setDefaultButton(buttons.front().button);
    // Esc answers Cancel, or No when there is no Cancel (a Yes/No box).
    const ButtonAnswer& escape = buttons.size() > 1 ? buttons.back() : buttons.front();
    box.setEscapeButton(escape.button);
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const ButtonAnswer& b : buttons) {
        if (b.button == clicked)
            return b.answer;
    }
    return escape.answer;
}

}  // namespace

std::vector<int> MessageBoxAnswers(unsigned style)
{
    std::vector<int> answers;
    for (const ButtonAnswer& b : ButtonsOf(style))
        answers.push_back(b.answer);
    return answers;
}

int ShowMessageBox(unsigned stringId, unsigned style, QWidget* owner)
{
    return ShowRequest({stringId, LoadResString(stringId), style}, owner);
}

int ShowMessageBoxFormat(unsigned stringId, const std::vector<std::string>& arguments, unsigned style,
                         QWidget* owner)
{
    return ShowRequest({stringId, FormatResString(stringId, arguments), style}, owner);
}

int ShowMessageBoxText(const std::string& text, unsigned style, QWidget* owner)
{
    return ShowRequest({0, text, style}, owner);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder(int answer) : m_answer(answer)
{
    m_previous = SetMessageBoxHook([this](const MessageBoxRequest& request) {
        m_shown.push_back(request);
        const std::vector<int> answers = MessageBoxAnswers(request.style);
        for (int a : answers) {
            if (a == m_answer)
                return a;
        }
        return answers.front();
    });
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() { SetMessageBoxHook(std::move(m_previous)); }
