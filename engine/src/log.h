// Sparse diagnostics on stderr, only when QORA_ENGINE_DEBUG is set (or a
// debug level was asked for). Never pass secrets here.
#pragma once

namespace qora {

void set_log_level(int level);
int log_level();
void logf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qora

#define QLOG(...) ::qora::logf(1, __VA_ARGS__)
#define QDEBUG(...) ::qora::logf(2, __VA_ARGS__)
