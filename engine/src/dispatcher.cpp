/*
 * Runs posted tasks in FIFO order on one named thread per queue. State is shared with that thread
 * through a shared_ptr, so it outlives the SerialQueue when close() from inside a task detaches
 * the thread.
 */
#include "dispatcher.h"

#include <pthread.h>

namespace qora {

SerialQueue::SerialQueue(std::string name) : st_(std::make_shared<State>()) {
  // Holding mu while the thread starts makes run() block on its first lock until tid is stored.
  std::unique_lock<std::mutex> lk(st_->mu);
  thread_ = std::thread(&SerialQueue::run, st_, std::move(name));
  st_->tid = thread_.get_id();
}

SerialQueue::~SerialQueue() { close(); }

void SerialQueue::run(std::shared_ptr<State> st, std::string name) {
  // Linux thread names hold at most 15 characters plus the terminator.
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock<std::mutex> lk(st->mu);
  for (;;) {
    st->cv.wait(lk, [&] { return st->closed || !st->tasks.empty(); });
    if (st->closed) break;
    std::function<void()> fn = std::move(st->tasks.front());
    st->tasks.pop_front();
    lk.unlock();
    fn();
    fn = nullptr;  // captured objects die here, outside the lock
    lk.lock();
  }
  // Tasks left at close are destroyed after the lock is released.
  std::deque<std::function<void()>> dropped;
  dropped.swap(st->tasks);
  lk.unlock();
}

bool SerialQueue::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(st_->mu);
  if (st_->closed) return false;
  st_->tasks.push_back(std::move(fn));
  st_->cv.notify_one();
  return true;
}

void SerialQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->closed = true;
    dropped.swap(st_->tasks);
    st_->cv.notify_all();
  }
  // Dropped tasks die outside mu, so destructors of their captured objects may post or close
  // without deadlock.
  dropped.clear();
  std::thread t;
  {
    // close_mu_ lets only one caller move thread_ out and join it.
    std::lock_guard<std::mutex> guard(close_mu_);
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // we are inside one of our tasks: it ends after it returns
      return;
    }
    t = std::move(thread_);
  }
  t.join();  // never under a lock: the running task may itself call close()
}

bool SerialQueue::on_own_thread() const { return std::this_thread::get_id() == st_->tid; }

size_t SerialQueue::pending() const {
  std::lock_guard<std::mutex> lk(st_->mu);
  return st_->tasks.size();
}

}  // namespace qora
