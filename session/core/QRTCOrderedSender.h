// One worker thread that runs sends in the order they were queued, so that
// sends which wait (retries, clipboard fragments, chat) never block the main
// thread and never overtake or interleave with each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TQRTCOrderedSender {
public:
    TQRTCOrderedSender();
    // Waits for the job in hand; jobs still queued are dropped.
    ~TQRTCOrderedSender();
    TQRTCOrderedSender(const TQRTCOrderedSender&) = delete;
    TQRTCOrderedSender& operator=(const TQRTCOrderedSender&) = delete;

    // Queues a job (any thread); the worker starts with the first one.
    void Post(std::function<void()> job);
    // Also from inside a job: the worker then ends after it, on its own.
    void Stop();

private:
    // Shared with the worker, which may outlive us when a job ends the owner.
    struct TState {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void Run(std::shared_ptr<TState> state);

    std::shared_ptr<TState> m_state;
    std::thread m_worker;
};
