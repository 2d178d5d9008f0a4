/*
 * Follows a paste of a remote clipboard file through its messages. OnViewerMessage keeps the file
 * list of each PREPARECLIPFILE. Paste turns an index into that list into a clipboard memory keyed
 * by the file id, plus the RECLFI line to send. A later FILETRANS for that id with a final status
 * reports the result and erases the entry, which destroys its memory. STOCLIP drops every pending
 * paste at once.
 */
#include "HostAppPaste.h"

#include "session/files/QRTCFileTypes.h"

using Json = nlohmann::ordered_json;

namespace {

// Empty when the key is missing or its value is not a string, so absent and malformed fields
// compare the same.
std::string Text(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

THostAppPaste::THostAppPaste(std::string ownId, std::string remoteId)
    : m_ownId(std::move(ownId)), m_remoteId(std::move(remoteId))
{
}

std::optional<std::string> THostAppPaste::OnViewerMessage(const Json& msg)
{
    const std::string cmd = Text(msg, "command");
    if (cmd == "PREPARECLIPFILE" && Text(msg, "clipboardtype") == "CLIPFILE" && msg.contains("files") &&
        msg["files"].is_array()) {
        m_files.clear();
        // Non-object entries are skipped, so indices count only object entries; a filesize that
        // does not parse becomes 0.
        for (const auto& f : msg["files"])
            if (f.is_object())
                m_files.emplace_back(Text(f, "filename"), qrtc::ParseInt64(Text(f, "filesize")).value_or(0));
        return std::nullopt;
    }
    if (cmd == "STOCLIP") {
        // With nothing pending, STOCLIP produces no result line.
        if (m_pending.empty())
            return std::nullopt;
        Json out{{"status", "STOCLIP"}, {"dropped", m_pending.size()}};
        m_pending.clear(); // unlinks every memory
        return out.dump();
    }
    if (cmd != "FILETRANS" || Text(msg, "OnClipboard") != "1")
        return std::nullopt;
    const auto it = m_pending.find(Text(msg, "idfile"));
    const std::string status = Text(msg, "status");
    // Only these four statuses end a paste; any other FILETRANS status for the id leaves it
    // pending with its memory.
    if (it == m_pending.end() ||
        (status != "COMPLETED" && status != "ERROR" && status != "FILEINUSE" && status != "CANCELLED"))
        return std::nullopt;
    Json out{{"entry", it->second.entry}, {"id", it->first}, {"name", it->second.name}, {"status", status}};
    if (status == "COMPLETED") {
        const auto bytes = it->second.memory->Contents();
        // When Contents gives nothing, size is -1 and md5 is empty.
        out["size"] = bytes ? static_cast<int64_t>(bytes->size()) : -1;
        out["md5"] = bytes ? qrtc::Md5Hex(bytes->data(), bytes->size()) : std::string();
    }
    m_pending.erase(it);
    return out.dump();
}

std::optional<std::string> THostAppPaste::Paste(int entry, std::string& why)
{
    // The -1 that main passes for an unparsable number also lands here and is refused.
    if (entry < 0 || static_cast<size_t>(entry) >= m_files.size()) {
        why = "no entry " + std::to_string(entry) + " in the last clipboard file list";
        return std::nullopt;
    }
    const auto& [name, size] = m_files[static_cast<size_t>(entry)];
    // The viewer names the file as a Linux end does: the path and no destination.
    const std::string id = qrtc::MakeFileId(name, "", "LNX", m_ownId, m_remoteId);
    m_pending.erase(id); // a repeated paste starts over
    TPending p;
    p.memory = qrtc::TClipboardMemory::Create(id, size, 60000, why);
    if (!p.memory)
        return std::nullopt;
    p.entry = entry;
    p.name = name;
    p.size = size;
    m_pending.emplace(id, std::move(p));
    return Json{{"command", "RECLFI"}, {"namefile", name}, {"filesize", std::to_string(size)}}.dump();
}
