#include "session/core/QRTCOrderedSender.h"

TQRTCOrderedSender::~TQRTCOrderedSender()
{
    Stop();
}

void TQRTCOrderedSender::Post(std::function<void()> job)
{
    std::lock_guard lock(m_lock);
    if (m_stopping)
        return;
    m_jobs.push_back(std::move(job));
    if (!m_worker.joinable())
        m_worker = std::thread([this] { Run(); });
    m_wake.notify_one();
}

void TQRTCOrderedSender::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    else if (m_worker.joinable())
        m_worker.detach();
}

void TQRTCOrderedSender::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        lock.lock();
    }
}
