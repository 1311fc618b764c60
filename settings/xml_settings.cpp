#include "settings/xml_settings.h"
#include "util/atomic_file.h"
#include "util/text_helpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <sstream>
#include <tinyxml.h>

namespace {

constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr const char* kFileCharset = "CP949";  // EUC-KR and its Windows extension
constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for bytes that do not decode


class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok()) ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in. A byte that starts no convertible sequence fails the conversion,
    // or with replace becomes U+FFFD (the target must then be UTF-8) and the rest goes on.
    bool Convert(const char* data, size_t size, std::string& out, bool replace = false)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(data);
        size_t inLeft = size;
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = ::iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            if (!replace) return false;
            out += kReplacement;
            ++in;
            --inLeft;
            ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (::iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

// Length of the UTF-8 sequence starting at text[i] and its code point; 0 when invalid.
size_t Utf8Sequence(const std::string& text, size_t i, unsigned& codePoint)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    codePoint = length == 1 ? c : c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (t & 0x3F);
    }
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kMin[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(const std::string& text)
{
    unsigned codePoint = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8Sequence(text, i, codePoint);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text)
{
    std::string out;
    unsigned codePoint = 0;
    for (size_t i = 0; i < text.size();) {
        size_t length = Utf8Sequence(text, i, codePoint);
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// The encoding named by the XML declaration at the start of text: "" when the declaration
// names none, nothing when there is no declaration.
std::optional<std::string> DeclaredEncoding(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || text.compare(start, 5, "<?xml") != 0) return std::nullopt;
    size_t end = text.find("?>", start);
    std::string decl = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t pos = decl.find("encoding");
    if (pos == std::string::npos) return std::string();
    pos = decl.find_first_of("\"'", pos);
    if (pos == std::string::npos) return std::string();
    size_t close = decl.find(decl[pos], pos + 1);
    if (close == std::string::npos) return std::string();
    return decl.substr(pos + 1, close - pos - 1);
}

// True when valid UTF-8 text holds a sequence of three or four bytes (Hangul, CJK, emoji).
// Korean code-page text never reads so: its Hangul lead bytes (0xB0-0xC8) start no such
// sequence, while UTF-8 Korean always is one.
bool HasWideUtf8(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0xE0) return true;
    return false;
}

// Text of a file in the Korean code page, unless its bytes read better as UTF-8: they do not
// decode in the code page, or they hold UTF-8 Hangul or other wide characters, which the code
// page would turn into look-alike pairs (a file typed in a UTF-8 editor under the code page's
// declaration). Bytes that decode in neither become U+FFFD.
std::string DecodeCodePageFile(const std::string& text, Converter& converter)
{
    std::string decoded;
    const bool inCodePage = converter.Convert(text.data(), text.size(), decoded);
    if (IsValidUtf8(text) && (!inCodePage || HasWideUtf8(text))) return text;
    if (!inCodePage) {
        decoded.clear();
        converter.Convert(text.data(), text.size(), decoded, true);
    }
    return decoded;
}

// The document as TinyXML prints a file, captured in memory.
bool PrintDocument(const TiXmlDocument& document, std::string& utf8)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&buffer, &size);
    if (stream == nullptr) return false;
    bool printed = document.SaveFile(stream);
    bool closed = std::fclose(stream) == 0;
    utf8.assign(buffer ? buffer : "", buffer ? size : 0);
    std::free(buffer);
    return printed && closed;
}

// The printed document with a declaration that names UTF-8 (added when it had none).
bool PrintAsUtf8(const TiXmlDocument& document, std::string& utf8)
{
    TiXmlDocument copy(document);
    TiXmlNode* first = copy.FirstChild();
    TiXmlDeclaration* declaration = first ? first->ToDeclaration() : nullptr;
    if (declaration != nullptr)
        *declaration = TiXmlDeclaration(declaration->Version(), "UTF-8", declaration->Standalone());
    else if (first != nullptr)
        copy.InsertBeforeChild(first, TiXmlDeclaration("1.0", "UTF-8", ""));
    return PrintDocument(copy, utf8);
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    bytes = buffer.str();
    return true;
}

}  // namespace

CXmlSettings::CXmlSettings() : m_document(std::make_unique<TiXmlDocument>()) {}

CXmlSettings::~CXmlSettings() = default;

int CXmlSettings::Load(const std::string& path)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        m_document = std::make_unique<TiXmlDocument>();
        m_loaded = 0;
        return 0;
    }
    if (!LoadFromText(bytes)) return 0;
    m_path = path;
    return 1;
}

int CXmlSettings::LoadFromText(const std::string& bytes)
{
    m_document = std::make_unique<TiXmlDocument>();
    m_loaded = 0;
    m_utf8Bom = bytes.compare(0, 3, kUtf8Bom) == 0;
    std::string text = m_utf8Bom ? bytes.substr(3) : bytes;
    const std::optional<std::string> encoding = DeclaredEncoding(text);
    const bool namedUtf8 = m_utf8Bom || (encoding && (EqualNoCaseAscii(*encoding, "UTF-8") ||
                                                      EqualNoCaseAscii(*encoding, "UTF8")));
    // A declaration that names no encoding means UTF-8, as the XML library reads it; a file
    // written by hand in the Korean code page under such a declaration still reads as such.
    const bool unnamed = !m_utf8Bom && encoding && encoding->empty();
    Converter converter("UTF-8", kFileCharset);
    if (!converter.ok()) return 0;
    m_utf8File = namedUtf8 || (unnamed && IsValidUtf8(text));
    // Bytes that do not decode become U+FFFD; the rest of the document still reads, as the
    // XML library itself never refused a document for its bytes.
    const std::string utf8 = m_utf8File ? ReplaceInvalidUtf8(text) : DecodeCodePageFile(text, converter);
    // Text with an embedded zero byte is not a document.
    if (utf8.find('\0') != std::string::npos) return 0;
    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document->Error() || document->RootElement() == nullptr) return 0;
    m_document = std::move(document);
    m_loaded = 1;
    return 1;
}

int CXmlSettings::Save(const std::string& path)
{
    if (path.empty()) return 0;
    std::string bytes;
    if (!Render(bytes)) return 0;
    return ReplaceFileAtomically(path, bytes) ? 1 : 0;
}

int CXmlSettings::Save()
{
    return Save(m_path);
}

std::string CXmlSettings::SaveToText() const
{
    std::string bytes;
    return Render(bytes) ? bytes : std::string();
}

bool CXmlSettings::Render(std::string& bytes) const
{
    std::string utf8;
    if (!PrintDocument(*m_document, utf8)) return false;
    bytes.clear();
    if (m_utf8File) {
        if (m_utf8Bom) bytes = kUtf8Bom;
        bytes += utf8;
        return true;
    }
    Converter converter(kFileCharset, "UTF-8");
    if (!converter.ok() || !IsValidUtf8(utf8)) return false;
    if (converter.Convert(utf8.data(), utf8.size(), bytes)) return true;
    // A character the code page lacks: the whole file is written as UTF-8 and declares it,
    // so that nothing turns into a replacement.
    return PrintAsUtf8(*m_document, bytes);
}

TiXmlElement* CXmlSettings::RootElement() const
{
    if (!m_loaded) return nullptr;
    return m_document->FirstChildElement();
}

TiXmlElement* CXmlSettings::FindSection(const std::string& name)
{
    TiXmlElement* root = RootElement();
    if (root == nullptr) return nullptr;
    TiXmlElement* candidate = root->FirstChildElement();
    if (candidate == nullptr) {
        TiXmlNode* added = root->InsertEndChild(TiXmlElement(name));
        candidate = added ? added->ToElement() : nullptr;
    }
    // The first section matches in any letter case, later ones only exactly.
    for (; candidate != nullptr; candidate = candidate->NextSiblingElement(name)) {
        if (EqualNoCaseAscii(candidate->ValueStr(), name)) return candidate;
    }
    return nullptr;
}

TiXmlElement* CXmlSettings::FindKey(TiXmlElement* section, const std::string& key) const
{
    if (section == nullptr) return nullptr;
    for (TiXmlElement* candidate = section->FirstChildElement(key); candidate != nullptr;
         candidate = candidate->NextSiblingElement(key)) {
        if (EqualNoCaseAscii(candidate->ValueStr(), key)) return candidate;
    }
    return nullptr;
}

int CXmlSettings::GetString(const std::string& section, const std::string& key, std::string& out)
{
    if (!m_loaded) return 0;
    TiXmlElement* elem = FindKey(FindSection(section), key);
    if (elem == nullptr) return 0;
    const TiXmlNode* child = elem->FirstChild();
    const TiXmlText* text = child ? child->ToText() : nullptr;
    out = text ? text->ValueStr() : std::string();
    return 1;
}

int CXmlSettings::GetInt(const std::string& section, const std::string& key, int& out)
{
    std::string text;
    if (!GetString(section, key, text)) return 0;
    // atoi: leading white space, optional sign, digits up to the first other character.
    long value = std::strtol(text.c_str(), nullptr, 10);
    out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return 1;
}

int CXmlSettings::SetString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!m_loaded) {
        // A fresh document: declaration, "Root" and the section.
        std::string text = "<?xml version='1.0' encoding='euc-kr'?> <Root> <" + section + "> </" + section + "> </Root>";
        m_document = std::make_unique<TiXmlDocument>();
        m_document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        m_document->ClearError();
        m_utf8File = false;
        m_utf8Bom = false;
        m_loaded = 1;
    }
    TiXmlElement* sec = FindSection(section);
    if (sec == nullptr) return 0;
    TiXmlElement* elem = FindKey(sec, key);
    if (elem != nullptr) {
        if (TiXmlNode* child = elem->FirstChild()) child->SetValue(value);
        else elem->LinkEndChild(new TiXmlText(value));
    } else if (TiXmlNode* added = sec->InsertEndChild(TiXmlElement(key))) {
        added->LinkEndChild(new TiXmlText(value));
    }
    return 1;
}
