#pragma once
// File-name, path and folder helpers. Text is UTF-8; "/" separates the parts of a path.
// The nine characters a file name may not hold are \ / : * ? " < > | (backslash included).
#include <chrono>
#include <string>

// Codes of ValidateFileName: 0 valid, -1 no usable name, a reserved device name below -1,
// or the value of the first invalid byte.
int ValidateFileName(const char* name);
int ValidateFileName(const std::string& name);

// Removes every occurrence of the byte c from text.
void RemoveChar(std::string& text, char c);

// A video title made into a file name (forbidden characters and control bytes removed,
// surrounding spaces and trailing dots trimmed). Reserved device names are kept as they are.
std::string MakeValidFileName(const std::string& name);

// The path with only its last component cleaned of the nine forbidden characters.
std::string MakeValidPath(const std::string& path);

// Drops one trailing "/" and collapses every run of "/" into one.
std::string NormalizeFolderPath(const std::string& path);

// Makes sure a folder exists, creating missing folders one level at a time. With
// isFilePath 1 the folder is the one holding the file, and an empty folder standing at the
// file's own path is removed first. True when the last folder was created or already existed.
bool CreateFolderPath(const std::string& path, int isFilePath);

// The text before the last "/"; else before the last ":"; else the whole text.
std::string GetFolderOfPath(const std::string& path);

// "/v/clip.avi" gives "clip" and ".avi"; no extension gives "".
std::string GetFileBaseName(const std::string& path);
std::string GetFileExtension(const std::string& path);

// True when the path names an existing entry that is not a directory.
bool FileExists(const std::string& path);
// True when the path names an existing directory.
bool IsDirectory(const std::string& path);

// Longest file name the file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// prefix + base + suffix + ext, with base cut on a whole UTF-8 character so that the name
// fits kMaxFileNameBytes; prefix, suffix and ext are always kept whole.
std::string FitFileName(const std::string& prefix, const std::string& base,
                        const std::string& suffix, const std::string& ext);

// folder + "/" + the fitted name "prefix base ext" when nothing is there yet, else the first
// free "prefix base (2)ext", "prefix base (3)ext"... (each fitted). Empty when none is free.
// The name may be taken by the time it is used: CreateFreeFile and MoveToFreePath claim one.
std::string FreeFilePath(const std::string& folder, const std::string& prefix,
                         const std::string& base, const std::string& ext);

// Creates an empty file at the first free name of FreeFilePath's sequence (O_EXCL, so two
// callers never get the same name) and returns its path; empty on failure.
std::string CreateFreeFile(const std::string& folder, const std::string& prefix,
                           const std::string& base, const std::string& ext);

// Moves a file without ever replacing one: an atomic rename that fails when `to` exists;
// across file systems a copy created exclusively (removed again if the copy fails), then
// the source removed (a source that cannot be removed is left as well). False with errno set
// on failure (EEXIST when `to` is taken).
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Moves `from` to the first free name of FreeFilePath's sequence, trying the next name when
// one is taken meanwhile. Returns the final path, empty on failure (the source then stays).
std::string MoveToFreePath(const std::string& from, const std::string& folder,
                           const std::string& prefix, const std::string& base,
                           const std::string& ext);

// Folder of the running program (/proc/self/exe), without a trailing "/".
std::string GetModuleFolder();

// The system's library folder; the last fallback of the temporary-download folder.
std::string GetSystemFolder();

// Private temporary-download folder: $XDG_CACHE_HOME/tovalin (default ~/.cache/tovalin),
// created with mode 0700 when missing. GetSystemFolder() when it cannot be made.
std::string GetInternetCacheFolder();

// Default save folder: XDG_VIDEOS_DIR of the user-dirs file, else ~/Videos; may be empty.
// Not created here.
std::string GetMyVideosFolder();

// Settings folder: $XDG_CONFIG_HOME/tovalin (default ~/.config/tovalin). Not created here.
std::string GetConfigFolder();

// The user's home folder ($HOME, else the password database); empty when unknown.
std::string GetHomeFolder();

// Removes the folders in `folder` whose names start with `prefix` and that nobody has touched
// for `age` (what a run killed with the program left behind). Links are never followed.
void RemoveStaleFolders(const std::string& folder, const std::string& prefix, std::chrono::hours age);

// An XDG base folder: $name when set to an absolute path, else the home folder followed
// by fallback ("/.config"); empty when neither is known.
std::string XdgBaseFolder(const char* name, const char* fallback);
