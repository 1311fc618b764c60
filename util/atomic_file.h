#pragma once
// Replacing a file as a whole: readers see the old file or the new one, never a torn one.
#include <string>
#include <sys/types.h>

// Writes bytes into a temporary file beside path (path + ".saving-" + six letters or
// digits, locked while the write runs), flushes it to disk and renames it over path, so a
// failed or interrupted write leaves the old file whole. Temporary files that killed writes
// left behind are removed first. The new file keeps the old file's permissions, or gets
// newMode when there was none.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode = 0644);
