// Reassembles CR LF terminated lines from a byte stream that may split them
// anywhere. A partial line is capped so an endless stream without line ends
// cannot grow memory without bound: past the cap the line is dropped up to
// its end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TPipeLineAssembler {
public:
    static constexpr size_t kDefaultMaxLine = 16u * 1024u * 1024u;

    explicit TPipeLineAssembler(size_t maxLine = kDefaultMaxLine) : m_maxLine(maxLine) {}

    // Complete lines found in this piece, without their line end. A bare LF
    // also ends a line; a CR before it is removed.
    std::vector<std::string> Feed(const char* data, size_t size);

    // Lines dropped for being longer than the cap, since construction.
    size_t DroppedLines() const { return m_dropped; }
    size_t PendingBytes() const { return m_partial.size(); }

private:
    size_t m_maxLine;
    std::string m_partial;
    bool m_discarding = false;
    size_t m_dropped = 0;
};
