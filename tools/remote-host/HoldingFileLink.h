// The file engine's link with a brake for tests: while held, chunk messages
// wait (a number of them may pass first), so a viewer sees a transfer stand
// still part-way. Everything else goes straight through.
#pragma once

#include "session/files/QRTCFilePeerLink.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class THoldingFileLink : public qrtc::IFilePeerLink {
public:
    explicit THoldingFileLink(std::shared_ptr<qrtc::IFilePeerLink> inner) : m_inner(std::move(inner)) {}

    // hold: chunks wait from now on, after `pass` more went out; false lets them go.
    void SetHold(bool hold, int pass)
    {
        {
            std::lock_guard lock(m_lock);
            m_hold = hold;
            m_pass = pass < 0 ? 0 : pass;
        }
        m_changed.notify_all();
    }
    void Release() { SetHold(false, 0); }

    std::string OwnId() override { return m_inner->OwnId(); }
    std::optional<qrtc::TFilePeer> FindPeer(const std::string& id) override { return m_inner->FindPeer(id); }
    bool SendText(const std::string& p, const std::string& t) override { return m_inner->SendText(p, t); }
    uint64_t StreamChannel(const std::string& p) override { return m_inner->StreamChannel(p); }
    uint64_t OpenFileChannel(const std::string& p) override { return m_inner->OpenFileChannel(p); }
    void CloseFileChannel(const std::string& p, uint64_t c) override { m_inner->CloseFileChannel(p, c); }
    bool SendChunkMessage(const std::string& p, uint64_t c, const std::string& m,
                          std::chrono::milliseconds patience) override
    {
        {
            std::unique_lock lock(m_lock);
            // Bounded: a held chunk goes after a minute at the latest.
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return !m_hold || m_pass > 0; });
            if (m_hold && m_pass > 0)
                --m_pass;
        }
        return m_inner->SendChunkMessage(p, c, m, patience);
    }
    int64_t BufferedAmount(uint64_t c) override { return m_inner->BufferedAmount(c); }
    int64_t MaxSendQueueSize(uint64_t c) override { return m_inner->MaxSendQueueSize(c); }
    bool WaitBufferedBelow(uint64_t c, int64_t low, std::chrono::milliseconds l) override
    {
        return m_inner->WaitBufferedBelow(c, low, l);
    }
    bool SendFileList(const std::string& p, const std::vector<std::string>& i, char t, bool o) override
    {
        return m_inner->SendFileList(p, i, t, o);
    }

private:
    std::shared_ptr<qrtc::IFilePeerLink> m_inner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_pass = 0;
};
