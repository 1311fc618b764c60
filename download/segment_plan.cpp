#include "download/segment_plan.h"

#include <algorithm>

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges) {
    std::erase_if(ranges, [](const ByteRange& r) { return r.to <= r.from; });
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.from < b.from; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges) {
        if (!merged.empty() && r.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, r.to);
        else
            merged.push_back(r);
    }
    return merged;
}

CSegmentPlan::CSegmentPlan(uint64_t total, const std::vector<ByteRange>& done, uint64_t minPiece)
    : m_total(total), m_minPiece(std::max<uint64_t>(1, minPiece)) {
    for (ByteRange r : MergeRanges(done)) {
        r.to = std::min(r.to, total);
        if (r.from < r.to) m_doneBefore.push_back(r);
    }
    // Every gap is a piece of its own.
    uint64_t at = 0;
    for (const ByteRange& r : m_doneBefore) {
        if (r.from > at) m_pieces.push_back({at, at, r.from, false});
        at = r.to;
    }
    if (at < total) m_pieces.push_back({at, at, total, false});
}

int CSegmentPlan::Free() const {
    for (size_t i = 0; i < m_pieces.size(); ++i)
        if (!m_pieces[i].active && m_pieces[i].next < m_pieces[i].end) return static_cast<int>(i);
    return -1;
}

int CSegmentPlan::Largest() const {
    int best = -1;
    uint64_t bestLeft = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces[i];
        const uint64_t left = p.end - p.next;
        if (p.active && left > bestLeft) {
            best = static_cast<int>(i);
            bestLeft = left;
        }
    }
    return bestLeft >= 2 * m_minPiece ? best : -1;
}

bool CSegmentPlan::CanTake() const { return Free() >= 0 || Largest() >= 0; }

int CSegmentPlan::Take() {
    if (const int free = Free(); free >= 0) {
        m_pieces[static_cast<size_t>(free)].active = true;
        return free;
    }
    const int largest = Largest();
    if (largest < 0) return -1;
    Piece& split = m_pieces[static_cast<size_t>(largest)];
    const uint64_t middle = split.next + (split.end - split.next) / 2;
    const uint64_t end = split.end;
    split.end = middle;
    m_pieces.push_back({middle, middle, end, true});
    return static_cast<int>(m_pieces.size() - 1);
}

ByteRange CSegmentPlan::Left(int id) const {
    const Piece& p = m_pieces.at(static_cast<size_t>(id));
    return {p.next, p.end};
}

void CSegmentPlan::Advance(int id, uint64_t bytes) {
    Piece& p = m_pieces.at(static_cast<size_t>(id));
    p.next = std::min(p.end, p.next + bytes);
}

void CSegmentPlan::Release(int id) { m_pieces.at(static_cast<size_t>(id)).active = false; }

uint64_t CSegmentPlan::DoneBytes() const {
    uint64_t done = 0;
    for (const ByteRange& r : m_doneBefore) done += r.Size();
    for (const Piece& p : m_pieces) done += p.next - p.start;
    return done;
}

std::vector<ByteRange> CSegmentPlan::Done() const {
    std::vector<ByteRange> ranges = m_doneBefore;
    for (const Piece& p : m_pieces) ranges.push_back({p.start, p.next});
    return MergeRanges(std::move(ranges));
}
