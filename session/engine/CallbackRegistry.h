// Engine callback records carry a plain void* "arg". We never hand the engine
// an object pointer: arg is a token looked up here, so a callback that races
// with the object's destruction finds nothing instead of freed memory, and a
// found object stays alive for the whole callback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qrtc {

template <typename T>
class CallbackRegistry {
public:
    static CallbackRegistry& Instance()
    {
        // Never destroyed: engine threads may still look a token up while
        // the process exits.
        static auto* registry = new CallbackRegistry;
        return *registry;
    }

    void* Register(std::weak_ptr<T> object)
    {
        std::lock_guard lock(m_lock);
        const uintptr_t token = ++m_next;
        m_objects.emplace(token, std::move(object));
        return reinterpret_cast<void*>(token);
    }

    void Unregister(void* token)
    {
        std::lock_guard lock(m_lock);
        m_objects.erase(reinterpret_cast<uintptr_t>(token));
    }

    std::shared_ptr<T> Find(void* token) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(token));
        return it == m_objects.end() ? nullptr : it->second.lock();
    }

private:
    mutable std::mutex m_lock;
    uintptr_t m_next = 0;
    std::unordered_map<uintptr_t, std::weak_ptr<T>> m_objects;
};

} // namespace qrtc
