// The session window's toolbar and menu commands pressed in the real window
// (under Xvfb) against quorvel-remote-host: each control and gate gives the
// exact text in the remote's record file, a pipe message at the host
// application this test plays, or nothing. One session per process: run
// one test at a time (ctest does).
#include "HostProcess.h"
#include "TempFolder.h"
#include "ViewerProcess.h"
#include "WindowTestHelpers.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/transport/UN_PIpeServer.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "ui/AMessageUnit.h"
#include "ui/Main.h"
#include "ui/UN_MonitorStrip.h"
#include "ui/UN_SideMenu.h"
#include "ui/renderers/QRTCRasterPanel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QScreen>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Filled from argv by main before any test runs: the directory holding quorvel-remote-host (and,
// beside the language directory, the recorder library), the user data directory, and the language
// directory copied into each session's tree.
std::string g_bin, g_userData, g_lang;

using qora::test::AnswerNextBox;
using qora::test::Pump;
using qora::test::PumpUntil;

// One live session per test. It builds a private folder tree, points the program's environment at
// it, opens the window, connects to the window's pipe as the host application, and starts the
// remote host process. A reader thread then relays signalling between the window's pipe and the
// remote. Tests check outgoing traffic in the remote's record file and incoming pipe messages in
// m_fromViewer.
class Session {
public:
    // The default operator name holds a "|" on purpose: the privacy test checks that it reaches
    // the remote as "/". device also selects which gates WaitReady waits for.
    explicit Session(std::vector<std::string> remoteArgs, const std::string& device = "PC",
                     const std::string& operatorName = "Op|erator")
    {
        // The trailing slash lets every sub-path below be built by plain concatenation.
        const std::string base = m_root.Path().string() + "/";
        fs::create_directories(base + "programdata/Logs");
        fs::copy(g_lang, base + "programdata/Lang", fs::copy_options::recursive);
        for (const char* d : {"temp", "desktop", "snaps"})
            fs::create_directories(base + d);
        fs::create_directories(base + "runtime");
        // Replace leaves the folder at mode 0700; Qt warns about an XDG_RUNTIME_DIR with looser
        // rights.
        fs::permissions(base + "runtime", fs::perms::owner_all, fs::perm_options::replace);
        m_record = base + "record.jsonl";
        m_opened = base + "opened.txt";
        // The folder opener is a stub that notes its argument.
        const std::string opener = base + "opener.sh";
        // Each call overwrites opened.txt with the exact argument and no newline, so OpenedFolder
        // returns only the last folder asked for, byte for byte.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << m_opened << "'\n";
        // With the default replace option this sets mode 0700, which makes the script executable.
        fs::permissions(opener, fs::perms::owner_all);
        // All variables are set before GF_SetGlobalvars and the window are created. The last
        // argument 1 overwrites any value already in the environment.
        setenv("QORA_FILE_OPENER", opener.c_str(), 1);
        setenv("QORA_PROGRAM_DATA_DIR", (base + "programdata").c_str(), 1);
        setenv("QORA_USER_DATA_DIR", g_userData.c_str(), 1);
        setenv("QORA_TEMP_DIR", (base + "temp").c_str(), 1);
        setenv("QORA_DESKTOP_DIR", (base + "desktop").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (base + "runtime").c_str(), 1);
        setenv("QORA_AUDIO_OUTPUT", "null", 1);
        // Loopback is only a default: a value set by whoever runs the test is kept.
        if (!getenv("QORA_ICE_LOCAL_ADDRESSES"))
            setenv("QORA_ICE_LOCAL_ADDRESSES", "127.0.0.1", 1);
        GF_SetGlobalvars();
        // These assignments come after GF_SetGlobalvars, so they win over whatever it set. The
        // host id reappears in the tests grouped as "123 456 789" and as the snapshot and
        // recording subfolder.
        GV_IdHost = "123456789";
        // Checked in the privacy banner as "987 654 321".
        GV_MyID = "987654321";
        GV_Language = "EN";
        GV_Device = device;
        GV_Debug = true;
        GV_OperatorName = operatorName;
        m_snaps = base + "snaps/";
        m_device = device;

        // Never deleted; main ends with std::_Exit, so no destructor runs for it.
        m_view = new TDesktopView; // left to the process's end, as the program does
        // Kept rather than asserted, so a failed connect surfaces later as WaitReady returning
        // false.
        m_connected = m_pipe.Connect(m_view->PipeServer()->SocketPath(), 5s);
        // The settings the host application would give the window. LocalSnapshotsPath keeps its
        // trailing slash, and the screenshot test matches against that exact prefix.
        Json hello{{"command", "HELLO"},        {"Rendering", "RenderD2D"},   {"Videoquality", "VQ_Medium"},
                   {"ComputerName", "operator-pc"}, {"language", "EN"},      {"fitToWindowAtConnection", "1"},
                   {"ConfirmClosing", "0"},     {"PromptForNote", "0"},       {"LocalSnapshotsPath", m_snaps}};
        // Sent before the reader thread exists, so HELLO is the first line the window reads from
        // this client.
        SendToViewer(hello);
        m_reader = std::thread([this] { ReadViewer(); });
        // Installed before Start, so the handler is already in place when the remote sends its
        // first lines.
        m_remote.OnLine = [this](const qora::test::Json& j) { FromRemote(j); };
        // The record and device options come first; the test's own options follow them.
        std::vector<std::string> args{"--record", m_record, "--device", device};
        args.insert(args.end(), remoteArgs.begin(), remoteArgs.end());
        m_started = m_remote.Start(g_bin + "/quorvel-remote-host", args);
    }
    // Joining can take up to one 100 ms read timeout. The remote, the pipe and the temp folder are
    // destroyed after the thread has stopped, because members die in reverse order of declaration.
    ~Session()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    TDesktopView& View() { return *m_view; }
    std::shared_ptr<TQRTCWinViewer> Viewer() { return m_view->Session()->ViewerComponent(); }
    // Returns null when no child of type T has that object name. The tests use this to check that
    // a control is absent.
    template <class T = QPushButton>
    T* Find(const char* name)
    {
        return m_view->findChild<T*>(name);
    }
    // A failed ASSERT here returns only from Press; the calling test goes on, with the failure
    // recorded.
    void Press(const char* name)
    {
        QPushButton* b = Find(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Connected, frames shown, rights and host details in.
    bool WaitReady()
    {
        // Fails at once if the pipe connect or the remote start failed. The rights record is
        // needed only for a "PC" device. The comma expression runs the 1.5 s settle only on
        // success and still yields true.
        return m_connected && m_started && PumpUntil([this] {
                   return Viewer()->Status() == ViewerStatus::Connected && Viewer()->DesktopHostWidth() > 0 &&
                          HasCommand("CONTOHOST") && Recorded("command", "|RMonRes|") &&
                          (m_device != "PC" || Recorded("command", "|RERIGHTS|"));
               }, 60s) && (Pump(1500ms), true);
    }

    // Re-reads the whole file on every call. A half-written last line parses to a discarded value
    // rather than throwing, and the callers skip it through is_object.
    std::vector<Json> Records()
    {
        std::vector<Json> out;
        std::ifstream f(m_record);
        for (std::string line; std::getline(f, line);)
            if (!line.empty())
                out.push_back(Json::parse(line, nullptr, false));
        return out;
    }
    bool Recorded(const std::string& channel, const std::string& text)
    {
        for (const Json& j : Records())
            if (j.is_object() && j.value("channel", "") == channel && j.value("text", "") == text)
                return true;
        return false;
    }
    // from indexes all records, recorder entries included, so a count taken from RecordCount lines
    // up with it. Each entry comes out as "channel text"; for example, "command |CHSRes|7|640  x
    // 360|1|".
    std::vector<std::string> CommandsSince(size_t from)
    {
        std::vector<std::string> out;
        const auto all = Records();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].is_object() && all[i].value("channel", "") != "recorder")
                out.push_back(all[i].value("channel", "") + " " + all[i].value("text", ""));
        return out;
    }
    // Waits for the exact text on the remote; true when it came.
    bool ExpectRemote(const std::string& channel, const std::string& text)
    {
        // Polls the record file for up to 15 s.
        return PumpUntil([&] { return Recorded(channel, text); }, 15s);
    }
    // Nothing but heartbeat-like traffic after `from` (a short settle first).
    std::vector<std::string> SentAfter(size_t from)
    {
        Pump(1500ms);
        std::vector<std::string> out;
        for (const std::string& c : CommandsSince(from))
            if (c.find("ImAlive") == std::string::npos && c.find("HeartBeat") == std::string::npos &&
                c.find("|Mouse|") == std::string::npos && c.find("RelSpecialKey") == std::string::npos &&
                c.find("|Req|Screen|") == std::string::npos && c.find("KeyCaps") == std::string::npos)
                out.push_back(c);
        return out;
    }
    size_t RecordCount() { return Records().size(); }

    // m_fromViewer is appended by the reader thread, so every lookup holds m_lock.
    bool HasCommand(const std::string& cmd)
    {
        std::lock_guard lock(m_lock);
        for (const Json& j : m_fromViewer)
            if (j.value("command", "") == cmd)
                return true;
        return false;
    }
    // Returns a copy of the first matching message, or nullopt when none has come.
    std::optional<Json> PipeMessage(const std::string& cmd)
    {
        std::lock_guard lock(m_lock);
        for (const Json& j : m_fromViewer)
            if (j.value("command", "") == cmd)
                return j;
        return std::nullopt;
    }
    // Concatenates every log file under the session's Logs folder into one string for substring
    // checks.
    std::string Logs()
    {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(m_root.Path() / "programdata/Logs")) {
            std::ifstream f(e.path());
            all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }
    // Converts between the two JSON types by dumping and re-parsing.
    void ToRemote(const Json& j) { m_remote.Send(qora::test::Json::parse(j.dump())); }
    std::string Snaps() const { return m_snaps; }
    // Empty when the opener stub has not run yet, because the file is then absent.
    std::string OpenedFolder()
    {
        std::ifstream f(m_opened);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    // The reader thread and the remote's line callback both write to the pipe; this lock keeps
    // their lines from interleaving.
    void SendToViewer(const Json& j)
    {
        std::lock_guard lock(m_writeLock);
        m_pipe.SendLine(j.dump());
    }
    // Ends at most 100 ms after m_stop is set. Malformed lines and non-objects are skipped. Each
    // kept message is stored first, so HasCommand sees it, and only then answered the way the host
    // application would.
    void ReadViewer()
    {
        while (!m_stop) {
            const auto line = m_pipe.ReadLine(100ms);
            if (!line)
                continue;
            Json j = Json::parse(*line, nullptr, false);
            if (!j.is_object())
                continue;
            {
                std::lock_guard lock(m_lock);
                m_fromViewer.push_back(j);
            }
            const std::string cmd = j.value("command", "");
            // The window's SDP goes on to the remote; the type defaults to "answer" when absent.
            // Candidates keep their id and text, and the label defaults to 0.
            if (cmd == "createsuccess")
                m_remote.Send({{"type", j.value("type", "answer")}, {"sdp", j.value("sdp", "")}});
            else if (cmd == "candidate")
                m_remote.Send({{"type", "candidate"},
                               {"id", j.value("id", "")},
                               {"label", j.contains("label") ? qora::test::Json::parse(j["label"].dump())
                                                             : qora::test::Json(0)},
                               {"candidate", j.value("candidate", "")}});
            else if (cmd == "CONTOHOST") {
                // The reply carries every field of the remote's identity "details". It is sent
                // while m_lock is held, so the lock order here is m_lock then m_writeLock;
                // FromRemote releases m_lock before it sends.
                Json answer{{"command", "CONTOHOST"}};
                std::lock_guard lock(m_lock);
                for (const auto& [k, v] : m_identity["details"].items())
                    answer[k] = v;
                SendToViewer(answer);
            } else if (cmd == "DISTOHOST" || cmd == "UPDSST") {
                // Acknowledged with ACTDONE, naming the operation in OP.
                SendToViewer({{"command", "ACTDONE"}, {"OP", cmd}});
            }
        }
    }
    // An identity line only updates m_identity. Offers and candidates are wrapped into a "message"
    // command carrying the identity's "from" and "peer" fields. All other types are dropped.
    // Before any identity, "from" is empty and no peer fields are added.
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
        Json msg{{"command", "message"}, {"type", type}, {"payload", j.value("payload", Json::object())}};
        {
            std::lock_guard lock(m_lock);
            msg["from"] = m_identity.value("from", "");
            for (const auto& [k, v] : m_identity["peer"].items())
                msg[k] = v;
        }
        SendToViewer(msg);
    }

    // Declared first, so the folder exists before the constructor body uses it and is removed only
    // after every other member is gone.
    qora::test::TempFolder m_root{"qora-toolbar"};
    std::string m_record, m_opened, m_snaps, m_device;
    TDesktopView* m_view = nullptr;
    qora::test::PipeClient m_pipe;
    qora::test::HostProcess m_remote;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock, m_writeLock;
    std::vector<Json> m_fromViewer;
    Json m_identity = Json::object();
    bool m_connected = false, m_started = false;
};

// Clicks the row in the real popup instead of calling setCurrentIndex, so the box reacts as to a
// user choice. ToolbarQuality shows that a choice set by code sends nothing.
void PickItem(QComboBox* box, int index)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    // The wait result is ignored; if the popup never shows, the click misses and the caller's own
    // expectation fails.
    PumpUntil([view] { return view->isVisible(); }, 5s);
    const QRect r = view->visualRect(box->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    Pump(200ms);
}

} // namespace

// Every command of a PC remote and their confirmations.
TEST(ToolbarWire, PcCommands)
{
    // Privacy mode allowed and two monitors, so both the privacy and monitor controls are live.
    Session s({"--fullversion", "40805001", "--private-mode", "1", "--monitors", "2"});
    ASSERT_TRUE(s.WaitReady());

    s.Press("butFVMenuSendCTRL");
    EXPECT_TRUE(s.ExpectRemote("input", "|SpecialKey|CTRLATLCANC|"));

    // Maintenance: "No" sends nothing, "Yes" the command.
    size_t before = s.RecordCount();
    std::string question;
    // Armed before the press, so the "No" answer is ready when the question opens; question
    // receives the box's text.
    AnswerNextBox(false, &question);
    s.Press("scGPButton_Reboot");
    // The host id is shown grouped by threes.
    EXPECT_NE(question.find("Do you want to restart Quorvel Remote on the remote client 123 456 789"),
              std::string::npos)
        << question;
    // Declining must send nothing beyond routine traffic.
    EXPECT_EQ(s.SentAfter(before), std::vector<std::string>{});
    // Each button is answered "Yes" and must send its own exact command.
    for (const auto& [control, text] : {std::pair{"scGPButton_Update", "|Exec|CAutoUpdate|"},
                                        std::pair{"scGPButton_Reboot", "|Exec|CReboot|"},
                                        std::pair{"scGPButton_RebootPC", "|Exec|CRebPC|"}}) {
        AnswerNextBox(true);
        s.Press(control);
        EXPECT_TRUE(s.ExpectRemote("command", text)) << control;
    }

    // Privacy on: the banner with "|" in the name made "/", then off once shown on.
    s.Press("scGPCharGlyphButton_BlackScreen");
    // The banner record must start with the state 1 and "Op/erator", end with "|Op/erator|" (11
    // characters, hence the size check), and hold exactly five "|". So the name's own "|" became
    // "/" in both places. The viewer id must also appear in the text.
    ASSERT_TRUE(PumpUntil([&] {
        for (const Json& j : s.Records()) {
            const std::string t = j.value("text", "");
            if (t.rfind("|CRBlScr|1|Op/erator\r", 0) == 0)
                return t.size() > 11 && t.substr(t.size() - 11) == "|Op/erator|" &&
                       std::count(t.begin(), t.end(), '|') == 5 &&
                       t.find("This computer is being remotely controlled by\r") != std::string::npos &&
                       t.find("987 654 321 ( ") != std::string::npos;
        }
        return false;
    }, 15s));
    QPushButton* privacy = s.Find("scGPCharGlyphButton_BlackScreen");
    // The button's "tag" property reads 1 while privacy is on and 0 after it is turned off.
    ASSERT_TRUE(PumpUntil([&] { return privacy->property("tag").toInt() == 1; }));
    EXPECT_EQ(privacy->toolTip().toStdString(), "Turn Off Privacy Mode");
    s.Press("scGPCharGlyphButton_BlackScreen");
    EXPECT_TRUE(s.ExpectRemote("command", "|CRBlScr|0|"));
    EXPECT_TRUE(PumpUntil([&] { return privacy->property("tag").toInt() == 0; }));

    // Quality box: the fifth item.
    auto* quality = s.Find<QComboBox>("scGPComboBox_connectionQuality");
    ASSERT_TRUE(quality->isVisible());
    // Index 4 is the fifth item, which must send VQ_Ultra.
    PickItem(quality, 4);
    EXPECT_TRUE(s.ExpectRemote("command", "|CVQuality|VQ_Ultra|"));

    // Chat goes to the host application.
    s.Press("scGPCharGlyphButton_Chat");
    // Nothing is checked on the remote side: the chat request goes to the host application as
    // OPENCHAT over the pipe.
    EXPECT_TRUE(PumpUntil([&] { return s.HasCommand("OPENCHAT"); }, 10s));

    // Screenshot: the shown frame at its own size, the folder opened.
    s.Press("scGPCharGlyphButton_ScrennShot");
    // Read straight after the press, so the file path is set within the click.
    const std::string shot = s.View().Session()->LastScreenshot();
    ASSERT_FALSE(shot.empty());
    // Screenshots land under the snapshot path in a subfolder named after the host id, as .bmp
    // files at the remote frame's 1280 x 720.
    EXPECT_EQ(shot.rfind(s.Snaps() + "123456789/", 0), 0u) << shot;
    EXPECT_EQ(shot.substr(shot.size() - 4), ".bmp");
    QImage image(QString::fromStdString(shot));
    EXPECT_EQ(image.width(), 1280);
    EXPECT_EQ(image.height(), 720);
    // The folder is passed to the opener with its trailing slash kept.
    EXPECT_TRUE(PumpUntil([&] { return s.OpenedFolder() == shot.substr(0, shot.rfind('/') + 1); }, 10s));

    // Elevation: Cancel sends nothing and logs 1223; "domain\user" is split.
    GV_IsNotElevated = true;
    s.View().UpdateButtons("PC");
    // The credential dialog is modal and opens from within the click, so a 50 ms timer started
    // beforehand waits for it. The timer answers once, then stops and deletes itself. For OK it
    // fills "CORP\admin" (the C++ literal holds one backslash) and "pw".
    auto answerCredentials = [](bool ok) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, [timer, ok] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "CredentialDialog")
                return;
            timer->stop();
            timer->deleteLater();
            if (ok) {
                dialog->findChild<QLineEdit*>("CredentialUser")->setText("CORP\\admin");
                dialog->findChild<QLineEdit*>("CredentialPassword")->setText("pw");
            }
            QTest::mouseClick(dialog->findChild<QPushButton*>(ok ? "CredentialOk" : "CredentialCancel"),
                              Qt::LeftButton);
        });
        timer->start();
    };
    answerCredentials(false);
    s.Press("scGPCharGlyphButton_autoElevate");
    Pump(500ms);
    EXPECT_FALSE(s.HasCommand("AUTOELEVATE"));
    // Cancelling must log this exact line, spelling included.
    EXPECT_NE(s.Logs().find("[WF_LogonUser] ErrorCode 1223 ERRROR_CANCELLED"), std::string::npos);
    answerCredentials(true);
    s.Press("scGPCharGlyphButton_autoElevate");
    ASSERT_TRUE(PumpUntil([&] { return s.HasCommand("AUTOELEVATE"); }, 10s));
    const Json elevate = *s.PipeMessage("AUTOELEVATE");
    // The domain part before the backslash goes in "domain"; the rest goes in "username".
    EXPECT_EQ(elevate.value("username", ""), "admin");
    EXPECT_EQ(elevate.value("domain", ""), "CORP");
    // The password must not show up in the logs as a quoted JSON string.
    EXPECT_EQ(s.Logs().find("\"pw\""), std::string::npos);

    // File transfer is there: enabled, with its plain hint.
    QPushButton* files = s.Find("butFVFileTrasfer");
    EXPECT_TRUE(files->isEnabled());
    EXPECT_EQ(files->toolTip().indexOf("Not available yet"), -1);
}

// Monitors: two buttons, the switch, the list of the new monitor, a size.
TEST(ToolbarWire, Monitors)
{
    // Three monitors, so three buttons appear once the remote's monitor list arrives.
    Session s({"--fullversion", "40805001", "--monitors", "3"});
    ASSERT_TRUE(s.WaitReady());
    ASSERT_TRUE(PumpUntil([&] { return s.Find("scGPCharGlyphButton_Monitor3") != nullptr; }));
    // The one in use is not asked for again.
    size_t before = s.RecordCount();
    // Monitor 1 is already in use, so pressing it must send nothing.
    s.Press("scGPCharGlyphButton_Monitor1");
    EXPECT_EQ(s.SentAfter(before), std::vector<std::string>{});

    auto* list = s.Find<QComboBox>("scGPComboBox_ChangeResolutions");
    // The text is compared exactly, including its double space.
    ASSERT_TRUE(PumpUntil([&] { return list->currentText() == "1280 x  720"; })) << list->currentText().toStdString();

    s.Press("scGPCharGlyphButton_Monitor2");
    // Button 2 asks for monitor index 1.
    EXPECT_TRUE(s.ExpectRemote("command", "|ChangeActiveMonitor|1|"));
    auto* status = s.Find<QLabel>("LAB_status");
    // Frames of the new monitor: 1024 x 768 with the magenta centre.
    ASSERT_TRUE(PumpUntil([&] { return s.Viewer()->DesktopHostWidth() == 1024 && s.Viewer()->DesktopHostHeight() == 768; }));
    EXPECT_TRUE(PumpUntil([&] { return list->currentText() == "1024 x  768"; })) << list->currentText().toStdString();
    // The active monitor's button is the highlighted one.
    EXPECT_TRUE(PumpUntil([&] {
        // Only the active monitor's button carries the highlight colour #F4430C.
        return s.Find("scGPCharGlyphButton_Monitor2")->styleSheet().contains("#F4430C") &&
               !s.Find("scGPCharGlyphButton_Monitor1")->styleSheet().contains("#F4430C");
    }, 10s));
    // On failure the message includes the viewer status and the whole log.
    EXPECT_TRUE(PumpUntil([&] { return status->text().toStdString() != "Monitor change in progress..."; }, 10s))
        << ViewerStatusName(s.Viewer()->Status()) << "\n" << s.Logs();
    Pump(500ms);
    // The panel's centre pixel must be magenta: red and blue above 200, green below 60.
    QWidget* panel = s.View().findChild<TRasterRenderPanel*>();
    const QImage picture = panel->grab().toImage();
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);
    EXPECT_GT(centre.blue(), 200);

    // A resolution of the list: frames of that size.
    int index = list->findText("800  x  600");
    ASSERT_GE(index, 0);
    PickItem(list, index);
    // Only the first CHSRes record counts and it must match whole; its first field is the entry's
    // id, as the 7 further down shows.
    EXPECT_TRUE(PumpUntil([&] {
        for (const Json& j : s.Records())
            if (j.value("text", "").rfind("|CHSRes|", 0) == 0)
                return j.value("text", "") == "|CHSRes|2|800  x  600|1|";
        return false;
    }, 15s)) << [&] {
        std::string all = std::string(ViewerStatusName(s.Viewer()->Status())) + " index " + std::to_string(index) +
                          " current " + list->currentText().toStdString() + "\n";
        for (const std::string& c : s.CommandsSince(0))
            all += c + "\n";
        return all;
    }();
    EXPECT_TRUE(PumpUntil([&] { return s.Viewer()->DesktopHostWidth() == 800; }));

    // Three monitors become two: button 3 goes.
    s.ToRemote({{"do", "send"}, {"text", "|MonCHA|2|1|"}});
    EXPECT_TRUE(PumpUntil([&] { return s.Find("scGPCharGlyphButton_Monitor3") == nullptr; }));
    EXPECT_NE(s.Find("scGPCharGlyphButton_Monitor2"), nullptr);

    // A malformed middle entry: no blank item, and the next keeps its id.
    s.ToRemote({{"do", "send"}, {"text", "|MonRes|0:1280x720<1:bad<7:640x360<|"}});
    ASSERT_TRUE(PumpUntil([&] { return list->count() == 2; }));
    // Reset so the search below sees only what this pick sent.
    before = s.RecordCount();
    PickItem(list, 1);
    EXPECT_TRUE(PumpUntil([&] {
        for (const std::string& c : s.CommandsSince(before))
            if (c.rfind("command |CHSRes|", 0) == 0)
                return c == "command |CHSRes|7|640  x  360|1|";
        return false;
    }, 15s));
}

// Full screen and maximise on a plain X server (no window manager), the
// side menu as one solid column, title tags.
TEST(ToolbarWindow, FullScreenMenuAndTags)
{
    Session s({"--fullversion", "40805001"});
    ASSERT_TRUE(s.WaitReady());
    TDesktopView& view = s.View();
    QWidget* titleBar = s.Find<QWidget>("Pan_Top");
    QWidget* info = s.Find<QWidget>("scGPPanel_Info");
    QWidget* bottom = s.Find<QWidget>("Pan_Botom");
    const QRect normal = view.geometry();
    const QRect screen = view.screen()->geometry();
    // The normal geometry must differ from the screen, or the full-screen check below could not
    // tell the states apart.
    ASSERT_NE(normal, screen);

    // The menu out: every row of the column, at its right edge and between
    // the buttons, is the menu's own colour (no picture through a gap).
    s.Press("FullViewMenuButton");
    auto* menu = view.findChild<TSideMenu*>();
    ASSERT_TRUE(PumpUntil([&] { return menu->x() + menu->width() == menu->parentWidget()->width(); }, 5s));
    Pump(300ms);
    // Seeds for a min and a max over button rows: top starts far below any row, end above every
    // row.
    QPoint top(0, 1 << 20), end(0, -1);
    int rows = 0;
    for (QPushButton* b : menu->findChildren<QPushButton*>()) {
        if (!b->isVisible())
            continue;
        ++rows;
        top.setY(std::min(top.y(), b->mapTo(&view, QPoint(0, 0)).y()));
        end.setY(std::max(end.y(), b->mapTo(&view, QPoint(0, b->height() - 1)).y()));
    }
    // Fewer than 10 visible rows would make the colour scan meaningless.
    ASSERT_GE(rows, 10);
    // Window id 0 grabs the whole X screen, so window-relative points are shifted by the window's
    // origin.
    const QImage shot = view.screen()->grabWindow(0).toImage();
    const QPoint origin = view.geometry().topLeft();
    auto isMenu = [](QColor c) {
        // The only colours accepted in the column, each within ±3 per channel.
        const QColor ok[] = {QColor(0x24, 0x31, 0x40), QColor(0x31, 0x46, 0x5c), QColor(0x1f, 0x5f, 0xbf)};
        for (const QColor& o : ok)
            if (std::abs(c.red() - o.red()) <= 3 && std::abs(c.green() - o.green()) <= 3 &&
                std::abs(c.blue() - o.blue()) <= 3)
                return true;
        return false;
    };
    int bad = 0;
    // Scans three columns at the menu's right edge, 2 and 8 pixels in, over every row from the top
    // of the first button to the bottom of the last.
    const int right = origin.x() + menu->mapTo(&view, QPoint(menu->width() - 1, 0)).x();
    for (int y = origin.y() + top.y(); y <= origin.y() + end.y(); ++y)
        for (int x : {right, right - 2, right - 8})
            if (!isMenu(shot.pixelColor(x, y)))
                ++bad;
    EXPECT_EQ(bad, 0) << "rows " << top.y() << ".." << end.y() << " right " << right;
    // The first row starts right below the menu button's gap and the
    // maintenance panel opens level with its row.
    s.Press("scGPCharGlyphButton_Maintenance");
    QWidget* maintenance = s.Find<QWidget>("scGPPanel_MenuMaintenance");
    ASSERT_TRUE(PumpUntil([&] { return maintenance->isVisible(); }, 5s));
    QPushButton* update = s.Find("scGPButton_Update");
    // The maintenance panel's first button must sit at the same height as the Maintenance button.
    EXPECT_EQ(update->mapTo(&view, QPoint(0, 0)).y(),
              s.Find("scGPCharGlyphButton_Maintenance")->mapTo(&view, QPoint(0, 0)).y());
    // A second press of the menu button closes the menu before the full-screen checks.
    s.Press("FullViewMenuButton");

    // Full screen: the whole screen, no bars, the button checked.
    QPushButton* full = s.Find("butFVFullScreen");
    s.Press("butFVFullScreen");
    // On failure the message gives the actual size.
    EXPECT_TRUE(PumpUntil([&] { return view.geometry() == screen; }, 5s))
        << view.geometry().width() << "x" << view.geometry().height();
    EXPECT_FALSE(titleBar->isVisible());
    EXPECT_FALSE(info->isVisible());
    EXPECT_FALSE(bottom->isVisible());
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(full->toolTip().toStdString(), "Exit full screen mode");
    EXPECT_TRUE(full->isEnabled());
    s.Press("butFVFullScreen");
    EXPECT_TRUE(PumpUntil([&] { return view.geometry() == normal; }, 5s));
    EXPECT_TRUE(titleBar->isVisible());
    EXPECT_TRUE(info->isVisible());
    EXPECT_TRUE(bottom->isVisible());
    EXPECT_FALSE(full->isChecked());

    // Maximise and back.
    QTest::mouseClick(view.findChild<QWidget*>("MaxButton"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return view.geometry() == view.screen()->availableGeometry(); }, 5s));
    QTest::mouseClick(view.findChild<QWidget*>("MaxButton"), Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return view.geometry() == normal; }, 5s));

    // Tags: entered, cancelled, removed.
    auto* title = s.Find<QLabel>("LAB_FormTitle");
    const QString plain = title->text();
    // The tag box is awaited by polling, as with the credential dialog. Return confirms the typed
    // text and Escape cancels it; the text is typed in both cases.
    auto typeTag = [](const QString& text, bool confirm) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, [timer, text, confirm] {
            TMessageForm* box = TMessageForm::Current();
            if (!box || !box->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            if (auto* edit = box->findChild<QLineEdit*>())
                edit->setText(text);
            QTest::keyClick(box, confirm ? Qt::Key_Return : Qt::Key_Escape);
        });
        timer->start();
    };
    auto* tagAction = view.findChild<QAction*>("Addatag1");
    ASSERT_NE(tagAction, nullptr);
    typeTag("urgent", true);
    tagAction->trigger();
    // A confirmed tag prefixes the title as "<urgent> ".
    EXPECT_EQ(title->text(), "<urgent> " + plain);
    typeTag("other", false);
    tagAction->trigger();
    // The cancelled "other" leaves the title as it was.
    EXPECT_EQ(title->text(), "<urgent> " + plain);
    view.findChild<QAction*>("Removetag1")->trigger();
    EXPECT_EQ(title->text(), plain);
}

// Android keys on an "ADR" remote.
TEST(ToolbarWire, AndroidKeys)
{
    // An "ADR" remote shows the Android key buttons instead of the PC ones.
    Session s({"--fullversion", "40805001"}, "ADR");
    ASSERT_TRUE(s.WaitReady());
    for (const auto& [control, text] :
         {std::pair{"butFHome_C", "|homedc|"}, std::pair{"butFRecents_C", "|recentsdc|"},
          std::pair{"butFBack_C", "|backdc|"}, std::pair{"butFLockUnLock_C", "|lockdc|"},
          std::pair{"butFQuickSettings_C", "|settingsdc|"}, std::pair{"butFPowerOFF_C", "|powerdc|"}}) {
        s.Press(control);
        EXPECT_TRUE(s.ExpectRemote("command", text)) << control;
    }
    // The Ctrl-Alt-Del button does not exist for this device.
    EXPECT_EQ(s.Find("butFVMenuSendCTRL"), nullptr);
}

// View-only and no privacy right: nothing leaves, the warning shows.
TEST(ToolbarWire, Gates)
{
    // View-only, with privacy mode not allowed by the remote.
    Session s({"--fullversion", "40805001", "--view-only", "1", "--private-mode", "0"});
    ASSERT_TRUE(s.WaitReady());
    const size_t before = s.RecordCount();
    QPushButton* cad = s.Find("butFVMenuSendCTRL");
    // Disabled, and its hint says why.
    EXPECT_TRUE(PumpUntil([&] { return !cad->isEnabled(); }, 10s));
    EXPECT_EQ(cad->toolTip().toStdString(), "No right: the remote computer allows viewing only");
    // Clicked directly because Press would assert that the button is enabled.
    QTest::mouseClick(cad, Qt::LeftButton);
    std::string warning;
    // Answers the warning box and keeps its text.
    AnswerNextBox(true, &warning);
    s.Press("scGPCharGlyphButton_BlackScreen");
    EXPECT_TRUE(PumpUntil([&] { return !warning.empty(); }, 10s));
    EXPECT_EQ(warning, "Privacy Mode is not enabled on the remote computer");
    // Neither the disabled button nor the refused privacy request may send anything.
    EXPECT_EQ(s.SentAfter(before), std::vector<std::string>{});
}

// The quality box by the remote's version.
class ToolbarQuality : public testing::TestWithParam<int> {};

// Remotes up to 40701001 get a fixed label instead of the box. From 40704001 on, the first item is
// enabled. Between the two (40701002 and 40704000), the first item is disabled and must carry a
// tooltip.
TEST_P(ToolbarQuality, BoxOrLabel)
{
    const int version = GetParam();
    Session s({"--fullversion", std::to_string(version)});
    ASSERT_TRUE(s.WaitReady());
    auto* box = s.Find<QComboBox>("scGPComboBox_connectionQuality");
    auto* label = s.Find<QLabel>("scGPLabel_ConnectionSpeedType");
    if (version <= 40701001) {
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text().toStdString(), "Balanced between frame rate and quality");
        return;
    }
    ASSERT_TRUE(box->isVisible());
    // The box starts on its third item.
    EXPECT_EQ(box->currentIndex(), 2);
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    const bool firstEnabled = model->item(0)->isEnabled();
    EXPECT_EQ(firstEnabled, version >= 40704001);
    if (!firstEnabled)
        EXPECT_FALSE(model->item(0)->toolTip().isEmpty());
    // A selection made by code (the other operator's echo) sends nothing.
    const size_t before = s.RecordCount();
    // The remote's echo moves the box to index 3 without sending anything back.
    s.ToRemote({{"do", "send"}, {"text", "|CHQUALITY|VQ_Highest|"}});
    EXPECT_TRUE(PumpUntil([&] { return box->currentIndex() == 3; }));
    EXPECT_EQ(s.SentAfter(before), std::vector<std::string>{});
}

// One value on each side of both version thresholds.
INSTANTIATE_TEST_SUITE_P(Versions, ToolbarQuality, testing::Values(40701001, 40701002, 40704000, 40704001));

// The mute and record buttons pressed in the real window: mute only
// silences this end (nothing goes to the remote), record writes a file and
// turns the button red until it is pressed again, which opens the folder.
TEST(ToolbarWindow, MuteAndRecordButtons)
{
    // A "LNX" remote sending audio.
    Session s({"--fullversion", "40805001", "--audio"}, "LNX");
    // What HELLO would name: remote audio on, a recording folder, the run tree's recorder.
    const qora::test::TempFolder recordings("qora-recordings");
    // Set by hand after the window exists and before readiness. The recorder library is copied
    // from beside the language directory to the path the program loads it from.
    GV_SystemAudioEnabled = true;
    GV_RecordingPath = recordings.Path().string();
    fs::copy_file(fs::path(g_lang).parent_path() / "libQORAVideoRec.so", GV_RecorderDllPath);
    ASSERT_TRUE(s.WaitReady());
    TDesktopView& view = s.View();
    s.Press("FullViewMenuButton");
    auto* menu = view.findChild<TSideMenu*>();
    // The menu must be fully out before its buttons are looked at.
    ASSERT_TRUE(PumpUntil([&] { return menu->x() + menu->width() == menu->parentWidget()->width(); }, 5s));

    QPushButton* mute = s.Find("scGPCharGlyphButton_mute");
    ASSERT_NE(mute, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return mute->isVisible(); }, 5s)) << "shown with remote audio on";
    const size_t before = s.RecordCount();
    s.Press("scGPCharGlyphButton_mute");
    EXPECT_TRUE(view.Session()->Client()->RemoteAudioMuted());
    EXPECT_EQ(mute->toolTip().toStdString(), "Unmute system audio");
    s.Press("scGPCharGlyphButton_mute");
    EXPECT_FALSE(view.Session()->Client()->RemoteAudioMuted());
    EXPECT_EQ(mute->toolTip().toStdString(), "Mute system audio");
    // Muting is shown only by the client's state and the tooltip; the remote gets nothing.
    EXPECT_EQ(s.SentAfter(before), std::vector<std::string>{}) << "muting is this end's alone";

    // Red: pixels of the button's own picture.
    auto redPixels = [&](QPushButton* b) {
        const QImage img = b->grab().toImage();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // A pixel counts as red when red is above 170 and green and blue are below 90.
                red += c.red() > 170 && c.green() < 90 && c.blue() < 90;
            }
        return red;
    };
    // The record button may sit on the menu's hidden part; Toggle brings it into view.
    if (!s.Find("scGPCharGlyphButton_SessionRec")->isVisible())
        menu->Toggle();
    QPushButton* rec = s.Find("scGPCharGlyphButton_SessionRec");
    ASSERT_TRUE(PumpUntil([&] { return rec->isVisible(); }, 5s));
    EXPECT_EQ(redPixels(rec), 0);
    s.Press("scGPCharGlyphButton_SessionRec");
    // The first non-empty .wmv anywhere under the recording folder, or empty. Error codes keep a
    // missing folder from throwing.
    auto recordingFile = [&]() -> std::string {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(recordings.Path(), ec))
            if (e.path().extension() == ".wmv" && e.file_size(ec) > 0)
                return e.path().string();
        return {};
    };
    // Log lines containing "ecord", which catches both "Record" and "record", for the failure
    // message.
    auto recorderLines = [&] {
        std::string out;
        std::istringstream all(s.Logs());
        for (std::string line; std::getline(all, line);)
            if (line.find("ecord") != std::string::npos)
                out += line + "\n";
        return out;
    };
    ASSERT_TRUE(PumpUntil([&] { return !recordingFile().empty(); }, 20s)) << "a recording grows\n" << recorderLines();
    EXPECT_TRUE(view.Session()->IsRecording());
    // Recordings go into a subfolder named after the host id.
    EXPECT_EQ(recordingFile().rfind(recordings.Path().string() + "/123456789/", 0), 0u) << recordingFile();
    if (!rec->isVisible())
        menu->Toggle();
    ASSERT_TRUE(PumpUntil([&] { return rec->isVisible(); }, 5s));
    EXPECT_GT(redPixels(rec), 0) << "the button is red while recording";
    // Lets the recording run for a second before it is stopped.
    Pump(1000ms);
    s.Press("scGPCharGlyphButton_SessionRec");
    EXPECT_TRUE(PumpUntil([&] { return !view.Session()->IsRecording(); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return !s.OpenedFolder().empty(); }, 10s));
    std::error_code ec;
    // Compares the two folders as filesystem objects, so a trailing slash does not matter; if
    // either is missing, the result is false.
    EXPECT_TRUE(fs::equivalent(s.OpenedFolder(), fs::path(recordingFile()).parent_path(), ec))
        << s.OpenedFolder() << " opened for " << recordingFile();
    if (!rec->isVisible())
        menu->Toggle();
    // The wait result is ignored; the colour check below fails on its own if the button stays
    // hidden.
    PumpUntil([&] { return rec->isVisible(); }, 5s);
    EXPECT_EQ(redPixels(rec), 0) << "back to its own colour";
}

int main(int argc, char** argv)
{
    // Runs first so gtest strips its own flags and the three directories are left as argv[1] to
    // argv[3].
    testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BIN_DIR USER_DATA_DIR LANG_DIR [gtest options]\n", argv[0]);
        return 2;
    }
    g_bin = argv[1];
    g_userData = argv[2];
    g_lang = argv[3];
    // QApplication keeps a reference to argc, so qtArgc must outlive app. The value 1 hands Qt
    // only the program name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Every test runs inside this single application object.
    const int result = RUN_ALL_TESTS();
    // std::_Exit does not flush stdio, so gtest's output is flushed first.
    std::fflush(stdout);
    // The window and its session end with the process, as in the program.
    std::_Exit(result);
}
