// One worker thread that runs sends in the order they were queued, so that
// sends which wait (retries, clipboard fragments, chat) never block the main
// thread and never overtake or interleave with each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TQRTCOrderedSender {
public:
    TQRTCOrderedSender() = default;
    // Waits for the job in hand; jobs still queued are dropped.
    ~TQRTCOrderedSender();
    TQRTCOrderedSender(const TQRTCOrderedSender&) = delete;
    TQRTCOrderedSender& operator=(const TQRTCOrderedSender&) = delete;

    // Queues a job (any thread); the worker starts with the first one.
    void Post(std::function<void()> job);
    void Stop();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};
