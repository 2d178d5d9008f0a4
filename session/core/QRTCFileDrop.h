// Files the operator drops on the picture go to the remote folder under the
// drop point: the drop is checked (files only; the relay limit), the remote
// pointer is moved to the drop point and marked ("MouseTrap"); the remote
// answers with the folder it found there ("DropPath"), which takes the
// pending files once and queues them for upload as drag-and-drop files.
#pragma once

#include "app/UN_CustomTypes.h"
#include "session/core/QRTCTransferDecisions.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The most a drop may carry over a relayed connection (the window's limit).
inline constexpr int64_t kRelayTransferLimit = qrtc::kRelayLimitBytes;

// The window's relay rule applied to the selected pair; nothing known yet
// counts as relayed.
bool IsRelayedConnection(const std::optional<CT_StatRecord>& pair);

struct TDroppedEntry {
    bool folder = false;
    int64_t size = 0;
};

struct TFileDropHooks {
    // What a dropped path is; nullopt when it cannot be read. Default: the file system.
    std::function<std::optional<TDroppedEntry>(const std::string& path)> Inspect;
    std::function<bool()> IsRelayed;
    // A notice to the operator (title, text, the "@1" value or empty).
    std::function<void(const std::string& title, const std::string& text, const std::string& value)> Notice;
    // Moves the remote pointer to (x, y) and sends "MouseTrap" there; false when it could not.
    std::function<bool(int x, int y)> TrapAt;
    // Queues the files for upload into destination (ending in its delimiter).
    std::function<void(const std::vector<std::string>& files, const std::string& destination)> Push;
    std::function<void(const std::string& text, bool error)> Log;
};

class TQRTCFileDrop {
public:
    enum class TOutcome { Trapped, Nothing, Folder, TooLarge, NotSent };

    explicit TQRTCFileDrop(TFileDropHooks hooks);

    // Local paths dropped at (x, y) of the remote screen. A new drop replaces
    // the one still waiting for its folder.
    TOutcome Drop(const std::vector<std::string>& paths, int x, int y);
    // The remote's folder under the drop point; false when no drop waited
    // for it (nothing is queued then). device: the remote's ("PC": "\").
    bool DropPath(const std::string& folder, const std::string& device);
    bool Pending() const;

private:
    void Log(const std::string& text, bool error = false) const;

    TFileDropHooks m_hooks;
    mutable std::mutex m_lock;
    std::vector<std::string> m_droppedFiles;
};
