#include "convert/stream_kind.h"

#include <fstream>

#include <libxml/parser.h>

#include <string_view>

#include "util/text_helpers.h"

namespace {

// The media type of a Content-Type value: lower case, without parameters and blanks.
std::string MediaType(const std::string& contentType)
{
    std::string type = LowerAscii(contentType.substr(0, contentType.find(';')));
    const size_t begin = type.find_first_not_of(" \t");
    const size_t end = type.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : type.substr(begin, end - begin + 1);
}

// The local name of a document's root element, read by libxml2's push parser from the
// beginning of the document only (the rest of it may be missing).
std::string RootElementName(std::string_view text)
{
    struct Found {
        std::string name;
        bool done = false;
    } found;
    xmlSAXHandler sax = {};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                            const xmlChar**, int, int, const xmlChar**) {
        auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
        auto* result = static_cast<Found*>(ctxt->_private);
        if (!result->done)
            result->name = reinterpret_cast<const char*>(localName);
        result->done = true;
        xmlStopParser(ctxt);
    };
    // Quiet: a cut-off document is expected.
    sax.serror = [](void*, xmlErrorPtr) {};
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!ctxt)
        return {};
    ctxt->_private = &found;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(ctxt, text.data(), static_cast<int>(text.size()), 0);
    xmlFreeParserCtxt(ctxt);
    return found.name;
}

} // namespace

std::optional<StreamKind> DetectManifest(const std::string& firstBytes, const std::string& contentType)
{
    const std::string type = MediaType(contentType);
    if (type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl" || type == "audio/mpegurl" ||
        type == "audio/x-mpegurl")
        return StreamKind::Hls;
    if (type == "application/dash+xml")
        return StreamKind::Dash;

    std::string_view text = firstBytes;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(begin);
    if (text.starts_with("#EXTM3U")) {
        const char next = text.size() > 7 ? text[7] : '\n';
        if (next == '\r' || next == '\n' || next == ' ' || next == '\t')
            return StreamKind::Hls;
    }
    // Only a document that begins like XML is handed to the parser.
    if (text.starts_with("<") && RootElementName(text.substr(0, 64 * 1024)) == "MPD")
        return StreamKind::Dash;
    return std::nullopt;
}

std::optional<StreamKind> DetectManifestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(8192, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return DetectManifest(head, {});
}
