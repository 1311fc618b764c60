#include "settings/xml_settings.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path Scratch(const std::string& name)
{
    const char* home = std::getenv("HOME");
    fs::path folder = fs::path(home && home[0] ? home : "/tmp") / ("xml-" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Get(CXmlSettings& xml, const std::string& section, const std::string& key)
{
    std::string value = "<untouched>";
    xml.GetString(section, key, value);
    return value;
}

}  // namespace

TEST(XmlSettings, SectionAndKeyLookup)
{
    CXmlSettings xml;
    ASSERT_TRUE(xml.LoadFromText("<Root><mainconfig><A>1</A><A>2</A><b>x</b></mainconfig>"
                                 "<Info><Title>t</Title></Info><mainconfig><C>3</C></mainconfig>"
                                 "<PlayList><List>l</List></PlayList></Root>"));
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"MainConfig", "A", "1"},            // first section: any letter case; first key of the name
        {"MainConfig", "B", "<untouched>"},  // keys only by exact name
        {"MainConfig", "C", "<untouched>"},  // a later section with another spelling is not found
        {"Info", "Title", "t"},
        {"PlayList", "List", "l"},           // later sections by exact name
        {"playlist", "List", "<untouched>"},
        {"Missing", "A", "<untouched>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Get(xml, c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(XmlSettings, ValuesAndIntegers)
{
    CXmlSettings xml;
    ASSERT_TRUE(xml.LoadFromText("<?xml version=\"1.0\" encoding=\"euc-kr\" ?><Root><S>"
                                 "<Num>12abc</Num><Word>abc</Word><Neg>  -7</Neg><Empty></Empty>"
                                 "<Commented><!--note-->text</Commented><Big>99999999999</Big></S></Root>"));
    struct Case {
        const char* key;
        int ret;
        int value;
    } cases[] = {
        {"Num", 1, 12}, {"Word", 1, 0}, {"Neg", 1, -7}, {"Empty", 1, 0}, {"Big", 1, 2147483647}, {"None", 0, 55},
    };
    for (const Case& c : cases) {
        int value = 55;
        EXPECT_EQ(xml.GetInt("S", c.key, value), c.ret) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    // A comment before the text: the value reads empty, and a set overwrites the comment.
    EXPECT_EQ(Get(xml, "S", "Commented"), "");
    EXPECT_EQ(xml.SetString("S", "Commented", "new"), 1);
    EXPECT_NE(xml.SaveToText().find("<Commented>\n            <!--new-->"), std::string::npos) << xml.SaveToText();
    // An empty key element gets a text node.
    EXPECT_EQ(xml.SetString("S", "Empty", "filled"), 1);
    EXPECT_EQ(Get(xml, "S", "Empty"), "filled");
}

TEST(XmlSettings, SectionsAreCreatedOnlyInAnEmptyRoot)
{
    CXmlSettings xml;
    ASSERT_TRUE(xml.LoadFromText("<Root><Other><K>v</K></Other></Root>"));
    std::string before = xml.SaveToText();
    EXPECT_EQ(xml.SetString("MainConfig", "K", "x"), 0);
    EXPECT_EQ(xml.SaveToText(), before);

    ASSERT_TRUE(xml.LoadFromText("<Root/>"));
    EXPECT_EQ(xml.SetString("MainConfig", "K", "x"), 1);
    EXPECT_EQ(Get(xml, "MainConfig", "K"), "x");
}

TEST(XmlSettings, NewDocumentIsWritten)
{
    fs::path folder = Scratch("new");
    CXmlSettings xml;
    EXPECT_FALSE(xml.IsLoaded());
    EXPECT_EQ(Get(xml, "Sec", "Key"), "<untouched>");
    EXPECT_EQ(xml.SetString("Sec", "Key", "값"), 1);
    EXPECT_EQ(xml.SetString("Sec", "Second", "2"), 1);
    EXPECT_EQ(xml.Save(""), 0);
    EXPECT_EQ(xml.Save(), 0);  // no path yet
    ASSERT_EQ(xml.Save((folder / "out.xml").string()), 1);
    EXPECT_EQ(ReadBytes(folder / "out.xml"),
              "<?xml version=\"1.0\" encoding=\"euc-kr\" ?>\n<Root>\n    <Sec>\n        <Key>\xB0\xAA</Key>\n"
              "        <Second>2</Second>\n    </Sec>\n</Root>\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left
}

TEST(XmlSettings, FileEncodings)
{
    // EUC-KR bytes in, UTF-8 out.
    CXmlSettings xml;
    ASSERT_TRUE(xml.LoadFromText("<?xml version=\"1.0\" encoding=\"euc-kr\" ?><Root><S><K>\xB0\xAA</K></S></Root>"));
    EXPECT_EQ(Get(xml, "S", "K"), "값");

    // A character EUC-KR lacks is kept as a character reference and reads back whole.
    ASSERT_EQ(xml.SetString("S", "K", "a😀b"), 1);
    std::string bytes = xml.SaveToText();
    EXPECT_NE(bytes.find("<K>a&#x1F600;b</K>"), std::string::npos) << bytes;
    CXmlSettings again;
    ASSERT_TRUE(again.LoadFromText(bytes));
    EXPECT_EQ(Get(again, "S", "K"), "a😀b");
    // ...but not in a name, where no reference is allowed: nothing is produced.
    ASSERT_EQ(xml.SetString("S", "키😀", "v"), 1);
    EXPECT_EQ(xml.SaveToText(), "");
    EXPECT_EQ(xml.Save((Scratch("enc") / "x.xml").string()), 0);

    // Declared UTF-8, with and without a byte-order mark: read and written as UTF-8.
    for (std::string prefix : {"", "\xEF\xBB\xBF"}) {
        CXmlSettings utf8;
        ASSERT_TRUE(utf8.LoadFromText(prefix + "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <S>\n"
                                               "        <K>값😀</K>\n    </S>\n</Root>\n"));
        EXPECT_EQ(Get(utf8, "S", "K"), "값😀");
        EXPECT_EQ(utf8.SaveToText(), prefix + "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <S>\n"
                                              "        <K>값😀</K>\n    </S>\n</Root>\n");
    }
    CXmlSettings bomOnly;
    ASSERT_TRUE(bomOnly.LoadFromText("\xEF\xBB\xBF<Root><S><K>값</K></S></Root>"));
    EXPECT_EQ(Get(bomOnly, "S", "K"), "값");
}

TEST(XmlSettings, UnnamedAndUndecodableEncodings)
{
    const std::string kFffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string declaration;
        std::string key;      // the bytes of S/K; S/A always holds "http://h/v.flv"
        std::string value;    // what S/K reads
        std::string written;  // what a save writes for S/K
    } cases[] = {
        {"no encoding named: UTF-8", "<?xml version=\"1.0\"?>", "값", "값", "값"},
        {"no encoding named, Korean code page bytes", "<?xml version=\"1.0\"?>", "\xB0\xAA", "값", "\xB0\xAA"},
        {"no encoding named, bytes of neither", "<?xml version='1.0' ?>", "\xFF", kFffd, kFffd},
        {"UTF-8 named, bytes that are not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "\xB0\xAA",
         kFffd + kFffd, kFffd + kFffd},
        {"EUC-KR named, bytes that are not EUC-KR", "<?xml version=\"1.0\" encoding=\"euc-kr\"?>", "\xFF\xFF",
         kFffd + kFffd, "&#xFFFD;&#xFFFD;"},
        {"no declaration: Korean code page", "", "\xB0\xAA", "값", "\xB0\xAA"},
    };
    for (const Case& c : cases) {
        CXmlSettings xml;
        ASSERT_TRUE(xml.LoadFromText(c.declaration + "<Root><S><A>http://h/v.flv</A><K>" + c.key + "</K></S></Root>"))
            << c.name;
        EXPECT_EQ(Get(xml, "S", "A"), "http://h/v.flv") << c.name;
        EXPECT_EQ(Get(xml, "S", "K"), c.value) << c.name;
        EXPECT_NE(xml.SaveToText().find("<K>" + c.written + "</K>"), std::string::npos) << c.name;
    }
}

TEST(XmlSettings, BadDocumentsDoNotLoad)
{
    const std::string cases[] = {
        "",
        "   ",
        "not xml at all",
        "<Root><S><K>v</K></S>",                                                   // truncated
        "<Root><S><K>v</S></Root>",                                                // mismatched
        std::string("<Root><S><K>a\0b</K></S></Root>", 28),
    };
    for (const std::string& text : cases) {
        CXmlSettings xml;
        xml.SetString("S", "K", "old");
        EXPECT_EQ(xml.LoadFromText(text), 0) << text;
        EXPECT_FALSE(xml.IsLoaded());
        EXPECT_EQ(Get(xml, "S", "K"), "<untouched>");
        // The next set starts a good document.
        EXPECT_EQ(xml.SetString("S", "K", "v"), 1);
        CXmlSettings check;
        EXPECT_TRUE(check.LoadFromText(xml.SaveToText()));
        EXPECT_EQ(Get(check, "S", "K"), "v");
    }
    CXmlSettings missing;
    EXPECT_EQ(missing.Load((Scratch("missing") / "nothing.xml").string()), 0);
    EXPECT_EQ(missing.GetPath(), "");
}

TEST(XmlSettings, LoadFromFileSetsPath)
{
    fs::path file = Scratch("load") / "doc.xml";
    std::ofstream(file, std::ios::binary) << "<Root><Info><Title>\xC1\xA6\xB8\xF1</Title></Info></Root>";
    CXmlSettings xml;
    ASSERT_EQ(xml.Load(file.string()), 1);
    EXPECT_EQ(xml.GetPath(), file.string());
    EXPECT_EQ(Get(xml, "Info", "Title"), "제목");
}

TEST(XmlSettings, SaveRemovesTemporariesOfKilledSavesOnly)
{
    fs::path folder = Scratch("stale");
    const fs::path data = folder / "data.xml";
    std::ofstream(data) << "<Root><S><K>old</K></S></Root>";
    // Left by saves killed before their rename, and files that are not such leftovers.
    const std::string stale[] = {"data.xml.saving-AbC123", "data.xml.saving-000000", "data.xml.saving-zzzzzz"};
    const std::string kept[] = {"data.xml.backup", "data.xml.saving-AbC12", "data.xml.saving-AbC1234",
                                "data.xml.saving-AbC!23", "other.xml.saving-AbC123", "data.xml.saving-Live01"};
    for (const std::string& name : stale) std::ofstream(folder / name) << "<Root><S><K>half";
    for (const std::string& name : kept) std::ofstream(folder / name) << "mine";
    // A save in progress in another process holds a lock on its temporary file.
    int live = ::open((folder / "data.xml.saving-Live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    CXmlSettings xml;
    ASSERT_EQ(xml.Load(data.string()), 1);
    ASSERT_EQ(xml.SetString("S", "K", "new"), 1);
    ASSERT_EQ(xml.Save(), 1);
    ::close(live);

    EXPECT_NE(ReadBytes(data).find("<K>new</K>"), std::string::npos);
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(ReadBytes(folder / name), "mine") << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1 + std::size(kept));
}
