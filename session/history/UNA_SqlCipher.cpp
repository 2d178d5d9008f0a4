/*
 * Loads SQLCipher at run time and wraps its C API in two small classes. UNA_SqlCipher binds the
 * library once per process into a static table of function pointers. TSqlDb::Open fetches that
 * table, opens and optionally keys a connection, and passes the table to every TSqlStatement it
 * prepares, so statements call through the same pointers. TSqlDb keeps the last result code and
 * message text, which Fail sets on each failed call. UNA_HistoryDbKey picks the key from the
 * environment or falls back to the built-in default.
 */
#include "session/history/UNA_SqlCipher.h"

// Declarations only: every function is reached through dlsym.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds leave RTLD_DEEPBIND out below, because sanitizer runtimes do not work with
// libraries loaded deep-bound.
#define QORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) ||      \
    __has_feature(leak_sanitizer)
#define QORA_SANITIZED 1
#endif
#endif

namespace una {

namespace {
constexpr const char* kLibraryName = "libsqlcipher.so.0";
// Shared with the host application; overridable by setting.
constexpr const char* kDefaultKey = "#Tav\xC2\xA3"
                                    "91q&K";
} // namespace

class TSqlCipherApi {
public:
// Each member is a pointer typed from the function's own declaration in sqlite3.h, so every call
// through it is checked against SQLCipher's signature. Each stays null until Bind fills it.
#define QORA_SQL_FN(name) decltype(&::name) name = nullptr
    QORA_SQL_FN(sqlite3_open_v2);
    QORA_SQL_FN(sqlite3_close_v2);
    QORA_SQL_FN(sqlite3_key);
    QORA_SQL_FN(sqlite3_busy_timeout);
    QORA_SQL_FN(sqlite3_extended_result_codes);
    QORA_SQL_FN(sqlite3_prepare_v2);
    QORA_SQL_FN(sqlite3_step);
    QORA_SQL_FN(sqlite3_finalize);
    QORA_SQL_FN(sqlite3_bind_parameter_index);
    QORA_SQL_FN(sqlite3_bind_text);
    QORA_SQL_FN(sqlite3_bind_int64);
    QORA_SQL_FN(sqlite3_bind_double);
    QORA_SQL_FN(sqlite3_bind_blob);
    QORA_SQL_FN(sqlite3_bind_null);
    QORA_SQL_FN(sqlite3_column_count);
    QORA_SQL_FN(sqlite3_column_name);
    QORA_SQL_FN(sqlite3_column_type);
    QORA_SQL_FN(sqlite3_column_text);
    QORA_SQL_FN(sqlite3_column_bytes);
    QORA_SQL_FN(sqlite3_column_int64);
    QORA_SQL_FN(sqlite3_column_blob);
    QORA_SQL_FN(sqlite3_errmsg);
    QORA_SQL_FN(sqlite3_errstr);
    QORA_SQL_FN(sqlite3_get_autocommit);
    QORA_SQL_FN(sqlite3_libversion);
#undef QORA_SQL_FN

    bool Bind(std::string& error)
    {
        // RTLD_NOW resolves every symbol at load time, so a missing one fails here and not on a
        // later call. RTLD_LOCAL keeps the library's symbols out of the global namespace that
        // plain libsqlite3 shares.
        int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(RTLD_DEEPBIND) && !defined(QORA_SANITIZED)
        flags |= RTLD_DEEPBIND;
#endif
        m_handle = ::dlopen(kLibraryName, flags);
        if (!m_handle) {
            const char* e = ::dlerror();
            error = std::string("Can not load : ") + kLibraryName + " MSG: " + (e ? e : "");
            return false;
        }
        bool ok = true;
        // After the first missing symbol, the lambda does nothing more, so error names only that
        // first symbol and Bind returns false.
        auto take = [&](auto& fn, const char* name) {
            if (!ok)
                return;
            void* p = ::dlsym(m_handle, name);
            if (!p) {
                error = std::string(name) + " : Load " + name + " failed!";
                ok = false;
                return;
            }
            // Casts dlsym's void* to the member's own pointer type, which is taken from the
            // reference with its & removed.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
        };
#define QORA_SQL_TAKE(name) take(name, #name)
        QORA_SQL_TAKE(sqlite3_open_v2);
        QORA_SQL_TAKE(sqlite3_close_v2);
        QORA_SQL_TAKE(sqlite3_key);
        QORA_SQL_TAKE(sqlite3_busy_timeout);
        QORA_SQL_TAKE(sqlite3_extended_result_codes);
        QORA_SQL_TAKE(sqlite3_prepare_v2);
        QORA_SQL_TAKE(sqlite3_step);
        QORA_SQL_TAKE(sqlite3_finalize);
        QORA_SQL_TAKE(sqlite3_bind_parameter_index);
        QORA_SQL_TAKE(sqlite3_bind_text);
        QORA_SQL_TAKE(sqlite3_bind_int64);
        QORA_SQL_TAKE(sqlite3_bind_double);
        QORA_SQL_TAKE(sqlite3_bind_blob);
        QORA_SQL_TAKE(sqlite3_bind_null);
        QORA_SQL_TAKE(sqlite3_column_count);
        QORA_SQL_TAKE(sqlite3_column_name);
        QORA_SQL_TAKE(sqlite3_column_type);
        QORA_SQL_TAKE(sqlite3_column_text);
        QORA_SQL_TAKE(sqlite3_column_bytes);
        QORA_SQL_TAKE(sqlite3_column_int64);
        QORA_SQL_TAKE(sqlite3_column_blob);
        QORA_SQL_TAKE(sqlite3_errmsg);
        QORA_SQL_TAKE(sqlite3_errstr);
        QORA_SQL_TAKE(sqlite3_get_autocommit);
        QORA_SQL_TAKE(sqlite3_libversion);
#undef QORA_SQL_TAKE
        // The library stays loaded for the life of the process.
        return ok;
    }

private:
    void* m_handle = nullptr;
};

std::string UNA_HistoryDbKey()
{
    // A variable that is set but empty falls back to the default, just as an unset one does.
    const char* v = std::getenv("QORA_HISTORY_DB_KEY");
    // An empty key would leave the file in the clear: never.
    if (v && *v)
        return v;
    return kDefaultKey;
}

const TSqlCipherApi* UNA_SqlCipher(std::string* error)
{
    // bindError and api are set once, by the lambda, under C++'s thread-safe static
    // initialisation. A failed bind is never retried: every later call returns nullptr with the
    // same message.
    static std::string bindError;
    static const TSqlCipherApi* api = [] {
        static TSqlCipherApi bound;
        return bound.Bind(bindError) ? &bound : nullptr;
    }();
    if (!api && error)
        *error = bindError;
    return api;
}

// ---- TSqlStatement ----

TSqlStatement::~TSqlStatement()
{
    // A default-constructed or moved-from statement holds no handle, so it finalises nothing.
    if (m_stmt)
        m_api->sqlite3_finalize(m_stmt);
}

TSqlStatement::TSqlStatement(TSqlStatement&& other) noexcept : m_api(other.m_api), m_stmt(other.m_stmt)
{
    other.m_stmt = nullptr;
}

TSqlStatement& TSqlStatement::operator=(TSqlStatement&& other) noexcept
{
    // The statement already held is finalised before the other's is taken, so assigning over a
    // live statement does not leave its handle unfinalised.
    if (this != &other) {
        if (m_stmt)
            m_api->sqlite3_finalize(m_stmt);
        m_api = other.m_api;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

int TSqlStatement::Index(const char* name) const
{
    // 0 is SQLite's index for "no such parameter", so every Bind returns false on an unknown name
    // or an empty statement.
    return m_stmt ? m_api->sqlite3_bind_parameter_index(m_stmt, name) : 0;
}

bool TSqlStatement::BindText(const char* name, const std::string& value)
{
    const int i = Index(name);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may go away before Step. Passing the
    // explicit length keeps text with embedded NULs whole.
    return i > 0 && m_api->sqlite3_bind_text(m_stmt, i, value.data(), static_cast<int>(value.size()),
                                             SQLITE_TRANSIENT) == SQLITE_OK;
}

bool TSqlStatement::BindInt64(const char* name, int64_t value)
{
    const int i = Index(name);
    return i > 0 && m_api->sqlite3_bind_int64(m_stmt, i, value) == SQLITE_OK;
}

bool TSqlStatement::BindDouble(const char* name, double value)
{
    const int i = Index(name);
    return i > 0 && m_api->sqlite3_bind_double(m_stmt, i, value) == SQLITE_OK;
}

bool TSqlStatement::BindBlob(const char* name, const std::vector<uint8_t>& value)
{
    const int i = Index(name);
    // A zero-length blob still is a blob, not NULL.
    static const uint8_t empty = 0;
    // An empty vector's data() may be null, and a null pointer would bind NULL. The static byte
    // gives a non-null address with a length of 0.
    return i > 0 && m_api->sqlite3_bind_blob(m_stmt, i, value.empty() ? &empty : value.data(),
                                             static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool TSqlStatement::BindNull(const char* name)
{
    const int i = Index(name);
    return i > 0 && m_api->sqlite3_bind_null(m_stmt, i) == SQLITE_OK;
}

int TSqlStatement::Step()
{
    // An empty statement steps to SQLITE_MISUSE, which callers handle like any other error code.
    return m_stmt ? m_api->sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

int TSqlStatement::ColumnCount() const
{
    return m_stmt ? m_api->sqlite3_column_count(m_stmt) : 0;
}

std::string TSqlStatement::ColumnName(int column) const
{
    const char* n = m_stmt ? m_api->sqlite3_column_name(m_stmt, column) : nullptr;
    return n ? n : "";
}

bool TSqlStatement::ColumnIsNull(int column) const
{
    // An empty statement reads every column as NULL.
    return !m_stmt || m_api->sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string TSqlStatement::ColumnText(int column) const
{
    if (!m_stmt)
        return {};
    const unsigned char* t = m_api->sqlite3_column_text(m_stmt, column);
    // The length is read after the text pointer, so it counts the bytes of the text form, and the
    // string keeps any NUL inside it.
    const int n = m_api->sqlite3_column_bytes(m_stmt, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

int64_t TSqlStatement::ColumnInt64(int column) const
{
    return m_stmt ? m_api->sqlite3_column_int64(m_stmt, column) : 0;
}

std::vector<uint8_t> TSqlStatement::ColumnBlob(int column) const
{
    if (!m_stmt)
        return {};
    const auto* p = static_cast<const uint8_t*>(m_api->sqlite3_column_blob(m_stmt, column));
    const int n = m_api->sqlite3_column_bytes(m_stmt, column);
    // A NULL column and a zero-length blob both come back as an empty vector.
    return p && n > 0 ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

// ---- TSqlDb ----

TSqlDb::~TSqlDb()
{
    Close();
}

int TSqlDb::Fail(int rc, const std::string& what)
{
    m_lastCode = rc;
    // The message comes from one of three places: "not open" when the library never bound, the
    // connection's own message when a handle exists, and otherwise the generic text for the code.
    // For example, a failed prepare gives "prepare: no such table: x (1)".
    std::string text = !m_api ? "not open" : m_db ? m_api->sqlite3_errmsg(m_db) : m_api->sqlite3_errstr(rc);
    m_error = what + ": " + text + " (" + std::to_string(rc) + ")";
    return rc;
}

namespace {
// "file:" URI of a path, every byte outside the unreserved set escaped.
std::string FileUri(const std::string& path, const char* query)
{
    static const char* hex = "0123456789ABCDEF";
    // Example: "/tmp/my db" becomes "file:/tmp/my%20db", and then the query is appended.
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + query;
}
} // namespace

int TSqlDb::Open(const std::string& fileName, const std::string& key, TMode mode, int busyTimeoutMs)
{
    // Opening again closes any earlier connection first, so one TSqlDb never holds two handles.
    Close();
    std::string bindError;
    m_api = UNA_SqlCipher(&bindError);
    if (!m_api) {
        m_lastCode = SQLITE_CANTOPEN;
        m_error = bindError;
        return SQLITE_CANTOPEN;
    }
    // FULLMUTEX opens the connection in serialized mode, so SQLite itself locks around each call
    // on it.
    int flags = SQLITE_OPEN_FULLMUTEX;
    std::string name = fileName;
    switch (mode) {
    case TMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case TMode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case TMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case TMode::Immutable:
        // Passing immutable=1 needs URI names, which is why the path is rewritten as an escaped
        // file: URI.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = FileUri(fileName, "?immutable=1");
        break;
    }
    int rc = m_api->sqlite3_open_v2(name.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails. Fail reads that handle's
        // message before Close releases it.
        Fail(rc, "open");
        Close();
        return m_lastCode;
    }
    // With extended codes on, callers can tell cases such as SQL_READONLY_ROLLBACK apart.
    // SqlPrimary reduces a code back to its primary value.
    m_api->sqlite3_extended_result_codes(m_db, 1);
    m_api->sqlite3_busy_timeout(m_db, busyTimeoutMs);
    if (!key.empty()) {
        rc = m_api->sqlite3_key(m_db, key.data(), static_cast<int>(key.size()));
        if (rc != SQLITE_OK) {
            Fail(rc, "key");
            // A keying failure closes the connection as well, so a TSqlDb is either open and keyed
            // or closed.
            Close();
            return m_lastCode;
        }
    }
    m_lastCode = SQLITE_OK;
    m_error.clear();
    return SQLITE_OK;
}

void TSqlDb::Close()
{
    if (m_db)
        m_api->sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void TSqlDb::SetBusyTimeout(int ms)
{
    if (m_db)
        m_api->sqlite3_busy_timeout(m_db, ms);
}

TSqlStatement TSqlDb::Prepare(const std::string& sql, int* rc)
{
    // On a closed connection, Prepare records SQLITE_MISUSE and "not open" without calling the
    // library with a null handle.
    if (!m_db) {
        if (rc)
            *rc = SQLITE_MISUSE;
        m_lastCode = SQLITE_MISUSE;
        m_error = "not open";
        return {};
    }
    sqlite3_stmt* stmt = nullptr;
    const int r = m_api->sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc)
        *rc = r;
    if (r != SQLITE_OK) {
        Fail(r, "prepare");
        return {};
    }
    // Ownership of stmt passes to the returned object, which finalises it.
    return TSqlStatement(m_api, stmt);
}

int TSqlDb::Exec(const std::string& sql)
{
    if (!m_db)
        return m_lastCode = SQLITE_MISUSE;
    // Each pass prepares the next statement from rest, and tail points just past that statement.
    // Example: "BEGIN; DELETE FROM t; COMMIT;" runs three statements, then rest reaches the
    // terminating NUL and the loop ends.
    const char* rest = sql.c_str();
    while (rest && *rest) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = m_api->sqlite3_prepare_v2(m_db, rest, -1, &stmt, &tail);
        if (rc != SQLITE_OK)
            return Fail(rc, "prepare");
        rest = tail;
        if (!stmt)
            continue; // blanks or a lone ';'
        // Wrapping stmt finalises it on every way out, including the early return after a failed
        // step.
        TSqlStatement s(m_api, stmt);
        // Any rows produced are stepped past and discarded until the statement finishes.
        do {
            rc = s.Step();
        } while (rc == SQLITE_ROW);
        // A failed step stops the loop, so the statements after it in the text never run, while
        // the earlier ones stay applied.
        if (rc != SQLITE_DONE)
            return Fail(rc, "step");
    }
    m_lastCode = SQLITE_OK;
    return SQLITE_OK;
}

bool TSqlDb::InTransaction() const
{
    // sqlite3_get_autocommit returns 0 while a BEGIN is open, so this is true only for an open
    // connection inside a transaction.
    return m_db && m_api->sqlite3_get_autocommit(m_db) == 0;
}

std::string TSqlDb::LibraryVersion()
{
    const TSqlCipherApi* api = UNA_SqlCipher();
    // Returns an empty string when the library cannot be bound.
    return api ? api->sqlite3_libversion() : "";
}

} // namespace una
