// Entry points: data channels.
#include "api_util.h"
#include "peer_connection.h"

using namespace qora;

extern "C" {

// Returns the new channel's handle, or 0 when the connection handle is unknown, the label is null,
// or create_channel gives back nothing; any nonzero ordered value means ordered delivery.
uint64_t rtc_create_datachannel(uint64_t pc, const char* label, const DCCallback* callback, int ordered,
                                int priority) {
  QORA_GUARD(0, {
    auto p = lookup<PeerConnection>(pc);
    if (!p || !label) return 0;
    auto ch = p->create_channel(label, callback, ordered != 0, priority);
    return ch ? ch->handle : 0;
  })
}

int rtc_datachannel_observe(uint64_t channel, const DCCallback* callback) {
  QORA_GUARD(-1, {
    auto ch = lookup<DataChannel>(channel);
    if (!ch) return -1;
    ch->observe(callback);
    return 0;
  })
}

// Returns 1 only when the channel exists and send succeeds; this and rtc_send_dataByte differ only
// in the third send argument, true here and false there.
int rtc_send_data(uint64_t channel, const char* data, int length) {
  QORA_GUARD(0, {
    auto ch = lookup<DataChannel>(channel);
    return ch && ch->send(reinterpret_cast<const uint8_t*>(data), length, true) ? 1 : 0;
  })
}

int rtc_send_dataByte(uint64_t channel, const uint8_t* data, int length) {
  QORA_GUARD(0, {
    auto ch = lookup<DataChannel>(channel);
    return ch && ch->send(data, length, false) ? 1 : 0;
  })
}

int64_t rtc_get_buffered_amount(uint64_t channel) {
  QORA_GUARD(-1, {
    auto ch = lookup<DataChannel>(channel);
    return ch ? ch->buffered_amount() : -1;
  })
}

int rtc_wait_buffered_amount_low(uint64_t channel, int64_t threshold, int timeout_ms) {
  QORA_GUARD(-1, {
    auto ch = lookup<DataChannel>(channel);
    return ch ? ch->wait_buffered_below(threshold, timeout_ms) : -1;
  })
}

int rtc_get_dc_statistics(uint64_t channel, int64_t* max_send_queue_size, int64_t* messages_sent,
                          int64_t* messages_received, int64_t* bytes_sent, int64_t* bytes_received) {
  QORA_GUARD(0, {
    auto ch = lookup<DataChannel>(channel);
    if (!ch) return 0;
    ch->statistics(max_send_queue_size, messages_sent, messages_received, bytes_sent, bytes_received);
    return 1;
  })
}

// take drops the handle first, so later lookups of it fail; the owning connection forgets the
// channel only if it is still alive, and is skipped otherwise.
int rtc_close_datachannel(uint64_t channel) {
  QORA_GUARD(-1, {
    auto ch = take<DataChannel>(channel);
    if (!ch) return -1;
    ch->close();
    if (auto p = ch->owner.lock()) p->forget_channel(ch.get());
    return 0;
  })
}

int rtc_get_datachannel_state(uint64_t channel) {
  QORA_GUARD(-1, {
    auto ch = lookup<DataChannel>(channel);
    return ch ? ch->state() : -1;
  })
}

// Returns the full label length, not how much copy_out wrote, so a caller can compare it with
// label_size.
int rtc_get_datachannel_label(uint64_t channel, char* label, int label_size) {
  QORA_GUARD(-1, {
    auto ch = lookup<DataChannel>(channel);
    if (!ch) return -1;
    copy_out(ch->label, label, label_size);
    return int(ch->label.size());
  })
}

}  // extern "C"
