/*
 * Receives documents to print that peers announce and this side fetches one chunk at a time.
 * Announce checks the id, size and chunk count and queues the document, and StartFront requests
 * chunk 1 of the front one. ReceiveChunk accepts only the requested chunk with the expected length
 * and MD5, then asks for the next chunk, or hands the finished data to OnComplete and answers with
 * an end command. Poll, run by the optional timer thread, ends the front document when its chunk
 * deadline passes. Work done under m_lock gathers outgoing commands, and Flush sends them once the
 * lock is released.
 */
#include "session/print/QRTCPrintReceiver.h"

#include "session/protocol/QRTCCommandParser.h"

#include <algorithm>
#include <cctype>

namespace qrtc {

namespace {

// Strict decimal, no sign; nullopt for anything else or beyond 12 digits.
std::optional<int64_t> Decimal(const std::string& text)
{
    // Twelve digits keep `v` far below int64 overflow.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Compares case-insensitively, so an upper- or lower-case MD5 hex string matches.
bool SameHex(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

TFileToPrintReceiver::TFileToPrintReceiver(TPrintReceiverDeps deps) : m_deps(std::move(deps))
{
    // Without an injected clock, deadlines use the steady clock.
    if (!m_deps.Now)
        m_deps.Now = [] { return std::chrono::steady_clock::now(); };
}

TFileToPrintReceiver::~TFileToPrintReceiver()
{
    {
        // The flag is set under the timer lock so the waiting predicate sees it; the thread is
        // then woken and joined.
        std::lock_guard lock(m_timerLock);
        m_timerStop = true;
    }
    m_timerWake.notify_all();
    if (m_timer.joinable())
        m_timer.join();
}

void TFileToPrintReceiver::StartTimer(std::chrono::milliseconds period)
{
    // A second call is ignored, so the first period stays.
    if (m_timer.joinable())
        return;
    m_timer = std::thread([this, period] {
        std::unique_lock lock(m_timerLock);
        while (!m_timerStop) {
            // Waits one period, or returns early on stop.
            m_timerWake.wait_for(lock, period, [this] { return m_timerStop; });
            if (m_timerStop)
                break;
            // Poll runs without the timer lock, so the destructor can set the stop flag meanwhile.
            lock.unlock();
            Poll();
            lock.lock();
        }
    });
}

void TFileToPrintReceiver::Log(const std::string& text, bool error) const
{
    if (m_deps.Log)
        m_deps.Log(text, error);
}

void TFileToPrintReceiver::Status(const std::string& peer, const std::string& id, TFileToPrintStatus s) const
{
    if (m_deps.OnStatus)
        m_deps.OnStatus(peer, id, s);
}

size_t TFileToPrintReceiver::Pending() const
{
    std::lock_guard lock(m_lock);
    return m_docs.size();
}

void TFileToPrintReceiver::ReceiveCommand(const std::string& peerId, const std::string& name, const std::string& text)
{
    std::vector<TOut> out;
    // CRMFTP announces a document and AFTP drops all of a peer's documents. Any other name sends
    // nothing.
    if (name == "CRMFTP") {
        Announce(peerId, text, out);
    } else if (name == "AFTP") {
        DropPeer(peerId);
        return;
    }
    Flush(std::move(out));
}

void TFileToPrintReceiver::Announce(const std::string& peerId, const std::string& text, std::vector<TOut>& out)
{
    const TCommandPieces p(text);
    // Fields 2, 3 and 4 are the id, the size and the chunk count.
    const std::string id = p.Text(2);
    const auto size = Decimal(p.Text(3));
    const auto count = Decimal(p.Text(4));
    const auto expected = size ? PrintChunkCount(*size) : std::nullopt;
    if (!IsPrintId(id)) {
        // Not an id we could name a file or an answer after.
        Log("[ClientWebRTCReceiveData]: file to print refused, bad id from " + peerId, true);
        return;
    }
    // The announced chunk count must equal the one derived from the size.
    if (!expected || !count || *count != *expected) {
        Log("[ClientWebRTCReceiveData]: file to print " + id + " refused: size " + p.Text(3) + " chunks " + p.Text(4),
            true);
        // The refusal is answered with end command 'E'; a bad id gets no answer at all.
        out.push_back({peerId, PrintEndCommand(id, 'E'), {}, 0});
        return;
    }
    std::lock_guard lock(m_lock);
    const bool known = std::any_of(m_docs.begin(), m_docs.end(), [&](const TDoc& d) { return d.id == id; });
    // A duplicate id, from any peer, or a full queue (kMaxPendingPrints) is refused.
    if (known || m_docs.size() >= kMaxPendingPrints) {
        Log("[ClientWebRTCReceiveData]: file to print " + id + (known ? " already announced" : " refused, queue full"),
            true);
        out.push_back({peerId, PrintEndCommand(id, 'E'), {}, 0});
        return;
    }
    TDoc doc;
    doc.peer = peerId;
    doc.id = id;
    doc.size = *size;
    doc.count = static_cast<int>(*count);
    m_docs.push_back(std::move(doc));
    Log("[ClientWebRTCReceiveData]: Receive info file to print  " + id + " chuks :" + std::to_string(*count) +
        " Size: " + std::to_string(*size) + " File to print " + std::to_string(m_docs.size()));
    // Only a document at the front of the queue starts; the others report Queded and wait.
    if (m_docs.size() > 1) {
        Log("[ClientWebRTCReceiveData]: File in queue " + id);
        Status(peerId, id, TFileToPrintStatus::Queded);
        return;
    }
    Log("[ClientWebRTCReceiveData]: Start to receive file to print " + id);
    StartFront(out);
}

void TFileToPrintReceiver::StartFront(std::vector<TOut>& out)
{
    // Caller holds m_lock. A `requested` value of 0 means not started, so calling this again while
    // the front runs does nothing.
    if (m_docs.empty() || m_docs.front().requested != 0)
        return;
    TDoc& d = m_docs.front();
    d.requested = 1;
    d.deadline = m_deps.Now() + kPrintChunkWait;
    d.data.reserve(static_cast<size_t>(d.size));
    Status(d.peer, d.id, TFileToPrintStatus::Sending);
    // Tagging the command with the document and chunk lets Flush end the document if the request
    // cannot be sent.
    out.push_back({d.peer, PrintChunkRequestCommand(d.id, 1), d.id, 1});
}

void TFileToPrintReceiver::ReceiveChunk(const std::string& peerId, const std::string& id, int n, int count,
                                        int length, const std::string& checksum, const std::string& data)
{
    std::vector<TOut> out;
    TDoc done;
    bool complete = false;
    {
        std::lock_guard lock(m_lock);
        // Only the front document receives chunks, and only from its own peer.
        if (m_docs.empty() || m_docs.front().id != id || m_docs.front().peer != peerId) {
            Log("[ClientWebRTCReceiveFileToPrint]  " + id + " not found ", true);
            return;
        }
        TDoc& d = m_docs.front();
        // Only the chunk asked for, whole and unchanged, counts; anything
        // else is left to the request's time-out.
        const int64_t expected = PrintChunkLength(d.size, d.requested);
        // A rejected chunk leaves `requested` and the deadline unchanged, so Poll ends the
        // document once that deadline passes.
        if (n != d.requested || count != d.count || length != expected ||
            static_cast<int64_t>(data.size()) != expected || !SameHex(checksum, PrintMd5Hex(data))) {
            Log("[ClientWebRTCReceiveFileToPrint] Receive : " + id + " not check ", true);
            return;
        }
        d.data += data;
        if (n < d.count) {
            d.requested = n + 1;
            d.deadline = m_deps.Now() + kPrintChunkWait;
            out.push_back({d.peer, PrintChunkRequestCommand(d.id, n + 1), d.id, n + 1});
        } else {
            // The document is moved out before popping so OnComplete runs without m_lock.
            done = std::move(d);
            m_docs.pop_front();
            complete = true;
        }
    }
    if (complete) {
        bool handed = false;
        try {
            // `handed` stays false when there is no OnComplete, when it returns false or when it
            // throws; the peer then gets 'E' instead of 'O'.
            handed = m_deps.OnComplete && m_deps.OnComplete(done.peer, done.id, std::string(), done.data);
        } catch (const std::exception& ex) {
            Log(std::string("[TTHRequestFileToPrint.Execute] : Error to read data ") + ex.what(), true);
        }
        if (!handed)
            Log("[TTHRequestFileToPrint.Execute] : " + done.id + " not handed on", true);
        out.push_back({done.peer, PrintEndCommand(done.id, handed ? 'O' : 'E'), {}, 0});
        std::lock_guard lock(m_lock);
        // The next queued document starts once this one has ended.
        StartFront(out);
    }
    Flush(std::move(out));
}

void TFileToPrintReceiver::DropPeer(const std::string& peerId)
{
    std::vector<TOut> out;
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_docs.begin(); it != m_docs.end();) {
            if (it->peer == peerId) {
                dropped.push_back(it->id);
                // The document in progress is dropped too, and the peer gets no end command.
                // StartFront then starts the new front document.
                it = m_docs.erase(it);
            } else {
                ++it;
            }
        }
        StartFront(out);
    }
    for (const auto& id : dropped) {
        Log("[DoAbortFilteToPrint] " + id + " dropped");
        Status(peerId, id, TFileToPrintStatus::Aborted);
    }
    Flush(std::move(out));
}

void TFileToPrintReceiver::Poll()
{
    std::vector<TOut> out;
    std::string peer, id;
    int n = 0;
    {
        std::lock_guard lock(m_lock);
        // Nothing happens unless the front document has started and its deadline has passed.
        if (m_docs.empty() || m_docs.front().requested == 0 || m_deps.Now() < m_docs.front().deadline)
            return;
        peer = m_docs.front().peer;
        id = m_docs.front().id;
        n = m_docs.front().requested;
        m_docs.pop_front();
        // A timed-out document ends with 'E', and the next one starts at once.
        out.push_back({peer, PrintEndCommand(id, 'E'), {}, 0});
        StartFront(out);
    }
    Log("[TTHRequestFileToPrint.Execute] :" + id + " time to receive chunk [" + std::to_string(n) + "] exceded", true);
    Status(peer, id, TFileToPrintStatus::Error);
    Flush(std::move(out));
}

void TFileToPrintReceiver::Flush(std::vector<TOut> out)
{
    while (!out.empty()) {
        std::vector<TOut> next;
        for (const auto& o : out) {
            const bool sent = m_deps.SendText && m_deps.SendText(o.peer, o.text);
            // A failed send of anything but a chunk request is not acted on.
            if (sent || o.requestOf.empty())
                continue;
            // The request never left: the document cannot go on.
            bool ended = false;
            {
                std::lock_guard lock(m_lock);
                // Only a request still awaited counts; a stale one, whose document has moved on or
                // gone, is ignored.
                if (!m_docs.empty() && m_docs.front().id == o.requestOf && m_docs.front().requested == o.n) {
                    m_docs.pop_front();
                    ended = true;
                    // Requests made by StartFront go to the next round. Each failed request
                    // removes a document, so the loop ends.
                    StartFront(next);
                }
            }
            if (ended) {
                Log("[TTHRequestFileToPrint.Execute] : request " + o.requestOf + " not sent", true);
                Status(o.peer, o.requestOf, TFileToPrintStatus::Error);
            }
        }
        out = std::move(next);
    }
}

} // namespace qrtc
