// The file-transfer window in the real viewer window (under Xvfb) against
// quorvel-remote-host serving a folder over real engines: browsing as a
// "PC" and a "LNX" remote, transfers both ways checked on disk, the bars
// and row colours in a grab while the remote holds its chunks, the stops,
// the relay limit, and a folder of 20 000 entries. One session per
// process: run one test at a time (ctest does).
#include "HostProcess.h"
#include "TempFolder.h"
#include "ViewerProcess.h"
#include "WindowTestHelpers.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/transport/UN_PIpeServer.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "session/protocol/QRTCDesktopControl.h"
#include "ui/AMessageUnit.h"
#include "ui/Main.h"
#include "ui/UN_FilesInQueue.h"
#include "ui/UN_RemoteFilesModel.h"
#include "ui/UN_WindowCommands.h"
#include "ui/rdFileTrasferForm.h"

#include <QAction>
#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string g_bin, g_userData, g_lang;

using qora::test::AnswerNextBox;
using qora::test::Pump;
using qora::test::PumpUntil;

// Fills n bytes from a 32-bit xorshift generator (shifts 13, 17, 5) started from a fixed constant
// plus `seed`, so equal seeds give equal bytes and each file's downloaded copy can be compared
// byte for byte with the string that made it.
std::string Bytes(size_t n, int seed)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Parent folders are created first so nested paths such as tree/inner/i.txt can be written in one
// call; an existing file is truncated.
void Write(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Returns the whole file as raw bytes, or an empty string when it cannot be opened, so the polling
// loops below keep failing their comparison until the copy exists in full.
std::string Read(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Extends a new file to `size` with ftruncate without writing any data, so the 2 GB files of the
// relay test cost neither the time nor the blocks of a real write where the filesystem supports
// sparse files; a fatal assertion here only leaves this helper.
void Sparse(const fs::path& p, int64_t size)
{
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// The viewer's window with its session, the host application played by the
// test, and quorvel-remote-host serving `served`.
class Session {
public:
    // Builds a private tree under the temporary folder and points the environment at it before
    // GF_SetGlobalvars runs; the globals that call sets are then overwritten with fixed IDs,
    // language and this viewer's own "LNX" device, which is independent of the remote's `device`.
    explicit Session(const std::string& device) : m_device(device)
    {
        const std::string base = m_root.Path().string() + "/";
        fs::create_directories(base + "programdata/Logs");
        fs::copy(g_lang, base + "programdata/Lang", fs::copy_options::recursive);
        for (const char* d : {"temp", "desktop", "runtime", "served", "local", "outside"})
            fs::create_directories(base + d);
        // Mode 0700 with the old bits replaced, the owner-only mode expected of an XDG runtime
        // directory.
        fs::permissions(base + "runtime", fs::perms::owner_all, fs::perm_options::replace);
        served = base + "served";
        local = base + "local";
        setenv("QORA_PROGRAM_DATA_DIR", (base + "programdata").c_str(), 1);
        setenv("QORA_USER_DATA_DIR", g_userData.c_str(), 1);
        setenv("QORA_TEMP_DIR", (base + "temp").c_str(), 1);
        setenv("QORA_DESKTOP_DIR", (base + "desktop").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "runtime").c_str(), 1);
        setenv("QORA_AUDIO_OUTPUT", "null", 1);
        // Loopback is only a default: an address already in the environment is kept.
        if (!getenv("QORA_ICE_LOCAL_ADDRESSES"))
            setenv("QORA_ICE_LOCAL_ADDRESSES", "127.0.0.1", 1);
        GF_SetGlobalvars();
        GV_IdHost = "123456789";
        GV_MyID = "987654321";
        GV_Language = "EN";
        GV_Device = "LNX";
        GV_Debug = true;
    }
    // The reader thread checks m_stop after each read, and each read waits at most 100 ms, so the
    // join returns soon after the flag is set; the view is not deleted here.
    ~Session()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    // Starts the viewer and the remote host; true once connected with frames.
    bool Start()
    {
        m_view = new TDesktopView; // left to the process's end, as the program does
        // The pipe goes to the socket of the view's own pipe server; the test plays the host
        // application at its other end.
        const bool connected = m_pipe.Connect(m_view->PipeServer()->SocketPath(), 5s);
        // HELLO goes out before the reader thread starts; both threads write through SendToViewer,
        // which serialises them on m_writeLock.
        SendToViewer({{"command", "HELLO"},       {"Rendering", "RenderD2D"}, {"Videoquality", "VQ_Medium"},
                      {"ComputerName", "operator-pc"}, {"language", "EN"}, {"ConfirmClosing", "0"},
                      {"PromptForNote", "0"}});
        // From here on the viewer's requests are answered by ReadViewer on its own thread while
        // the main thread pumps Qt events.
        m_reader = std::thread([this] { ReadViewer(); });
        // The callback is installed before the remote process is launched, so its identity, offer
        // and candidate lines go through FromRemote.
        m_remote.OnLine = [this](const qora::test::Json& j) { FromRemote(j); };
        const bool started = m_remote.Start(g_bin + "/quorvel-remote-host",
                                            {"--device", m_device, "--files-dir", served});
        auto viewer = m_view->Session()->ViewerComponent();
        // The && chain skips the wait when either connection failed; otherwise events are pumped
        // for up to 60 s until the viewer is connected, has a desktop width from received frames
        // and sees file sharing allowed.
        return connected && started && PumpUntil([&] {
                   return viewer->Status() == ViewerStatus::Connected && viewer->DesktopHostWidth() > 0 &&
                          viewer->HostPC().ShareFiles;
               }, 60s);
    }

    // "Transfer Files" pressed: the window, shown.
    TFileTrasferForm* OpenWindow()
    {
        // A missing or disabled button gives nullptr without a click; after the click the form is
        // returned even if it did not become visible within 10 s, so callers assert on the result.
        auto* button = m_view->findChild<QPushButton*>("butFVFileTrasfer");
        if (!button || !button->isEnabled())
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        TFileTrasferForm* form = nullptr;
        PumpUntil([&] {
            form = m_view->Commands()->FileTransferForm();
            return form && form->isVisible();
        }, 10s);
        return form;
    }
    TViewerSession& Viewer() { return *m_view->Session(); }
    // The viewer's logs, for a failure's message.
    std::string Logs()
    {
        std::string all;
        // Every file under the Logs tree is appended in directory iteration order, whose order is
        // unspecified.
        for (const auto& e : fs::recursive_directory_iterator(m_root.Path() / "programdata/Logs")) {
            std::ifstream in(e.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }
    // Converting through dump and parse moves the message from this file's Json type to the one
    // the host-process helper takes.
    void ToRemote(const Json& j) { m_remote.Send(qora::test::Json::parse(j.dump())); }

    std::string served, local;

private:
    void SendToViewer(const Json& j)
    {
        std::lock_guard lock(m_writeLock);
        m_pipe.SendLine(j.dump());
    }
    // Plays the host application's side of the pipe: SDP answers and candidates go on to the
    // remote, CONTOHOST is answered from the remote's identity details, and DISTOHOST and UPDSST
    // are acknowledged with ACTDONE; other commands are ignored.
    void ReadViewer()
    {
        while (!m_stop) {
            const auto line = m_pipe.ReadLine(100ms);
            if (!line)
                continue;
            // Parsing with exceptions off yields a discarded value on bad input, which fails
            // is_object and is skipped.
            Json j = Json::parse(*line, nullptr, false);
            if (!j.is_object())
                continue;
            const std::string cmd = j.value("command", "");
            if (cmd == "createsuccess") {
                m_remote.Send({{"type", j.value("type", "answer")}, {"sdp", j.value("sdp", "")}});
            } else if (cmd == "candidate") {
                m_remote.Send({{"type", "candidate"},
                               {"id", j.value("id", "")},
                               {"label", j.contains("label") ? qora::test::Json::parse(j["label"].dump())
                                                             : qora::test::Json(0)},
                               {"candidate", j.value("candidate", "")}});
            } else if (cmd == "CONTOHOST") {
                Json answer{{"command", "CONTOHOST"}};
                // m_identity is written by FromRemote on another thread; locks are always taken as
                // m_lock then m_writeLock, never the other way.
                std::lock_guard lock(m_lock);
                // Before an identity has arrived, "details" is a null value with no items, so the
                // answer carries only its command.
                for (const auto& [k, v] : m_identity["details"].items())
                    answer[k] = v;
                SendToViewer(answer);
            } else if (cmd == "DISTOHOST" || cmd == "UPDSST") {
                SendToViewer({{"command", "ACTDONE"}, {"OP", cmd}});
            }
        }
    }
    // Keeps the remote's identity for later CONTOHOST answers and forwards only offers and
    // candidates, wrapped as a "message" command with the identity's "from" and the fields of its
    // "peer" object; any other line type is dropped.
    void FromRemote(const qora::test::Json& line)
    {
        const Json j = Json::parse(line.dump());
        const std::string type = j.value("type", "");
        if (type == "identity") {
            std::lock_guard lock(m_lock);
            m_identity = j;
            return;
        }
        if (type != "offer" && type != "candidate")
            return;
        // A missing payload is sent as an empty object.
        Json msg{{"command", "message"}, {"type", type}, {"payload", j.value("payload", Json::object())}};
        {
            std::lock_guard lock(m_lock);
            msg["from"] = m_identity.value("from", "");
            for (const auto& [k, v] : m_identity["peer"].items())
                msg[k] = v;
        }
        // Sent after m_lock is released, so no write waits with the identity lock held.
        SendToViewer(msg);
    }

    // Declared first so the folder exists before the constructor body fills it and is destroyed
    // after every other member.
    qora::test::TempFolder m_root{"qora-ftwindow"};
    std::string m_device;
    TDesktopView* m_view = nullptr;
    qora::test::PipeClient m_pipe;
    qora::test::HostProcess m_remote;
    std::thread m_reader;
    // Atomic because the destructor sets it on the main thread while ReadViewer reads it.
    std::atomic<bool> m_stop{false};
    std::mutex m_lock, m_writeLock;
    Json m_identity = Json::object();
};

// ---- the window's panes ----

TRemoteFilesModel* RemoteModel(TFileTrasferForm* f)
{
    // The remote view's model is cast without a check; the form is expected to give it a
    // TRemoteFilesModel.
    return static_cast<TRemoteFilesModel*>(f->RemoteView()->model());
}

// Captions in the model's current row order, which is what the sort checks compare.
std::vector<std::string> Captions(TFileTrasferForm* f)
{
    std::vector<std::string> out;
    auto* m = RemoteModel(f);
    for (int i = 0; i < m->rowCount(); ++i)
        out.push_back(m->RowAt(i)->Caption);
    return out;
}

// Index of the first row with that caption, or -1 when none matches.
int RowOf(TFileTrasferForm* f, const std::string& caption)
{
    auto* m = RemoteModel(f);
    for (int i = 0; i < m->rowCount(); ++i)
        if (m->RowAt(i)->Caption == caption)
            return i;
    return -1;
}

// The remote folder on display, filled.
bool WaitFolder(TFileTrasferForm* f, const std::string& folder)
{
    // The directory must match exactly, including its trailing separator, and the listing must be
    // finished filling.
    return PumpUntil([&] { return f->Browser().Directory() == folder && !f->Filling(); });
}

// Selection is cleared first, then whole rows are added; a missing caption fails inside this
// helper, and the caller carries on.
void SelectRemote(TFileTrasferForm* f, const std::vector<std::string>& captions)
{
    QTreeView* v = f->RemoteView();
    v->clearSelection();
    for (const auto& c : captions) {
        const int row = RowOf(f, c);
        ASSERT_GE(row, 0) << c;
        v->selectionModel()->select(v->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void OpenRemote(TFileTrasferForm* f, const std::string& caption)
{
    const int row = RowOf(f, caption);
    ASSERT_GE(row, 0) << caption;
    QTreeView* v = f->RemoteView();
    // The signal is emitted directly, so opening needs no row geometry or real mouse event.
    emit v->doubleClicked(v->model()->index(row, 0));
}

void SelectLocal(TFileTrasferForm* f, const std::vector<std::string>& names)
{
    QTreeView* v = f->LocalView();
    // QFileSystemModel loads folders asynchronously, so a path's index may stay invalid for a
    // while; each name gets up to 10 s.
    auto* m = static_cast<QFileSystemModel*>(v->model());
    v->clearSelection();
    for (const auto& n : names) {
        const QString path = QString::fromStdString(f->LocalFolder() + "/" + n);
        ASSERT_TRUE(PumpUntil([&] { return m->index(path).isValid(); }, 10s)) << n;
        v->selectionModel()->select(m->index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Row i in the transfers model's order; may be null, so callers check before use.
const qrtc::TTransferRow* Row(TFileTrasferForm* f, int i)
{
    return f->TransfersView()->Model()->RowAt(i);
}

QColor Pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// ---- browsing ----

void Browse(const std::string& device)
{
    // One session per test, since a process holds only one.
    Session s(device);
    const bool pc = device == "PC";
    // A "PC" remote shows Windows paths rooted at a drive; "LNX" shows a single "/" root.
    const std::string top = pc ? "C:\\" : "/";
    // The served files are written before Start so the first listing already contains them.
    Write(fs::path(s.served) / "b.txt", "bbb");
    Write(fs::path(s.served) / "a.bin", std::string(5000, 'a'));
    Write(fs::path(s.served) / "sub" / "deeper" / "c.txt", "c");
    ASSERT_TRUE(s.Start());
    TFileTrasferForm* f = s.OpenWindow();
    ASSERT_NE(f, nullptr);

    if (pc) {
        // The drives view first: one drive, its captions.
        ASSERT_TRUE(PumpUntil([&] { return RemoteModel(f)->rowCount() > 0 && !f->Filling(); }));
        EXPECT_TRUE(f->Browser().DrivesView());
        ASSERT_EQ(RemoteModel(f)->rowCount(), 1);
        EXPECT_EQ(RemoteModel(f)->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Capacity");
        EXPECT_EQ(RemoteModel(f)->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Free Space");
        EXPECT_EQ(RemoteModel(f)->RowAt(0)->Path, "C:\\");
        OpenRemote(f, RemoteModel(f)->RowAt(0)->Caption);
    }
    // On failure the viewer's logs are printed with the message.
    ASSERT_TRUE(WaitFolder(f, top)) << s.Logs();
    EXPECT_EQ(f->findChild<QLineEdit*>("ED_Path")->text().toStdString(), top);
    // ".." first, then folders, then files by name.
    EXPECT_EQ(Captions(f), (std::vector<std::string>{"..", "sub", "a.bin", "b.txt"}));
    EXPECT_EQ(RemoteModel(f)->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Size");

    // Size, clicked twice: descending, ".." and folders still first.
    QHeaderView* header = f->RemoteView()->header();
    // Two clicks on Size make it descending; a.bin (5000 bytes) is still ahead of b.txt (3 bytes),
    // and ".." and the folder stay on top.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
    EXPECT_TRUE(f->Browser().Descending());
    EXPECT_EQ(Captions(f), (std::vector<std::string>{"..", "sub", "a.bin", "b.txt"}));
    // Clicking back to the first column gives the same order, now by name.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(Captions(f), (std::vector<std::string>{"..", "sub", "a.bin", "b.txt"}));

    // Into a folder and back up.
    OpenRemote(f, "sub");
    const std::string d = pc ? "\\" : "/";
    // A folder's displayed path ends with the device's separator: "C:\sub\" or "/sub/".
    ASSERT_TRUE(WaitFolder(f, top + "sub" + d));
    EXPECT_EQ(Captions(f), (std::vector<std::string>{"..", "deeper"}));
    OpenRemote(f, "..");
    ASSERT_TRUE(WaitFolder(f, top));

    // F2 renames on the remote; the row shows what it did.
    QTreeView* v = f->RemoteView();
    // The current index is set first so F2 opens the inline editor on the b.txt row.
    v->setCurrentIndex(v->model()->index(RowOf(f, "b.txt"), 0));
    QTest::keyClick(v, Qt::Key_F2);
    QLineEdit* editor = nullptr;
    // The editor is found as the view's QLineEdit child once it is visible.
    ASSERT_TRUE(PumpUntil([&] { return (editor = v->findChild<QLineEdit*>()) != nullptr && editor->isVisible(); }, 5s));
    editor->selectAll();
    QTest::keyClicks(editor, "renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    // The rename is done when the new caption is listed and filling has stopped; only then are the
    // old row and the file on disk checked.
    ASSERT_TRUE(PumpUntil([&] { return RowOf(f, "renamed.txt") >= 0 && !f->Filling(); }));
    EXPECT_EQ(RowOf(f, "b.txt"), -1);
    EXPECT_EQ(Read(fs::path(s.served) / "renamed.txt"), "bbb");

    // "Add Folder" twice.
    QAction* addFolder = v->findChild<QAction*>("AddFolder1");
    // The second trigger gets "New Folder1" because "New Folder" is already taken.
    ASSERT_NE(addFolder, nullptr);
    addFolder->trigger();
    ASSERT_TRUE(PumpUntil([&] { return RowOf(f, "New Folder") >= 0; }));
    addFolder->trigger();
    ASSERT_TRUE(PumpUntil([&] { return RowOf(f, "New Folder1") >= 0; }));
    EXPECT_TRUE(fs::is_directory(fs::path(s.served) / "New Folder"));
    EXPECT_TRUE(fs::is_directory(fs::path(s.served) / "New Folder1"));
    // A folder row's Path carries no trailing separator.
    EXPECT_EQ(RemoteModel(f)->RowAt(RowOf(f, "New Folder1"))->Path, top + "New Folder1");

    // Delete: declined keeps everything, accepted removes on disk and in the rows.
    SelectRemote(f, {"New Folder1", "renamed.txt"});
    std::string question;
    // The answer is armed before the key press that raises the question, and the question's text
    // is captured.
    AnswerNextBox(false, &question);
    QTest::keyClick(v, Qt::Key_Delete);
    EXPECT_EQ(question, "Are you sure you want to delete selected files?");
    // Nothing is awaited here: the pause gives a declined delete time to show any effect before
    // checking there is none.
    Pump(1500ms);
    EXPECT_GE(RowOf(f, "New Folder1"), 0);
    EXPECT_TRUE(fs::exists(fs::path(s.served) / "renamed.txt"));
    // The selection is set again before the accepted attempt.
    SelectRemote(f, {"New Folder1", "renamed.txt"});
    AnswerNextBox(true);
    QTest::keyClick(v, Qt::Key_Delete);
    ASSERT_TRUE(PumpUntil([&] { return RowOf(f, "New Folder1") < 0 && RowOf(f, "renamed.txt") < 0; }));
    EXPECT_FALSE(fs::exists(fs::path(s.served) / "New Folder1"));
    EXPECT_FALSE(fs::exists(fs::path(s.served) / "renamed.txt"));
    EXPECT_EQ(Captions(f), (std::vector<std::string>{"..", "New Folder", "sub", "a.bin"}));

    // Closing hides; "Transfer Files" shows it again at the same folders.
    f->close();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(s.OpenWindow(), f);
    EXPECT_EQ(f->Browser().Directory(), top);
}

} // namespace

TEST(FileWindow, BrowseAsPc) { Browse("PC"); }

TEST(FileWindow, BrowseAsLinux) { Browse("LNX"); }

// Downloads of files and a tree, an upload, the bars while the remote holds
// its chunks, the stops, and the relay limit.
TEST(FileWindow, Transfers)
{
    Session s("LNX");
    const fs::path served(s.served), local(s.local);
    // Sizes 1000, 150 000, 24 MiB (25 165 824) and 300 000 bytes, each from its own seed.
    const std::string a = Bytes(1000, 1), b = Bytes(150000, 2), big = Bytes(24 << 20, 3), up = Bytes(300000, 4);
    Write(served / "a.bin", a);
    Write(served / "b.bin", b);
    Write(served / "big.bin", big);
    Write(served / "tree" / "t.txt", "top");
    Write(served / "tree" / "inner" / "i.txt", "inner");
    Write(local / "up.bin", up);
    ASSERT_TRUE(s.Start());
    TFileTrasferForm* f = s.OpenWindow();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitFolder(f, "/"));
    // Downloads land in the local pane's folder, so it is pointed at the session's local folder.
    f->OpenLocalFolder(s.local);
    auto* download = f->findChild<QPushButton*>("scGPCharGlyphButton_ReceiveFiles");
    auto* upload = f->findChild<QPushButton*>("scGPCharGlyphButton_SendFiles");
    // Host-to-host over UDP is not relayed, so no size limit applies to the first downloads.
    const qrtc::TConnectionRoute direct{"host", "host", "udp"};

    // Files and a folder tree down, byte for byte.
    s.Viewer().NoteConnectionRoute(direct);
    SelectRemote(f, {"a.bin", "b.bin", "tree"});
    QTest::mouseClick(download, Qt::LeftButton);
    // Partial copies read back shorter and compare unequal, so this passes only once every file is
    // complete.
    ASSERT_TRUE(PumpUntil([&] {
        return Read(local / "a.bin") == a && Read(local / "b.bin") == b && Read(local / "tree" / "t.txt") == "top" &&
               Read(local / "tree" / "inner" / "i.txt") == "inner";
    }, 60s));
    // Four rows: a.bin, b.bin and the tree's two files; each must be completed ('C') with its bar
    // gone.
    ASSERT_TRUE(PumpUntil([&] {
        const auto rows = f->Transfers().Rows();
        return rows.size() == 4 &&
               std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.State == 'C' && !r.ShowsBar(); });
    }));
    EXPECT_EQ(f->findChild<QLabel*>("Lab_FileToReceive")->text().left(5), "0 / 0"); // the batch ended

    // Up, byte for byte, and listed in the remote folder on display.
    SelectLocal(f, {"up.bin"});
    QTest::mouseClick(upload, Qt::LeftButton);
    // The upload must be on disk in full and also appear in the remote folder on display.
    ASSERT_TRUE(PumpUntil([&] { return Read(served / "up.bin") == up && RowOf(f, "up.bin") >= 0; }, 60s));

    // The remote holds its chunks part-way: the bar shows the row's percentage.
    f->findChild<QPushButton*>("scGPCharGlyphButton_ClearFinished")->click();
    ASSERT_TRUE(PumpUntil([&] { return f->Transfers().Count() == 0; }));
    SelectRemote(f, {"a.bin", "b.bin"});
    // a.bin and b.bin are already in the local folder, so the overwrite question is answered yes.
    AnswerNextBox(true); // they are here already: overwrite
    QTest::mouseClick(download, Qt::LeftButton);
    // Both rows present with nothing active means the two overwrites have finished.
    ASSERT_TRUE(PumpUntil([&] { return f->Transfers().Count() == 2 && f->Transfers().ActiveIds().empty(); }, 60s));
    // The remote is told to hold its file chunks, with the "pass" value given here, so big.bin
    // stalls part-way.
    s.ToRemote({{"do", "files"}, {"hold", true}, {"pass", 6}});
    SelectRemote(f, {"big.bin"});
    QTest::mouseClick(download, Qt::LeftButton);
    // The moving big.bin transfer sorts to row 0, above the two completed rows.
    ASSERT_TRUE(PumpUntil([&] {
        const auto* r = Row(f, 0);
        return r && r->FileName == "big.bin" && r->ShowsBar();
    }, 30s));
    int percent = -1;
    // The first pass only records the percentage (it starts at -1); the wait ends when two reads
    // 400 ms apart agree, so the grab shows a stalled bar.
    ASSERT_TRUE(PumpUntil([&] {
        const int now = Row(f, 0)->Percent;
        const bool steady = now == percent;
        percent = now;
        Pump(400ms);
        return steady && Row(f, 0)->Percent == now;
    }, 10s));
    TFilesInQueueView* list = f->TransfersView();
    list->clearSelection();
    // Row 2 is selected so the grab holds one selected row next to two unselected ones.
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Pump(100ms);
    const QImage shot = list->viewport()->grab().toImage();
    const QRect bar = list->BarRect(0);
    ASSERT_FALSE(bar.isEmpty());
    int right = -1;
    // The two pixel rows just inside the bar's top are scanned for the fill colour; the rightmost
    // match marks where the fill ends.
    for (int y = bar.top() + 2; y <= bar.top() + 3; ++y)
        for (int x = bar.left(); x <= bar.right(); ++x)
            if (Pixel(shot, x, y) == QColor(132, 193, 255))
                right = std::max(right, x);
    // Inner width leaves out one border pixel on each side: for a bar 102 pixels wide, inner is
    // 100, and at 37 % the fill should end about 37 pixels after left+1, within 2 pixels.
    const int inner = bar.width() - 2;
    const int filled = right - (bar.left() + 1) + 1;
    EXPECT_NEAR(filled, inner * percent / 100, 2) << "percent " << percent;
    // The progress column shows the same percentage as text.
    EXPECT_EQ(f->TransfersView()->Model()->data(list->model()->index(0, TFilesInQueueModel::ColProgress), Qt::DisplayRole)
                  .toString()
                  .toStdString(),
              "Receiving " + std::to_string(percent) + " %");
    // Each cell is sampled one pixel in from its left edge, at mid-height.
    const int fileColumn = TFilesInQueueModel::ColFile;
    auto background = [&](int row) {
        const QRect cell = list->visualRect(list->model()->index(row, fileColumn));
        return Pixel(shot, cell.left() + 1, cell.center().y());
    };
    // Expected colours for row 0, row 1 and the selected row 2 in this grab.
    EXPECT_EQ(background(0), QColor(Qt::white));
    EXPECT_EQ(background(1), QColor(246, 246, 246));
    EXPECT_EQ(background(2), QColor(192, 220, 192));

    // "Stop transfer" declined: nothing changes.
    std::string question;
    // Declining the stop question must leave all three rows, with big.bin still moving ('S').
    AnswerNextBox(false, &question);
    f->findChild<QPushButton*>("scGPCharGlyphButton_Annulla")->click();
    EXPECT_EQ(question, "Do you want stop the transfer of all files?");
    Pump(500ms);
    ASSERT_EQ(f->Transfers().Count(), 3u);
    EXPECT_EQ(Row(f, 0)->State, 'S');
    // Let it go: the rest comes, the bar gives way to "Completed".
    s.ToRemote({{"do", "files"}, {"hold", false}});
    ASSERT_TRUE(PumpUntil([&] { return Row(f, 2) && Row(f, 2)->FileName == "big.bin" && Row(f, 2)->State == 'C'; }, 90s));
    EXPECT_FALSE(Row(f, 2)->ShowsBar());
    EXPECT_EQ(Row(f, 2)->StatusText, " Completed");
    // EXPECT_TRUE on a comparison keeps a mismatch from printing two 24 MiB strings.
    EXPECT_TRUE(Read(local / "big.bin") == big);

    // Relayed: 2000000001 bytes are refused with the notice, nothing queued;
    // 2000000000 are queued (held by the remote, then stopped: never sent).
    Sparse(served / "limit.bin", 2000000000);
    Sparse(served / "over.bin", 2000000001);
    // This button is pressed here to bring the two new files into the remote listing, as the wait
    // after it shows.
    f->findChild<QPushButton*>("scGPCharGlyphButton3")->click();
    ASSERT_TRUE(PumpUntil([&] { return RowOf(f, "over.bin") >= 0 && !f->Filling(); }));
    f->findChild<QPushButton*>("scGPCharGlyphButton_ClearFinished")->click();
    // Chunks are held before the relayed attempts, so a queued file is never actually sent.
    s.ToRemote({{"do", "files"}, {"hold", true}});
    // A relay candidate on the remote side makes the route count as relayed, which brings in the
    // 2000 MB limit.
    s.Viewer().NoteConnectionRoute({"host", "relay", "udp"});
    SelectRemote(f, {"over.bin"});
    std::string notice;
    AnswerNextBox(true, &notice);
    QTest::mouseClick(download, Qt::LeftButton);
    // 2 000 000 001 bytes is one over the 2 000 000 000-byte limit, so the notice comes and
    // nothing is queued.
    EXPECT_EQ(notice, "The total size of the files you selected exceed the maximum allowed 2000 MB for non p2p "
                      "connections.");
    Pump(1000ms);
    EXPECT_EQ(f->Transfers().Count(), 0u);
    SelectRemote(f, {"limit.bin"});
    QTest::mouseClick(download, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return f->Transfers().Count() == 1; }));
    EXPECT_EQ(Row(f, 0)->FileName, "limit.bin");
    // 2 000 000 000 bytes is exactly at the limit, so it is queued and shown as "2 GB".
    EXPECT_EQ(Row(f, 0)->SizeText, "2 GB");
    // The stop question is accepted, and the list is empty right after the click.
    AnswerNextBox(true);
    f->findChild<QPushButton*>("scGPCharGlyphButton_Annulla")->click();
    EXPECT_EQ(f->Transfers().Count(), 0u);
    // After the release and a 2 s wait, no complete copy may exist; file_size is only read when
    // the file exists.
    s.ToRemote({{"do", "files"}, {"hold", false}});
    Pump(2000ms);
    EXPECT_FALSE(fs::exists(local / "limit.bin") && fs::file_size(local / "limit.bin") == 2000000000);
}

// A listing of 20 000 entries: the loading strip counts, then every row is
// there. Such a listing is larger than one data-channel message may be, so
// it is handed to the session where the channel would deliver it.
TEST(FileWindow, ManyEntries)
{
    Session s("LNX");
    ASSERT_TRUE(s.Start());
    TFileTrasferForm* f = s.OpenWindow();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitFolder(f, "/"));
    // The listing body is the folder followed by entries each starting with "#"; names f100000 to
    // f119999 all have six digits, so name order and creation order agree.
    std::string body = "/many/";
    for (int i = 0; i < 20000; ++i)
        body += "#F|f" + std::to_string(100000 + i) + ".txt|20241231235959|32|" + std::to_string(i);
    // A live peer is required to hand the listing to the control directly.
    const qrtc::IPeer peer = s.Viewer().ViewerComponent()->GetPeer();
    ASSERT_TRUE(peer);
    auto* strip = f->findChild<QWidget*>("scGPPanel_LoadingInfo");
    auto* label = f->findChild<QLabel*>("LAB_LoadingInfo");
    std::vector<std::string> seen;
    s.Viewer().Control()->OnReceiveFileList(peer, 'L', body);
    const auto end = std::chrono::steady_clock::now() + 60s;
    // A manual event loop instead of PumpUntil, so the strip's label can be sampled between turns;
    // each new distinct text is recorded.
    while (std::chrono::steady_clock::now() < end && !(f->Browser().Directory() == "/many/" && !f->Filling())) {
        QCoreApplication::processEvents();
        if (strip->isVisible() && (seen.empty() || seen.back() != label->text().toStdString()))
            seen.push_back(label->text().toStdString());
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().substr(0, 8), "Loading ");
    // 20001 is the 20 000 entries plus "..".
    EXPECT_NE(seen.front().find(" of 20001 .."), std::string::npos) << seen.front();
    // More than two distinct texts show the rows were added over several event-loop turns, not in
    // one.
    EXPECT_GT(seen.size(), 2u); // filled over several turns of the loop
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(f->findChild<QLineEdit*>("ED_Path")->text().toStdString(), "/many/");
    const auto captions = Captions(f);
    ASSERT_EQ(captions.size(), 20001u);
    EXPECT_EQ(captions.front(), "..");
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(captions[static_cast<size_t>(i) + 1], "f" + std::to_string(100000 + i) + ".txt");
    // The last row's timestamp field is shown as day/month/year hour:minute.
    EXPECT_EQ(RemoteModel(f)->RowAt(20000)->DateText, "31/12/2024 23:59");
}

int main(int argc, char** argv)
{
    // gtest removes its own options first, leaving the three folders at argv[1] to argv[3].
    testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BIN_DIR USER_DATA_DIR LANG_DIR [gtest options]\n", argv[0]);
        return 2;
    }
    g_bin = argv[1];
    g_userData = argv[2];
    g_lang = argv[3];
    // QApplication keeps a reference to argc, so qtArgc must outlive it; Qt sees only the program
    // name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int result = RUN_ALL_TESTS();
    // std::_Exit runs no destructors and flushes nothing, so stdout is flushed by hand first.
    std::fflush(stdout);
    // The window and its session end with the process, as in the program.
    std::_Exit(result);
}
