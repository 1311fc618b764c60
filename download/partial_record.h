#pragma once
// What lies beside a partial download (localPath + ".validator"): the validator its server
// gave, and for a download over several connections the file's size and the byte ranges
// written. The first line is the validator alone, as it always was; the ranges follow as
// "ranges <total>" and one "<from> <to>" line per written range (to: one past the last
// byte). A record is replaced atomically, and only after the bytes it names are written.
#include <cstdint>
#include <string>
#include <vector>

#include "download/segment_plan.h"

struct PartialRecord {
    std::string validator;       // "" when there is none (nothing to resume)
    uint64_t total = 0;          // 0: no ranges recorded
    std::vector<ByteRange> done;  // with total: the ranges written; else [0, the file's size)
};

std::string PartialRecordPath(const std::string& localPath);
// The record beside `localPath`; an unusable one reads as none.
PartialRecord LoadPartialRecord(const std::string& localPath);
// Writes the record (a temporary file renamed over it); a record without validator removes
// it. False when it could not be written.
bool SavePartialRecord(const std::string& localPath, const PartialRecord& record);
// The first byte the record does not hold from byte 0 on.
uint64_t WrittenPrefix(const PartialRecord& record);
