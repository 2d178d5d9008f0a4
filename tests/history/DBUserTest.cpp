// The history database on real SQLCipher files: creation, upgrade,
// conversion of a plain file, damaged files, locks held by another process,
// and the statements the viewer runs.
#include "session/history/UNA_DBUser.h"

#include "app/UN_GlobalVars.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using qora::test::TempFolder;
using una::TDBUser;
using una::THistoryHostRecord;
using una::TSqlDb;
namespace fs = std::filesystem;

namespace {

// The name of the database file inside the folder, which every path check below builds on.
const char* const kFile = "quorvel_remote_db.s3db";

// Collects each log line with its error flag: HasError matches only lines flagged as errors, while
// Mentions matches any line.
struct TLogLines {
    std::vector<std::pair<std::string, bool>> lines;
    TDBUser::LogFunction Sink()
    {
        // The sink captures this, so a TLogLines must outlive every TDBUser given its sink.
        return [this](const std::string& t, bool e) { lines.emplace_back(t, e); };
    }
    bool HasError(const std::string& part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.second && l.first.find(part) != std::string::npos; });
    }
    bool Mentions(const std::string& part) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.first.find(part) != std::string::npos; });
    }
};

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool BeginsLikePlainSqlite(const std::string& file)
{
    // True when the file begins with the 16-byte plain SQLite header, including its closing NUL.
    // An encrypted or missing file gives false.
    return ReadAll(file).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
}

mode_t Mode(const std::string& file)
{
    // A failed stat leaves st zeroed, so a missing file reports mode 0.
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

// A fixed wall clock: the name a damaged file gets is known.
una::SystemClock FixedClock()
{
    una::TLocalTime t;
    t.year = 2024, t.month = 1, t.day = 31, t.hour = 15, t.minute = 45, t.second = 0;
    const auto point = una::FromLocalTime(t);
    return [point] { return point; };
}
const char* const kStamp = "20240131154500";

// Gives every field the checks read, and leaves Host_password unset so the tests can see how it
// reads back.
THistoryHostRecord Record(const std::string& id, const std::string& name)
{
    THistoryHostRecord r;
    r.Host_id = id;
    r.Host_computername = name;
    r.Host_computerdescr = "descr";
    r.Host_companyorganization = "org";
    r.Host_ip = "203.0.113.7";
    r.Host_lanip = "10.0.0.7";
    r.Host_language = "EN";
    r.Host_country = "IT";
    r.Host_osversion = "Linux 6.1";
    r.Host_username = "user";
    r.Host_versionremote = "4.5.4.4";
    r.Host_screenw = "1280";
    r.Host_screenh = "720";
    r.Last_connection_datetime = "20240131154500";
    r.Last_connection_pid = "remote-secret";
    r.mac_address = "00:11:22:33:44:55";
    return r;
}

// A connection of our own, with the key unless told otherwise.
struct TRaw {
    TSqlDb db;
    explicit TRaw(const std::string& file, const std::string& key = una::UNA_HistoryDbKey(), bool create = false)
    {
        EXPECT_EQ(db.Open(file, key, create, 2000), una::SQL_OK) << db.Error();
    }
    int Exec(const std::string& sql)
    {
        const int rc = db.Exec(sql);
        // The result code is returned as well, so callers can branch on it; a failure is already
        // reported with the statement and the error text.
        EXPECT_EQ(rc, una::SQL_OK) << sql << ": " << db.Error();
        return rc;
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> rows;
        una::TSqlStatement s = db.Prepare(sql);
        EXPECT_TRUE(s) << sql << ": " << db.Error();
        // A statement that failed to prepare tests false, so the loop is skipped and the result is
        // empty after the failure has been reported.
        while (s && s.Step() == una::SQL_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < s.ColumnCount(); ++c)
                row.push_back(s.ColumnIsNull(c) ? "<null>" : s.ColumnText(c));
            rows.push_back(row);
        }
        return rows;
    }
    std::set<std::string> Names(const std::string& type)
    {
        std::set<std::string> names;
        // The type is pasted into the SQL, so callers pass only the literals "table" and "index".
        for (auto& r : Rows("SELECT name FROM sqlite_master WHERE type='" + type + "'"))
            names.insert(r[0]);
        return names;
    }
    std::set<std::string> Columns(const std::string& table)
    {
        std::set<std::string> names;
        for (auto& r : Rows("PRAGMA table_info(" + table + ")"))
            names.insert(r[1]);
        return names;
    }
};

// The busy time-out defaults to 10000 ms; the lock tests pass 200 so that a held lock fails
// quickly instead of waiting.
TDBUser::TOptions Options(TLogLines& log, int busyMs = 10000)
{
    TDBUser::TOptions o;
    o.log = log.Sink();
    o.clock = FixedClock();
    o.busyTimeoutMs = busyMs;
    return o;
}

// Another process holding a lock on the database until told to let go.
class TLockingChild {
public:
    // The child opens the file, runs begin, reads once so that the lock is really taken, reports
    // one byte on the ready pipe, then waits on the release pipe before it rolls back and exits.
    // The constructor returns only after that byte arrives, so Locked() reflects a lock the child
    // holds.
    TLockingChild(const std::string& file, const std::string& key, const std::string& begin)
    {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        m_pid = ::fork();
        // Each side closes the pipe ends it does not use, so each read sees end of file if the
        // other side goes away.
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            TSqlDb db;
            char ok = db.Open(file, key, false, 2000) == una::SQL_OK && db.Exec(begin) == una::SQL_OK ? 1 : 0;
            // A read makes SQLite take the lock on the file now.
            if (ok && db.Exec("SELECT count(*) FROM sqlite_master") != una::SQL_OK)
                ok = 0;
            // A single byte: 1 when the lock is held, 0 when opening, beginning or reading failed.
            [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
            char c;
            // Blocks until the parent writes to or closes the release pipe.
            n = ::read(release[0], &c, 1);
            db.Exec("ROLLBACK");
            db.Close();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        // Blocks until the child has its lock or has given up; if the read fails, ok stays 0.
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        m_locked = ok == 1;
    }
    ~TLockingChild() { Release(); }
    bool Locked() const { return m_locked; }
    void Release()
    {
        // Resetting m_pid afterwards makes a second call, such as the one from the destructor, do
        // nothing. Waiting for the child guarantees the lock is gone before the caller continues.
        if (m_pid <= 0)
            return;
        const char c = 1;
        [[maybe_unused]] auto n = ::write(m_release, &c, 1);
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The history code reads these globals for the thumbnail size; TearDown sets them back to
        // 0 so other tests start without a thumbnail.
        GV_ThumbnailWidth = 320;
        GV_ThumbnailHeight = 180;
    }
    void TearDown() override
    {
        // Whatever happened, nothing of ours lies in the clear.
        if (fs::is_regular_file(File())) {
            EXPECT_FALSE(BeginsLikePlainSqlite(File())) << "database left in the clear";
        }
        GV_ThumbnailWidth = GV_ThumbnailHeight = 0;
    }
    std::string File() const { return dir.File(kFile); }
    // Sorted names in the folder, used to show that no copy, journal or moved-aside file was left.
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder dir;
    TLogLines log;
};

} // namespace

TEST_F(DatabaseTest, NewFolderGetsEveryTableOnceAndASecondConnectKeepsRows)
{
    {
        TDBUser db(dir.Path(), Options(log)); // no trailing "/": added
        EXPECT_EQ(db.FileName(), dir.Path().string() + "/" + kFile);
        ASSERT_EQ(db.ConnectDB(), "");
        ASSERT_TRUE(db.InsertHistoryHostConnection(Record("111222333", "first-pc")));
        // The numeric value 0 is stored, and the Configs query below reads it back as NValue 0.
        ASSERT_TRUE(db.SetConfigValue("BrowserLastDirectiory", "/home/op", 0));
    }
    // The new file is owner-only, not plain SQLite, and alone in its folder.
    EXPECT_EQ(Mode(File()), 0600u);
    EXPECT_FALSE(BeginsLikePlainSqlite(File()));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFile});
    {
        // A trailing "/" names the same file, and because the database now exists, this connect is
        // not a first installation.
        TDBUser again(dir.Path().string() + "/", Options(log));
        ASSERT_EQ(again.ConnectDB(), "");
        EXPECT_FALSE(again.CheckFirstInstallation());
    }

    TRaw raw(File());
    // sqlite_sequence exists only when some table uses AUTOINCREMENT, so it is expected here.
    EXPECT_EQ(raw.Names("table"),
              (std::set<std::string>{"Logs", "Configs", "PCAlias", "History", "History_Control", "HostsConfigs",
                                     "Tokens", "MarketingMessage", "InviteToSession", "connection_restrictions",
                                     "sqlite_sequence"}));
    // The sqlite_autoindex names are indexes SQLite creates itself for UNIQUE or non-integer
    // PRIMARY KEY constraints.
    EXPECT_EQ(raw.Names("index"),
              (std::set<std::string>{"Logs_id", "History_id", "History_host_id",
                                     "History_last_connection_datetime_idx", "HostsConfigs_idRemote_Key_idx",
                                     "uidx_InviteToSession_id", "uidx_InviteToSession_dtScad",
                                     "uidx_InviteToSession_viewed", "sqlite_autoindex_MarketingMessage_1",
                                     "sqlite_autoindex_InviteToSession_1"}));
    const auto history = raw.Columns("History");
    for (const char* c : {"Host_id", "Host_osversion", "Host_screenw", "Host_screenh", "Last_connection_pid",
                          "Last_connection_duration", "screenshot", "mac_address"})
        EXPECT_TRUE(history.count(c)) << c;
    const auto invite = raw.Columns("InviteToSession");
    for (const char* c : {"allowFileSharing", "allowOnlyVieving", "shareClipboard", "needApprovation"})
        EXPECT_TRUE(invite.count(c)) << c;

    // A first installation writes these defaults and DBPatch 2. NValue is cast so that a stored
    // 1.0 reads as 1.
    EXPECT_EQ(raw.Rows("SELECT Key, SValue, CAST(NValue AS INTEGER) FROM Configs ORDER BY Key"),
              (std::vector<std::vector<std::string>>{{"AllowRemoveDesktopBackground", "1", "1"},
                                                     {"BrowserLastDirectiory", "/home/op", "0"},
                                                     {"DBPatch", "2", "2"},
                                                     {"NotShareClipboardd", "0", "0"},
                                                     {"PromoNotifications", "1", "1"},
                                                     {"WindowsNotifications", "1", "1"}}));
    EXPECT_EQ(raw.Rows("SELECT Host_id, Host_computername FROM History"),
              (std::vector<std::vector<std::string>>{{"111222333", "first-pc"}}));
}

TEST_F(DatabaseTest, HistoryWithoutScreenSizeIsRecreatedEmpty)
{
    {
        TRaw raw(File(), una::UNA_HistoryDbKey(), true);
        // The old layout lacks Host_screenw, Host_screenh and mac_address, so the table is rebuilt
        // and its row is lost.
        raw.Exec("CREATE TABLE History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), Host_computername "
                 "NVARCHAR(255), Last_connection_duration BIGINT, screenshot BLOB)");
        raw.Exec("INSERT INTO History(Host_id, Host_computername) VALUES ('1','old')");
    }
    TDBUser db(dir.Path(), Options(log));
    ASSERT_EQ(db.ConnectDB(), "");
    EXPECT_TRUE(db.CheckColumnExistsInTable("History", "Host_screenw"));
    EXPECT_TRUE(db.CheckColumnExistsInTable("History", "mac_address"));
    EXPECT_TRUE(db.ReadHistory().empty());
    // A second start keeps what is there now.
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("1", "new")));
    // A second object connects while db is still open and keeps the row that is now there.
    TDBUser again(dir.Path(), Options(log));
    ASSERT_EQ(again.ConnectDB(), "");
    EXPECT_EQ(again.ReadHistory().size(), 1u);
}

TEST_F(DatabaseTest, PlainFileIsConvertedWithItsRows)
{
    {
        // An empty key makes a plain, unencrypted file.
        TRaw raw(File(), "", true);
        raw.Exec("CREATE TABLE Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double )");
        // DBPatch is already present, so the converted file must not be treated as a new
        // installation; HostAppOwn shows that values carry over.
        raw.Exec("INSERT INTO Configs VALUES ('DBPatch','2',2), ('HostAppOwn','x',5)");
        raw.Exec("CREATE TABLE AddressBook (id INTEGER PRIMARY KEY, name TEXT)");
        // Five hundred rows make sure the conversion copies more than a handful of records.
        for (int i = 0; i < 500; ++i)
            raw.Exec("INSERT INTO AddressBook(name) VALUES ('contact " + std::to_string(i) + "')");
    }
    ::chmod(File().c_str(), 0644);
    ASSERT_TRUE(BeginsLikePlainSqlite(File()));

    TDBUser db(dir.Path(), Options(log));
    ASSERT_EQ(db.ConnectDB(), "");
    EXPECT_FALSE(BeginsLikePlainSqlite(File()));
    // The converted file is owner-only even though the plain one was 0644.
    EXPECT_EQ(Mode(File()), 0600u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFile}); // no copy or journal left
    EXPECT_EQ(db.GetConfigValueS("HostAppOwn"), "x");
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("9", "after")));

    TRaw raw(File());
    EXPECT_EQ(raw.Rows("SELECT count(*), max(name) FROM AddressBook"),
              (std::vector<std::vector<std::string>>{{"500", "contact 99"}}));
    // Already there, so not a first installation: no second DBPatch.
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM Configs WHERE Key='DBPatch'")[0][0], "1");
}

TEST_F(DatabaseTest, UnreadableFileIsMovedAsideWithItsJournalUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
    };
    // Fifty rows of 400 hex characters make the file far larger than the 600 bytes the truncated
    // cases cut it to.
    auto encrypted = [](const std::string& file, const std::string& key) {
        TRaw raw(file, key, true);
        raw.Exec("CREATE TABLE t (x TEXT)");
        for (int i = 0; i < 50; ++i)
            raw.Exec("INSERT INTO t VALUES (hex(randomblob(200)))");
    };
    // Four kinds of unreadable file: bytes that are not a database, another key, an encrypted file
    // cut short, and a file with a plain header cut short.
    const std::vector<Case> cases = {
        {"garbage", [](const std::string& f) { std::ofstream(f, std::ios::binary) << std::string(3000, 'g'); }},
        {"another key", [&](const std::string& f) { encrypted(f, "another key"); }},
        {"truncated", [&](const std::string& f) {
             encrypted(f, una::UNA_HistoryDbKey());
             fs::resize_file(f, 600);
         }},
        // Begins like a plain database (no key is tried on it), but is not one.
        {"plain header, cut short", [&](const std::string& f) {
             encrypted(f, "");
             fs::resize_file(f, 600);
         }},
    };
    // All land on the same time stamp: none replaces another.
    const std::string base = File() + kStamp;
    // With the fixed clock, each file moved aside gets the same stamp, so the second and later
    // ones get _1, _2 and _3 appended.
    const std::vector<std::string> asideNames = {base, base + "_1", base + "_2", base + "_3"};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Each round starts from a new damaged file and a fake journal, while the copies moved
        // aside in earlier rounds stay in the folder.
        fs::remove(File());
        cases[i].make(File());
        std::ofstream(File() + "-journal", std::ios::binary) << "journal of " << cases[i].name;
        const std::string bytes = ReadAll(File());

        TLogLines caseLog;
        TDBUser db(dir.Path(), Options(caseLog));
        ASSERT_EQ(db.ConnectDB(), "");
        EXPECT_TRUE(caseLog.HasError("[TDBUser.create] - try to rename corrupted database: "));
        EXPECT_TRUE(caseLog.HasError("[TDBUser.create] - new empty db created: "));
        // The moved file keeps its exact bytes, and its journal moves with it under the same name
        // plus "-journal"; no journal is left beside the new database.
        EXPECT_EQ(ReadAll(asideNames[i]), bytes);
        EXPECT_EQ(ReadAll(asideNames[i] + "-journal"), std::string("journal of ") + cases[i].name);
        EXPECT_FALSE(fs::exists(File() + "-journal"));
        // The new, empty database accepts writes straight away.
        EXPECT_TRUE(db.InsertHistoryHostConnection(Record("5", "fresh")));
        EXPECT_EQ(db.ReadHistory().size(), 1u);
    }
}

TEST_F(DatabaseTest, ABusyOrUnreachableFileIsLeftAloneAndLaterWritesWork)
{
    {
        TDBUser seed(dir.Path(), Options(log));
        ASSERT_EQ(seed.ConnectDB(), "");
        ASSERT_TRUE(seed.InsertHistoryHostConnection(Record("1", "kept")));
    }
    const std::string key = una::UNA_HistoryDbKey();

    // Another process holds the file beyond our time-out while we open it.
    {
        // A lock held beyond the time-out is not treated as damage: connect fails with a generic
        // error, nothing is renamed, and the bytes stay the same.
        const std::string before = ReadAll(File());
        TLockingChild other(File(), key, "BEGIN EXCLUSIVE");
        ASSERT_TRUE(other.Locked());
        TLogLines busyLog;
        // A 200 ms time-out against a lock that lasts until Release.
        TDBUser db(dir.Path(), Options(busyLog, 200));
        EXPECT_NE(db.ConnectDB(), "");
        EXPECT_FALSE(db.Connected());
        EXPECT_TRUE(busyLog.HasError("[TDBUser.create] - generic Exception: "));
        EXPECT_FALSE(busyLog.Mentions("rename corrupted"));
        EXPECT_EQ(ReadAll(File()), before);
        EXPECT_EQ(FolderEntries().size(), 1u);
        other.Release();
        // The next write connects again.
        EXPECT_TRUE(db.InsertHistoryHostConnection(Record("2", "later")));
        // The row from the seed plus the one just written.
        EXPECT_EQ(db.ReadHistory().size(), 2u);
    }
    // Another process's write lock while we write.
    {
        TDBUser db(dir.Path(), Options(log, 200));
        ASSERT_EQ(db.ConnectDB(), "");
        // BEGIN IMMEDIATE takes a write lock but still lets others read, so the new connection
        // succeeds while its insert fails and is logged.
        TLockingChild other(File(), key, "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Locked());
        TLogLines writeLog;
        TDBUser locked(dir.Path(), Options(writeLog, 200));
        EXPECT_EQ(locked.ConnectDB(), ""); // reading is allowed
        EXPECT_FALSE(locked.InsertHistoryHostConnection(Record("3", "blocked")));
        EXPECT_TRUE(writeLog.HasError("[TDBUser.InsertHistoryHostConnection] error: "));
        other.Release();
        // Once the lock is released, the same object writes and sees all three rows.
        EXPECT_TRUE(locked.InsertHistoryHostConnection(Record("3", "through")));
        EXPECT_EQ(locked.ReadHistory().size(), 3u);
    }
}

TEST_F(DatabaseTest, AWriterThatDiedMidTransactionIsRolledBackNotMovedAside)
{
    {
        TDBUser seed(dir.Path(), Options(log));
        ASSERT_EQ(seed.ConnectDB(), "");
        ASSERT_TRUE(seed.InsertHistoryHostConnection(Record("1", "committed")));
    }
    // A process dies inside a large transaction: pages already in the file,
    // the journal hot beside it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        TSqlDb db;
        if (db.Open(File(), una::UNA_HistoryDbKey(), false, 2000) == una::SQL_OK) {
            db.Exec("PRAGMA cache_size=2");
            db.Exec("BEGIN");
            db.Exec("UPDATE History SET Host_computername='never committed'");
            for (int i = 0; i < 300; ++i)
                db.Exec("INSERT INTO Logs(msg) VALUES (hex(randomblob(500)))");
        }
        ::_exit(0); // no COMMIT, no close
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A non-empty journal shows that the child died in mid-transaction.
    ASSERT_GT(fs::file_size(File() + "-journal"), 0u);

    TDBUser db(dir.Path(), Options(log));
    // Opening rolls the hot journal back, so the name change is lost, the committed row remains,
    // the file is not moved aside, and the journal is gone.
    ASSERT_EQ(db.ConnectDB(), "");
    EXPECT_FALSE(log.Mentions("rename corrupted"));
    const auto rows = db.ReadHistory();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Field("Host_computername"), "committed");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFile});
}

TEST_F(DatabaseTest, SeveralViewersCreatingTheFileAtOnceNeverMoveItAside)
{
    // Each round, four processes race to create the same file. Every child must get its row in,
    // and the folder must end with only the database, never a copy moved aside.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fs::remove(File());
        std::vector<pid_t> children;
        for (int n = 0; n < 4; ++n) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Default options; the child's exit code is the only result checked.
                TDBUser db(dir.Path(), TDBUser::TOptions{});
                db.ConnectDB(); // may lose the race; the write connects again
                const bool ok = db.InsertHistoryHostConnection(Record(std::to_string(n), "viewer"));
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFile});
        TDBUser db(dir.Path(), Options(log));
        ASSERT_EQ(db.ConnectDB(), "");
        // Four distinct Host_id values give four rows.
        EXPECT_EQ(db.ReadHistory().size(), 4u);
    }
}

TEST_F(DatabaseTest, APlainFileUnderAnotherWriterIsConvertedOnlyLater)
{
    {
        TRaw raw(File(), "", true);
        raw.Exec("CREATE TABLE HostApp (x TEXT)");
        raw.Exec("INSERT INTO HostApp VALUES ('mine')");
    }
    const std::string before = ReadAll(File());
    TDBUser db(dir.Path(), Options(log, 200));
    {
        // With an empty key, the child locks the file as plain SQLite.
        TLockingChild other(File(), "", "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Locked());
        // Conversion needs the file for writing, so connect fails while the lock is held, and the
        // plain file stays byte for byte the same.
        EXPECT_NE(db.ConnectDB(), "");
        EXPECT_EQ(ReadAll(File()), before);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFile});
    }
    // Released: the next write converts and goes through. (TearDown checks
    // that the file is no longer in the clear.)
    EXPECT_TRUE(db.SetHostConfigValue("1", "BrowserLastDirectiory", "/srv"));
    EXPECT_EQ(db.GetHostConfigValueS("1", "BrowserLastDirectiory"), "/srv");
}

TEST_F(DatabaseTest, AFolderInThePlaceOfTheFileIsLeftAlone)
{
    // A folder with content in place of the file makes connect fail, and the folder is kept,
    // neither moved aside nor removed.
    fs::create_directory(File());
    fs::create_directory(File() + "/inside");
    TDBUser db(dir.Path(), Options(log, 200));
    EXPECT_NE(db.ConnectDB(), "");
    EXPECT_TRUE(log.HasError("[TDBUser.create] - generic Exception: "));
    EXPECT_TRUE(fs::is_directory(File() + "/inside"));
    EXPECT_FALSE(db.InsertHistoryHostConnection(Record("1", "none")));
    // Once the folder is gone, the next write creates the database.
    fs::remove_all(File());
    EXPECT_TRUE(db.InsertHistoryHostConnection(Record("1", "now")));
}

TEST_F(DatabaseTest, OneRowPerRemoteAndAFailedInsertKeepsTheOldRow)
{
    TDBUser db(dir.Path(), Options(log));
    ASSERT_EQ(db.ConnectDB(), "");
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("777", "first")));
    // Inserting the same Host_id again leaves one row holding the newer values.
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("777", "second")));
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("888", "other")));
    auto rows = db.ReadHistory();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Field("Host_computername"), "second");
    EXPECT_EQ(rows[0].Field("Last_connection_pid"), "remote-secret");
    EXPECT_EQ(rows[0].Field("Host_password"), "");

    {
        TRaw raw(File());
        // The trigger makes the replacement insert fail inside the database; the old 777 row must
        // survive, so it is not lost before the failing insert.
        raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON History WHEN NEW.Host_computername = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    EXPECT_FALSE(db.InsertHistoryHostConnection(Record("777", "boom")));
    EXPECT_TRUE(log.HasError("[TDBUser.InsertHistoryHostConnection] error: "));
    rows = db.ReadHistory();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Field("Host_id"), "777");
    EXPECT_EQ(rows[0].Field("Host_computername"), "second");
    // A value that looks like SQL is only a value.
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("999", "x'); DROP TABLE History; --")));
    // The rows for 777, 888 and 999, with History still in place.
    EXPECT_EQ(db.ReadHistory().size(), 3u);
}

TEST_F(DatabaseTest, ThumbnailScreenSizeAndDuration)
{
    TDBUser db(dir.Path(), Options(log));
    ASSERT_EQ(db.ConnectDB(), "");
    ASSERT_TRUE(db.InsertHistoryHostConnection(Record("42", "pc")));
    // A 1920 x 1080 BGRA frame, four bytes a pixel, every byte 0x80.
    std::vector<uint8_t> pixels(1920 * 1080 * 4, 0x80);
    const TScreenPixels screen{pixels.data(), pixels.size(), 1920, 1080, 0};

    // With a duration of 0 and a frame, the call stores the screen size, the duration and a 24-bit
    // BMP thumbnail at the global 320 x 180.
    ASSERT_TRUE(db.UpdateHystory("42", 0, screen));
    auto row = db.ReadHistory().at(0);
    EXPECT_EQ(row.Field("Host_screenw"), "1920");
    EXPECT_EQ(row.Field("Host_screenh"), "1080");
    EXPECT_EQ(row.Field("Last_connection_duration"), "0");
    ASSERT_TRUE(row.screenshot.has_value());
    const std::vector<uint8_t>& bmp = *row.screenshot;
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Reads n bytes little-endian: the BMP width is at 18, the height at 22 and the bits per pixel
    // at 28.
    auto le = [&](size_t at, int n) {
        int64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v * 256 + bmp[at + i];
        return v;
    };
    EXPECT_EQ(le(18, 4), 320);
    EXPECT_EQ(le(22, 4), 180);
    EXPECT_EQ(le(28, 2), 24);

    ASSERT_TRUE(db.UpdateHystory("42", 17, screen));
    EXPECT_EQ(db.ReadHistory().at(0).Field("Last_connection_duration"), "17");
    // Only the duration changes; the thumbnail stays as it was.
    ASSERT_TRUE(db.UpdateConnectionDuration("42", 65));
    EXPECT_EQ(db.ReadHistory().at(0).Field("Last_connection_duration"), "65");

    // No thumbnail size: no picture, the duration all the same.
    GV_ThumbnailWidth = GV_ThumbnailHeight = 0;
    // With the size at 0, the call still succeeds and stores the duration, but the screenshot
    // column reads back as empty.
    ASSERT_TRUE(db.UpdateHystory("42", 80, screen));
    row = db.ReadHistory().at(0);
    EXPECT_FALSE(row.screenshot.has_value());
    EXPECT_EQ(row.Field("Last_connection_duration"), "80");
}

TEST_F(DatabaseTest, SettingsOfTheFileTransferWindow)
{
    TDBUser db(dir.Path(), Options(log));
    ASSERT_EQ(db.ConnectDB(), "");
    ASSERT_TRUE(db.SetConfigValue("BrowserLastDirectiory", "/a", 0));
    // Setting the key again replaces its value, and a quote in the value is stored as data; the
    // raw count confirms one row per key.
    ASSERT_TRUE(db.SetConfigValue("BrowserLastDirectiory", "/b'quote", 0));
    EXPECT_EQ(db.GetConfigValueS("BrowserLastDirectiory"), "/b'quote");
    // Host settings are kept per host id, so two ids make two rows, and an id with no row reads as
    // empty.
    ASSERT_TRUE(db.SetHostConfigValue("123", "BrowserLastDirectiory", "C:\\one"));
    ASSERT_TRUE(db.SetHostConfigValue("123", "BrowserLastDirectiory", "C:\\two"));
    ASSERT_TRUE(db.SetHostConfigValue("456", "BrowserLastDirectiory", "/other"));
    EXPECT_EQ(db.GetHostConfigValueS("123", "BrowserLastDirectiory"), "C:\\two");
    EXPECT_EQ(db.GetHostConfigValueS("789", "BrowserLastDirectiory"), "");
    TRaw raw(File());
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM Configs WHERE Key='BrowserLastDirectiory'")[0][0], "1");
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM HostsConfigs")[0][0], "2");
    // Only our own tables can be asked about.
    EXPECT_FALSE(db.CheckColumnExistsInTable("History); DROP TABLE History; --", "id"));
    // Column names match whatever their case.
    EXPECT_TRUE(db.CheckColumnExistsInTable("History", "HOST_ID"));
}

TEST(DatabaseWithoutFolder, NothingIsOpenedOrWritten)
{
    TLogLines log;
    // An empty folder gives no file name; every call then fails or returns empty, and nothing is
    // logged.
    TDBUser db("", Options(log));
    EXPECT_EQ(db.FileName(), "");
    EXPECT_NE(db.ConnectDB(), "");
    EXPECT_FALSE(db.InsertHistoryHostConnection(Record("1", "x")));
    EXPECT_FALSE(db.UpdateConnectionDuration("1", 5));
    EXPECT_EQ(db.GetConfigValueS("DBPatch"), "");
    EXPECT_TRUE(log.lines.empty());
}

TEST(DatabaseKey, SettingReplacesTheBuiltInKeyAndIsNeverLogged)
{
    TempFolder dir;
    ::setenv("QORA_HISTORY_DB_KEY", "operator's own key", 1);
    TLogLines log;
    {
        // With the environment setting present, the file is keyed with its value.
        TDBUser db(dir.Path(), Options(log));
        ASSERT_EQ(db.ConnectDB(), "");
        ASSERT_TRUE(db.InsertHistoryHostConnection(Record("1", "keyed")));
    }
    TSqlDb withDefault;
    ::unsetenv("QORA_HISTORY_DB_KEY");
    // Opening with the built-in key succeeds, because the key is checked only when the first page
    // is read, which gives SQL_NOTADB.
    ASSERT_EQ(withDefault.Open(dir.File(kFile), una::UNA_HistoryDbKey(), false, 200), una::SQL_OK);
    EXPECT_EQ(una::SqlPrimary(withDefault.Exec("SELECT count(*) FROM History")), una::SQL_NOTADB);
    withDefault.Close();
    TSqlDb withSetting;
    ASSERT_EQ(withSetting.Open(dir.File(kFile), "operator's own key", false, 200), una::SQL_OK);
    EXPECT_EQ(withSetting.Exec("SELECT count(*) FROM History"), una::SQL_OK);
    // An empty setting never means "no key".
    ::setenv("QORA_HISTORY_DB_KEY", "", 1);
    EXPECT_EQ(una::UNA_HistoryDbKey(), "#Tav\xC2\xA3"
                                       "91q&K");
    ::unsetenv("QORA_HISTORY_DB_KEY");
    // No log line may contain the setting's key or any part of the built-in one.
    for (const auto& [text, error] : log.lines) {
        EXPECT_EQ(text.find("operator's own key"), std::string::npos) << text;
        EXPECT_EQ(text.find("Tav"), std::string::npos) << text;
    }
    // Nor is the computer name anywhere in the raw bytes.
    EXPECT_EQ(ReadAll(dir.File(kFile)).find("keyed"), std::string::npos);
}

TEST(DatabaseKey, TheRawKeyReadsAndMakesTheFilesThePassphraseDoes)
{
    TempFolder dir;
    const std::string key = una::UNA_HistoryDbKey();
    auto rows = [](TSqlDb& db) {
        una::TSqlStatement s = db.Prepare("SELECT x FROM t");
        std::vector<std::string> out;
        while (s && s.Step() == una::SQL_ROW)
            out.push_back(s.ColumnText(0));
        return out;
    };

    // A file the passphrase made opens with the raw key of its salt.
    const std::string byPassphrase = dir.File("passphrase.db");
    {
        TRaw raw(byPassphrase, key, true);
        raw.Exec("CREATE TABLE t (x TEXT)");
        raw.Exec("INSERT INTO t VALUES ('one')");
    }
    una::TRawKey::TSalt salt;
    bool plain = true;
    // The flag reports whether the file is plain SQLite; for the encrypted file, the salt is read
    // and the flag is false.
    ASSERT_TRUE(una::UNA_ReadSalt(byPassphrase, salt, &plain));
    EXPECT_FALSE(plain);
    {
        const una::TRawKey rawKey(key, salt);
        TSqlDb db;
        // ForExistingFile is the key form for a file whose salt is already on disk.
        ASSERT_EQ(db.Open(byPassphrase, rawKey.ForExistingFile(), false, 200), una::SQL_OK);
        EXPECT_EQ(rows(db), std::vector<std::string>{"one"});
        // Another passphrase's key for the same salt is refused.
        const una::TRawKey otherKey("another key", salt);
        TSqlDb other;
        // Opening with the wrong key still succeeds, and the wrong key shows only at the first
        // read.
        ASSERT_EQ(other.Open(byPassphrase, otherKey.ForExistingFile(), false, 200), una::SQL_OK);
        EXPECT_EQ(una::SqlPrimary(other.Exec("SELECT count(*) FROM t")), una::SQL_NOTADB);
    }

    // A file the raw key makes takes its salt and opens with the passphrase.
    const std::string byRawKey = dir.File("raw.db");
    // NewSalt makes a fresh salt, and ForNewFile writes it into the new file, as UNA_ReadSalt then
    // confirms.
    ASSERT_TRUE(una::TRawKey::NewSalt(salt));
    {
        const una::TRawKey rawKey(key, salt);
        TRaw raw(byRawKey, rawKey.ForNewFile(), true);
        raw.Exec("CREATE TABLE t (x TEXT)");
        raw.Exec("INSERT INTO t VALUES ('two')");
    }
    una::TRawKey::TSalt written;
    ASSERT_TRUE(una::UNA_ReadSalt(byRawKey, written));
    EXPECT_EQ(written, salt);
    TSqlDb db;
    // The passphrase alone opens the file, so deriving a key from the passphrase uses the salt
    // stored in the file.
    ASSERT_EQ(db.Open(byRawKey, key, false, 200), una::SQL_OK);
    EXPECT_EQ(rows(db), std::vector<std::string>{"two"});

    // A plain database has no salt.
    const std::string plainFile = dir.File("plain.db");
    // A plain database yields no salt and sets the flag to true.
    TRaw(plainFile, "", true).Exec("CREATE TABLE t (x TEXT)");
    EXPECT_FALSE(una::UNA_ReadSalt(plainFile, salt, &plain));
    EXPECT_TRUE(plain);
}
