#pragma once
// Saves an HLS stream (an .m3u8 address) as an MP4 file: ffmpeg copies the stream's own
// video and audio (-c copy), reported as ConvertEvents exactly like a conversion (kind 2,
// states 1..4, the percentage in value; failures in state 3 with a code and FailureText).
//
// The playlist is fetched first (http and https only) for the total playing time, the sum of
// its #EXTINF, against which ffmpeg's progress is read. From a master playlist the variant
// with the highest BANDWIDTH is fetched (ffmpeg reads the master and keeps that variant's
// program, so audio given apart from the video comes along; only its segments are
// downloaded). A playlist that is not complete (a live stream: no #EXT-X-ENDLIST and not
// VOD) is refused. ffmpeg may use network protocols only, so a playlist cannot make it read
// local files. Stop (Abort) ends ffmpeg as the converter ends its encoder; the partial file
// is deleted.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "convert/encoder_job.h"
#include "download/request_session.h"

// What kind of stream an address is.
enum class StreamKind { Hls, Dash };

class CStreamFetch : public CEncoderJob {
public:
    CStreamFetch();
    ~CStreamFetch() override;  // ends the playlist fetch, then the encoder (no events)

    // Starts the fetch in the background. The file is created at once under the first free
    // name of outputPath's folder, name and extension ("name (2).mp4"..., fitted to 255
    // bytes) and its path returned; empty when the fetch could not start (the reason has
    // been sent as an event with state 3). The playlist is fetched on a thread of its own;
    // a playlist that cannot be had ends the run with {2, 3, 117, 0}.
    std::string Start(const std::string& url, const std::string& outputPath, StreamKind kind = StreamKind::Hls);
    // What the next Start sends with every request (the page's session).
    void SetSession(RequestSession session) { m_session = std::move(session); }
    // Segments fetched at once by the next Start (at least 1).
    void SetConnections(int connections) { m_nConnections = connections < 1 ? 1 : connections; }

    // Cancels the playlist fetch or the running ffmpeg; ends with {2, 3, 113, -1}.
    void Abort() override;

private:
    // On the thread of the run: the playlist, then ffmpeg.
    void Prepare(const std::string& url, const std::string& ffmpeg);
    // The body of an http(s) address (redirects followed, limited in size and time); nothing
    // on failure or Abort. finalUrl receives the address after redirects.
    std::optional<std::string> FetchText(const std::string& url, std::string& finalUrl);
    // Wakes a fetch under way when cancelled, and waits for the thread of the run.
    void EndPreparation();

    RequestSession m_session;
    int m_nConnections = 1;
    StreamKind m_kind = StreamKind::Hls;
    std::thread m_worker;
    std::atomic<int> m_cancel{0};
    std::mutex m_fetchLock;  // guards m_multi
    void* m_multi = nullptr; // the transfer under way (a CURLM*), woken by Abort
};
