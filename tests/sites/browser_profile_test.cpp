// The browser's profile across restarts: the program runs itself as a separate process that
// visits a page (the cookies of its Set-Cookie and of its script), ends as the program does,
// and a second start finds them, in the persistent profile and in the copy `--get` uses.
#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sites/browser_profile.h"
#include "support/test_files.h"
#include "tools/sample-sites/sample_cdn.h"
#include "tools/sample-sites/sample_site_server.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// The cookies the profile holds, one line each: "name domain[ httponly]".
std::string CookieLines(const CBrowserProfile& profile)
{
    std::string lines;
    for (const SessionCookie& cookie : profile.SessionFor({}).cookies)
        lines += cookie.name + " " + cookie.domain + (cookie.httpOnly ? " httponly" : "") + "\n";
    return lines;
}

// The child's work: `visit URL` loads the page and waits for both of its cookies; `list URL`
// and `copy URL` load a page that sets none and print what the persistent profile, or a copy
// of it, holds then.
int RunChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string mode = argv[1];
    CBrowserProfile& profile =
        CBrowserProfile::Get(mode == "copy" ? CBrowserProfile::Mode::Copy : CBrowserProfile::Mode::Persistent);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [] { QCoreApplication::exit(1); });
    deadline.start(30000);
    // A page of the profile, as every start of the program has.
    auto page = std::make_unique<QWebEnginePage>(profile.Profile());
    if (mode == "visit") {
        QObject::connect(&profile, &CBrowserProfile::CookiesChanged, &app, [&] {
            if (profile.CookieCount() >= 2)
                QTimer::singleShot(500, &app, [] { QCoreApplication::quit(); });
        });
        page->load(QUrl(QString::fromUtf8(argv[2])));
    } else {
        // As every start of the program loads a page (a tab's home, or the page of `--get`).
        QObject::connect(page.get(), &QWebEnginePage::loadFinished, &app, [] { QCoreApplication::quit(); });
        page->load(QUrl(QString::fromUtf8(argv[2])));
    }
    const int code = app.exec();
    std::fputs(CookieLines(profile).c_str(), stdout);
    page.reset();
    return code;  // the application ends normally: the profile is written
}

// Runs this program with the arguments; its standard output in `out`.
int RunSelf(const std::vector<std::string>& args, std::string& out)
{
    const fs::path file = fs::path(std::getenv("HOME")) / "child-out";
    std::vector<std::string> words = {fs::read_symlink("/proc/self/exe").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    out = test_files::ReadFile(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BrowserProfile, CookiesOfThePageAndItsScriptOutliveTheProgramAndReachTheCopy)
{
    CSampleSiteServer server;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string page = server.BaseUrl() + kCdnModes[0].page;
    fs::remove_all(CBrowserProfile::StorageFolder());  // no cookie of an earlier run

    std::string visited;
    ASSERT_EQ(RunSelf({"visit", page}, visited), 0) << visited;
    EXPECT_NE(visited.find(std::string(kCdnSessionCookie) + " 127.0.0.1 httponly"), std::string::npos) << visited;
    EXPECT_NE(visited.find(std::string(kCdnPlayerCookie) + " 127.0.0.1\n"), std::string::npos) << visited;

    // A later start: the same cookies, from the disk.
    const fs::path folder = CBrowserProfile::StorageFolder();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto cookieFile = folder / "Cookies";
    ASSERT_TRUE(fs::exists(cookieFile));
    const auto written = fs::last_write_time(cookieFile);
    for (const char* mode : {"list", "copy"}) {
        std::string listed;
        ASSERT_EQ(RunSelf({mode, server.BaseUrl() + "/web/none"}, listed), 0) << mode;
        EXPECT_NE(listed.find(kCdnSessionCookie), std::string::npos) << mode << ": " << listed;
        EXPECT_NE(listed.find(kCdnPlayerCookie), std::string::npos) << mode << ": " << listed;
    }
    // The copy never wrote the profile, and left nothing behind in the cache folder.
    EXPECT_EQ(fs::last_write_time(cookieFile), written);
    const fs::path cache = fs::path(std::getenv("XDG_CACHE_HOME")) / "tovalin";
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_EQ(entry.path().filename().string().rfind("browser-copy-", 0), std::string::npos) << entry.path();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "visit") == 0 || std::strcmp(argv[1], "list") == 0 ||
                      std::strcmp(argv[1], "copy") == 0))
        return RunChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
