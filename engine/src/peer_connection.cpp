/*
 * Wraps one webrtcbin in its own pipeline and turns its signals and promises into the C callbacks
 * of PeerConnectionCallback. start builds the pipeline and connects the signals, each with a weak
 * box, so that a signal arriving after the connection is gone does nothing. Descriptions are
 * created and applied through promises whose replies are stored as registry handles. The outcome
 * is then posted to the events_ queue, while follow-up work that needs webrtcbin, such as
 * replaying early candidates or reading mids, goes to the ops_ queue. Remote candidates wait until
 * a remote description exists, and local data channels wait until an offer or a local description.
 * close stops both queues first and then tears everything down once.
 */
#include "peer_connection.h"

#include <cstring>

#include "log.h"
#include "media_receive.h"
#include "sdp_tools.h"
#include "stats.h"
#include <gst/webrtc/icetransport.h>

namespace qora {

using PcBox = WeakBox<PeerConnection>;

PeerConnection::PeerConnection(std::shared_ptr<Factory> factory, std::vector<IceServer> servers,
                               const PeerConnectionCallback* cb)
    : factory_(std::move(factory)),
      servers_(std::move(servers)),
      policy_(address_policy_from_env()),
      events_("qora-pc"),
      ops_("qora-pc-ops") {
  // The callback table is copied, so the caller's struct does not need to outlive construction.
  if (cb) cb_ = *cb;
}

PeerConnection::~PeerConnection() { close(); }

// Runs as a sync handler on the thread that posts each message. Only errors and warnings are
// logged, and every message is dropped, so nothing queues up on a bus that no one reads.
static GstBusSyncReply on_bus_message(GstBus*, GstMessage* m, gpointer) {
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
    GError* e = nullptr;
    gchar* dbg = nullptr;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
      gst_message_parse_error(m, &e, &dbg);
    else
      gst_message_parse_warning(m, &e, &dbg);
    QLOG("%s from %s: %s", GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR ? "error" : "warning",
         GST_MESSAGE_SRC(m) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(m)) : "?", e ? e->message : "?");
    g_clear_error(&e);
    g_free(dbg);
  }
  gst_message_unref(m);  // a dropped message is ours to free; it holds its source
  return GST_BUS_DROP;
}

bool PeerConnection::start() {
  if (!ensure_gstreamer()) return false;
  GstElement* wb = gst_element_factory_make("webrtcbin", nullptr);
  if (!wb) {
    QLOG("webrtcbin is not available");
    return false;
  }
  pipe_ = gst_pipeline_new(nullptr);
  // The reference is taken before gst_bin_add takes over the floating one, so wb_ holds its own
  // reference, which close releases.
  wb_ = GST_ELEMENT(gst_object_ref(wb));
  // latency 0 corrupts frames; 50 ms keeps the jitter buffer small.
  g_object_set(wb_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
  gst_bin_add(GST_BIN(pipe_), wb);
  // ICE limits and servers are set while webrtcbin is still stopped, before the pipeline goes to
  // PLAYING.
  restrict_ice();
  apply_ice_servers();
  auto self = shared_from_this();
  // Each handler gets its own PcBox, freed by its destroy notify, and its id is kept so that close
  // can disconnect it.
  auto connect = [&](const char* sig, GCallback fn) {
    handlers_.push_back(g_signal_connect_data(wb_, sig, fn, PcBox::make(self), PcBox::destroy, GConnectFlags(0)));
  };
  connect("on-ice-candidate", G_CALLBACK(&PeerConnection::on_ice_candidate));
  connect("notify::ice-connection-state", G_CALLBACK(&PeerConnection::on_ice_state));
  connect("notify::ice-gathering-state", G_CALLBACK(&PeerConnection::on_gathering_state));
  connect("on-data-channel", G_CALLBACK(&PeerConnection::on_data_channel));
  connect("pad-added", G_CALLBACK(&PeerConnection::on_pad_added));
  connect("on-new-transceiver", G_CALLBACK(&PeerConnection::on_new_transceiver));
  GstBus* bus = gst_element_get_bus(pipe_);
  gst_bus_set_sync_handler(bus, on_bus_message, nullptr, nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipe_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    QLOG("peer connection pipeline does not start");
    return false;
  }
  return true;
}

void PeerConnection::restrict_ice() {
  GstWebRTCICE* ice = nullptr;
  g_object_get(wb_, "ice-agent", &ice, nullptr);
  if (!ice) return;
  // Only UDP candidates are gathered.
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  // libnice's UPnP-IGD multicasts from every interface whatever the address
  // restriction says: always off.
  GObject* agent = nullptr;
  // The underlying agent is read only if the ICE object has such a property; otherwise only
  // ice-tcp is changed.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    g_object_set(agent, "upnp", FALSE, nullptr);
    // Keep-alives as connectivity checks: a path that stops answering ends
    // as ICE failed instead of staying "connected" for good.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    g_object_unref(agent);
  }
  // Gathering is limited to the listed full addresses. Prefixes are enforced later, when
  // candidates are filtered through policy_.allows.
  for (const auto& a : policy_.allowed) {
    // Prefixes such as "10.0." cannot be gathered on; full addresses can.
    if (a.back() == '.' || a.back() == ':') continue;
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", a.c_str(), &ok);
    QDEBUG("ICE local address %s: %s", a.c_str(), ok ? "ok" : "refused");
  }
  gst_object_unref(ice);
}

// Drops the scheme, an optional "//" and any "user@" part, then takes the text up to ':', '?' or
// '/'. For example "stun:host1:3478" gives "host1", and a bracketed IPv6 host gives what lies
// between the brackets.
static std::string host_of(const std::string& url) {
  // stun:host:port, turn:host:port?transport=udp, turns:[v6]:port
  size_t c = url.find(':');
  if (c == std::string::npos) return "";
  std::string rest = url.substr(c + 1);
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find_first_of(":?/"));
}

void PeerConnection::apply_ice_servers() {
  bool stun_set = false;
  for (const auto& s : servers_) {
    std::string scheme = s.url.substr(0, s.url.find(':'));
    std::string host = host_of(s.url);
    // A server is used only if its host passes the policy. Under a restriction, a server given by
    // name rather than address is skipped unless an entry matches that name.
    if (policy_.restricted() && !policy_.allows(host)) {
      QDEBUG("ICE server %s skipped: outside the allowed addresses", host.c_str());
      continue;
    }
    // rest keeps the host, port and query, which are reused for the URI passed to webrtcbin.
    std::string rest = s.url.substr(s.url.find(':') + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    if (scheme == "stun" || scheme == "stuns") {
      if (stun_set) continue;  // webrtcbin takes one STUN server
      g_object_set(wb_, "stun-server", ("stun://" + rest).c_str(), nullptr);
      stun_set = true;
    } else if (scheme == "turn" || scheme == "turns") {
      // Escaping keeps a ':' or '@' in the credentials from splitting the URI's user-info wrongly.
      gchar* u = g_uri_escape_string(s.user.c_str(), nullptr, FALSE);
      gchar* p = g_uri_escape_string(s.password.c_str(), nullptr, FALSE);
      std::string uri = scheme + "://" + u + ":" + p + "@" + rest;
      g_free(u);
      g_free(p);
      gboolean ok = FALSE;
      g_signal_emit_by_name(wb_, "add-turn-server", uri.c_str(), &ok);
      QDEBUG("TURN server %s: %s", host.c_str(), ok ? "added" : "refused");  // never the credentials
    }
  }
}

// Returns a new reference that the caller must release, or null once close has begun, so callers
// never use an element that close is releasing.
GstElement* PeerConnection::webrtcbin_ref() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_ || !wb_) return nullptr;
  return GST_ELEMENT(gst_object_ref(wb_));
}

void PeerConnection::post_event(std::function<void(const PeerConnectionCallback&)> fn) {
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  // Holds only a weak pointer and checks closed_ when the job runs, so a queued callback does
  // nothing once the connection is closed or destroyed.
  events_.post([weak, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    fn(self->cb_);
  });
}

void PeerConnection::post_sdp(const SDPCallback& cb, std::function<void(const SDPCallback&)> fn) {
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  events_.post([weak, cb, fn = std::move(fn)] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    fn(cb);
  });
}

// ---- descriptions

struct SdpOp {
  // Weak, so a promise still pending does not keep a closed connection alive. The SdpOp itself is
  // freed by the promise's destroy notify.
  std::weak_ptr<PeerConnection> pc;
  SDPCallback cb{};
  bool has_cb = false;
  bool local = false;
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  AnswerPreferences prefs;
};

static bool promise_failed(GstPromise* p, std::string* why) {
  // Called from the change function, after the promise has settled. An interrupted or expired
  // promise counts as a failure.
  if (gst_promise_wait(p) != GST_PROMISE_RESULT_REPLIED) {
    *why = "no reply";
    return true;
  }
  const GstStructure* r = gst_promise_get_reply(p);
  if (r && gst_structure_has_field(r, "error")) {
    GError* e = nullptr;
    gst_structure_get(r, "error", G_TYPE_ERROR, &e, nullptr);
    *why = e ? e->message : "error";
    g_clear_error(&e);
    return true;
  }
  return false;
}

int PeerConnection::create_offer(const SDPCallback* cb) {
  GstElement* wb = webrtcbin_ref();
  if (!wb) return -1;
  // Channels are created first so that the offer includes the data-channel section.
  materialize_channels();
  {
    std::lock_guard<std::mutex> lk(mu_);
    // From now on, create_channel creates new channels right away instead of leaving them pending.
    offer_made_ = true;
  }
  auto* op = new SdpOp;
  op->pc = weak_from_this();
  if (cb) op->cb = *cb, op->has_cb = true;
  GstPromise* p = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* op = static_cast<SdpOp*>(d);
        auto self = op->pc.lock();
        std::string why;
        GstWebRTCSessionDescription* offer = nullptr;
        if (!promise_failed(p, &why))
          gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        // The change function releases the reference held by the creator; the emitter never
        // releases it after the emit.
        gst_promise_unref(p);
        if (!self) {
          if (offer) gst_webrtc_session_description_free(offer);
          return;
        }
        uint64_t h = 0;
        if (offer) {
          auto d = std::make_shared<SessionDescription>();
          announce_fragments(offer->sdp, kMaxMessageSize);
          d->type = "offer";
          d->text = take_gstr(gst_sdp_message_as_text(offer->sdp));
          gst_webrtc_session_description_free(offer);
          // A handle of 0 tells the callback that creation failed.
          h = registry_add_loose(d);
        } else {
          QLOG("create offer failed: %s", why.c_str());
        }
        if (op->has_cb)
          self->post_sdp(op->cb, [h](const SDPCallback& c) {
            if (c.create_sdp) c.create_sdp(c.arg, h, h ? RTC_SDP_SUCCESS : RTC_SDP_FAILURE);
          });
      },
      op, [](gpointer d) { delete static_cast<SdpOp*>(d); });
  g_signal_emit_by_name(wb, "create-offer", nullptr, p);
  gst_object_unref(wb);
  return 0;
}

int PeerConnection::create_answer(const SDPCallback* cb) {
  GstElement* wb = webrtcbin_ref();
  if (!wb) return -1;
  auto* op = new SdpOp;
  op->pc = weak_from_this();
  if (cb) op->cb = *cb, op->has_cb = true;
  GstPromise* p = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* op = static_cast<SdpOp*>(d);
        auto self = op->pc.lock();
        std::string why;
        GstWebRTCSessionDescription* ans = nullptr;
        if (!promise_failed(p, &why))
          gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &ans, nullptr);
        gst_promise_unref(p);
        if (!self) {
          if (ans) gst_webrtc_session_description_free(ans);
          return;
        }
        uint64_t h = 0;
        if (ans) {
          {
            std::lock_guard<std::mutex> lk(self->mu_);
            // Adds the transport-cc extension ids that were saved from the remote offer when it
            // was applied; mu_ guards them against that writer.
            add_transport_cc(ans->sdp, self->twcc_ids_);
          }
          announce_fragments(ans->sdp, kMaxMessageSize);
          auto d = std::make_shared<SessionDescription>();
          d->type = "answer";
          d->text = take_gstr(gst_sdp_message_as_text(ans->sdp));
          gst_webrtc_session_description_free(ans);
          h = registry_add_loose(d);
        } else {
          QLOG("create answer failed: %s", why.c_str());
        }
        if (op->has_cb)
          self->post_sdp(op->cb, [h](const SDPCallback& c) {
            if (c.create_sdp) c.create_sdp(c.arg, h, h ? RTC_SDP_SUCCESS : RTC_SDP_FAILURE);
          });
      },
      op, [](gpointer d) { delete static_cast<SdpOp*>(d); });
  g_signal_emit_by_name(wb, "create-answer", nullptr, p);
  gst_object_unref(wb);
  return 0;
}

static bool sdp_type_from_text(const std::string& t, GstWebRTCSDPType* out) {
  if (t == "offer") *out = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (t == "answer") *out = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (t == "pranswer") *out = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else if (t == "rollback") *out = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  else return false;
  return true;
}

int PeerConnection::set_description(const std::shared_ptr<SessionDescription>& d, bool local, const SDPCallback* cb) {
  if (!d) return -1;
  GstWebRTCSDPType type;
  // Only offer, answer, pranswer and rollback are accepted; any other type returns -1 with no
  // callback.
  if (!sdp_type_from_text(d->type, &type)) return -1;
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(d->text.c_str(), &msg) != GST_SDP_OK || !msg) {
    if (msg) gst_sdp_message_free(msg);
    return -1;
  }
  // A description with no media sections is refused, except for a rollback.
  if (gst_sdp_message_medias_len(msg) == 0 && type != GST_WEBRTC_SDP_TYPE_ROLLBACK) {
    gst_sdp_message_free(msg);
    return -1;
  }
  GstElement* wb = webrtcbin_ref();
  if (!wb) {
    gst_sdp_message_free(msg);
    return -1;
  }
  auto* op = new SdpOp;
  op->pc = weak_from_this();
  if (cb) op->cb = *cb, op->has_cb = true;
  op->local = local;
  op->type = type;
  // Answer preferences must be read from msg here, because the session description below takes
  // ownership of it.
  if (!local && type == GST_WEBRTC_SDP_TYPE_OFFER) compute_answer_preferences(msg, &op->prefs);
  bool remote_video = false, remote_audio = false;
  if (!local) remote_sending_media(msg, &remote_video, &remote_audio);
  // Known before any channel message can travel on this description.
  if (!local && type != GST_WEBRTC_SDP_TYPE_ROLLBACK) remote_fragments_->store(announced_fragments(msg));
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, msg);  // takes msg
  GstPromise* p = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* op = static_cast<SdpOp*>(d);
        auto self = op->pc.lock();
        std::string why;
        bool failed = promise_failed(p, &why);
        gst_promise_unref(p);
        if (!self) return;
        if (failed) {
          QLOG("set %s description failed: %s", op->local ? "local" : "remote", why.c_str());
        } else if (op->local) {
          self->local_description_applied();
        } else {
          if (op->type == GST_WEBRTC_SDP_TYPE_OFFER) {
            std::lock_guard<std::mutex> lk(self->mu_);
            // Saved only from an applied remote offer; create_answer reads these ids later.
            self->twcc_ids_ = op->prefs.twcc_ids;
          }
          // Answer only with codecs we decode; transceivers exist now.
          if (GstElement* wb = self->webrtcbin_ref()) {
            // Each entry maps an m-line index to the codec caps that are allowed for that
            // transceiver.
            for (auto& kv : op->prefs.caps) {
              GstWebRTCRTPTransceiver* t = nullptr;
              g_signal_emit_by_name(wb, "get-transceiver", gint(kv.first), &t);
              if (t) {
                g_object_set(t, "codec-preferences", kv.second, nullptr);
                gst_object_unref(t);
              }
            }
            gst_object_unref(wb);
          }
          self->remote_description_applied(op->type == GST_WEBRTC_SDP_TYPE_OFFER);
        }
        if (op->has_cb)
          self->post_sdp(op->cb, [failed](const SDPCallback& c) {
            if (c.set_sdp) c.set_sdp(c.arg, failed ? RTC_SDP_FAILURE : RTC_SDP_SUCCESS);
          });
      },
      op, [](gpointer d) { delete static_cast<SdpOp*>(d); });
  // The remote stream and its tracks are created, and announced once, before webrtcbin begins
  // applying the description.
  if (!local && (remote_video || remote_audio)) ensure_remote_stream(remote_video, remote_audio);
  g_signal_emit_by_name(wb, local ? "set-local-description" : "set-remote-description", desc, p);
  gst_webrtc_session_description_free(desc);
  gst_object_unref(wb);
  return 0;
}

// The swap and the setting of remote_set_ happen under the same lock as the check in
// add_candidate, so each candidate is either buffered before the swap or sent directly afterwards,
// never lost. The replay and the transport watch run on ops_, not on the thread delivering the
// promise reply.
void PeerConnection::remote_description_applied(bool) {
  std::vector<std::shared_ptr<Candidate>> early;
  {
    std::lock_guard<std::mutex> lk(mu_);
    remote_set_ = true;
    early.swap(early_candidates_);
  }
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  ops_.post([weak, early] {
    auto self = weak.lock();
    if (!self) return;
    for (auto& c : early) self->add_candidate(c);
    self->watch_ice_transport();
  });
}

void PeerConnection::local_description_applied() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Once local_set_ is set, create_channel creates new channels right away.
    local_set_ = true;
  }
  // Channels made before the answer open in-band now, no renegotiation.
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  ops_.post([weak] {
    if (auto self = weak.lock()) {
      self->materialize_channels();
      self->watch_ice_transport();
    }
  });
}

// Returns "" when closed or when webrtcbin holds no description of that side.
std::string PeerConnection::description_text(bool local) {
  GstElement* wb = webrtcbin_ref();
  if (!wb) return "";
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(wb, local ? "local-description" : "remote-description", &d, nullptr);
  gst_object_unref(wb);
  if (!d) return "";
  std::string s = take_gstr(gst_sdp_message_as_text(d->sdp));
  gst_webrtc_session_description_free(d);
  return s;
}

// ---- candidates

int PeerConnection::add_candidate(const std::shared_ptr<Candidate>& c) {
  if (!c) return -1;
  std::string text = c->text;
  // The candidate text is normalised before use: the "a=" prefix and trailing CR/LF are removed.
  if (text.rfind("a=", 0) == 0) text = text.substr(2);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  // An empty line marks the end of candidates, and there is nothing to give webrtcbin.
  if (text.empty()) return 0;  // end of candidates: nothing to do
  std::string addr = candidate_address(text);
  if (addr.empty()) return -1;
  if (!policy_.allows(addr)) {
    QDEBUG("remote candidate dropped: address outside the allowed ones");
    return -1;
  }
  if (c->mline_index < 0) return -1;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return -1;
    // Before a remote description exists, a copy holding the cleaned text is kept, and
    // remote_description_applied replays it.
    if (!remote_set_) {
      auto copy = std::make_shared<Candidate>(*c);
      copy->text = text;
      early_candidates_.push_back(copy);
      return 0;
    }
  }
  GstElement* wb = webrtcbin_ref();
  if (!wb) return -1;
  g_signal_emit_by_name(wb, "add-ice-candidate", guint(c->mline_index), text.c_str());
  gst_object_unref(wb);
  return 0;
}

void PeerConnection::on_ice_candidate(GstElement*, guint mline, gchar* cand, gpointer box) {
  auto self = PcBox::lock(box);
  // Runs on webrtcbin's thread for each gathered local candidate.
  if (!self || self->closed_ || !cand) return;
  std::string text = cand;
  std::string addr = candidate_address(text);
  // A candidate whose address cannot be parsed is not filtered and is still signalled.
  if (!addr.empty() && !self->policy_.allows(addr)) {
    QDEBUG("local candidate not signalled: address outside the allowed ones");
    return;
  }
  // The mid needs the local description, read off webrtcbin's thread.
  std::weak_ptr<PeerConnection> weak = self;
  self->ops_.post([weak, mline, text] {
    auto self = weak.lock();
    if (!self) return;
    GstElement* wb = self->webrtcbin_ref();
    if (!wb) return;
    auto c = std::make_shared<Candidate>();
    c->mline_index = int(mline);
    c->text = text;
    GstWebRTCSessionDescription* ld = nullptr;
    g_object_get(wb, "local-description", &ld, nullptr);
    gst_object_unref(wb);
    if (ld) {
      c->mid = media_mid(ld->sdp, mline);
      gst_webrtc_session_description_free(ld);
    }
    // When the local description has no mid for that m-line, the index as text is used, for
    // example "0".
    if (c->mid.empty()) c->mid = std::to_string(mline);
    uint64_t h = registry_add_loose(c);
    self->post_event([h](const PeerConnectionCallback& cb) {
      if (cb.generate_icecandidate) cb.generate_icecandidate(cb.arg, h);
    });
  });
}

// Reports webrtcbin's aggregate state. on_transport_state reports the transport's state, and both
// go through report_ice_state.
void PeerConnection::on_ice_state(GstElement* wb, GParamSpec*, gpointer box) {
  auto self = PcBox::lock(box);
  if (!self) return;
  GstWebRTCICEConnectionState st;
  g_object_get(wb, "ice-connection-state", &st, nullptr);
  self->report_ice_state(int(st));  // new, checking, connected, completed, failed, disconnected, closed = 0..6
}

void PeerConnection::on_transport_state(GObject* t, GParamSpec*, gpointer box) {
  auto self = PcBox::lock(box);
  if (!self) return;
  GstWebRTCICEConnectionState st;
  g_object_get(t, "state", &st, nullptr);
  self->report_ice_state(int(st));
}

void PeerConnection::report_ice_state(int v) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ || v == last_ice_state_) return;
    // The transport and webrtcbin both report; "connected" after
    // "completed" from the other source is no news.
    if (v == 2 && last_ice_state_ == 3) return;
    // Once the state has moved past "new" (0), a later "new" from either source is ignored. For
    // example, with 3 stored, a 2 or a 0 is dropped, while a 5 is reported.
    if (v == 0 && last_ice_state_ > 0) return;
    last_ice_state_ = v;
  }
  QDEBUG("ICE state %d", v);
  post_event([v](const PeerConnectionCallback& cb) {
    if (cb.icestate_changed) cb.icestate_changed(cb.arg, v);
  });
}

// Called after every applied description, but only the first transport found is watched. Its
// reference is kept in ice_transport_ until close disconnects the handler and releases it.
void PeerConnection::watch_ice_transport() {
  GstElement* wb = webrtcbin_ref();
  if (!wb) return;
  GstWebRTCICETransport* t = find_ice_transport(wb);
  gst_object_unref(wb);
  if (!t) return;
  std::lock_guard<std::mutex> lk(mu_);
  // A second caller, or one arriving after close, releases the transport it just found instead of
  // connecting again.
  if (ice_transport_ || closed_) {
    gst_object_unref(t);
    return;
  }
  ice_transport_ = G_OBJECT(t);
  ice_transport_handler_ = g_signal_connect_data(t, "notify::state", G_CALLBACK(&PeerConnection::on_transport_state),
                                                 PcBox::make(shared_from_this()), PcBox::destroy, GConnectFlags(0));
}

void PeerConnection::on_gathering_state(GstElement* wb, GParamSpec*, gpointer box) {
  auto self = PcBox::lock(box);
  if (!self) return;
  GstWebRTCICEGatheringState st;
  g_object_get(wb, "ice-gathering-state", &st, nullptr);
  int v = int(st);
  {
    std::lock_guard<std::mutex> lk(self->mu_);
    // Only real changes of the gathering state reach the callback.
    if (v == self->last_gathering_state_) return;
    self->last_gathering_state_ = v;
  }
  self->post_event([v](const PeerConnectionCallback& cb) {
    if (cb.icegathering_changed) cb.icegathering_changed(cb.arg, v);
  });
}

// ---- data channels

std::shared_ptr<DataChannel> PeerConnection::create_channel(const std::string& label, const DCCallback* cb,
                                                            bool ordered, int priority) {
  if (closed_) return nullptr;
  // The priority is clamped to 0..3 because it indexes kPriority in materialize.
  if (priority < 0) priority = 0;
  if (priority > 3) priority = 3;
  auto ch = std::make_shared<DataChannel>(label, ordered, priority, false);
  ch->owner = weak_from_this();
  ch->remote_fragments = remote_fragments_;
  ch->observe(cb);
  bool now;
  {
    std::lock_guard<std::mutex> lk(mu_);
    channels_.push_back(ch);
    // Before an offer or a local description, the channel stays in channels_ and
    // materialize_channels creates it later.
    now = offer_made_ || local_set_;
  }
  ch->handle = registry_add(ch);
  if (now) materialize(ch);
  return ch;
}

void PeerConnection::materialize_channels() {
  std::vector<std::shared_ptr<DataChannel>> todo;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Channels made by the remote end, channels already attached and closed channels are skipped,
    // so repeated calls create nothing twice.
    for (auto& c : channels_)
      if (!c->created_by_remote && !c->attached() && !c->closed()) todo.push_back(c);
  }
  for (auto& c : todo) materialize(c);
}

void PeerConnection::materialize(const std::shared_ptr<DataChannel>& ch) {
  GstElement* wb = webrtcbin_ref();
  if (!wb) return;
  static const GstWebRTCPriorityType kPriority[] = {GST_WEBRTC_PRIORITY_TYPE_VERY_LOW, GST_WEBRTC_PRIORITY_TYPE_LOW,
                                                    GST_WEBRTC_PRIORITY_TYPE_MEDIUM, GST_WEBRTC_PRIORITY_TYPE_HIGH};
  GstStructure* opts = gst_structure_new("config", "ordered", G_TYPE_BOOLEAN, ch->ordered ? TRUE : FALSE, "priority",
                                         GST_TYPE_WEBRTC_PRIORITY_TYPE, kPriority[ch->priority], nullptr);
  GstWebRTCDataChannel* gch = nullptr;
  g_signal_emit_by_name(wb, "create-data-channel", ch->label.c_str(), opts, &gch);
  gst_structure_free(opts);
  gst_object_unref(wb);
  if (!gch) {
    QLOG("data channel '%s' could not be created", ch->label.c_str());
    return;
  }
  ch->attach(gch);
  // gch is the reference returned by the signal, and it is released once attach has run.
  g_object_unref(gch);
}

void PeerConnection::on_data_channel(GstElement*, GstWebRTCDataChannel* gch, gpointer box) {
  auto self = PcBox::lock(box);
  if (!self || self->closed_) return;
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  g_object_get(gch, "label", &label, "ordered", &ordered, nullptr);
  auto ch = std::make_shared<DataChannel>(take_gstr(label), ordered, 0, true);
  ch->owner = self;
  ch->remote_fragments = self->remote_fragments_;
  // Attached before registration because messages can follow at once. If close wins the race
  // below, the channel is not kept and the callback is never told.
  ch->attach(gch);  // synchronously: messages may follow at once
  {
    std::lock_guard<std::mutex> lk(self->mu_);
    if (self->closed_) return;
    self->channels_.push_back(ch);
  }
  uint64_t h = ch->handle = registry_add(ch);
  self->post_event([h](const PeerConnectionCallback& cb) {
    if (cb.open_datachannel) cb.open_datachannel(cb.arg, h);
  });
}

// Removes the first entry that holds this pointer; an unknown pointer is ignored.
void PeerConnection::forget_channel(const DataChannel* ch) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto it = channels_.begin(); it != channels_.end(); ++it)
    if (it->get() == ch) {
      channels_.erase(it);
      return;
    }
}

// ---- remote media

void PeerConnection::ensure_remote_stream(bool video, bool audio) {
  uint64_t announce = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return;
    if (!remote_stream_) {
      remote_stream_ = std::make_shared<MediaStream>();
      remote_stream_->remote = true;
      remote_stream_->label = "remote";
      remote_stream_handle_ = registry_add(remote_stream_);
      announce = remote_stream_handle_;
    }
    std::lock_guard<std::mutex> slk(remote_stream_->mu);
    if (video && !remote_stream_->video) {
      auto t = std::make_shared<Track>();
      t->kind = TrackKind::Video;
      t->remote = true;
      t->label = "remote-video";
      // Only video tracks get a frame delivery, which the video receiver feeds.
      t->delivery = std::make_shared<FrameDelivery>("qora-video");
      remote_stream_->video = t;
      remote_stream_->video_handle = registry_add(t);
    }
    if (audio && !remote_stream_->audio) {
      auto t = std::make_shared<Track>();
      t->kind = TrackKind::Audio;
      t->remote = true;
      t->label = "remote-audio";
      remote_stream_->audio = t;
      remote_stream_->audio_handle = registry_add(t);
    }
  }
  if (announce)
    post_event([announce](const PeerConnectionCallback& cb) {
      if (cb.add_stream) cb.add_stream(cb.arg, announce);
    });
}

// Turns NACK on for every transceiver webrtcbin makes, including those created from remote
// descriptions.
void PeerConnection::on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* t, gpointer) {
  g_object_set(t, "do-nack", TRUE, nullptr);
}

void PeerConnection::on_pad_added(GstElement*, GstPad* pad, gpointer box) {
  auto self = PcBox::lock(box);
  if (!self || self->closed_ || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // When no caps have been fixed yet, the pad's possible caps are queried instead.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string media, enc;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* m = gst_structure_get_string(s, "media")) media = m;
    if (const char* e = gst_structure_get_string(s, "encoding-name")) enc = e;
  }
  if (caps) gst_caps_unref(caps);
  // Encoding names are upper-cased, so "vp8" becomes "VP8" for the receiver and for track->codec.
  for (auto& ch : enc) ch = char(g_ascii_toupper(ch));
  bool video = media == "video", audio = media == "audio";
  self->ensure_remote_stream(video, audio);
  std::shared_ptr<Track> track;
  bool first;
  GstElement* pipe;
  {
    std::lock_guard<std::mutex> lk(self->mu_);
    if (self->closed_ || !self->pipe_ || !self->remote_stream_) return;
    pipe = self->pipe_;
    if (video) {
      first = !self->video_linked_;
      self->video_linked_ = true;
      track = self->remote_stream_->video;
    } else if (audio) {
      first = !self->audio_linked_;
      self->audio_linked_ = true;
      track = self->remote_stream_->audio;
    } else {
      first = false;
    }
  }
  QDEBUG("remote %s pad (%s)", media.c_str(), enc.c_str());
  // Only the first video pad and the first audio pad are decoded. Later pads, or pads of any other
  // media, go to a discarding sink.
  if (!first || !track) {
    link_discard(pipe, pad);
  } else if (video) {
    {
      std::lock_guard<std::mutex> tlk(track->mu);
      track->codec = enc;
    }
    link_video_receiver(pipe, pad, enc, track);
  } else {
    // Audio plays to fakesink unless the factory has a Device module. The output probe runs once
    // per module, and its result is cached in output_factory.
    std::string out = "fakesink";
    auto module = self->factory_ ? self->factory_->audio : nullptr;
    if (module) {
      std::lock_guard<std::mutex> lk(module->mu);
      if (module->kind == AudioModuleKind::Device) {
        if (module->output_factory.empty()) module->output_factory = probe_audio_output();
        out = module->output_factory;
      }
      // Registering the track lets refresh_playout mute or unmute it when playout stops or starts.
      module->playout_tracks.push_back(track);
    }
    track->audio = module;
    link_audio_receiver(pipe, pad, track, out);
  }
}

// ---- local media

int PeerConnection::add_track(const std::shared_ptr<Track>& track) {
  if (!track || track->remote) return -1;
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_ || !pipe_) return -1;
  // Adding a track that is already sent succeeds and does nothing.
  for (auto& t : sent_tracks_)
    if (t == track) return 0;
  if (track->kind == TrackKind::Video) {
    // A local video track without a source has nothing to send.
    if (!track->source) return -1;
    std::string codec;
    if (factory_) {
      std::lock_guard<std::mutex> flk(factory_->mu);
      codec = factory_->video_codec;
    }
    // An empty factory codec ends up as H264, because VideoSendBranch::create selects VP8 only by
    // name.
    auto branch = VideoSendBranch::create(pipe_, wb_, track, codec);
    if (!branch) return -1;
    // From here on, the source calls the branch's on_frame with each frame.
    track->source->add_sink(branch);
    video_branches_.push_back(branch);
  } else {
    if (!link_audio_sender(pipe_, wb_, track)) return -1;
  }
  sent_tracks_.push_back(track);
  return 0;
}

int PeerConnection::add_stream(const std::shared_ptr<MediaStream>& stream) {
  if (!stream) return -1;
  std::shared_ptr<Track> v, a;
  {
    std::lock_guard<std::mutex> lk(stream->mu);
    v = stream->video;
    a = stream->audio;
  }
  int rc = 0;
  // Both tracks are tried even if the first fails, and a success is not undone when the other
  // fails.
  if (v && add_track(v) != 0) rc = -1;
  if (a && add_track(a) != 0) rc = -1;
  return rc;
}

bool PeerConnection::sends_track(const Track* track) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& t : sent_tracks_)
    if (t.get() == track) return true;
  return false;
}

int PeerConnection::set_bitrate(const Track* track, int start_kbps, int min_kbps, int max_kbps) {
  // The start rate wins, otherwise the maximum, and the result is clamped to whichever bounds are
  // positive. For example, start 5000 and max 2000 give 2000; start 100 and min 300 give 300; all
  // zeros change nothing.
  int target = start_kbps > 0 ? start_kbps : max_kbps;
  if (max_kbps > 0 && target > max_kbps) target = max_kbps;
  if (min_kbps > 0 && target < min_kbps) target = min_kbps;
  if (target <= 0) return 0;
  std::lock_guard<std::mutex> lk(mu_);
  // A null track applies the rate to every video branch.
  for (auto& b : video_branches_)
    if (!track || b->track.get() == track) b->set_bitrate_kbps(target);
  return 0;
}

// ---- statistics

int PeerConnection::get_stats(const StatsCallback* cb) {
  if (!cb || closed_) return -1;
  StatsCallback rec = *cb;
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  // The report is built and delivered on the events_ queue as a single "report" entry, followed by
  // complete.
  events_.post([weak, rec] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    std::string json = self->build_stats_json();
    int64_t ts = g_get_real_time();
    if (rec.get_stats) rec.get_stats(rec.arg, rec.pc, "report", ts, "report", "report", json.c_str());
    if (rec.complete) rec.complete(rec.arg, rec.pc);
  });
  return 0;
}

std::string PeerConnection::build_stats_json() {
  StatsInput in;
  GstElement* wb = webrtcbin_ref();
  // A closed connection reports an empty JSON array.
  if (!wb) return "[]";
  collect_transport_stats(wb, &in);
  gst_object_unref(wb);
  std::vector<std::shared_ptr<DataChannel>> chans;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // The channel list is copied under the lock, and each channel is queried after it is released.
    chans = channels_;
    if (remote_stream_) {
      std::lock_guard<std::mutex> slk(remote_stream_->mu);
      in.remote_video = remote_stream_->video;
      in.remote_audio = remote_stream_->audio;
    }
    for (auto& b : video_branches_) in.video_frames_sent += b->frames_sent();
    in.ice_state = last_ice_state_;
  }
  for (auto& c : chans) {
    DataChannelStats s;
    s.label = c->label;
    s.id = c->stream_id();
    s.state = c->state();
    c->statistics(nullptr, &s.messages_sent, &s.messages_received, &s.bytes_sent, &s.bytes_received);
    in.channels.push_back(s);
  }
  return stats_report_json(in, g_get_real_time());
}

// ---- teardown

void PeerConnection::close() {
  // Only the first caller goes on. Both queues are closed before anything else, so no posted
  // callback or operation starts after this point.
  if (closed_.exchange(true)) return;
  events_.close();  // from here on no callback of this connection starts
  ops_.close();
  std::vector<std::shared_ptr<DataChannel>> chans;
  std::vector<std::shared_ptr<VideoSendBranch>> branches;
  std::shared_ptr<MediaStream> stream;
  std::vector<unsigned long> handlers;
  GstElement *pipe, *wb;
  {
    // Everything is moved out under the lock and torn down after it is released.
    std::lock_guard<std::mutex> lk(mu_);
    chans.swap(channels_);
    branches.swap(video_branches_);
    stream = std::move(remote_stream_);
    handlers.swap(handlers_);
    pipe = pipe_;
    wb = wb_;
    pipe_ = wb_ = nullptr;
    if (ice_transport_) {
      g_signal_handler_disconnect(ice_transport_, ice_transport_handler_);
      g_object_unref(ice_transport_);
      ice_transport_ = nullptr;
    }
    sent_tracks_.clear();
    early_candidates_.clear();
  }
  for (auto& c : chans) {
    registry_take(c->handle);
    c->close();
  }
  for (auto& b : branches) {
    // The branch is removed from its source before detach, so the source stops delivering frames
    // to it.
    if (b->track->source) b->track->source->remove_sink(b.get());
    b->detach();
  }
  if (stream) {
    registry_take(remote_stream_handle_);
    std::lock_guard<std::mutex> slk(stream->mu);
    if (stream->video) {
      registry_take(stream->video_handle);
      if (stream->video->delivery) stream->video->delivery->close();
    }
    if (stream->audio) registry_take(stream->audio_handle);
  }
  if (wb) {
    // Signal handlers are disconnected before the pipeline stops, so no handler runs during
    // teardown.
    for (auto h : handlers) g_signal_handler_disconnect(wb, h);
  }
  if (pipe) {
    // Going to NULL releases webrtcbin's resources before the last references are dropped.
    gst_element_set_state(pipe, GST_STATE_NULL);
    QDEBUG("pipeline references at close: %d", int(GST_OBJECT_REFCOUNT_VALUE(pipe)));
    gst_object_unref(pipe);
  }
  if (wb) {
    QDEBUG("webrtcbin references at close: %d", int(GST_OBJECT_REFCOUNT_VALUE(wb)));
    gst_object_unref(wb);
  }
}

}  // namespace qora
