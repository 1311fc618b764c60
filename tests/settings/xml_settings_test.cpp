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

fs::path Fixture(const std::string& name)
{
    const char* source = std::getenv("TOVALIN_SOURCE_DIR");
    return fs::path(source ? source : ".") / "tests" / "settings" / "fixtures" / name;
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

    // A character EUC-KR lacks turns the whole file into UTF-8, which reads back whole...
    ASSERT_EQ(xml.SetString("S", "K", "a😀b"), 1);
    std::string bytes = xml.SaveToText();
    EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <S>\n        <K>a😀b</K>\n    </S>\n</Root>\n");
    CXmlSettings again;
    ASSERT_TRUE(again.LoadFromText(bytes));
    EXPECT_EQ(Get(again, "S", "K"), "a😀b");
    // ...in a name as well...
    ASSERT_EQ(xml.SetString("S", "키😀", "v"), 1);
    ASSERT_TRUE(again.LoadFromText(xml.SaveToText()));
    EXPECT_EQ(Get(again, "S", "키😀"), "v");
    // ...and text that fits again goes back to EUC-KR.
    ASSERT_TRUE(xml.LoadFromText("<?xml version=\"1.0\" encoding=\"euc-kr\" ?><Root><S><K>\xB0\xAA</K></S></Root>"));
    ASSERT_EQ(xml.SetString("S", "K", "😀"), 1);
    ASSERT_EQ(xml.SetString("S", "K", "값"), 1);
    EXPECT_NE(xml.SaveToText().find("encoding=\"euc-kr\" ?>\n<Root>\n    <S>\n        <K>\xB0\xAA</K>"), std::string::npos);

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
        {"EUC-KR named, bytes of neither", "<?xml version=\"1.0\" encoding=\"euc-kr\"?>", "\xFF\xFF",
         kFffd + kFffd, kFffd + kFffd},  // U+FFFD has no EUC-KR form: the file becomes UTF-8
        {"EUC-KR named, UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"euc-kr\"?>", "값", "값", "\xB0\xAA"},
        {"cp949 named, UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"cp949\"?>", "값", "값", "\xB0\xAA"},
        {"ks_c_5601-1987 named, UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"ks_c_5601-1987\"?>", "값", "값",
         "\xB0\xAA"},
        {"EUC-KR named, UTF-8 bytes that also decode there", "<?xml version=\"1.0\" encoding=\"euc-kr\"?>",
         "방송", "방송", "\xB9\xE6\xBC\xDB"},
        {"EUC-KR named, two-byte UTF-8 that is also EUC-KR: as declared", "<?xml version=\"1.0\" encoding=\"euc-kr\"?>",
         "\xC3\xA9", "\xEC\xB1\x95", "\xC3\xA9"},
        {"no declaration: Korean code page", "", "\xB0\xAA", "값", "\xB0\xAA"},
        {"no declaration, UTF-8 bytes", "", "값", "값", "\xB0\xAA"},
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

// Files on disk as people leave them: each reads its Korean save folder, and a save after a
// change elsewhere writes that folder back correctly, with the comment and "Sites" kept.
TEST(XmlSettings, FilesOfEachEncodingReadAndSaveTheirText)
{
    const std::string euckr = "<?xml version=\"1.0\" encoding=\"euc-kr\" ?>\n";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    const std::string bom = "\xEF\xBB\xBF";
    const std::string folderEucKr = "/srv/\xBF\xB5\xBB\xF3 \xB8\xF0\xC0\xBD";  // "영상 모음" in EUC-KR
    const std::string noteEucKr = "<!--\xBC\xD5\xC0\xB8\xB7\xCE \xB0\xED\xC4\xA3 \xC6\xC4\xC0\xCF-->";
    struct Case {
        const char* fixture;
        std::string folder;     // what SaveFolder reads
        std::string start;      // how the saved file starts
        std::string written;    // the SaveFolder element's bytes in the saved file
        std::string note;       // the comment's bytes in the saved file ("" when the file has none)
    } cases[] = {
        {"declared_euckr.xml", "/srv/영상 모음", euckr, folderEucKr, noteEucKr},
        // Typed in a UTF-8 editor under the EUC-KR declaration: read as UTF-8, written as EUC-KR.
        {"declared_euckr_utf8_bytes.xml", "/srv/영상 모음", euckr, folderEucKr, noteEucKr},
        {"declared_euckr_utf8_lookalike.xml", "/srv/방송 모음", euckr, "/srv/\xB9\xE6\xBC\xDB \xB8\xF0\xC0\xBD", ""},
        {"declared_utf8.xml", "/srv/영상 모음 😀", utf8, "/srv/영상 모음 😀", "<!--손으로 고친 파일-->"},
        {"utf8_bom.xml", "/srv/영상 모음", bom + "<Root>", "/srv/영상 모음", "<!--손으로 고친 파일-->"},
    };
    const fs::path folder = Scratch("fixtures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path file = folder / c.fixture;
        fs::copy_file(Fixture(c.fixture), file, fs::copy_options::overwrite_existing);
        CXmlSettings xml;
        ASSERT_EQ(xml.Load(file.string()), 1);
        EXPECT_EQ(Get(xml, "MainConfig", "SaveFolder"), c.folder);
        EXPECT_EQ(Get(xml, "Sites", "DaumHost"), "127.0.0.1:8080");
        ASSERT_EQ(xml.SetString("MainConfig", "Preset", "3"), 1);
        ASSERT_EQ(xml.Save(), 1);

        const std::string bytes = ReadBytes(file);
        EXPECT_EQ(bytes.substr(0, c.start.size()), c.start) << bytes;
        EXPECT_NE(bytes.find("<SaveFolder>" + c.written + "</SaveFolder>"), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("<Preset>3</Preset>"), std::string::npos);
        EXPECT_NE(bytes.find("<Sites>\n        <DaumHost>127.0.0.1:8080</DaumHost>"), std::string::npos);
        if (!c.note.empty()) {
            EXPECT_NE(bytes.find(c.note), std::string::npos) << bytes;
        }

        CXmlSettings again;
        ASSERT_EQ(again.Load(file.string()), 1);
        EXPECT_EQ(Get(again, "MainConfig", "SaveFolder"), c.folder);
    }
}

// Text the Korean code page cannot hold is saved as UTF-8, declared so, and reads back
// unchanged; no character turns into a replacement.
TEST(XmlSettings, TextTheCodePageLacksIsSavedAsUtf8)
{
    struct Case {
        const char* name;
        const char* fixture;  // a file in EUC-KR
        const char* key;
        const char* value;
    } cases[] = {
        {"emoji", "declared_euckr.xml", "SaveFolder", "/srv/영상 😀"},
        {"accented Latin", "declared_euckr.xml", "SaveFolder", "/home/josé/Vidéos"},
        {"Hanja beyond the code page", "declared_euckr.xml", "SaveFolder", "/srv/丂 漢字"},
        {"dash and replacement character", "declared_euckr.xml", "SaveFolder", "/srv/a—b\xEF\xBF\xBD"},
        {"in a key's name", "declared_euckr.xml", "키😀", "v"},
        {"file without a declaration", "", "SaveFolder", "/srv/😀"},
    };
    const fs::path folder = Scratch("lacks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "data.xml";
        if (*c.fixture) fs::copy_file(Fixture(c.fixture), file, fs::copy_options::overwrite_existing);
        else std::ofstream(file, std::ios::binary) << "<Root><MainConfig><SaveFolder>\xB0\xAA</SaveFolder></MainConfig></Root>";
        CXmlSettings xml;
        ASSERT_EQ(xml.Load(file.string()), 1);
        const std::string before = Get(xml, "MainConfig", "SaveFolder");
        ASSERT_EQ(xml.SetString("MainConfig", c.key, c.value), 1);
        ASSERT_EQ(xml.Save(), 1);

        const std::string bytes = ReadBytes(file);
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>", 0), 0u) << bytes;
        EXPECT_NE(bytes.find(std::string(">") + c.value + "</"), std::string::npos) << bytes;
        CXmlSettings again;
        ASSERT_EQ(again.Load(file.string()), 1);
        EXPECT_EQ(Get(again, "MainConfig", c.key), c.value);
        if (std::string(c.key) != "SaveFolder") {
            EXPECT_EQ(Get(again, "MainConfig", "SaveFolder"), before);
        }
        if (*c.fixture) {
            EXPECT_EQ(Get(again, "Sites", "DaumHost"), "127.0.0.1:8080");
        }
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
