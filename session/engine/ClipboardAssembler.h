// Joins the fragments of one extended-clipboard text ("C" messages) of one
// peer. Fragments are appended in place and the text is handed out once,
// whole, with the last fragment: a hostile sender cannot make every fragment
// copy everything received so far.
//
// A transfer is in progress from its first fragment to its last. A sender
// that gives up in the middle never sends the last one; when no fragment
// came for kStaleAfter the partial text is dropped, so it neither holds
// memory nor gets glued to the front of the next transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace qrtc {

class TClipboardAssembler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The sender retries a fragment for 3 s before it gives up.
    static constexpr std::chrono::seconds kStaleAfter{10};

    explicit TClipboardAssembler(size_t maxBytes, Clock clock = {}) : m_maxBytes(maxBytes), m_clock(std::move(clock)) {}

    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // One fragment's UTF-16LE bytes; the whole text when it was the last.
    // A text growing beyond maxBytes is dropped up to its last fragment.
    std::optional<std::string> Add(const char* bytes, size_t size, bool last)
    {
        const auto now = Now();
        if (m_inProgress && now - m_lastFragment > kStaleAfter)
            Reset();
        m_inProgress = true;
        m_lastFragment = now;
        if (!m_overflowed && m_text.size() + size > m_maxBytes) {
            m_overflowed = true;
            std::string().swap(m_text);
        }
        if (!m_overflowed)
            m_text.append(bytes, size);
        if (!last)
            return std::nullopt;
        const bool complete = !m_overflowed;
        std::string whole = std::move(m_text);
        Reset();
        if (!complete)
            return std::nullopt;
        return whole;
    }

    // A transfer has begun and neither ended nor gone stale.
    bool InProgress() const { return m_inProgress && Now() - m_lastFragment <= kStaleAfter; }
    size_t PendingBytes() const { return m_text.size(); }

private:
    std::chrono::steady_clock::time_point Now() const
    {
        return m_clock ? m_clock() : std::chrono::steady_clock::now();
    }
    void Reset()
    {
        std::string().swap(m_text);
        m_inProgress = false;
        m_overflowed = false;
    }

    const size_t m_maxBytes;
    Clock m_clock;
    std::string m_text;
    bool m_inProgress = false;
    bool m_overflowed = false;
    std::chrono::steady_clock::time_point m_lastFragment{};
};

} // namespace qrtc
