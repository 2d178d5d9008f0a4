/*
 * Turns a host transfer event into the fields of one FILETRANS message, choosing status and
 * progress by event kind. It remembers the last status and progress sent for each file id, so an
 * unchanged message is dropped. A file's entry is dropped at its final completion.
 */
#include "session/files/QRTCFileHostEvent.h"

#include <algorithm>
#include <cmath>

namespace qrtc {

const char* FileTransStatusText(TQRTCFileTrasnferStatus s)
{
    switch (s) {
    case TQRTCFileTrasnferStatus::FTS_Transferring: return "TRANSFERING";
    case TQRTCFileTrasnferStatus::FTS_Completed: return "COMPLETED";
    case TQRTCFileTrasnferStatus::FTS_Verifying: return "VERIFING";
    case TQRTCFileTrasnferStatus::FTS_FileError: return "ERROR";
    case TQRTCFileTrasnferStatus::FTS_Cancelled: return "CANCELLED";
    case TQRTCFileTrasnferStatus::FTS_FileInUse: return "FILEINUSE";
    }
    // Reached only for a value outside the six listed statuses.
    return "";
}

std::optional<TFileTransFields> TFileTransReporter::Convert(const TFileHostEvent& e, int fatherPipeId,
                                                           std::string* errorLine)
{
    TFileTransFields f;
    f.idfile = e.IdFile;
    f.FileName = e.FileName;
    f.destination = e.DestPath;
    f.control = e.IdHost;
    f.operation = e.TransferType == TTRansferType::TTSend ? "SEND" : "RECEIVE";
    f.filesize = e.FileSize;
    f.OnClipboard = e.OnClipboard;
    f.DragDropFile = e.DragAndDropFile;
    switch (e.Event) {
    case TFT_Event::TFT_Add:
        f.status = "WAITING";
        f.progress = 0;
        break;
    case TFT_Event::TFT_Progress: {
        f.status = "TRANSFERING";
        // A size of zero or less cannot give a fraction, so the file shows as fully done.
        if (e.FileSize <= 0) {
            f.progress = 100;
        } else {
            // Done bytes are clamped to 0..FileSize before dividing and then rounded: 1 of 3 bytes
            // gives 33, and 2 of 3 gives 67.
            const double done = static_cast<double>(std::clamp<int64_t>(e.TotalBytesSendedOfFile, 0, e.FileSize));
            f.progress = static_cast<int>(std::lround(done * 100.0 / static_cast<double>(e.FileSize)));
        }
        break;
    }
    case TFT_Event::TFT_Complete:
        f.status = FileTransStatusText(e.FileStatus);
        f.progress = 100;
        break;
    }
    f.progress = std::clamp(f.progress, 0, 100);
    // The error line is filled before the listener check, so a failure still gets its log line
    // when no host application listens.
    if (errorLine && (f.status == "ERROR" || f.status == "FILEINUSE"))
        *errorLine = "[TDesktopView.ViewerTrasnferFileHostEvent]: " + f.status + " : " + e.IdFile + " : " + e.FileName;
    if (fatherPipeId < 0)
        return std::nullopt; // the caller logs that nobody listens
    // Events dropped for lack of a listener never reach this point, so they leave the remembered
    // values untouched.
    auto& last = m_last[e.IdFile];
    if (last.first == f.status && last.second == f.progress)
        return std::nullopt;
    last = {f.status, f.progress};
    // A Verifying completion keeps the entry, so the final status that follows is still compared
    // against it.
    if (e.Event == TFT_Event::TFT_Complete && e.FileStatus != TQRTCFileTrasnferStatus::FTS_Verifying)
        m_last.erase(e.IdFile); // the file's last message
    return f;
}

} // namespace qrtc
