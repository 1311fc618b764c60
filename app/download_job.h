#pragma once
// One row of the download list: what was known when the video was added, and the two
// paths it works on once it starts.
#include "settings/config_values.h"

#include <cstdint>
#include <string>

struct DownloadJob {
    uint32_t id = 0;
    std::string title;
    std::string videoUrl;
    std::string outputPath;  // empty until the job first starts
    std::string flvPath;     // empty until the job first starts
    ConfigValues settings;
};

// The file name a title gives, with its extension (".flv", ".avi"). Leading dots are dropped
// (they would hide the file), and the name is cut at a character boundary to fit one path
// component; empty when the title holds nothing usable as a name.
std::string JobFileName(const std::string& title, const std::string& extension);

// True when the title yields a file name of its own (not only an extension).
bool TitleMakesFileName(const std::string& title);

// Builds outputPath and flvPath for a starting job from the window's current save folder
// and creates the folders of outputPath.
void BuildJobPaths(DownloadJob& job, const std::string& saveFolder);
