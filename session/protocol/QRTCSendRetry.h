// The retry rule every guarded send follows: attempt at once; before each
// further attempt give up when more than msTimeout ms have passed since the
// first, else pause 50 ms. An attempt can also end the whole send at once.
#pragma once

#include <chrono>
#include <functional>

namespace qrtc {

enum class TAttempt { Sent, Refused, GiveUp };

constexpr std::chrono::milliseconds kSendRetryPause{50};

bool RetrySend(const std::function<std::chrono::steady_clock::time_point()>& now,
               const std::function<void(std::chrono::milliseconds)>& sleep, int msTimeout,
               const std::function<TAttempt()>& attempt);

} // namespace qrtc
