// The core frame pipeline under ThreadSanitizer: a delivery thread stores
// frames of alternating sizes and hands them to the viewer component while a
// "main" thread (a plain dispatcher loop) places and paints them, and a third
// thread changes the status. Every painted frame must be read whole with its
// own size. Every other frame is lent rather than copied (the engine keeps
// its decoder buffer until released): the lender poisons and frees the pixels
// on release, so a release while a paint still reads shows as a torn frame or
// a race. Built from the product libraries with -DQORA_SANITIZE=thread.
#include "session/display/QRTCWinViewer.h"
#include "session/engine/Frame.h"
#include "session/engine/RTCTPeerClass.h"
#include "session/protocol/QRTCDesktopControl.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


namespace {

// The plain dispatcher: work queued to the "main" thread.
class Dispatcher {
public:
    void Post(std::function<void()> f)
    {
        std::lock_guard l(m_lock);
        m_queue.push_back(std::move(f));
    }
    void RunPending()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard l(m_lock);
            work.swap(m_queue);
        }
        for (auto& f : work)
            f();
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};

class FakePanel : public IRenderPanel {
public:
    void SetInput(IPanelInput*) override {}
public:
    explicit FakePanel(Dispatcher& d) : m_dispatcher(d) {}
    void TakeFrame(qrtc::FramePtr frame) override
    {
        std::lock_guard l(m_lock);
        m_frame = std::move(frame);
        ++m_counter;
    }
    bool ChangeDesktop(int w, int h) override
    {
        if (w == m_w && h == m_h)
            return false;
        m_w = w;
        m_h = h;
        return true;
    }
    void ChangeStatus(ViewerStatus s) override { m_status = s; }
    ViewerStatus CurrentStatus() const override { return m_status; }
    int RemoteWidth() const override { return m_w; }
    int RemoteHeight() const override { return m_h; }
    void ChangeActive(bool) override {}
    void ChangePrivacyMode(bool) override {}
    void ChangeOnlyViewing(bool) override {}
    void ChangeAttemptMessage(const std::string&) override {}
    int TakeFrameCounter() override { return m_counter.exchange(0); }
    void RequestRelayout() override { m_dispatcher.Post([] {}); }

    // "Paint": read the whole frame with its own size.
    bool Paint(uint64_t& checksum)
    {
        qrtc::FramePtr f;
        {
            std::lock_guard l(m_lock);
            f = m_frame;
        }
        if (!f)
            return true;
        const uint8_t first = f->Pixels()[0];
        for (int y = 0; y < f->Height(); ++y)
            for (int x = 0; x < f->Width(); ++x) {
                const uint8_t* p = f->Pixels() + static_cast<size_t>(y) * f->Stride() + x * 4;
                if (p[0] != first || p[3] != 0xFF)
                    return false;
                checksum += p[1];
            }
        return true;
    }

private:
    Dispatcher& m_dispatcher;
    std::mutex m_lock;
    qrtc::FramePtr m_frame;
    std::atomic<int> m_w{0}, m_h{0};
    std::atomic<ViewerStatus> m_status{ViewerStatus::Connecting};
    std::atomic<int> m_counter{0};
};

} // namespace

int main()
{
    Dispatcher dispatcher;
    FakePanel panel(dispatcher);
    auto viewer = std::make_shared<TQRTCWinViewer>(&panel);
    viewer->Connect("123456789", ViewerStatus::Connecting);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};

    std::atomic<int> lent{0}, released{0};
    std::thread delivery([&] {
        qrtc::FrameStore store;
        const int sizes[][2] = {{64, 48}, {96, 40}, {33, 77}};
        for (int i = 0; i < 3000; ++i) {
            const auto& s = sizes[i % 3];
            auto px = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(s[0]) * s[1] * 4,
                                                             static_cast<uint8_t>(i));
            for (size_t k = 3; k < px->size(); k += 4)
                (*px)[k] = 0xFF;
            qrtc::FrameStore::Result r;
            if (i % 2) {
                const uint8_t* pixels = px->data();
                auto release = [buffer = std::shared_ptr<std::vector<uint8_t>>(std::move(px)), &released] {
                    std::fill(buffer->begin(), buffer->end(), 0); // what a reused decoder buffer would do
                    ++released;
                };
                r = store.Adopt(pixels, s[0], s[1], 4, release);
                if (r == qrtc::FrameStore::Result::Stored)
                    ++lent;
            } else {
                r = store.Store(px->data(), s[0], s[1], 4, 0);
            }
            if (r != qrtc::FrameStore::Result::Stored)
                continue;
            const qrtc::FramePtr f = store.Latest();
            viewer->SetDesktop(f->Width(), f->Height());
            viewer->SetFrame(f);
        }
        stop = true;
    });
    std::thread status([&] {
        while (!stop) {
            viewer->SetStatus(ViewerStatus::Connected);
            viewer->SetActive(true);
            std::this_thread::yield();
        }
    });
    uint64_t checksum = 0;
    int paints = 0;
    while (!stop) {
        dispatcher.RunPending();
        (void)viewer->Placement(800, 600, 1.0);
        if (!panel.Paint(checksum))
            ++torn;
        ++paints;
        viewer->TickSecond();
    }
    delivery.join();
    status.join();
    std::printf("%d paints, %d torn frames, checksum %llu\n", paints, torn.load(),
                static_cast<unsigned long long>(checksum));
    dispatcher.RunPending();
    viewer.reset();
    dispatcher.RunPending();
    panel.TakeFrame(nullptr);
    // Every lent frame handed back exactly once, after its last reader.
    std::printf("%d frames lent, %d released\n", lent.load(), released.load());
    const bool ok = torn == 0 && paints > 0 && lent > 0 && released == lent;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
