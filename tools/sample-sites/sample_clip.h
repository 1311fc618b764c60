#pragma once
// Small real FLV clips for the sample videos, made with ffmpeg on first use.
#include <filesystem>
#include <string>

// Writes a clip of about three seconds (320x240 test picture, a sine tone whose pitch depends
// on `variant`, Sorenson video and MP3 audio in FLV) to `file`, through a temporary file in the
// same folder so a half-made clip is never seen under the final name. Returns false and fills
// `error` when ffmpeg cannot be run or fails.
bool MakeSampleClip(const std::filesystem::path& file, int variant, std::string& error);
