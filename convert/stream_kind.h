#pragma once
// Streams the program saves: what kind an address is, and telling a manifest from a video by
// the first bytes of a body and its content type.
#include <optional>
#include <string>

// What kind of stream an address is.
enum class StreamKind { Hls, Dash };

// The kind of manifest a response body is, from its first bytes (a few KB are enough) and its
// Content-Type: HLS when the first line is "#EXTM3U" or the type is an HLS playlist's; DASH
// when the document's root element is MPD or the type is application/dash+xml. A byte-order
// mark and leading white space are skipped. Nothing when it is neither (a video, a page).
std::optional<StreamKind> DetectManifest(const std::string& firstBytes, const std::string& contentType);

// The kind of manifest a downloaded file is, from its first bytes; nothing for a video or a
// file that cannot be read.
std::optional<StreamKind> DetectManifestFile(const std::string& path);
