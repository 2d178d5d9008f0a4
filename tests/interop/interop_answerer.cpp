// The viewer's side of the Chromium interop test: our engine answers an
// offer made by the browser. Signalling lines on stdin/stdout:
//   in:  "offer <b64 sdp>", "cand <mline> <b64 mid> <b64 candidate>", "quit"
//   out: "answer <b64 sdp>", "cand <mline> <b64 mid> <b64 candidate>", "result PASS|FAIL ..."
// Checks: frames of the page's colours arrive, the page's messages are echoed
// back, and our own messages (text and 65536-byte binary) come back intact.
#include "Base64.h"
#include "EnginePair.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rtc = qora::cpp;
using qora::test::Base64Decode;
using qora::test::Base64Encode;
using qora::test::Peer;

constexpr size_t kMaxLine = 1 << 20;  // a signalling line never comes near this

std::mutex g_out_mu;
void send_line(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::cout << s << std::endl;
}
void log(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::cerr << "[answerer] " << s << std::endl;
}

std::string binary_pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 13 + size_t(seed)) & 0xFF);  // holds NULs
  return s;
}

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
  bool first = true;
  while (std::getline(ss, line)) {
    if (line.rfind("m=", 0) == 0) media = line.substr(2, line.find(' ') - 2);
    if (media != "video" || line.rfind("a=rtpmap:", 0) != 0) continue;
    std::string enc = line.substr(line.find(' ') + 1);
    enc = enc.substr(0, enc.find('/'));
    if (first) log("answer's first video codec: " + enc);
    first = false;
    if (enc != "VP8" && enc != "VP9" && enc != "H264" && enc != "rtx") {  // rtx: retransmissions
      log("answer offers a codec we do not decode: " + enc);
      return false;
    }
  }
  return true;
}

// Frames of the page: left half red, right half blue.
struct FrameCheck {
  std::atomic<int> frames{0}, good{0}, good_run{0}, width{0}, height{0};

  static bool near(const uint8_t* px, int r, int g, int b) {
    return std::abs(px[2] - r) < 60 && std::abs(px[1] - g) < 60 && std::abs(px[0] - b) < 60;
  }
  void on_frame(const uint8_t* px, int w, int h) {
    frames++;
    width = w;
    height = h;
    const uint8_t* left = px + (size_t(h / 2) * size_t(w) + size_t(w / 4)) * 4;
    const uint8_t* right = px + (size_t(h / 2) * size_t(w) + size_t(3 * w / 4)) * 4;
    if (near(left, 255, 0, 0) && near(right, 0, 0, 255)) {
      good++;
      good_run++;
      return;
    }
    good_run = 0;
    if (frames % 150 == 1) {
      char m[160];
      std::snprintf(m, sizeof m, "frame %d off colour: left BGRA %d,%d,%d right %d,%d,%d", int(frames), left[0],
                    left[1], left[2], right[0], right[1], right[2]);
      log(m);
    }
  }
};

// Our own channel: what we sent, in order, and what came back so far.
struct OwnChannel {
  std::string label;
  std::vector<std::string> sent;
};

// Reads the driver's lines into the peer until "quit" or the end of input.
void read_signalling(std::shared_ptr<Peer> peer, std::shared_ptr<std::string> offer_text,
                     std::shared_ptr<std::mutex> offer_mu) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() > kMaxLine) {
      log("signalling line too long, ignored");
      continue;
    }
    std::istringstream ss(line);
    std::string kind;
    ss >> kind;
    if (kind == "offer") {
      std::string p;
      ss >> p;
      auto text = Base64Decode(p);
      if (!text) {
        log("offer not in base64, ignored");
        continue;
      }
      {
        std::lock_guard<std::mutex> lk(*offer_mu);
        *offer_text = *text;
      }
      peer->AcceptDescription("offer", *text);
    } else if (kind == "cand") {
      int mline = 0;
      std::string mid, text;
      ss >> mline >> mid >> text;
      auto m = Base64Decode(mid), t = Base64Decode(text);
      if (!m || !t) {
        log("candidate not in base64, ignored");
        continue;
      }
      if (peer->AcceptCandidate(*m, mline, *t) != 0) log("candidate refused: " + *t);
    } else if (kind == "quit") {
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // Shared with the signalling reader, which may outlive main's use of it.
  auto peer = std::make_shared<Peer>("viewer");
  auto offer_text = std::make_shared<std::string>();
  auto offer_mu = std::make_shared<std::mutex>();
  if (!peer->Connection()) {
    send_line("result FAIL no peer connection");
    return 1;
  }
  std::atomic<int> answer_ok{-1};  // -1 unknown, 0 bad, 1 good
  peer->OnLocalDescription = [&answer_ok, offer_text, offer_mu](const std::string&, const std::string& sdp) {
    std::string offer;
    {
      std::lock_guard<std::mutex> lk(*offer_mu);
      offer = *offer_text;
    }
    answer_ok = answer_acceptable(offer, sdp) ? 1 : 0;
    send_line("answer " + Base64Encode(sdp));
  };
  peer->OnLocalCandidate = [](const std::string& mid, int mline, const std::string& text) {
    send_line("cand " + std::to_string(mline) + " " + Base64Encode(mid) + " " + Base64Encode(text));
  };

  // The viewer's four channels exist before the offer arrives.
  const char* labels[] = {"DataChannel_chrome", "DataChannelDE_chrome", "DataChannelFB_chrome", "DataChannelFT_chrome"};
  const int prio[] = {3, 3, 0, 0};
  std::vector<OwnChannel> ours;
  for (int i = 0; i < 4; i++) {
    peer->CreateChannel(labels[i], prio[i]);
    ours.push_back({labels[i], {}});
  }
  // The page's channels: everything is echoed back unchanged.
  std::atomic<int> remote_echoed{0};
  const std::set<std::string> own_labels(std::begin(labels), std::end(labels));
  peer->OnMessage([&remote_echoed, own_labels, p = peer.get()](const std::string& label, std::string_view m) {
    if (own_labels.count(label)) return;
    const bool text = std::memchr(m.data(), 0, m.size()) == nullptr;
    if (text ? p->SendText(label, m) : p->Send(label, m)) remote_echoed++;
  });

  FrameCheck frames;
  std::mutex renderer_mu;
  rtc::Renderer renderer;
  peer->OnRemoteStream = [&](rtc::StreamView stream) {
    rtc::Track video = stream.VideoTrack();
    log("remote stream: video track " + std::string(video ? "present" : "missing"));
    std::lock_guard<std::mutex> lk(renderer_mu);
    if (video)
      renderer = video.AddRenderer({nullptr, [&frames](const uint8_t* px, int w, int h) { frames.on_frame(px, w, h); }});
  };

  std::thread(read_signalling, peer, offer_text, offer_mu).detach();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool pass = false;
  std::string why;
  while (std::chrono::steady_clock::now() < deadline) {
    for (OwnChannel& ch : ours) {
      if (!ch.sent.empty() || peer->ChannelState(ch.label) != RTC_DC_OPEN) continue;
      ch.sent = {"hello from the engine on " + ch.label, binary_pattern(65536, int(ch.label.size()))};
      bool ok = peer->SendText(ch.label, ch.sent[0]) && peer->Send(ch.label, ch.sent[1]);
      if (!ok) log("send refused on " + ch.label);
    }
    // Echoes of our messages, checked against what we sent, in order.
    int pending = 0, bad = 0, sent = 0;
    {
      auto lk = peer->Lock();
      for (const OwnChannel& ch : ours) {
        size_t back = 0;
        for (const auto& [label, bytes] : peer->messages) {
          if (label != ch.label) continue;
          if (back < ch.sent.size() && bytes == ch.sent[back])
            back++;
          else
            bad++;
        }
        pending += int(ch.sent.size() - back);
        sent += !ch.sent.empty();
      }
    }
    std::ostringstream st;
    st << "frames=" << frames.frames << " good=" << frames.good << " good_run=" << frames.good_run
       << " size=" << frames.width << "x" << frames.height << " own_channels_sent=" << sent
       << " echo_pending=" << pending << " echo_bad=" << bad << " page_messages_echoed=" << remote_echoed;
    why = st.str();
    if (answer_ok == 0) break;
    if (frames.good_run >= 30 && sent == 4 && pending == 0 && bad == 0 && remote_echoed >= 4) {
      pass = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    auto lk = peer->Lock();
    std::set<int> states(peer->iceStates.begin(), peer->iceStates.end());
    bool connected = states.count(RTC_ICE_CONNECTED) || states.count(RTC_ICE_COMPLETED);
    if (!connected) pass = false, why += " (ICE never connected)";
  }
  if (answer_ok != 1) pass = false, why += " (answer not acceptable)";
  log(why);
  send_line(std::string("result ") + (pass ? "PASS " : "FAIL ") + why);
  // Keep the connection a moment so the page sees our echoes before closing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  peer->CloseConnection(true);  // no handler runs after this
  renderer.Detach();
  return pass ? 0 : 1;
}
