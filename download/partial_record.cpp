#include "download/partial_record.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "download/http_file.h"

std::string PartialRecordPath(const std::string& localPath) { return localPath + ".validator"; }

PartialRecord LoadPartialRecord(const std::string& localPath) {
    PartialRecord record;
    std::ifstream in(PartialRecordPath(localPath), std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return record;
    // What a header line may carry, as when it was saved.
    const std::string validator = ResumeValidator(line, {});
    if (validator.empty()) return record;
    std::string word;
    uint64_t total = 0;
    if (std::getline(in, line) && std::istringstream(line) >> word >> total && word == "ranges" && total > 0) {
        std::vector<ByteRange> done;
        while (std::getline(in, line)) {
            ByteRange range;
            std::istringstream fields(line);
            if (!(fields >> range.from >> range.to) || range.from >= range.to || range.to > total) return {};
            done.push_back(range);
        }
        record.total = total;
        record.done = MergeRanges(std::move(done));
    } else {
        struct stat info {};
        const bool file = ::stat(localPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (file && info.st_size > 0) record.done.push_back({0, static_cast<uint64_t>(info.st_size)});
    }
    record.validator = validator;
    return record;
}

bool SavePartialRecord(const std::string& localPath, const PartialRecord& record) {
    const std::string path = PartialRecordPath(localPath);
    const std::string temporary = path + ".part";
    if (record.validator.empty()) {
        std::remove(path.c_str());
        std::remove(temporary.c_str());  // left by a crash while it was written
        return true;
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << record.validator << '\n';
        if (record.total > 0) {
            out << "ranges " << record.total << '\n';
            for (const ByteRange& range : record.done) out << range.from << ' ' << range.to << '\n';
        }
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

uint64_t WrittenPrefix(const PartialRecord& record) {
    return !record.done.empty() && record.done.front().from == 0 ? record.done.front().to : 0;
}
