// Where received work runs: the chunk worker keeps arrival order and ends
// with its owner; messages arriving on the main thread move off it.
#include "ProtocolFixture.h"
#include "Wait.h"

#include <thread>

using namespace qrtc;
using namespace qrtc::test;
using namespace std::chrono_literals;

using qora::test::WaitFor;

TEST(ChunkWorker, WritesChunksInArrivalOrderOffTheDeliveringThread)
{
    ControllerRig rig(TPeerType::TPType_Host, "PC", 40301002); // new chunk procedure
    std::mutex mu;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    rig.control->OnWriteChunkReceived = [&](const IPeer& p, const TBytes& chunk) {
        EXPECT_EQ(p, rig.peer);
        std::lock_guard l(mu);
        order.push_back(ParseFileChunk(chunk)->chunkNumber);
        threads.insert(std::this_thread::get_id());
    };
    const std::string id = "0123456789ABCDEF0123456789ABCDEF";
    for (int i = 0; i < 500; ++i)
        rig.Deliver("1" + MakeFileChunk('H', id, i, std::string(size_t(i % 7), 'x')));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard l(mu);
        return order.size() == 500;
    }));
    std::lock_guard l(mu);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[size_t(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(rig.control->IsNewProcedure());
}

TEST(ChunkWorker, QueueIsBoundedAndEndsWithItsOwner)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> handled{0};
    auto pool = std::make_unique<TTReceiveDataBytesEvent>(
        [&](const std::string&, const std::string&) {
            std::unique_lock l(mu);
            cv.wait(l, [&] { return release; });
            ++handled;
        },
        /*maxItems=*/2, /*maxBytes=*/1000);
    EXPECT_TRUE(pool->DoEvent("a", "P")); // taken by the worker, which blocks
    ASSERT_TRUE(WaitFor([&] { return pool->Queued() == 0; }));
    EXPECT_TRUE(pool->DoEvent("b", "P"));
    EXPECT_TRUE(pool->DoEvent("c", "P"));
    // Full: the next push waits until the owner goes.
    std::atomic<bool> pushed{false}, result{true};
    std::thread pusher([&] {
        result = pool->DoEvent("d", "P");
        pushed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(pushed);
    pool->Finalize(); // the end marker: waiting pushers and the worker leave
    pusher.join();
    EXPECT_FALSE(result);
    {
        std::lock_guard l(mu);
        release = true;
    }
    cv.notify_all();
    pool.reset(); // joins the worker after its current chunk
    EXPECT_EQ(handled, 1); // queued chunks were dropped
}

TEST(ChunkWorker, ControllerGoneWhileChunksAreQueued)
{
    auto rig = std::make_unique<ControllerRig>(TPeerType::TPType_Host, "PC", 40301002);
    std::atomic<int> handled{0};
    std::atomic<bool> gone{false};
    rig->control->OnWriteChunkReceived = [&](const IPeer&, const TBytes&) {
        EXPECT_FALSE(gone.load()); // no chunk is written once the controller is gone
        std::this_thread::sleep_for(1ms);
        ++handled;
    };
    const std::string id = "0123456789ABCDEF0123456789ABCDEF";
    for (int i = 0; i < 100; ++i)
        rig->Deliver("1" + MakeFileChunk('H', id, i, "x"));
    rig->control.reset(); // waits for the current chunk only
    gone = true;
    EXPECT_LT(handled.load(), 100);
    rig.reset();
}

TEST(ReceiveThreads, MessagesArrivingOnTheMainThreadAreHandledElsewhere)
{
    ControllerRig rig;
    rig.mainThread = true;
    std::atomic<bool> offMain{false};
    const auto caller = std::this_thread::get_id();
    rig.control->OnReceiveRigths = [&](const IPeer&, bool, bool) { offMain = std::this_thread::get_id() != caller; };
    // The worker asks again, and it is no longer the main thread there.
    rig.control.reset();
    TDesktopControlDeps deps;
    deps.IsMainThread = [caller] { return std::this_thread::get_id() == caller; };
    deps.Transport = rig.transport;
    auto control = TQRTCDesktopControl::Create(rig.client, deps);
    control->AddDViewer("HOST1", rig.viewer);
    control->OnReceiveRigths = [&](const IPeer&, bool, bool) { offMain = std::this_thread::get_id() != caller; };
    rig.Text("|CORIGHTS|0|0|0|");
    control->SendLogonInfoStatusMessage(rig.peer->Id(), "t"); // the answer counts only for the text sent
    rig.Text(R"({"Command":"LogonActive","Text":"t","Status":"1"})");
    ASSERT_TRUE(WaitFor([&] { return offMain.load() && control->ClipboardOnLogon() == "t"; }));
    // A thread that outlives the controller does nothing.
    rig.Text("|CORIGHTS|1|0|0|");
    control.reset();
    ASSERT_TRUE(WaitFor([] { return ReceiveThreadsAlive() == 0; }));
}
