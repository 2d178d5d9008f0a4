// Which addresses ICE may use: QORA_ICE_LOCAL_ADDRESSES (comma-separated)
// names the local addresses to gather on; candidates, local or remote, whose
// address does not start with one of them are dropped.
#pragma once

#include <string>
#include <vector>

namespace qora {

struct AddressPolicy {
  std::vector<std::string> allowed;  // empty = no restriction
  bool restricted() const { return !allowed.empty(); }
  bool allows(const std::string& address) const;
};

AddressPolicy address_policy_from_env();
AddressPolicy parse_address_policy(const std::string& list);

// Address field of "candidate:<foundation> <component> <proto> <prio> <addr> ..."
// (an "a=" prefix is accepted); empty when the text is not a candidate line.
std::string candidate_address(const std::string& candidate);

}  // namespace qora
