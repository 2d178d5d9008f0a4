// The drop's decisions: what may go, the relay limit, and the folder answer
// that only a pending drop takes.
#include "session/core/QRTCFileDrop.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The disk map stands in for inspecting files: Inspect returns nullopt for any path not in it. The
// other hooks only record their calls.
struct DropRig {
    std::map<std::string, TDroppedEntry> disk;
    bool relayed = true, trapWorks = true;
    std::vector<std::string> notices, traps;
    std::vector<std::pair<std::vector<std::string>, std::string>> pushes;
    // This is declared last, so the hooks it captures through this see members that are already
    // built.
    TQRTCFileDrop drop{Hooks()};

    TFileDropHooks Hooks()
    {
        TFileDropHooks h;
        h.Inspect = [this](const std::string& p) -> std::optional<TDroppedEntry> {
            auto it = disk.find(p);
            return it == disk.end() ? std::nullopt : std::optional<TDroppedEntry>(it->second);
        };
        // The connection is relayed by default, so the size limit applies unless a case clears it.
        h.IsRelayed = [this] { return relayed; };
        h.Notice = [this](const std::string& title, const std::string& text, const std::string& value) {
            notices.push_back(title + "/" + text + "/" + value);
        };
        // The coordinates are recorded as "x,y". Returning trapWorks false makes Drop report
        // NotSent.
        h.TrapAt = [this](int x, int y) {
            traps.push_back(std::to_string(x) + "," + std::to_string(y));
            return trapWorks;
        };
        h.Push = [this](const std::vector<std::string>& files, const std::string& dest) { pushes.push_back({files, dest}); };
        return h;
    }
};

// This is a decimal gigabyte: 10^9 bytes.
constexpr int64_t GB = 1000000000;

TEST(FileDrop, WhatMayGoAndTheRelayLimit)
{
    using O = TQRTCFileDrop::TOutcome;
    // A notice is recorded as title/text/value. The folder notice carries an empty value.
    const std::string folderNotice = "notice/The drag and drop folders transfer is not permitted/";
    // With two files of GB bytes each (2,000,000,000 in total) the drop is still trapped, while
    // one byte more is refused. The relayed limit therefore includes exactly 2 GB.
    const std::string sizeNotice =
        "Notice/The total size of the files you selected exceed the maximum allowed @1 for non p2p connections./2000 MB";
    const struct {
        const char* what;
        std::vector<std::pair<std::string, TDroppedEntry>> files;
        bool relayed;
        O outcome;
        std::string notice;
    } cases[] = {
        {"two files", {{"/a", {false, 10}}, {"/b", {false, 20}}}, true, O::Trapped, ""},
        {"three files and a folder", {{"/a", {false, 1}}, {"/b", {false, 1}}, {"/c", {false, 1}}, {"/d", {true, 0}}},
         true, O::Folder, folderNotice},
        {"1.5 GB relayed", {{"/a", {false, 1500000000}}}, true, O::Trapped, ""},
        {"exactly the limit relayed", {{"/a", {false, GB}}, {"/b", {false, GB}}}, true, O::Trapped, ""},
        {"a byte over relayed", {{"/a", {false, GB}}, {"/b", {false, GB + 1}}}, true, O::TooLarge, sizeNotice},
        {"2.5 GB relayed", {{"/a", {false, 2500000000}}}, true, O::TooLarge, sizeNotice},
        {"2.5 GB direct", {{"/a", {false, 2500000000}}}, false, O::Trapped, ""},
    };
    // Each case starts with a fresh rig, so the recorded notices, traps and pending state come
    // from that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DropRig rig;
        rig.relayed = c.relayed;
        std::vector<std::string> paths;
        for (const auto& [p, e] : c.files) {
            rig.disk[p] = e;
            paths.push_back(p);
        }
        EXPECT_EQ(rig.drop.Drop(paths, 7, 9), c.outcome);
        EXPECT_EQ(rig.notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
        // Only a Trapped outcome sends a trap at (7,9) and leaves a drop pending.
        const bool trapped = c.outcome == O::Trapped;
        EXPECT_EQ(rig.traps, trapped ? std::vector<std::string>{"7,9"} : std::vector<std::string>{});
        EXPECT_EQ(rig.drop.Pending(), trapped);
    }
}

TEST(FileDrop, TheFolderAnswerTakesOnlyAPendingDrop)
{
    DropRig rig;
    rig.disk = {{"/a", {false, 1}}, {"/b", {false, 2}}, {"/c", {false, 3}}};
    // No drop waiting: the remote cannot make us send anything.
    EXPECT_FALSE(rig.drop.DropPath("C:\\Users", "PC"));
    EXPECT_TRUE(rig.pushes.empty());

    // "/missing" is not on the fake disk and is skipped: the push holds only /a and /b.
    ASSERT_EQ(rig.drop.Drop({"/a", "/missing", "/b"}, 1, 2), TQRTCFileDrop::TOutcome::Trapped);
    EXPECT_FALSE(rig.drop.DropPath("", "PC")); // an empty folder does nothing and keeps the drop
    EXPECT_TRUE(rig.drop.DropPath("C:\\Users\\op\\Desktop", "PC"));
    ASSERT_EQ(rig.pushes.size(), 1u);
    EXPECT_EQ(rig.pushes[0].first, (std::vector<std::string>{"/a", "/b"}));
    // For a "PC" device a backslash is appended to the folder.
    EXPECT_EQ(rig.pushes[0].second, "C:\\Users\\op\\Desktop\\");
    // Consumed: a second answer moves nothing.
    EXPECT_FALSE(rig.drop.DropPath("C:\\Other", "PC"));
    EXPECT_EQ(rig.pushes.size(), 1u);

    // A new drop replaces the one waiting; other devices get "/".
    ASSERT_EQ(rig.drop.Drop({"/a"}, 1, 2), TQRTCFileDrop::TOutcome::Trapped);
    ASSERT_EQ(rig.drop.Drop({"/c"}, 1, 2), TQRTCFileDrop::TOutcome::Trapped);
    // This folder already ends with "/" and reaches Push unchanged.
    EXPECT_TRUE(rig.drop.DropPath("/home/op/", "LNX"));
    EXPECT_EQ(rig.pushes[1].first, std::vector<std::string>{"/c"});
    EXPECT_EQ(rig.pushes[1].second, "/home/op/");

    // A MouseTrap that could not be sent leaves nothing pending.
    rig.trapWorks = false;
    // A failed trap reports NotSent, and the earlier pending drop is not kept either.
    EXPECT_EQ(rig.drop.Drop({"/a"}, 1, 2), TQRTCFileDrop::TOutcome::NotSent);
    EXPECT_FALSE(rig.drop.DropPath("C:\\x", "PC"));
}

// A pair counts as direct only when neither candidate type is "relay" and the remote protocol is
// udp or tcp.
TEST(FileDrop, RelayedConnection)
{
    auto pair = [](const char* rType, const char* rProto, const char* lType, const char* lProto) {
        CT_StatRecord r;
        r.RemoteCandidateType = rType;
        r.RemoteCandidateProtocol = rProto;
        r.LocalCandidateType = lType;
        r.LocalCandidateProtocol = lProto;
        return std::optional<CT_StatRecord>(r);
    };
    EXPECT_TRUE(IsRelayedConnection(std::nullopt)); // not known yet
    EXPECT_FALSE(IsRelayedConnection(pair("host", "udp", "host", "udp")));
    EXPECT_FALSE(IsRelayedConnection(pair("srflx", "tcp", "prflx", "udp")));
    EXPECT_TRUE(IsRelayedConnection(pair("relay", "udp", "host", "udp")));
    EXPECT_TRUE(IsRelayedConnection(pair("host", "udp", "relay", "udp")));
    // Any other remote protocol ("relay", empty, "quic") is treated as relayed.
    EXPECT_TRUE(IsRelayedConnection(pair("host", "relay", "host", "udp")));
    EXPECT_TRUE(IsRelayedConnection(pair("host", "", "host", "udp")));
    EXPECT_TRUE(IsRelayedConnection(pair("host", "quic", "host", "udp")));
}

} // namespace
