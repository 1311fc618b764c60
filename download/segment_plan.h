#pragma once
// Which bytes of a file each connection of a segmented download fetches: the pieces, what
// is written, and what a free connection gets. Knows nothing of the network.
//
// A piece is a byte range one connection fetches from its start on. A free connection
// gets the first piece no connection works on; when there is none, the piece with the
// most bytes left is split in two and it gets the back half, so that the end of the file
// does not wait on one slow connection. Nothing is split into parts under the minimum.
#include <cstdint>
#include <vector>

struct ByteRange {
    uint64_t from = 0;
    uint64_t to = 0;  // one past the last byte
    uint64_t Size() const { return to - from; }
    bool operator==(const ByteRange&) const = default;
};

class CSegmentPlan {
public:
    // `done`: the byte ranges already written (any order, may overlap).
    CSegmentPlan(uint64_t total, const std::vector<ByteRange>& done, uint64_t minPiece);

    // A piece for a free connection (its id), or -1 when none is left to give.
    int Take();
    // True when Take would give a piece.
    bool CanTake() const;
    // What piece `id` still has to fetch: [next byte, end). Its end moves down when the
    // piece is split.
    ByteRange Left(int id) const;
    // `bytes` more were written at the piece's next byte (no more than Left(id) holds).
    void Advance(int id, uint64_t bytes);
    // The connection of piece `id` ended: what is left of it waits for another.
    void Release(int id);

    uint64_t Total() const { return m_total; }
    uint64_t DoneBytes() const;
    bool Complete() const { return DoneBytes() == m_total; }
    // The written ranges, merged and in order.
    std::vector<ByteRange> Done() const;

private:
    struct Piece {
        uint64_t start, next, end;  // [start, next) written, [next, end) left
        bool active;
    };
    int Free() const;      // a piece with bytes left and no connection, or -1
    int Largest() const;   // the active piece with the most left, when it may be split, or -1

    uint64_t m_total;
    uint64_t m_minPiece;
    std::vector<ByteRange> m_doneBefore;
    std::vector<Piece> m_pieces;
};

// The ranges, merged and in order (empty ones dropped).
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);
