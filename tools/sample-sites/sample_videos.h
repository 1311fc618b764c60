#pragma once
// The sample videos the local sample services serve, with what each service page should make
// of them. One table: the server builds its pages and documents from it, and tests and demos
// read it to know the expected address and title.
//
// Every address below is a path on the sample server; the server writes absolute addresses
// into its documents with the host the request came to (its "Host" header), so all host
// settings (MNCastHost, DaumHost, DaumLocationHost, AnduHost, YouTubeHost) may point at the
// one "127.0.0.1:port".
//
// Encodings: the MNCast, Daum and Andu pages (and the index) are EUC-KR, as those services
// were; YouTube pages are UTF-8. The browser decodes each by its declared charset. The MNCast
// movie-information document is UTF-8, because the program reads its lines as bytes and its
// text is UTF-8. The Andu content document is EUC-KR with the declaration encoding="euc-kr",
// as the service sent it; the settings reader converts it to UTF-8. The Daum location
// documents are ASCII.
#include <string>
#include <string_view>

enum class SampleService { MNCast, Daum, Andu, YouTube };

// How a sample's page or document differs from the plain case.
enum class SampleCase {
    Plain,              // the page names the video and its title
    FrameNameCapitals,  // MNCast: the frame is called "MAINCASTFRAME"
    IdOutsideFrame,     // MNCast: the player reference stands in the top page, no such frame
    NoLocation,         // Daum: the location document has no "<MovieLocation" line
    NoPlayList,         // Andu: the content document has Info/Title but no PlayList/List
    TitleBeyondWindow,  // YouTube: the link's parameters push the title marker past 300 bytes
};

struct SampleVideo {
    SampleService service;
    SampleCase sampleCase;
    const char* id;             // movie id, vid, content key or video_id
    const char* pagePath;       // the service's page for this video
    const char* title;          // the title the service shows on its page (UTF-8)
    const char* expectedTitle;  // the title the page object reports; Daum reports none
    const char* flvPath;        // the video address after the host; "" when the page finds none
    bool flvHasScheme;          // "http://" before the host (all but YouTube, whose page has none)
};

// The shared index is also every service's home ("/"); it shows the MNCast home frame
// "mainCastFrame" with the first MNCast sample, so the MNCast home resolves that video.
inline constexpr const char* kSampleIndexPath = "/";

inline constexpr SampleVideo kSampleVideos[] = {
    // MNCast: page /mncast/cast/<id>, frame /mncast/player/<id>,
    // information document /_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=<id>
    {SampleService::MNCast, SampleCase::Plain, "1001", "/mncast/cast/1001",
     "봄날의 한강 산책", "봄날의 한강 산책", "/mncast/media/1001.flv", true},
    {SampleService::MNCast, SampleCase::Plain, "1002", "/mncast/cast/1002",
     "Top 10: Why? *Really* \"Best\" clips...", "Top 10: Why? *Really* \"Best\" clips...",
     "/mncast/media/1002.flv", true},
    {SampleService::MNCast, SampleCase::FrameNameCapitals, "1003", "/mncast/cast/1003",
     "대문자 프레임 이름", "대문자 프레임 이름", "/mncast/media/1003.flv", true},
    {SampleService::MNCast, SampleCase::IdOutsideFrame, "1004", "/mncast/cast/1004",
     "프레임 밖의 플레이어", "", "", true},

    // Daum: page /daum/v/<vid>, location documents /viewer/MovieLocation.do?vid=<vid> and
    // /daum/location/MovieLocation.do?vid=<vid>&profile=MAIN
    {SampleService::Daum, SampleCase::Plain, "dm7Xjm9nzVBl0", "/daum/v/dm7Xjm9nzVBl0",
     "제주도 여행 영상", "", "/daum/media/dm7Xjm9nzVBl0.flv?key=K7Xjm9&ts=1190000001", true},
    {SampleService::Daum, SampleCase::Plain, "dmQuote2Ti", "/daum/v/dmQuote2Ti",
     "Daum: \"Quoted\" title? <yes> *star*..", "",
     "/daum/media/dmQuote2Ti.flv?key=KQuote2&ts=1190000002", true},
    {SampleService::Daum, SampleCase::NoLocation, "dmGone0000", "/daum/v/dmGone0000",
     "삭제된 영상", "", "", true},

    // Andu: page /andu/view.asp?conkey=<key>[&...], content document /pub/getconxml.asp?conkey=<key>
    {SampleService::Andu, SampleCase::Plain, "AK10001", "/andu/view.asp?conkey=AK10001",
     "안두 뮤직비디오 모음", "안두 뮤직비디오 모음",
     "/andu/media/AK10001.flv?sid=7&q=hi", true},
    {SampleService::Andu, SampleCase::Plain, "AK10002", "/andu/view.asp?conkey=AK10002&cate=3&page=1",
     "Live <Best>: \"Top\" 10?*...", "Live <Best>: \"Top\" 10?*...",
     "/andu/media/AK10002.flv?sid=8&q=live", true},
    {SampleService::Andu, SampleCase::NoPlayList, "AK10009", "/andu/view.asp?conkey=AK10009&cate=1",
     "지워진 영상", "지워진 영상", "", true},

    // YouTube: page /watch?v=<id>, video file /get_video?video_id=<id>&...
    {SampleService::YouTube, SampleCase::Plain, "kR9xQz1Abc0", "/watch?v=kR9xQz1Abc0",
     "한국어 뮤직 비디오", "한국어 뮤직 비디오",
     "/get_video?video_id=kR9xQz1Abc0&l=180&t=OEgsToPDskJfAwvlG0JnPk5Rb8Xg5xd7&sk=xO5mE8hOBfD&fs=1",
     false},
    {SampleService::YouTube, SampleCase::Plain, "Fn4m3Rul3s0", "/watch?v=Fn4m3Rul3s0",
     "How to: Fix it? *Now* | Part 1...", "How to: Fix it? *Now* | Part 1...",
     "/get_video?video_id=Fn4m3Rul3s0&l=95&t=OEgsToPDskLLIz8t8ZOBu0nr4P6xPp0E&sk=ZmT3kd9Q0aa&fs=1",
     false},
    {SampleService::YouTube, SampleCase::TitleBeyondWindow, "LongParm001", "/watch?v=LongParm001",
     "너무 긴 주소", "", "", false},
};

inline constexpr const char* SampleServiceName(SampleService service)
{
    switch (service) {
    case SampleService::MNCast: return "MNCast";
    case SampleService::Daum: return "Daum";
    case SampleService::Andu: return "Andu";
    case SampleService::YouTube: return "YouTube";
    }
    return "";
}

// The video address the service's page object should report for a sample when the service's
// host settings are all `hostPort` (e.g. "127.0.0.1:8080"); empty when it should find none.
inline std::string ExpectedFlvUrl(const SampleVideo& video, std::string_view hostPort)
{
    if (*video.flvPath == '\0')
        return {};
    std::string url = video.flvHasScheme ? "http://" : "";
    url += hostPort;
    url += video.flvPath;
    return url;
}

// The sample shown in the MNCast home frame.
inline const SampleVideo& MNCastHomeVideo() { return kSampleVideos[0]; }
