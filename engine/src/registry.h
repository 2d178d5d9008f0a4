// Handle table: the C interface hands out 64-bit numbers, never pointers, so
// a stale or forged handle is refused instead of dereferenced.
#pragma once

#include <cstdint>
#include <memory>

namespace qora {

struct Object {
  virtual ~Object() = default;
};

uint64_t registry_add(std::shared_ptr<Object> obj);
std::shared_ptr<Object> registry_get(uint64_t handle);
// Removes and hands back the entry (null when absent).
std::shared_ptr<Object> registry_take(uint64_t handle);
// Loose objects (descriptions, candidates) nobody frees explicitly: only the
// newest kLooseLimit stay registered.
uint64_t registry_add_loose(std::shared_ptr<Object> obj);
size_t registry_size();

template <class T>
std::shared_ptr<T> lookup(uint64_t handle) {
  if (!handle) return nullptr;
  return std::dynamic_pointer_cast<T>(registry_get(handle));
}

template <class T>
std::shared_ptr<T> take(uint64_t handle) {
  if (!handle) return nullptr;
  auto obj = registry_get(handle);
  auto typed = std::dynamic_pointer_cast<T>(obj);
  if (!typed) return nullptr;
  registry_take(handle);
  return typed;
}

}  // namespace qora
