/*
 * Keeps one process-wide table that maps 64-bit handles to shared objects, guarded by a single
 * mutex. Handles come from a counter that only grows, so a removed handle is not issued again.
 * Loose entries are also queued oldest first, and the oldest are dropped whenever more than
 * kLooseLimit are queued.
 */
#include "registry.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace qora {
namespace {

constexpr size_t kLooseLimit = 4096;

struct Registry {
  std::mutex mu;
  std::unordered_map<uint64_t, std::shared_ptr<Object>> objects;
  std::deque<uint64_t> loose;
  // Start far from small integers so an index or a count passed by mistake
  // never names a live object.
  uint64_t next = 0x51A0000000001ULL;
};

Registry& reg() {
  static Registry* r = new Registry;  // outlives every static destructor
  return *r;
}

}  // namespace

uint64_t registry_add(std::shared_ptr<Object> obj) {
  // A null object gets handle 0, which lookup and take refuse.
  if (!obj) return 0;
  auto& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  uint64_t h = r.next++;
  r.objects.emplace(h, std::move(obj));
  return h;
}

uint64_t registry_add_loose(std::shared_ptr<Object> obj) {
  if (!obj) return 0;
  auto& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  uint64_t h = r.next++;
  r.objects.emplace(h, std::move(obj));
  r.loose.push_back(h);
  // The entry may already be gone through registry_take, hence the find. When the 4097th loose
  // object is added, the first loose handle is dropped.
  while (r.loose.size() > kLooseLimit) {
    auto it = r.objects.find(r.loose.front());
    if (it != r.objects.end()) r.objects.erase(it);
    r.loose.pop_front();
  }
  return h;
}

std::shared_ptr<Object> registry_get(uint64_t handle) {
  auto& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.objects.find(handle);
  return it == r.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> registry_take(uint64_t handle) {
  auto& r = reg();
  std::shared_ptr<Object> out;
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.objects.find(handle);
  if (it == r.objects.end()) return nullptr;
  out = std::move(it->second);
  r.objects.erase(it);
  return out;
}

size_t registry_size() {
  auto& r = reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.objects.size();
}

}  // namespace qora
