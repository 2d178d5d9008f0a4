/*
 * Polls a predicate with sleeps until it holds or a deadline passes.
 */
#include "Wait.h"

#include <thread>

namespace qora::test {

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds every)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A predicate already true returns at once, without sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace qora::test
