// Saving an HLS or DASH stream as MP4: segments over libcurl, joined by ffmpeg.
#include "convert/stream_fetch.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "convert/dash_manifest.h"
#include "convert/encoder_install.h"
#include "convert/hls_playlist.h"
#include "convert/stream_transfer.h"
#include "download/connection_budget.h"
#include "util/path_helpers.h"

namespace {

// The share of the progress bar the segments take; the join by ffmpeg has the rest.
constexpr int kFetchPercent = 90;
// The folders of segments are named so, beside the output.
constexpr const char* kWorkPrefix = ".tovalin-stream-";
// A folder of segments untouched for this long was left by a run that never ended (the
// program was killed); a run under way adds files to its folder far more often.
constexpr auto kStaleWorkFolder = std::chrono::hours(24);

// "v-00042.seg": the local name of a piece, numbered within its stream.
std::string PieceName(const std::string& tag, size_t index, const char* extension)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s-%05zu%s", tag.c_str(), index, extension);
    return name;
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

} // namespace

CStreamFetch::CStreamFetch() = default;

void CStreamFetch::SetConnections(int connections)
{
    m_nConnections = std::max(1, connections);
    // As many to one host across every transfer of the process.
    CConnectionBudget::Process().SetPerHostLimit(m_nConnections);
}

CStreamFetch::~CStreamFetch()
{
    m_cancel = 1;
    EndPreparation();
}

std::string CStreamFetch::Start(const std::string& url, const std::string& outputPath, StreamKind kind)
{
    if (!BeginRun(url))
        return {};
    EndPreparation();  // the thread of an earlier run has finished
    const std::string ffmpeg = UsableEncoder(FindFfmpegProgram());
    if (ffmpeg.empty())
        return {};
    const std::string address = ResolveStreamAddress(url, url);
    if (address.empty())
        return Refuse(CE_STREAM_UNREADABLE);

    // The file is made now, under a name nobody else holds, and the segments' folder beside it.
    const std::string folder = GetFolderOfPath(outputPath);
    CreateFolderPath(folder, 0);
    const std::string extension = GetFileExtension(outputPath);
    const std::string path = CreateFreeFile(folder, "", GetFileBaseName(outputPath),
                                            extension.empty() ? ".mp4" : extension);
    ConvertFailure details;
    details.output = outputPath;
    if (path.empty())
        return Refuse(CE_CANNOT_OPEN_OUTPUT, details);
    SetOutputFile(path);
    RemoveStaleFolders(folder, kWorkPrefix, kStaleWorkFolder);  // runs killed with the program
    std::string work = folder + "/" + kWorkPrefix + "XXXXXX";
    // ffmpeg's lists name the segments one a line.
    if (work.find_first_of("\r\n") != std::string::npos || !mkdtemp(work.data())) {
        RemoveFiles(true);
        return Refuse(CE_CANNOT_OPEN_OUTPUT, details);
    }
    SetTemporaryFile(work);
    m_state = CONVERT_STARTED;
    m_cancel = 0;
    m_worker = std::thread(&CStreamFetch::Run, this,
                           Request{address, ffmpeg, work, kind, m_session, m_nConnections, m_nMaxRate});
    return path;
}

void CStreamFetch::Run(const Request& request)
{
    AnnounceStart();
    const std::string& workFolder = request.workFolder;
    CStreamTransfer transfer(request.session, request.connections, m_cancel, request.maxRate);
    {
        std::lock_guard lock(m_fetchLock);
        m_transfer = &transfer;
    }
    Plan plan;
    std::string at;  // the address after redirects
    const std::optional<std::string> text = transfer.FetchText(request.url, at);
    int code = !text                               ? CE_STREAM_UNREADABLE
               : request.kind == StreamKind::Dash ? PlanDash(*text, at, workFolder, plan)
                                                   : PlanHls(transfer, *text, at, workFolder, plan);
    if (code == 0 &&
        !transfer.FetchFiles(plan.pieces, plan.files, [this](double share) {
            if (!m_cancel)
                RaisePercent(static_cast<int>(share * kFetchPercent));
        }))
        code = transfer.WriteFailed() ? CE_WRITE_ERROR : CE_STREAM_UNREADABLE;
    {
        std::lock_guard lock(m_fetchLock);
        m_transfer = nullptr;
    }
    if (code != 0) {
        Fail(code);
        return;
    }
    if (m_cancel)
        return;  // Abort ends the run
    EncoderRun run;
    run.kind = EncoderKind::Ffmpeg;
    run.program = request.ffmpeg;
    run.words = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1"};
    run.words.insert(run.words.end(), plan.inputWords.begin(), plan.inputWords.end());
    run.words.insert(run.words.end(), plan.mapWords.begin(), plan.mapWords.end());
    run.words.insert(run.words.end(),
                     {"-c", "copy", "-movflags", "+faststart", "-f", "mp4", "-y", "file:" + OutputFile()});
    run.expectedSeconds = plan.seconds;
    run.requireVideo = false;  // a stream of sound alone is saved as it is
    run.firstPercent = kFetchPercent;
    StartEncoder(run);
}

int CStreamFetch::PlanHls(CStreamTransfer& transfer, const std::string& text, const std::string& at,
                          const std::string& workFolder, Plan& plan)
{
    // The media playlists to fetch, with the address each came from.
    std::vector<std::pair<HlsPlaylist, std::string>> media;
    HlsPlaylist playlist = ParseHlsPlaylist(text);
    if (playlist.master) {
        const int variant = ChooseHlsVariant(playlist);
        if (variant < 0)
            return CE_STREAM_UNREADABLE;
        const std::string audio = HlsAudioUri(playlist, variant);
        for (const std::string& reference : {playlist.variants[variant].uri, audio}) {
            if (reference.empty())
                continue;
            const std::string address = ResolveStreamAddress(at, reference);
            std::string from;
            const std::optional<std::string> body =
                address.empty() ? std::nullopt : transfer.FetchText(address, from);
            if (!body)
                return CE_STREAM_UNREADABLE;
            media.emplace_back(ParseHlsPlaylist(*body), from);
        }
    } else {
        media.emplace_back(std::move(playlist), at);
    }

    for (size_t i = 0; i < media.size(); ++i) {
        const auto& [list, from] = media[i];
        if (!list.valid || list.master || list.segments.empty() || !list.complete || list.unsupported)
            return CE_STREAM_UNREADABLE;
        const std::string tag = i == 0 ? "v" : "a";
        // Adds a piece and gives its local name; empty when its address is not http(s).
        auto add = [&](const std::string& reference, const std::string& range, const std::string& name) {
            const std::string address = ResolveStreamAddress(from, reference);
            if (address.empty())
                return std::string();
            plan.pieces.push_back({address, range});
            plan.files.push_back(workFolder + "/" + name);
            return name;
        };
        std::vector<std::string> keys, maps, segments;
        for (size_t k = 0; k < list.keys.size(); ++k)
            keys.push_back(add(list.keys[k].uri, "", PieceName(tag + "-key", k, ".key")));
        for (size_t m = 0; m < list.maps.size(); ++m)
            maps.push_back(add(list.maps[m].uri, list.maps[m].range, PieceName(tag + "-map", m, ".mp4")));
        for (size_t s = 0; s < list.segments.size(); ++s)
            segments.push_back(add(list.segments[s].uri, list.segments[s].range, PieceName(tag, s, ".seg")));
        for (const auto* names : {&keys, &maps, &segments}) {
            for (const std::string& name : *names) {
                if (name.empty())
                    return CE_STREAM_UNREADABLE;
            }
        }
        const std::string local = workFolder + "/" + tag + ".m3u8";
        if (!WriteText(local, LocalHlsPlaylist(list, segments, keys, maps)))
            return CE_WRITE_ERROR;
        // Local files only, all of them written here: "crypto" decrypts AES-128 segments with
        // the local key, and the names need not look like media (segments are sniffed).
        plan.inputWords.insert(plan.inputWords.end(),
                               {"-protocol_whitelist", "file,crypto", "-allowed_extensions", "ALL", "-extension_picky",
                                "0", "-f", "hls", "-i", "file:" + local});
    }
    plan.seconds = media.front().first.totalSeconds;
    if (media.size() == 2)
        plan.mapWords = {"-map", "0:v?", "-map", "1:a?"};
    else
        plan.mapWords = {"-map", "0:v?", "-map", "0:a?"};
    return 0;
}

int CStreamFetch::PlanDash(const std::string& text, const std::string& at, const std::string& workFolder, Plan& plan)
{
    const DashManifest manifest = ParseDashManifest(text, at);
    if (manifest.live || !manifest.valid)
        return CE_STREAM_UNREADABLE;
    int input = 0;
    for (const auto& [tag, track] : {std::pair{"v", &manifest.video}, std::pair{"a", &manifest.audio}}) {
        if (!*track)
            continue;
        // ffmpeg reads the representation's pieces end to end as one fragmented MP4.
        std::string list;
        for (size_t i = 0; i < (*track)->pieces.size(); ++i) {
            const std::string path = workFolder + "/" + PieceName(tag, i, ".m4s");
            plan.pieces.push_back((*track)->pieces[i]);
            plan.files.push_back(path);
            list += "file:" + path + "\n";
        }
        const std::string local = workFolder + "/" + tag + ".txt";
        if (!WriteText(local, list))
            return CE_WRITE_ERROR;
        plan.inputWords.insert(plan.inputWords.end(),
                               {"-protocol_whitelist", "file,concatf", "-i", "concatf:" + local});
        plan.mapWords.insert(plan.mapWords.end(),
                             {"-map", std::to_string(input++) + (std::string(tag) == "v" ? ":v?" : ":a?")});
    }
    if (!manifest.audio)
        plan.mapWords.insert(plan.mapWords.end(), {"-map", "0:a?"});  // sound inside the video's file
    plan.seconds = manifest.totalSeconds;
    return 0;
}

void CStreamFetch::Fail(int code)
{
    if (m_cancel)
        return;  // Abort ends the run and says so
    ConvertFailure details;
    details.output = OutputFile();
    RemoveFiles(true);
    Refuse(code, details);
}

void CStreamFetch::EndPreparation()
{
    {
        std::lock_guard lock(m_fetchLock);
        if (m_cancel && m_transfer)
            m_transfer->Wake();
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
