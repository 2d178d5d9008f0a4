// Plain SQLite already loaded (as GStreamer's plugins load it into the
// viewer) and SQLCipher bound beside it: each keeps its own symbols.
#include "session/history/UNA_DBUser.h"

#include "TempFolder.h"

#include <sqlite3.h> // plain SQLite's declarations, reached only through dlsym

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

struct TPlainSqlite {
    void* handle = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
    template <typename F>
    F Fn(const char* name) const
    {
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
    // rc of running sql on the file.
    int Run(const std::string& file, const std::string& sql) const
    {
        sqlite3* db = nullptr;
        int rc = Fn<decltype(&sqlite3_open)>("sqlite3_open")(file.c_str(), &db);
        if (rc == SQLITE_OK)
            rc = Fn<decltype(&sqlite3_exec)>("sqlite3_exec")(db, sql.c_str(), nullptr, nullptr, nullptr);
        Fn<decltype(&sqlite3_close)>("sqlite3_close")(db);
        return rc;
    }
};

} // namespace

TEST(SqlCipherBinding, PlainSqliteLoadedFirstAndSqlCipherStayApart)
{
    const TPlainSqlite plain;
    ASSERT_NE(plain.handle, nullptr) << ::dlerror();
    ASSERT_EQ(::dlsym(plain.handle, "sqlite3_key"), nullptr) << "the plain library has a codec";

    qora::test::TempFolder dir;
    una::TDBUser db(dir.Path());
    ASSERT_EQ(db.ConnectDB(), "");
    una::THistoryHostRecord r;
    r.Host_id = "1";
    r.Host_computername = "apart";
    ASSERT_TRUE(db.InsertHistoryHostConnection(r));

    // Two different libraries answer.
    const std::string cipherVersion = una::TSqlDb::LibraryVersion();
    const std::string plainVersion = plain.Fn<decltype(&sqlite3_libversion)>("sqlite3_libversion")();
    EXPECT_FALSE(cipherVersion.empty());
    EXPECT_NE(cipherVersion, plainVersion);
    // SQLCipher's names did not become global.
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "sqlite3_key"), nullptr);

    // The plain library sees only an unreadable file; it still works on its own.
    EXPECT_EQ(plain.Run(dir.File("quorvel_remote_db.s3db"), "SELECT count(*) FROM History"), SQLITE_NOTADB);
    EXPECT_EQ(plain.Run(dir.File("plain.db"), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"), SQLITE_OK);
    std::ifstream in(dir.File("plain.db"), std::ios::binary);
    std::string head(15, '\0');
    in.read(head.data(), 15);
    EXPECT_EQ(head, "SQLite format 3");
    EXPECT_EQ(db.ReadHistory().size(), 1u);
}
