// Records the remote screen of one session into a video file through the
// recorder library. The frame delivery hands it immutable frames (the newest
// replaces one not yet taken); its own thread appends them. A frame of
// another size than the recording's is fitted into it (aspect kept, black
// bars) instead of being read past its end.
#pragma once

#include "session/engine/Frame.h"
#include "session/recording/QRTCVideoRecClass.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTHRecordVideo {
public:
    struct TSettings {
        std::string LogPath;
        bool LogActive = false;
        std::string IdRemoteHost;
        std::string RecordingPath;
        // The local time the file is named after (default: now).
        std::function<std::chrono::system_clock::time_point()> Now;
        // The viewer's log (never an error line).
        std::function<void(const std::string&)> Log;
    };

    explicit TTHRecordVideo(TSettings settings);
    // Stops a running recording (the file is finalised) and ends the thread.
    ~TTHRecordVideo();
    TTHRecordVideo(const TTHRecordVideo&) = delete;
    TTHRecordVideo& operator=(const TTHRecordVideo&) = delete;

    // Opens a new file (never overwriting one) and starts the thread; false
    // without a remote id or when the library cannot start it.
    bool StartRecording(int width, int height, int fps, int bitrate);
    // The newest frame for the recording (frame delivery thread).
    void AppendFrame(const qrtc::FramePtr& frame);
    // Finalises the file and returns its folder; frames handed from here on are dropped.
    std::string StopRecording();

    bool Recording() const { return m_recording; }
    // True while recording when the file is no longer at its name (its folder
    // removed, say): the frames would go into a file nobody can reach.
    bool FileGone() const;
    std::string FileName() const { return m_fileName; }
    // Milliseconds since the start, 0 when not recording.
    int64_t RecordingTime() const;
    int64_t FramesAppended() const { return m_appended; }

    // "RecordingPath/id/yyyy-mm/" and "dd-hh_nn_ss" (+ "_N" when taken) + ".wmv".
    static std::string FolderFor(const std::string& recordingPath, const std::string& id,
                                 std::chrono::system_clock::time_point when);
    static std::string FreeFileName(const std::string& folder, std::chrono::system_clock::time_point when);
    // Scales `frame` into width × height BGRA pixels, aspect kept, black bars.
    static void FitFrame(const qrtc::Frame& frame, int width, int height, std::vector<uint8_t>& out);

private:
    void Run();
    void Log(const std::string& text) const;

    TSettings m_settings;
    std::unique_ptr<qrtc::TVideoRecClass> m_recorder;
    int m_width = 0, m_height = 0;
    std::string m_folder, m_fileName;
    std::atomic<bool> m_recording{false};
    std::atomic<int64_t> m_appended{0};
    std::chrono::steady_clock::time_point m_started{};

    std::mutex m_recorderLock; // the recorder, between the thread and a stop
    std::mutex m_lock;
    std::condition_variable m_wake;
    qrtc::FramePtr m_pending; // under m_lock
    bool m_stop = false;      // under m_lock
    std::thread m_thread;
};
