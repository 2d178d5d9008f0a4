// A FIFO of tasks run one after another on a thread of its own. Every engine
// callback goes through one, so the caller's handlers may block (they delay
// only their own queue) and never run on a GStreamer streaming thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qora {

class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues fn; false once the queue is closed (fn is dropped).
  bool post(std::function<void()> fn);
  // After close() returns no task starts. A task running on another thread
  // is waited for; when called from inside one of its own tasks the thread
  // is left to finish by itself (no self-join).
  void close();
  bool on_own_thread() const;
  size_t pending() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    std::thread::id tid;
  };
  static void run(std::shared_ptr<State> st, std::string name);

  std::shared_ptr<State> st_;
  std::thread thread_;
  std::mutex close_mu_;
};

}  // namespace qora
