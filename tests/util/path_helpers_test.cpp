#include "util/path_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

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
