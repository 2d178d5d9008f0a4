// Applies the host application's commands to the main window.
//
// Plain C++: the window is reached only through IRemoterdDesktopView, the
// clock and the shared-screenshot release are injected, so every command is
// exercised without a display.
#pragma once

#include "hostlink/UN_PipeMessages.h"

#include <chrono>
#include <functional>
#include <string>

class IRemoterdDesktopView;

class THostCommandHandler {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit THostCommandHandler(IRemoterdDesktopView& view);

    void SetReleaseScreenshot(std::function<void()> release) { m_releaseScreenshot = std::move(release); }
    void SetClock(SteadyClock clock) { m_clock = std::move(clock); }

    // One complete line from the pipe.
    void HandleLine(const std::string& line);
    void Handle(const TPipeIncoming& in, const std::string& line);

private:
    void OnActDone(const TPipeJson& doc);
    void OnHello(const TPipeJson& doc);
    void OnIsHostOn(const TPipeJson& doc);
    void OnSendChatMsg(const TPipeJson& doc);
    void OnSecLTxt(const TPipeJson& doc);
    void OnSecLFil(const TPipeJson& doc);
    void OnReClFi(const TPipeJson& doc);
    void OnGrpAdb(const TPipeJson& doc);
    void OnTabAdd();
    void OnConToHost(const TPipeJson& doc);

    IRemoterdDesktopView& m_view;
    std::function<void()> m_releaseScreenshot;
    SteadyClock m_clock;
};
