// The pipe to the host application as the session sees it; the local-socket
// transport implements it in the Qt program, tests with a recording pipe.
#pragma once

#include <string>

class IHostPipe {
public:
    virtual ~IHostPipe() = default;
    // Any thread, in call order: sent at once on the main thread, queued to
    // it from any other (true then).
    virtual bool TryToSendToClient(const std::string& msg) = 0;
    // Waits until what was written has left for the host application.
    virtual void FlushAll(int limitMs) = 0;
    // Stops accepting and reading (the process is about to end).
    virtual void StopListening() = 0;
};
