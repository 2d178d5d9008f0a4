// The viewer's side of the Chromium interop test: our engine answers an
// offer made by the browser. Signalling lines on stdin/stdout:
//   in:  "offer <b64 sdp>", "cand <mline> <b64 mid> <b64 candidate>", "quit"
//   out: "answer <b64 sdp>", "cand <mline> <b64 mid> <b64 candidate>", "result PASS|FAIL ..."
// Checks: frames of the page's colours arrive, the page's messages are echoed
// back, and our own messages (text and 65536-byte binary) come back intact.
#include <QuorvelQORA.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out_mu;
void send_line(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::cout << s << std::endl;
}
void log(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::cerr << "[answerer] " << s << std::endl;
}

const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string b64(const std::string& in) {
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kB64[(val >> bits) & 0x3F]);
      bits -= 6;
    }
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
    if (!p || c == 0) break;
    val = (val << 6) + int(p - kB64);
    bits += 6;
    if (bits >= 0) {
      out.push_back(char((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

std::string binary_pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 13 + size_t(seed)) & 0xFF);  // holds NULs
  return s;
}

struct Channel {
  std::string label;
  uint64_t handle = 0;
  bool ours = false;
  DCCallback record{};
  std::vector<std::string> expected;  // our messages awaiting their echo
  int echoed_ok = 0, echoed_bad = 0;
  bool sent = false;
};

std::mutex g_mu;
std::map<std::string, Channel*> g_channels;
uint64_t g_pc = 0;
SDPCallback g_sdp{};
std::atomic<int> g_frames{0}, g_good_frames{0}, g_good_run{0}, g_width{0}, g_height{0};
std::string g_offer_text;
std::atomic<int> g_answer_ok{-1};  // -1 unknown, 0 bad, 1 good

// The answer keeps only codecs we decode and keeps transport-wide congestion
// feedback when the offer had it.
bool answer_acceptable(const std::string& offer, const std::string& answer) {
  const char* twcc = "transport-wide-cc";
  if (offer.find(twcc) != std::string::npos && answer.find(twcc) == std::string::npos) {
    log("answer lost transport-wide-cc");
    return false;
  }
  std::istringstream ss(answer);
  std::string line, media;
  while (std::getline(ss, line)) {
    if (line.rfind("m=", 0) == 0) media = line.substr(2, line.find(' ') - 2);
    if (media != "video" || line.rfind("a=rtpmap:", 0) != 0) continue;
    std::string enc = line.substr(line.find(' ') + 1);
    enc = enc.substr(0, enc.find('/'));
    static bool first = true;
    if (first) log("answer's first video codec: " + enc);
    first = false;
    if (enc != "VP8" && enc != "VP9" && enc != "H264" && enc != "rtx") {  // rtx: retransmissions
      log("answer offers a codec we do not decode: " + enc);
      return false;
    }
  }
  return true;
}
std::atomic<int> g_remote_echoed{0};
std::set<int> g_states;

void on_message(void* arg, const uint8_t* data, int len) {
  auto* ch = static_cast<Channel*>(arg);
  std::string m(reinterpret_cast<const char*>(data), size_t(len));
  if (!ch->ours) {
    // The page's channel: echo everything back unchanged.
    bool text = std::memchr(m.data(), 0, m.size()) == nullptr;
    int ok = text ? rtc_send_data(ch->handle, m.data(), len)
                  : rtc_send_dataByte(ch->handle, data, len);
    if (ok) g_remote_echoed++;
    return;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  if (!ch->expected.empty() && ch->expected.front() == m) {
    ch->expected.erase(ch->expected.begin());
    ch->echoed_ok++;
  } else {
    ch->echoed_bad++;
    log("unexpected echo on " + ch->label + " (" + std::to_string(len) + " bytes)");
  }
}

Channel* make_channel(const std::string& label, bool ours) {
  auto* ch = new Channel;
  ch->label = label;
  ch->ours = ours;
  ch->record.arg = ch;
  ch->record.receive_message = on_message;
  std::lock_guard<std::mutex> lk(g_mu);
  g_channels[label] = ch;
  return ch;
}

bool near(const uint8_t* px, int r, int g, int b) {
  return std::abs(px[2] - r) < 60 && std::abs(px[1] - g) < 60 && std::abs(px[0] - b) < 60;
}

void on_frame(void*, const uint8_t* px, int w, int h) {
  g_frames++;
  g_width = w;
  g_height = h;
  const uint8_t* left = px + (size_t(h / 2) * size_t(w) + size_t(w / 4)) * 4;
  const uint8_t* right = px + (size_t(h / 2) * size_t(w) + size_t(3 * w / 4)) * 4;
  if (near(left, 255, 0, 0) && near(right, 0, 0, 255)) {
    g_good_frames++;
    g_good_run++;
  } else if (g_good_run = 0, false) {
  } else if (g_frames % 150 == 1) {
    char m[160];
    std::snprintf(m, sizeof m, "frame %d off colour: left BGRA %d,%d,%d right %d,%d,%d", int(g_frames), left[0], left[1],
                  left[2], right[0], right[1], right[2]);
    log(m);
  }
}

void on_add_stream(void*, uint64_t stream) {
  static VideoRendererCallback renderer{nullptr, nullptr, on_frame};
  uint64_t v = rtc_get_videotrack(stream, 0);
  log("remote stream: video track " + std::string(v ? "present" : "missing"));
  if (v) rtc_add_renderer(v, &renderer);
}

void on_open_datachannel(void*, uint64_t handle) {
  char label[256];
  rtc_get_datachannel_label(handle, label, sizeof label);
  Channel* ch = make_channel(label, false);
  ch->handle = handle;
  rtc_datachannel_observe(handle, &ch->record);
  log(std::string("page opened channel ") + label);
}

void on_state(void*, int s) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_states.insert(s);
}

void on_candidate(void*, uint64_t cand) {
  int mn = rtc_get_CandidateMidSize(cand), tn = rtc_get_CandidateSize(cand);
  if (mn < 0 || tn <= 0) return;
  std::vector<char> mid(size_t(mn) + 1), text(size_t(tn) + 1);
  int line = 0;
  if (!rtc_get_candidate_var(cand, &line, mid.data(), mn + 1, text.data(), tn + 1)) return;
  send_line("cand " + std::to_string(line) + " " + b64(mid.data()) + " " + b64(text.data()));
}

void on_create_sdp(void*, uint64_t sdp, int kind) {
  if (kind != 0) {
    log("answer could not be made");
    return;
  }
  rtc_set_sdp(g_pc, sdp, 1, &g_sdp);
  int n = rtc_get_sdpSize(sdp);
  std::vector<char> text(size_t(n) + 1);
  char type[16];
  if (rtc_get_sdp_var(sdp, type, sizeof type, text.data(), n + 1)) {
    g_answer_ok = answer_acceptable(g_offer_text, text.data()) ? 1 : 0;
    send_line(std::string("answer ") + b64(text.data()));
  }
}

void on_set_sdp(void*, int kind) {
  if (kind != 0) log("a description was refused");
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  rtc_init();
  uint64_t factory = rtc_create_factory(rtc_create_null_audio_module());
  PeerConnectionCallback pcb{};
  pcb.add_stream = on_add_stream;
  pcb.open_datachannel = on_open_datachannel;
  pcb.icestate_changed = on_state;
  pcb.generate_icecandidate = on_candidate;
  g_sdp.create_sdp = on_create_sdp;
  g_sdp.set_sdp = on_set_sdp;
  uint64_t ice = rtc_create_iceservers();
  g_pc = rtc_create_peerconnection(factory, ice, &pcb);
  if (!g_pc) {
    send_line("result FAIL no peer connection");
    return 1;
  }
  // The viewer's four channels exist before the offer arrives.
  const char* labels[] = {"DataChannel_chrome", "DataChannelDE_chrome", "DataChannelFB_chrome", "DataChannelFT_chrome"};
  const int prio[] = {3, 3, 0, 0};
  std::vector<Channel*> ours;
  for (int i = 0; i < 4; i++) {
    Channel* ch = make_channel(labels[i], true);
    ch->handle = rtc_create_datachannel(g_pc, labels[i], &ch->record, 1, prio[i]);
    ours.push_back(ch);
  }

  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream ss(line);
      std::string kind;
      ss >> kind;
      if (kind == "offer") {
        std::string p;
        ss >> p;
        g_offer_text = unb64(p);
        uint64_t d = rtc_create_sdp("offer", g_offer_text.c_str());
        rtc_set_sdp(g_pc, d, 0, &g_sdp);
        rtc_create_answer(g_pc, &g_sdp, 0, 0, 0);
      } else if (kind == "cand") {
        int mline = 0;
        std::string mid, text;
        ss >> mline >> mid >> text;
        uint64_t c = rtc_create_candidate(unb64(mid).c_str(), mline, unb64(text).c_str());
        if (rtc_add_candidate(g_pc, c) != 0) log("candidate refused: " + unb64(text));
      } else if (kind == "quit") {
        break;
      }
    }
  });
  reader.detach();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool pass = false;
  std::string why;
  while (std::chrono::steady_clock::now() < deadline) {
    for (Channel* ch : ours) {
      if (ch->sent || rtc_get_datachannel_state(ch->handle) != RTC_DC_OPEN) continue;
      std::string text = "hello from the engine on " + ch->label;
      std::string bin = binary_pattern(65536, int(ch->label.size()));
      {
        std::lock_guard<std::mutex> lk(g_mu);
        ch->expected = {text, bin};
      }
      bool ok = rtc_send_data(ch->handle, text.data(), int(text.size())) &&
                rtc_send_dataByte(ch->handle, reinterpret_cast<const uint8_t*>(bin.data()), int(bin.size()));
      if (!ok) log("send refused on " + ch->label);
      ch->sent = true;
    }
    int pending = 0, bad = 0, sent = 0;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      for (Channel* ch : ours) {
        pending += int(ch->expected.size());
        bad += ch->echoed_bad;
        sent += ch->sent;
      }
    }
    std::ostringstream st;
    st << "frames=" << g_frames << " good=" << g_good_frames << " good_run=" << g_good_run << " size=" << g_width << "x" << g_height
       << " own_channels_sent=" << sent << " echo_pending=" << pending << " echo_bad=" << bad
       << " page_messages_echoed=" << g_remote_echoed;
    why = st.str();
    if (g_answer_ok == 0) break;
    if (g_good_run >= 30 && sent == 4 && pending == 0 && bad == 0 && g_remote_echoed >= 4) {
      pass = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::lock_guard<std::mutex> lk(g_mu);
    bool connected = g_states.count(RTC_ICE_CONNECTED) || g_states.count(RTC_ICE_COMPLETED);
    if (!connected) pass = false, why += " (ICE never connected)";
    if (g_answer_ok != 1) pass = false, why += " (answer not acceptable)";
  }
  log(why);
  send_line(std::string("result ") + (pass ? "PASS " : "FAIL ") + why);
  // Keep the connection a moment so the page sees our echoes before closing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rtc_close(g_pc, 1);
  rtc_destroy_iceservers(ice);
  rtc_destroy_factory(factory);
  return pass ? 0 : 1;
}
