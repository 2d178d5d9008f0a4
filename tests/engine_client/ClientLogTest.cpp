/*
 * Checks WebrtcClientLog on an injected clock: lines logged before a file is named wait in memory
 * as time-stamped CR LF lines. Naming the file writes them first, between init markers, then the
 * given error and later lines, all numbered. Without a file, memory stays near a byte cap.
 */
#include "session/engine/WebrtcClientLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace qrtc;

namespace {
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(ClientLog, EarlyLinesWaitInMemoryThenGoFirstToTheFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("client-log-" + std::to_string(::getpid()));
    // Starts with no folder, so SetFileName must create the logs directory and a fresh file.
    std::filesystem::remove_all(dir);
    const auto when = una::FromLocalTime({2026, 3, 9, 7, 5, 4, 21});
    WebrtcClientLog log([&] { return when; });

    log.Log("[Constructor] Start");
    log.Log("[Constructor] End");
    EXPECT_EQ(log.EarlyLog(), "07:05:04.021 [Constructor] Start\r\n07:05:04.021 [Constructor] End\r\n");

    log.SetFileName((dir / "logs" / "QORA_Client").string(), "Can not find dll in /x");
    log.Log("[AddPeer] Start");
    EXPECT_TRUE(log.EarlyLog().empty());

    const std::string path = (dir / "logs" / "QORA_Client20260309.log").string();
    EXPECT_EQ(log.CurrentPath(), path);
    // The file opens with a UTF-8 byte order mark, and early lines keep their own timestamp after
    // the new one.
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF"
                             "[01] 07:05:04.021 --- INIT LOG (costruttore) ---\r\n"
                             "[02] 07:05:04.021 07:05:04.021 [Constructor] Start\r\n"
                             "[03] 07:05:04.021 07:05:04.021 [Constructor] End\r\n"
                             "[04] 07:05:04.021 --- FINE INIT LOG ---\r\n"
                             "[05] 07:05:04.021 [Errors] : Can not find dll in /x\r\n"
                             "[06] 07:05:04.021 [AddPeer] Start\r\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    std::filesystem::remove_all(dir);
}

TEST(ClientLog, WithoutAFileTheMemoryStaysBounded)
{
    WebrtcClientLog log;
    const std::string line(1000, 'x');
    for (int i = 0; i < 2000; ++i)
        log.Log(line);
    // 2000 lines of 1000 bytes would be about 2 MB; the 1100-byte slack fits one more formatted
    // line (1000 bytes, 13 of timestamp, 2 of CR LF).
    EXPECT_LE(log.EarlyLog().size(), WebrtcClientLog::kMaxEarlyLogBytes + 1100);
}
