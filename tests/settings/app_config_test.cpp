#include "settings/app_config.h"
#include "util/path_helpers.h"
#include "settings/transfer_settings.h"
#include "util/site_hosts.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name)
{
    const char* source = std::getenv("TOVALIN_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests" / "settings" / "fixtures" / name;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string FixtureBytes(const std::string& name)
{
    std::string bytes = ReadBytes(Fixture(name));
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << Fixture(name);
    return bytes;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own home, configuration and cache folders.
class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        m_root = fs::path(home && home[0] ? home : "/tmp") / ("cfg-" + std::to_string(::getpid())) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_root);
        fs::create_directories(m_root / "home");
        m_oldHome = home ? home : "";
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        m_savedHosts = CurrentSiteHosts();
        m_savedTransfer = CurrentTransferSettings();
    }
    void TearDown() override
    {
        ::setenv("HOME", m_oldHome.c_str(), 1);
        CurrentSiteHosts() = m_savedHosts;
        CurrentTransferSettings() = m_savedTransfer;
    }
    std::string Videos() const { return (m_root / "home" / "Videos").string(); }
    fs::path ConfigFile() const { return m_root / "config" / "tovalin" / "data.xml"; }

    fs::path m_root;
    std::string m_oldHome;
    SiteHosts m_savedHosts;
    TransferSettings m_savedTransfer;
};

}  // namespace

TEST_F(AppConfigTest, FirstRunCreatesTheFileByteForByte)
{
    ConfigValues values;
    CAppConfig config(values);
    EXPECT_EQ(config.GetPath(), ConfigFile().string());
    EXPECT_EQ(config.Load(), 0);
    EXPECT_EQ(values.saveFolder, Videos());
    EXPECT_EQ(values.options, EncodeOptions{});
    EXPECT_EQ(values.window, 0);

    values.saveFolder = "/home/사용자/동영상";
    ASSERT_EQ(config.Save(), 1);  // the folder is created on the way
    EXPECT_EQ(ReadBytes(ConfigFile()), FixtureBytes("new_data.xml"));

    ConfigValues reread;
    CAppConfig again(reread);
    EXPECT_EQ(again.Load(), 1);
    EXPECT_EQ(reread, values);
}

TEST_F(AppConfigTest, HandEditedFileRoundTrips)
{
    fs::create_directories(ConfigFile().parent_path());
    fs::copy_file(Fixture("hand_edited.xml"), ConfigFile());
    ConfigValues values;
    CAppConfig config(values);
    ASSERT_EQ(config.Load(), 1);
    EXPECT_EQ(values.saveFolder, "/srv/영상 모음");
    EXPECT_EQ(values.options, (EncodeOptions{0, 6, 1, 1, 5, 3}));
    EXPECT_EQ(values.window, 2);
    const SiteHosts& hosts = CurrentSiteHosts();
    EXPECT_EQ(hosts.mncastHost, "127.0.0.1:8080");
    EXPECT_EQ(hosts.daumHost, "127.0.0.1:8080");
    EXPECT_EQ(hosts.daumLocationHost, "127.0.0.1:8081");
    EXPECT_EQ(hosts.anduHost, "andu.test");
    EXPECT_EQ(hosts.youtubeHost, "[::1]:8082");
    EXPECT_EQ(CurrentTransferSettings().maxRateKB, 512);
    EXPECT_EQ(CurrentTransferSettings().MaxRateBytesPerSecond(), 512u * 1024);

    // Unchanged values: the file comes back byte for byte, its own key order, the
    // comment, the unknown element and the "Sites" and "Transfer" sections included.
    ASSERT_EQ(config.Save(), 1);
    EXPECT_EQ(ReadBytes(ConfigFile()), FixtureBytes("hand_edited.xml"));

    // A changed value changes only its own element.
    values.window = 3;
    ASSERT_EQ(config.Save(), 1);
    std::string expected = FixtureBytes("hand_edited.xml");
    expected.replace(expected.find("<Window>2</Window>"), 18, "<Window>3</Window>");
    EXPECT_EQ(ReadBytes(ConfigFile()), expected);
}

// A file edited in a UTF-8 editor under its EUC-KR declaration keeps its Korean save folder,
// and the next save writes that folder in EUC-KR, the "Sites" section untouched.
TEST_F(AppConfigTest, HandEditInUtf8KeepsTheKoreanFolder)
{
    fs::create_directories(ConfigFile().parent_path());
    fs::copy_file(Fixture("declared_euckr_utf8_bytes.xml"), ConfigFile());
    ConfigValues values;
    CAppConfig config(values);
    ASSERT_EQ(config.Load(), 1);
    EXPECT_EQ(values.saveFolder, "/srv/영상 모음");
    EXPECT_EQ(CurrentSiteHosts().daumHost, "127.0.0.1:8080");
    ASSERT_EQ(config.Save(), 1);
    const std::string bytes = ReadBytes(ConfigFile());
    EXPECT_NE(bytes.find("encoding=\"euc-kr\""), std::string::npos);
    EXPECT_NE(bytes.find("<SaveFolder>/srv/\xBF\xB5\xBB\xF3 \xB8\xF0\xC0\xBD</SaveFolder>"), std::string::npos);
    EXPECT_NE(bytes.find("<Sites>\n        <DaumHost>127.0.0.1:8080</DaumHost>\n    </Sites>"), std::string::npos);

    ConfigValues reread;
    CAppConfig again(reread);
    ASSERT_EQ(again.Load(), 1);
    EXPECT_EQ(reread.saveFolder, "/srv/영상 모음");
}

TEST_F(AppConfigTest, PartialAndOddValues)
{
    fs::create_directories(ConfigFile().parent_path());
    struct Case {
        const char* mainConfig;
        ConfigValues expected;  // saveFolder "" stands for the My Videos folder
    } cases[] = {
        {"<SaveFolder>/v</SaveFolder>", {"/v", {}, 0, ""}},
        {"<SaveFolder></SaveFolder><Window>2</Window>", {"", {}, 2, ""}},
        {"<FileType>abc</FileType><Preset>42</Preset><Frame>-3</Frame>", {"", {0, 42, 0, 2, 3, -3}, 0, ""}},
        {"<Window>7</Window><Codec> 1x</Codec>", {"", {1, 0, 1, 2, 3, 1}, 7, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mainConfig);
        WriteBytes(ConfigFile(), std::string("<?xml version=\"1.0\" encoding=\"euc-kr\" ?>\n<Root>\n"
                                             "    <mainConfig>") + c.mainConfig + "</mainConfig>\n</Root>\n");
        ConfigValues values;
        CAppConfig config(values);
        ASSERT_EQ(config.Load(), 1);
        ConfigValues expected = c.expected;
        if (expected.saveFolder.empty()) expected.saveFolder = Videos();
        EXPECT_EQ(values, expected);

        // Missing keys are appended at the end; values out of range stay as read.
        ASSERT_EQ(config.Save(), 1);
        ConfigValues reread;
        CAppConfig again(reread);
        ASSERT_EQ(again.Load(), 1);
        EXPECT_EQ(reread, expected);
        std::string text = ReadBytes(ConfigFile());
        for (const char* key : {"<SaveFolder>", "<FileType>", "<Preset>", "<Codec>", "<Resolution>", "<Bitrate>",
                                "<Frame>", "<Window>"}) {
            EXPECT_NE(text.find(key), std::string::npos) << key;
        }
        EXPECT_NE(text.find("<mainConfig>"), std::string::npos);
    }
}

TEST_F(AppConfigTest, BadFilesGiveDefaultsAndTheNextSaveIsGood)
{
    fs::create_directories(ConfigFile().parent_path());
    const std::string cases[] = {
        "",
        "<?xml version=\"1.0\" encoding=\"euc-kr\" ?>\n<Root>\n    <MainConfig>\n        <SaveFolder>/x</Save",
        "garbage \x01\x02\xFF",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        WriteBytes(ConfigFile(), bytes);
        ConfigValues values;
        CAppConfig config(values);
        EXPECT_EQ(config.Load(), 0);
        EXPECT_EQ(values, (ConfigValues{Videos(), {}, 0, ""}));
        values.saveFolder = "/home/사용자/동영상";
        ASSERT_EQ(config.Save(), 1);
        EXPECT_EQ(ReadBytes(ConfigFile()), FixtureBytes("new_data.xml"));
    }
}

TEST_F(AppConfigTest, AByteThatDoesNotDecodeKeepsTheOtherValues)
{
    fs::create_directories(ConfigFile().parent_path());
    WriteBytes(ConfigFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Root><MainConfig><SaveFolder>/v\xB5\xBF"
                             "</SaveFolder><Window>3</Window></MainConfig><Sites><AnduHost>andu.test</AnduHost>"
                             "</Sites></Root>");
    ConfigValues values;
    CAppConfig config(values);
    ASSERT_EQ(config.Load(), 1);
    EXPECT_EQ(values.saveFolder, "/v\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(values.window, 3);
    EXPECT_EQ(CurrentSiteHosts().anduHost, "andu.test");
    ASSERT_EQ(config.Save(), 1);
    EXPECT_NE(ReadBytes(ConfigFile()).find("<AnduHost>andu.test</AnduHost>"), std::string::npos);
}

TEST_F(AppConfigTest, OtherRootWithoutMainConfigKeepsDefaults)
{
    fs::create_directories(ConfigFile().parent_path());
    std::string bytes = "<?xml version=\"1.0\" encoding=\"euc-kr\" ?>\n<Root>\n    <Other>1</Other>\n</Root>\n";
    WriteBytes(ConfigFile(), bytes);
    ConfigValues values;
    CAppConfig config(values);
    EXPECT_EQ(config.Load(), 1);
    EXPECT_EQ(values, (ConfigValues{Videos(), {}, 0, ""}));
    values.window = 2;
    EXPECT_EQ(config.Save(), 1);
    EXPECT_EQ(ReadBytes(ConfigFile()), bytes);  // nothing could be written into the document
}

TEST_F(AppConfigTest, WebAddressComesAfterTheOtherKeysOnlyWhenThereIsOne)
{
    fs::create_directories(ConfigFile().parent_path());
    fs::copy_file(Fixture("hand_edited.xml"), ConfigFile());
    ConfigValues values;
    CAppConfig config(values);
    ASSERT_EQ(config.Load(), 1);
    EXPECT_EQ(values.webAddress, "");  // a file without the key still loads

    values.webAddress = "https://example.com/영상?a=1&b=2";
    ASSERT_EQ(config.Save(), 1);
    const std::string text = ReadBytes(ConfigFile());
    ASSERT_NE(text.find("<WebAddress>"), std::string::npos);
    EXPECT_GT(text.find("<WebAddress>"), text.find("<Window>"));
    ConfigValues reread;
    CAppConfig again(reread);
    ASSERT_EQ(again.Load(), 1);
    EXPECT_EQ(reread.webAddress, values.webAddress);

    // Once there, the key follows the value, also back to empty.
    reread.webAddress.clear();
    ASSERT_EQ(again.Save(), 1);
    ConfigValues third;
    CAppConfig last(third);
    ASSERT_EQ(last.Load(), 1);
    EXPECT_EQ(third.webAddress, "");
}

TEST_F(AppConfigTest, UnsafeOrEmptyHostsKeepDefaults)
{
    fs::create_directories(ConfigFile().parent_path());
    WriteBytes(ConfigFile(), "<Root><MainConfig/><Sites><MNCastHost>evil.test/x?y</MNCastHost>"
                             "<DaumHost></DaumHost><AnduHost>a b</AnduHost><YouTubeHost>yt.test:81</YouTubeHost>"
                             "</Sites></Root>");
    ConfigValues values;
    CAppConfig config(values);
    ASSERT_EQ(config.Load(), 1);
    SiteHosts defaults;
    EXPECT_EQ(CurrentSiteHosts().mncastHost, defaults.mncastHost);
    EXPECT_EQ(CurrentSiteHosts().daumHost, defaults.daumHost);
    EXPECT_EQ(CurrentSiteHosts().anduHost, defaults.anduHost);
    EXPECT_EQ(CurrentSiteHosts().youtubeHost, "yt.test:81");
}

TEST_F(AppConfigTest, TransferRateLimit)
{
    fs::create_directories(ConfigFile().parent_path());
    struct Case {
        const char* transfer;  // the "Transfer" section, or none
        int maxRateKB;
    };
    const Case cases[] = {
        {"", 0},                                                   // no section: no limit
        {"<Transfer/>", 0},                                        // no key
        {"<Transfer><MaxRateKB>0</MaxRateKB></Transfer>", 0},
        {"<Transfer><MaxRateKB>300</MaxRateKB></Transfer>", 300},
        {"<Transfer><MaxRateKB>-5</MaxRateKB></Transfer>", 0},     // nonsense: no limit
        {"<Transfer><MaxRateKB>fast</MaxRateKB></Transfer>", 0},
    };
    for (const Case& c : cases) {
        CurrentTransferSettings() = TransferSettings{};
        WriteBytes(ConfigFile(), std::string("<Root><MainConfig/>") + c.transfer + "</Root>");
        ConfigValues values;
        CAppConfig config(values);
        ASSERT_EQ(config.Load(), 1) << c.transfer;
        EXPECT_EQ(CurrentTransferSettings().maxRateKB, c.maxRateKB) << c.transfer;
        EXPECT_EQ(CurrentTransferSettings().MaxRateBytesPerSecond(), uint64_t(c.maxRateKB) * 1024) << c.transfer;
    }
}

TEST_F(AppConfigTest, TransferCountsKeepTheirDefaultsUnlessSetSensibly)
{
    fs::create_directories(ConfigFile().parent_path());
    struct Case {
        const char* transfer;
        int connections, downloads, conversions;
    };
    const Case cases[] = {
        {"", 4, 2, 1},
        {"<Transfer><Connections>1</Connections><Downloads>3</Downloads><Conversions>2</Conversions></Transfer>", 1, 3, 2},
        {"<Transfer><Connections>0</Connections><Downloads>-1</Downloads><Conversions>many</Conversions></Transfer>", 4, 2,
         1},
        {"<Transfer><Connections>99</Connections><Downloads>99</Downloads><Conversions>99</Conversions></Transfer>", 16, 8,
         4},
    };
    for (const Case& c : cases) {
        CurrentTransferSettings() = TransferSettings{};
        WriteBytes(ConfigFile(), std::string("<Root><MainConfig/>") + c.transfer + "</Root>");
        ConfigValues values;
        CAppConfig config(values);
        ASSERT_EQ(config.Load(), 1) << c.transfer;
        const TransferSettings& t = CurrentTransferSettings();
        EXPECT_EQ(t.connections, c.connections) << c.transfer;
        EXPECT_EQ(t.downloads, c.downloads) << c.transfer;
        EXPECT_EQ(t.conversions, c.conversions) << c.transfer;
    }
    CurrentTransferSettings() = TransferSettings{};
}

TEST_F(AppConfigTest, FailedSaveLeavesTheOldFileWhole)
{
    ConfigValues values;
    CAppConfig config(values);
    config.Load();
    values.saveFolder = "/home/사용자/동영상";
    ASSERT_EQ(config.Save(), 1);
    std::string old = ReadBytes(ConfigFile());
    values.saveFolder = std::string(4000, 'x');

    // A write that fails part-way (file size limit).
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = config.Save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadBytes(ConfigFile()), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(ConfigFile().parent_path()), fs::directory_iterator()), 1);

    // A read-only folder (root may write anywhere, so only for other users).
    if (::geteuid() != 0) {
        fs::permissions(ConfigFile().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(config.Save(), 0);
        fs::permissions(ConfigFile().parent_path(), fs::perms::owner_all);
        EXPECT_EQ(ReadBytes(ConfigFile()), old);
    }
    // A folder that cannot be created.
    EXPECT_EQ(config.Save("/proc/tovalin-test/data.xml"), 0);
}
