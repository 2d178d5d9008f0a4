// The host transfer event (files outside the file-transfer window:
// clipboard files, a remote's pushes, drag and drop) and what the main
// window makes of it for the host application: the FILETRANS fields.
#pragma once

#include "session/files/QRTCFileTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qrtc {

struct TFileHostEvent {
    std::string IdFile, IdHost;
    int64_t FileSize = 0;
    std::string FileName, DestPath;
    TTRansferType TransferType = TTRansferType::TTUnknow;
    TQRTCFileTrasnferStatus FileStatus = TQRTCFileTrasnferStatus::FTS_Transferring;
    int64_t BytesSended = 0, TotalBytesSendedOfFile = 0;
    TFT_Event Event = TFT_Event::TFT_Add;
    bool OnClipboard = false, DragAndDropFile = false;
};

// "TRANSFERING", "COMPLETED", "VERIFING", "ERROR", "CANCELLED", "FILEINUSE".
const char* FileTransStatusText(TQRTCFileTrasnferStatus s);

// The members of one FILETRANS message (hostlink's TFileTransMsg, field for field).
struct TFileTransFields {
    std::string idfile, FileName, destination;
    int progress = 0;
    std::string control, operation, status;
    int64_t filesize = 0;
    bool OnClipboard = false, DragDropFile = false;
};

// Turns host transfer events into FILETRANS fields: add "WAITING"/0,
// progress "TRANSFERING"/round(done x 100 / size) (100 for an empty file,
// kept within 0..100), complete: the status text/100. A message equal to the
// last one of that file is not sent again. Call from one thread (the main thread).
class TFileTransReporter {
public:
    // nullopt: nothing to send (no host application: fatherPipeId < 0, or a repeat).
    // errorLine receives the log line for "ERROR" and "FILEINUSE" (also
    // without a host application).
    std::optional<TFileTransFields> Convert(const TFileHostEvent& e, int fatherPipeId, std::string* errorLine = nullptr);

private:
    std::map<std::string, std::pair<std::string, int>> m_last; // id -> status, progress
};

} // namespace qrtc
