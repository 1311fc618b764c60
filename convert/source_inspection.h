#pragma once
// Facts read from an AVI file (through ProbeMedia, media_probe.h).
#include <cstdint>
#include <string>

struct MediaInfo {
    std::string videoFourcc;  // handler code of the first video stream, low byte first
    std::string audioFormat;  // AudioFormatName of the first audio stream's format tag
    int width = 0;            // frame size of the first video stream
    int height = 0;
    int lengthSeconds = 0;    // playing time of the first video stream
};

// True when the path names an AVI file by its extension (any letter case), whether or not
// the file could be read; the facts found are written into info. False for any other path,
// with info untouched.
bool InspectSource(const std::string& path, MediaInfo& info);

// Display name of a wave format tag; "알수없음Unknown(code:0x%x)" for a tag not in the table.
std::string AudioFormatName(uint16_t tag);

// Number of rows of the format-tag table.
size_t AudioFormatTableSize();
