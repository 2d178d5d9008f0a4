/*
 * Records a session's remote screen into a video file. StartRecording picks a dated folder and an
 * unused file name, creates a recorder and starts one worker thread. AppendFrame, called on the
 * delivery side, only stores the newest frame in m_pending under m_lock and wakes the worker. Run
 * takes that frame, releases m_lock, and under m_recorderLock hands the pixels to the recorder,
 * fitting them first when the size or stride differ. StopRecording clears m_recording, drops the
 * pending frame and finalises and releases the recorder under m_recorderLock, so it waits for a
 * frame being encoded; the destructor then sets m_stop and joins the thread.
 */
#include "session/recording/QRTCTTHRecordVideo.h"

#include "support/UNA_LocalTime.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Zero-pads to two digits: 7 gives "07", 12 gives "12".
std::string TwoDigits(int v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

} // namespace

TTHRecordVideo::TTHRecordVideo(TSettings settings) : m_settings(std::move(settings))
{
    // Without a clock in the settings the wall clock is used, so StartRecording can always call
    // Now.
    if (!m_settings.Now)
        m_settings.Now = [] { return std::chrono::system_clock::now(); };
}

TTHRecordVideo::~TTHRecordVideo()
{
    // Finalises the file while the worker may still hold a frame; StopRecording waits on
    // m_recorderLock until that append ends.
    if (m_recording)
        StopRecording();
    {
        std::lock_guard lock(m_lock);
        // Set under m_lock so the worker's wait predicate cannot miss it between its check and
        // going to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    // The thread exists only after a successful StartRecording.
    if (m_thread.joinable())
        m_thread.join();
}

void TTHRecordVideo::Log(const std::string& text) const
{
    if (m_settings.Log)
        m_settings.Log(text);
}

std::string TTHRecordVideo::FolderFor(const std::string& recordingPath, const std::string& id,
                                      std::chrono::system_clock::time_point when)
{
    // Local time of `when`: path "/rec", id "A1" and month 3 give "/rec/A1/<year>-03/".
    const una::TLocalTime t = una::ToLocalTime(when);
    std::string folder = recordingPath;
    // The slash is added only when missing; an empty recordingPath gives the relative
    // "id/yyyy-mm/".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + id + "/" + std::to_string(t.year) + "-" + TwoDigits(t.month) + "/";
}

std::string TTHRecordVideo::FreeFileName(const std::string& folder, std::chrono::system_clock::time_point when)
{
    const una::TLocalTime t = una::ToLocalTime(when);
    const std::string stem = folder + TwoDigits(t.day) + "-" + TwoDigits(t.hour) + "_" + TwoDigits(t.minute) + "_" +
                             TwoDigits(t.second);
    std::error_code ec;
    std::string name = stem + ".wmv";
    // Tries stem.wmv, then stem_1.wmv, stem_2.wmv and so on until a name does not exist; when the
    // check reports an error, exists returns false and that name is taken.
    for (int n = 1; std::filesystem::exists(name, ec); ++n)
        name = stem + "_" + std::to_string(n) + ".wmv";
    return name;
}

void TTHRecordVideo::FitFrame(const qrtc::Frame& frame, int width, int height, std::vector<uint8_t>& out)
{
    // Starts all black with every pixel's fourth byte (alpha in BGRA) at 0xFF, so bars and an
    // unusable frame come out opaque black.
    out.assign(size_t(width) * height * 4, 0);
    for (size_t i = 3; i < out.size(); i += 4)
        out[i] = 0xFF;
    const int fw = frame.Width(), fh = frame.Height();
    // An empty frame or target leaves the black picture.
    if (fw <= 0 || fh <= 0 || width <= 0 || height <= 0)
        return;
    // The largest picture of the frame's aspect that fits, centred.
    int w = width, h = int(int64_t(fh) * width / fw);
    // For 640×480 and a 1920×1080 frame, h = 1080·640/1920 = 360 fits, so bars of 60 rows top and
    // bottom; for a 1080×1920 frame h would be 1137, so h = 480, w = 1080·480/1920 = 270, left =
    // 185.
    if (h > height) {
        h = height;
        w = int(int64_t(fw) * height / fh);
    }
    const int left = (width - w) / 2, top = (height - h) / 2;
    const uint8_t* src = frame.Pixels();
    const int stride = frame.Stride();
    for (int y = 0; y < h; ++y) {
        // Nearest neighbour: output row y reads source row y·fh/h; the 64-bit product cannot
        // overflow for large frames.
        const uint8_t* row = src + size_t(int64_t(y) * fh / h) * stride;
        uint8_t* dst = out.data() + (size_t(top + y) * width + left) * 4;
        for (int x = 0; x < w; ++x)
            std::memcpy(dst + size_t(x) * 4, row + size_t(int64_t(x) * fw / w) * 4, 4);
    }
}

bool TTHRecordVideo::StartRecording(int width, int height, int fps, int bitrate)
{
    if (m_settings.IdRemoteHost.empty() || m_recording)
        return false;
    std::lock_guard recorder(m_recorderLock);
    try {
        m_width = width;
        m_height = height;
        const auto now = m_settings.Now();
        m_folder = FolderFor(m_settings.RecordingPath, m_settings.IdRemoteHost, now);
        // The same `now` feeds folder and file name, so both agree on the date.
        m_fileName = FreeFileName(m_folder, now);
        // The constructor throws when the library is not bound; the catch below reports it as
        // false.
        m_recorder = std::make_unique<qrtc::TVideoRecClass>(m_settings.LogPath, m_settings.LogActive);
        Log("[TTHRecordVideo.StartRecording] :StartRecordingVideo " + std::to_string(width) + "x" +
            std::to_string(height) + "  fps:" + std::to_string(fps) + "  Bitrate:" + std::to_string(bitrate));
        if (m_recorder->StartRecordingVideo(m_fileName, width, height, fps, bitrate) != 0) {
            Log("[TTHRecordVideo.StartRecording] EX the library did not start " + m_fileName);
            m_recorder.reset();
            return false;
        }
        // Steady clock, so RecordingTime is not moved by wall-clock changes.
        m_started = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_lock);
            // A frame left from an earlier recording is dropped and a previous stop request
            // cleared.
            m_pending.reset();
            m_stop = false;
        }
        // Set only once the recorder has started, so AppendFrame ignores frames until then.
        m_recording = true;
        // The thread is started once and kept across later recordings.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        Log("[TTHRecordVideo.StartRecording] : isRecording ");
        return true;
    } catch (const std::exception& e) {
        Log(std::string("[TTHRecordVideo.StartRecording] EX ") + e.what());
        m_recorder.reset();
        return false;
    }
}

void TTHRecordVideo::AppendFrame(const qrtc::FramePtr& frame)
{
    // Frames before a start or after a stop are dropped without taking the lock.
    if (!frame || !m_recording)
        return;
    {
        std::lock_guard lock(m_lock);
        // The newest frame replaces one not yet taken, so frames are dropped while the encoder is
        // behind.
        m_pending = frame;
    }
    m_wake.notify_one();
}

void TTHRecordVideo::Run()
{
    std::vector<uint8_t> fitted;
    std::unique_lock lock(m_lock);
    for (;;) {
        // The predicate is rechecked under the lock, so spurious wakeups do nothing.
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        // A stop request wins over a pending frame.
        if (m_stop)
            return;
        qrtc::FramePtr frame = std::move(m_pending);
        m_pending.reset();
        // Released so AppendFrame is never blocked by encoding.
        lock.unlock();
        {
            // A stop waits for the frame in hand; the delivery never waits for the encoder.
            std::lock_guard recorder(m_recorderLock);
            // Rechecked because a stop may have finished between taking the frame and getting
            // m_recorderLock.
            if (m_recording && m_recorder) {
                const qrtc::Frame& f = *frame;
                // Passed through only when tightly packed at exactly the recording's size, since
                // the recorder reads width·height·4 bytes.
                if (f.Width() == m_width && f.Height() == m_height && f.Stride() == m_width * 4) {
                    m_recorder->AppendFrame(f.Pixels());
                } else {
                    // `fitted` is reused across frames, keeping its allocation.
                    FitFrame(f, m_width, m_height, fitted);
                    m_recorder->AppendFrame(fitted.data());
                }
                // Counted whatever the library's AppendFrame returned.
                ++m_appended;
            }
        }
        lock.lock();
    }
}

std::string TTHRecordVideo::StopRecording()
{
    // exchange lets only one caller, user or destructor, go on; any other gets an empty string.
    if (!m_recording.exchange(false))
        return {};
    {
        std::lock_guard lock(m_lock);
        // Dropped so the worker does not append a frame after the stop.
        m_pending.reset();
    }
    // Waits for a frame the worker is encoding.
    std::lock_guard recorder(m_recorderLock);
    if (!m_recorder)
        return {};
    try {
        Log("[TTHRecordVideo.StopRecording] StopRecordingVideo");
        m_recorder->StopRecordingVideo();
        Log("[TTHRecordVideo.StopRecording] set result path");
    } catch (const std::exception& e) {
        Log(std::string("[TTHRecordVideo.StopRecording] EX: ") + e.what());
    }
    // The recorder is released even when stopping threw, and the folder is still returned.
    m_recorder.reset();
    return m_folder;
}

bool TTHRecordVideo::FileGone() const
{
    if (!m_recording)
        return false;
    std::error_code ec;
    // True only when the check succeeded and found no file; a failed check counts as present.
    return !std::filesystem::exists(m_fileName, ec) && !ec;
}

int64_t TTHRecordVideo::RecordingTime() const
{
    if (!m_recording)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
        .count();
}
