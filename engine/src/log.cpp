#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qora {
namespace {

int level_from_env() {
  const char* v = std::getenv("QORA_ENGINE_DEBUG");
  if (!v || !*v || std::strcmp(v, "0") == 0) return 0;
  int n = std::atoi(v);
  return n > 0 ? n : 2;
}

std::atomic<int> g_level{level_from_env()};
std::atomic<int> g_env_level{level_from_env()};

}  // namespace

void set_log_level(int level) {
  // The environment switch wins: a viewer asking for level 2 must not flood
  // stderr unless the operator wants it.
  int env = g_env_level.load();
  g_level = env > 0 ? (level > env ? level : env) : 0;
}

int log_level() { return g_level.load(); }

void logf(int level, const char* fmt, ...) {
  if (level > g_level.load()) return;
  static std::mutex m;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lk(m);
  std::fprintf(stderr, "[qora-engine] %s\n", buf);
}

}  // namespace qora
