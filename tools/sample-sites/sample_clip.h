#pragma once
// Small real clips for the sample videos, made with ffmpeg on first use: FLV for the four
// services, MP4, WebM and an HLS stream for the general web pages.
#include <filesystem>
#include <string>

// Writes a clip of about three seconds (320x240 test picture, a sine tone whose pitch depends
// on `variant`, Sorenson video and MP3 audio in FLV) to `file`, through a temporary file in the
// same folder so a half-made clip is never seen under the final name. Returns false and fills
// `error` when ffmpeg cannot be run or fails.
bool MakeSampleClip(const std::filesystem::path& file, int variant, std::string& error);

// The general web pages' media.
enum class SampleMedia {
    Mp4,   // H.264 and AAC in MP4
    WebM,  // VP8 and Vorbis in WebM
    Hls,   // H.264 and AAC in MPEG-TS segments of one second, with "index.m3u8" naming them
    Dash,  // H.264 and AAC as separate DASH adaptation sets (video id 0, audio id 1) of
           // one-second fragmented-MP4 segments, with "manifest.mpd" naming them
};

// Writes a clip of about three seconds of the given kind: Mp4 and WebM to `target` (a file),
// Hls into the folder `target` ("index.m3u8" and "segNNN.ts"), Dash into the folder `target`
// ("manifest.mpd", "init-streamN.m4s", "chunk-streamN-NNNNN.m4s"). Made beside the target and
// renamed into place, so a half-made clip is never seen. false and `error` on failure.
bool MakeSampleMedia(const std::filesystem::path& target, SampleMedia media, std::string& error);
