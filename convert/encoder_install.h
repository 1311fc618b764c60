#pragma once
// Where the encoder and the subtitle fonts are found, and whether conversion can be offered.
#include <string>
#include <vector>

// Name of the encoder program, looked for in the program folder, then on PATH.
inline constexpr const char* kEncoderProgramName = "mencoder";
// Fallback subtitle font, installed in the program's data folder.
inline constexpr const char* kFallbackFontName = "pil.ttf";

// Name of the encoder of the MP4 preset and of stream fetches, looked for like mencoder.
inline constexpr const char* kFfmpegProgramName = "ffmpeg";
// Name of the launcher that keeps encoders from outliving the program (process_runner.h).
inline constexpr const char* kEncoderLauncherName = "tovalin-encoder-launcher";

// Full path of the encoder: "mencoder" in the program folder, else the first one on PATH;
// empty when there is none.
std::string FindEncoderProgram();

// Full path of ffmpeg, found the same way; empty when there is none.
std::string FindFfmpegProgram();

// Full path of the launcher: beside the program, in <prefix>/libexec/tovalin beside
// <prefix>/bin, or in the build tree; empty when it is nowhere.
std::string FindEncoderLauncher();

// The run-time check that stands for the encoder's library: the encoder file can be executed.
bool IsEncoderRunnable(const std::string& encoderPath);

// The first of candidates that is a file, a symbolic link judged by its target (a dangling
// link is missing), as a canonical path; empty when none is.
std::string FindFirstFile(const std::vector<std::string>& candidates);

// Full path of "pil.ttf" (a file or a link to one): the program folder, the installed data folder (<prefix>/share/tovalin
// beside <prefix>/bin), or the build tree's data folder; empty when it is nowhere.
std::string FindFallbackSubtitleFont();

// The system's Korean font file found through fontconfig (stands for "gulim.ttc"); empty if none.
std::string FindSystemKoreanFont();

// Subtitle font for the encoder: the system Korean font, else "pil.ttf".
std::string ChooseSubtitleFont();

// True when the encoder is found and runnable and "pil.ttf" is installed.
bool IsEncoderInstalled();
