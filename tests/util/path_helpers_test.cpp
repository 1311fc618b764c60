#include "util/path_helpers.h"
#include "support/test_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using test_files::ReadFile;

namespace {

// Under the test's throw-away home.
fs::path ScratchBase()
{
    const char* home = std::getenv("HOME");
    return fs::path(home && home[0] ? home : "/tmp");
}

// A fresh folder under the test's throw-away home.
fs::path ScratchFolder(const std::string& name)
{
    fs::path folder = ScratchBase() / ("tovalin-paths-" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

struct SetEnv {
    SetEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~SetEnv()
    {
        if (m_had) ::setenv(m_name, m_old.c_str(), 1);
        else ::unsetenv(m_name);
    }
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

}  // namespace

TEST(ValidateFileName, Codes)
{
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"", -1},
        {"clip.flv", 0},
        {".hidden", 0},
        {"...", '.'},
        {"a:b", ':'},
        {"a\tb", '\t'},
        {"a|b\\c", '|'},
        {"a\\b", '\\'},
        {"x/y", '/'},
        {"a b!#$%&'()+,-;=@[]^_`{}~", 0},
        {"영상 제목.flv", 0},
        {"con", -4},
        {"con.txt", -4},
        {"CONSOLE", 0},
        {"AUX", -3},
        {"nul", -5},
        {"Prn.x", -6},
        {"COM1", -7},
        {"com9", -15},
        {"COM0", 0},
        {"COMA", 0},
        {"LPT1", -16},
        {"lpt9.doc", -24},
        {"clock$", -2},
        {"a" + std::string(300, 'b'), -1},
        {std::string(255, 'a'), 0},
        {std::string(256, 'a'), -1},
        {std::string(300, 'a') + ":", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ValidateFileName(c.name), c.code) << "name: " << c.name;
    EXPECT_EQ(ValidateFileName(static_cast<const char*>(nullptr)), -1);
}

TEST(MakeValidFileName, Cleaning)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a:b*c?.flv", "abc.flv"},
        {"  title. . ", "title. "},
        {"...", ""},
        {"line\none\ttab", "lineonetab"},
        {"CON", "CON"},
        {"nul.txt", "nul.txt"},
        {"COMA\x01", "COMA"},
        {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"뮤직비디오 <최신>", "뮤직비디오 최신"},
        {"  spaced  ", "spaced"},
        {"dots...", "dots"},
        {"name.", "name"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeValidFileName(c.in), c.out) << "input: " << c.in;
    // Too long for a name: neither shortened nor cleaned of control bytes beyond the limit.
    std::string longName = std::string(300, 'a') + "\x01";
    EXPECT_EQ(MakeValidFileName(longName), longName);
}

TEST(PathText, Helpers)
{
    EXPECT_EQ(MakeValidPath("/out/a?b.avi"), "/out/ab.avi");
    EXPECT_EQ(MakeValidPath("/a:b"), "/ab");
    EXPECT_EQ(MakeValidPath("/dir:x/a\\b"), "/dir:x/ab");
    EXPECT_EQ(MakeValidPath("a*b"), "ab");

    EXPECT_EQ(NormalizeFolderPath("/videos//New/"), "/videos/New");
    EXPECT_EQ(NormalizeFolderPath("/a//"), "/a/");
    EXPECT_EQ(NormalizeFolderPath("/"), "");
    EXPECT_EQ(NormalizeFolderPath("///x////y"), "/x/y");
    EXPECT_EQ(NormalizeFolderPath(""), "");

    EXPECT_EQ(GetFolderOfPath("/a/b.exe"), "/a");
    EXPECT_EQ(GetFolderOfPath("C:b.exe"), "C");
    EXPECT_EQ(GetFolderOfPath("file.exe"), "file.exe");

    EXPECT_EQ(GetFileBaseName("/v/clip.avi"), "clip");
    EXPECT_EQ(GetFileExtension("/v/clip.avi"), ".avi");
    EXPECT_EQ(GetFileExtension("/v.d/clip"), "");
    EXPECT_EQ(GetFileBaseName("/v.d/clip"), "clip");
    EXPECT_EQ(GetFileBaseName("/v/a.b.flv"), "a.b");

    std::string text = "a-b-c";
    RemoveChar(text, '-');
    EXPECT_EQ(text, "abc");
}

TEST(FileSystem, FileExistsAndCreateFolderPath)
{
    fs::path root = ScratchFolder("create");
    EXPECT_FALSE(FileExists(root.string()));
    std::ofstream((root / "f.txt").string()) << "x";
    EXPECT_TRUE(FileExists((root / "f.txt").string()));
    EXPECT_FALSE(FileExists((root / "missing").string()));

    // File path: the folders holding the file are made, doubled separators collapsed.
    std::string file = root.string() + "/a//b/c.flv";
    EXPECT_TRUE(CreateFolderPath(file, 1));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_FALSE(fs::exists(root / "a" / "b" / "c.flv"));
    EXPECT_TRUE(CreateFolderPath(file, 1));  // already there

    // An empty folder standing where the file goes is removed first.
    fs::create_directories(root / "x" / "clip.flv");
    EXPECT_TRUE(CreateFolderPath((root / "x" / "clip.flv").string(), 1));
    EXPECT_FALSE(fs::exists(root / "x" / "clip.flv"));

    // Folder path.
    EXPECT_TRUE(CreateFolderPath((root / "d1" / "d2").string(), 0));
    EXPECT_TRUE(fs::is_directory(root / "d1" / "d2"));
    // An empty folder asked for again stays the same folder, with its mode.
    fs::permissions(root / "d1" / "d2", fs::perms::owner_all);
    const auto before = fs::status(root / "d1" / "d2").permissions();
    EXPECT_TRUE(CreateFolderPath((root / "d1" / "d2").string(), 0));
    EXPECT_EQ(fs::status(root / "d1" / "d2").permissions(), before);
    // A trailing separator makes the last creation repeat the same folder.
    EXPECT_FALSE(CreateFolderPath((root / "e1").string() + "/", 0));
    EXPECT_TRUE(fs::is_directory(root / "e1"));
}

TEST(Folders, XdgLocations)
{
    fs::path root = ScratchFolder("xdg");
    SetEnv home("HOME", (root / "home").string());
    SetEnv config("XDG_CONFIG_HOME", (root / "config").string());
    SetEnv cache("XDG_CACHE_HOME", (root / "cache").string());
    fs::create_directories(root / "home");

    EXPECT_EQ(GetConfigFolder(), (root / "config" / "tovalin").string());

    std::string cacheFolder = GetInternetCacheFolder();
    EXPECT_EQ(cacheFolder, (root / "cache" / "tovalin").string());
    struct stat st {};
    ASSERT_EQ(::stat(cacheFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without a user-dirs file: ~/Videos, not created.
    EXPECT_EQ(GetMyVideosFolder(), (root / "home" / "Videos").string());
    EXPECT_FALSE(fs::exists(root / "home" / "Videos"));

    fs::create_directories(root / "config");
    std::ofstream((root / "config" / "user-dirs.dirs").string())
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/비디오\"\n";
    EXPECT_EQ(GetMyVideosFolder(), (root / "home" / "비디오").string());

    // Unset XDG variables fall back to the home folder.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(GetConfigFolder(), (root / "home" / ".config" / "tovalin").string());
    EXPECT_EQ(GetInternetCacheFolder(), (root / "home" / ".cache" / "tovalin").string());
}

TEST(Folders, ModuleFolder)
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(GetModuleFolder(), fs::path(std::string(buffer, n)).parent_path().string());
}

TEST(OutputNames, FitFileNameKeepsPrefixSuffixAndExtension)
{
    const std::string hangul = "\xED\x95\x9C";  // one 3-byte character
    struct Case {
        std::string prefix, base, suffix, ext;
        std::string expected;
    };
    const Case cases[] = {
        {"[TVL] ", "clip", "", ".avi", "[TVL] clip.avi"},
        {"", "clip", " (2)", ".flv", "clip (2).flv"},
        // 251 bytes of base with "[TVL] " and ".avi" would be 261: the base loses 6.
        {"[TVL] ", std::string(251, 'a'), "", ".avi", "[TVL] " + std::string(245, 'a') + ".avi"},
        // A cut never splits a character: 84 characters (252 bytes) cut to 245 gives 81 (243).
        {"[TVL] ", [&] { std::string s; for (int i = 0; i < 84; ++i) s += hangul; return s; }(), "", ".avi",
         [&] { std::string s = "[TVL] "; for (int i = 0; i < 81; ++i) s += hangul; return s + ".avi"; }()},
        {"[TVL] ", std::string(300, 'b'), " (12)", ".mp4",
         "[TVL] " + std::string(240, 'b') + " (12).mp4"},
        // Nothing but the fixed parts fits: the base goes, they stay.
        {std::string(253, 'p'), "base", "", ".avi", std::string(253, 'p') + ".avi"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitFileName(c.prefix, c.base, c.suffix, c.ext), c.expected);
    }
}

TEST(OutputNames, FreeNamesNeverReplaceAFile)
{
    fs::path root = ScratchFolder("free");
    const std::string folder = root.string();
    EXPECT_EQ(FreeFilePath(folder, "[TVL] ", "clip", ".avi"), folder + "/[TVL] clip.avi");

    // Each claim takes the next free name; a folder of that name counts as taken.
    EXPECT_EQ(CreateFreeFile(folder, "[TVL] ", "clip", ".avi"), folder + "/[TVL] clip.avi");
    fs::create_directory(root / "[TVL] clip (2).avi");
    EXPECT_EQ(FreeFilePath(folder, "[TVL] ", "clip", ".avi"), folder + "/[TVL] clip (3).avi");
    EXPECT_EQ(CreateFreeFile(folder, "[TVL] ", "clip", ".avi"), folder + "/[TVL] clip (3).avi");
    EXPECT_EQ(fs::file_size(root / "[TVL] clip (3).avi"), 0u);

    // A long title: every numbered name still fits.
    const std::string longBase(300, 'x');
    for (int i = 0; i < 3; ++i) {
        std::string path = CreateFreeFile(folder, "", longBase, ".flv");
        ASSERT_FALSE(path.empty());
        EXPECT_LE(fs::path(path).filename().string().size(), kMaxFileNameBytes);
    }
    EXPECT_TRUE(fs::exists(folder + "/" + std::string(251, 'x') + ".flv"));
    EXPECT_TRUE(fs::exists(folder + "/" + std::string(247, 'x') + " (3).flv"));

    // A folder that cannot be written gives no name.
    EXPECT_EQ(CreateFreeFile(folder + "/missing", "", "clip", ".avi"), "");
}

TEST(OutputNames, TwoThreadsClaimingOneTitleGetTwoFiles)
{
    fs::path root = ScratchFolder("race");
    const std::string folder = root.string();
    for (int round = 0; round < 20; ++round) {
        const std::string base = "title" + std::to_string(round);
        std::string a, b;
        std::thread first([&] { a = CreateFreeFile(folder, "", base, ".flv"); });
        std::thread second([&] { b = CreateFreeFile(folder, "", base, ".flv"); });
        first.join();
        second.join();
        EXPECT_FALSE(a.empty());
        EXPECT_FALSE(b.empty());
        EXPECT_NE(a, b);
    }
}

TEST(OutputNames, MovesNeverReplaceAndTakeTheNextName)
{
    fs::path root = ScratchFolder("move");
    const std::string folder = root.string();
    auto make = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
    make(root / "a.tmp", "first");
    make(root / "b.tmp", "second");
    make(root / "taken.flv", "old");

    errno = 0;
    EXPECT_FALSE(MoveFileNoReplace((root / "a.tmp").string(), (root / "taken.flv").string()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::exists(root / "a.tmp"));

    EXPECT_EQ(MoveToFreePath((root / "a.tmp").string(), folder, "", "taken", ".flv"),
              folder + "/taken (2).flv");
    EXPECT_EQ(MoveToFreePath((root / "b.tmp").string(), folder, "", "taken", ".flv"),
              folder + "/taken (3).flv");
    EXPECT_EQ(ReadFile(root / "taken.flv"), "old");
    EXPECT_EQ(ReadFile(root / "taken (2).flv"), "first");
    EXPECT_EQ(ReadFile(root / "taken (3).flv"), "second");
    EXPECT_FALSE(fs::exists(root / "a.tmp"));

    // A missing source: nothing moves, no name is used up.
    EXPECT_EQ(MoveToFreePath((root / "none.tmp").string(), folder, "", "taken", ".flv"), "");
    EXPECT_FALSE(fs::exists(root / "taken (4).flv"));
}

TEST(OutputNames, MoveAcrossFileSystemsCopiesAndACutCopyLeavesNothing)
{
    // /dev/shm is a memory file system, apart from the test's folder on disk.
    struct stat shm {}, disk {};
    fs::path root = ScratchFolder("cross");
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &disk) != 0 || shm.st_dev == disk.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string source = "/dev/shm/tovalin-move-" + std::to_string(::getpid());
    const std::string content(200000, 'v');
    std::ofstream(source) << content;
    ::chmod(source.c_str(), 0640);

    EXPECT_EQ(MoveToFreePath(source, root.string(), "", "clip", ".flv"), (root / "clip.flv").string());
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(fs::file_size(root / "clip.flv"), content.size());
    EXPECT_EQ(fs::status(root / "clip.flv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The copy fails half way (a file-size limit): no half-written target, the source stays.
    std::ofstream(source) << content;
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool moved = MoveFileNoReplace(source, (root / "cut.flv").string());
    const int err = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(moved);
    EXPECT_EQ(err, EFBIG);
    EXPECT_FALSE(fs::exists(root / "cut.flv"));
    EXPECT_EQ(fs::file_size(source), content.size());
    fs::remove(source);
}
