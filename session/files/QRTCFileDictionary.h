// The locked dictionaries of file transfer: identifier to queue entry or to
// transfer record, in insertion order, readers sharing one lock and writers
// holding it alone. A snapshot (ToArray) may be walked without the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qrtc {

template <typename Item>
class TFileDictionary {
public:
    using Ptr = std::shared_ptr<Item>;

    size_t Count() const
    {
        std::shared_lock lock(m_lock);
        return m_order.size();
    }
    bool Exists(const std::string& id) const
    {
        std::shared_lock lock(m_lock);
        return m_items.count(id) != 0;
    }
    // Keyed by the item's id; an entry of that id is replaced in its place.
    void AddOrReplace(const Ptr& item)
    {
        if (!item)
            return;
        std::unique_lock lock(m_lock);
        const auto [it, added] = m_items.insert_or_assign(item->Id(), item);
        (void)it;
        if (added)
            m_order.push_back(item->Id());
    }
    // True when added; false (nothing changed) when the id is already there.
    bool TryAdd(const Ptr& item)
    {
        if (!item)
            return false;
        std::unique_lock lock(m_lock);
        if (!m_items.emplace(item->Id(), item).second)
            return false;
        m_order.push_back(item->Id());
        return true;
    }
    Ptr RemoveById(const std::string& id)
    {
        std::unique_lock lock(m_lock);
        return RemoveLocked(id);
    }
    // Removes exactly this item (not a newer one of the same id).
    bool Remove(const Ptr& item)
    {
        if (!item)
            return false;
        std::unique_lock lock(m_lock);
        const auto it = m_items.find(item->Id());
        if (it == m_items.end() || it->second != item)
            return false;
        return RemoveLocked(item->Id()) != nullptr;
    }
    void Clear()
    {
        std::unique_lock lock(m_lock);
        m_items.clear();
        m_order.clear();
    }
    Ptr TryGet(const std::string& id) const
    {
        std::shared_lock lock(m_lock);
        const auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }
    std::vector<Ptr> ToArray() const
    {
        std::shared_lock lock(m_lock);
        std::vector<Ptr> out;
        out.reserve(m_order.size());
        for (const auto& id : m_order)
            out.push_back(m_items.at(id));
        return out;
    }
    Ptr First() const
    {
        std::shared_lock lock(m_lock);
        return m_order.empty() ? nullptr : m_items.at(m_order.front());
    }
    // Runs f on the item under the shared lock; false when absent.
    bool With(const std::string& id, const std::function<void(const Ptr&)>& f) const
    {
        std::shared_lock lock(m_lock);
        const auto it = m_items.find(id);
        if (it == m_items.end())
            return false;
        f(it->second);
        return true;
    }

private:
    Ptr RemoveLocked(const std::string& id)
    {
        const auto it = m_items.find(id);
        if (it == m_items.end())
            return nullptr;
        Ptr item = it->second;
        m_items.erase(it);
        std::erase(m_order, id);
        return item;
    }

    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, Ptr> m_items;
    std::vector<std::string> m_order;
};

} // namespace qrtc
