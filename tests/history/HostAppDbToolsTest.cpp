// The host-application stand-in's history commands, driven over its
// standard input with a stand-in viewer that only takes HELLO.
#include "session/history/UNA_DBUser.h"

#include "app/UN_GlobalVars.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace {

// Listens where the viewer's pipe would be, prints the first line it gets
// (HELLO), and stays until the pipe closes.
const char* const kFakeViewer = R"(#!/usr/bin/env python3
import os, socket, sys
folder = os.environ.get("XDG_RUNTIME_DIR") or ""
if not os.path.isdir(folder):
    folder = os.environ.get("TMPDIR") or "/tmp"
    if not os.path.isdir(folder):
        folder = "/tmp"
path = os.path.join(folder, "desktopviewerpipe" + str(os.getpid()))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(1)
c, _ = s.accept()
data = b""
while b"\n" not in data:
    chunk = c.recv(65536)
    if not chunk:
        break
    data += chunk
print("fake-viewer HELLO " + data.split(b"\r\n")[0].decode(), flush=True)
while c.recv(65536):
    pass
os.unlink(path)
)";

// Runs the host-app binary as a child with its standard input and output on pipes, so the test can
// write command lines and wait for prefixed reply lines; the destructor ends and reaps the child.
class THostApp {
public:
    // The child's stdin becomes the read end of in and its stdout the write end of out, then it
    // execs the host app with the viewer script and database folder; if exec fails it exits with
    // 127 rather than run on as a copy of the test.
    THostApp(const std::string& viewer, const std::string& dbFolder)
    {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(QORA_HOST_APP, QORA_HOST_APP, "--viewer", viewer.c_str(), "--dbuserpath", dbFolder.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the opposite ends; closing its copy of out's write end lets read
        // see end-of-file once the child exits.
        m_in = in[1];
        m_out = out[0];
    }
    ~THostApp()
    {
        // Closing stdin first gives the child end-of-file on its command input before the signal
        // arrives.
        if (m_in >= 0)
            ::close(m_in);
        // SIGTERM asks the stand-in to close the session; a stand-in that
        // does not end by itself is killed.
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Up to 100 checks 50 ms apart give the child about five seconds to exit on its own.
        for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            ::usleep(50000);
        // Still running after that: SIGKILL, then a blocking wait so no zombie is left.
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        ::close(m_out);
    }
    void Send(const std::string& line)
    {
        const std::string l = line + "\n";
        EXPECT_EQ(::write(m_in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The next output line that starts with prefix (others are skipped);
    // empty when none comes within the limit.
    std::string WaitFor(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        // The deadline is fixed once, so time spent skipping lines that do not match counts
        // against the same limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t nl;
            // Whole lines are taken from the buffer first; a partial last line stays buffered
            // until the rest is read.
            while ((nl = m_buffer.find('\n')) != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{m_out, POLLIN, 0};
            // A poll time-out or error, or a read of end-of-file or error below, ends the wait
            // with an empty string.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return {};
            m_buffer.append(buf, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    // Bytes read but not yet returned as a matching line, kept for the next WaitFor call.
    std::string m_buffer;
};

} // namespace

TEST(HostAppHistory, HelloNamesTheFolderLockBlocksWritersDumpListsRows)
{
    qora::test::TempFolder dir;
    const std::string viewer = dir.File("fake-viewer.py");
    // The viewer script is written and made owner-executable so the host app can start it.
    std::ofstream(viewer) << kFakeViewer;
    ::chmod(viewer.c_str(), 0700);
    const std::string dbFolder = dir.File("db");
    std::filesystem::create_directory(dbFolder);

    // With these thumbnail sizes the 640x360 screen is stored at 320x180, which the dump reports
    // with a bpp of 24; both are zeroed again at the end.
    GV_ThumbnailWidth = 320;
    GV_ThumbnailHeight = 180;
    una::TDBUser::TOptions quiet;
    quiet.log = [](const std::string&, bool) {};
    // A short busy time-out makes this handle's write fail quickly while the host app holds its
    // lock.
    quiet.busyTimeoutMs = 300;
    una::TDBUser db(dbFolder, quiet);
    ASSERT_EQ(db.ConnectDB(), "");
    una::THistoryHostRecord r;
    r.Host_id = "123456789";
    r.Host_computername = "remote-pc";
    // The dump must say only that this value is set, never the value itself, as checked on the row
    // below.
    r.Last_connection_pid = "secret";
    ASSERT_TRUE(db.InsertHistoryHostConnection(r));
    std::vector<uint8_t> pixels(640 * 360 * 4, 0x20);
    ASSERT_TRUE(db.UpdateHystory("123456789", 12, TScreenPixels{pixels.data(), pixels.size(), 640, 360, 0}));

    THostApp app(viewer, dbFolder);
    const std::string hello = app.WaitFor("fake-viewer HELLO ");
    ASSERT_FALSE(hello.empty());
    // 18 is the length of "fake-viewer HELLO ", so the rest is the JSON the host app sent in its
    // hello line.
    const auto helloJson = nlohmann::json::parse(hello.substr(18));
    EXPECT_EQ(helloJson.value("dbuserpath", ""), dbFolder);

    app.Send("DBLOCK 60000");
    ASSERT_FALSE(app.WaitFor("host-app> DBLOCK held").empty());
    // Another process's write lock: our write gives up after its time-out.
    EXPECT_FALSE(db.UpdateConnectionDuration("123456789", 20));
    app.Send("DBDUMP"); // reading goes on under the lock
    const std::string row = app.WaitFor("host-app> DBDUMP ");
    ASSERT_FALSE(row.empty());
    // 17 is the length of "host-app> DBDUMP "; the rest of the line is one row as JSON.
    const auto j = nlohmann::json::parse(row.substr(17));
    EXPECT_EQ(j.value("Host_id", ""), "123456789");
    EXPECT_EQ(j.value("Host_computername", ""), "remote-pc");
    EXPECT_EQ(j.value("Last_connection_duration", ""), "12");
    EXPECT_EQ(j.value("screenshot_width", 0), 320);
    EXPECT_EQ(j.value("screenshot_height", 0), 180);
    EXPECT_EQ(j.value("screenshot_bpp", 0), 24);
    EXPECT_TRUE(j.value("Last_connection_pid_set", false));
    EXPECT_EQ(row.find("secret"), std::string::npos);
    // The end line carries the row count, here the single inserted host.
    EXPECT_EQ(app.WaitFor("host-app> DBDUMP end"), "host-app> DBDUMP end 1");

    // A new DBLOCK replaces the held 60-second lock, so two releases follow: the old lock's at
    // once and the 1 ms lock's when it runs out.
    app.Send("DBLOCK 1");
    ASSERT_FALSE(app.WaitFor("host-app> DBLOCK released").empty()); // the first lock, replaced
    ASSERT_FALSE(app.WaitFor("host-app> DBLOCK released").empty());
    // With no lock held any more, the same write that failed above now succeeds.
    EXPECT_TRUE(db.UpdateConnectionDuration("123456789", 20));
    GV_ThumbnailWidth = GV_ThumbnailHeight = 0;
}
