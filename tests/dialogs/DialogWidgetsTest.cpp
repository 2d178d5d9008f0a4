// The real dialogs under Xvfb, driven by keys and clicks, with the session
// behind them and the real pipe server read by a socket client playing the
// host application.
#include "tests/session/FakePanel.h"
#include "ViewerProcess.h"

#include "app/UN_GlobalVars.h"
#include "hostlink/transport/UN_PIpeServer.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "session/engine/WebrtcClientVcl.h"
#include "support/UNA_LanguageFunction.h"
#include "ui/AMessageUnit.h"
#include "ui/GroupPromptForAddAB.h"
#include "ui/Insert_SessionNote.h"
#include "ui/RevertConnections.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The window as the session sees it, with the real dialogs.
class DialogWindow : public ISessionWindow, public IMainThread {
public:
    // Status, title, geometry and window calls are ignored; only the dialog methods below do real
    // work.
    void ShowStatus(const std::string&) override {}
    void ShowSessionDuration(const std::string&) override {}
    void ShowTitle(const std::string&, const std::string&, const std::string&) override {}
    void UpdateButtons(const std::string&) override {}
    void ShowMonitorButtons(int, int) override {}
    void ShowVideoQuality(int) override {}
    void ShowMainWindow() override {}
    void BringToFront() override {}
    void HideMainWindow() override {}
    int64_t WindowHandle() override { return 1; }
    void SaveGeometry() override {}
    // The confirm box is real, with ms as its close timer; only mrOk counts as yes.
    bool AskQuestion(const std::string& title, const std::string& text, int ms) override
    {
        return TMessageForm::ShowConfirm(nullptr, title, text, {}, ms) == mrOk;
    }
    // Every title is recorded before the real box runs, so tests can see which notices passed
    // through the session's ShowMessage.
    int ShowMessage(const TMessageRequest& r) override
    {
        shownTitles.push_back(r.Title);
        return TMessageForm::Show(nullptr, r);
    }
    TSessionNoteOutcome AskSessionNote(const std::string& host, bool ticket) override
    {
        return TForm_SessionNote::Ask(nullptr, host, ticket);
    }
    // Groups go to the prompt that is currently open, if any; false tells the session no prompt
    // was there to take them.
    bool ShowAddressBookGroups(const std::vector<std::pair<std::string, std::string>>& groups) override
    {
        auto* prompt = TForm_GroupPromptForAddAB::Current();
        if (prompt)
            prompt->SetGroups(groups);
        return prompt != nullptr;
    }
    // ended counts EndProcess calls instead of ending the test process.
    void EndProcess() override { ++ended; }
    // Every caller is treated as the main thread, and Post queues work on the Qt loop with a
    // zero-delay timer, so it runs on the next pump.
    bool IsMainThread() const override { return true; }
    void Post(std::function<void()> work) override
    {
        QTimer::singleShot(0, qApp, std::move(work));
    }
    void PumpEvents(int ms) override { QCoreApplication::processEvents(QEventLoop::AllEvents, ms); }

    std::vector<std::string> shownTitles;
    int ended = 0;
};

// The host application: reads every line, acknowledges the waits, answers
// what the script says.
class Host {
public:
    // Connects to the pipe server's socket with a 5 s limit and starts the reader; SetUp asserts
    // connected.
    explicit Host(const std::string& path)
    {
        connected = client.Connect(path, 5s);
        reader = std::thread([this] { Read(); });
    }
    // The reader checks stop between 50 ms reads, so join returns within about one read timeout.
    ~Host()
    {
        stop = true;
        reader.join();
    }
    // The lock is needed because the reader thread also sends acknowledgements through the same
    // client.
    void Send(const std::string& line)
    {
        std::lock_guard lock(m);
        client.SendLine(line);
    }
    // Returns a copy under the lock, so callers can walk it while the reader keeps appending.
    std::vector<Json> Lines()
    {
        std::lock_guard lock(m);
        return lines;
    }
    // A line without a command field shows as "?".
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        for (const Json& j : Lines())
            out.push_back(j.value("command", "?"));
        return out;
    }
    // Value placed in note_success of every ADDNOTE acknowledgement.
    std::string noteSuccess = "1";
    bool connected = false;

private:
    void Read()
    {
        while (!stop) {
            const auto line = client.ReadLine(50ms);
            if (!line)
                continue;
            // Parsing without exceptions means a malformed line does not throw from parse; it is
            // still recorded in both lists.
            Json j = Json::parse(*line, nullptr, false);
            {
                std::lock_guard lock(m);
                lines.push_back(j);
                rawLines.push_back(*line);
            }
            const std::string cmd = j.value("command", "");
            // Only DISTOHOST and ADDNOTE are answered, each with an ACTDONE naming its OP; every
            // other command is just recorded.
            if (cmd == "DISTOHOST")
                Send(R"({"command":"ACTDONE","OP":"DISTOHOST"})");
            if (cmd == "ADDNOTE")
                Send(R"({"command":"ACTDONE","OP":"ADDNOTE","note_success":")" + noteSuccess + "\"}");
        }
    }
    qora::test::PipeClient client;
    std::mutex m;
    std::vector<Json> lines;
    std::vector<std::string> rawLines;
    std::thread reader;
    std::atomic<bool> stop{false};
};

// Waits (pumping events) until a top-level dialog of type T is shown, then
// runs the action on it.
std::vector<QPointer<QTimer>> g_polls;

// Polls every 20 ms without blocking, so it can be set up before the call that opens the dialog
// and fires from inside that dialog's modal loop.
template <class T>
void WhenShown(std::function<void(T*)> action)
{
    auto* poll = new QTimer(qApp);
    g_polls.push_back(poll);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<T*>(w);
            // Requiring the active modal widget skips a dialog covered by another modal box, so a
            // nested wait for a message box is never answered by the dialog under it.
            if (d && d->isVisible() && QApplication::activeModalWidget() == d) {
                // The timer is stopped before the action runs, so each WhenShown acts at most once
                // even if the action pumps events.
                poll->stop();
                poll->deleteLater();
                action(d);
                return;
            }
        }
    });
    poll->start(20);
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed global state per test: a host id, no ticket and the note prompt on.
        GV_IdHost = "123456789";
        GV_IdTicket.clear();
        GV_PromptForNote = true;
        GV_FatherPipeID = 1;
        TViewerSessionDeps deps;
        deps.Client = qrtc::TWebRtcClientVcl::Create("/nonexistent-engine-folder/");
        deps.Panel = &panel;
        deps.Window = &window;
        deps.Main = &window;
        session = TViewerSession::Create(std::move(deps));
        // The pipe and session are wired both ways before listening starts, and Host connects only
        // once the socket is listening.
        pipe = std::make_unique<TPipeServer>(nullptr, session.get());
        session->SetPipe(pipe.get());
        ASSERT_TRUE(pipe->SetListening(true));
        host = std::make_unique<Host>(pipe->SocketPath());
        ASSERT_TRUE(host->connected);
        // The pipe serves the client once the event loop has seen it.
        ASSERT_TRUE(Pump([] { return false; }, 200ms) || true);
    }
    // Order matters: pending polls go first, then Host stops its reader before the pipe it talks
    // to goes, and the session is detached from the pipe before either is destroyed.
    void TearDown() override
    {
        // A dialog a test waited for in vain must not answer the next test's.
        for (auto& p : g_polls)
            delete p.data();
        g_polls.clear();
        host.reset();
        session->SetPipe(nullptr);
        pipe.reset();
        session.reset();
    }
    // Processes events in 20 ms slices with 5 ms sleeps until done returns true, or returns false
    // when the limit passes.
    template <class F>
    bool Pump(F done, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Takes the viewer through Connecting to Connected with a remote id, as the address-book tests
    // need.
    void Connect()
    {
        auto viewer = session->ViewerComponent();
        viewer->Connect("REMOTE1", ViewerStatus::Connecting);
        viewer->SetStatus(ViewerStatus::Connected);
    }

    DialogWindow window;
    FakePanel panel;
    std::shared_ptr<TViewerSession> session;
    std::unique_ptr<TPipeServer> pipe;
    std::unique_ptr<Host> host;
};

TEST_F(Dialogs, NoteTypedWithQuotesAndLinesIsOneAddNote)
{
    session->ViewerComponent()->SetSessionId("S-1");
    // A name with markup, so the dialog title shows whether it is kept as literal text.
    session->ViewerComponent()->HostPC().pcname = "<b>x</b>";
    std::string title;
    // This whole script runs inside the note dialog's modal loop, which CloseConnectionAndApp
    // below starts.
    WhenShown<TForm_SessionNote>([&](TForm_SessionNote* d) {
        title = d->findChild<QLabel*>("scGPLabel_TitleNote")->text().toStdString();
        // No ticket id was set, so the ticket panel stays hidden.
        EXPECT_FALSE(d->findChild<QWidget*>("scGPPanel_ticket")->isVisibleTo(d));
        auto* editor = d->findChild<QPlainTextEdit*>("scRichEdit_SessionNote");
        // An empty note is refused with a warning; the dialog stays.
        WhenShown<TMessageForm>([](TMessageForm* m) {
            EXPECT_EQ(m->Title().toStdString(), "Alert");
            QTest::keyClick(m, Qt::Key_Escape);
        });
        QTest::mouseClick(d->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        QTest::keyClicks(editor, "fixed \"it\"");
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "line two");
        // Ticking do-not-prompt is what puts DISNOTE before ADDNOTE in the host's commands.
        QTest::mouseClick(d->findChild<QCheckBox*>("scGPCheckBox_DoNotPrompt"), Qt::LeftButton);
        WhenShown<TMessageForm>([](TMessageForm* m) {
            EXPECT_EQ(m->Title().toStdString(), "Success");
            QTest::keyClick(m, Qt::Key_Return);
        });
        QTest::mouseClick(d->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    TCloseRequest close;
    // ForceNotes asks for the note prompt as part of closing.
    close.ForceNotes = true;
    session->CloseConnectionAndApp(close);
    EXPECT_EQ(title, "Notes on the work session with <b>x</b> (123 456 789)");
    ASSERT_TRUE(Pump([&] { return host->Commands().size() >= 4; }));
    EXPECT_EQ(host->Commands(), (std::vector<std::string>{"DISTOHOST", "DISNOTE", "ADDNOTE", "GOFOGRD"}));
    // The third line is the ADDNOTE, and its note keeps the typed quotes and the newline.
    const Json note = host->Lines()[2];
    EXPECT_EQ(note["note"], "fixed \"it\"\nline two");
    // Without a ticket no ticket_solved key is sent.
    EXPECT_FALSE(note.contains("ticket_solved"));
    // Only Success reached the session's ShowMessage; the empty-note Alert was raised by the
    // dialog itself.
    EXPECT_EQ(window.shownTitles, (std::vector<std::string>{"Success"}));
    EXPECT_EQ(window.ended, 1);
}

TEST_F(Dialogs, NoteLimitHoldsForPastedTextAndEscapeSendsNothing)
{
    session->ViewerComponent()->SetSessionId("S-2");
    // A ticket id makes the ticket panel visible; SetUp clears it again even if an assert stops
    // the test early.
    GV_IdTicket = "T-1";
    WhenShown<TForm_SessionNote>([&](TForm_SessionNote* d) {
        EXPECT_TRUE(d->findChild<QWidget*>("scGPPanel_ticket")->isVisibleTo(d));
        auto* editor = d->findChild<QPlainTextEdit*>("scRichEdit_SessionNote");
        // Pasting 1500 characters leaves 1000, so the limit applies to inserted text as well as
        // typed keys.
        editor->insertPlainText(QString(1500, QChar('a')));
        EXPECT_EQ(editor->toPlainText().size(), 1000);
        QTest::keyClick(editor, Qt::Key_Escape);
    });
    TCloseRequest close;
    close.ForceNotes = true;
    session->CloseConnectionAndApp(close);
    ASSERT_TRUE(Pump([&] { return host->Commands().size() >= 2; }));
    // Escape closes the dialog with neither DISNOTE nor ADDNOTE sent.
    EXPECT_EQ(host->Commands(), (std::vector<std::string>{"DISTOHOST", "GOFOGRD"}));
    GV_IdTicket.clear();
}

TEST_F(Dialogs, AddressBookPromptOpenedBeforeTheGroups)
{
    // The host password is set so the ADDTAB line can be checked to carry it as passwordhost.
    GV_HostPassword = "pw";
    Connect();
    // Once connected, a CONTOHOST with isOnBook "0" leads the session to ask the host for groups
    // with GRPADB, which the pump waits for.
    host->Send(R"({"command":"CONTOHOST","computer_name":"desk","password":"pw","isOnBook":"0"})");
    ASSERT_TRUE(Pump([&] {
        const auto c = host->Commands();
        return std::find(c.begin(), c.end(), "GRPADB") != c.end();
    }));
    // The pick round answers the group request while the prompt waits and picks group 7; the
    // shared round reuses the groups already received, leaves the selection alone and expects an
    // empty idgroup.
    for (const char* choice : {"pick", "shared"}) {
        WhenShown<TForm_GroupPromptForAddAB>([&](TForm_GroupPromptForAddAB* d) {
            auto* combo = d->findChild<QComboBox*>("scGPComboBox_Groups");
            if (std::string(choice) == "pick") {
                // In the first round the prompt opens before any list, with the waiting title and
                // the combo disabled.
                EXPECT_EQ(d->TitleText().toStdString(), "Please wait for groups loading");
                EXPECT_FALSE(combo->isEnabled());
                host->Send(R"({"command":"GRPADB","groups":[{"id_group":"7","name_group":"<b>x</b>"},)"
                           R"({"id_group":"8","name_group":"B"}]})");
            }
            // Once the list arrives the title changes, the first name stays literal and the combo
            // takes focus.
            ASSERT_TRUE(Pump([&] { return combo->count() == 2; }));
            EXPECT_EQ(d->TitleText().toStdString(), "Select a group or leave blank to assign to shared group");
            EXPECT_EQ(combo->itemText(0).toStdString(), "<b>x</b>");
            EXPECT_TRUE(combo->hasFocus());
            if (std::string(choice) == "pick")
                combo->setCurrentIndex(0);
            // Return on the prompt raises a Confirm box, which is answered with Return as well.
            WhenShown<TMessageForm>([](TMessageForm* m) {
                EXPECT_EQ(m->Title().toStdString(), "Confirm");
                QTest::keyClick(m, Qt::Key_Return);
            });
            QTest::keyClick(d, Qt::Key_Return);
        });
        // Collects the ADDTAB lines; the count before each round lets the pump wait for that
        // round's own addition.
        auto added = [&] {
            std::vector<Json> out;
            for (const Json& j : host->Lines())
                if (j.value("command", "") == "ADDTAB")
                    out.push_back(j);
            return out;
        };
        const size_t before = added().size();
        // Blocks in the prompt's modal loop while the WhenShown above drives it.
        GF_RunAddressBookPrompt(nullptr, *session);
        ASSERT_TRUE(Pump([&] { return added().size() > before; }));
        const Json add = added().back();
        EXPECT_EQ(add["passwordhost"], "pw");
        EXPECT_EQ(add["idgroup"], std::string(choice) == "pick" ? "7" : "");
    }
}

// "Refresh List" asks again and shows the new list; Escape adds nothing.
TEST_F(Dialogs, AddressBookRefreshThenAbort)
{
    Connect();
    // How many times a command has reached the host so far.
    auto count = [&](const char* cmd) {
        const auto c = host->Commands();
        return std::count(c.begin(), c.end(), std::string(cmd));
    };
    host->Send(R"({"command":"CONTOHOST","computer_name":"desk","isOnBook":"0"})");
    ASSERT_TRUE(Pump([&] { return count("GRPADB") == 1; }));
    host->Send(R"({"command":"GRPADB","groups":[{"id_group":"1","name_group":"A"}]})");
    // The groups arrive before the prompt is opened, which is the case the check below covers.
    ASSERT_TRUE(Pump([&] { return session->GroupsReceived(); }));
    WhenShown<TForm_GroupPromptForAddAB>([&](TForm_GroupPromptForAddAB* d) {
        auto* combo = d->findChild<QComboBox*>("scGPComboBox_Groups");
        // The list received earlier is there at once.
        EXPECT_TRUE(Pump([&] { return combo->count() == 1; }));
        // Refresh sends a second GRPADB and shows the waiting title, here with two dots.
        QTest::mouseClick(d->findChild<QPushButton*>("scGPCharGlyphButton_UpdateAddressBookListInFloatMenu"),
                          Qt::LeftButton);
        EXPECT_EQ(d->TitleText().toStdString(), "Please wait for groups loading..");
        EXPECT_TRUE(Pump([&] { return count("GRPADB") == 2; }));
        // A list with no usable group (an empty one is ignored by the pipe).
        host->Send(R"({"command":"GRPADB","groups":[{"id_group":"2"}]})");
        EXPECT_TRUE(Pump([&] { return d->TitleText().toStdString() == "There are no groups to show"; }));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    GF_RunAddressBookPrompt(nullptr, *session);
    Pump([] { return false; }, 200ms);
    // After Escape no ADDTAB was sent and no notice passed through the session.
    EXPECT_EQ(count("ADDTAB"), 0);
    EXPECT_TRUE(window.shownTitles.empty());
}

TEST_F(Dialogs, SwitchConnectionAllOffInvitesViewOnly)
{
    // With the note prompt off, closing skips the note dialog, so only DISTOHOST, INVCON and
    // GOFOGRD go out.
    GV_PromptForNote = false;
    // Return accepts the dialog's choices as they are, which the INVCON line shows as view-only,
    // no file sharing, no clipboard and monitor "1".
    WhenShown<TFRevertConnections>([](TFRevertConnections* d) { QTest::keyClick(d, Qt::Key_Return); });
    GF_RunSwitchConnection(nullptr, *session);
    ASSERT_TRUE(Pump([&] { return host->Commands().size() >= 3; }));
    EXPECT_EQ(host->Commands(), (std::vector<std::string>{"DISTOHOST", "INVCON", "GOFOGRD"}));
    // The second line is the INVCON.
    const Json inv = host->Lines()[1];
    EXPECT_EQ(inv["AllowOnlyVieving"], "1");
    EXPECT_EQ(inv["AllowFileSharing"], "0");
    EXPECT_EQ(inv["ShareClipboard"], "0");
    EXPECT_EQ(inv["Monitors"], Json::array({"1"}));

    // Abort sends nothing.
    const size_t before = host->Lines().size();
    WhenShown<TFRevertConnections>([](TFRevertConnections* d) { QTest::keyClick(d, Qt::Key_Escape); });
    GF_RunSwitchConnection(nullptr, *session);
    Pump([] { return false; }, 200ms);
    // After Escape and 200 ms of pumping, not one new line reached the host.
    EXPECT_EQ(host->Lines().size(), before);
}

TEST_F(Dialogs, MessageBoxAnswersAndPlainText)
{
    // A typed "Abort" is an answer; Escape is none.
    WhenShown<TMessageForm>([](TMessageForm* m) {
        auto* edit = m->findChild<QLineEdit*>("scEdit_Input");
        // The input box's edit hides what is typed.
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        QTest::keyClicks(edit, "Abort");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(TMessageForm::ShowInput(nullptr, "Add a tag", "Tag"), std::optional<std::string>("Abort"));
    WhenShown<TMessageForm>([](TMessageForm* m) { QTest::keyClick(m, Qt::Key_Escape); });
    EXPECT_EQ(TMessageForm::ShowInput(nullptr, "Add a tag", "Tag"), std::nullopt);

    // A hostile name stays literal text.
    std::string shown;
    WhenShown<TMessageForm>([&](TMessageForm* m) {
        shown = m->Message().toStdString();
        // The label is plain text, so markup in a param is shown rather than rendered.
        EXPECT_EQ(m->findChild<QLabel*>("MessageLabel")->textFormat(), Qt::PlainText);
        // The second button is pressed, which gives mrAbort.
        QTest::mouseClick(m->findChild<QPushButton*>("btnAnnulla"), Qt::LeftButton);
    });
    EXPECT_EQ(TMessageForm::ShowConfirm(nullptr, "Confirm", "Add @1 to your address book?", {"<b>x</b>"}), mrAbort);
    EXPECT_EQ(shown, "Add <b>x</b> to your address book?");

    // Nobody answers: the close timer counts as "no".
    EXPECT_EQ(TMessageForm::ShowConfirm(nullptr, "Confirm", "Sure?", {}, 100), mrAbort);
    WhenShown<TMessageForm>([](TMessageForm* m) { QTest::keyClick(m, Qt::Key_Return); });
    EXPECT_EQ(TMessageForm::ShowConfirm(nullptr, "Confirm", "Sure?"), mrOk);
}

} // namespace

int main(int argc, char** argv)
{
    // The QApplication is made before gtest starts, since every Dialogs test creates widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
