// Shared bits of the C entry points: no exception ever crosses the C
// boundary, and result buffers are always zero-terminated.
#pragma once

#include <cstring>
#include <string>

#include "../include/QuorvelQORA.h"
#include "log.h"

#define QORA_GUARD(fallback, ...)                                \
  try {                                                          \
    __VA_ARGS__                                                  \
  } catch (const std::exception& e) {                            \
    QLOG("%s: %s", __func__, e.what());                          \
    return fallback;                                             \
  } catch (...) {                                                \
    QLOG("%s: unexpected failure", __func__);                    \
    return fallback;                                             \
  }

namespace qora {

inline std::string str_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// Copies text into buf (size bytes, always terminated when size > 0).
// Returns true when the whole text fitted.
inline bool copy_out(const std::string& text, char* buf, int size) {
  if (!buf || size <= 0) return false;
  size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
  return n == text.size();
}

}  // namespace qora
