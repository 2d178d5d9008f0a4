// The last clipboard received from the remote computer, waiting to be
// handed to the host application. Written by the engine's threads and by the
// window's activation on the main thread, so every change holds one lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

// Clipboard kinds (the event's format).
inline constexpr const char* GC_CLIPKIND_TXT = "CLIPTXT";
inline constexpr const char* GC_CLIPKIND_FILE = "CLIPFILE";
inline constexpr const char* GC_CLIPKIND_READ = "READ";
inline constexpr const char* GC_CLIPKIND_SPECIALPASTE = "ACSPEPASTE";

struct TClipEntry {
    std::string id;      // the peer it came from
    std::string format;  // the kind: "CLIPTXT", "CLIPFILE", "ACSPEPASTE"
    std::string text;    // the text, or the description of a file list
};

class TClipBoardReceived {
public:
    // Replaces whatever was there.
    void setClip(const std::string& id, const std::string& format, const std::string& text);
    void Clear();
    // What is cached, emptied in the same step (nothing when empty).
    std::optional<TClipEntry> Take();
    std::string Format() const;
    bool Empty() const;

private:
    mutable std::mutex m_lock;
    std::optional<TClipEntry> m_entry;
};
