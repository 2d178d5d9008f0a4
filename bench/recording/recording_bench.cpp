// Recording's cost to the picture: paints per second of a 1920x1080, 30 fps
// source with recording off and on, and frames in the file against 15 x the
// seconds recorded. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/recording_bench
#include "session/recording/QRTCTTHRecordVideo.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each Run lasts kSeconds; frames match the 1920x1080 desktop size the panel is told about.
constexpr int kW = 1920, kH = 1080, kSeconds = 6;

qrtc::FramePtr MakeFrame(int seed)
{
    qrtc::FrameStore store;
    // BGRA gradient whose bytes depend on seed, so seeds 0..7 give eight different pictures; e.g.
    // the blue byte of pixel 300 with seed 2 is uint8_t(302) = 46.
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(i / 4 + seed);
        px[i + 1] = uint8_t(i / 8 + seed * 7);
        px[i + 2] = uint8_t(seed * 3);
        px[i + 3] = 255;
    }
    qrtc::FramePtr frame;
    store.Store(px.data(), kW, kH, 4, 0, &frame);
    return frame;
}

// Paints per second while a 30 fps source runs for kSeconds.
double Run(QApplication& app, const std::vector<qrtc::FramePtr>& frames, TTHRecordVideo* recording)
{
    // The panel gets the full source size but is shown at 1280x720, so each paint also scales the
    // picture.
    TRasterRenderPanel panel;
    panel.SetStatus(ViewerStatus::Connected);
    panel.SetDesktop(kW, kH);
    panel.resize(1280, 720);
    panel.show();
    int sent = 0;
    QTimer source;
    // Each timeout hands the next frame, cycling through the eight, to the panel and, when
    // recording is non-null, to the recording too.
    QObject::connect(&source, &QTimer::timeout, [&] {
        const auto& f = frames[size_t(sent++) % frames.size()];
        panel.SetFrame(f);
        if (recording)
            recording->AppendFrame(f);
    });
    // 1000 / 30 truncates to 33 ms, about 30.3 ticks per second.
    source.start(1000 / 30);
    QElapsedTimer t;
    t.start();
    panel.TakeFrameCount();
    // exec runs until this single shot quits it; paints over elapsed seconds gives the rate, e.g.
    // 180 paints in 6.0 s = 30 paints/s.
    QTimer::singleShot(kSeconds * 1000, [&] { app.quit(); });
    app.exec();
    return panel.PaintCount() / (t.elapsed() / 1000.0);
}

int PacketsIn(const std::string& file)
{
    // The file name sits in single quotes for the shell; stderr is discarded, so only the packet
    // count reaches fscanf.
    const std::string cmd = "ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                            "-of csv=p=0 '" + file + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    // Stays -1 when popen fails or the output is not a number.
    int n = -1;
    if (p) {
        if (std::fscanf(p, "%d", &n) != 1)
            n = -1;
        pclose(p);
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, and a caller's own choice is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string error;
    if (!qrtc::TVideoRecClass::InitializeWrapper(QORA_BENCH_RECORDER_DIR, error)) {
        std::fprintf(stderr, "recorder library: %s\n", error.c_str());
        return 1;
    }
    std::vector<qrtc::FramePtr> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(MakeFrame(i));

    // Baseline without recording, run first.
    const double off = Run(app, frames, nullptr);
    const auto folder = std::filesystem::temp_directory_path() / "qora-recording-bench";
    std::filesystem::remove_all(folder);
    TTHRecordVideo::TSettings settings;
    settings.IdRemoteHost = "bench";
    settings.RecordingPath = folder.string();
    // The dated folder for host "bench" is made before StartRecording is called.
    std::filesystem::create_directories(TTHRecordVideo::FolderFor(settings.RecordingPath, "bench",
                                                                  std::chrono::system_clock::now()));
    double on = 0;
    int packets = -1;
    double seconds = 0;
    {
        TTHRecordVideo recording(settings);
        if (!recording.StartRecording(kW, kH, 15, 1500000)) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
        on = Run(app, frames, &recording);
        seconds = recording.RecordingTime() / 1000.0;
        // The name is taken before StopRecording, and packets are counted only after it.
        const std::string file = recording.FileName();
        recording.StopRecording();
        packets = PacketsIn(file);
    }
    qrtc::TVideoRecClass::FinalizeWrapper();
    std::filesystem::remove_all(folder);
    // Both ratios guard against dividing by zero; e.g. 6.0 s recorded expects 90 frames.
    std::printf("1920x1080 at 30 fps for %d s: %.1f paints/s without recording, %.1f with (%.2fx, goal >= 0.9)\n",
                kSeconds, off, on, off > 0 ? on / off : 0.0);
    std::printf("recorded %.1f s: %d frames in the file against %.0f expected (%.2f, goal >= 0.9)\n", seconds,
                packets, 15 * seconds, seconds > 0 ? packets / (15 * seconds) : 0.0);
    return 0;
}
