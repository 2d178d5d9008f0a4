// Engine benchmarks, run by hand (prints figures; not a test):
//   engine_bench [data|video|all] [seconds]
// The answerer (the viewer's role) runs in this process; the offerer is a
// child process of the same program, signalled over pipes, so CPU figures
// are per side. Run inside scripts/in-netns.sh.
//  data:  data-channel throughput, 60000-byte messages, each direction
//  video: VP8 1920x1080 at 30 fps: frames per second received, answerer and
//         offerer CPU, offer received -> first frame
#include <QuorvelQORA.h>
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

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMsg = 60000;
constexpr int kMsgs = 400;

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
double cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string b64(const std::string& in) {
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) out.push_back(kB64[(val >> bits) & 0x3F]), bits -= 6;
  }
  if (bits > -6) out.push_back(kB64[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}
std::string unb64(const std::string& in) {
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    const char* p = std::strchr(kB64, c);
    if (!p || !c) break;
    val = (val << 6) + int(p - kB64);
    bits += 6;
    if (bits >= 0) out.push_back(char((val >> bits) & 0xFF)), bits -= 8;
  }
  return out;
}

// ---- one side: a peer connection signalled over a pair of file descriptors
struct Side {
  int in_fd, out_fd;
  uint64_t factory = 0, pc = 0;
  SDPCallback sdp{};
  PeerConnectionCallback pcb{};
  std::mutex mu;
  std::condition_variable cv;
  FILE* out = nullptr;
  double t_offer = 0, t_first_frame = 0;
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> rx_bytes{0}, rx_msgs{0};
  double rx_first = 0, rx_last = 0;
  uint64_t remote_channel = 0;
  std::string remote_text;

  void send(const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }
};

Side* g;

void on_candidate(void*, uint64_t c) {
  int mn = rtc_get_CandidateMidSize(c), tn = rtc_get_CandidateSize(c);
  std::vector<char> mid(size_t(mn) + 1), text(size_t(tn) + 1);
  int line = 0;
  if (rtc_get_candidate_var(c, &line, mid.data(), mn + 1, text.data(), tn + 1))
    g->send("cand " + std::to_string(line) + " " + b64(mid.data()) + " " + b64(text.data()));
}
void on_create_sdp(void*, uint64_t d, int kind) {
  if (kind) return;
  rtc_set_sdp(g->pc, d, 1, &g->sdp);
  int tn = rtc_get_sdpTypeSize(d), n = rtc_get_sdpSize(d);
  std::vector<char> type(size_t(tn) + 1), text(size_t(n) + 1);
  rtc_get_sdp_var(d, type.data(), tn + 1, text.data(), n + 1);
  g->send(std::string(type.data()) + " " + b64(text.data()));
}
void on_message(void*, const uint8_t* d, int n) {
  double t = now_s();
  if (n > 0 && d[0] == 'T') {  // a text report from the other side
    std::lock_guard<std::mutex> lk(g->mu);
    g->remote_text.assign(reinterpret_cast<const char*>(d), size_t(n));
    g->cv.notify_all();
    return;
  }
  std::lock_guard<std::mutex> lk(g->mu);
  if (!g->rx_msgs) g->rx_first = t;
  g->rx_last = t;
  g->rx_bytes += uint64_t(n);
  g->rx_msgs++;
  g->cv.notify_all();
}
DCCallback g_dc{nullptr, on_message};
void on_open_channel(void*, uint64_t ch) {
  rtc_datachannel_observe(ch, &g_dc);
  std::lock_guard<std::mutex> lk(g->mu);
  g->remote_channel = ch;
  g->cv.notify_all();
}
void on_frame(void*, const uint8_t*, int, int) {
  if (g->frames++ == 0) g->t_first_frame = now_s();
}
VideoRendererCallback g_renderer{nullptr, nullptr, on_frame};
void on_stream(void*, uint64_t s) { rtc_add_renderer(rtc_get_videotrack(s, 0), &g_renderer); }

void setup(Side& s, bool vp8) {
  g = &s;
  s.out = fdopen(s.out_fd, "w");
  rtc_init();
  s.factory = rtc_create_factory(rtc_create_null_audio_module());
  if (vp8) rtc_set_video_codec(s.factory, "VP8");
  s.pcb.generate_icecandidate = on_candidate;
  s.pcb.open_datachannel = on_open_channel;
  s.pcb.add_stream = on_stream;
  s.sdp.create_sdp = on_create_sdp;
  s.pc = rtc_create_peerconnection(s.factory, 0, &s.pcb);
}

void signalling_loop(Side& s) {
  FILE* in = fdopen(s.in_fd, "r");
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, in) > 0) {
    std::istringstream ss(line);
    std::string kind;
    ss >> kind;
    if (kind == "offer" || kind == "answer") {
      std::string p;
      ss >> p;
      if (kind == "offer") s.t_offer = now_s();
      rtc_set_sdp(s.pc, rtc_create_sdp(kind.c_str(), unb64(p).c_str()), 0, &s.sdp);
      if (kind == "offer") rtc_create_answer(s.pc, &s.sdp, 0, 0, 0);
    } else if (kind == "cand") {
      int m;
      std::string mid, text;
      ss >> m >> mid >> text;
      rtc_add_candidate(s.pc, rtc_create_candidate(unb64(mid).c_str(), m, unb64(text).c_str()));
    } else if (kind == "quit") {
      break;
    }
  }
  free(line);
}

bool wait_open(uint64_t ch, double secs) {
  double end = now_s() + secs;
  while (now_s() < end && rtc_get_datachannel_state(ch) != RTC_DC_OPEN)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return rtc_get_datachannel_state(ch) == RTC_DC_OPEN;
}

void send_bulk(uint64_t ch) {
  std::string m(kMsg, '\0');
  for (int i = 0; i < kMsg; i++) m[size_t(i)] = char(i * 7);
  for (int i = 0; i < kMsgs;) {
    // Refused above the high-water mark: wait for the buffer to drain.
    if (rtc_send_dataByte(ch, reinterpret_cast<const uint8_t*>(m.data()), kMsg))
      i++;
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
  Side s;
  s.in_fd = in_fd;
  s.out_fd = out_fd;
  bool video = mode == "video";
  setup(s, true);
  uint64_t src = 0;
  std::atomic<bool> stop{false};
  std::thread pusher;
  if (video) {
    src = rtc_create_virtual_source(1920, 1080, 30, nullptr);
    uint64_t stream = rtc_create_stream(s.factory, "ARDAMS");
    rtc_add_videotrack(stream, rtc_create_videotrack(s.factory, src, "v"));
    rtc_add_stream(s.pc, stream);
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
        rtc_push_frame(src, frame.data(), w, h, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  uint64_t bulk = rtc_create_datachannel(s.pc, "bulk", &g_dc, 1, 0);
  rtc_create_offer(s.pc, &s.sdp, 0, 0, 0);
  std::thread sig([&] { signalling_loop(s); });
  double cpu0 = cpu_s(), t0 = now_s();
  if (!video && wait_open(bulk, 30)) {
    send_bulk(bulk);
    double mbps = wait_bulk(s, 60);
    char t[64];
    std::snprintf(t, sizeof t, "T %.1f", mbps);  // our receive rate, reported to the answerer
    rtc_send_data(bulk, t, int(std::strlen(t)));
  }
  if (video) std::this_thread::sleep_for(std::chrono::seconds(secs + 5));
  double cpu = 100.0 * (cpu_s() - cpu0) / (now_s() - t0);
  s.send("cpu " + std::to_string(cpu));
  sig.join();  // until "quit"
  stop = true;
  if (pusher.joinable()) pusher.join();
  rtc_close(s.pc, 1);
  if (src) rtc_destroy_source(src);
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
  Side s;
  s.in_fd = from_child[0];
  s.out_fd = to_child[1];
  setup(s, true);
  uint64_t mine = rtc_create_datachannel(s.pc, "v-bulk", &g_dc, 1, 0);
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
        ss >> offerer_cpu;
        std::lock_guard<std::mutex> lk(s.mu);
        s.cv.notify_all();
        continue;
      }
      std::string p;
      if (kind == "offer") {
        ss >> p;
        s.t_offer = now_s();
        rtc_set_sdp(s.pc, rtc_create_sdp("offer", unb64(p).c_str()), 0, &s.sdp);
        rtc_create_answer(s.pc, &s.sdp, 0, 0, 0);
      } else if (kind == "cand") {
        int m;
        std::string mid, text;
        ss >> m >> mid >> text;
        rtc_add_candidate(s.pc, rtc_create_candidate(unb64(mid).c_str(), m, unb64(text).c_str()));
      }
    }
    free(line);
  });
  if (mode == "data") {
    double r2v = wait_bulk(s, 60);
    if (wait_open(mine, 10)) send_bulk(mine);
    std::unique_lock<std::mutex> lk(s.mu);
    s.cv.wait_for(lk, std::chrono::seconds(60), [&] { return !s.remote_text.empty(); });
    std::printf("data  60000-byte messages x %d: offerer->answerer %.1f MB/s, answerer->offerer %s MB/s\n", kMsgs, r2v,
                s.remote_text.empty() ? "?" : s.remote_text.substr(2).c_str());
  } else {
    double start = now_s();
    while (!s.frames && now_s() - start < 90) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double first_ms = s.frames ? (s.t_first_frame - s.t_offer) * 1000 : -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    uint64_t f0 = s.frames;
    double c0 = cpu_s(), t0 = now_s();
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    double dt = now_s() - t0;
    double fps = double(s.frames - f0) / dt, cpu = 100.0 * (cpu_s() - c0) / dt;
    std::unique_lock<std::mutex> lk(s.mu);
    s.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !offerer_cpu.empty(); });
    std::printf("video VP8 1920x1080 at 30 fps over %d s: %.1f fps received, answerer CPU %.0f%%, offerer CPU %s%%, "
                "offer received -> first frame %.0f ms\n",
                secs, fps, cpu, offerer_cpu.empty() ? "?" : std::to_string(int(std::atof(offerer_cpu.c_str()))).c_str(),
                first_ms);
  }
  std::fflush(stdout);
  s.send("quit");
  int st = 0;
  waitpid(pid, &st, 0);
  rtc_close(s.pc, 1);
  sig.detach();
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
  if (mode == "video" || mode == "all") run_pair(argv[0], "video", secs);
  return 0;
}
