#pragma once
// One job of the download list: what was known when the video was added, where it stands,
// and the files it works on.
#include "settings/config_values.h"

#include <cstdint>
#include <string>

// Where a job stands. Waiting jobs run in list order; a finished job leaves the list.
enum class JobState {
    Waiting,      // nothing running; downloads (or, once downloaded, converts) when its turn comes
    Downloading,  // its video is being fetched
    RetryWait,    // a network failure: the next attempt starts after a pause
    Refreshing,   // the address was refused: the page is loaded again for a fresh one
    Downloaded,   // fetched; waits for the encoder, or for the jobs above it to finish
    Converting,   // the encoder runs
    Finished,     // its file is complete; leaves the list once the jobs above it have
    Failed,       // stays in the list with its reason until "다운로드" tries it again
};

// How the video is fetched.
enum class MediaKind { File = 0, Hls = 1, Dash = 2 };

struct DownloadJob {
    uint32_t id = 0;          // fresh every run: the row's item data
    std::string token;        // kept across runs: names the job's files in the cache folder
    std::string title;
    std::string videoUrl;
    std::string pageUrl;      // the page the video was found on; loaded again when the address expires
    std::string referer;      // the page or frame the video's requests name as Referer
    int site = -1;            // tab that was active when the job was added
    MediaKind mediaKind = MediaKind::File;
    std::string extension = ".flv";  // container of the downloaded video
    std::string outputPath;   // the file the job delivers; empty until it is known
    std::string flvPath;      // where the video is downloaded to; empty until the job first starts
    ConfigValues settings;

    JobState state = JobState::Waiting;
    int percent = 0;          // of the running step
    bool downloaded = false;  // flvPath holds the whole video (an AVI job may convert it again)
    int attempts = 0;         // network failures of the current download
    std::string failure;      // why the job failed, shown in its row
    bool refreshed = false;   // this attempt already loaded the page again for a fresh address
    double rate = 0;          // bytes per second of the running download, smoothed
    int64_t secondsLeft = -1; // of the running download; -1: unknown

    bool Converts() const { return settings.options.fileType != 0; }
    bool IsRunning() const
    {
        return state == JobState::Downloading || state == JobState::Converting || state == JobState::Refreshing;
    }
};

// The file name a title gives, with its extension (".flv", ".avi"). Leading dots are dropped
// (they would hide the file), and the name is cut at a character boundary to fit one path
// component; empty when the title holds nothing usable as a name.
std::string JobFileName(const std::string& title, const std::string& extension);

// True when the title yields a file name of its own (not only an extension).
bool TitleMakesFileName(const std::string& title);

// The base name the job's files take in the save folder (the title made a file name,
// without extension; "video" when the title gives none).
std::string JobBaseName(const DownloadJob& job);

// The file the job downloads into: in the cache folder, named after the job's token so that
// a stopped or broken download is found again and continued.
std::string JobDownloadPath(const DownloadJob& job);
