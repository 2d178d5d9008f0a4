// An injector that writes down what it is asked to do, one line per action.
#pragma once

#include "session/input/QRTCInputInjector.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Records each injector call as one line, such as "move 3 4", "button Left down", "key ffe1 up" or
// "type ok". Hold and Let let a test freeze the executor inside its next action.
class RecordingInjector : public qrtc::IInputInjector {
public:
    qrtc::TScreenArea screen{0, 0, 1920, 1080};
    // KeyByKeysym returns false and records nothing for the keysyms listed here.
    std::set<uint32_t> missingKeysyms;  // keysyms "not on this keyboard"
    std::string throwOnType;            // TypeText of this text throws

    qrtc::TScreenArea Screen() override { return screen; }
    void MovePointer(int x, int y) override { Add("move " + std::to_string(x) + " " + std::to_string(y)); }
    void Button(qrtc::TMouseButton b, bool down) override
    {
        // Indexed by int(b), so this order has to match TMouseButton.
        static const char* names[] = {"Left", "Right", "Middle"};
        Add(std::string("button ") + names[int(b)] + (down ? " down" : " up"));
    }
    void Wheel(int delta) override { Add("wheel " + std::to_string(delta)); }
    bool KeyByKeysym(uint32_t keysym, bool down) override
    {
        if (missingKeysyms.count(keysym))
            return false;
        char hex[16];
        // Lowercase hex with no prefix, so 0xffe1 is recorded as "key ffe1".
        std::snprintf(hex, sizeof hex, "%x", keysym);
        Add(std::string("key ") + hex + (down ? " down" : " up"));
        return true;
    }
    void KeyByKeycode(uint32_t keycode, bool down) override
    {
        Add("keycode " + std::to_string(keycode) + (down ? " down" : " up"));
    }
    void TypeText(std::string_view utf8) override
    {
        // An empty throwOnType never throws.
        if (!throwOnType.empty() && utf8 == throwOnType)
            throw std::runtime_error("injector failed");
        Add("type " + std::string(utf8));
    }

    std::vector<std::string> Actions() const
    {
        std::lock_guard l(m_lock);
        return m_actions;
    }
    void Clear()
    {
        std::lock_guard l(m_lock);
        m_actions.clear();
    }
    // Waits (bounded) until this action was recorded.
    bool WaitForAction(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock l(m_lock);
        return m_changed.wait_for(l, timeout, [&] {
            return std::find(m_actions.begin(), m_actions.end(), line) != m_actions.end();
        });
    }
    // While held, the next action blocks its caller (the executor's worker)
    // until Let() is called.
    void Hold()
    {
        std::lock_guard l(m_lock);
        m_holding = true;
    }
    void Let()
    {
        {
            std::lock_guard l(m_lock);
            m_holding = false;
        }
        m_changed.notify_all();
    }
    // Waits (bounded) until a caller is blocked by Hold().
    bool WaitUntilBlocked(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock l(m_lock);
        return m_changed.wait_for(l, timeout, [&] { return m_blocked; });
    }
    // Waits (bounded) until at least n actions were recorded.
    bool WaitFor(size_t n, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock l(m_lock);
        return m_changed.wait_for(l, timeout, [&] { return m_actions.size() >= n; });
    }

private:
    // Every action passes through here. While held, it sets m_blocked, wakes WaitUntilBlocked, and
    // sleeps on the same condition variable until Let clears m_holding, then records the line. The
    // notify after unlocking wakes WaitFor and WaitForAction.
    void Add(std::string line)
    {
        {
            std::unique_lock l(m_lock);
            if (m_holding) {
                m_blocked = true;
                m_changed.notify_all();
                m_changed.wait(l, [&] { return !m_holding; });
                m_blocked = false;
            }
            m_actions.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    bool m_holding = false, m_blocked = false;
    // Mutable so that the const Actions can lock it.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_actions;
};
