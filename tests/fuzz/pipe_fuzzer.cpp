// libFuzzer target: arbitrary bytes arriving on the pipe from the host
// application, through the line assembler, the line parser and the command
// handler into a real session (no engine library, no window).
#include "hostlink/UN_HostAcks.h"
#include "hostlink/UN_HostCommands.h"
#include "hostlink/UN_HostPipe.h"
#include "hostlink/UN_PipeFraming.h"
#include "session/core/QRTCViewerSession.h"
#include "session/engine/WebrtcClientVcl.h"
#include "session/protocol/QRTCReceiveWorkers.h"

#include <openssl/crypto.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

class NullPipe : public IHostPipe {
public:
    bool TryToSendToClient(const std::string&) override { return true; }
    void FlushAll(int) override {}
    void StopListening() override {}
};

class NullWindow : public ISessionWindow {
public:
    void ShowStatus(const std::string&) override {}
    void ShowSessionDuration(const std::string&) override {}
    void ShowTitle(const std::string&, const std::string&, const std::string&) override {}
    void UpdateButtons(const std::string&) override {}
    void ShowMonitorButtons(int, int) override {}
    void ShowHostTexts(const std::string&, const std::string&, const std::string&) override {}
    void ShowVideoQuality(int) override {}
    void ShowMainWindow() override {}
    void BringToFront() override {}
    void HideMainWindow() override {}
    int64_t WindowHandle() override { return 1; }
    void SaveGeometry() override {}
    bool AskQuestion(const std::string&, const std::string&, int) override { return false; }
    void EndProcess() override {}
};

class InlineMain : public IMainThread {
public:
    // Only the fuzzer's own thread is the main one: work the session moves
    // off it must not find itself on the main thread again and move on forever.
    bool IsMainThread() const override { return std::this_thread::get_id() == m_main; }
    void Post(std::function<void()> work) override { work(); }
    void PumpEvents(int) override {}

private:
    std::thread::id m_main = std::this_thread::get_id();
};

struct Fixture {
    Fixture()
    {
        // Waits for the host application pass at once on a clock of our own.
        GF_HostAcks().SetClock([this] { return now; }, [this](std::chrono::milliseconds d) { now += d; });
        TViewerSessionDeps deps;
        deps.Client = qrtc::TWebRtcClientVcl::Create("/nonexistent-engine-folder/");
        deps.Window = &window;
        deps.Main = &main;
        deps.Now = [this] { return now; };
        deps.Sleep = [](std::chrono::milliseconds) {};
        deps.RunDetached = [](std::function<void()> work) { work(); };
        session = TViewerSession::Create(std::move(deps));
        session->SetPipe(&pipe);
        handler = std::make_unique<THostCommandHandler>(*session);
    }
    std::chrono::steady_clock::time_point now{};
    NullPipe pipe;
    NullWindow window;
    InlineMain main;
    std::shared_ptr<TViewerSession> session;
    std::unique_ptr<THostCommandHandler> handler;
};

} // namespace

// The fixture's file-transfer threads (a RECLFI starts one) may still be
// hashing when the fuzzer exits; OpenSSL must not tear itself down under them,
// so it is set up first and without its exit-time clean-up.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    TPipeLineAssembler assembler(1u << 20);
    for (const std::string& line : assembler.Feed(reinterpret_cast<const char*>(data), size))
        f.handler->HandleLine(line);
    // Threads an input started end before the next input (and before exit,
    // where one still running would hold what it was given).
    for (int i = 0; i < 2000 && qrtc::ReceiveThreadsAlive() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
