/*
 * Parses the comma-separated address list and decides whether an address falls inside it. Each
 * entry is either a full address, which must match exactly, or a prefix ending in '.' or ':',
 * which matches any address that starts with it. An empty list allows everything.
 * candidate_address pulls the fifth token out of an ICE candidate line so that its address can be
 * checked.
 */
#include "net_policy.h"

#include <cstdlib>
#include <sstream>

namespace qora {

static std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  // Text made only of whitespace has no first non-space character and trims to empty.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

AddressPolicy parse_address_policy(const std::string& list) {
  AddressPolicy p;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = trim(item);
    // Empty items, as in "a,,b" or a trailing comma, are skipped, so an unset variable gives an
    // empty, unrestricted policy.
    if (!item.empty()) p.allowed.push_back(item);
  }
  return p;
}

AddressPolicy address_policy_from_env() {
  const char* v = std::getenv("QORA_ICE_LOCAL_ADDRESSES");
  return parse_address_policy(v ? v : "");
}

bool AddressPolicy::allows(const std::string& address) const {
  if (allowed.empty()) return true;
  // With a restriction in place, an empty address (for example from a line that failed to parse)
  // is refused.
  if (address.empty()) return false;
  for (const auto& prefix : allowed) {
    if (address.compare(0, prefix.size(), prefix) != 0) continue;
    // "10.0.0.1" must not admit "10.0.0.12": a full address matches whole.
    if (address.size() == prefix.size()) return true;
    char last = prefix.back();
    if (last == '.' || last == ':') return true;
  }
  return false;
}

std::string candidate_address(const std::string& candidate) {
  std::string c = candidate;
  if (c.rfind("a=", 0) == 0) c = c.substr(2);
  if (c.rfind("candidate:", 0) != 0) return "";
  std::stringstream ss(c);
  std::string tok;
  // The address is the fifth token: "candidate:1 1 UDP 2130706431 <addr> ..." gives <addr>. Fewer
  // than five tokens give "".
  for (int i = 0; i < 5; i++)
    if (!(ss >> tok)) return "";
  return tok;
}

}  // namespace qora
