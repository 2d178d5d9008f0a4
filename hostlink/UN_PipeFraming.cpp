/*
 * Splits a byte stream into lines, carrying an unfinished tail in m_partial between Feed calls and
 * dropping any line that grows past m_maxLine, up to its next line feed.
 */
#include "hostlink/UN_PipeFraming.h"

#include <cstring>

std::vector<std::string> TPipeLineAssembler::Feed(const char* data, size_t size)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < size) {
        const void* nl = std::memchr(data + pos, '\n', size - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
        if (!m_discarding) {
            m_partial.append(data + pos, end - pos);
            if (m_partial.size() > m_maxLine) {
                m_partial.clear();
                m_partial.shrink_to_fit();
                m_discarding = true;
                ++m_dropped;
            }
        }
        if (!nl)
            break;
        if (!m_discarding) {
            if (!m_partial.empty() && m_partial.back() == '\r')
                m_partial.pop_back();
            lines.push_back(std::move(m_partial));
        }
        // Cleared after the move because a moved-from string has an unspecified value; for
        // example, Feed("ab\r\nc") returns "ab" and keeps "c" for the next call.
        m_partial.clear();
        m_discarding = false;
        pos = end + 1;
    }
    return lines;
}
