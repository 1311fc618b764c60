#pragma once
// Saves an HLS stream (an .m3u8 address) or a DASH stream (an .mpd address) as an MP4 file,
// reported as ConvertEvents exactly like a conversion (kind 2, states 1..4, the percentage in
// value; failures in state 3 with a code and FailureText).
//
// The playlist or manifest is read first. HLS: from a master playlist the variant with the
// highest BANDWIDTH, with its sound given apart when it has one; AES-128 keys are fetched
// like segments. DASH: the video and the audio representation of the highest bandwidth.
// Live streams (an HLS playlist without #EXT-X-ENDLIST and not VOD, an MPD of type
// "dynamic") are refused. The segments are then fetched up to SetConnections at a time into
// a private folder beside the output (each tried again on its own when it fails), and
// ffmpeg joins them with -c copy from those local files only: it never touches the network,
// so the page's session (SetSession) goes with every request and never onto a command line.
// Progress: the segments count for the first 90 %, the join for the rest. Stop (Abort) ends
// the fetch or ffmpeg at once; the partial file and the folder of segments are deleted, as
// they are whenever the run ends (folders that a killed program left are removed by a later
// Start once they are a day old).
#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "convert/encoder_job.h"
#include "convert/stream_kind.h"
#include "convert/stream_pieces.h"
#include "download/request_session.h"

class CStreamTransfer;

class CStreamFetch : public CEncoderJob {
public:
    CStreamFetch();
    ~CStreamFetch() override;  // ends the fetch, then the encoder (no events)

    // Starts the fetch in the background. The file is created at once under the first free
    // name of outputPath's folder, name and extension ("name (2).mp4"..., fitted to 255
    // bytes) and its path returned; empty when the fetch could not start (the reason has
    // been sent as an event with state 3: 117 for an address that is not http(s)). A stream
    // that cannot be had (the playlist or manifest, a segment or key after its tries, a live
    // or protected stream, nothing to play) ends the run with {2, 3, 117, 0}; a segment that
    // cannot be written with {2, 3, 107, 0}.
    std::string Start(const std::string& url, const std::string& outputPath, StreamKind kind = StreamKind::Hls);
    // What the next Start sends with every request (the page's session).
    void SetSession(RequestSession session) { m_session = std::move(session); }
    // Segments fetched at once by the next Start (at least 1), and the connections to one
    // host across the process.
    void SetConnections(int connections);
    // The receive limit of the next Start in bytes per second, shared with every limited
    // transfer of the process (0: none).
    void SetMaxRate(uint64_t bytesPerSecond) { m_nMaxRate = bytesPerSecond; }

    // Cancels the fetch or the running ffmpeg; ends with {2, 3, 113, -1}.
    void Abort() override;

private:
    // What the fetch of one stream comes to: the requests, the local file of each, and
    // ffmpeg's inputs and maps for the join.
    struct Plan {
        std::vector<StreamPiece> pieces;
        std::vector<std::string> files;
        std::vector<std::string> inputWords;  // "-protocol_whitelist ... -i ..." per input
        std::vector<std::string> mapWords;
        double seconds = 0;
    };

    // On the thread of the run: the playlist or manifest, the segments, then ffmpeg.
    // What the run was started with, so that SetSession or SetConnections for the next one
    // never touch it.
    struct Request {
        std::string url;
        std::string ffmpeg;
        std::string workFolder;
        StreamKind kind = StreamKind::Hls;
        RequestSession session;
        int connections = 1;
        uint64_t maxRate = 0;
    };
    void Run(const Request& request);
    // Lay out the plan from the playlist or manifest `text` read from `at` (fetching the
    // media playlists a master playlist names): 0, or the failure's code.
    int PlanHls(CStreamTransfer& transfer, const std::string& text, const std::string& at,
                const std::string& workFolder, Plan& plan);
    int PlanDash(const std::string& text, const std::string& at, const std::string& workFolder, Plan& plan);
    // Ends the run with a failure event unless it was cancelled; the files go.
    void Fail(int code);
    // Wakes a transfer under way when cancelled, and waits for the thread of the run.
    void EndPreparation();

    RequestSession m_session;
    int m_nConnections = 1;
    uint64_t m_nMaxRate = 0;
    std::thread m_worker;
    std::atomic<int> m_cancel{0};
    std::mutex m_fetchLock;               // guards m_transfer
    CStreamTransfer* m_transfer = nullptr; // the transfers under way, woken by Abort
};
