/*
 * Keeps the transfer rows in arrival order and, apart from them, a per-file progress map behind a
 * mutex; that map is the only state the code locks. Progress writes the map and the byte counters.
 * Refresh copies the map under the lock, turns each entry into row text and a sort key, and drops
 * entries whose file ended or whose row is gone. Complete settles a row at once, stores the final
 * status for the next refresh, and feeds the file counters; when every announced file is done, the
 * counters reset and the batch reads Completed. Counters derives rates and remaining time from
 * those counters and an injected clock.
 */
#include "session/core/QRTCTransferList.h"

#include "app/UN_GlobalFunctions.h"
#include "session/files/QRTCFileListing.h"

#include <algorithm>
#include <cmath>

namespace qrtc {

namespace {

// How a settled state looks: its text, State letter and sort key, and whether Refresh keeps the
// file's progress entry afterwards.
struct TEndLook {
    const char* Text;
    char State;
    const char* SortKey;
    bool Keep;
};

// What the refresh shows for a file's state.
TEndLook RefreshLook(TQRTCFileTrasnferStatus s)
{
    switch (s) {
    case TQRTCFileTrasnferStatus::FTS_Completed: return {"Completed", 'C', "5", false};
    case TQRTCFileTrasnferStatus::FTS_Verifying: return {"Verifying", 'V', "0", true};
    case TQRTCFileTrasnferStatus::FTS_FileError: return {"Error", 'E', "2", false};
    case TQRTCFileTrasnferStatus::FTS_Cancelled: return {"Cancelled", 'X', "3", false};
    case TQRTCFileTrasnferStatus::FTS_FileInUse: return {"Error: file in use", 'E', "1", false};
    case TQRTCFileTrasnferStatus::FTS_Transferring: break;
    }
    // Transferring falls through to an empty text with State 'S' and a kept entry.
    return {"", 'S', "0", true};
}

std::string NamePart(const std::string& path)
{
    const auto at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace

TTransferList::TTransferList(TClock now) : m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::steady_clock::now(); };
}

// This is a linear search by id. The pointer is valid only until m_rows grows or is cleared, since
// the vector may reallocate.
TTransferRow* TTransferList::Find(const std::string& idFile)
{
    for (auto& r : m_rows)
        if (r.Id == idFile)
            return &r;
    return nullptr;
}

const TTransferRow* TTransferList::Row(const std::string& idFile) const
{
    return const_cast<TTransferList*>(this)->Find(idFile);
}

void TTransferList::AddFile(const std::string& idFile, const std::string& idHost, int64_t fileSize,
                            const std::string& fileName, const std::string& destPath, TTRansferType type)
{
    const bool sending = type == TTRansferType::TTSend;
    TTransferRow* row = Find(idFile);
    if (!row) {
        // A new id appends a row; a known id keeps its position, name and host and is reset to
        // waiting below.
        m_rows.emplace_back();
        row = &m_rows.back();
        row->Id = idFile;
        row->FileName = NamePart(fileName);
        row->HostText = GF_FormatID(idHost);
    }
    row->SortKey = "4";
    row->StatusText = " Waiting";
    row->Percent = 0;
    row->Direction = sending ? 'S' : 'R';
    row->State = 'W';
    row->Size = fileSize;
    row->SizeText = FileSizeText(fileSize);
    row->Operation = sending ? "Sending" : "Receiving";
    row->Destination = destPath;
    // Every announcement counts, a restarted file too.
    if (sending) {
        ++m_fileToSend;
        m_bytesToSend += fileSize;
    } else {
        ++m_fileToReceive;
        m_bytesToReceive += fileSize;
    }
}

bool TTransferList::Progress(const std::string& idFile, int64_t bytes, int64_t fileSize, int64_t doneSoFar,
                             bool sending)
{
    // The batch clock starts with the first progress report after a reset, not with AddFile.
    if (!m_batchStart)
        m_batchStart = m_now();
    m_status = TTransferBatchStatus::Transfer;
    (sending ? m_bytesSent : m_bytesReceived) += bytes;
    // This is the rounded share of the file done: 333 of 1000 bytes gives 33. A zero or negative
    // fileSize counts as 100.
    const int64_t percent =
        fileSize > 0 ? std::llround(static_cast<double>(doneSoFar) * 100.0 / static_cast<double>(fileSize)) : 100;
    // A report whose rounded percent is negative is refused without touching the map.
    if (percent < 0)
        return false;
    std::lock_guard lock(m_progressLock);
    // The first report for an id creates its entry and fixes its direction.
    auto [it, added] = m_progress.try_emplace(idFile);
    if (added)
        it->second.Sending = sending;
    // A bar never moves back.
    if (percent > it->second.Percent && percent <= 100) {
        // Values above 100, repeats and drops all leave the entry as it was.
        it->second.Percent = static_cast<int>(percent);
        it->second.Done = doneSoFar;
    }
    return true;
}

void TTransferList::Settle(TTransferRow& row, TQRTCFileTrasnferStatus status, bool fromCompletion)
{
    TEndLook look = RefreshLook(status);
    // The completion event files every bad end under "1"; the refresh tells them apart.
    if (fromCompletion && status != TQRTCFileTrasnferStatus::FTS_Completed)
        look.SortKey = "1";
    row.SortKey = look.SortKey;
    row.State = look.State;
    row.StatusText = std::string(" ") + look.Text;
    // A settled row shows 100, so ShowsBar is false and the progress column shows the text.
    row.Percent = 100;
}

bool TTransferList::Complete(const std::string& idFile, TQRTCFileTrasnferStatus status)
{
    {
        // The entry takes the final status so the next Refresh settles it too; a file with no
        // progress seen has no entry.
        std::lock_guard lock(m_progressLock);
        if (auto it = m_progress.find(idFile); it != m_progress.end())
            it->second.Status = status;
    }
    TTransferRow* row = Find(idFile);
    // Unknown ids and non-final statuses leave the row alone.
    if (!row || status == TQRTCFileTrasnferStatus::FTS_Transferring || status == TQRTCFileTrasnferStatus::FTS_Verifying)
        return false;
    const bool completed = status == TQRTCFileTrasnferStatus::FTS_Completed;
    // A row already at 'C' is not counted twice when a completion repeats.
    if (completed && row->State != 'C')
        ++(row->Direction == 'S' ? m_fileSent : m_fileReceived);
    Settle(*row, status, true);
    // Only a completion can close the batch here. For example, with 3 files announced, the 3rd
    // completion resets the counters and sets Completed; errors and cancels do not.
    if (completed && m_fileSent + m_fileReceived >= m_fileToSend + m_fileToReceive) {
        ResetCounters();
        m_status = TTransferBatchStatus::Completed;
    }
    return completed;
}

bool TTransferList::Refresh()
{
    // The copy lets rows be updated without holding the lock while Progress keeps writing the map.
    std::map<std::string, TProgress> snapshot;
    {
        std::lock_guard lock(m_progressLock);
        snapshot = m_progress;
    }
    bool resort = false;
    std::vector<std::string> ended;
    for (const auto& [id, entry] : snapshot) {
        TTransferRow* row = Find(id);
        if (!row) {
            // An entry with no row, such as after a clear or for an unannounced id, is dropped.
            ended.push_back(id);
            continue;
        }
        const std::string before = row->SortKey;
        if (entry.Status == TQRTCFileTrasnferStatus::FTS_Transferring) {
            // A restarted file's row may show less than the entry: the entry wins, never less.
            row->Percent = std::max(row->Percent, entry.Percent);
            row->StatusText = " " + std::to_string(row->Percent) + "%";
            row->State = 'S';
            row->SortKey = "0";
        } else {
            const TEndLook look = RefreshLook(entry.Status);
            Settle(*row, entry.Status, false);
            if (!look.Keep)
                ended.push_back(id);
        }
        // A resort is needed when any key changed, for example from waiting "4" to moving "0".
        resort = resort || before != row->SortKey;
    }
    std::lock_guard lock(m_progressLock);
    for (const auto& id : ended)
        m_progress.erase(id);
    return resort;
}

std::vector<TTransferRow> TTransferList::Rows() const
{
    std::vector<TTransferRow> out = m_rows;
    // stable_sort keeps arrival order among rows with equal keys.
    std::stable_sort(out.begin(), out.end(),
                     [](const TTransferRow& a, const TTransferRow& b) { return a.SortKey < b.SortKey; });
    return out;
}

std::vector<std::string> TTransferList::ActiveIds() const
{
    std::vector<std::string> out;
    for (const auto& r : m_rows)
        if (r.Active())
            out.push_back(r.Id);
    return out;
}

std::vector<std::string> TTransferList::ActiveAmong(const std::vector<std::string>& ids) const
{
    std::vector<std::string> out;
    for (const auto& id : ids)
        if (const TTransferRow* r = Row(id); r && r->Active())
            out.push_back(id);
    return out;
}

void TTransferList::ResetCounters()
{
    m_fileToSend = m_fileSent = m_fileToReceive = m_fileReceived = 0;
    m_bytesToSend = m_bytesSent = m_bytesToReceive = m_bytesReceived = 0;
    m_batchStart.reset();
}

void TTransferList::ClearAfterStop()
{
    m_rows.clear();
    {
        std::lock_guard lock(m_progressLock);
        m_progress.clear();
    }
    ResetCounters();
    m_status = TTransferBatchStatus::Wait;
}

bool TTransferList::ClearFinished()
{
    // Verifying rows also block the clear, though Active does not count them.
    for (const auto& r : m_rows)
        if (r.Active() || r.State == 'V')
            return false;
    m_rows.clear();
    {
        std::lock_guard lock(m_progressLock);
        m_progress.clear();
    }
    ResetCounters();
    // A clear leaves the status at Completed, while ClearAfterStop leaves it at Wait.
    m_status = TTransferBatchStatus::Completed;
    return true;
}

size_t TTransferList::ProgressEntries() const
{
    std::lock_guard lock(m_progressLock);
    return m_progress.size();
}

TTransferCounters TTransferList::Counters() const
{
    TTransferCounters c;
    c.FilesToSend = m_fileToSend;
    c.FilesSent = m_fileSent;
    c.FilesToReceive = m_fileToReceive;
    c.FilesReceived = m_fileReceived;
    c.BytesToSend = m_bytesToSend;
    c.BytesSent = m_bytesSent;
    c.BytesToReceive = m_bytesToReceive;
    c.BytesReceived = m_bytesReceived;
    c.Status = m_status;
    // Before the first progress report there is no elapsed time, rate or estimate.
    if (!m_batchStart)
        return c;
    c.ElapsedSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_now() - *m_batchStart).count();
    // Under one whole second elapsed, rates and estimates stay empty, which avoids a division by
    // zero.
    if (c.ElapsedSeconds <= 0)
        return c;
    // For example, 1000000 bytes in 4 s gives 2000000 bits per second.
    c.SendBitsPerSecond = m_bytesSent * 8 / c.ElapsedSeconds;
    c.ReceiveBitsPerSecond = m_bytesReceived * 8 / c.ElapsedSeconds;
    // This scales the elapsed time by total/done, rounds up, and subtracts the elapsed time. For
    // example, 250 of 1000 bytes in 10 s gives 40 - 10 = 30 s; nothing done gives no estimate, and
    // overshoot clamps to 0.
    auto remaining = [&](int64_t done, int64_t total) -> std::optional<int64_t> {
        if (done <= 0)
            return std::nullopt;
        const double whole = std::ceil(static_cast<double>(c.ElapsedSeconds) * static_cast<double>(total) /
                                       static_cast<double>(done));
        return std::max<int64_t>(0, static_cast<int64_t>(whole) - c.ElapsedSeconds);
    };
    c.SendRemainingSeconds = remaining(m_bytesSent, m_bytesToSend);
    c.ReceiveRemainingSeconds = remaining(m_bytesReceived, m_bytesToReceive);
    return c;
}

} // namespace qrtc
