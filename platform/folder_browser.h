#pragma once
// The folder picker behind the main window's "..." button: a Qt directory chooser
// with an edit box for typing a path.
//
//   CFolderBrowser browser;
//   browser.SetTitle(LoadResString(112).c_str());
//   browser.SetInitialFolder(saveFolder);
//   browser.ModifyFlags(BIF_EDITBOX | BIF_NEWDIALOGSTYLE, 0);
//   char path[MAX_PATH];              // holds the current folder on entry
//   browser.Browse(this, path);       // 0 cancelled, 2 chosen (written), 1 no path
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

inline constexpr std::size_t MAX_PATH = 260;
inline constexpr std::uint32_t BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr std::uint32_t BIF_EDITBOX = 0x0010;
inline constexpr std::uint32_t BIF_NEWDIALOGSTYLE = 0x0040;

class CFolderBrowser {
public:
    enum Result { BROWSE_CANCELLED = 0, BROWSE_NO_PATH = 1, BROWSE_CHOSEN = 2 };

    CFolderBrowser();

    // Copies the text into the 260-byte title buffer: at most 259 bytes, cut back to
    // the last whole UTF-8 character. Null leaves the title unchanged.
    void SetTitle(const char* title);
    void SetInitialFolder(const std::string& folder);
    // flags = (flags without `remove`) with `add`.
    void ModifyFlags(std::uint32_t add, std::uint32_t remove);

    // Shows the chooser owned by `owner` (may be null). `pathBuffer` must hold at least
    // MAX_PATH bytes. Returns 1 at once for a null buffer; 0 when the user cancels
    // (buffer untouched); 2 when a folder was chosen and its path written (NUL-ended);
    // 1 when the choice is not an existing local folder or its path does not fit.
    int Browse(QWidget* owner, char* pathBuffer);

    const char* Title() const { return m_title; }
    const char* DisplayName() const { return m_displayName; }  // last chosen folder's name
    const std::string& InitialFolder() const { return m_initialFolder; }
    std::uint32_t Flags() const { return m_flags; }

private:
    std::string m_initialFolder;
    std::uint32_t m_flags;
    char m_displayName[MAX_PATH];
    char m_title[MAX_PATH];
};

// Tests replace the chooser window: the hook gets the title and the initial folder and
// returns the folder the user would have chosen, or nothing for a cancel. Browse applies
// its usual checks to the answer. An empty hook restores the real chooser.
using FolderChooserHook =
    std::function<std::optional<std::string>(const std::string& title, const std::string& initialFolder)>;
void SetFolderChooserHook(FolderChooserHook hook);

// Copies `text` into a buffer of `size` bytes, NUL-ended, cut back to the last whole
// UTF-8 character that fits. Returns the bytes copied.
std::size_t CopyTextToBuffer(const std::string& text, char* buffer, std::size_t size);
