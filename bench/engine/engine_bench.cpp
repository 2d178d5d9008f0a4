// Engine benchmarks, run by hand (prints figures; not a test):
//   engine_bench [data|data64k|video|all] [seconds]
// The answerer (the viewer's role) runs in this process; the offerer is a
// child process of the same program, signalled over pipes, so CPU figures
// are per side. Run inside scripts/in-netns.sh.
//  data:  data-channel throughput, 60000-byte messages, each direction
//  data64k: the same with 100 MiB of 64 KiB messages each way (see send_bulk
//         for the sender's settings)
//  video: VP8 1920x1080 at 30 fps: frames per second received, answerer and
//         offerer CPU, offer received -> first frame
//  scene: engine_bench scene SECONDS desktop|motion FPS: the remote host's
//         test desktop or high-motion scene, VP8 1920x1080, each frame
//         stamped with its capture time; the answerer (the bare engine in
//         the viewer's place) reads the stamp from each decoded BGRA frame:
//         capture -> decoded p50/p99, frames decoded per second, answerer
//         CPU and resident memory. Ends with one "RESULT k=v ..." line.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "EnginePair.h"
#include "MotionScene.h"
#include "TestDesktop.h"
#include "session/engine/FrameStamp.h"

#include <algorithm>
#include <fstream>

namespace {

namespace rtc = qora::cpp;
using qora::test::Base64Decode;
using qora::test::Base64Encode;
using qora::test::Peer;

using Clock = std::chrono::steady_clock;
int kMsg = 60000;
uint64_t kMsgs = 400;

void SetDataMode(const std::string& mode) {
  if (mode == "data64k") kMsg = 65536, kMsgs = 1600;
}

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
double cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
// A /proc/self/status figure in MiB ("VmRSS", "RssAnon", "RssFile").
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  return -1;
}
double resident_mib() { return status_mib("VmRSS"); }
std::string unb64(const std::string& in) { return Base64Decode(in).value_or(""); }

// ---- one side: a peer connection signalled over a pair of file descriptors
struct Side {
  Side(int in, int out_fd, const char* label) : in_fd(in), out(fdopen(out_fd, "w")), peer(label) {
    peer.SetVideoCodec("VP8");
    peer.OnLocalDescription = [this](const std::string& type, const std::string& sdp) {
      send(type + " " + Base64Encode(sdp));
    };
    peer.OnLocalCandidate = [this](const std::string& mid, int line, const std::string& text) {
      send("cand " + std::to_string(line) + " " + Base64Encode(mid) + " " + Base64Encode(text));
    };
    // Counted, not kept: a copy of every message would weigh on the figure.
    peer.RecordMessages(false);
    peer.OnMessage([this](const std::string&, std::string_view m) { on_message(m); });
    peer.OnRemoteStream = [this](rtc::StreamView stream) {
      // Counts only: copying frames would measure the copy.
      renderer = stream.VideoTrack().AddRenderer({nullptr, [this](const uint8_t* px, int w, int h) {
                                                    if (frames++ == 0) t_first_frame = now_s();
                                                    if (!read_stamps) return;
                                                    const uint64_t now = qrtc::FrameStamp::NowMicros();
                                                    if (auto st = qrtc::FrameStamp::Read(px, w, h, w * 4)) {
                                                      std::lock_guard<std::mutex> lk(mu);
                                                      latencies_us.push_back(qrtc::FrameStamp::Elapsed(*st, now));
                                                    }
                                                  }});
    };
  }

  void send(const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }
  void on_message(std::string_view m) {
    double t = now_s();
    std::lock_guard<std::mutex> lk(mu);
    if (!m.empty() && m[0] == 'T') {  // a text report from the other side
      remote_text.assign(m);
    } else {
      if (!rx_msgs) rx_first = t;
      rx_last = t;
      rx_bytes += uint64_t(m.size());
      rx_msgs++;
    }
    cv.notify_all();
  }
  // One signalling line from the other side; false for "quit".
  bool handle_line(const std::string& line) {
    std::istringstream ss(line);
    std::string kind;
    ss >> kind;
    if (kind == "offer" || kind == "answer") {
      std::string p;
      ss >> p;
      if (kind == "offer") t_offer = now_s();
      peer.AcceptDescription(kind, unb64(p));
    } else if (kind == "cand") {
      int m;
      std::string mid, text;
      ss >> m >> mid >> text;
      peer.AcceptCandidate(unb64(mid), m, unb64(text));
    }
    return kind != "quit";
  }

  int in_fd;
  FILE* out;
  std::mutex mu;
  std::condition_variable cv;
  double t_offer = 0, t_first_frame = 0;
  std::atomic<uint64_t> frames{0};
  bool read_stamps = false;
  std::vector<uint64_t> latencies_us;
  uint64_t rx_bytes = 0, rx_msgs = 0;
  double rx_first = 0, rx_last = 0;
  std::string remote_text;
  rtc::Renderer renderer;
  Peer peer;  // last: closed first, so no handler runs on what went before it
};

void signalling_loop(Side& s) {
  FILE* in = fdopen(s.in_fd, "r");
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, in) > 0 && s.handle_line(line)) {
  }
  free(line);
}

// How the sender keeps the channel fed, set by the environment to compare:
// QORA_BENCH_WINDOW bytes buffered at most (0: up to the engine's high-water
// mark), QORA_BENCH_WAIT=sleep (1 ms naps when refused) or low (the
// channel's low-water wake-up, at half the window).
int64_t bench_window() {
  const char* v = std::getenv("QORA_BENCH_WINDOW");
  return v ? std::atoll(v) : 0;
}
bool bench_waits_on_low() {
  const char* v = std::getenv("QORA_BENCH_WAIT");
  return !v || std::string(v) != "sleep";
}

void send_bulk(Side& s, const std::string& label) {
  std::string m(kMsg, '\0');
  for (int i = 0; i < kMsg; i++) m[size_t(i)] = char(i * 7);
  const int64_t window = bench_window();
  const bool low = bench_waits_on_low();
  const uint64_t channel = s.peer.ChannelHandle(label);
  const int64_t threshold = window > 0 ? window / 2 : 8 << 20;
  for (uint64_t i = 0; i < kMsgs;) {
    const bool room = window <= 0 || s.peer.BufferedAmount(label) < window;
    // Refused above the high-water mark: wait for the buffer to drain.
    if (room && s.peer.Send(label, m))
      i++;
    else if (low)
      rtc_wait_buffered_amount_low(channel, threshold, 100);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double wait_bulk(Side& s, double secs) {
  std::unique_lock<std::mutex> lk(s.mu);
  s.cv.wait_for(lk, std::chrono::duration<double>(secs), [&] { return s.rx_msgs >= kMsgs; });
  if (s.rx_msgs < kMsgs || s.rx_last <= s.rx_first) return 0;
  return double(s.rx_bytes) / (s.rx_last - s.rx_first) / 1e6;
}

// ---- offerer (child process)
int run_offerer(int in_fd, int out_fd, const std::string& mode, int secs) {
  SetDataMode(mode);
  Side s(in_fd, out_fd, "offerer");
  const bool scene = mode.rfind("scene:", 0) == 0;
  bool video = mode == "video" || scene;
  std::atomic<bool> stop{false};
  std::thread pusher;
  if (scene) {
    // "scene:desktop:30" or "scene:motion:60": the remote host's own pictures, stamped.
    const bool motion = mode.find(":motion") != std::string::npos;
    const int fps = std::max(1, std::atoi(mode.substr(mode.rfind(':') + 1).c_str()));
    s.peer.AddMedia(1920, 1080, fps);
    pusher = std::thread([&, motion, fps] {
      rhost::MotionScene motionScene;
      std::vector<uint8_t> frame;
      auto next = Clock::now();
      for (uint64_t i = 0; !stop; i++) {
        if (motion)
          motionScene.Paint(frame, 1920, 1080, i);
        else
          rhost::TestDesktop::Paint(frame, 1920, 1080, 0, i);
        qrtc::FrameStamp::Write(frame.data(), 1920, 1080, 1920 * 4, qrtc::FrameStamp::NowMicros());
        s.peer.Source().Push(frame.data(), 1920, 1080);
        next += std::chrono::microseconds(1000000 / fps);
        std::this_thread::sleep_until(next);
      }
    });
  } else if (video) {
    s.peer.AddMedia(1920, 1080, 30);
    pusher = std::thread([&] {
      // A desktop-like picture: a still background and a moving window, the
      // kind of content the viewer receives (full-screen noise would measure
      // the encoder, not the engine).
      const int w = 1920, h = 1080;
      std::vector<uint8_t> base(size_t(w) * h * 4), frame;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          uint8_t* p = &base[(size_t(y) * w + size_t(x)) * 4];
          p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 5), p[2] = 90, p[3] = 255;
        }
      for (int i = 0; !stop; i++) {
        frame = base;
        int bx = (i * 12) % (w - 400), by = (i * 7) % (h - 300);
        for (int y = by; y < by + 300; y++)
          for (int x = bx; x < bx + 400; x++) {
            uint8_t* p = &frame[(size_t(y) * w + size_t(x)) * 4];
            p[0] = uint8_t(255 - (x - bx)), p[1] = uint8_t(i * 3), p[2] = uint8_t(y - by), p[3] = 255;
          }
        s.peer.Source().Push(frame.data(), w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  s.peer.CreateChannel("bulk");
  s.peer.StartOffer();
  std::thread sig([&] { signalling_loop(s); });
  double cpu0 = cpu_s(), t0 = now_s();
  if (!video && s.peer.WaitOpen({"bulk"}, std::chrono::seconds(30))) {
    send_bulk(s, "bulk");
    double mbps = wait_bulk(s, 60);
    char t[64];
    std::snprintf(t, sizeof t, "T %.1f", mbps);  // our receive rate, reported to the answerer
    s.peer.SendText("bulk", t);
  }
  if (video) std::this_thread::sleep_for(std::chrono::seconds(secs + 5));
  double cpu = 100.0 * (cpu_s() - cpu0) / (now_s() - t0);
  s.send("cpu " + std::to_string(cpu));
  sig.join();  // until "quit"
  stop = true;
  if (pusher.joinable()) pusher.join();
  s.peer.CloseConnection(true);
  return 0;
}

// ---- answerer (this process)
int run_pair(const char* self, const std::string& mode, int secs) {
  int to_child[2], from_child[2];
  if (pipe(to_child) || pipe(from_child)) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    std::string fd_in = std::to_string(to_child[0]), fd_out = std::to_string(from_child[1]);
    execl(self, self, "--offerer", mode.c_str(), std::to_string(secs).c_str(), fd_in.c_str(), fd_out.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  SetDataMode(mode);
  Side s(from_child[0], to_child[1], "answerer");
  s.read_stamps = mode.rfind("scene:", 0) == 0;
  s.peer.CreateChannel("v-bulk");
  std::string offerer_cpu;
  std::thread sig([&] {
    // Reads the offerer's lines; "cpu" is its final report.
    FILE* in = fdopen(s.in_fd, "r");
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, in) > 0) {
      std::istringstream ss(line);
      std::string kind;
      ss >> kind;
      if (kind == "cpu") {
        std::lock_guard<std::mutex> lk(s.mu);
        ss >> offerer_cpu;
        s.cv.notify_all();
        continue;
      }
      s.handle_line(line);
    }
    free(line);
  });
  const bool video = mode == "video" || s.read_stamps;  // a scene is video too
  if (!video) {
    double r2v = wait_bulk(s, 60);
    if (s.peer.WaitOpen({"v-bulk"}, std::chrono::seconds(10))) send_bulk(s, "v-bulk");
    std::unique_lock<std::mutex> lk(s.mu);
    s.cv.wait_for(lk, std::chrono::seconds(60), [&] { return !s.remote_text.empty(); });
    std::printf("data  %d-byte messages x %llu: offerer->answerer %.1f MB/s, answerer->offerer %s MB/s\n", kMsg,
                static_cast<unsigned long long>(kMsgs), r2v, s.remote_text.empty() ? "?" : s.remote_text.substr(2).c_str());
  } else {
    double start = now_s();
    while (!s.frames && now_s() - start < 90) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double first_ms = s.frames ? (s.t_first_frame - s.t_offer) * 1000 : -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    uint64_t f0 = s.frames;
    {
      std::lock_guard<std::mutex> lk(s.mu);
      s.latencies_us.clear();  // the start-up frames are not the steady state
    }
    double c0 = cpu_s(), t0 = now_s();
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    double dt = now_s() - t0;
    double fps = double(s.frames - f0) / dt, cpu = 100.0 * (cpu_s() - c0) / dt;
    std::unique_lock<std::mutex> lk(s.mu);
    s.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !offerer_cpu.empty(); });
    if (s.read_stamps) {
      std::vector<uint64_t> lat = s.latencies_us;
      std::sort(lat.begin(), lat.end());
      auto pct = [&](double q) { return lat.empty() ? -1.0 : lat[size_t(q * double(lat.size() - 1))] / 1000.0; };
      const double rss = resident_mib();
      std::printf("scene %s VP8 1920x1080 over %d s: %.1f fps decoded, answerer CPU %.0f%%, resident %.0f MiB, "
                  "capture -> decoded p50 %.1f ms p99 %.1f ms (%zu stamps), offer received -> first frame %.0f ms\n",
                  mode.substr(6).c_str(), secs, fps, cpu, rss, pct(0.5), pct(0.99), lat.size(), first_ms);
      std::printf("bare engine resident: anonymous %.0f MiB, file-backed %.0f MiB\n", status_mib("RssAnon"),
                  status_mib("RssFile"));
      std::printf("RESULT fps=%.2f cpu=%.1f rss_mib=%.1f rss_anon_mib=%.0f rss_file_mib=%.0f p50_ms=%.2f p99_ms=%.2f "
                  "first_ms=%.0f\n",
                  fps, cpu, rss, status_mib("RssAnon"), status_mib("RssFile"), pct(0.5), pct(0.99), first_ms);
    } else {
    std::printf("video VP8 1920x1080 at 30 fps over %d s: %.1f fps received, answerer CPU %.0f%%, offerer CPU %s%%, "
                "offer received -> first frame %.0f ms\n",
                secs, fps, cpu, offerer_cpu.empty() ? "?" : std::to_string(int(std::atof(offerer_cpu.c_str()))).c_str(),
                first_ms);
    }
  }
  std::fflush(stdout);
  s.send("quit");
  int st = 0;
  waitpid(pid, &st, 0);
  s.peer.CloseConnection(true);
  sig.join();  // the offerer has ended: its pipe is at its end
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--offerer")
    return run_offerer(std::atoi(argv[4]), std::atoi(argv[5]), argv[2], std::atoi(argv[3]));
  std::string mode = argc > 1 ? argv[1] : "all";
  int secs = argc > 2 ? std::atoi(argv[2]) : 15;
  std::printf("engine benchmarks (1 core = 100%% CPU)\n");
  if (mode == "data" || mode == "all") run_pair(argv[0], "data", secs);
  if (mode == "data64k") run_pair(argv[0], "data64k", secs);
  if (mode == "video" || mode == "all") run_pair(argv[0], "video", secs);
  if (mode == "scene") {
    const std::string picture = argc > 3 ? argv[3] : "desktop";
    const std::string fps = argc > 4 ? argv[4] : "30";
    if ((picture != "desktop" && picture != "motion") || std::atoi(fps.c_str()) < 1 || std::atoi(fps.c_str()) > 60) {
      std::fprintf(stderr, "engine_bench scene SECONDS desktop|motion FPS(1..60)\n");
      return 2;
    }
    run_pair(argv[0], "scene:" + picture + ":" + fps, secs);
  }
  return 0;
}
