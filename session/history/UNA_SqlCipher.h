// SQLCipher's C API, bound at run time.
//
// The engine's GStreamer plugins pull plain libsqlite3 into the process
// (libgstnice -> libsoup), which exports the very same symbol names. So the
// encrypted library is never linked: it is opened with dlopen(RTLD_LOCAL)
// and every entry point taken with dlsym, and (outside sanitizer builds)
// with RTLD_DEEPBIND so its own internal calls never land in plain SQLite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace una {

// Result codes used by the callers (SQLite's primary codes).
enum : int {
    SQL_OK = 0,
    SQL_ERROR = 1,
    SQL_BUSY = 5,
    SQL_LOCKED = 6,
    SQL_CANTOPEN = 14,
    SQL_CORRUPT = 11,
    SQL_CONSTRAINT = 19,
    SQL_NOTADB = 26,
    SQL_READONLY_ROLLBACK = 8 | (3 << 8),
    SQL_ROW = 100,
    SQL_DONE = 101,
};

// The history database's key: setting QORA_HISTORY_DB_KEY (UTF-8), or the
// key shared with the host application when it is unset or empty.
std::string UNA_HistoryDbKey();

class TSqlCipherApi;

// The bound library; nullptr when it cannot be loaded (the reason in error).
// Bound once per process; later calls return the same object.
const TSqlCipherApi* UNA_SqlCipher(std::string* error = nullptr);

// One prepared statement. Parameters are bound by their name (":key").
class TSqlStatement {
public:
    TSqlStatement() = default;
    ~TSqlStatement();
    TSqlStatement(TSqlStatement&& other) noexcept;
    TSqlStatement& operator=(TSqlStatement&& other) noexcept;
    TSqlStatement(const TSqlStatement&) = delete;
    TSqlStatement& operator=(const TSqlStatement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }

    // False when the statement has no parameter of that name.
    bool BindText(const char* name, const std::string& value);
    bool BindInt64(const char* name, int64_t value);
    bool BindDouble(const char* name, double value);
    bool BindBlob(const char* name, const std::vector<uint8_t>& value);
    bool BindNull(const char* name);

    // SQL_ROW, SQL_DONE or an error code.
    int Step();
    int ColumnCount() const;
    std::string ColumnName(int column) const;
    bool ColumnIsNull(int column) const;
    std::string ColumnText(int column) const;
    int64_t ColumnInt64(int column) const;
    std::vector<uint8_t> ColumnBlob(int column) const;

private:
    friend class TSqlDb;
    TSqlStatement(const TSqlCipherApi* api, sqlite3_stmt* stmt) : m_api(api), m_stmt(stmt) {}
    int Index(const char* name) const;

    const TSqlCipherApi* m_api = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// One connection. Every call returns SQLite's result code; Error() tells the
// text of the last failure (it never holds the key).
class TSqlDb {
public:
    TSqlDb() = default;
    ~TSqlDb();
    TSqlDb(const TSqlDb&) = delete;
    TSqlDb& operator=(const TSqlDb&) = delete;

    enum class TMode {
        ReadWrite,
        Create,    // read-write, the file made when missing
        ReadOnly,  // takes locks; a hot journal is reported, not rolled back
        Immutable, // the file as it lies on disk: no locks, journals ignored
    };

    // Opens the file and, with a non-empty key, keys the connection. Nothing
    // is read yet: a wrong key shows on the first read.
    int Open(const std::string& fileName, const std::string& key, TMode mode, int busyTimeoutMs);
    int Open(const std::string& fileName, const std::string& key, bool create, int busyTimeoutMs)
    {
        return Open(fileName, key, create ? TMode::Create : TMode::ReadWrite, busyTimeoutMs);
    }
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    void SetBusyTimeout(int ms);
    // Runs every statement of the text in turn (no parameters).
    int Exec(const std::string& sql);
    // Prepares one statement; an empty statement on error (rc set).
    TSqlStatement Prepare(const std::string& sql, int* rc = nullptr);
    bool InTransaction() const;

    const std::string& Error() const { return m_error; }
    int LastCode() const { return m_lastCode; }
    // Records a statement's failure (code and the connection's message) as
    // the last error and returns rc.
    int Fail(int rc, const std::string& what);
    // The library's SQLite version ("3.15.2" for SQLCipher 3.4.1).
    static std::string LibraryVersion();

private:
    const TSqlCipherApi* m_api = nullptr;
    sqlite3* m_db = nullptr;
    std::string m_error;
    int m_lastCode = 0;
};

// Primary result code of an extended one.
inline int SqlPrimary(int rc)
{
    return rc & 0xff;
}

} // namespace una
