// The stand-in's side of pasting a remote clipboard file: the files of the
// last PREPARECLIPFILE, the shared memory made for a paste (exclusive, 0600,
// sized by the rule), RECLFI, and the result read back on COMPLETED. The
// memory is unlinked when the file ends however it ends, and on STOCLIP.
#pragma once

#include "session/files/QRTCClipboardMemory.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class THostAppPaste {
public:
    // ownId/remoteId: the viewer's and the remote's ids (they name the file).
    THostAppPaste(std::string ownId, std::string remoteId);

    // A message from the viewer; a result line ("paste> ...") when a paste ended.
    std::optional<std::string> OnViewerMessage(const nlohmann::ordered_json& msg);
    // Entry n of the last file list: the RECLFI to send, or nullopt with why.
    std::optional<std::string> Paste(int entry, std::string& why);

private:
    struct TPending {
        int entry = 0;
        std::string name;
        int64_t size = 0;
        std::unique_ptr<qrtc::TClipboardMemory> memory;
    };
    std::string m_ownId, m_remoteId;
    std::vector<std::pair<std::string, int64_t>> m_files; // filename, size
    std::map<std::string, TPending> m_pending;            // by file id
};
