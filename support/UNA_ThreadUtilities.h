// Thread queue, simple threads and a fixed worker pool.
//
// The log writers rest on these: a caller only pushes onto the queue, and the
// pool's workers do the slow part. A finalized queue wakes every waiting
// worker; whatever was still queued is dropped, which is what a writer that
// is being destroyed wants.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace una {

class EThreadStackFinalized : public std::runtime_error {
public:
    EThreadStackFinalized() : std::runtime_error("Stack is finalized") {}
};

// Unbounded FIFO. Pop blocks until an item arrives or the queue is finalized.
template <typename T>
class TThreadQueue {
public:
    void Push(T item)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_finalized)
                throw EThreadStackFinalized();
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
    }

    // True with the next item; false once the queue is finalized.
    bool Pop(T& out)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_finalized || !m_items.empty(); });
        if (m_finalized)
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    void Finalize()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finalized = true;
            m_items.clear();
        }
        m_ready.notify_all();
    }

    bool Finalized() const
    {
        std::lock_guard lock(m_mutex);
        return m_finalized;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_finalized = false;
};

// A thread that runs one function; Terminate() only raises a flag that the
// function is expected to poll.
class TSimpleThread {
public:
    using ExecuteEvent = std::function<void(TSimpleThread&)>;

    explicit TSimpleThread(ExecuteEvent execute);
    ~TSimpleThread();
    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;

    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }
    void WaitFor();

private:
    std::atomic<bool> m_terminated{false};
    ExecuteEvent m_execute;
    std::thread m_thread;
};

// MaxThreads workers that hand every queued item to one handler. Exceptions
// from the handler are swallowed: a bad item must not stop the pool.
template <typename T>
class TThreadPool {
public:
    using PoolEvent = std::function<void(T&, TSimpleThread&)>;

    TThreadPool(PoolEvent handler, int maxThreads) : m_handler(std::move(handler))
    {
        for (int i = 0; i < maxThreads; ++i)
            m_threads.push_back(std::make_unique<TSimpleThread>([this](TSimpleThread& self) { Work(self); }));
    }

    ~TThreadPool()
    {
        m_queue.Finalize();
        for (auto& t : m_threads)
            t->Terminate();
        for (auto& t : m_threads)
            t->WaitFor();
    }

    void Add(T item) { m_queue.Push(std::move(item)); }

private:
    void Work(TSimpleThread& self)
    {
        T item;
        while (m_queue.Pop(item)) {
            if (self.Terminated())
                return;
            try {
                m_handler(item, self);
            } catch (...) {
            }
        }
    }

    PoolEvent m_handler;
    TThreadQueue<T> m_queue;
    std::vector<std::unique_ptr<TSimpleThread>> m_threads;
};

} // namespace una
