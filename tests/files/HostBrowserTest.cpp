// The remote end of browsing on a real disk: listings in both forms, and
// a hostile viewer that tries to leave the served folder, follow links,
// replace names, delete the root or act without file rights.
#include "session/files/QRTCHostFileBrowser.h"

#include "FileTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

using namespace qrtc;
namespace fs = std::filesystem;

namespace {

// One SendFileList call as the browser made it.
struct TSentList {
    std::vector<std::string> Items;
    char Type = 0;
    bool OtherSystemForm = false;
};

// An in-memory link that records texts and lists. Its chunk sends fail and its buffers always read
// empty.
class TFakeLink : public IFilePeerLink {
public:
    // Tests replace Peer to change the viewer's rights. FindPeer returns it only when the ids
    // match.
    std::optional<TFilePeer> Peer = TFilePeer{"viewer", true};
    std::vector<std::string> Texts;
    std::vector<TSentList> Lists;

    std::string OwnId() override { return "host"; }
    std::optional<TFilePeer> FindPeer(const std::string& id) override
    {
        return Peer && Peer->Id == id ? Peer : std::nullopt;
    }
    bool SendText(const std::string&, const std::string& text) override
    {
        Texts.push_back(text);
        return true;
    }
    uint64_t StreamChannel(const std::string&) override { return 0; }
    uint64_t OpenFileChannel(const std::string&) override { return 0; }
    void CloseFileChannel(const std::string&, uint64_t) override {}
    bool SendChunkMessage(const std::string&, uint64_t, const std::string&, std::chrono::milliseconds) override
    {
        return false;
    }
    int64_t BufferedAmount(uint64_t) override { return 0; }
    int64_t MaxSendQueueSize(uint64_t) override { return 0; }
    bool WaitBufferedBelow(uint64_t, int64_t, std::chrono::milliseconds) override { return true; }
    bool SendFileList(const std::string&, const std::vector<std::string>& items, char type, bool other) override
    {
        Lists.push_back({items, type, other});
        return true;
    }
};

// Every path below folder, links listed, never entered.
std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> paths;
    // The folder prefix is cut by its length, and sorting makes two snapshots comparable. The
    // iterator does not follow directory links by default, so a link is listed but never entered.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path().string().substr(folder.size()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> Names(const std::vector<std::string>& items)
{
    std::vector<std::string> names;
    // items[0] is the folder header and is skipped.
    for (size_t i = 1; i < items.size(); ++i) {
        const auto first = items[i].find('|');
        // The name ends at the third '|' from the end. For "F|a.txt|<14-char field>|32|5", the
        // three rfinds land before "5", before "32" and just after "a.txt", so "a.txt" comes out.
        // A name holding '|' would also come out whole.
        const auto last = items[i].rfind('|', items[i].rfind('|', items[i].rfind('|') - 1) - 1);
        names.push_back(items[i].substr(first + 1, last - first - 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class HostBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The served root holds plain files, a nested folder, links pointing to the outside
        // folder, and names containing '|', CR and '#'.
        m_root = m_temp.Sub("served");
        m_outside = m_temp.Sub("outside");
        ftest::WriteFile(m_outside + "/secret.txt", "secret");
        ftest::WriteFile(m_root + "/a.txt", "hello");
        fs::create_directories(m_root + "/docs/deep");
        ftest::WriteFile(m_root + "/docs/b.txt", "bb");
        ftest::WriteFile(m_root + "/docs/deep/c.txt", "ccc");
        fs::create_directory_symlink(m_outside, m_root + "/link_out");
        fs::create_directory_symlink(m_outside, m_root + "/docs/deep/escape");
        fs::create_symlink(m_outside + "/secret.txt", m_root + "/link_file");
        ftest::WriteFile(m_root + "/bad|name.txt", "x");
        ftest::WriteFile(m_root + "/cr\rname", "x");
        ftest::WriteFile(m_root + "/hash#name", "x");
    }

    TQRTCHostFileBrowser Browser(const std::string& device)
    {
        // A fresh browser over the fake link and served root, in the given device form. Only error
        // log lines are kept.
        return TQRTCHostFileBrowser(m_link, m_root, device, [this](const std::string& text, bool error) {
            if (error)
                m_errors.push_back(text);
        });
    }

    ftest::TTempFolder m_temp{"host-browser"};
    std::string m_root, m_outside;
    TFakeLink m_link;
    std::vector<std::string> m_errors;
};

} // namespace

TEST_F(HostBrowser, ListingsInEachDevicesForm)
{
    auto pc = Browser("PC");
    // In PC form an empty folder lists an empty header and one "C:" drive row.
    const auto drives = pc.Listing("");
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0], "");
    EXPECT_EQ(drives[1].rfind("D|C:|", 0), 0u);
    EXPECT_NE(drives[1].find("|3|"), std::string::npos);

    const auto top = pc.Listing("C:\\");
    EXPECT_EQ(top[0], "C:\\");
    EXPECT_EQ(Names(top), (std::vector<std::string>{"a.txt", "docs", "hash#name", "link_file", "link_out"}));
    const auto a = std::find_if(top.begin(), top.end(), [](const std::string& i) { return i.rfind("F|a.txt|", 0) == 0; });
    ASSERT_NE(a, top.end());
    // The a.txt row is its prefix, a 14-character field and "|32|5", where 5 is the length of
    // "hello".
    EXPECT_EQ(a->size(), std::string("F|a.txt|").size() + 14 + std::string("|32|5").size());
    EXPECT_NE(std::find_if(top.begin(), top.end(), [](const std::string& i) { return i.rfind("F|docs|", 0) == 0 && i.ends_with("|16|0"); }),
              top.end());
    // Exactly two "left out" errors are expected from the PC listings so far, and Names(top) above
    // lacks the '|' and CR names.
    EXPECT_EQ(std::count_if(m_errors.begin(), m_errors.end(), [](const std::string& e) { return e.find("left out") != std::string::npos; }), 2);

    EXPECT_EQ(Names(pc.Listing("C:\\docs")), (std::vector<std::string>{"b.txt", "deep"}));
    // Forward slashes, a lowercase drive and a trailing slash reach the same folder.
    EXPECT_EQ(Names(pc.Listing("c:/docs/")), (std::vector<std::string>{"b.txt", "deep"}));

    auto lnx = Browser("LNX");
    const auto slash = lnx.Listing("");
    EXPECT_EQ(slash[0], "/");
    // In LNX form the root header is "/", and "hash#name" is missing as well.
    EXPECT_EQ(Names(slash), (std::vector<std::string>{"a.txt", "docs", "link_file", "link_out"}));
    EXPECT_EQ(Names(lnx.Listing("/docs/deep/")), (std::vector<std::string>{"c.txt", "escape"}));

    // The rows the viewer makes of it.
    const auto listing = BuildListing(pc.Listing("C:\\docs"), TCKindDevice::PC);
    ASSERT_EQ(listing.Rows.size(), 3u);
    EXPECT_EQ(listing.SkippedItems, 0u);
}

TEST_F(HostBrowser, OutsideFoldersListNothing)
{
    auto pc = Browser("PC");
    // Each path outside the root, through a link, naming a file, on another drive, relative or
    // missing yields only its own header echoed back.
    for (const char* folder : {"C:\\..", "C:\\..\\outside", "C:\\link_out", "C:\\docs\\deep\\escape", "D:\\", "docs",
                               "/etc", "C:\\a.txt", "C:\\docs\\..\\..", "C:\\nothing"})
        EXPECT_EQ(pc.Listing(folder), (std::vector<std::string>{folder})) << folder;
    auto lnx = Browser("LNX");
    for (const char* folder : {"/..", "/../outside", "/link_out/", "C:\\", "docs", "/docs/../.."})
        EXPECT_EQ(lnx.Listing(folder), (std::vector<std::string>{folder})) << folder;
}

TEST_F(HostBrowser, HappyPaths)
{
    auto pc = Browser("PC");
    EXPECT_TRUE(pc.ReceiveCommand("viewer", "MkDir", "|MkDir|C:\\New Folder|"));
    // A second MkDir of the same name creates "New Folder1", and the reply echoes the name
    // actually created.
    EXPECT_TRUE(pc.ReceiveCommand("viewer", "MkDir", "|MkDir|C:\\New Folder|"));
    // The trailing backslash does not appear in the reply.
    EXPECT_TRUE(pc.ReceiveCommand("viewer", "MkDir", "|MkDir|C:\\docs\\New Folder\\|"));
    EXPECT_EQ(m_link.Texts, (std::vector<std::string>{"|DCreated|C:\\New Folder|", "|DCreated|C:\\New Folder1|",
                                                      "|DCreated|C:\\docs\\New Folder|"}));
    EXPECT_TRUE(fs::is_directory(m_root + "/New Folder1"));

    pc.ReceiveCommand("viewer", "RFile", "|RFile|C:\\a.txt|C:\\docs\\renamed.txt|");
    EXPECT_EQ(ftest::ReadFile(m_root + "/docs/renamed.txt"), "hello");
    EXPECT_FALSE(ftest::Exists(m_root + "/a.txt"));

    m_link.Texts.clear();
    // Items are split on '<' and a leading '.' marks a folder. The folder gets FDeleted, the file
    // FsDeleted, and the missing gone.txt gets no reply.
    pc.ReceiveCommand("viewer", "DFile", "|DFile|C:\\docs\\renamed.txt<.C:\\New Folder<C:\\gone.txt|");
    EXPECT_EQ(m_link.Texts, (std::vector<std::string>{"|FDeleted|C:\\New Folder|", "|FsDeleted|C:\\docs\\renamed.txt|"}));
    EXPECT_FALSE(ftest::Exists(m_root + "/New Folder"));

    // A tree with a link out goes; what the link points at stays.
    auto lnx = Browser("LNX");
    // "./docs" names a folder and comes back as "/docs". The missing "/nothing" is left out of the
    // reply list.
    lnx.ReceiveDeleteList("viewer", {"./docs", "/link_file", "/nothing"}, true);
    ASSERT_EQ(m_link.Lists.size(), 1u);
    EXPECT_EQ(m_link.Lists[0].Type, 'D');
    EXPECT_TRUE(m_link.Lists[0].OtherSystemForm);
    EXPECT_EQ(m_link.Lists[0].Items, (std::vector<std::string>{"/docs", "/link_file"}));
    // symlink_status is used so that a link left behind in docs would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/docs")));
    EXPECT_EQ(ftest::ReadFile(m_outside + "/secret.txt"), "secret");

    m_link.Lists.clear();
    lnx.ReceiveCommand("viewer", "GListFileOO", "|GListFileOO|/|");
    ASSERT_EQ(m_link.Lists.size(), 1u);
    EXPECT_EQ(m_link.Lists[0].Type, 'L');
    EXPECT_TRUE(m_link.Lists[0].OtherSystemForm);
    pc.ReceiveCommand("viewer", "GListFile", "|GListFile||");
    EXPECT_FALSE(m_link.Lists[1].OtherSystemForm);
    // The PC root listing is the empty header plus the single drive row.
    EXPECT_EQ(m_link.Lists[1].Items.size(), 2u); // the drive
}

TEST_F(HostBrowser, HostileViewerLeavesTheDiskAsItWas)
{
    const auto before = Tree(m_temp.Path());
    auto pc = Browser("PC");
    // Each command below is accepted (true) but must send no reply and change nothing on disk.
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"RFile", "|RFile|C:\\a.txt|C:\\docs\\b.txt|"},         // onto a name
        {"RFile", "|RFile|C:\\a.txt|C:\\..\\stolen.txt|"},
        {"RFile", "|RFile|C:\\a.txt|C:\\link_out\\a.txt|"},     // into a link out
        {"RFile", "|RFile|C:\\link_out\\secret.txt|C:\\got.txt|"},
        {"RFile", "|RFile|C:\\|C:\\root|"},                      // the root
        {"RFile", "|RFile|C:\\docs|/tmp/docs|"},
        {"RFile", "|RFile|C:\\a.txt|C:\\docs\\..\\b.txt|"},
        {"DFile", "|DFile|.C:\\|"},
        {"DFile", "|DFile|.C:|"},
        {"DFile", "|DFile|.C:\\..\\outside|"},
        {"DFile", "|DFile|.C:\\link_out|"},                      // a link is no folder to walk
        {"DFile", "|DFile|C:\\link_out\\secret.txt|"},
        {"DFile", "|DFile|C:\\docs|"},                           // a folder as a file
        {"DFile", "|DFile|C:\\..\\outside\\secret.txt|"},
        {"DFile", "|DFile|" + m_outside + "/secret.txt|"},
        {"MkDir", "|MkDir|C:\\..\\made|"},
        {"MkDir", "|MkDir|C:\\link_out\\made|"},
        {"MkDir", "|MkDir|/tmp/made|"},
        {"MkDir", "|MkDir|C:\\|"},
    };
    for (const auto& [name, text] : commands)
        EXPECT_TRUE(pc.ReceiveCommand("viewer", name, text)) << text;
    // Every item here is rejected, and the reply is still one list, empty.
    pc.ReceiveDeleteList("viewer", {".C:\\", ".C:\\link_out", "C:\\..\\outside\\secret.txt", ".C:\\..\\served"}, false);
    EXPECT_TRUE(m_link.Texts.empty());
    ASSERT_EQ(m_link.Lists.size(), 1u);
    EXPECT_TRUE(m_link.Lists[0].Items.empty());
    EXPECT_EQ(Tree(m_temp.Path()), before);
    // SendFile is not a command the browser takes, so it returns false.
    EXPECT_FALSE(pc.ReceiveCommand("viewer", "SendFile", "|SendFile|x|"));

    auto lnx = Browser("LNX");
    lnx.ReceiveCommand("viewer", "RFile", "|RFile|/a.txt|/../a.txt|");
    lnx.ReceiveCommand("viewer", "DFile", "|DFile|./|");
    lnx.ReceiveCommand("viewer", "DFile", "|DFile|./link_out|");
    lnx.ReceiveDeleteList("viewer", {"./", "/../outside/secret.txt", "./docs/deep/escape"}, true);
    EXPECT_EQ(Tree(m_temp.Path()), before);
}

TEST_F(HostBrowser, NoFileRightsNoEffect)
{
    const auto before = Tree(m_temp.Path());
    // No peer, another peer's id, view-only, file sharing off, and a peer whose second field is
    // false: none may list, rename, delete or create.
    std::vector<std::optional<TFilePeer>> peers = {std::nullopt, TFilePeer{"other", true}};
    TFilePeer viewOnly{"viewer", true};
    viewOnly.OnlyViewing = true;
    TFilePeer noShare{"viewer", true};
    noShare.ShareFiles = false;
    TFilePeer notControl{"viewer", false};
    peers.insert(peers.end(), {viewOnly, noShare, notControl});
    for (const auto& peer : peers) {
        // A new browser is built for each peer after Peer is swapped.
        m_link.Peer = peer;
        auto pc = Browser("PC");
        pc.ReceiveCommand("viewer", "GListFile", "|GListFile|C:\\|");
        pc.ReceiveCommand("viewer", "GListFileOO", "|GListFileOO|C:\\|");
        pc.ReceiveCommand("viewer", "RFile", "|RFile|C:\\a.txt|C:\\z.txt|");
        pc.ReceiveCommand("viewer", "DFile", "|DFile|C:\\a.txt<.C:\\docs|");
        pc.ReceiveCommand("viewer", "MkDir", "|MkDir|C:\\New Folder|");
        pc.ReceiveDeleteList("viewer", {"C:\\a.txt", ".C:\\docs"}, false);
    }
    EXPECT_TRUE(m_link.Texts.empty());
    EXPECT_TRUE(m_link.Lists.empty());
    EXPECT_EQ(Tree(m_temp.Path()), before);
}
