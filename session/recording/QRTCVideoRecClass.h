// Run-time binding of the recorder library and one recording per instance.
//
// The library (libQORAVideoRec.so) is bound once for the whole class with
// dlopen/dlsym, name by name, and never linked. Each instance owns one
// recording index of the library.
#pragma once

#include "session/QRTCTxtFileLog.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qrtc {

class TVideoRecClass {
public:
    static constexpr const char* kLibraryFileName = "libQORAVideoRec.so";
    // Result of an instance call whose entry point is not bound.
    static constexpr int kNotBound = -100;

    // Remembers `dllPath` as the library folder and binds the library unless
    // it is bound already. False with `msgErr` set when binding fails or
    // the library's Initialize does not return 0.
    static bool InitializeWrapper(const std::string& dllPath, std::string& msgErr);
    // Calls the library's Finalize; when that returns 0 (or the binding was
    // incomplete, so nothing was initialised) the library is released and
    // every entry point cleared. Never throws.
    static void FinalizeWrapper();

    // The file the binding loads for `folder`: folder + "/" + the library's
    // file name; with no folder, the file in the current directory (as an
    // absolute path) when it exists there.
    static std::string LibraryPathFor(const std::string& folder);

    // Create: opens "<logPath>QRTC_VideoRec_<date>.log" when `logActive`,
    // then asks the library for a recording index (a failure is logged).
    // Throws std::runtime_error when the library is not bound.
    TVideoRecClass(const std::string& logPath, bool logActive);
    // Destroy: releases the index (a failure is logged) and the log.
    ~TVideoRecClass();
    TVideoRecClass(const TVideoRecClass&) = delete;
    TVideoRecClass& operator=(const TVideoRecClass&) = delete;

    // The library's results (0 = success), or kNotBound; callers may ignore them.
    int StartRecordingVideo(const std::string& nf, int width, int height, int fps, int bitrate);
    // `src`: width × height × 4 bytes of the started size, B G R A, top-down.
    int AppendFrame(const uint8_t* src);
    int StopRecordingVideo();

    int FPS() const { return m_fps; }
    int Index() const { return m_index; }

private:
    void LogLine(const std::string& text);

    int m_index = -1;
    bool m_logActive = false;
    std::string m_logPath;
    std::unique_ptr<TTxtFileLog> m_log;
    int m_fps = 0;
};

} // namespace qrtc
