// Lines out of a child's output chunks.
#include "convert/output_lines.h"

std::vector<std::string> COutputLines::Add(const std::string& chunk)
{
    std::vector<std::string> lines;
    std::string text = m_unfinished + chunk;
    size_t begin = 0;
    // A "\r\n" pair yields an empty piece that end > begin drops, so "a\r\nb" gives "a" and keeps
    // "b" unfinished.
    for (size_t end = text.find_first_of("\r\n"); end != std::string::npos;
         end = text.find_first_of("\r\n", begin)) {
        if (end > begin)
            lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    m_unfinished = text.substr(begin);
    // Only the last kMaxUnfinished bytes are kept, which bounds memory for output that never ends
    // a line.
    if (m_unfinished.size() > kMaxUnfinished)
        m_unfinished.erase(0, m_unfinished.size() - kMaxUnfinished);
    return lines;
}
