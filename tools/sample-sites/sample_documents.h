#pragma once
// The pages and metadata documents of the four sample services, built from the sample table.
// Each function returns the bytes to send and their content type; `hostPort` is the host the
// request came to, used for the absolute addresses inside metadata documents.
#include <string>
#include <string_view>

#include "tools/sample-sites/sample_videos.h"

struct SampleDocument {
    std::string body;
    std::string contentType;
};

// The sample of a service with the given id, or null.
const SampleVideo* FindSampleVideo(SampleService service, std::string_view id);

// UTF-8 to EUC-KR (CP949) bytes; a character without an EUC-KR form becomes "?".
std::string Utf8ToEucKr(std::string_view utf8);

// "&", "<", ">" and '"' as entities.
std::string EscapeMarkup(std::string_view text);

// The shared index and home of every service: links to all samples and the MNCast home frame.
SampleDocument SampleIndexPage();

// MNCast: the cast page holding the frame, the frame's player page, the information document.
SampleDocument MNCastCastPage(const SampleVideo& video);
SampleDocument MNCastPlayerPage(const SampleVideo& video);
SampleDocument MNCastInfoDocument(const SampleVideo& video, std::string_view hostPort);

// Daum: the video page, the first location document (pointing at the second) and the second
// (pointing at the video file).
SampleDocument DaumVideoPage(const SampleVideo& video);
SampleDocument DaumLocationDocument(const SampleVideo& video, std::string_view hostPort);
SampleDocument DaumFileLocationDocument(const SampleVideo& video, std::string_view hostPort);

// Andu: the video page and the content document.
SampleDocument AnduVideoPage(const SampleVideo& video);
SampleDocument AnduContentDocument(const SampleVideo& video, std::string_view hostPort);

// YouTube: the watch page with the full-screen link and the quoted title.
SampleDocument YouTubeWatchPage(const SampleVideo& video);
// The full-screen player page the link opens (in a window of its own).
SampleDocument YouTubeFullScreenPage(const SampleVideo& video);
