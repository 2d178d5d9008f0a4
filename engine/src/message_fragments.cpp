/*
 * Rebuilds whole messages from wire messages, each made of one flag byte and a slice of the
 * message. It keeps at most one partly joined message and a skipping flag. Malformed input or a
 * message over max_message_ discards what has been gathered and skips the remaining slices of that
 * message until its last one. For example, with a limit of 100, 90 bytes held and a 20-byte slice
 * that is not the last, the message is dropped and everything up to its last slice is ignored.
 */
#include "message_fragments.h"

namespace qora {

const char* const kFragmentsAttribute = "x-qora-message-fragments";

FragmentJoiner::Result FragmentJoiner::Add(const uint8_t* wire, size_t n, std::shared_ptr<std::vector<uint8_t>>* out) {
  if (!wire || n == 0 || n > kWireMessageMax || (wire[0] != kFragmentMore && wire[0] != kFragmentLast)) {
    // The rest of the message it belonged to cannot be trusted either.
    partial_.reset();
    // A malformed wire message that still carries the last flag ends the bad message itself, so
    // skipping is not needed.
    skipping_ = !(wire && n > 0 && wire[0] == kFragmentLast);
    return Result::Dropped;
  }
  const bool last = wire[0] == kFragmentLast;
  const uint8_t* payload = wire + 1;
  const size_t len = n - 1;
  if (skipping_) {
    if (last) skipping_ = false;
    return Result::Dropped;
  }
  const size_t have = partial_ ? partial_->size() : 0;
  if (have + len > max_message_) {
    partial_.reset();
    skipping_ = !last;
    return Result::Dropped;
  }
  // A single-slice message is copied out directly and never touches partial_.
  if (last && !partial_) {
    *out = std::make_shared<std::vector<uint8_t>>(payload, payload + len);
    return Result::Complete;
  }
  if (!partial_) partial_ = std::make_shared<std::vector<uint8_t>>();
  partial_->insert(partial_->end(), payload, payload + len);
  if (!last) return Result::Partial;
  *out = std::move(partial_);
  partial_.reset();
  return Result::Complete;
}

}  // namespace qora
