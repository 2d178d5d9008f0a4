// Records what the viewer sends (input events, commands, chat...) as JSON
// lines, so a test or a later replay can read them back:
//   {"seq":1,"ms":1234,"channel":"input","peer":"987654321","allowed":true,
//    "text":"|Mouse|Move|10|20|...","mono_us":123456789}
// "mono_us" is CLOCK_MONOTONIC in microseconds when the line was written, the
// clock a latency benchmark shares with the viewer.
// "channel" names the kind of message: input (desktop events), command
// (text and JSON commands), chat, clipboard, data (anything else).
// "allowed" is false when the sender is view-only: its input must never be
// replayed. Each line is flushed at once; texts above kMaxRecordedText are
// cut and marked "truncated":true. A viewer cannot fill the disk: past
// maxBytes one last line with "channel":"recorder" says so and recording stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace rhost {

constexpr size_t kMaxRecordedText = 64u * 1024;
constexpr uint64_t kMaxRecordBytes = 256ull << 20;

class InputRecorder {
public:
    explicit InputRecorder(uint64_t maxBytes = kMaxRecordBytes) : m_maxBytes(maxBytes) {}
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // Creates (or empties) the file with mode 0600; false with error set.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const;
    // Thread-safe; does nothing when no file is open.
    void Record(const std::string& channel, const std::string& peer, const std::string& text, bool allowed);

private:
    mutable std::mutex m_lock;
    std::FILE* m_file = nullptr;
    uint64_t m_seq = 0;
    uint64_t m_bytes = 0;
    const uint64_t m_maxBytes;
    bool m_full = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace rhost
