// The engine's life, its queue and queue runner, events, ends and stops.
#include "session/files/QRTCFileTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrtc {

namespace {

// Bounds folder recursion in PrepareLocalEntry, including through symbolic links back to a parent
// folder, which stat follows.
constexpr int kMaxFolderDepth = 64;

// Trailing slashes are trimmed first, so "/a/b/" yields "b", a name without a slash is returned
// whole, and "/" yields an empty string.
std::string LastPart(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The window's text of an ended file.
std::string NameOf(const IFileControl& f)
{
    // A received file is named by where it was written, a sent one by its source path.
    return f->TransferType() == TTRansferType::TTReceive ? f->FinalPath() : f->FileName();
}

} // namespace

std::string DescribeHostEvent(const TFileHostEvent& e)
{
    // Indexed by the event's numeric value, so TFT_Event values 0, 1 and 2 must stay add, progress
    // and complete.
    static const char* const kEvents[] = {"add", "progress", "complete"};
    return std::string(kEvents[static_cast<int>(e.Event)]) + " " + e.IdFile + " " + StatusText(e.FileStatus) + " " +
           std::to_string(e.TotalBytesSendedOfFile) + "/" + std::to_string(e.FileSize) + " " + e.FileName;
}

std::shared_ptr<TQRTCFileTransfer> TQRTCFileTransfer::Create(TFileTransferDeps deps)
{
    // Construction and Start are split so the runner thread starts only once a shared_ptr owns the
    // engine; Deliver relies on weak_from_this, which is empty before that.
    std::shared_ptr<TQRTCFileTransfer> engine(new TQRTCFileTransfer(std::move(deps)));
    engine->Start();
    return engine;
}

TQRTCFileTransfer::TQRTCFileTransfer(TFileTransferDeps deps) : m_deps(std::move(deps))
{
    // A missing clock, sleep or policy gets a real default; values passed in are kept.
    if (!m_deps.Now)
        m_deps.Now = [] { return std::chrono::steady_clock::now(); };
    if (!m_deps.Sleep)
        m_deps.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    // A served-folder policy with an empty root refuses every peer and path.
    if (!m_deps.Policy)
        m_deps.Policy = std::make_shared<TServedFolderPolicy>(std::string()); // serves nothing
    m_umask = CurrentUmask();
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when set and not empty, otherwise "/tmp"; the result ends in "/".
    m_tempPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/QuorvelRemoteTemp/";
}

void TQRTCFileTransfer::Start()
{
    // Counters and the waiting list are reset before the runner exists, so RunQueue never reads
    // stale state.
    ResetInfo();
    m_runner = std::thread([this] { RunQueue(); });
}

TQRTCFileTransfer::~TQRTCFileTransfer()
{
    // Teardown order: the stop flags are raised so each loop and wait sees termination, each held
    // file is stopped, and Notify wakes waiters. The runner and worker threads are then joined.
    // Channels are closed and files released only after that, so no thread touches a released
    // file.
    m_stopTransfer = true;
    m_terminateAllThread = true;
    for (auto* map : {&m_filesInQueue, &m_requestFile})
        for (const auto& f : map->ToArray())
            f->StopTransferFile();
    Notify(nullptr);
    if (m_runner.joinable())
        m_runner.join();
    m_threads.JoinAll();
    for (auto* map : {&m_filesInQueue, &m_requestFile}) {
        for (const auto& f : map->ToArray()) {
            if (f->DataChannel() && m_deps.Link)
                m_deps.Link->CloseFileChannel(f->IdPeer(), f->DataChannel());
            f->ReleaseFile();
        }
        map->Clear();
    }
}

// ---- settings --------------------------------------------------------------------------

void TQRTCFileTransfer::SetLogPath(const std::string& path)
{
    std::lock_guard lock(m_settingsLock);
    m_logPath = path;
    // The log file is created once, by whichever call first finds logging on and a path set; a
    // later path change does not reopen it.
    if (m_logActive && !m_logPath.empty() && !m_log)
        m_log = std::make_unique<TTxtFileLog>(m_logPath + "QRTC_FileTransfer", ".log", true);
}

void TQRTCFileTransfer::SetLogActive(bool on)
{
    std::lock_guard lock(m_settingsLock);
    m_logActive = on;
    if (m_logActive && !m_logPath.empty() && !m_log)
        m_log = std::make_unique<TTxtFileLog>(m_logPath + "QRTC_FileTransfer", ".log", true);
}

void TQRTCFileTransfer::SetTempPath(const std::string& path)
{
    std::lock_guard lock(m_settingsLock);
    m_tempPath = path;
}

std::string TQRTCFileTransfer::TempPath() const
{
    std::lock_guard lock(m_settingsLock);
    return m_tempPath;
}

void TQRTCFileTransfer::SetOwnDevice(const std::string& device)
{
    std::lock_guard lock(m_settingsLock);
    // An empty device falls back to kOwnDevice.
    m_ownDevice = device.empty() ? std::string(kOwnDevice) : device;
}

void TQRTCFileTransfer::SetTimings(const TFileTimings& t)
{
    std::lock_guard lock(m_settingsLock);
    m_timings = t;
}

void TQRTCFileTransfer::WriteLog(const std::string& msg, bool error)
{
    // OnLog gets every message. The file gets errors, plus other messages only when debug is on,
    // and only while logging is active with a log created.
    if (OnLog)
        OnLog(msg, error);
    if (!error && !m_debugOn)
        return;
    std::lock_guard lock(m_settingsLock);
    if (m_logActive && m_log)
        m_log->Log(msg);
}

// ---- waits -----------------------------------------------------------------------------

bool TQRTCFileTransfer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit, TFileControl*)
{
    // Returns true as soon as pred holds, false on termination or at the deadline. pred runs with
    // m_wakeLock held, so it must not take that lock.
    const auto deadline = Now() + limit;
    std::unique_lock lock(m_wakeLock);
    for (;;) {
        if (pred())
            return true;
        if (Terminating() || Now() >= deadline)
            return false;
        // Woken at once by a written chunk or a stop; the slice only serves the clock.
        m_wake.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void TQRTCFileTransfer::Notify(TFileControl* record)
{
    // A written chunk wakes the request thread only once it has what it waits for.
    if (record && !record->StopToTransferFile() && record->ReceivedChunks() < record->WakeAtReceived)
        return;
    {
        // Taking and releasing m_wakeLock before notifying means a waiter that has just checked
        // its predicate is already waiting when the notify comes, so the wake-up is not lost.
        std::lock_guard lock(m_wakeLock);
    }
    m_wake.notify_all();
}

// ---- events ----------------------------------------------------------------------------

void TQRTCFileTransfer::Deliver(std::function<void()> event, bool wait)
{
    const auto& d = m_deps.Dispatcher;
    // With no Post, or when already on the main thread, the event runs inline; otherwise it is
    // posted.
    if (!d.Post || (d.IsMainThread && d.IsMainThread())) {
        event();
        return;
    }
    // The posted event holds only a weak reference: if the engine is gone when the main thread
    // runs it, the event is skipped.
    std::weak_ptr<TQRTCFileTransfer> weak = weak_from_this();
    if (!wait) {
        d.Post([weak, event = std::move(event)] {
            if (auto self = weak.lock())
                event();
        });
        return;
    }
    struct TDone {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // For a waiting delivery, completion is signalled through shared state that outlives this call
    // even when the wait gives up.
    auto state = std::make_shared<TDone>();
    d.Post([weak, state, event = std::move(event)] {
        if (auto self = weak.lock())
            event();
        std::lock_guard l(state->lock);
        state->done = true;
        state->cv.notify_all();
    });
    // The owner may be destroying us on its main thread: never wait past our end.
    std::unique_lock l(state->lock);
    // Waits in 50 ms slices so termination is noticed even if the posted event never runs.
    while (!state->done && !Terminating())
        state->cv.wait_for(l, std::chrono::milliseconds(50));
}

TFileHostEvent TQRTCFileTransfer::HostEventOf(const IFileControl& f, TQRTCFileTrasnferStatus status, TFT_Event kind,
                                              int64_t bytes, int64_t total)
{
    TFileHostEvent e;
    e.IdFile = f->Id();
    e.IdHost = f->IdPeer();
    e.FileSize = f->Size();
    // Receives report FinalName, sends FileName; bytes and total fill BytesSended and
    // TotalBytesSendedOfFile.
    e.FileName = f->TransferType() == TTRansferType::TTReceive ? f->FinalName() : f->FileName();
    e.DestPath = f->DestPath();
    e.TransferType = f->TransferType();
    e.FileStatus = status;
    e.BytesSended = bytes;
    e.TotalBytesSendedOfFile = total;
    e.Event = kind;
    e.OnClipboard = f->OnClipboard();
    e.DragAndDropFile = f->DragAndDrop();
    return e;
}

void TQRTCFileTransfer::RaiseHostEvent(TFileHostEvent e, bool wait)
{
    Deliver(
        [this, e = std::move(e)] {
            // Without a handler the event is only logged.
            if (OnTrasnferFileHostEvent)
                OnTrasnferFileHostEvent(e);
            else
                WriteLog("[TQRTCFileTransfer.SyncOnHostEventFileTransfer] : OnTrasnferFileHostEvent not assigned ");
        },
        wait);
}

void TQRTCFileTransfer::RaiseHostEvent(const IFileControl& f, TQRTCFileTrasnferStatus status, TFT_Event kind,
                                       int64_t bytes, int64_t total, bool wait)
{
    RaiseHostEvent(HostEventOf(f, status, kind, bytes, total), wait);
}

void TQRTCFileTransfer::DeliverProgress(const IFileControl& f, int64_t bytes, int64_t total,
                                        std::function<void(int64_t bytes, int64_t total)> report)
{
    const auto& d = m_deps.Dispatcher;
    // Delivered inline, each chunk reports at once, without batching.
    if (!d.Post || (d.IsMainThread && d.IsMainThread())) {
        report(bytes, total);
        return;
    }
    // A chunk takes far less than a turn of a busy main thread, and the
    // window redraws its rows every 150 ms: one event per chunk would queue
    // up behind the window's work and wake it for nothing.
    f->ProgressBytes += bytes;
    // ProgressTotal only grows: the compare-exchange keeps the highest total seen, so a late
    // report cannot move the bar back. Example: with 4096 stored, total 8192 stores 8192, while
    // total 2048 leaves 4096.
    int64_t seen = f->ProgressTotal.load();
    while (total > seen && !f->ProgressTotal.compare_exchange_weak(seen, total)) {
    }
    // No skipping by time: a report held back while the sender then pauses
    // (a stall, a remote holding its chunks) would leave the bar behind the
    // bytes until the next chunk.
    if (f->ProgressPending.exchange(true))
        return;
    Deliver(
        [f, report = std::move(report)] {
            // Cleared first: a report raised from here on posts again.
            f->ProgressPending = false;
            const int64_t sum = f->ProgressBytes.exchange(0);
            report(sum, f->ProgressTotal.load());
        },
        false);
}

void TQRTCFileTransfer::RaiseHostProgress(const IFileControl& f, int64_t bytes, int64_t total)
{
    DeliverProgress(f, bytes, total, [this, f](int64_t sum, int64_t done) {
        // A file stopped before the posted report runs shows nothing.
        if (f->StopToTransferFile())
            return;
        if (OnTrasnferFileHostEvent)
            OnTrasnferFileHostEvent(
                HostEventOf(f, TQRTCFileTrasnferStatus::FTS_Transferring, TFT_Event::TFT_Progress, sum, done));
    });
}

void TQRTCFileTransfer::RaiseFileComplete(const std::string& id, const std::string& peer, int64_t size,
                                          const std::string& name, int attr, TQRTCFileTrasnferStatus status,
                                          int attempt, bool wait)
{
    Deliver(
        [=, this] {
            WriteLog("[SyncOnFileComplete] " + id);
            if (OnFileComplete)
                OnFileComplete(id, peer, size, name, attr, status, attempt);
        },
        wait);
}

void TQRTCFileTransfer::RaiseAddFileToList(const std::string& id, const std::string& peer, int64_t size,
                                           const std::string& name, const std::string& destPath, TTRansferType type,
                                           bool wait)
{
    Deliver(
        [=, this] {
            if (OnAddFileToList)
                OnAddFileToList(id, peer, size, name, destPath, type);
        },
        wait);
}

void TQRTCFileTransfer::SyncOnSendBytes(const IFileControl& f, int64_t bytes, int64_t total)
{
    const int64_t size = f->Size();
    // total is clamped to 0..Size, so the bar never shows more than the file.
    total = std::clamp<int64_t>(total, 0, size);
    // Sends for the file window on the non-host side report through OnSendBytes; all others report
    // as host progress.
    if (f->OnFileTransfer() && !f->WeAreHost()) {
        // This end's pushes sit in "Q", the other end's pulls in "R": either way the file reports.
        const std::string id = f->Id();
        DeliverProgress(f, bytes, total, [this, f, id, size](int64_t sum, int64_t done) {
            // The file must still be the object held under its id in one of the maps when the
            // event runs, so an ended or replaced file reports nothing.
            const bool held = m_filesInQueue.TryGet(id) == f || m_requestFile.TryGet(id) == f;
            if (OnSendBytes && held && !f->StopToTransferFile())
                OnSendBytes(id, sum, size, done);
        });
        return;
    }
    RaiseHostProgress(f, bytes, total);
}

void TQRTCFileTransfer::ReportReceiveProgress(const IFileControl& f, char caller, int64_t bytes, int64_t total)
{
    total = std::clamp<int64_t>(total, 0, f->Size());
    // Only controller-side window receives that are not clipboard pastes and not hosted report
    // through OnReceiveBytes; everything else reports as host progress.
    if (caller == 'C' && f->OnFileTransfer() && !f->OnClipboard() && !f->WeAreHost()) {
        const std::string id = f->Id();
        const int64_t size = f->Size();
        DeliverProgress(f, bytes, total, [this, id, size](int64_t sum, int64_t done) {
            if (OnReceiveBytes)
                OnReceiveBytes(id, sum, size, done);
        });
        return;
    }
    RaiseHostProgress(f, bytes, total);
}

// ---- maps and sends --------------------------------------------------------------------

char TQRTCFileTransfer::ListFor(bool receiver, char caller)
{
    // Example: a receiving file with caller 'C' lives in Q, one with caller 'H' in R, and senders
    // the other way round; any other caller gives 0, which MapByList maps to no map.
    if (caller == 'C')
        return receiver ? 'Q' : 'R';
    if (caller == 'H')
        return receiver ? 'R' : 'Q';
    return 0;
}

TFilesControl* TQRTCFileTransfer::MapByList(char list)
{
    if (list == 'Q')
        return &m_filesInQueue;
    if (list == 'R')
        return &m_requestFile;
    return nullptr;
}

TFilesControl* TQRTCFileTransfer::MapFor(bool receiver, char caller) { return MapByList(ListFor(receiver, caller)); }

IFileControl TQRTCFileTransfer::Find(bool receiver, char caller, const std::string& id, const std::string& peer)
{
    auto* map = MapFor(receiver, caller);
    // An unknown caller yields no map and hence no file.
    if (!map)
        return nullptr;
    auto f = map->TryGet(id);
    // A peer reaches only its own transfers, and only from the side it is on.
    if (!f || f->IdPeer() != peer || f->CallerType() != caller ||
        (f->TransferType() == TTRansferType::TTReceive) != receiver)
        return nullptr;
    return f;
}

IFileControl TQRTCFileTransfer::TryGetFileInfo(const std::string& listType, const std::string& idFile) const
{
    // Only "Q" and "R" name a map; any other string gives null.
    if (listType == "Q")
        return m_filesInQueue.TryGet(idFile);
    if (listType == "R")
        return m_requestFile.TryGet(idFile);
    return nullptr;
}

size_t TQRTCFileTransfer::AnnouncedCount() const
{
    std::lock_guard lock(m_announcedLock);
    return m_announced.size();
}

bool TQRTCFileTransfer::Idle() const
{
    // Idle only when nothing waits in the list, nothing is in either map and no push is announced.
    return m_listFiles.Count() == 0 && m_filesInQueue.Count() == 0 && m_requestFile.Count() == 0 &&
           AnnouncedCount() == 0;
}

bool TQRTCFileTransfer::PeerJson(const std::string& peer)
{
    // A missing link or an unknown peer counts as not accepting JSON, so the message goes in the
    // text form.
    const auto p = m_deps.Link ? m_deps.Link->FindPeer(peer) : std::nullopt;
    return p && p->AcceptJson;
}

bool TQRTCFileTransfer::Send(const std::string& peer, const TFileMessage& m, bool json)
{
    if (!m_deps.Link)
        return false;
    // Encoded in JSON when json is set; the link's result is returned as is.
    const std::string text = EncodeFileMessage(m, json);
    const bool ok = m_deps.Link->SendText(peer, text);
    if (!ok)
        LogError("[TQRTCFileTransfer.Send] " + m.Command + " to " + peer + " refused");
    else if (m_debugOn)
        WriteLog("[TQRTCFileTransfer.Send] to " + peer + " " + text);
    return ok;
}

void TQRTCFileTransfer::SendFileError(const std::string& peer, char caller, const std::string& id)
{
    // Tells the peer the file failed; no local state changes here.
    TFileMessage m;
    m.Command = "FileError";
    m.CallerType = caller;
    m.FileId = id;
    SendText(peer, m);
}

// ---- the queue -------------------------------------------------------------------------

void TQRTCFileTransfer::ResetInfo()
{
    // The stop flag and the waiting list are cleared along with the totals; preparation loops call
    // this when they see a stop, so the next preparation starts fresh.
    m_totalBytesToSend = 0;
    m_totalFileToSend = 0;
    m_totalBytesToReceive = 0;
    m_totalFileToReceive = 0;
    m_bytesSended = 0;
    m_bytesReceived = 0;
    m_stopTransfer = false;
    m_preparingQueue = false;
    m_listFiles.Clear();
}

void TQRTCFileTransfer::RunQueue()
{
    while (!Terminating()) {
        try {
            Housekeeping();
            if (!Terminating()) {
                // Insertion order; clipboard files do not wait for a running transfer.
                IFileInfo next;
                for (const auto& e : m_listFiles.ToArray())
                    if (e->OnClipboard()) {
                        next = e;
                        break;
                    }
                // A file that is not on the clipboard starts only when no queue place is taken, so
                // such files run one at a time, while a clipboard file starts regardless.
                if (!next && m_numFileInQueue < 1)
                    next = m_listFiles.First();
                // Remove must succeed: a stop on another thread may have taken the file first, and
                // then it is not started.
                if (next && m_listFiles.Remove(next))
                    StartQueued(next);
            }
        } catch (const std::exception& ex) {
            // An exception only skips this turn; the loop keeps running.
            LogError(std::string("[TTHStartTransfer] EX ") + ex.what());
        }
        // Timings are copied under the settings lock each turn, so SetTimings takes effect from
        // the next turn.
        TFileTimings t;
        {
            std::lock_guard lock(m_settingsLock);
            t = m_timings;
        }
        // Returns early only on termination; other wake-ups just recheck the predicate.
        WaitUntil([this] { return Terminating(); }, t.QueueCadence);
    }
}

bool TQRTCFileTransfer::StartQueued(const IFileInfo& e)
{
    // The queue place is taken before the send or request so the runner starts nothing else
    // meanwhile. DeleteFileFromList frees it on a Q removal, EndAnnounced on an ended
    // announcement.
    ++m_numFileInQueue;
    std::string flags = std::string(e->OnClipboard() ? " CLipboard" : "") + (e->OnFileTrasnfer() ? " FileTrasnfer" : "");
    if (e->TransferType() == TTRansferType::TTSend) {
        SendFile(e);
        WriteLog("[TTHStartTransfer] Added file to queue (send " + std::to_string(m_numFileInQueue) + ") " + e->Id() +
                 " " + e->FileName() + " A: " + std::to_string(e->Attempt()) + flags);
    } else {
        RequestFile(kChunkSize, e->Host(), e->FileName(), e->Size(), e->DestPath(), e->Attempt(), 'C',
                    e->DeviceSource(), e->DeviceDest(), e->OnFileTrasnfer(), e->OnClipboard());
        WriteLog("[TTHStartTransfer] Added file to queue (receive " + std::to_string(m_numFileInQueue) + ") " +
                 e->Id() + " " + e->FileName() + " A: " + std::to_string(e->Attempt()) + flags);
    }
    return true;
}

void TQRTCFileTransfer::SendFile(const IFileInfo& e)
{
    // A send is first recorded as announced, then a ReceiveFile message invites the peer to ask
    // for it. The record is stored before the message goes out, so it exists whenever the peer
    // answers.
    TAnnouncedPush push;
    push.Id = e->Id();
    push.Peer = e->Host();
    push.FileName = e->FileName();
    push.DestPath = e->DestPath();
    push.DeviceDest = e->DeviceDest();
    push.Size = e->Size();
    push.Attempt = e->Attempt();
    push.OnFileTransfer = e->OnFileTrasnfer();
    push.OnClipboard = e->OnClipboard();
    push.Since = Now();
    {
        std::lock_guard lock(m_announcedLock);
        m_announced[push.Id] = push;
    }
    TFileMessage m;
    m.Command = "ReceiveFile";
    m.Fname = e->FileName();
    m.DestPath = e->DestPath();
    m.FileSize = e->Size();
    m.Attempt = e->Attempt();
    m.LungChunk = kChunkSize;
    m.OnFileTransfer = e->OnFileTrasnfer();
    m.OnClipboard = e->OnClipboard();
    m_active = true;
    const std::string text = EncodeFileMessage(m, PeerJson(e->Host()));
    WriteLog("[TQRTCFileTransfer.SendFile]: " + text);
    // A failed send ends the announcement at once as a file error, raising its event and freeing
    // the queue place.
    if (!m_deps.Link || !m_deps.Link->SendText(e->Host(), text)) {
        LogError("[TQRTCFileTransfer.SendFile]:SecureSendPackToPeer fails ");
        EndAnnounced(push.Id, push.Peer, TQRTCFileTrasnferStatus::FTS_FileError); // its queue place is freed
    }
}

void TQRTCFileTransfer::Housekeeping()
{
    // exchange clears the pending trim whether or not it runs; it runs only when both maps are
    // empty at this turn.
    if (m_trimPending.exchange(false) && m_filesInQueue.Count() == 0 && m_requestFile.Count() == 0)
        ::malloc_trim(0);
    TFileTimings t;
    {
        std::lock_guard lock(m_settingsLock);
        t = m_timings;
    }
    const auto now = Now();
    // A peer counts as gone when there is no link, the peer is unknown, or it is marked Gone.
    auto gone = [this](const std::string& id) {
        const auto p = m_deps.Link ? m_deps.Link->FindPeer(id) : std::nullopt;
        return !p || p->Gone;
    };
    for (const char list : {'Q', 'R'}) {
        for (const auto& f : MapByList(list)->ToArray()) {
            if (gone(f->IdPeer())) {
                LogError("[Housekeeping] peer " + f->IdPeer() + " gone: " + f->Id() + " ends in error");
                DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, list, f->CallerType(), f);
            } else if (f->TransferStatus() == TQRTCFileTrasnferStatus::FTS_Transferring &&
                       now - f->LastTimeData() > t.IdleLimit) {
                LogError("[Housekeeping] " + f->Id() + " idle for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.IdleLimit).count()) +
                         " s: FileError");
                f->StopTransferFile();
                SendFileError(f->IdPeer(), f->CallerType(), f->Id());
                DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, list, f->CallerType(), f);
            }
        }
    }
    // Expired pushes are collected under the lock and ended after it, because EndAnnounced takes
    // m_announcedLock itself.
    std::vector<TAnnouncedPush> expired;
    {
        std::lock_guard lock(m_announcedLock);
        for (const auto& [id, push] : m_announced)
            if (!push.Claimed && (now - push.Since > t.PushAnswerLimit || gone(push.Peer)))
                expired.push_back(push);
    }
    for (const auto& push : expired) {
        LogError("[Housekeeping] push " + push.Id + " never asked for: its queue place is freed");
        EndAnnounced(push.Id, push.Peer, TQRTCFileTrasnferStatus::FTS_FileError);
    }
    // Waiting files for a gone peer are dropped; only window files report the error.
    for (const auto& e : m_listFiles.ToArray())
        if (gone(e->Host()) && m_listFiles.Remove(e)) {
            LogError("[Housekeeping] queued " + e->Id() + " for a peer that is gone");
            if (e->OnFileTrasnfer())
                RaiseFileComplete(e->Id(), e->Host(), e->Size(), e->FileName(), 0,
                                  TQRTCFileTrasnferStatus::FTS_FileError, e->Attempt());
        }
}

void TQRTCFileTransfer::PeerGone(const std::string& idPeer)
{
    // Ends the peer's files in both maps as errors, then its announcements, then drops its waiting
    // files without any event.
    for (const char list : {'Q', 'R'})
        for (const auto& f : MapByList(list)->ToArray())
            if (f->IdPeer() == idPeer)
                DeleteFileFromList(f->Id(), TQRTCFileTrasnferStatus::FTS_FileError, list, f->CallerType(), f);
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_announcedLock);
        for (const auto& [id, push] : m_announced)
            if (push.Peer == idPeer)
                ids.push_back(id);
    }
    for (const auto& id : ids)
        EndAnnounced(id, idPeer, TQRTCFileTrasnferStatus::FTS_FileError);
    for (const auto& e : m_listFiles.ToArray())
        if (e->Host() == idPeer)
            m_listFiles.Remove(e);
}

// ---- queue building --------------------------------------------------------------------

void TQRTCFileTransfer::StartThreadPrepareToTransferLocalFiles(const std::vector<std::string>& files,
                                                               const std::string& idHost, const std::string& destPath,
                                                               const std::string& deviceSource,
                                                               const std::string& deviceDest, bool onFileTransfer,
                                                               bool onClipboard)
{
    // Arguments are copied into the thread; once the group is closing, Spawn refuses and the work
    // does not run.
    m_threads.Spawn([=, this] {
        PrepareToTransferLocalFiles(files, idHost, destPath, deviceSource, deviceDest, onFileTransfer, onClipboard, 1);
    });
}

void TQRTCFileTransfer::StartThreadPrepareToRequestRemoteFiles(const std::vector<std::string>& items,
                                                               const std::string& idHost, const std::string& destPath,
                                                               const std::string& deviceType, bool onFileTransfer,
                                                               bool onClipboard)
{
    m_threads.Spawn([=, this] {
        PrepareToRequestRemoteFiles(items, idHost, destPath, deviceType, onFileTransfer, onClipboard, 1);
    });
}

void TQRTCFileTransfer::PrepareToTransferLocalFiles(const std::vector<std::string>& files, const std::string& idHost,
                                                    const std::string& destPath, const std::string& deviceSource,
                                                    const std::string& deviceDest, bool onFileTransfer,
                                                    bool onClipboard, int attempt)
{
    WriteLog("[PrepareToTransferLocalFiles] Total File to send " + std::to_string(files.size()) + " To host <" +
             idHost + "> dest path " + destPath);
    // Marks preparation as running for the whole pass; the stop path clears it through ResetInfo.
    m_preparingQueue = true;
    try {
        for (const auto& path : files) {
            // A stop abandons the remaining paths and resets totals and the waiting list.
            if (m_stopTransfer || Terminating()) {
                WriteLog("[PrepareToTransferLocalFiles] Stop Transfer");
                ResetInfo();
                return;
            }
            PrepareLocalEntry(path, idHost, destPath, deviceSource, deviceDest, onFileTransfer, onClipboard, attempt, 0);
            // Entries are spaced 50 ms apart through the injected Sleep.
            m_deps.Sleep(std::chrono::milliseconds(50));
        }
    } catch (const std::exception& ex) {
        LogError(std::string("[PrepareToTransferLocalFiles] EX ") + ex.what());
    }
    m_preparingQueue = false;
    WriteLog("[PrepareToTransferLocalFiles]  File To Send: " + std::to_string(m_totalFileToSend) + "/" +
             std::to_string(m_totalBytesToSend));
}

void TQRTCFileTransfer::PrepareLocalEntry(const std::string& path, const std::string& idHost,
                                          const std::string& destPath, const std::string& deviceSource,
                                          const std::string& deviceDest, bool onFileTransfer, bool onClipboard,
                                          int attempt, int depth)
{
    WriteLog("[PrepareToTransferLocalFiles]: Prepare " + path);
    if (m_stopTransfer || Terminating())
        return;
    struct stat st {};
    // stat follows links, so a link is queued or walked as what it points to.
    if (::stat(path.c_str(), &st) != 0) {
        LogError("[PrepareToTransferLocalFiles] File " + path + " not found ( " + std::to_string(errno) + " : " +
                 std::strerror(errno) + ")");
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxFolderDepth) {
            LogError("[PrepareToTransferLocalFiles] " + path + " nested too deep");
            return;
        }
        // Entries of a folder go under destPath with a trailing delimiter, then the folder's last
        // name and the destination device's delimiter, so the folder tree is rebuilt at the
        // destination.
        const char d = DeviceDelimiter(deviceDest);
        const std::string dest = WithTrailingDelimiter(destPath, deviceDest) + LastPart(path) + d;
        WriteLog("[PrepareToTransferLocalFiles]: Explode directory " + path + " dest path " + dest);
        std::vector<std::string> names;
        // An unreadable folder contributes no entries and raises no error.
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* ent = ::readdir(dir)) {
                const std::string n = ent->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            ::closedir(dir);
        }
        // Names are sorted so files queue in a fixed order, whatever order readdir returns.
        std::sort(names.begin(), names.end());
        const std::string base = path.back() == '/' ? path : path + "/";
        // Children go one level deeper and start at attempt 1, whatever attempt the folder had.
        for (const auto& n : names)
            PrepareLocalEntry(base + n, idHost, dest, deviceSource, deviceDest, onFileTransfer, onClipboard, 1,
                              depth + 1);
        return;
    }
    // Sockets, devices and other non-regular files are skipped with an error.
    if (!S_ISREG(st.st_mode)) {
        LogError("[PrepareToTransferLocalFiles] " + path + " is not a regular file");
        return;
    }
    TFileInfoInit init;
    init.OnFileTransfer = onFileTransfer;
    init.IdDesktopControl = m_deps.Link ? m_deps.Link->OwnId() : std::string();
    init.FileName = path;
    init.DestPath = destPath;
    init.Size = st.st_size;
    init.Host = idHost;
    init.Receive = false;
    init.DeviceSource = deviceSource;
    init.DeviceDest = deviceDest;
    init.OnClipboard = onClipboard;
    auto info = std::make_shared<TFileInfo>(init);
    info->SetAttempt(attempt);
    // The file is opened only for this test; a failed open counts as locked as well.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = fd < 0 || IsLockedForReading(fd);
    if (fd >= 0)
        ::close(fd);
    if (locked) {
        LogError("[PrepareToTransferLocalFiles] File " + path + " Locked for reading ");
        // A locked file is reported by the route that asked for it and is never queued. The window
        // gets an add and then an in-use completion, a clipboard send tells the peer to stop
        // receiving, and anything else gets an in-use host event.
        if (onFileTransfer) {
            WriteLog("[PrepareToTransferLocalFiles] File " + path + " add  ");
            RaiseAddFileToList(info->Id(), idHost, info->Size(), path, destPath, TTRansferType::TTSend, true);
            WriteLog("[PrepareToTransferLocalFiles] File " + path + " set  FTS_FileInUse");
            RaiseFileComplete(info->Id(), idHost, info->Size(), path, 0, TQRTCFileTrasnferStatus::FTS_FileInUse, 1,
                              true);
        } else if (onClipboard) {
            WriteLog("[PrepareToTransferLocalFiles] File Send SendStopToReceiveClipboard ");
            TFileMessage m;
            m.Command = "STRECLI";
            m.FileId = info->Id();
            SendText(idHost, m);
        } else {
            RaiseHostEvent(TFileHostEvent{info->Id(), idHost, info->Size(), path, destPath, TTRansferType::TTSend,
                                          TQRTCFileTrasnferStatus::FTS_FileInUse, 0, 0, TFT_Event::TFT_Complete, false,
                                          true});
        }
        return;
    }
    // Totals count an id once, so adding the same id again replaces the entry without counting it
    // twice.
    if (!m_listFiles.Exists(info->Id())) {
        m_totalBytesToSend += info->Size();
        ++m_totalFileToSend;
    }
    m_listFiles.AddOrReplace(info);
    WriteLog("[PrepareToTransferLocalFiles] Added " + info->Id() + " " + path);
    // Window sends get the file list's add event and wait for its delivery; other sends raise a
    // host add event.
    if (onFileTransfer)
        RaiseAddFileToList(info->Id(), idHost, info->Size(), path, destPath, TTRansferType::TTSend, true);
    else
        RaiseHostEvent(TFileHostEvent{info->Id(), idHost, info->Size(), path, destPath, TTRansferType::TTSend,
                                      TQRTCFileTrasnferStatus::FTS_Transferring, 0, 0, TFT_Event::TFT_Add, onClipboard,
                                      !onClipboard});
}

void TQRTCFileTransfer::PrepareToRequestRemoteFiles(const std::vector<std::string>& items, const std::string& idHost,
                                                    const std::string& destPath, const std::string& deviceType,
                                                    bool onFileTransfer, bool onClipboard, int attempt)
{
    const bool json = PeerJson(idHost);
    m_preparingQueue = true;
    WriteLog("[PrepareToRequestRemoteFiles] Total File selected " + std::to_string(items.size()) + " transfer to " +
             destPath);
    std::string ownDevice;
    {
        std::lock_guard lock(m_settingsLock);
        ownDevice = m_ownDevice;
    }
    int files = 0;
    int64_t bytes = 0;
    try {
        for (const auto& item : items) {
            if (m_stopTransfer || Terminating()) {
                ResetInfo();
                return;
            }
            // Each item is "name|size". A missing, unparsable or negative size becomes 0:
            // "/a/b.txt|120" gives size 120, "/a/c" gives 0.
            const size_t bar = item.find('|');
            const std::string name = item.substr(0, bar);
            const int64_t size =
                bar == std::string::npos ? 0 : std::max<int64_t>(0, ParseInt64(item.substr(bar + 1)).value_or(0));
            if (name.empty())
                continue;
            // A leading '.' marks a folder. The rest of the name is asked for with SendMeDir and
            // remembered per peer with its destination and flags, for use when the peer answers.
            if (name[0] == '.') {
                TFileMessage m;
                m.Command = "SendMeDir";
                m.Fname = name.substr(1);
                m.DestPath = destPath;
                {
                    std::lock_guard lock(m_announcedLock);
                    m_dirRequests[idHost].push_back({m.Fname, destPath, deviceType, onFileTransfer, onClipboard});
                }
                Send(idHost, m, json);
            } else {
                TFileInfoInit init;
                init.OnFileTransfer = onFileTransfer;
                init.IdDesktopControl = m_deps.Link ? m_deps.Link->OwnId() : std::string();
                init.FileName = name;
                init.DestPath = destPath;
                init.Size = size;
                init.Host = idHost;
                init.Receive = true;
                init.DeviceSource = deviceType;
                // The destination device is this end's own, as set by SetOwnDevice.
                init.DeviceDest = ownDevice;
                init.OnClipboard = onClipboard;
                auto info = std::make_shared<TFileInfo>(init);
                info->SetAttempt(attempt);
                m_listFiles.AddOrReplace(info);
                ++files;
                bytes += size;
                // Window receives get the file list's add event without waiting for delivery.
                if (!onClipboard)
                    RaiseAddFileToList(info->Id(), idHost, size, name, destPath, TTRansferType::TTReceive, false);
                else // never in the file window: the host application's first event (WAITING)
                    RaiseHostEvent(TFileHostEvent{info->Id(), idHost, size, name, destPath, TTRansferType::TTReceive,
                                                  TQRTCFileTrasnferStatus::FTS_Transferring, 0, 0, TFT_Event::TFT_Add,
                                                  true, false});
            }
            m_deps.Sleep(std::chrono::milliseconds(50));
        }
    } catch (const std::exception& ex) {
        LogError(std::string("[PrepareToRequestRemoteFiles] EX ") + ex.what());
    }
    m_preparingQueue = false;
    WriteLog("[PrepareToRequestRemoteFiles]  File To Receive: " + std::to_string(files) + "/" + std::to_string(bytes));
}

// ---- ends ------------------------------------------------------------------------------

bool TQRTCFileTransfer::DeleteFileFromList(const std::string& idFile, TQRTCFileTrasnferStatus status, char listType,
                                           char caller, const IFileControl& only)
{
    auto* map = MapByList(listType);
    // Only Q and R are maps; any other list letter fails.
    if (!map)
        return false;
    IFileControl removed;
    // With only given, that exact object must still be in the map, so a newer file under the same
    // id is left alone.
    if (only)
        removed = map->Remove(only) ? only : nullptr;
    else
        removed = map->RemoveById(idFile);
    if (!removed) {
        WriteLog("[DeleteFileFromList] File not found in _FilesInQueue " + idFile + " cause " + StatusText(status));
        return false;
    }
    // Only Q holds queue places, so only its removals free one.
    if (listType == 'Q' && m_numFileInQueue > 0)
        --m_numFileInQueue;
    // The file is stopped and given its final status before any event, so handlers see the end
    // state.
    removed->StopTransferFile();
    removed->SetFileTransferStatus(status);
    // Its own chunk channel, if any, is closed and forgotten.
    if (const uint64_t channel = removed->DataChannel(); channel && m_deps.Link) {
        m_deps.Link->CloseFileChannel(removed->IdPeer(), channel);
        removed->SetDataChannel(0);
        WriteLog("[DeleteFileFromList] DC closed for " + idFile);
    }
    // The route follows the file: host side, window transfer, or others. Of these, only a
    // controller-side clipboard event waits for delivery.
    if (removed->WeAreHost()) {
        WriteLog("[DeleteFileFromList] Host SyncOnHostEventFileTransfer " + idFile);
        RaiseHostEvent(removed, status, TFT_Event::TFT_Complete, removed->Size(), removed->Size());
    } else if (removed->OnFileTransfer()) {
        WriteLog("[DeleteFileFromList] Control " + idFile + " SyncOnFileComplete ");
        RaiseFileComplete(idFile, removed->IdPeer(), removed->Size(), NameOf(removed), removed->Attribute(), status,
                          removed->TransferAttempts());
    } else {
        // Clipboard files, the remote's pushes and dropped files report their outcome too.
        WriteLog("[DeleteFileFromList] Control " + idFile + " SyncOnHostEventFileTransfer  " + std::string(1, caller));
        RaiseHostEvent(removed, status, TFT_Event::TFT_Complete, removed->Size(), removed->Size(),
                       removed->OnClipboard() && caller == 'C');
    }
    // Released after the events have been built from its fields.
    removed->ReleaseFile();
    WriteLog("[DeleteFileFromList] Resources released proactively for " + idFile);
    WriteLog("[DeleteFileFromList] After NIL LiveCount: " + std::to_string(TFileControl::LiveCount()));
    if (m_filesInQueue.Count() == 0 && m_requestFile.Count() == 0) {
        WriteLog("[DeleteFileFromList] All queues empty - clearing dictionaries to free memory");
        // What large transfers took goes back to the system, now and once
        // more when the channel's last buffers are gone.
        if (::malloc_trim(0))
            WriteLog("[DeleteFileFromList] Memory trimmed - forced release to OS");
        m_trimPending = true;
    }
    // Wakes every waiter so a thread waiting on this file sees it stopped.
    Notify(nullptr);
    return true;
}

bool TQRTCFileTransfer::EndAnnounced(const std::string& id, const std::string& peer, TQRTCFileTrasnferStatus status)
{
    TAnnouncedPush push;
    {
        std::lock_guard lock(m_announcedLock);
        const auto it = m_announced.find(id);
        // An empty peer matches any announcement; a named peer cannot end another peer's
        // announcement.
        if (it == m_announced.end() || (!peer.empty() && it->second.Peer != peer))
            return false;
        push = it->second;
        m_announced.erase(it);
    }
    // An ended announcement gives back the queue place its StartQueued took.
    if (m_numFileInQueue > 0)
        --m_numFileInQueue;
    const auto p = m_deps.Link ? m_deps.Link->FindPeer(push.Peer) : std::nullopt;
    // A window push to a peer that does not control this end completes through OnFileComplete;
    // otherwise a host event reports it.
    if (push.OnFileTransfer && !(p && p->IsControl)) {
        RaiseFileComplete(id, push.Peer, push.Size, push.FileName, 0, status, push.Attempt);
    } else {
        RaiseHostEvent(TFileHostEvent{id, push.Peer, push.Size, push.FileName, push.DestPath, TTRansferType::TTSend,
                                      status, push.Size, push.Size, TFT_Event::TFT_Complete, push.OnClipboard,
                                      !push.OnClipboard && !push.OnFileTransfer});
    }
    Notify(nullptr);
    return true;
}

void TQRTCFileTransfer::SetFileInError(const std::string& idFile, char callerType, const std::string& peer)
{
    // 'C' ends a receiving file in Q and 'H' one in R; any other caller does nothing.
    if (callerType == 'C') {
        if (auto f = Find(true, 'C', idFile, peer)) {
            f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_FileError);
            WriteLog("[SetFileInError] Control remove from list " + idFile);
            DeleteFileFromList(idFile, TQRTCFileTrasnferStatus::FTS_FileError, 'Q', 'C', f);
        } else {
            WriteLog("[SetFileInError] File not found in _FilesInQueue " + idFile);
        }
    } else if (callerType == 'H') {
        IFileControl f;
        {
            // The status is set under m_cs, and removal with its events happens after the lock is
            // released.
            std::lock_guard lock(m_cs);
            f = Find(true, 'H', idFile, peer);
            if (f)
                f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_FileError);
        }
        if (f) {
            WriteLog("[SetFileInError] Host remove from list" + idFile);
            DeleteFileFromList(idFile, TQRTCFileTrasnferStatus::FTS_FileError, 'R', 'H', f);
        } else {
            WriteLog("[SetFileInError] File not found in _RequestFile " + idFile);
        }
    }
}

void TQRTCFileTransfer::SetFileInUse(const std::string& fileId, const std::string& idPeer, const std::string&,
                                     int64_t, bool)
{
    // Whichever side holds it: the file ends as in use and its queue place is freed.
    for (const bool receiver : {true, false})
        for (const char caller : {'C', 'H'})
            if (auto f = Find(receiver, caller, fileId, idPeer)) {
                // Events are raised outside the engine lock: an owner's handler may call us back.
                WriteLog("[SetFileInUse]: " + fileId + " " + f->FileName() + " REMOVED from _FilesInQueue");
                DeleteFileFromList(fileId, TQRTCFileTrasnferStatus::FTS_FileInUse, ListFor(receiver, caller), caller,
                                   f);
            }
    // Also covers a push still only announced under that id.
    EndAnnounced(fileId, idPeer, TQRTCFileTrasnferStatus::FTS_FileInUse);
    WriteLog("[SetFileInUse]: " + fileId + " NumFileInQueue: " + std::to_string(m_numFileInQueue));
}

void TQRTCFileTransfer::SetFileInVerifingStatus(const IFileControl& f, char list, char caller)
{
    (void)list;
    // Sets Verifying without removing the file; the same three routes as DeleteFileFromList report
    // it, without waiting.
    f->SetFileTransferStatus(TQRTCFileTrasnferStatus::FTS_Verifying);
    if (f->WeAreHost()) {
        WriteLog("[SetFileInVerifingStatus] SyncOnHostEventFileTransfer Host Verifying " + f->Id());
        RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_Verifying, TFT_Event::TFT_Complete, f->Size(), f->Size());
    } else if (f->OnFileTransfer()) {
        WriteLog("[SetFileInVerifingStatus] SyncOnFileComplete  Control Verifying  " + f->Id());
        RaiseFileComplete(f->Id(), f->IdPeer(), f->Size(), NameOf(f), 0, TQRTCFileTrasnferStatus::FTS_Verifying, 1);
    } else {
        WriteLog("[SetFileInVerifingStatus] SyncOnHostEventFileTransfer Control Verifying  " + f->Id());
        RaiseHostEvent(f, TQRTCFileTrasnferStatus::FTS_Verifying, TFT_Event::TFT_Complete, f->Size(), f->Size());
    }
    (void)caller;
}

// ---- stops -----------------------------------------------------------------------------

void TQRTCFileTransfer::StopTransferFile(const std::string& idFile, const std::string& listType,
                                         const std::string& caller)
{
    // Empty strings become 0, which names no list or caller.
    const char list = listType.empty() ? 0 : listType[0];
    const char c = caller.empty() ? 0 : caller[0];
    const auto& d = m_deps.Dispatcher;
    // On the main thread the stop runs on a worker, so the link's sends, retried for up to 3000
    // ms, do not block it.
    if (d.IsMainThread && d.IsMainThread()) {
        m_threads.Spawn([=, this] { StopTransferFileNow(idFile, list, c, {}); });
        return;
    }
    StopTransferFileNow(idFile, list, c, {});
}

void TQRTCFileTransfer::StopTransferFileNow(const std::string& idFile, char listType, char caller,
                                            const std::string& fromPeer)
{
    // Still waiting in the queue: it never reached the other end.
    if (auto e = m_listFiles.TryGet(idFile); e && fromPeer.empty() && m_listFiles.Remove(e)) {
        const auto p = m_deps.Link ? m_deps.Link->FindPeer(e->Host()) : std::nullopt;
        // A waiting file for a peer that controls this end only raises a cancelled host event; the
        // totals are left as they are.
        if (p && p->IsControl) {
            WriteLog("[StopTransferFile] host " + idFile + " SyncOnHostEventFileTransfer");
            RaiseHostEvent(TFileHostEvent{idFile, e->Host(), e->Size(), e->FileName(), e->DestPath(),
                                          e->TransferType(), TQRTCFileTrasnferStatus::FTS_Cancelled, 0, 0,
                                          TFT_Event::TFT_Complete, e->OnClipboard(), false});
            return;
        }
        if (e->TransferType() == TTRansferType::TTSend) {
            // The totals drop by what the file had added.
            m_totalBytesToSend -= e->Size();
            --m_totalFileToSend;
        } else {
            m_totalBytesToReceive -= e->Size();
            --m_totalFileToReceive;
        }
        if (e->OnFileTrasnfer()) {
            WriteLog("[StopTransferFile] control " + idFile + " SyncOnFileComplete");
            RaiseFileComplete(idFile, e->Host(), e->Size(), e->FileName(), 0, TQRTCFileTrasnferStatus::FTS_Cancelled,
                              e->Attempt());
        } else {
            RaiseHostEvent(TFileHostEvent{idFile, e->Host(), e->Size(), e->FileName(), e->DestPath(),
                                          e->TransferType(), TQRTCFileTrasnferStatus::FTS_Cancelled, 0, 0,
                                          TFT_Event::TFT_Complete, e->OnClipboard(),
                                          !e->OnClipboard() && !e->OnFileTrasnfer()},
                           e->OnClipboard() && caller == 'C');
        }
        return;
    }
    // Sends StopTransferFile in the form the peer accepts; a failure is only logged.
    auto tellPeer = [&](const std::string& peer) {
        TFileMessage m;
        m.Command = "StopTransferFile";
        m.FileId = idFile;
        const std::string text = EncodeFileMessage(m, PeerJson(peer));
        if (m_deps.Link && m_deps.Link->SendText(peer, text))
            WriteLog("[StopTransferFile] " + idFile + " send " + text + " to " + peer);
        else
            LogError("[StopTransferFile] " + idFile + " Err " + peer);
    };
    // Announced and not asked for yet.
    {
        std::string peer;
        {
            std::lock_guard lock(m_announcedLock);
            const auto it = m_announced.find(idFile);
            // A stop from a peer matches only that peer's own announcement.
            if (it != m_announced.end() && (fromPeer.empty() || it->second.Peer == fromPeer))
                peer = it->second.Peer;
        }
        if (!peer.empty() && EndAnnounced(idFile, peer, TQRTCFileTrasnferStatus::FTS_Cancelled)) {
            // The peer is told only when the stop started here; a stop from the peer is not echoed
            // back.
            if (fromPeer.empty())
                tellPeer(peer);
            return;
        }
    }
    IFileControl f;
    char list = listType;
    if (fromPeer.empty()) {
        if (auto* map = MapByList(listType))
            f = map->TryGet(idFile);
    } else {
        // The peer may name either side of the file: look in both maps, for its own files only.
        for (const char l : {listType, listType == 'Q' ? 'R' : 'Q'}) {
            if (auto* map = MapByList(l); map && (f = map->TryGet(idFile)) && f->IdPeer() == fromPeer) {
                list = l;
                break;
            }
            // Reset so that a file of another peer is not used when neither map matches.
            f = nullptr;
        }
    }
    if (!f) {
        WriteLog("[StopTransferFile] FcP " + idFile + " nil");
        return;
    }
    f->StopTransferFile();
    // A stopped record always passes Notify's check, so waiters wake at once.
    Notify(f.get());
    if (fromPeer.empty()) {
        // Only local stops adjust totals and tell the peer, and totals only for files this end
        // does not host.
        if (!f->WeAreHost()) {
            if (f->TransferType() == TTRansferType::TTSend) {
                m_totalBytesToSend -= f->Size();
                --m_totalFileToSend;
            } else {
                m_totalBytesToReceive -= f->Size();
                --m_totalFileToReceive;
            }
        }
        tellPeer(f->IdPeer());
    }
    WriteLog("[StopTransferFile]: DeleteFileFromList FTS_Cancelled " + idFile);
    DeleteFileFromList(idFile, TQRTCFileTrasnferStatus::FTS_Cancelled, list, f->CallerType(), f);
}

void TQRTCFileTransfer::StopSendingAllFiles()
{
    m_threads.Spawn([this] { StopSendingAllFilesNow(); });
}

void TQRTCFileTransfer::StopSendingAllFilesNow()
{
    WriteLog("[StopSendingAllFiles] _numFileInQueue= " + std::to_string(m_numFileInQueue));
    // Waiting sends leave the list first, each reporting Cancelled; waiting receives stay queued.
    for (const auto& e : m_listFiles.ToArray()) {
        if (e->TransferType() != TTRansferType::TTSend || !m_listFiles.Remove(e))
            continue;
        WriteLog("[StopSendingAllFiles] " + e->Id() + " " + e->FileName() + " removed from sending");
        if (e->OnFileTrasnfer())
            RaiseFileComplete(e->Id(), e->Host(), e->Size(), e->FileName(), 0, TQRTCFileTrasnferStatus::FTS_Cancelled,
                              e->Attempt());
        else
            RaiseHostEvent(TFileHostEvent{e->Id(), e->Host(), e->Size(), e->FileName(), e->DestPath(),
                                          TTRansferType::TTSend, TQRTCFileTrasnferStatus::FTS_Cancelled, 0, 0,
                                          TFT_Event::TFT_Complete, e->OnClipboard(),
                                          !e->OnClipboard() && !e->OnFileTrasnfer()});
    }
    std::vector<std::pair<std::string, std::string>> announced;
    {
        std::lock_guard lock(m_announcedLock);
        for (const auto& [id, push] : m_announced)
            announced.emplace_back(id, push.Peer);
    }
    // Announcements are ended through StopTransferFileNow so each peer is told.
    for (const auto& [id, peer] : announced)
        StopTransferFileNow(id, 'Q', 'H', {});
    for (const auto& f : m_filesInQueue.ToArray()) {
        WriteLog("[StopSendingAllFiles] " + f->Id() + " " + f->FileName() + " removed from queue");
        // Q holds both this end's controller receives and its hosted sends, so all of them stop
        // here.
        StopTransferFileNow(f->Id(), 'Q', f->CallerType(), {});
    }
    // The count is forced to zero after all the ends, whatever their decrements left.
    m_numFileInQueue = 0;
    WriteLog("[StopSendingAllFiles] _numFileInQueue= 0");
}

void TQRTCFileTransfer::StopTransferDragAndDropFile(const std::string& idFile)
{
    m_threads.Spawn([this, idFile] {
        WriteLog("[StopTransferDragAndDropFile] " + idFile);
        // Only a file in R gets the STDDFI message; nothing changes locally, and an unknown id
        // does nothing.
        if (auto f = m_requestFile.TryGet(idFile)) {
            TFileMessage m;
            m.Command = "STDDFI";
            m.FileId = idFile;
            if (!SendText(f->IdPeer(), m))
                LogError("[StopTransferDragAndDropFile] SendMSGToPeer to " + f->IdPeer() + " fails");
        }
    });
}

void TQRTCFileTransfer::VerifyIsEnded(const std::string& idDest, const std::string& idFile,
                                      const std::string& callerType)
{
    WriteLog("[VerifyIsEnded]: " + idFile);
    const char caller = callerType.empty() ? 0 : callerType[0];
    // Asks only about a receiving file of that peer and caller; otherwise nothing is sent.
    if (!Find(true, caller, idFile, idDest))
        return;
    TFileMessage m;
    m.Command = "IsVerifyEnded";
    m.CallerType = caller;
    m.FileId = idFile;
    Send(idDest, m, PeerJson(idDest));
}

} // namespace qrtc
