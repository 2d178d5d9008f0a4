// The session history shared with the host application: an encrypted
// SQLite file (SQLCipher 3 format) in the folder the host application names.
//
// Opening never destroys a database that is merely busy or unreachable: only
// a file that reads as no database, with and without the key, or reports
// itself corrupt, is moved aside (with its journal) and replaced. A plain
// file is converted in place. Every other failure leaves the file alone; the
// next write tries to connect again.
#pragma once

#include "app/UN_Screenshot.h"
#include "support/UNA_LocalTime.h"
#include "session/history/UNA_RawKey.h"
#include "session/history/UNA_SqlCipher.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace una {

// The values of one History row written when the remote computer's details
// arrive (CONTOHOST).
struct THistoryHostRecord {
    std::string Host_id, Host_computername, Host_computerdescr, Host_companyorganization, Host_password, Host_ip,
        Host_lanip, Host_language, Host_country, Host_osversion, Host_username, Host_versionremote, Host_screenw,
        Host_screenh, Last_connection_datetime, Last_connection_pid;
    int64_t Last_connection_duration = 0;
    std::string mac_address;
};

// One History row as read back: every column but the screenshot as text.
struct THistoryRow {
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::vector<uint8_t>> screenshot; // nullopt: NULL
    std::string Field(const std::string& name) const;
};

// The statements the history thread runs: TDBUser, or a test's fake.
class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    // Empty text when connected, else the reason.
    virtual std::string ConnectDB() = 0;
    virtual bool Connected() const = 0;
    virtual bool InsertHistoryHostConnection(const THistoryHostRecord& record) = 0;
    // screen: the remote screen's pixels; their size is stored as the remote size.
    virtual bool UpdateHystory(const std::string& hostId, int64_t duration, const TScreenPixels& screen) = 0;
    virtual bool UpdateConnectionDuration(const std::string& hostId, int64_t duration) = 0;
    virtual bool SetConfigValue(const std::string& key, const std::string& svalue, double nvalue) = 0;
    virtual bool SetHostConfigValue(const std::string& host, const std::string& key, const std::string& svalue) = 0;
    virtual std::string GetConfigValueS(const std::string& key) = 0;
    virtual std::string GetHostConfigValueS(const std::string& host, const std::string& key) = 0;
    virtual void SetBusyTimeout(int ms) = 0;
};

class TDBUser : public IHistoryStore {
public:
    using LogFunction = std::function<void(const std::string& text, bool error)>;

    static constexpr const char* kFileName = "quorvel_remote_db.s3db";
    static constexpr int kBusyTimeoutMs = 10000;

    struct TOptions {
        int busyTimeoutMs = kBusyTimeoutMs;
        LogFunction log;          // default: the viewer's log
        SystemClock clock;        // time stamp of a file moved aside
        std::string key;          // default: UNA_HistoryDbKey()
    };

    // Remembers the folder ("/" added when missing); opens nothing yet. An
    // empty folder means no database: every operation does nothing.
    explicit TDBUser(const std::string& path);
    TDBUser(const std::string& path, TOptions options);
    ~TDBUser() override;
    TDBUser(const TDBUser&) = delete;
    TDBUser& operator=(const TDBUser&) = delete;

    // Opens the file (converting or replacing it when needed) and creates or
    // upgrades the schema. Empty text on success, otherwise
    // "TDBUser.ConnectDB - DB connection error " and the reason.
    std::string ConnectDB() override;

    bool Connected() const override;
    bool InsertHistoryHostConnection(const THistoryHostRecord& record) override;
    bool UpdateHystory(const std::string& hostId, int64_t duration, const TScreenPixels& screen) override;
    bool UpdateConnectionDuration(const std::string& hostId, int64_t duration) override;
    bool SetConfigValue(const std::string& key, const std::string& svalue, double nvalue) override;
    bool SetHostConfigValue(const std::string& host, const std::string& key, const std::string& svalue) override;
    std::string GetConfigValueS(const std::string& key) override;
    std::string GetHostConfigValueS(const std::string& host, const std::string& key) override;
    void SetBusyTimeout(int ms) override;

    bool CheckFirstInstallation();
    // Only the tables of our own schema can be asked about.
    bool CheckColumnExistsInTable(const std::string& table, const std::string& column);

    // Every History row (the host application's view; tools and tests).
    std::vector<THistoryRow> ReadHistory();

    const std::string& GetPathDB() const { return m_path; }
    std::string FileName() const;

private:
    enum class TOpenResult { Open, Damaged, Failed };

    std::string ConnectLocked();
    bool EnsureConnected(const char* tag);
    TOpenResult OpenEncrypted(std::string& error);
    int Probe(const std::string& key, std::string& error);
    int ProbeWithKey(std::optional<TRawKey>& raw, std::string& error);
    const std::string& KeyOf(const std::optional<TRawKey>& raw) const;
    const std::string& NewFileKey(std::optional<TRawKey>& raw) const;
    bool ConvertPlainFile(std::optional<TRawKey>& raw, std::string& error);
    bool MoveDamagedFileAside();
    bool CreateSchema(std::string& error);
    int CreateSchemaStatements();
    bool CheckFirstInstallationLocked();
    bool CheckColumnLocked(const std::string& table, const std::string& column);
    std::string ConfigValueLocked(const std::string& key);
    // Statement helpers: SQLite's result code, the failure recorded in m_db.
    int ExecAll(std::initializer_list<const char*> statements);
    int Run(TSqlStatement& statement);
    int CountRows(TSqlStatement& count, int64_t& n);
    // body inside begin ... COMMIT; rolled back on any failure.
    int Transaction(const char* begin, const std::function<int()>& body);
    // The same under BEGIN IMMEDIATE; a failure is logged after logTag.
    bool WriteTransaction(const std::string& logTag, const std::function<int()>& body);
    bool RunRowRewrite(TSqlStatement& statement, const char* logTag);
    bool WriteSetting(const char* tag, const char* countSql, const char* insertSql, const char* updateSql,
                      const std::function<void(TSqlStatement&)>& bind);
    void Log(const std::string& text, bool error) const;

    std::string m_path;
    TOptions m_opt;
    mutable std::mutex m_lock;
    TSqlDb m_db;
    bool m_connected = false;
    bool m_secureDelete = false; // the connection's own setting
};

} // namespace una
