#include "queue/queue_journal.h"

#include "util/atomic_file.h"
#include "util/path_helpers.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr const char* kRoot = "TovalinQueue";
constexpr const char* kVersion = "1";

struct OptionField {
    const char* name;
    int EncodeOptions::*field;
};
constexpr OptionField kOptionFields[] = {
    {"fileType", &EncodeOptions::fileType},     {"preset", &EncodeOptions::preset},
    {"codec", &EncodeOptions::codec},           {"resolution", &EncodeOptions::resolution},
    {"bitrate", &EncodeOptions::bitrate},       {"frame", &EncodeOptions::frame},
};

const char* StateName(JobState state)
{
    switch (state) {
    case JobState::Failed: return "failed";
    case JobState::Converting: return "converting";
    default: return "waiting";
    }
}

bool ReadInt(const TiXmlElement& e, const char* name, int& out)
{
    const char* text = e.Attribute(name);
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end || errno || value < INT_MIN || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

std::string Text(const TiXmlElement& e, const char* name)
{
    const char* text = e.Attribute(name);
    return text ? text : "";
}

// A token names a file in the cache folder: only letters and digits are taken from a file.
bool IsToken(const std::string& token)
{
    if (token.empty() || token.size() > 64)
        return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// An extension names the container: a dot and up to five letters or digits.
bool IsExtension(const std::string& ext)
{
    if (ext.size() < 2 || ext.size() > 6 || ext[0] != '.')
        return false;
    for (size_t i = 1; i < ext.size(); ++i)
        if (!((ext[i] >= '0' && ext[i] <= '9') || (ext[i] >= 'a' && ext[i] <= 'z')))
            return false;
    return true;
}

std::unique_ptr<DownloadJob> ReadJob(const TiXmlElement& e)
{
    auto job = std::make_unique<DownloadJob>();
    job->token = Text(e, "token");
    job->title = Text(e, "title");
    job->videoUrl = Text(e, "url");
    if (!IsToken(job->token) || job->title.empty() || job->videoUrl.empty())
        return nullptr;
    ReadInt(e, "site", job->site);
    job->pageUrl = Text(e, "page");
    job->referer = Text(e, "referer");
    int media = 0;
    if (ReadInt(e, "media", media) && (media == static_cast<int>(MediaKind::Hls) || media == static_cast<int>(MediaKind::Dash)))
        job->mediaKind = static_cast<MediaKind>(media);
    const std::string ext = Text(e, "ext");
    if (IsExtension(ext))
        job->extension = ext;
    for (const OptionField& f : kOptionFields)
        ReadInt(e, f.name, job->settings.options.*(f.field));
    int downloaded = 0;
    job->downloaded = ReadInt(e, "downloaded", downloaded) && downloaded == 1;
    const std::string state = Text(e, "state");
    // A conversion that was running when the program ended left a partial output; the queue
    // removes it when it restores the job.
    if (state == "converting")
        job->outputPath = Text(e, "output");
    job->state = state == "converting" ? JobState::Converting : JobState::Waiting;
    return job;
}

std::string Render(const std::vector<std::unique_ptr<DownloadJob>>& jobs)
{
    TiXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root(kRoot);
    root.SetAttribute("version", kVersion);
    for (const auto& job : jobs) {
        TiXmlElement e("Job");
        e.SetAttribute("token", job->token.c_str());
        e.SetAttribute("state", StateName(job->state));
        e.SetAttribute("site", job->site);
        e.SetAttribute("media", static_cast<int>(job->mediaKind));
        e.SetAttribute("ext", job->extension.c_str());
        e.SetAttribute("downloaded", job->downloaded ? 1 : 0);
        for (const OptionField& f : kOptionFields)
            e.SetAttribute(f.name, job->settings.options.*(f.field));
        // Attributes keep every blank of a title; element text would have them folded.
        e.SetAttribute("title", job->title.c_str());
        e.SetAttribute("url", job->videoUrl.c_str());
        // Where the video was found, to load again for a fresh address; never cookies.
        if (!job->pageUrl.empty())
            e.SetAttribute("page", job->pageUrl.c_str());
        if (!job->referer.empty())
            e.SetAttribute("referer", job->referer.c_str());
        if (job->state == JobState::Converting)
            e.SetAttribute("output", job->outputPath.c_str());
        root.InsertEndChild(e);
    }
    doc.InsertEndChild(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

}  // namespace

std::string CQueueJournal::DefaultPath()
{
    const std::string base = XdgBaseFolder("XDG_STATE_HOME", "/.local/state");
    return base.empty() ? std::string() : NormalizeFolderPath(base) + "/tovalin/queue.xml";
}

CQueueJournal::CQueueJournal(std::string path) : m_path(std::move(path)) {}

CQueueJournal::~CQueueJournal()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

std::vector<std::unique_ptr<DownloadJob>> CQueueJournal::Load() const
{
    std::vector<std::unique_ptr<DownloadJob>> jobs;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return jobs;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    TiXmlDocument doc;
    doc.Parse(bytes.str().c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || !root || std::string(root->Value()) != kRoot)
        return jobs;
    for (const TiXmlElement* e = root->FirstChildElement("Job"); e; e = e->NextSiblingElement("Job"))
        if (auto job = ReadJob(*e))
            jobs.push_back(std::move(job));
    return jobs;
}

bool CQueueJournal::Save(const std::vector<std::unique_ptr<DownloadJob>>& jobs) const
{
    return Write(Render(jobs));
}

void CQueueJournal::SaveLater(const std::vector<std::unique_ptr<DownloadJob>>& jobs)
{
    std::string bytes = Render(jobs);
    {
        std::lock_guard lock(m_lock);
        m_pending = std::move(bytes);
        if (!m_writer.joinable())
            m_writer = std::thread(&CQueueJournal::WriterLoop, this);
    }
    m_changed.notify_all();
}

void CQueueJournal::Flush()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void CQueueJournal::WriterLoop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_quit; });
        if (!m_pending)
            return;  // quitting with everything written
        const std::string bytes = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        Write(bytes);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

bool CQueueJournal::Write(const std::string& bytes) const
{
    if (m_path.empty())
        return false;
    const std::string folder = GetFolderOfPath(m_path);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        CreateFolderPath(GetFolderOfPath(folder), 0);
        ::mkdir(folder.c_str(), 0700);
    }
    return ReplaceFileAtomically(m_path, bytes, 0600);
}
