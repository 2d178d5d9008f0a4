// Both ends of a document to print in one process: the sender's messages go
// to the receiver and back through a queue, the clock is ours.
#include "session/print/QRTCPrintReceiver.h"
#include "session/print/QRTCPrintSender.h"
#include "session/protocol/QRTCCommandParser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

using namespace qrtc;
namespace fs = std::filesystem;

namespace {

// The receiver's SendText maps kHost to kViewer, so its replies reach the sender as coming from
// the operator. The sender's messages are always tagged as coming from kHost.
constexpr const char* kHost = "HOST1";   // the remote computer (sender)
constexpr const char* kViewer = "VIEW1"; // the operator (receiver)

// Gives deterministic pseudo-random bytes, so the same seed yields the same document and a failing
// size can be reproduced. Each mt19937 output is cut to its low byte.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

// toReceiver picks which end Pump hands the message to. chunk marks a raw chunk body rather than a
// bar-separated command. from is the peer name that the receiving end sees.
struct TMessage {
    bool toReceiver = true;
    bool chunk = false;
    std::string from, text;
};

// Wires one sender and one receiver through an in-memory deque, with a test-driven clock in now.
// Switches make sending, hand-on or one chosen chunk fail. Callbacks record what each end says in
// toSender, toReceiverPeers, completed, statuses and reports.
class PrintLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/print-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // This becomes the sender's SpoolFolder, and SpoolFiles counts the entries here.
        fs::create_directory(m_dir / "spool");
        MakeEnds();
    }
    void TearDown() override
    {
        // Both ends are destroyed before the temporary tree they write into is deleted.
        m_receiver.reset();
        m_sender.reset();
        fs::remove_all(m_dir);
    }
    // Builds fresh ends with new callbacks. AnnouncesOutsideTheLimitsAreRefused calls it again for
    // each case so every announce meets an empty receiver. The recording vectors are not cleared
    // here.
    void MakeEnds()
    {
        TPrintReceiverDeps r;
        // Every receiver reply is logged in toSender and also queued for the sender. Returning
        // sendWorks lets a test make the send fail.
        r.SendText = [this](const std::string& peer, const std::string& text) {
            toSender.push_back(text);
            m_queue.push_back({false, false, peer == kHost ? kViewer : peer, text});
            return sendWorks;
        };
        r.Now = [this] { return now; };
        // The return value handOnWorks tells the receiver whether the hand-on worked, which lets
        // FailedHandOnIsAnError make it fail.
        r.OnComplete = [this](const std::string& peer, const std::string& id, const std::string&,
                              const std::string& data) {
            completed.push_back({peer, id, data});
            return handOnWorks;
        };
        r.OnStatus = [this](const std::string&, const std::string& id, TFileToPrintStatus s) {
            statuses.push_back({id, s});
        };
        m_receiver = std::make_unique<TFileToPrintReceiver>(r);
        TPrintSenderDeps s;
        s.SpoolFolder = (m_dir / "spool").string();
        s.SendText = [this](const std::string& peer, const std::string& text) {
            m_queue.push_back({true, false, kHost, text});
            toReceiverPeers.push_back(peer);
            return true;
        };
        s.SendChunk = [this](const std::string&, const std::string& body) {
            // chunksSent starts counting at 1, so corruptChunk = 2 damages the second chunk sent
            // and 0 never matches. Offset 30 is the first data byte after the 30-character header,
            // so that chunk's checksum no longer fits its data.
            if (corruptChunk == ++chunksSent)
                m_queue.push_back({true, true, kHost, std::string(body).replace(30, 1, "#")});
            else
                m_queue.push_back({true, true, kHost, body});
            return true;
        };
        // Reports are kept in arrival order so tests can check the first status, the progress just
        // before the end and the final Complete.
        s.OnSendingfileToPrint = [this](const std::string&, const std::string& id, TFileToPrintStatus st, int progress,
                                        int toSend, int sending) {
            reports.push_back({id, st, progress, toSend, sending});
        };
        m_sender = std::make_unique<TFileToPrintSender>(s);
    }
    // Delivers every queued message (and what it causes).
    void Pump()
    {
        // Delivery runs until the queue is empty, and replies produced while delivering are
        // appended and handled in the same call. So one Pump carries a whole document through
        // announce, requests, chunks and the end.
        while (!m_queue.empty()) {
            TMessage m = std::move(m_queue.front());
            m_queue.pop_front();
            if (m.chunk) {
                // The layout the engine client splits.
                const std::string& b = m.text;
                // The chunk layout is an 18-character id, then a 3-digit number, a 3-digit count
                // and a 6-digit data length, then the data, then the checksum text. For 5 data
                // bytes the data is b.substr(30, 5) and the checksum starts at offset 35.
                const int n = std::stoi(b.substr(18, 3)), count = std::stoi(b.substr(21, 3));
                const int len = std::stoi(b.substr(24, 6));
                m_receiver->ReceiveChunk(m.from, b.substr(0, 18), n, count, len, b.substr(30 + len),
                                         b.substr(30, len));
                continue;
            }
            // Piece 1 of the command text is passed as the name, as in ERFTP for |ERFTP|id|O|.
            const std::string name = TCommandPieces(m.text).Text(1);
            if (m.toReceiver)
                m_receiver->ReceiveCommand(m.from, name, m.text);
            else
                m_sender->ReceiveCommand(m.from, name, m.text);
        }
    }
    // Writes or overwrites a file under the temporary directory and returns its path.
    std::string WriteDoc(const std::string& name, const std::string& data)
    {
        const auto path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    // Takes piece 2 of the last queued message as the id. This relies on SendFileToControlPrinter
    // having just queued its announce through SendText.
    std::string Print(const std::string& path)
    {
        std::string error;
        EXPECT_TRUE(m_sender->SendFileToControlPrinter(kViewer, path, error)) << error;
        return TCommandPieces(m_queue.back().text).Text(2);
    }
    // Zero entries after a document ends shows that its spool copy was removed.
    size_t SpoolFiles() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir / "spool"), fs::directory_iterator{}));
    }

    struct TDone {
        std::string peer, id, data;
    };
    struct TReport {
        std::string id;
        TFileToPrintStatus status;
        int progress, toSend, sending;
    };
    fs::path m_dir;
    std::deque<TMessage> m_queue;
    std::unique_ptr<TFileToPrintReceiver> m_receiver;
    std::unique_ptr<TFileToPrintSender> m_sender;
    // The receiver reads this clock through Now, and tests move it by hand. Timeouts can only fire
    // when Poll is called after the clock has moved.
    std::chrono::steady_clock::time_point now{};
    bool sendWorks = true, handOnWorks = true;
    int chunksSent = 0, corruptChunk = 0;
    std::vector<std::string> toSender, toReceiverPeers;
    std::vector<TDone> completed;
    std::vector<std::pair<std::string, TFileToPrintStatus>> statuses;
    std::vector<TReport> reports;
};

// Sizes from 1 to 102400 take one chunk, and one more byte takes two. 999 full chunks is the
// largest size that gets a count. Zero, negative and larger sizes get none. PrintChunkLength gives
// the last chunk only the remainder (102401 in chunk 2 gives 1) and gives 0 for a number past the
// count.
TEST(PrintTypes, ChunkCountsAndIds)
{
    const struct {
        int64_t size;
        std::optional<int> count;
    } sizes[] = {{0, std::nullopt}, {1, 1}, {102400, 1}, {102401, 2}, {999LL * 102400, 999},
                 {999LL * 102400 + 1, std::nullopt}, {-5, std::nullopt}};
    for (const auto& c : sizes)
        EXPECT_EQ(PrintChunkCount(c.size), c.count) << c.size;
    EXPECT_EQ(PrintChunkLength(102401, 2), 1);
    EXPECT_EQ(PrintChunkLength(102401, 1), 102400);
    EXPECT_EQ(PrintChunkLength(102401, 3), 0);

    // An id is exactly 18 letters of either case or digits. A length of 17 or 19, an empty string,
    // a slash, a dot or a space each make it invalid.
    for (const char* bad : {"", "abcdefghijklmnopq", "abcdefghijklmnopqrs", "../../../etc/passw", "abcdefghijklmnop/q",
                            "abcdefghijklmnop.q", "abcdefghijklmnop q"})
        EXPECT_FALSE(IsPrintId(bad)) << bad;
    EXPECT_TRUE(IsPrintId("aZ09bcdefghijklmno"));
    const std::string id = MakePrintId();
    EXPECT_TRUE(IsPrintId(id)) << id;
    EXPECT_NE(id, MakePrintId());
}

// Whole documents of the sizes around the chunk bounds arrive intact; the
// sender hears "O", drops its spool copy and reports Complete with zeros.
TEST_F(PrintLoop, DocumentsArriveWhole)
{
    // The sizes cover one byte, exactly one chunk, one byte over and the 999-chunk maximum. Each
    // size also serves as the random seed.
    for (const int64_t size : {int64_t{1}, int64_t{102400}, int64_t{102401}, int64_t{999} * 102400}) {
        SCOPED_TRACE(size);
        // The fixture is shared by every size, so the recordings of the previous round are cleared
        // first.
        completed.clear();
        toSender.clear();
        reports.clear();
        const std::string data = RandomBytes(static_cast<size_t>(size), static_cast<unsigned>(size));
        const std::string id = Print(WriteDoc("doc.bin", data));
        Pump();
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].id, id);
        EXPECT_EQ(completed[0].peer, kHost);
        EXPECT_TRUE(completed[0].data == data);
        const int count = *PrintChunkCount(size);
        // One CSMFTP request per chunk and then a single ERFTP, so a 2-chunk document yields 3
        // replies.
        EXPECT_EQ(toSender.size(), static_cast<size_t>(count) + 1); // the requests, then the end
        EXPECT_EQ(toSender.front(), "|CSMFTP|" + id + "|1|");
        EXPECT_EQ(toSender.back(), "|ERFTP|" + id + "|O|");
        EXPECT_EQ(m_sender->Pending(), 0u);
        EXPECT_EQ(m_receiver->Pending(), 0u);
        EXPECT_EQ(SpoolFiles(), 0u);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front().status, TFileToPrintStatus::Queded);
        // The report just before Complete carries progress 100. This indexing needs at least two
        // reports.
        EXPECT_EQ(reports[reports.size() - 2].progress, 100);
        EXPECT_EQ(reports.back().status, TFileToPrintStatus::Complete);
        EXPECT_EQ(reports.back().toSend, 0);
        EXPECT_TRUE(fs::exists(m_dir / "doc.bin")); // the document itself is never deleted
    }
}

// The sender sends what the document held when it was handed over.
TEST_F(PrintLoop, SpoolCopyIsWhatTravels)
{
    // 250000 bytes is three chunks (102400, 102400, 45200). Rewriting the file after hand-over but
    // before Pump shows that the chunks come from the spool copy.
    const std::string data = RandomBytes(250000, 7);
    const std::string path = WriteDoc("doc.pdf", data);
    Print(path);
    WriteDoc("doc.pdf", "changed afterwards");
    Pump();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(completed[0].data == data);
}

TEST_F(PrintLoop, AnnouncesOutsideTheLimitsAreRefused)
{
    // Each announce goes to a freshly built receiver. An id that fails IsPrintId gets no reply at
    // all, and other refusals get |ERFTP|id|E|.
    const std::string id = "abcdefghijklmnopqr";
    const struct {
        std::string text;
        bool answered; // "ERFTP" "E"; bad ids get no answer at all
    } cases[] = {
        {"|CRMFTP|" + id + "|102400|1|", false}, // taken: the request for chunk 1 is the answer
        {"|CRMFTP|" + id + "|0|0|", true},
        {"|CRMFTP|" + id + "|" + std::to_string(999LL * 102400 + 1) + "|1000|", true},
        {"|CRMFTP|" + id + "|102401|1|", true},   // the count does not match the size
        {"|CRMFTP|" + id + "|-1|1|", true},
        {"|CRMFTP|" + id + "|12x|1|", true},
        {"|CRMFTP|../../../etc/passw|100|1|", false},
        {"|CRMFTP|abcdefghijklmnopq|100|1|", false},
        {"|CRMFTP||100|1|", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MakeEnds();
        m_receiver->ReceiveCommand(kHost, "CRMFTP", c.text);
        const bool taken = m_receiver->Pending() == 1;
        // Only the first case is expected to be taken, and its answer is the request for chunk 1
        // rather than an end.
        if (c.text == cases[0].text) {
            EXPECT_TRUE(taken);
            ASSERT_EQ(toSender.size(), 1u);
            EXPECT_EQ(toSender[0], "|CSMFTP|" + id + "|1|");
        } else {
            EXPECT_FALSE(taken);
            EXPECT_EQ(toSender, c.answered ? std::vector<std::string>{"|ERFTP|" + id + "|E|"}
                                           : std::vector<std::string>{});
        }
        toSender.clear();
    }
}

// A chunk that is corrupted, not the one asked for, or of the wrong length
// does not count: the request runs out and the document ends with "E".
TEST_F(PrintLoop, BadChunksEndTheDocumentAtTheTimeOut)
{
    // The second chunk sent is damaged, so after Pump the receiver is left waiting on chunk 2 with
    // no valid copy.
    corruptChunk = 2;
    const std::string id = Print(WriteDoc("doc.bin", RandomBytes(250000, 3)));
    Pump();
    EXPECT_EQ(toSender.back(), "|CSMFTP|" + id + "|2|");
    // Chunk 3 unasked, chunk 2 cut short: neither counts.
    const std::string part = RandomBytes(102400, 4);
    // Chunk 3 is valid but not the one asked for. Chunk 2 claims length 100 where 102400 is
    // expected. The outstanding request stays at 2 either way.
    m_receiver->ReceiveChunk(kHost, id, 3, 3, 102400, PrintMd5Hex(part), part);
    m_receiver->ReceiveChunk(kHost, id, 2, 3, 100, PrintMd5Hex(part.substr(0, 100)), part.substr(0, 100));
    EXPECT_EQ(toSender.back(), "|CSMFTP|" + id + "|2|");
    // One millisecond short of kPrintChunkWait the document is still pending, and reaching the
    // full wait lets Poll end it. So the boundary counts as timed out.
    now += kPrintChunkWait - std::chrono::milliseconds(1);
    m_receiver->Poll();
    EXPECT_EQ(m_receiver->Pending(), 1u);
    now += std::chrono::milliseconds(1);
    m_receiver->Poll();
    // Pump carries the E end to the sender, which then drops its pending entry and its spool copy.
    Pump();
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(toSender.back(), "|ERFTP|" + id + "|E|");
    EXPECT_EQ(m_receiver->Pending(), 0u);
    EXPECT_EQ(m_sender->Pending(), 0u);
    EXPECT_EQ(SpoolFiles(), 0u);
    EXPECT_EQ(statuses.back(), (std::pair<std::string, TFileToPrintStatus>{id, TFileToPrintStatus::Error}));
}

// A document that cannot be handed on is answered "E", not "O".
TEST_F(PrintLoop, FailedHandOnIsAnError)
{
    // Every chunk arrives, yet OnComplete returns false, so the receiver ends the document with E.
    handOnWorks = false;
    const std::string id = Print(WriteDoc("doc.bin", "x"));
    Pump();
    EXPECT_EQ(toSender.back(), "|ERFTP|" + id + "|E|");
}

// Documents queue: the second starts when the first ends; the ninth is refused.
TEST_F(PrintLoop, QueuedDocumentsFollowInTurn)
{
    // first needs two chunks (150000 bytes) and second needs one.
    const std::string first = Print(WriteDoc("a.bin", RandomBytes(150000, 1)));
    const std::string second = Print(WriteDoc("b.bin", RandomBytes(10, 2)));
    m_queue.pop_front(); // keep the first announce and nothing else pending
    m_queue.pop_front();
    // The announces are fed to the receiver by hand. first becomes active and its chunk 1 is
    // requested at once, while second waits with status Queded.
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(first, 150000, 2));
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(second, 10, 1));
    EXPECT_EQ(statuses.back(), (std::pair<std::string, TFileToPrintStatus>{second, TFileToPrintStatus::Queded}));
    // Six more make eight pending, the most the receiver keeps, so the next announce is refused.
    for (int i = 0; i < 6; ++i)
        m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(MakePrintId(), 10, 1));
    toSender.clear();
    const std::string ninth = MakePrintId();
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(ninth, 10, 1));
    EXPECT_EQ(toSender, std::vector<std::string>{"|ERFTP|" + ninth + "|E|"});
    EXPECT_EQ(m_receiver->Pending(), 8u);
    // Drops the queued request for first and the refusal for ninth, so only the hand-made chunk-1
    // request below starts the transfer.
    m_queue.clear();
    // The first one's requests were sent on announcement: answer them.
    m_sender->ReceiveCommand(kViewer, "CSMFTP", PrintChunkRequestCommand(first, 1));
    Pump();
    // The six extra ids were never given to the sender, so requests for them produce nothing. Only
    // the order of the first two is checked.
    ASSERT_GE(completed.size(), 2u);
    EXPECT_EQ(completed[0].id, first);
    EXPECT_EQ(completed[1].id, second);
}

// "AFTP" drops that peer's documents only; another peer's then starts.
TEST_F(PrintLoop, AbortDropsThePeersDocuments)
{
    // a and b come from kHost and other from HOST2. a is active and the rest wait.
    const std::string a = MakePrintId(), b = MakePrintId(), other = MakePrintId();
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(a, 10, 1));
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(b, 10, 1));
    m_receiver->ReceiveCommand("HOST2", "CRMFTP", PrintAnnounceCommand(other, 10, 1));
    toSender.clear();
    m_receiver->ReceiveCommand(kHost, "AFTP", "|AFTP|");
    EXPECT_EQ(m_receiver->Pending(), 1u);
    // After the abort the only reply is the chunk-1 request for other, now active. No end is sent
    // for a or b.
    EXPECT_EQ(toSender, std::vector<std::string>{"|CSMFTP|" + other + "|1|"});
    // A chunk of a dropped document, or of another peer's, is not taken.
    const std::string data(10, 'x');
    // The chunk for a belongs to a dropped document, and the first chunk for other arrives under
    // the wrong peer. Only HOST2's copy completes other.
    m_receiver->ReceiveChunk(kHost, a, 1, 1, 10, PrintMd5Hex(data), data);
    m_receiver->ReceiveChunk(kHost, other, 1, 1, 10, PrintMd5Hex(data), data);
    EXPECT_TRUE(completed.empty());
    m_receiver->ReceiveChunk("HOST2", other, 1, 1, 10, PrintMd5Hex(data), data);
    EXPECT_EQ(completed.size(), 1u);
}

// A request that cannot be sent ends the document.
TEST_F(PrintLoop, UnsentRequestEndsTheDocument)
{
    // With every send failing, the chunk-1 request cannot go out, so the announce leaves nothing
    // pending and reports Error.
    sendWorks = false;
    m_receiver->ReceiveCommand(kHost, "CRMFTP", PrintAnnounceCommand(MakePrintId(), 10, 1));
    EXPECT_EQ(m_receiver->Pending(), 0u);
    EXPECT_EQ(statuses.back().second, TFileToPrintStatus::Error);
}

TEST_F(PrintLoop, SenderRefusalsAndForeignRequests)
{
    std::string error;
    // Over 999 chunks (sparse) and empty: refused before any announce.
    const auto big = (m_dir / "big.bin").string();
    // truncate makes a sparse file one byte over 999 full chunks without writing any data.
    ASSERT_EQ(::truncate(WriteDoc("big.bin", "").c_str(), 999LL * 102400 + 1), 0);
    // Too large, empty, missing and directory paths are all refused before anything is queued or
    // spooled.
    EXPECT_FALSE(m_sender->SendFileToControlPrinter(kViewer, big, error));
    EXPECT_FALSE(m_sender->SendFileToControlPrinter(kViewer, WriteDoc("empty.bin", ""), error));
    EXPECT_FALSE(m_sender->SendFileToControlPrinter(kViewer, (m_dir / "missing").string(), error));
    EXPECT_FALSE(m_sender->SendFileToControlPrinter(kViewer, m_dir.string(), error));
    EXPECT_TRUE(m_queue.empty());
    EXPECT_EQ(SpoolFiles(), 0u);

    // 150000 bytes is two chunks, so 1 and 2 are valid numbers and 0, 3 and -1 are not.
    const std::string id = Print(WriteDoc("doc.bin", RandomBytes(150000, 9)));
    m_queue.clear();
    // Another peer, a chunk number out of range, an unknown id: nothing sent.
    for (const auto& [peer, text] : std::vector<std::pair<std::string, std::string>>{
             {"OTHER", PrintChunkRequestCommand(id, 1)},
             {kViewer, PrintChunkRequestCommand(id, 0)},
             {kViewer, PrintChunkRequestCommand(id, 3)},
             {kViewer, "|CSMFTP|" + id + "|-1|"},
             {kViewer, PrintChunkRequestCommand(MakePrintId(), 1)}})
        m_sender->ReceiveCommand(peer, "CSMFTP", text);
    EXPECT_TRUE(m_queue.empty());
    // Another peer's end does not end it either.
    m_sender->ReceiveCommand("OTHER", "ERFTP", PrintEndCommand(id, 'O'));
    // The document still waits for its own peer, kViewer.
    EXPECT_EQ(m_sender->Pending(), 1u);
    m_sender->ReceiveCommand(kViewer, "CSMFTP", PrintChunkRequestCommand(id, 2));
    ASSERT_EQ(m_queue.size(), 1u);
    // Chunk 2 is the 47600-byte remainder, sent as a 30-character header plus the data plus a
    // 32-character checksum.
    EXPECT_EQ(m_queue.front().text.size(), 30u + (150000 - 102400) + 32);
}

// Stopping sends "AFTP" once to each peer, however many documents it has.
TEST_F(PrintLoop, StopAbortsOncePerPeer)
{
    // Three documents go to two peers, and the two for kViewer must share one AFTP.
    std::string error;
    const auto path = WriteDoc("doc.bin", "abc");
    ASSERT_TRUE(m_sender->SendFileToControlPrinter(kViewer, path, error));
    ASSERT_TRUE(m_sender->SendFileToControlPrinter(kViewer, path, error));
    ASSERT_TRUE(m_sender->SendFileToControlPrinter("VIEW2", path, error));
    m_queue.clear();
    toReceiverPeers.clear();
    // Stopping drops every document and its spool copy but keeps the source file. New documents
    // are refused until StartSendFileToControlPrinter is called.
    m_sender->StopSendFileToControlPrinter();
    EXPECT_EQ(m_queue.size(), 2u);
    for (const auto& m : m_queue)
        EXPECT_EQ(m.text, "|AFTP|");
    std::sort(toReceiverPeers.begin(), toReceiverPeers.end());
    EXPECT_EQ(toReceiverPeers, (std::vector<std::string>{kViewer, "VIEW2"}));
    EXPECT_EQ(m_sender->Pending(), 0u);
    EXPECT_EQ(SpoolFiles(), 0u);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(m_sender->SendFileToControlPrinter(kViewer, path, error));
    m_sender->StartSendFileToControlPrinter();
    EXPECT_TRUE(m_sender->SendFileToControlPrinter(kViewer, path, error));
}

} // namespace

namespace {

// A queue served by a thread of its own, as an engine's delivery thread.
class TDelivery {
public:
    // m_thread is assigned in the constructor body, after every other member is built, so Run
    // never sees an unconstructed queue or callback.
    explicit TDelivery(std::function<void(const TMessage&)> deliver) : m_deliver(std::move(deliver))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~TDelivery() { Stop(); }
    // Posts still accepted afterwards are never delivered.
    void Stop()
    {
        {
            // m_stop is set under the lock before the notify, so Run cannot miss the wake-up. join
            // waits for a delivery in progress to finish, and the destructor's second Stop finds
            // nothing left to join.
            std::lock_guard l(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void Post(TMessage m)
    {
        {
            std::lock_guard l(m_lock);
            m_queue.push_back(std::move(m));
        }
        m_wake.notify_all();
    }

private:
    // The lock is released around m_deliver, so a delivery can Post to either TDelivery without
    // deadlock. m_stop is checked before the queue, so messages still queued at Stop are
    // discarded.
    void Run()
    {
        std::unique_lock l(m_lock);
        for (;;) {
            m_wake.wait(l, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            TMessage m = std::move(m_queue.front());
            m_queue.pop_front();
            l.unlock();
            m_deliver(m);
            l.lock();
        }
    }
    std::function<void(const TMessage&)> m_deliver;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TMessage> m_queue;
    // Read and written only under m_lock, together with m_queue.
    bool m_stop = false;
    std::thread m_thread;
};

// Both ends on delivery threads of their own, the receiver's timer polling
// beside them (its clock stands still, so only the locking is exercised):
// queued documents all arrive whole.
TEST(PrintThreads, DocumentsCrossDeliveryThreads)
{
    // Three documents of about 300 KB travel out and back on two TDelivery threads while the
    // receiver's timer polls every millisecond.
    char tmpl[] = "/tmp/print-threads-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directory(dir / "spool");
    std::mutex doneLock;
    std::condition_variable doneWake;
    std::map<std::string, std::string> done;

    // These are declared before the deliveries whose lambdas use them, so they outlive both
    // threads.
    std::unique_ptr<TFileToPrintReceiver> receiver;
    std::unique_ptr<TFileToPrintSender> sender;
    TDelivery toReceiver([&](const TMessage& m) {
        if (!m.chunk) {
            receiver->ReceiveCommand(kHost, TCommandPieces(m.text).Text(1), m.text);
            return;
        }
        const std::string& b = m.text;
        const int len = std::stoi(b.substr(24, 6));
        receiver->ReceiveChunk(kHost, b.substr(0, 18), std::stoi(b.substr(18, 3)), std::stoi(b.substr(21, 3)), len,
                               b.substr(30 + len), b.substr(30, len));
    });
    TDelivery toSender([&](const TMessage& m) { sender->ReceiveCommand(kViewer, TCommandPieces(m.text).Text(1), m.text); });

    TPrintReceiverDeps r;
    r.SendText = [&](const std::string&, const std::string& text) {
        toSender.Post({false, false, kViewer, text});
        return true;
    };
    const auto frozen = std::chrono::steady_clock::now();
    r.Now = [frozen] { return frozen; };
    r.OnComplete = [&](const std::string&, const std::string& id, const std::string&, const std::string& data) {
        std::lock_guard l(doneLock);
        done[id] = data;
        doneWake.notify_all();
        return true;
    };
    receiver = std::make_unique<TFileToPrintReceiver>(r);
    receiver->StartTimer(std::chrono::milliseconds(1));
    TPrintSenderDeps s;
    s.SpoolFolder = (dir / "spool").string();
    s.SendText = [&](const std::string&, const std::string& text) {
        toReceiver.Post({true, false, kHost, text});
        return true;
    };
    s.SendChunk = [&](const std::string&, const std::string& body) {
        toReceiver.Post({true, true, kHost, body});
        return true;
    };
    sender = std::make_unique<TFileToPrintSender>(s);

    std::vector<std::string> docs;
    for (unsigned i = 0; i < 3; ++i) {
        docs.push_back(RandomBytes(300000 + i, i));
        const auto path = (dir / ("doc" + std::to_string(i))).string();
        std::ofstream(path, std::ios::binary) << docs.back();
        std::string error;
        ASSERT_TRUE(sender->SendFileToControlPrinter(kViewer, path, error)) << error;
    }
    std::unique_lock l(doneLock);
    // Waits up to 120 s for all three completions. done is read under doneLock because OnComplete
    // writes it from a delivery thread.
    ASSERT_TRUE(doneWake.wait_for(l, std::chrono::seconds(120), [&] { return done.size() == docs.size(); }));
    // The contents are compared as multisets because done is keyed by ids the test never learns.
    std::multiset<std::string> got, want(docs.begin(), docs.end());
    for (const auto& [id, data] : done)
        got.insert(data);
    EXPECT_TRUE(got == want);
    l.unlock();
    // The last "ERFTP" may still be on its way to the sender.
    for (int i = 0; i < 1000 && sender->Pending() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sender->Pending(), 0u);
    // Each delivery may post to the other: both stop before either goes.
    toReceiver.Stop();
    toSender.Stop();
    fs::remove_all(dir);
}

} // namespace
