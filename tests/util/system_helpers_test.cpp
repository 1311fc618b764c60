#include "util/reg_value.h"
#include "util/registry_reader.h"
#include "util/system_helpers.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Under the test's throw-away home.
fs::path ScratchBase()
{
    const char* home = std::getenv("HOME");
    return fs::path(home && home[0] ? home : "/tmp");
}

fs::path ScratchFolder(const std::string& name)
{
    fs::path folder = ScratchBase() / ("tovalin-system-" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Starts program in a process group of its own, as the process runner does.
pid_t SpawnInOwnGroup(const std::string& program, const char* seconds)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(seconds), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits up to a generous limit for the child to end; true and its status when it did.
bool WaitEnded(pid_t pid, int& status)
{
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(SystemHelpers, VersionTextHasFourNumbers)
{
    std::string version = GetModuleVersionText();
    int parts[4] = {-1, -1, -1, -1};
    char rest = 0;
    EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest), 4)
        << version;
    EXPECT_EQ(version, TOVALIN_EXPECTED_VERSION);
}

TEST(SystemHelpers, KillEndsOnlyOwnEncoders)
{
    // Two encoders of the same name, each in its own process group; only the first was
    // started by "this program".
    fs::path folder = ScratchFolder("kill");
    fs::path encoder = folder / "mencoder";
    fs::copy_file("/bin/sleep", encoder);
    fs::permissions(encoder, fs::perms::owner_all);

    pid_t own = SpawnInOwnGroup(encoder.string(), "30");
    pid_t foreign = SpawnInOwnGroup(encoder.string(), "30");
    ASSERT_GT(own, 0);
    ASSERT_GT(foreign, 0);
    RegisterOwnProcessGroup(own);
    // Let both children finish their exec so /proc shows the encoder's name.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_EQ(KillProcessesByName("MEncoder.EXE"), 1);
    int status = 0;
    ASSERT_TRUE(WaitEnded(own, status));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0) << "another program's encoder was ended";
    UnregisterOwnProcessGroup(own);

    // A name that matches nothing ends nothing; an unregistered group is left alone.
    RegisterOwnProcessGroup(foreign);
    EXPECT_EQ(KillProcessesByName("mplayer"), 1);
    EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0);
    UnregisterOwnProcessGroup(foreign);
    EXPECT_FALSE(IsOwnProcessGroup(foreign));
    EXPECT_EQ(KillProcessesByName("mencoder"), 1);
    EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0);

    ::kill(foreign, SIGKILL);
    EXPECT_TRUE(WaitEnded(foreign, status));
}

TEST(SystemHelpers, KillEndsEveryOwnMatch)
{
    fs::path folder = ScratchFolder("kill-two");
    fs::path encoder = folder / "mencoder";
    fs::copy_file("/bin/sleep", encoder);
    fs::permissions(encoder, fs::perms::owner_all);
    pid_t first = SpawnInOwnGroup(encoder.string(), "30");
    pid_t second = SpawnInOwnGroup(encoder.string(), "30");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    RegisterOwnProcessGroup(first);
    RegisterOwnProcessGroup(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(KillProcessesByName("mencoder"), 1);
    int status = 0;
    EXPECT_TRUE(WaitEnded(first, status));
    EXPECT_TRUE(WaitEnded(second, status));
    UnregisterOwnProcessGroup(first);
    UnregisterOwnProcessGroup(second);
}

TEST(RegistryReader, UserDirsFileAndEnvironment)
{
    fs::path root = ScratchFolder("reg");
    std::ofstream((root / "user-dirs.dirs").string())
        << "# comment\nXDG_MUSIC_DIR=\"/m\"\n  xdg_videos_dir = \"$HOME/Vids\"\nBROKEN LINE\n";
    CRegistryReader reader(root.string());
    CRegValue value;
    const char* text = nullptr;

    ASSERT_TRUE(reader.ReadValue("user-dirs.dirs", "XDG_VIDEOS_DIR", value));
    ASSERT_TRUE(value.GetString(&text));
    EXPECT_EQ(std::string(text), std::string(std::getenv("HOME")) + "/Vids");
    EXPECT_EQ(value.type(), static_cast<uint32_t>(REG_SZ));

    // Missing value or file: false and no data left behind.
    EXPECT_FALSE(reader.ReadValue("user-dirs.dirs", "XDG_PICTURES_DIR", value));
    EXPECT_EQ(value.data(), nullptr);
    EXPECT_EQ(value.size(), 0u);
    EXPECT_FALSE(reader.ReadValue("no-such-file", "X", value));

    ::setenv("TOVALIN_TEST_VALUE", "from env", 1);
    ASSERT_TRUE(reader.ReadValue("", "TOVALIN_TEST_VALUE", value));
    ASSERT_TRUE(value.GetString(&text));
    EXPECT_STREQ(text, "from env");
    ::unsetenv("TOVALIN_TEST_VALUE");
}

TEST(RegValue, TypesAndBuffer)
{
    CRegValue value;
    char* data = value.Allocate(4);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(value.size(), 4u);
    const char* text = nullptr;
    value.SetType(REG_DWORD);
    EXPECT_FALSE(value.GetString(&text));
    for (uint32_t type : {REG_SZ, REG_EXPAND_SZ, REG_LINK, REG_MULTI_SZ}) {
        value.SetType(type);
        EXPECT_TRUE(value.GetString(&text)) << type;
        EXPECT_EQ(text, value.data());
    }
    value.Release();
    EXPECT_EQ(value.data(), nullptr);
    EXPECT_EQ(value.size(), 0u);
}
