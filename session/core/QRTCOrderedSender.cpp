/*
 * Runs posted jobs one at a time, in posting order, on a single worker started with the first job.
 * The queue, the stop flag and the condition variable live in a shared state the worker also
 * holds. That state stays valid even when the sender is destroyed from inside a job.
 */
#include "session/core/QRTCOrderedSender.h"

TQRTCOrderedSender::TQRTCOrderedSender() : m_state(std::make_shared<TState>()) {}

TQRTCOrderedSender::~TQRTCOrderedSender()
{
    Stop();
}

void TQRTCOrderedSender::Post(std::function<void()> job)
{
    std::lock_guard lock(m_state->lock);
    if (m_state->stopping)
        return;
    m_state->jobs.push_back(std::move(job));
    if (!m_worker.joinable())
        m_worker = std::thread(&TQRTCOrderedSender::Run, m_state);
    m_state->wake.notify_one();
}

void TQRTCOrderedSender::Stop()
{
    {
        std::lock_guard lock(m_state->lock);
        m_state->stopping = true;
        m_state->jobs.clear();
    }
    m_state->wake.notify_all();
    if (!m_worker.joinable())
        return;
    // A thread cannot join itself, so Stop called from a job detaches the worker. The worker then
    // exits at the stopping check once the job returns.
    if (m_worker.get_id() == std::this_thread::get_id())
        m_worker.detach();
    else
        m_worker.join();
}

void TQRTCOrderedSender::Run(std::shared_ptr<TState> state)
{
    std::unique_lock lock(state->lock);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->stopping)
            return;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr; // what the job holds goes before the next wait
        lock.lock();
    }
}
