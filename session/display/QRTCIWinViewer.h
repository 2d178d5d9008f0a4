// The viewer component as the main window, the pipe handler and the session
// controller see it.
#pragma once

#include "session/display/QRTCHostPC.h"

#include <chrono>
#include <cstdint>
#include <string>

class IWinViewer {
public:
    virtual ~IWinViewer() = default;

    virtual std::string IdRemoteHost() const = 0;
    virtual THostPC& HostPC() = 0;
    virtual void SetLastContact(std::chrono::steady_clock::time_point when) = 0;
    virtual std::chrono::steady_clock::time_point LastContact() const = 0;
    // Sends a chat message (JSON text) to the remote computer.
    virtual bool SendChatMessage(const std::string& json) = 0;
    virtual std::string SessionId() const = 0;
    virtual void SetSessionId(const std::string& id) = 0;
    virtual void SetOnlyViewing(bool on) = 0;
    virtual void SetActiveMonitor(int monitor) = 0;
    virtual void SetAdviceToUpdateHost(bool on) = 0;
    // Size of the remote desktop; throws std::invalid_argument on sizes it refuses.
    virtual void SetDesktop(int width, int height) = 0;
    virtual int64_t EffectiveConnectionTime() const = 0;
    // The remote program's version as one integer (0 while unknown).
    virtual int64_t RemoteFullVersion() const = 0;
};
