/*
 * An in-process link between two file-transfer engines. TWorker is a single thread that runs
 * posted jobs in order, and its Drain blocks until nothing is queued or running. TLoopLink records
 * what its engine sends (texts, chunk numbers, lists) under m_lock and runs filters on texts and
 * chunks. It then posts delivery to the other engine through a weak pointer: commands and lists go
 * on one worker, chunks on another. The Inject methods feed the link's own engine as if the peer
 * had sent something, and wait until it is handled. Disconnect drops the other engine and drains
 * every worker.
 */
#include "LoopLink.h"

#include "session/protocol/QRTCCommandParser.h"

namespace ftest {

TWorker::TWorker() : m_thread([this] { Run(); }) {}

// Run keeps taking jobs while any are queued, even with m_stop set, so jobs posted before
// destruction still run before join returns.
TWorker::~TWorker()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void TWorker::Post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_cv.notify_all();
}

void TWorker::Drain()
{
    // Returns only once the queue is empty and no job is running; Run notifies after each job.
    std::unique_lock lock(m_lock);
    m_cv.wait(lock, [&] { return m_work.empty() && !m_busy; });
}

void TWorker::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // Woken with nothing queued can only mean m_stop is set.
        m_cv.wait(lock, [&] { return m_stop || !m_work.empty(); });
        if (m_work.empty())
            return;
        auto work = std::move(m_work.front());
        m_work.pop_front();
        m_busy = true;
        // The lock is released while a job runs so the job can Post more; m_busy keeps Drain
        // waiting meanwhile.
        lock.unlock();
        work();
        lock.lock();
        m_busy = false;
        m_cv.notify_all();
    }
}

// JSON commands are named by their Command field; others by piece 1 as TCommandPieces splits the
// text.
std::string CommandName(const std::string& text)
{
    if (auto json = qrtc::TryParseJsonCommand(text))
        return qrtc::JsonText(*json, "Command");
    return qrtc::TCommandPieces(text).Text(1);
}

// The link knows a single peer, and any other id finds nothing.
std::optional<qrtc::TFilePeer> TLoopLink::FindPeer(const std::string& id)
{
    std::lock_guard lock(m_lock);
    if (id != m_peer.Id)
        return std::nullopt;
    return m_peer;
}

void TLoopLink::SetPeerUp(bool up, bool gone)
{
    std::lock_guard lock(m_lock);
    m_peer.Up = up;
    m_peer.Gone = gone;
}

bool TLoopLink::SendText(const std::string& peerId, const std::string& text)
{
    // An accepted text is recorded before the filter runs, so a dropped text still shows in
    // SentTexts. Delivery goes through a weak pointer and is skipped once the other engine is
    // gone.
    std::string t = text;
    {
        std::lock_guard lock(m_lock);
        if (peerId != m_peer.Id || m_peer.Gone)
            return false;
        m_sent.push_back(t);
    }
    if (FilterText && !FilterText(t))
        return true; // lost on the way
    const std::string name = CommandName(t);
    m_commands.Post([other = Other(), from = m_ownId, name, t] {
        if (auto e = other.lock())
            e->ReceiveFileCommand(from, name, t);
    });
    return true;
}

bool TLoopLink::SendChunkMessage(const std::string& peerId, uint64_t, const std::string& message,
                                 std::chrono::milliseconds)
{
    std::string m = message;
    {
        std::lock_guard lock(m_lock);
        if (peerId != m_peer.Id || m_peer.Gone)
            return false;
        // The chunk number is parsed from a fixed-position field; shorter messages are delivered
        // but not counted.
        if (m.size() >= 49)
            m_chunks.push_back(std::stoll(m.substr(34, 9)));
    }
    if (FilterChunk && !FilterChunk(m))
        return true;
    m_chunkWorker.Post([other = Other(), from = m_ownId, m] {
        if (auto e = other.lock())
            e->ReceiveFileChunk(from, m.substr(1));
    });
    return true;
}

bool TLoopLink::WaitBufferedBelow(uint64_t, int64_t low, std::chrono::milliseconds limit)
{
    // A test sets Buffered; with a huge value every call fails after sleeping at most 20ms, which
    // stalls the stream.
    if (Buffered < low)
        return true;
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
    return Buffered < low;
}

bool TLoopLink::SendFileList(const std::string& peerId, const std::vector<std::string>& items, char listType,
                             bool otherSystemForm)
{
    std::string list;
    for (size_t i = 0; i < items.size(); ++i)
        list += otherSystemForm ? (i ? "#" : "") + items[i] : items[i] + "\r\n";
    {
        std::lock_guard lock(m_lock);
        if (peerId != m_peer.Id)
            return false;
        m_sent.push_back(std::string("list ") + listType + " " + list);
    }
    // Lists share the commands worker, so they arrive in order with the texts.
    m_commands.Post([other = Other(), from = m_ownId, listType, list, otherSystemForm] {
        if (auto e = other.lock())
            e->ReceiveFileList(from, listType, list, otherSystemForm);
    });
    return true;
}

std::vector<std::string> TLoopLink::SentTexts()
{
    std::lock_guard lock(m_lock);
    return m_sent;
}

std::vector<std::string> TLoopLink::SentCommands(const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& t : SentTexts())
        if (CommandName(t) == name)
            out.push_back(t);
    return out;
}

std::vector<int64_t> TLoopLink::SentChunkNumbers()
{
    std::lock_guard lock(m_lock);
    return m_chunks;
}

void TLoopLink::ClearSent()
{
    std::lock_guard lock(m_lock);
    m_sent.clear();
    m_chunks.clear();
}

void TLoopLink::InjectText(const std::string& text)
{
    std::string peer;
    {
        std::lock_guard lock(m_lock);
        peer = m_peer.Id;
    }
    const std::string name = CommandName(text);
    // Delivered to this link's own engine as if the peer sent it; the Drain means the call returns
    // only after the engine has handled it.
    m_injected.Post([own = m_own, peer, name, text] {
        if (auto e = own.lock())
            e->ReceiveFileCommand(peer, name, text);
    });
    m_injected.Drain();
}

void TLoopLink::InjectChunk(const std::string& body)
{
    std::string peer;
    {
        std::lock_guard lock(m_lock);
        peer = m_peer.Id;
    }
    m_injected.Post([own = m_own, peer, body] {
        if (auto e = own.lock())
            e->ReceiveFileChunk(peer, body);
    });
    m_injected.Drain();
}

void TLoopLink::InjectList(char type, const std::string& list, bool otherSystem)
{
    std::string peer;
    {
        std::lock_guard lock(m_lock);
        peer = m_peer.Id;
    }
    m_injected.Post([own = m_own, peer, type, list, otherSystem] {
        if (auto e = own.lock())
            e->ReceiveFileList(peer, type, list, otherSystem);
    });
    m_injected.Drain();
}

std::weak_ptr<qrtc::TQRTCFileTransfer> TLoopLink::Other()
{
    // Copied under the lock because Disconnect resets it.
    std::lock_guard lock(m_lock);
    return m_other;
}

// After the reset, new sends reach nobody. Jobs already queued hold their own copy of the pointer
// and still deliver, so the drains wait for them.
void TLoopLink::Disconnect()
{
    {
        std::lock_guard lock(m_lock);
        m_other.reset();
    }
    Drain();
    m_injected.Drain();
}

void TLoopLink::Drain()
{
    m_commands.Drain();
    m_chunkWorker.Drain();
}

} // namespace ftest
