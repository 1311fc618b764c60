#pragma once
// Opens a folder in the desktop's file manager (the shell's "open" on a folder).
#include <string>

class QWidget;

// The string shown when the folder cannot be opened; its "%s" is the folder.
inline constexpr unsigned IDS_CANNOT_OPEN_FOLDER = 150;

// Asks the desktop to open folder. When it cannot (no launcher such as xdg-open is
// installed), says so in message 150 naming the folder, over owner, and returns false.
bool OpenFolder(const std::string& folder, QWidget* owner);
