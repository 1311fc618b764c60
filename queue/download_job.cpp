#include "queue/download_job.h"

#include "util/path_helpers.h"

namespace {
std::string DropLeadingDotsAndSpaces(const std::string& name)
{
    size_t start = name.find_first_not_of(". ");
    return start == std::string::npos ? std::string() : name.substr(start);
}

// Add refuses titles without a name of their own; a job made otherwise still gets a visible file.
std::string NameOrFallback(const std::string& title, const std::string& extension)
{
    std::string name = JobFileName(title, extension);
    return name.empty() ? "video" + extension : name;
}
}

std::string JobFileName(const std::string& title, const std::string& extension)
{
    std::string name = DropLeadingDotsAndSpaces(MakeValidFileName(NormalizeFolderPath(title + extension)));
    const bool hasExt = name.size() >= extension.size()
        && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    std::string base = hasExt ? name.substr(0, name.size() - extension.size()) : name;
    std::string ext = hasExt ? extension : std::string();
    if (base.empty() || base == extension.substr(1))
        return {};
    return FitFileName("", base, "", ext);
}

bool TitleMakesFileName(const std::string& title)
{
    return !JobFileName(title, ".flv").empty();
}

std::string JobBaseName(const DownloadJob& job)
{
    const std::string name = NameOrFallback(job.title, ".flv");
    const bool hasExt = name.size() > 4 && name.compare(name.size() - 4, 4, ".flv") == 0;
    return hasExt ? name.substr(0, name.size() - 4) : name;
}

std::string JobDownloadPath(const DownloadJob& job)
{
    return NormalizeFolderPath(GetInternetCacheFolder()) + "/job-" + job.token + job.extension;
}
