/*
 * Repeats one send attempt under a time limit, with the clock and the sleep passed in so callers
 * and tests control them.
 */
#include "session/protocol/QRTCSendRetry.h"

namespace qrtc {

bool RetrySend(const std::function<std::chrono::steady_clock::time_point()>& now,
               const std::function<void(std::chrono::milliseconds)>& sleep, int msTimeout,
               const std::function<TAttempt()>& attempt)
{
    const auto start = now();
    for (bool first = true;; first = false) {
        if (!first) {
            // The first attempt skips this check, so even msTimeout 0 tries once. The limit is
            // measured from the first attempt, and the pause comes before each retry.
            if (now() - start > std::chrono::milliseconds(msTimeout))
                return false;
            sleep(kSendRetryPause);
        }
        switch (attempt()) {
        case TAttempt::Sent: return true;
        case TAttempt::GiveUp: return false;
        case TAttempt::Refused: break;
        }
    }
}

} // namespace qrtc
