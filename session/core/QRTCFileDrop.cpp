/*
 * Drop checks the dropped paths, stores the accepted files as the pending drop and asks TrapAt to
 * mark the drop point. DropPath later takes that list once and hands it to Push with the remote
 * folder. The pending list is the only state the two steps share, and every access to it takes the
 * one mutex.
 */
#include "session/core/QRTCFileDrop.h"

#include <sys/stat.h>

bool IsRelayedConnection(const std::optional<CT_StatRecord>& pair)
{
    // With no selected pair yet, the connection counts as relayed, so the relay limit applies
    // until statistics arrive.
    if (!pair)
        return true;
    return qrtc::IsRelayed({pair->LocalCandidateType, pair->RemoteCandidateType, pair->RemoteCandidateProtocol});
}

TQRTCFileDrop::TQRTCFileDrop(TFileDropHooks hooks) : m_hooks(std::move(hooks))
{
    // The default asks the file system. A path stat cannot read is unreadable, and a directory is
    // a folder. A regular file reports its size, and any other kind counts as size 0.
    if (!m_hooks.Inspect)
        m_hooks.Inspect = [](const std::string& path) -> std::optional<TDroppedEntry> {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                return std::nullopt;
            return TDroppedEntry{S_ISDIR(st.st_mode), S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0};
        };
}

void TQRTCFileDrop::Log(const std::string& text, bool error) const
{
    if (m_hooks.Log)
        m_hooks.Log(text, error);
}

bool TQRTCFileDrop::Pending() const
{
    std::lock_guard lock(m_lock);
    return !m_droppedFiles.empty();
}

TQRTCFileDrop::TOutcome TQRTCFileDrop::Drop(const std::vector<std::string>& paths, int x, int y)
{
    {
        std::lock_guard lock(m_lock);
        // The previous drop is discarded first, so a drop that fails below leaves nothing pending.
        m_droppedFiles.clear();
    }
    // Without an IsRelayed hook, the drop is treated as relayed.
    const bool relayed = m_hooks.IsRelayed ? m_hooks.IsRelayed() : true;
    Log("[TDesktopView.TrapMouseAndSendFiles] DRAGDROP 3 File count: " + std::to_string(paths.size()) +
        (relayed ? " relayed" : " direct"));
    std::vector<std::string> files;
    int64_t total = 0;
    for (const auto& path : paths) {
        const auto entry = m_hooks.Inspect(path);
        // Unreadable paths are skipped, but a single folder anywhere refuses the whole drop, even
        // after earlier files were accepted.
        if (!entry) {
            Log("[TDesktopView.TrapMouseAndSendFiles] not readable " + path, true);
            continue;
        }
        if (entry->folder) {
            Log("[TDesktopView.TrapMouseAndSendFiles] Try to transfer folder ");
            if (m_hooks.Notice)
                m_hooks.Notice("notice", "The drag and drop folders transfer is not permitted", "");
            return TOutcome::Folder;
        }
        total += entry->size;
        Log("[TDesktopView.TrapMouseAndSendFiles] AddToDroppedFile " + path);
        files.push_back(path);
    }
    // A drop made only of unreadable paths ends here with nothing pending.
    if (files.empty())
        return TOutcome::Nothing;
    Log("[TDesktopView.TrapMouseAndSendFiles] Byte total to transfer:  " + std::to_string(total) + " MB " +
        std::to_string(total / 1000000) + "." + std::to_string(total % 1000000));
    // Example: over a relay, files totalling exactly kRelayTransferLimit bytes pass and one byte
    // more is refused. A direct connection has no limit here.
    if (relayed && total > kRelayTransferLimit) {
        if (m_hooks.Notice)
            m_hooks.Notice("Notice", qrtc::kRelayLimitText, std::to_string(kRelayTransferLimit / 1000000) + " MB");
        return TOutcome::TooLarge;
    }
    {
        std::lock_guard lock(m_lock);
        // The files are stored before TrapAt is called. If the trap cannot be sent, they are
        // cleared again so no later DropPath moves them.
        m_droppedFiles = files;
    }
    Log("[TDesktopView.TrapMouseAndSendFiles] DRAGDROP 3 can_trasnfer TrapMouseClickPath ");
    if (!m_hooks.TrapAt || !m_hooks.TrapAt(x, y)) {
        Log("[TrapMouseClickPath] pack not sende  ", true);
        std::lock_guard lock(m_lock);
        m_droppedFiles.clear();
        return TOutcome::NotSent;
    }
    return TOutcome::Trapped;
}

bool TQRTCFileDrop::DropPath(const std::string& folder, const std::string& device)
{
    Log("[TDesktopView.OnMouseTrapReceived] DRAGDROP 6 - click path: " + folder);
    // An empty folder returns false without touching the pending drop, so a later answer can still
    // take it.
    if (folder.empty())
        return false;
    std::vector<std::string> files;
    {
        std::lock_guard lock(m_lock);
        // Swapping empties the pending list, so a second answer to the same drop finds nothing and
        // moves no files.
        files.swap(m_droppedFiles);
    }
    // Only the answer to a drop of ours moves files.
    if (files.empty()) {
        Log("[TDesktopView.OnMouseTrapReceived] no drop waiting, ignored", true);
        return false;
    }
    // Example: "C:\Users" from a "PC" gets "\" appended; "/home/a/" from any other device stays as
    // it is.
    const char delimiter = device == "PC" ? '\\' : '/';
    std::string destination = folder;
    if (destination.back() != delimiter)
        destination += delimiter;
    Log("[TDesktopView.OnMouseTrapReceived] DestDevice: " + device + " DestPath: " + destination);
    Log("[TDesktopView.OnMouseTrapReceived] StartThreadPrepareToTransferLocalFiles " + std::to_string(files.size()));
    if (m_hooks.Push)
        m_hooks.Push(files, destination);
    return true;
}
