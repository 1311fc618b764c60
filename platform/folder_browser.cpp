#include "platform/folder_browser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>
#include <cstring>

CFolderBrowser::CFolderBrowser() : m_flags(0)
{
    std::memset(m_displayName, 0, sizeof m_displayName);
    std::memset(m_title, 0, sizeof m_title);
}

std::size_t CopyTextToBuffer(const std::string& text, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return 0;
    std::size_t n = std::min(text.size(), size - 1);
    // Never end on half a character: step back over continuation bytes of a cut one.
    if (n < text.size()) {
        std::size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        n = start;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

void CFolderBrowser::SetTitle(const char* title)
{
    if (title)
        CopyTextToBuffer(title, m_title, sizeof m_title);
}

void CFolderBrowser::SetInitialFolder(const std::string& folder) { m_initialFolder = folder; }

void CFolderBrowser::ModifyFlags(std::uint32_t add, std::uint32_t remove)
{
    m_flags = (m_flags & ~remove) | add;
}

namespace {

FolderChooserHook& ChooserHook()
{
    static FolderChooserHook hook;
    return hook;
}

// Qt's own chooser: it always has the path edit that the edit-box flag asks for.
std::optional<std::string> RunChooser(QWidget* owner, const char* title, const std::string& initialFolder)
{
    QFileDialog dialog(owner, QString::fromUtf8(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!initialFolder.empty()) {
        const QFileInfo initial(QString::fromUtf8(initialFolder.c_str()));
        if (initial.isDir()) {
            // Open the parent with the folder itself selected.
            dialog.setDirectory(initial.absolutePath());
            dialog.selectFile(initial.absoluteFilePath());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace

void SetFolderChooserHook(FolderChooserHook hook) { ChooserHook() = std::move(hook); }

int CFolderBrowser::Browse(QWidget* owner, char* pathBuffer)
{
    if (!pathBuffer)
        return BROWSE_NO_PATH;

    const std::optional<std::string> answer =
        ChooserHook() ? ChooserHook()(m_title, m_initialFolder) : RunChooser(owner, m_title, m_initialFolder);
    if (!answer)
        return BROWSE_CANCELLED;

    const QFileInfo chosen(QString::fromStdString(*answer));
    CopyTextToBuffer(chosen.fileName().toStdString(), m_displayName, sizeof m_displayName);
    if (!chosen.isDir())
        return BROWSE_NO_PATH;
    const std::string path = QDir::cleanPath(chosen.absoluteFilePath()).toStdString();
    if (path.size() >= MAX_PATH)
        return BROWSE_NO_PATH;  // a longer path would not fit the caller's buffer
    std::memcpy(pathBuffer, path.c_str(), path.size() + 1);
    return BROWSE_CHOSEN;
}
