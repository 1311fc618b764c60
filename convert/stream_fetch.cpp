// Saving an HLS stream as MP4 with ffmpeg.
#include "convert/stream_fetch.h"

#include <curl/curl.h>

#include <optional>

#include "convert/encoder_install.h"
#include "convert/hls_playlist.h"
#include "util/path_helpers.h"

namespace {

// Limits of the playlist fetch.
constexpr size_t kMaxPlaylistBytes = 4 * 1024 * 1024;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;
// All ffmpeg may open: the network, TLS and the AES-128 decryption of segments; never a file.
constexpr const char* kNetworkProtocols = "http,https,tcp,tls,crypto,httpproxy";

void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `address` made absolute against `base` (none: it must be absolute already) by curl's URL
// parser; empty unless it is a well-formed http or https address.
std::string HttpAddress(const std::string& base, const std::string& address)
{
    std::string result;
    CURLU* url = curl_url();
    if (!url)
        return result;
    char* scheme = nullptr;
    char* full = nullptr;
    if ((base.empty() || curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
        curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (std::string(scheme) == "http" || std::string(scheme) == "https") &&
        curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK)
        result = full;
    curl_free(scheme);
    curl_free(full);
    curl_url_cleanup(url);
    return result;
}

size_t CollectBody(char* data, size_t size, size_t count, void* context)
{
    auto* body = static_cast<std::string*>(context);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxPlaylistBytes)
        return 0;  // ends the transfer with an error
    body->append(data, bytes);
    return bytes;
}

// ffmpeg's arguments: the stream (from a master playlist only the chosen variant's program)
// copied into MP4, progress on standard output.
std::vector<std::string> HlsArguments(const std::string& url, int program,
                                      const std::string& outputPath)
{
    std::vector<std::string> words = {
        "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1",
        "-protocol_whitelist", kNetworkProtocols, "-i", url};
    if (program >= 0) {
        const std::string p = "0:p:" + std::to_string(program);
        words.insert(words.end(), {"-map", p + ":v?", "-map", p + ":a?"});
    }
    words.insert(words.end(), {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", "-y",
                               "file:" + outputPath});
    return words;
}

} // namespace

CStreamFetch::CStreamFetch()
{
    InitCurl();
}

CStreamFetch::~CStreamFetch()
{
    m_cancel = 1;
    EndPreparation();
}

std::string CStreamFetch::Start(const std::string& url, const std::string& outputPath, StreamKind kind)
{
    m_kind = kind;
    if (!BeginRun(url))
        return {};
    EndPreparation();  // the thread of an earlier run has finished
    const std::string ffmpeg = UsableEncoder(FindFfmpegProgram());
    if (ffmpeg.empty())
        return {};
    const std::string address = HttpAddress("", url);
    if (address.empty())
        return Refuse(CE_STREAM_UNREADABLE);

    // The file is made now, under a name nobody else holds.
    const std::string folder = GetFolderOfPath(outputPath);
    CreateFolderPath(folder, 0);
    const std::string extension = GetFileExtension(outputPath);
    const std::string path = CreateFreeFile(folder, "", GetFileBaseName(outputPath),
                                            extension.empty() ? ".mp4" : extension);
    if (path.empty()) {
        ConvertFailure details;
        details.output = outputPath;
        return Refuse(CE_CANNOT_OPEN_OUTPUT, details);
    }
    SetOutputFile(path);
    m_state = CONVERT_STARTED;
    m_cancel = 0;
    m_worker = std::thread(&CStreamFetch::Prepare, this, address, ffmpeg);
    return path;
}

void CStreamFetch::Prepare(const std::string& url, const std::string& ffmpeg)
{
    std::string finalUrl;
    std::optional<std::string> text = FetchText(url, finalUrl);
    HlsPlaylist playlist = text ? ParseHlsPlaylist(*text) : HlsPlaylist();
    const int program = playlist.master ? ChooseHlsVariant(playlist) : -1;
    if (program >= 0) {
        // The duration comes from the variant that is fetched.
        const std::string variant = HttpAddress(finalUrl, playlist.variants[program].uri);
        text = variant.empty() ? std::nullopt : FetchText(variant, finalUrl);
        playlist = text ? ParseHlsPlaylist(*text) : HlsPlaylist();
    }
    if (m_cancel)
        return;  // Abort ends the run
    if (!playlist.valid || playlist.master || playlist.segments == 0 || !playlist.complete) {
        RemoveFiles(true);
        Refuse(CE_STREAM_UNREADABLE);
        return;
    }
    EncoderRun run;
    run.kind = EncoderKind::Ffmpeg;
    run.program = ffmpeg;
    run.words = HlsArguments(url, program, OutputFile());
    run.expectedSeconds = playlist.totalSeconds;
    run.requireVideo = false;  // a stream of sound alone is saved as it is
    StartEncoder(run);
}

std::optional<std::string> CStreamFetch::FetchText(const std::string& url, std::string& finalUrl)
{
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return std::nullopt;
    }
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(m_fetchLock);
        m_multi = multi;
    }
    // Waits on the transfer's sockets; Abort wakes the wait at once.
    int running = 1;
    while (!m_cancel && curl_multi_perform(multi, &running) == CURLM_OK && running)
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    {
        std::lock_guard lock(m_fetchLock);
        m_multi = nullptr;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            done = message->data.result == CURLE_OK;
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        finalUrl = effective;
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    if (!done || m_cancel)
        return std::nullopt;
    return body;
}

void CStreamFetch::EndPreparation()
{
    {
        std::lock_guard lock(m_fetchLock);
        if (m_cancel && m_multi)
            curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

void CStreamFetch::Abort()
{
    m_cancel = 1;
    EndPreparation();
    CEncoderJob::Abort();
}
