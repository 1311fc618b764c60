#pragma once
// Splits the chunks a child writes into lines. A reader that falls behind gets several lines
// in one chunk, and a line can be cut between two chunks: the unfinished end of a chunk is
// kept and completed by the next one.
#include <string>
#include <vector>

class COutputLines {
public:
    // The lines this chunk completes ("\r" or "\n" ends a line; empty lines are dropped).
    std::vector<std::string> Add(const std::string& chunk);

    // What follows the last line end so far.
    const std::string& Unfinished() const { return m_unfinished; }

    void Clear() { m_unfinished.clear(); }

    // An unfinished line longer than this loses its beginning.
    static constexpr size_t kMaxUnfinished = 4096;

private:
    std::string m_unfinished;
};
