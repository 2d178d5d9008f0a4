// Messages over 64 KiB between two of our engines. The SCTP stack under
// webrtcbin hands a message longer than its partial-delivery point (64 KiB)
// to the data channel in pieces, with nothing marking where the message
// ends, so the receiver cannot put it back together. Between two engines
// that both announce it in their descriptions (kFragmentsAttribute), every
// message on an ordered channel travels as one or more wire messages of at
// most kWireMessageMax bytes: a flag byte, then a slice of the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qora {

// Media-level attribute on the data-channel m-line; its value is the
// largest message the announcing end puts back together.
extern const char* const kFragmentsAttribute;

// Never above the partial-delivery point, so each wire message arrives whole.
constexpr size_t kWireMessageMax = 64 * 1024;
constexpr size_t kFragmentPayloadMax = kWireMessageMax - 1;

enum FragmentFlag : uint8_t {
  kFragmentMore = 0,  // more of this message follows
  kFragmentLast = 1,  // ends the message
};

// Puts messages back together from their wire messages, in arrival order.
class FragmentJoiner {
 public:
  explicit FragmentJoiner(size_t max_message) : max_message_(max_message) {}

  enum class Result { Partial, Complete, Dropped };
  // Takes one wire message. Complete: *out holds the whole message. Dropped:
  // the wire message was malformed or the message grew over the limit; the
  // rest of that message is skipped up to its last fragment.
  Result Add(const uint8_t* wire, size_t n, std::shared_ptr<std::vector<uint8_t>>* out);

 private:
  const size_t max_message_;
  std::shared_ptr<std::vector<uint8_t>> partial_;
  bool skipping_ = false;
};

}  // namespace qora
