#include "util/path_helpers.h"

#include <filesystem>
#include "util/text_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/registry_reader.h"
#include "util/system_helpers.h"

namespace {

constexpr char kSeparator = '/';
// The nine characters a file name may not hold, in the order they are removed.
constexpr char kForbidden[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|'};

struct ReservedName {
    const char* name;
    int code;
};
constexpr ReservedName kReserved3[] = {{"AUX", -3}, {"CON", -4}, {"NUL", -5}, {"PRN", -6}};

// The first n bytes of `name` against a reserved name of n letters.
bool StartsWithNoCase(const char* name, const char* reserved, size_t n)
{
    return EqualNoCaseAscii(std::string_view(name, n), std::string_view(reserved, n));
}

int ReservedNameCode(const char* name, size_t baseLength)
{
    if (baseLength == 3) {
        for (const ReservedName& r : kReserved3) {
            if (StartsWithNoCase(name, r.name, 3)) return r.code;
        }
    } else if (baseLength == 4 && name[3] >= '1' && name[3] <= '9') {
        int digit = name[3] - '0';
        if (StartsWithNoCase(name, "COM", 3)) return -6 - digit;
        if (StartsWithNoCase(name, "LPT", 3)) return -15 - digit;
    } else if (baseLength == 6 && StartsWithNoCase(name, "CLOCK$", 6)) {
        return -2;
    }
    return 0;
}

void RemoveForbidden(std::string& text)
{
    for (char c : kForbidden) RemoveChar(text, c);
}

std::string CollapseSeparators(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == kSeparator && !out.empty() && out.back() == kSeparator) continue;
        out.push_back(c);
    }
    return out;
}

// The last component of a path.
std::string FileNameOf(const std::string& path)
{
    size_t slash = path.rfind(kSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EnvValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Cuts UTF-8 text to at most n bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t n)
{
    if (text.size() <= n) return text;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Highest number tried after a taken name: "(2)" up to this.
constexpr int kMaxNumberedName = 9999;

// Offers folder/"prefix base ext", then the numbered names, to `take`, which answers 0 when
// it took the name, EEXIST when the name belongs to someone else, another errno to give up.
std::string TakeFreeName(const std::string& folder, const std::string& prefix,
                         const std::string& base, const std::string& ext,
                         const std::function<int(const std::string&)>& take)
{
    for (int n = 1; n <= kMaxNumberedName; ++n) {
        const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
        const std::string path = folder + kSeparator + FitFileName(prefix, base, suffix, ext);
        const int rc = take(path);
        if (rc == 0) return path;
        if (rc != EEXIST) return std::string();
    }
    return std::string();
}

// Copies `from` into a new file `to` (never an existing one); a failed copy removes what it
// wrote. Returns 0 or an errno.
int CopyToNewFile(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno ? errno : EINVAL;
        ::close(in);
        return err;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        err = WriteAll(out, buffer, static_cast<size_t>(n));
        if (err) break;
    }
    // On disk before the source goes.
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) ::unlink(to.c_str());
    return err;
}

}  // namespace

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string XdgBaseFolder(const char* name, const char* fallback)
{
    std::string value = EnvValue(name);
    if (!value.empty() && value[0] == kSeparator) return value;
    std::string home = GetHomeFolder();
    return home.empty() ? std::string() : home + fallback;
}

int ValidateFileName(const char* name)
{
    if (name == nullptr || name[0] == '\0') return -1;
    long firstNonDot = -1;
    long firstDot = -1;
    size_t i = 0;
    for (; name[i] != '\0' && i < 256; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c & 0x80) {
            // A multi-byte character: a name character, never one of the invalid bytes.
            if (firstNonDot < 0) firstNonDot = static_cast<long>(i);
            if (name[i + 1] == '\0') {
                ++i;
                break;
            }
            ++i;
            continue;
        }
        if (c == '.') {
            if (firstDot < 0) firstDot = static_cast<long>(i);
            continue;
        }
        if (c < 0x20) return c;
        if (std::strchr("\"*/:<>?\\|", c) != nullptr) return c;
        if (firstNonDot < 0) firstNonDot = static_cast<long>(i);
    }
    if (i > 255) return -1;
    if (firstNonDot < 0) return '.';
    if (firstDot == 0) return 0;
    size_t baseLength = firstDot < 0 ? i : static_cast<size_t>(firstDot);
    return ReservedNameCode(name, baseLength);
}

int ValidateFileName(const std::string& name)
{
    return ValidateFileName(name.c_str());
}

void RemoveChar(std::string& text, char c)
{
    std::erase(text, c);
}

std::string MakeValidFileName(const std::string& name)
{
    std::string text = name;
    RemoveForbidden(text);
    while (!text.empty() && text.back() == '.') text.pop_back();
    for (int code = ValidateFileName(text); code > 0; code = ValidateFileName(text)) {
        RemoveChar(text, static_cast<char>(code));
    }
    if (!text.empty()) {
        size_t start = text.find_first_not_of(' ');
        text.erase(0, start == std::string::npos ? text.size() : start);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        while (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::string MakeValidPath(const std::string& path)
{
    size_t slash = path.rfind(kSeparator);
    size_t keep = slash == std::string::npos ? 0 : slash + 1;
    std::string last = path.substr(keep);
    RemoveForbidden(last);
    return path.substr(0, keep) + last;
}

std::string NormalizeFolderPath(const std::string& path)
{
    std::string text = path;
    if (!text.empty() && text.back() == kSeparator) text.pop_back();
    return CollapseSeparators(text);
}

bool CreateFolderPath(const std::string& path, int isFilePath)
{
    std::string collapsed = CollapseSeparators(path);
    // An empty directory standing where the file belongs would block it. A folder asked for is
    // never removed: another thread may be about to create a file in it, and its mode would go.
    if (isFilePath == 1 && IsDirectory(path)) ::rmdir(path.c_str());

    std::string folder = path;
    if (isFilePath == 1) {
        size_t slash = collapsed.rfind(kSeparator);
        folder = slash == std::string::npos ? std::string() : collapsed.substr(0, slash);
    }
    if (IsDirectory(folder)) return true;

    std::string prefix;
    bool created = false;
    size_t pos = 0;
    while (true) {
        size_t slash = folder.find(kSeparator, pos);
        if (slash == std::string::npos) {
            prefix += folder.substr(pos);
            created = ::mkdir(prefix.c_str(), 0777) == 0;
            break;
        }
        prefix += folder.substr(pos, slash - pos + 1);
        ::mkdir(prefix.c_str(), 0777);
        pos = slash + 1;
    }
    return created;
}

std::string GetFolderOfPath(const std::string& path)
{
    size_t pos = path.rfind(kSeparator);
    if (pos == std::string::npos) pos = path.rfind(':');
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string GetFileBaseName(const std::string& path)
{
    std::string name = FileNameOf(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetFileExtension(const std::string& path)
{
    std::string name = FileNameOf(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string FitFileName(const std::string& prefix, const std::string& base,
                        const std::string& suffix, const std::string& ext)
{
    const size_t fixed = prefix.size() + suffix.size() + ext.size();
    const size_t room = fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
    return prefix + CutUtf8(base, room) + suffix + ext;
}

std::string FreeFilePath(const std::string& folder, const std::string& prefix,
                         const std::string& base, const std::string& ext)
{
    return TakeFreeName(folder, prefix, base, ext, [](const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return EEXIST;
        return errno == ENOENT ? 0 : errno;
    });
}

std::string CreateFreeFile(const std::string& folder, const std::string& prefix,
                           const std::string& base, const std::string& ext)
{
    return TakeFreeName(folder, prefix, base, ext, [](const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // A file system without the no-replace rename: a hard link fails on a taken name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        err = errno == EEXIST ? EEXIST : EXDEV;
    }
    if (err == EXDEV) {
        err = CopyToNewFile(from, to);
        // The file is whole at `to` now; a source that cannot be removed stays as a copy.
        if (!err) ::unlink(from.c_str());
    }
    errno = err;
    return err == 0;
}

std::string MoveToFreePath(const std::string& from, const std::string& folder,
                           const std::string& prefix, const std::string& base,
                           const std::string& ext)
{
    return TakeFreeName(folder, prefix, base, ext, [&from](const std::string& path) {
        return MoveFileNoReplace(from, path) ? 0 : errno;
    });
}

std::string GetModuleFolder()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return GetFolderOfPath(std::string(buffer, static_cast<size_t>(n)));
}

std::string GetSystemFolder()
{
    return "/usr/lib";
}

void RemoveStaleFolders(const std::string& folder, const std::string& prefix, std::chrono::hours age)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(prefix) && it->is_directory(ignored) && !it->is_symlink(ignored) &&
            now - it->last_write_time(ignored) > age)
            fs::remove_all(it->path(), ignored);
    }
}

std::string GetInternetCacheFolder()
{
    std::string base = XdgBaseFolder("XDG_CACHE_HOME", "/.cache");
    if (base.empty()) return GetSystemFolder();
    std::string folder = NormalizeFolderPath(base) + "/tovalin";
    if (!IsDirectory(folder)) {
        CreateFolderPath(base, 0);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return GetSystemFolder();
    }
    return IsDirectory(folder) ? folder : GetSystemFolder();
}

std::string GetMyVideosFolder()
{
    CRegValue value;
    const char* text = nullptr;
    if (CRegistryReader(CRegistryReader::CurrentUser()).ReadValue("user-dirs.dirs", "XDG_VIDEOS_DIR", value) &&
        value.GetString(&text) && text[0] != '\0') {
        return text;
    }
    std::string home = GetHomeFolder();
    return home.empty() ? std::string() : home + "/Videos";
}

std::string GetConfigFolder()
{
    std::string base = XdgBaseFolder("XDG_CONFIG_HOME", "/.config");
    return base.empty() ? std::string() : NormalizeFolderPath(base) + "/tovalin";
}

std::string GetHomeFolder()
{
    std::string home = EnvValue("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::string();
}
