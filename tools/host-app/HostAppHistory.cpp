/*
 * Gives a test harness two operations on the shared history database. Lock opens it read-write,
 * starts an immediate transaction and keeps that connection in m_lock until the single-shot timer
 * calls Release, which rolls back and closes it. Dump opens it read-only and prints each History
 * row as one JSON line. Both build the path from the folder with FileName and refuse when the
 * folder is empty.
 */
#include "HostAppHistory.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace {
constexpr int kBusyTimeoutMs = 10000;
// Upper bound for DBLOCK, 600000 ms, which is ten minutes; Lock accepts 1 through this value.
constexpr int kMaxLockMs = 600000;

void Print(const std::string& line)
{
    std::cout << "host-app> " << line << std::endl;
}

// Width, height and bits per pixel of a BMP file; zeros when it is none.
void BmpSize(const std::vector<uint8_t>& b, int& w, int& h, int& bpp)
{
    // Zeroing first gives the "not a BMP" result for buffers shorter than the 54-byte file and
    // info headers, or without the BM signature.
    w = h = bpp = 0;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return;
    // Reads n little-endian bytes at offset at, highest byte first: bytes 80 02 00 00 at offset 18
    // give 0x280, a width of 640.
    auto le = [&](size_t at, int n) {
        int64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v * 256 + b[at + static_cast<size_t>(i)];
        return v;
    };
    w = static_cast<int>(le(18, 4));
    // Height goes through int32_t so that a top-down bitmap's negative height stays negative
    // instead of becoming a large positive number.
    h = static_cast<int>(static_cast<int32_t>(le(22, 4)));
    bpp = static_cast<int>(le(28, 2));
}
} // namespace

THostAppHistory::THostAppHistory(std::string folder) : m_folder(std::move(folder))
{
    m_release.setSingleShot(true);
    connect(&m_release, &QTimer::timeout, this, [this] { Release(); });
}

std::string THostAppHistory::FileName() const
{
    if (m_folder.empty())
        return {};
    // A separator is added only when the folder lacks a trailing slash, so "/tmp" and "/tmp/" give
    // the same path.
    return m_folder + (m_folder.back() == '/' ? "" : "/") + "quorvel_remote_db.s3db";
}

void THostAppHistory::Lock(int ms)
{
    if (FileName().empty()) {
        Print("DBLOCK failed: no --dbuserpath");
        return;
    }
    if (ms <= 0 || ms > kMaxLockMs) {
        Print("DBLOCK failed: milliseconds out of range");
        return;
    }
    // Dropping any earlier lock first stops this process from waiting on its own write lock when
    // DBLOCK is repeated.
    Release();
    auto db = std::make_unique<una::TSqlDb>();
    int rc = db->Open(FileName(), una::UNA_HistoryDbKey(), una::TSqlDb::TMode::ReadWrite, kBusyTimeoutMs);
    // BEGIN IMMEDIATE takes SQLite's write lock at once rather than at the first write, so other
    // writers are kept out while the transaction stays open.
    if (rc == una::SQL_OK)
        rc = db->Exec("BEGIN IMMEDIATE");
    if (rc != una::SQL_OK) {
        Print("DBLOCK failed: " + db->Error());
        return;
    }
    // Only a successful connection is kept; on failure db is destroyed on return and m_lock stays
    // empty.
    m_lock = std::move(db);
    m_release.start(ms);
    Print("DBLOCK held " + std::to_string(ms) + " ms");
}

void THostAppHistory::Release()
{
    m_release.stop();
    if (!m_lock)
        return;
    // Rolling back ends the transaction without writing anything, which frees the lock for other
    // connections.
    m_lock->Exec("ROLLBACK");
    m_lock.reset();
    Print("DBLOCK released");
}

void THostAppHistory::Dump()
{
    if (FileName().empty()) {
        Print("DBDUMP failed: no --dbuserpath");
        return;
    }
    una::TSqlDb db;
    int rc = db.Open(FileName(), una::UNA_HistoryDbKey(), una::TSqlDb::TMode::ReadOnly, kBusyTimeoutMs);
    una::TSqlStatement s;
    if (rc == una::SQL_OK)
        s = db.Prepare("SELECT * FROM History ORDER BY id", &rc);
    if (!s) {
        Print("DBDUMP failed: " + db.Error());
        return;
    }
    int count = 0;
    while ((rc = s.Step()) == una::SQL_ROW) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (int c = 0; c < s.ColumnCount(); ++c) {
            const std::string name = s.ColumnName(c);
            if (name == "screenshot") {
                const std::vector<uint8_t> bmp = s.ColumnBlob(c);
                int w, h, bpp;
                BmpSize(bmp, w, h, bpp);
                // A NULL screenshot reports -1 bytes, which tells it apart from an empty blob of
                // size 0; width, height and depth stay 0 whenever the blob is not a BMP.
                row["screenshot_bytes"] = s.ColumnIsNull(c) ? -1 : static_cast<int64_t>(bmp.size());
                row["screenshot_width"] = w;
                row["screenshot_height"] = h;
                row["screenshot_bpp"] = bpp;
            } else if (name == "Last_connection_pid") {
                // The remote computer's password: only whether it is there.
                row["Last_connection_pid_set"] = !s.ColumnText(c).empty();
            } else if (s.ColumnIsNull(c)) {
                row[name] = nullptr;
            } else {
                row[name] = s.ColumnText(c);
            }
        }
        // The replace handler substitutes invalid UTF-8 in text columns instead of letting dump
        // throw.
        Print("DBDUMP " + row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        ++count;
    }
    // A loop that stopped on anything but DONE is reported, and the comma operator runs Fail
    // before Error is read; the end line with the row count follows either way.
    if (rc != una::SQL_DONE)
        Print("DBDUMP failed: " + (db.Fail(rc, "step"), db.Error()));
    Print("DBDUMP end " + std::to_string(count));
}
