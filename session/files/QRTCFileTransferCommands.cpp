// Received file commands (either encoding) and "S" lists: checked, then
// handed to the operation of the end they concern.
#include "session/files/QRTCFileTransfer.h"

#include <algorithm>

namespace qrtc {

namespace {

// Commands that name no file by id.
bool CarriesNoId(const std::string& c)
{
    // These commands carry no file id of their own, so the IsFileId check in ReceiveFileCommand is
    // skipped for them. ReceiveFile's record gets its id later from MakeFileId.
    return c == "ReceiveFile" || c == "RCPFILE" || c == "SendMeDir" || c == "DCreated";
}

// Splits on '#' when otherSystem is set, otherwise on CRLF, and skips empty items. For example,
// "a#b##c" gives a, b, c. Once no separator is left, start moves past the end of the string and
// the loop stops.
std::vector<std::string> SplitList(const std::string& list, bool otherSystem)
{
    std::vector<std::string> items;
    size_t start = 0;
    // At most 100000 items are taken from one list; the rest are ignored.
    while (start < list.size() && items.size() < 100000) {
        size_t end = otherSystem ? list.find('#', start) : list.find("\r\n", start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            items.push_back(list.substr(start, end - start));
        // Steps over the separator: one byte for '#', two for "\r\n".
        start = end + (otherSystem ? 1 : 2);
    }
    return items;
}

// The parts of a path written with either separator.
std::vector<std::string> PathParts(const std::string& path)
{
    // Empty segments are dropped, so "/a\\b//c/" gives a, b, c. Leading, doubled and trailing
    // separators never yield an empty part.
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

} // namespace

// Runs in this order: decode, check the decoded command against the name given, find the peer,
// check the file id, check the peer policy, then dispatch. A refused SendMeFile or ReceiveFile is
// answered with FileError. Any other command that is refused or unknown is dropped.
void TQRTCFileTransfer::ReceiveFileCommand(const std::string& idPeer, const std::string& name, const std::string& text)
{
    try {
        const auto decoded = DecodeFileMessage(text);
        // A message whose decoded command differs from the name it arrived under is dropped, as if
        // it were malformed.
        if (!decoded || decoded->Command != name) {
            LogError("[ClientWebRTCReceiveData]: malformed file command from " + idPeer + " dropped");
            return;
        }
        const TFileMessage& m = *decoded;
        // The encoding only picks the log tag here; replies use the peer's own JSON setting.
        const bool json = text[0] == '{';
        const std::string tag = json ? "[ClientWebRTCReceiveDataJSON]" : "[ClientWebRTCReceiveData]";
        // A peer the link does not know is ignored without a log line.
        const auto peer = m_deps.Link ? m_deps.Link->FindPeer(idPeer) : std::nullopt;
        if (!peer)
            return;
        // File ids name files on disk.
        if (!CarriesNoId(m.Command) && !IsFileId(m.FileId)) {
            LogError(tag + ": " + m.Command + " with file id <" + m.FileId.substr(0, 64) + "> dropped");
            return;
        }
        std::string why;
        if (!m_deps.Policy->AllowPeer(*peer, why)) {
            LogError(tag + ": " + m.Command + " from " + idPeer + " refused: " + why);
            // The other end learns at once instead of waiting for an answer.
            if (m.Command == "SendMeFile" && m.CallerType == 'C') {
                SendFileError(idPeer, 'C', m.FileId);
            } else if (m.Command == "ReceiveFile") {
                std::string ownDevice;
                {
                    std::lock_guard lock(m_settingsLock);
                    ownDevice = m_ownDevice;
                }
                // The id is rebuilt the same way RequestFile builds it, from name, destination,
                // our device, our id and the peer. This lets the sender match the FileError to its
                // announced push.
                SendFileError(idPeer, 'H', MakeFileId(m.Fname, m.DestPath, ownDevice, m_deps.Link->OwnId(), idPeer));
            }
            return;
        }
        const std::string& c = m.Command;
        if (c == "ReceiveFile") {
            std::string ownDevice;
            {
                std::lock_guard lock(m_settingsLock);
                ownDevice = m_ownDevice;
            }
            // The attempt is clamped to 1..1000. 'H' marks a push started by the other end, with
            // the peer's device as source and ours as destination.
            RequestFile(m.LungChunk, idPeer, m.Fname, m.FileSize, m.DestPath,
                        static_cast<int>(std::clamp<int64_t>(m.Attempt, 1, 1000)), 'H', peer->Device, ownDevice,
                        m.OnFileTransfer, m.OnClipboard);
        } else if (c == "SendMeFile") {
            HandleSendMeFile(*peer, m);
        } else if (c == "FileLocked") {
            WriteLog(tag + ": GC_FileLocked " + m.FileId);
            SetFileInUse(m.FileId, idPeer, "", m.FileSize, m.OnFileTransfer);
        } else if (c == "DCreated") {
            WriteLog("[ClientWebRTCReceiveData]: Dir created " + m.Folder);
            const std::string folder = m.Folder;
            // Posted to the main thread without waiting, so this handler returns at once.
            Deliver(
                [this, idPeer, folder] {
                    if (OnDirCreated)
                        OnDirCreated(idPeer, folder);
                },
                false);
        } else if (c == "InfoFile") {
            HandleInfoFile(*peer, m, json);
        } else if (c == "FileError") {
            // Marks the error first, then removes the record from the sending-side list, then ends
            // any announced push with the same id.
            SetFileInError(m.FileId, m.CallerType, idPeer);
            if (auto f = Find(false, m.CallerType, m.FileId, idPeer)) {
                WriteLog(tag + " DeleteFileFromList FTS_FileError " + m.FileId);
                DeleteFileFromList(m.FileId, TQRTCFileTrasnferStatus::FTS_FileError, ListFor(false, m.CallerType),
                                   m.CallerType, f);
            }
            EndAnnounced(m.FileId, idPeer, TQRTCFileTrasnferStatus::FTS_FileError);
        } else if (c == "SendFile") {
            // In stream mode the receiver asks once for the whole file. Only a record we hold for
            // this peer is served.
            if (auto f = Find(false, m.CallerType, m.FileId, idPeer))
                SendCompleteFile(f, m.CallerType);
            else
                WriteLog(tag + ": SendFile for " + m.FileId + " not held");
        } else if (c == "SendMeChunk") {
            SendFileChunk(*peer, m);
        } else if (c == "Checkusum10OK") {
            HandleChecksumSetOK(*peer, m, json);
        } else if (c == "ProgFile") {
            UpdateFileTransferStats(*peer, m);
        } else if (c == "CheckingFile") {
            WriteLog(tag + ": VerifingFile " + m.FileId);
            if (auto f = Find(false, m.CallerType, m.FileId, idPeer))
                SetFileInVerifingStatus(f, ListFor(false, m.CallerType), m.CallerType);
        } else if (c == "FileComplete") {
            // CallerType may be zero; '?' then stands in for it in the log.
            WriteLog(tag + ": FileComplete received " + m.FileId + " " + std::string(1, m.CallerType ? m.CallerType : '?'));
            if (auto f = Find(false, m.CallerType, m.FileId, idPeer)) {
                WriteLog(tag + " DeleteFileFromList FCompleted " + std::string(1, m.CallerType) + " " + m.FileId);
                DeleteFileFromList(m.FileId, TQRTCFileTrasnferStatus::FTS_Completed, ListFor(false, m.CallerType),
                                   m.CallerType, f);
            }
        } else if (c == "VerFFailed") {
            WriteLog(tag + ": VerifingFile failed " + m.FileId);
            SetFileInError(m.FileId, m.CallerType, idPeer);
            if (auto f = Find(false, m.CallerType, m.FileId, idPeer))
                DeleteFileFromList(m.FileId,
                                   m.FileInUse ? TQRTCFileTrasnferStatus::FTS_FileInUse
                                               : TQRTCFileTrasnferStatus::FTS_FileError,
                                   ListFor(false, m.CallerType), m.CallerType, f);
        } else if (c == "IsVerifyEnded") {
            // Answered only when we no longer hold the record and a caller type was given. A
            // record still held gets no answer, and the asker keeps waiting.
            if (!Find(false, m.CallerType, m.FileId, idPeer) && m.CallerType) {
                TFileMessage a;
                a.Command = "FileComplete";
                a.CallerType = m.CallerType;
                a.FileId = m.FileId;
                Send(idPeer, a, peer->AcceptJson);
            }
        } else if (c == "StopTransferFile") {
            WriteLog(tag + ": StopTransferFile " + m.FileId);
            // Each stop command picks its list and caller: StopTransferFile takes "R"/"H", STDDFI
            // takes "Q"/"C", and STCLFI takes "Q"/"H".
            StopTransferFileNow(m.FileId, 'R', 'H', idPeer);
        } else if (c == "STDDFI") {
            StopTransferFileNow(m.FileId, 'Q', 'C', idPeer);
        } else if (c == "STCLFI") {
            StopTransferFileNow(m.FileId, 'Q', 'H', idPeer);
        } else if (c == "STRECLI") {
            Deliver(
                [this] {
                    if (OnStopReceiveClipboardFiles)
                        OnStopReceiveClipboardFiles();
                },
                false);
        } else if (c == "RCPFILE") {
            HandleRcpFile(*peer, m);
        } else if (c == "SendMeDir") {
            SendDirectoryList(*peer, m);
        }
    } catch (const std::exception& ex) {
        // Any exception from decoding or a handler ends only this message and is logged with the
        // command name.
        LogError(std::string("[ClientWebRTCReceiveData]: ") + name + " EX " + ex.what());
    }
}

void TQRTCFileTransfer::ReceiveFileChunk(const std::string& idPeer, const std::string& chunk)
{
    WriteFileChunk(idPeer, chunk);
}

void TQRTCFileTransfer::ReceiveFileList(const std::string& idPeer, char listType, const std::string& list,
                                        bool otherSystem)
{
    // Only "S" lists, the answers to SendMeDir, are handled; any other list type is ignored.
    if (listType != 'S')
        return;
    const auto peer = m_deps.Link ? m_deps.Link->FindPeer(idPeer) : std::nullopt;
    std::string why;
    if (!peer || !m_deps.Policy->AllowPeer(*peer, why))
        return;
    // Only the answer to a folder we asked for, and only files under it.
    TDirRequest request;
    {
        // The requests of each peer are answered in order: each list takes the oldest pending
        // request. A list with no pending request is refused. Indexing the map creates an empty
        // entry for an unknown peer.
        std::lock_guard lock(m_announcedLock);
        auto& pending = m_dirRequests[idPeer];
        if (pending.empty()) {
            LogError("[TTHReceiveFilesList.SendFilePC] list from " + idPeer + " not asked for");
            return;
        }
        request = pending.front();
        pending.erase(pending.begin());
    }
    const auto items = SplitList(list, otherSystem);
    if (items.empty()) {
        WriteLog("[TTHReceiveFilesList.SendFilePC] 0 Files to send ");
        return;
    }
    // Trailing remote delimiters are trimmed, keeping at least one character. For example,
    // "/r/d//" with '/' becomes "/r/d", while "/" stays "/".
    const char remote = DeviceDelimiter(request.Device);
    std::string folder = request.Folder;
    while (folder.size() > 1 && folder.back() == remote)
        folder.pop_back();
    const std::string localBase = WithTrailingDelimiter(request.DestPath, kOwnDevice);
    std::vector<std::pair<std::string, std::string>> queued; // destination, "path|size", in the walk's order
    for (const auto& item : items) {
        // Each item is "path|size|dest". An item with fewer than two '|' is skipped without a log
        // line.
        const size_t a = item.find('|');
        const size_t b = a == std::string::npos ? a : item.find('|', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string path = item.substr(0, a);
        const std::string size = item.substr(a + 1, b - a - 1);
        const std::string dest = item.substr(b + 1);
        // The path must lie strictly under the folder: the prefix, then the remote delimiter, then
        // at least one more character. With folder "/r/d", "/r/d/x.txt" passes but "/r/dx/y" and
        // "/r/d/" fail.
        bool ok = path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
                  path[folder.size()] == remote;
        // Every part below the folder must pass IsSafeFinalName. The substring starts at the
        // delimiter, which PathParts drops.
        for (const auto& part : PathParts(path.substr(std::min(path.size(), folder.size()))))
            ok = ok && IsSafeFinalName(part);
        // The destination: our folder, then plain names only.
        std::string local;
        // The destination may be written with the request's device delimiter or with ours. A
        // destination under neither base refuses the item.
        const std::string destBase = WithTrailingDelimiter(request.DestPath, request.Device);
        std::string rest;
        if (dest.compare(0, destBase.size(), destBase) == 0)
            rest = dest.substr(destBase.size());
        else if (dest.compare(0, localBase.size(), localBase) == 0)
            rest = dest.substr(localBase.size());
        else
            ok = false;
        // The local folder is rebuilt from our base, with '/' joins and a trailing '/'. For
        // example, rest "sub\\deep" becomes localBase + "sub/deep/".
        local = localBase;
        for (const auto& part : PathParts(rest)) {
            ok = ok && IsSafeFinalName(part);
            local += part + "/";
        }
        if (!ok) {
            LogError("[TTHReceiveFilesList.SendFileMAC] item outside " + request.Folder + " dropped");
            continue;
        }
        // The queued pairs keep the list's order, which is the walk's order of the remote tree.
        queued.emplace_back(local, path + "|" + size);
    }
    // Enqueuing runs on a thread of its own so the session thread returns. Each file is queued
    // alone, with attempt 1, because each has its own destination folder.
    m_threads.Spawn([this, queued, idPeer, request] {
        for (const auto& [dest, file] : queued)
            PrepareToRequestRemoteFiles({file}, idPeer, dest, request.Device, request.OnFileTransfer,
                                        request.OnClipboard, 1);
    });
}

} // namespace qrtc
