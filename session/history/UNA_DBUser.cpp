/*
 * Keeps the application's local history database, an SQLCipher-encrypted SQLite file that holds
 * connection history, settings, per-host settings, invitations and related tables. ConnectDB opens
 * the file under a mutex, first probing it read-only to decide whether it is ours, damaged, or a
 * plain database to convert. A damaged file is moved aside with its journals and one fresh open is
 * tried; a plain file is exported into an encrypted copy that replaces it. The schema is then
 * created or upgraded in one transaction. Public methods that touch the connection take the same
 * mutex, and writers reconnect on demand.
 */
#include "session/history/UNA_DBUser.h"

#include "app/UN_GlobalFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace una {

namespace {

// Schema statements, in the order they run on every connect.
const char* const kCreateLogs =
    "CREATE TABLE IF NOT EXISTS Logs (Id INTEGER PRIMARY KEY, Dataora VARCHAR(20), msg TEXT NOT NULL, Code integer)";
const char* const kIndexLogs = "CREATE INDEX IF NOT EXISTS Logs_id ON Logs(id)";
const char* const kCreateConfigs =
    "CREATE TABLE IF NOT EXISTS Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double )";
const char* const kCreatePCAlias = "CREATE TABLE IF NOT EXISTS PCAlias (IdRemote VARCHAR(9), Alias NVARCHAR(255) )";
// Runs only together with kCreateHistory, when the existing History lacks Host_screenw, so that
// table's rows are thrown away.
const char* const kDropHistory = " DROP TABLE IF EXISTS History; ";
const char* const kCreateHistory =
    " CREATE TABLE IF NOT EXISTS History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), "
    " Host_computername NVARCHAR(255), Host_computerdescr NVARCHAR(255), "
    " Host_companyorganization NVARCHAR(255), Host_password NVARCHAR(255),"
    " Host_ip VARCHAR(30),Host_lanip VARCHAR(30),Host_language NVARCHAR(30),"
    " Host_country NVARCHAR(10), Host_osversion NVARCAHR(100), Host_username NVARCHAR(100),"
    " Host_versionremote VARCHAR(19), Host_screenw VARCHAR(10), Host_screenh VARCHAR(10),"
    "  Last_connection_datetime VARCHAR(14), "
    " Last_connection_pid VARCHAR(10),"
    " Last_connection_duration BIGINT, screenshot BLOB )";
const char* const kCreateHistoryControl =
    "CREATE TABLE IF NOT EXISTS History_Control (id INTEGER PRIMARY KEY AUTOINCREMENT,  Control_id NVARCHAR(15),  "
    "Control_username NVARCHAR(255),  Control_computername NVARCHAR(255),  Control_computerdescr NVARCHAR(255), "
    "Control_companyorganization NVARCHAR(255),  Control_ip VARCHAR(30), Control_lanip VARCHAR(30), Control_country "
    "NVARCHAR(10),  Control_versionremote VARCHAR(19),  Action_datetime VARCHAR(14),  Action_description VARCHAR(50) "
    ")";
const char* const kIndexHistoryId = "CREATE INDEX IF NOT EXISTS History_id ON History(id)";
const char* const kIndexHistoryHostId = "CREATE INDEX IF NOT EXISTS History_host_id ON History(Host_id)";
const char* const kIndexHistoryDate =
    "CREATE INDEX IF NOT EXISTS History_last_connection_datetime_idx ON History(Last_connection_datetime)";
const char* const kCreateHostsConfigs =
    "CREATE TABLE IF NOT EXISTS HostsConfigs (Host VARCHAR(9), Key VARCHAR(100), SValue NVARCHAR(255) )";
const char* const kIndexHostsConfigs =
    "CREATE INDEX IF NOT EXISTS HostsConfigs_idRemote_Key_idx ON HostsConfigs(Host,Key)";
// Takes named parameters. It is used once for the DBPatch row on a first installation, and by
// SetConfigValue when the key has no row yet.
const char* const kInsertConfig = "INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)";
const char* const kCreateTokens =
    "CREATE TABLE IF NOT EXISTS Tokens (  Username NVARCHAR(100),  Token VARCHAR(200),  Validity BIGINT )";
const char* const kCreateMarketingMessage =
    "CREATE TABLE IF NOT EXISTS MarketingMessage (id NVARCHAR(100) PRIMARY KEY, NumberTimesDisplayed INTEGER, "
    "LastTimeShown VARCHAR(14))";
const char* const kCreateInviteToSession =
    "CREATE TABLE IF NOT EXISTS InviteToSession (  id uniqueidentifier PRIMARY KEY,  code NVARCHAR(1000), note "
    "NVARCHAR(250),  remoteIdFrom VARCHAR(15),  dtScad VARCHAR(14),  arrivalDate VARCHAR(14),  viewed INTEGER, "
    "allowFileSharing VARCHAR(2),  allowOnlyVieving VARCHAR(2),  shareClipboard VARCHAR(2),  needApprovation "
    "VARCHAR(2) ) ";
const char* const kCreateConnectionRestrictions =
    "CREATE TABLE IF NOT EXISTS connection_restrictions (  idremote VARCHAR(15),  idip VARCHAR(64),  access INTEGER )";
const char* const kIndexInviteId = "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_id ON InviteToSession(id)";
const char* const kIndexInviteDtScad =
    "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_dtScad ON InviteToSession(dtScad)";
const char* const kIndexInviteViewed =
    "CREATE INDEX IF NOT EXISTS uidx_InviteToSession_viewed ON InviteToSession(viewed)";

// A Configs key paired with the literal insert that seeds it. CreateSchemaStatements runs the
// insert only when the key's value reads back empty, either because there is no row or because
// SValue is empty.
struct TDefaultSetting {
    const char* key;
    const char* insert;
};
const TDefaultSetting kDefaultSettings[] = {
    {"WindowsNotifications", "INSERT INTO Configs(Key,SValue,NValue) VALUES ('WindowsNotifications','1',1) "},
    {"PromoNotifications", "INSERT INTO Configs(Key,SValue,NValue) VALUES ('PromoNotifications','1',1) "},
    {"AllowRemoveDesktopBackground",
     "INSERT INTO Configs(Key,SValue,NValue) VALUES ('AllowRemoveDesktopBackground','1',1) "},
};
// Run by the schema pass only when History has no mac_address column, so a given table gets the
// column once.
const char* const kAddMacAddress = "ALTER TABLE History ADD COLUMN mac_address NVARCHAR(100) ";
const TDefaultSetting kNotShareClipboard = {
    "NotShareClipboardd", "INSERT INTO Configs(Key,SValue,NValue) VALUES ('NotShareClipboardd','0',0) "};
// An InviteToSession column paired with the ALTER that adds it. kCreateInviteToSession already
// declares all four columns, so only a table created without them is altered.
struct TInviteColumn {
    const char* column;
    const char* alter;
};
const TInviteColumn kInviteColumns[] = {
    {"allowFileSharing", " ALTER TABLE InviteToSession ADD COLUMN allowFileSharing VARCHAR(2) DEFAULT '1' "},
    {"allowOnlyVieving", " ALTER TABLE InviteToSession ADD COLUMN allowOnlyVieving VARCHAR(2) DEFAULT '0' "},
    {"shareClipboard", " ALTER TABLE InviteToSession ADD COLUMN shareClipboard VARCHAR(2)  DEFAULT '1' "},
    {"needApprovation", " ALTER TABLE InviteToSession ADD COLUMN needApprovation VARCHAR(2)  DEFAULT '1' "},
};

// Tables whose columns may be asked about (their names go into a PRAGMA).
const char* const kOwnTables[] = {"Logs",   "Configs",          "PCAlias",         "History",
                                  "History_Control", "HostsConfigs", "Tokens", "MarketingMessage",
                                  "InviteToSession", "connection_restrictions"};

// Looks up a table by type and name; it is used to tell whether Configs exists yet.
const char* const kSelectFirstInstall = "SELECT name FROM sqlite_master WHERE type=:type AND name=:tablename";
const char* const kSelectConfig = "SELECT SValue FROM Configs WHERE Key=:key ";
const char* const kDeleteHistory = "DELETE FROM History WHERE Host_id=:host_id";
const char* const kInsertHistory =
    "INSERT INTO History(Host_id, Host_computername,  Host_computerdescr, Host_companyorganization, Host_password, "
    "Host_ip,Host_lanip,Host_language , Host_country , Host_osversion,  Host_username, Host_versionremote, "
    "Host_screenw, Host_screenh ,  Last_connection_datetime , Last_connection_pid, Last_connection_duration, "
    "mac_address) VALUES (:host_id, :host_computername,  :host_computerdescr, :host_companyorganization, "
    ":host_password, :host_ip,:host_lanip,:host_language, :host_country , :host_osversion, :host_username, "
    ":host_versionremote, :host_screenw, :host_screenh, :last_connection_datetime,  :last_connection_pid, "
    ":last_connection_duration, :mac_address)";
// Chosen by UpdateHystory when the duration is below 1, so the stored duration is left as it was.
const char* const kUpdateScreenshot = "UPDATE History SET screenshot=:screenshot, Host_screenw=:host_screenw,  "
                                      "Host_screenh=:host_screenh WHERE Host_id=:host_id";
const char* const kUpdateScreenshotAndDuration =
    "UPDATE History SET Last_connection_duration=:last_connection_duration, screenshot=:screenshot, "
    "Host_screenw=:host_screenw, Host_screenh=:host_screenh  WHERE Host_id=:host_id";
const char* const kUpdateDuration =
    "UPDATE History SET Last_connection_duration=:last_connection_duration WHERE Host_id=:host_id";
// WriteSetting's count query: a count of 0 selects the insert, and any other count selects the
// update.
const char* const kCountConfig = "SELECT COUNT(*) AS N FROM Configs WHERE Key=:key";
const char* const kUpdateConfig = "UPDATE Configs SET SValue=:svalue, NValue=:nvalue  WHERE Key=:key";
const char* const kCountHostConfig = "SELECT COUNT(*) AS N FROM HostsConfigs WHERE Host=:host AND Key=:key ";
// Names its host parameter :Host, while the count and the update use :host, so
// SetHostConfigValue's binder sets both names.
const char* const kInsertHostConfig = "INSERT INTO HostsConfigs(Host, Key, SValue ) VALUES (:Host, :key, :svalue )";
const char* const kUpdateHostConfig = "UPDATE HostsConfigs SET SValue=:svalue WHERE Host=:host AND Key=:key";
const char* const kSelectHostConfig = "SELECT SValue FROM HostsConfigs WHERE Host=:host AND Key=:key ";

// Case-insensitive equality, comparing each byte through std::tolower. "Host_ID" equals "host_id",
// and strings of different lengths never match.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (std::tolower(ca) != std::tolower(cb))
            return false;
    }
    return true;
}

// Uses lstat, so a dangling link or any other kind of entry at the path also counts as present. It
// serves to find a free name when moving files aside.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A new database file is ours alone: 0600 before SQLite writes a byte (its
// journals take the same mode).
void PreCreatePrivate(const std::string& file)
{
    // O_EXCL leaves an existing file untouched, including its mode. Any failure here is ignored.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Flushes a file (opened read-write) or a directory to disk. Returns false when the path cannot be
// opened or fsync fails.
bool FsyncPath(const std::string& path, bool directory)
{
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// renameat2 with RENAME_NOREPLACE fails instead of overwriting an existing target, which makes it
// Linux-specific. Relative paths resolve against the working directory.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The suffixes of a database's rollback journal, WAL and shared-memory files; these are moved
// aside together with the main file.
const char* const kSideFiles[] = {"-journal", "-wal", "-shm"};

// Reads the whole schema table: a wrong key or a foreign file shows here.
int ReadMaster(TSqlDb& db)
{
    int rc = 0;
    TSqlStatement s = db.Prepare("SELECT name FROM sqlite_master", &rc);
    if (!s)
        return rc;
    // Steps through every row only so that SQLite reads the pages. Any ending other than SQL_DONE
    // becomes the connection's error through Fail.
    while ((rc = s.Step()) == SQL_ROW) {
    }
    if (rc != SQL_DONE)
        return db.Fail(rc, "read");
    return SQL_OK;
}

} // namespace

// Returns the value of the first field whose name matches case-insensitively, or empty when none
// matches. An empty result looks the same as an empty value.
std::string THistoryRow::Field(const std::string& name) const
{
    for (const auto& [k, v] : fields)
        if (SameName(k, name))
            return v;
    return {};
}

TDBUser::TDBUser(const std::string& path) : TDBUser(path, TOptions{})
{
}

// A folder without a trailing '/' gets one, so FileName can append kFileName directly. An empty
// path stays empty, and ConnectLocked then fails with "no folder".
TDBUser::TDBUser(const std::string& path, TOptions options) : m_path(path), m_opt(std::move(options))
{
    if (!m_path.empty() && m_path.back() != '/')
        m_path += '/';
    if (!m_opt.clock)
        m_opt.clock = RealClock();
    // An empty key in the options falls back to the application's history key.
    if (m_opt.key.empty())
        m_opt.key = UNA_HistoryDbKey();
}

TDBUser::~TDBUser() = default;

std::string TDBUser::FileName() const
{
    return m_path.empty() ? std::string() : m_path + kFileName;
}

void TDBUser::Log(const std::string& text, bool error) const
{
    if (m_opt.log)
        m_opt.log(text, error);
    else
        GF_Log(text, error);
}

bool TDBUser::Connected() const
{
    std::lock_guard lock(m_lock);
    return m_connected;
}

// Stored in the options so that later opens and probes use it, and applied to the current handle
// at once.
void TDBUser::SetBusyTimeout(int ms)
{
    std::lock_guard lock(m_lock);
    m_opt.busyTimeoutMs = ms;
    m_db.SetBusyTimeout(ms);
}

std::string TDBUser::ConnectDB()
{
    std::lock_guard lock(m_lock);
    return ConnectLocked();
}

// Runs under m_lock. Any previous connection is closed first, so a failed reconnect leaves the
// object disconnected rather than on the old handle.
std::string TDBUser::ConnectLocked()
{
    m_connected = false;
    m_db.Close();
    const std::string prefix = "TDBUser.ConnectDB - DB connection error ";
    if (m_path.empty())
        return prefix + "no folder";
    std::string error;
    TOpenResult r = OpenEncrypted(error);
    // On damage, the file and its side files are moved aside and the open is tried once more. The
    // new attempt starts from an absent file, which PreCreatePrivate creates empty with mode 0600.
    if (r == TOpenResult::Damaged) {
        Log("[TDBUser.create] - reading sqllite database error EFDException: " + error, true);
        Log("[TDBUser.create] - try to rename corrupted database: " + FileName(), true);
        if (MoveDamagedFileAside()) {
            // Created anew once: a second failure is reported, not chased.
            r = OpenEncrypted(error);
            if (r == TOpenResult::Damaged)
                r = TOpenResult::Failed;
        } else {
            Log("[TDBUser.create] - error: Error renaming file!", true);
            r = TOpenResult::Failed;
        }
        Log("[TDBUser.create] - new empty db created: " + FileName(), true);
    }
    if (r != TOpenResult::Open) {
        m_db.Close();
        Log("[TDBUser.create] - generic Exception: " + error, true);
        return prefix + error;
    }
    // A schema failure also closes the connection, so m_connected becomes true only for an open
    // file whose schema pass committed.
    if (!CreateSchema(error)) {
        m_db.Close();
        Log("[TDBUser.ConnectDB] " + prefix + error, true);
        return prefix + error;
    }
    m_connected = true;
    return {};
}

// Reads the schema without changing a byte: a hot journal is not rolled
// back here (the writable open does that for a file that is ours), and the
// file is then judged by its first page as it lies on disk.
int TDBUser::Probe(const std::string& key, std::string& error)
{
    TSqlDb db;
    int rc = db.Open(FileName(), key, TSqlDb::TMode::ReadOnly, m_opt.busyTimeoutMs);
    if (rc == SQL_OK)
        rc = ReadMaster(db);
    // A hot journal needs rolling back, which a read-only connection cannot do. The immutable open
    // reads the main file without the journal, and user_version makes SQLite read and decrypt the
    // header page.
    if (rc == SQL_READONLY_ROLLBACK) {
        db.Close();
        rc = db.Open(FileName(), key, TSqlDb::TMode::Immutable, m_opt.busyTimeoutMs);
        if (rc == SQL_OK)
            rc = db.Exec("PRAGMA user_version");
    }
    if (rc != SQL_OK)
        error = db.Error();
    return rc;
}

// The key's salt is read from the file when the connection is keyed: keyed
// while another process was still creating the file, a connection reads its
// first page as foreign. A second, fresh connection sees the file as it is.
int TDBUser::ProbeWithKey(std::optional<TRawKey>& raw, std::string& error)
{
    // Our connection is closed here and the probes are yet to open theirs
    // (the history thread holds the only connection of this process).
    TRawKey::TSalt salt;
    bool plain = false;
    if (UNA_ReadSalt(FileName(), salt, &plain))
        raw.emplace(m_opt.key, salt);
    // A file that begins like a plain database is not ours with any key.
    if (plain)
        return SQL_NOTADB;
    // Tried first with the key derived from the file's salt, or with the passphrase when no salt
    // was read. Only SQL_NOTADB retries with the passphrase, and raw is then emptied so that KeyOf
    // also gives the passphrase for the later open.
    const int rc = Probe(KeyOf(raw), error);
    if (SqlPrimary(rc) != SQL_NOTADB)
        return rc;
    raw.reset();
    return Probe(m_opt.key, error);
}

// Prefers the key derived for an existing file. Falls back to the passphrase when no key was
// derived or the derived form is empty.
const std::string& TDBUser::KeyOf(const std::optional<TRawKey>& raw) const
{
    return raw && !raw->ForExistingFile().empty() ? raw->ForExistingFile() : m_opt.key;
}

// Returns Open with m_db ready, Damaged when the file reads neither as ours nor as a plain
// database, or Failed for any other error, such as a busy file.
TDBUser::TOpenResult TDBUser::OpenEncrypted(std::string& error)
{
    const std::string file = FileName();
    PreCreatePrivate(file);
    // The page key, derived once for the file's salt: the probe and the
    // connection share it.
    std::optional<TRawKey> raw;
    int rc = ProbeWithKey(raw, error);
    // Compared on the primary code, so extended variants of corruption count as damage as well.
    if (SqlPrimary(rc) == SQL_CORRUPT)
        return TOpenResult::Damaged;
    if (SqlPrimary(rc) == SQL_NOTADB) {
        // Not ours with the key: a plain database is converted, anything else is damage.
        rc = Probe("", error);
        // A file that fails this probe too is damage. Any other error, for example busy, is a
        // plain failure and not damage.
        if (SqlPrimary(rc) == SQL_NOTADB || SqlPrimary(rc) == SQL_CORRUPT)
            return TOpenResult::Damaged;
        if (rc != SQL_OK)
            return TOpenResult::Failed;
        // After conversion, raw holds the key derived from the new copy's salt, and KeyOf uses
        // that for the read-write open below.
        if (!ConvertPlainFile(raw, error))
            return TOpenResult::Failed;
    } else if (rc != SQL_OK) {
        return TOpenResult::Failed;
    }
    rc = m_db.Open(file, KeyOf(raw), TSqlDb::TMode::ReadWrite, m_opt.busyTimeoutMs);
    if (rc == SQL_OK)
        rc = ReadMaster(m_db);
    // Each commit is synced in full. secure_delete is then read once, so RunRowRewrite knows
    // whether to switch it off around row rewrites.
    if (rc == SQL_OK)
        rc = m_db.Exec("PRAGMA synchronous=FULL");
    if (rc == SQL_OK) {
        TSqlStatement s = m_db.Prepare("PRAGMA secure_delete");
        m_secureDelete = s && s.Step() == SQL_ROW && s.ColumnInt64(0) != 0;
    }
    if (rc != SQL_OK) {
        error = m_db.Error();
        m_db.Close();
        return TOpenResult::Failed;
    }
    return TOpenResult::Open;
}

// Exports the plain database into an encrypted temporary copy, syncs it and renames it over the
// original, holding a write lock on the original throughout. On any failure the copy is deleted,
// the original stays as it was, and false comes back with error set.
bool TDBUser::ConvertPlainFile(std::optional<TRawKey>& raw, std::string& error)
{
    const std::string file = FileName();
    const std::string temp = file + "-encrypting";
    Log("[TDBUser.create] converting plain database " + file, false);

    // Writers wait until the encrypted copy has replaced the file.
    TSqlDb writeLock;
    // BEGIN IMMEDIATE below takes the plain file's write lock. Nothing is written through this
    // connection, and the ROLLBACK at the end releases the lock.
    int rc = writeLock.Open(file, "", false, m_opt.busyTimeoutMs);
    if (rc == SQL_OK)
        rc = writeLock.Exec("BEGIN IMMEDIATE");
    if (rc != SQL_OK) {
        error = "conversion: " + writeLock.Error();
        return false;
    }
    // A copy left by an interrupted conversion is ours to drop.
    ::unlink(temp.c_str());
    ::unlink((temp + "-journal").c_str());
    // Created with mode 0600 before the attach writes to it; the unlinks above make room for it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "conversion: cannot create " + temp + ": " + std::strerror(errno);
        writeLock.Exec("ROLLBACK");
        return false;
    }
    ::close(fd);

    bool ok = false;
    {
        TSqlDb source;
        rc = source.Open(file, "", false, m_opt.busyTimeoutMs);
        if (rc == SQL_OK) {
            TSqlStatement attach = source.Prepare("ATTACH DATABASE :file AS encrypted KEY :key", &rc);
            if (attach) {
                attach.BindText(":file", temp);
                // NewFileKey chooses a fresh salt and stores the derived key in raw for the open
                // that follows the conversion.
                attach.BindText(":key", NewFileKey(raw));
                rc = attach.Step();
                // A successful ATTACH steps to SQL_DONE; any other result becomes the connection's
                // error.
                rc = rc == SQL_DONE ? SQL_OK : source.Fail(rc, "attach");
            }
        }
        // The copy is thrown away on any failure, so it needs no journal of
        // its own; it is synced once before it replaces the file.
        if (rc == SQL_OK)
            rc = source.Exec("PRAGMA encrypted.journal_mode=OFF");
        if (rc == SQL_OK)
            rc = source.Exec("PRAGMA encrypted.synchronous=OFF");
        if (rc == SQL_OK)
            rc = source.Exec("BEGIN");
        if (rc == SQL_OK)
            rc = source.Exec("SELECT sqlcipher_export('encrypted')");
        if (rc == SQL_OK)
            rc = source.Exec("COMMIT");
        if (rc != SQL_OK && source.InTransaction())
            source.Exec("ROLLBACK");
        // Detached before the copy is synced and renamed, so no connection still writes to it.
        if (rc == SQL_OK)
            rc = source.Exec("DETACH DATABASE encrypted");
        ok = rc == SQL_OK;
        if (!ok)
            error = "conversion: " + source.Error();
    }
    // The copy is flushed before the rename, so the new name never points at data still only in
    // cache.
    if (ok && !FsyncPath(temp, false)) {
        error = "conversion: fsync " + temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        error = "conversion: rename " + temp + ": " + std::strerror(errno);
        ok = false;
    }
    // Syncs the parent directory so the rename itself reaches the disk; a failure of this sync is
    // not reported.
    if (ok)
        FsyncPath(std::filesystem::path(file).parent_path().string(), true);
    else
        ::unlink(temp.c_str());
    // The write lock is released only after the rename, so no writer changes the plain file
    // between the export and its replacement.
    writeLock.Exec("ROLLBACK");
    writeLock.Close();
    if (ok)
        Log("[TDBUser.create] plain database converted " + file, false);
    return ok;
}

// The new file's salt is ours to choose: its key is derived here, once, and
// serves the export and the connection after it.
const std::string& TDBUser::NewFileKey(std::optional<TRawKey>& raw) const
{
    TRawKey::TSalt salt;
    raw.reset();
    if (TRawKey::NewSalt(salt))
        raw.emplace(m_opt.key, salt);
    // When no salt can be made, raw stays empty and the passphrase itself is the key.
    return raw && !raw->ForNewFile().empty() ? raw->ForNewFile() : m_opt.key;
}

// Tries up to 100 names: file plus stamp, then the same with "_1" through "_99". Returns false
// when every name is taken or a rename fails; side files already moved stay at the target.
bool TDBUser::MoveDamagedFileAside()
{
    m_db.Close();
    const std::string file = FileName();
    const std::string stamp = FormatYYYYMMDDHHNNSS(ToLocalTime(m_opt.clock()));
    // A name that none of the four files uses yet.
    std::string target;
    for (int n = 0; n < 100 && target.empty(); ++n) {
        const std::string candidate = file + stamp + (n == 0 ? "" : "_" + std::to_string(n));
        bool taken = Exists(candidate);
        for (const char* side : kSideFiles)
            taken = taken || Exists(candidate + side);
        if (!taken)
            target = candidate;
    }
    if (target.empty())
        return false;
    // Journals first: a journal left behind would be replayed into the new file.
    for (const char* side : kSideFiles) {
        // RENAME_NOREPLACE makes the move fail, instead of overwriting, if the target appeared in
        // the meantime.
        if (Exists(file + side) && !RenameNoReplace(file + side, target + side)) {
            Log("[TDBUser.create] - rename " + file + side + ": " + std::strerror(errno), true);
            return false;
        }
    }
    if (!RenameNoReplace(file, target))
        return false;
    // Syncs the folder so that the renames are on disk before a new file is created in their
    // place.
    FsyncPath(m_path, true);
    Log("[TDBUser.create] - moved to " + target, true);
    return true;
}

// Runs the statements in order and stops at the first failure, returning its code; the later
// statements do not run.
int TDBUser::ExecAll(std::initializer_list<const char*> statements)
{
    for (const char* sql : statements)
        if (const int rc = m_db.Exec(sql); rc != SQL_OK)
            return rc;
    return SQL_OK;
}

// The body's code decides the commit. If the body or COMMIT fails, the rollback runs only while a
// transaction is still open, since SQLite may already have ended it. The first failure's code is
// returned.
int TDBUser::Transaction(const char* begin, const std::function<int()>& body)
{
    int rc = m_db.Exec(begin);
    if (rc != SQL_OK)
        return rc;
    rc = body();
    if (rc == SQL_OK)
        rc = m_db.Exec("COMMIT");
    // A rollback that goes through leaves the failure's text as the last error.
    if (rc != SQL_OK && m_db.InTransaction())
        m_db.Exec("ROLLBACK");
    return rc;
}

bool TDBUser::WriteTransaction(const std::string& logTag, const std::function<int()>& body)
{
    // IMMEDIATE takes the write lock at the start, so a body that reads and then writes cannot be
    // overtaken by another writer in between.
    const int rc = Transaction("BEGIN IMMEDIATE", body);
    if (rc != SQL_OK)
        Log(logTag + m_db.Error(), true);
    return rc == SQL_OK;
}

int TDBUser::Run(TSqlStatement& statement)
{
    // A statement that failed to prepare yields the connection's last code. A step must end in
    // SQL_DONE, so a statement that returns a row counts as a failure.
    if (!statement)
        return m_db.LastCode();
    const int rc = statement.Step();
    return rc == SQL_DONE ? SQL_OK : m_db.Fail(rc, "step");
}

// The schema is one transaction: a new or converted file gets its twenty-odd
// statements with one journal and one round of syncs, not one each. It starts
// deferred, so a complete schema takes no write lock (the host application
// may be writing); when another writer got in between our read and our first
// write, it runs again waiting for the write lock.
bool TDBUser::CreateSchema(std::string& error)
{
    int rc = SQL_OK;
    // Starts deferred. Only SQL_BUSY retries, and only once, with IMMEDIATE; any other result,
    // success included, ends the loop.
    for (const char* begin : {"BEGIN", "BEGIN IMMEDIATE"}) {
        rc = Transaction(begin, [this] { return CreateSchemaStatements(); });
        if (SqlPrimary(rc) != SQL_BUSY)
            break;
    }
    if (rc != SQL_OK)
        error = m_db.Error();
    return rc == SQL_OK;
}

int TDBUser::CreateSchemaStatements()
{
    // Checked before the creates below, since they make Configs exist.
    const bool firstInstallation = CheckFirstInstallationLocked();
    int rc = ExecAll({kCreateLogs, kIndexLogs, kCreateConfigs, kCreatePCAlias});
    // An old History without the screen size is dropped and created anew.
    if (rc == SQL_OK)
        rc = CheckColumnLocked("History", "Host_screenw") ? m_db.Exec(kCreateHistory)
                                                          : m_db.Exec(std::string(kDropHistory) + kCreateHistory);
    if (rc == SQL_OK)
        rc = ExecAll({kCreateHistoryControl, kIndexHistoryId, kIndexHistoryHostId, kIndexHistoryDate,
                      kCreateHostsConfigs, kIndexHostsConfigs});
    // The DBPatch row is written only on a first installation.
    if (rc == SQL_OK && firstInstallation) {
        TSqlStatement s = m_db.Prepare(kInsertConfig);
        s.BindText(":key", "DBPatch");
        s.BindText(":svalue", "2");
        s.BindInt64(":nvalue", 2);
        rc = Run(s);
    }
    if (rc == SQL_OK)
        rc = ExecAll({kCreateTokens, kCreateMarketingMessage, kCreateInviteToSession, kCreateConnectionRestrictions,
                      kIndexInviteId, kIndexInviteDtScad, kIndexInviteViewed});
    // Each later step runs only while rc is still SQL_OK, so the first failure skips the rest and
    // is returned.
    for (const TDefaultSetting& d : kDefaultSettings)
        if (rc == SQL_OK && ConfigValueLocked(d.key).empty())
            rc = m_db.Exec(d.insert);
    if (rc == SQL_OK && !CheckColumnLocked("History", "mac_address"))
        rc = m_db.Exec(kAddMacAddress);
    if (rc == SQL_OK && ConfigValueLocked(kNotShareClipboard.key).empty())
        rc = m_db.Exec(kNotShareClipboard.insert);
    for (const TInviteColumn& c : kInviteColumns)
        if (rc == SQL_OK && !CheckColumnLocked("InviteToSession", c.column))
            rc = m_db.Exec(c.alter);
    return rc;
}

bool TDBUser::CheckFirstInstallation()
{
    std::lock_guard lock(m_lock);
    return m_connected && CheckFirstInstallationLocked();
}

// A lookup that cannot be prepared is treated as a first installation.
bool TDBUser::CheckFirstInstallationLocked()
{
    TSqlStatement s = m_db.Prepare(kSelectFirstInstall);
    if (!s)
        return true;
    s.BindText(":type", "table");
    s.BindText(":tablename", "Configs");
    return s.Step() != SQL_ROW;
}

bool TDBUser::CheckColumnExistsInTable(const std::string& table, const std::string& column)
{
    std::lock_guard lock(m_lock);
    return m_connected && CheckColumnLocked(table, column);
}

bool TDBUser::CheckColumnLocked(const std::string& table, const std::string& column)
{
    // PRAGMA table_info takes no parameter: only names of our own schema.
    bool known = false;
    for (const char* t : kOwnTables)
        known = known || table == t;
    if (!known)
        return false;
    TSqlStatement s = m_db.Prepare("PRAGMA table_info(" + table + ")");
    if (!s)
        return false;
    // Column 1 of table_info is the column name, compared case-insensitively.
    while (s.Step() == SQL_ROW)
        if (SameName(s.ColumnText(1), column))
            return true;
    return false;
}

// Returns empty for a missing row, an empty value, or an error; errors are also logged.
std::string TDBUser::ConfigValueLocked(const std::string& key)
{
    TSqlStatement s = m_db.Prepare(kSelectConfig);
    if (!s) {
        Log("[TDBUser.GetConfigValueS] EX " + m_db.Error(), true);
        return {};
    }
    s.BindText(":key", key);
    const int rc = s.Step();
    if (rc == SQL_ROW)
        return s.ColumnText(0);
    if (rc != SQL_DONE) {
        m_db.Fail(rc, "step");
        Log("[TDBUser.GetConfigValueS] EX " + m_db.Error(), true);
    }
    return {};
}

// The caller holds m_lock. Reconnects when disconnected and logs the reason under tag; an empty
// folder fails without trying.
bool TDBUser::EnsureConnected(const char* tag)
{
    if (m_connected)
        return true;
    if (m_path.empty())
        return false;
    const std::string error = ConnectLocked();
    if (!error.empty())
        Log(std::string(tag) + " " + error, true);
    return m_connected;
}

// Returns false when no connection can be made or the transaction fails; WriteTransaction logs the
// failure text.
bool TDBUser::InsertHistoryHostConnection(const THistoryHostRecord& r)
{
    std::lock_guard lock(m_lock);
    if (!EnsureConnected("[TDBUser.InsertHistoryHostConnection]"))
        return false;
    // One row per remote computer: the old row goes only when the new one is in.
    return WriteTransaction("[TDBUser.InsertHistoryHostConnection] error: ", [&] {
        TSqlStatement del = m_db.Prepare(kDeleteHistory);
        del.BindText(":host_id", r.Host_id);
        if (const int rc = Run(del); rc != SQL_OK)
            return rc;
        TSqlStatement ins = m_db.Prepare(kInsertHistory);
        const std::pair<const char*, const std::string*> texts[] = {
            {":host_id", &r.Host_id},
            {":host_computername", &r.Host_computername},
            {":host_computerdescr", &r.Host_computerdescr},
            {":host_companyorganization", &r.Host_companyorganization},
            {":host_password", &r.Host_password},
            {":host_ip", &r.Host_ip},
            {":host_lanip", &r.Host_lanip},
            {":host_language", &r.Host_language},
            {":host_country", &r.Host_country},
            {":host_osversion", &r.Host_osversion},
            {":host_username", &r.Host_username},
            {":host_versionremote", &r.Host_versionremote},
            {":host_screenw", &r.Host_screenw},
            {":host_screenh", &r.Host_screenh},
            {":last_connection_datetime", &r.Last_connection_datetime},
            {":last_connection_pid", &r.Last_connection_pid},
            {":mac_address", &r.mac_address},
        };
        for (const auto& [name, value] : texts)
            ins.BindText(name, *value);
        ins.BindInt64(":last_connection_duration", r.Last_connection_duration);
        return Run(ins);
    });
}

bool TDBUser::UpdateHystory(const std::string& hostId, int64_t duration, const TScreenPixels& screen)
{
    std::lock_guard lock(m_lock);
    if (!EnsureConnected("[TDBUser.UpdateHystory]"))
        return false;
    // Without a thumbnail size (or a picture) the row still gets its duration.
    const std::optional<std::vector<uint8_t>> thumbnail = GF_BufferToThumbnailStream(screen);
    // A duration below 1 leaves the stored duration alone. For example, 0 updates only the
    // thumbnail and screen size, while 90 also sets the duration to 90.
    TSqlStatement s = m_db.Prepare(duration < 1 ? kUpdateScreenshot : kUpdateScreenshotAndDuration);
    if (duration >= 1)
        s.BindInt64(":last_connection_duration", duration);
    if (thumbnail)
        s.BindBlob(":screenshot", *thumbnail);
    else
        s.BindNull(":screenshot");
    // Width and height are bound as text, matching their VARCHAR columns.
    s.BindText(":host_screenw", std::to_string(screen.width));
    s.BindText(":host_screenh", std::to_string(screen.height));
    s.BindText(":host_id", hostId);
    return RunRowRewrite(s, "[TDBUser.UpdateHystory] EX ");
}

bool TDBUser::UpdateConnectionDuration(const std::string& hostId, int64_t duration)
{
    std::lock_guard lock(m_lock);
    if (!EnsureConnected("[TDBUser.UpdateConnectionDuration]"))
        return false;
    TSqlStatement s = m_db.Prepare(kUpdateDuration);
    s.BindInt64(":last_connection_duration", duration);
    s.BindText(":host_id", hostId);
    return RunRowRewrite(s, "[TDBUser.UpdateConnectionDuration] EX ");
}

// SQLite writes a changed row anew, thumbnail and all, and frees the pages of
// the old copy. Secure deletion (SQLCipher's default) would journal those
// pages and overwrite them with zeros: twice the writes of the update. They
// hold this row's own thumbnail or the one before it, still encrypted with
// the file's key, and the next update reuses them; every other statement
// keeps the connection's setting.
bool TDBUser::RunRowRewrite(TSqlStatement& statement, const char* logTag)
{
    // Switched off only when the connection had it on and the switch succeeded. Only then is it
    // turned back on after the step, whatever the step's result.
    const bool relaxed = m_secureDelete && m_db.Exec("PRAGMA secure_delete=OFF") == SQL_OK;
    const int rc = Run(statement);
    if (relaxed)
        m_db.Exec("PRAGMA secure_delete=ON");
    if (rc != SQL_OK)
        Log(logTag + m_db.Error(), true);
    return rc == SQL_OK;
}

// A count query must return a row. No row, or an error, becomes a failure code, and n is left
// unchanged.
int TDBUser::CountRows(TSqlStatement& count, int64_t& n)
{
    if (!count)
        return m_db.LastCode();
    const int rc = count.Step();
    if (rc != SQL_ROW)
        return m_db.Fail(rc, "step");
    n = count.ColumnInt64(0);
    return SQL_OK;
}

// A setting's row is counted and written in one transaction, so a concurrent
// writer cannot make it appear twice. bind gives a statement the values it
// names; each statement ignores the others.
bool TDBUser::WriteSetting(const char* tag, const char* countSql, const char* insertSql, const char* updateSql,
                           const std::function<void(TSqlStatement&)>& bind)
{
    std::lock_guard lock(m_lock);
    if (!EnsureConnected(tag))
        return false;
    return WriteTransaction(std::string(tag) + " EX ", [&] {
        int64_t n = 0;
        TSqlStatement count = m_db.Prepare(countSql);
        bind(count);
        if (const int rc = CountRows(count, n); rc != SQL_OK)
            return rc;
        // A count below 1 inserts; any other count updates every row with that key.
        TSqlStatement write = m_db.Prepare(n < 1 ? insertSql : updateSql);
        bind(write);
        return Run(write);
    });
}

bool TDBUser::SetConfigValue(const std::string& key, const std::string& svalue, double nvalue)
{
    return WriteSetting("[TDBUser.SetConfigValue]", kCountConfig, kInsertConfig, kUpdateConfig,
                        [&](TSqlStatement& s) {
                            s.BindText(":key", key);
                            s.BindText(":svalue", svalue);
                            // nvalue is rounded to the nearest integer before binding, halves away
                            // from zero: 1.5 is stored as 2 and 0.4 as 0.
                            s.BindInt64(":nvalue", static_cast<int64_t>(std::llround(nvalue)));
                        });
}

bool TDBUser::SetHostConfigValue(const std::string& host, const std::string& key, const std::string& svalue)
{
    return WriteSetting("[TDBUser.SetHostConfigValue]", kCountHostConfig, kInsertHostConfig, kUpdateHostConfig,
                        [&](TSqlStatement& s) {
                            s.BindText(":Host", host); // the insert's spelling
                            s.BindText(":host", host);
                            s.BindText(":key", key);
                            s.BindText(":svalue", svalue);
                        });
}

// Returns empty when disconnected; unlike the writers, it does not try to reconnect.
std::string TDBUser::GetConfigValueS(const std::string& key)
{
    std::lock_guard lock(m_lock);
    if (!m_connected)
        return {};
    return ConfigValueLocked(key);
}

// Returns empty for a missing row, an empty value, a lost connection, or an error; only prepare
// and step errors are logged.
std::string TDBUser::GetHostConfigValueS(const std::string& host, const std::string& key)
{
    std::lock_guard lock(m_lock);
    if (!m_connected)
        return {};
    int rc = 0;
    TSqlStatement s = m_db.Prepare(kSelectHostConfig, &rc);
    if (s) {
        s.BindText(":host", host);
        s.BindText(":key", key);
        rc = s.Step();
        if (rc == SQL_ROW)
            return s.ColumnText(0);
        if (rc == SQL_DONE)
            return {};
        m_db.Fail(rc, "step");
    }
    Log("[TDBUser.GetHostConfigValueS] EX " + m_db.Error(), true);
    return {};
}

// Returns every History column in id order. Each column other than screenshot is kept by name as
// text, and screenshot fills row.screenshot only when it is not NULL. Returns empty when
// disconnected or when prepare fails; a step error ends the list early.
std::vector<THistoryRow> TDBUser::ReadHistory()
{
    std::lock_guard lock(m_lock);
    std::vector<THistoryRow> rows;
    if (!m_connected)
        return rows;
    TSqlStatement s = m_db.Prepare("SELECT * FROM History ORDER BY id");
    if (!s)
        return rows;
    while (s.Step() == SQL_ROW) {
        THistoryRow row;
        for (int c = 0; c < s.ColumnCount(); ++c) {
            const std::string name = s.ColumnName(c);
            if (SameName(name, "screenshot")) {
                if (!s.ColumnIsNull(c))
                    row.screenshot = s.ColumnBlob(c);
            } else {
                row.fields.emplace_back(name, s.ColumnText(c));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace una
