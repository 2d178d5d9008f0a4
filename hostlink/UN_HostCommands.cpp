/*
 * Turns each JSON line from the host application's pipe into calls on the main window and updates
 * to the shared GV_ globals. HandleLine parses the line with GF_ParsePipeLine, and Handle compares
 * the command text with each known command and passes the parsed document to the matching On...
 * method. The handlers reach the window only through the IRemoterdDesktopView given to the
 * constructor, and reach the viewer component through m_view.Viewer(), skipping that part when it
 * returns null. HELLO and CONTOHOST store values that later commands read: GV_HostPassword from
 * HELLO goes into CONTOHOST's host record, and GV_Device from CONTOHOST sets the ISHOSTON contact
 * deadline.
 */
#include "hostlink/UN_HostCommands.h"

#include "app/UN_GlobalCostants.h"
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/UN_ChatMessages.h"
#include "hostlink/UN_HostAcks.h"
#include "session/protocol/QRTCIWinViewer.h"
#include "session/protocol/QRTCPackType.h"
#include "support/UNA_LocalTime.h"
#include "hostlink/IRemoterdDesktopView.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

const std::string kTag = "[TPipeServer.CPipeToServiceDataIn] ";

// True only when the text is "1": {"k":1} dumps to "1" and is on, {"k":true} dumps to "true" and
// is off, and an absent member gives "" and is off.
bool IsOn(const TPipeJson& doc, const char* key)
{
    return GF_JsonTextOr(doc, key) == "1";
}

// A flag that keeps its value when the member is absent.
void ReadFlag(const TPipeJson& doc, const char* key, bool& target)
{
    // A member that is present but holds anything other than "1" sets the flag to false.
    if (GF_JsonHas(doc, key))
        target = IsOn(doc, key);
}

void ReadText(const TPipeJson& doc, const char* key, std::string& target)
{
    // An absent member, or a null, array or object member, leaves target unchanged; a present
    // empty string overwrites it with "".
    if (auto v = GF_JsonText(doc, key))
        target = *v;
}

int IntOf(const TPipeJson& doc, const char* key, int def)
{
    // Numbers arrive as their JSON text, so 640 and "640" both read as 640; def is handed to
    // GF_StrToIntDef as the fallback.
    return GF_StrToIntDef(GF_JsonTextOr(doc, key), def);
}

// Tests only: with QORA_TEST_STALL_MS=N set, the line {"command":"TESTSTALL"}
// makes the main loop (which runs this handler) sleep N ms, so the keyboard
// guard's release can be seen from outside. Without the setting it is an
// unknown command like any other.
void StallForTestsIfEnabled()
{
    const char* v = std::getenv("QORA_TEST_STALL_MS");
    // With "500" the loop sleeps 500 ms; an unset variable, "abc" (atoi gives 0), a negative value
    // or anything above 60000 means no sleep.
    const int ms = v ? std::atoi(v) : 0;
    if (ms <= 0 || ms > 60000)
        return;
    GF_Log("[TDesktopView.TestStall] main loop sleeps " + std::to_string(ms) + " ms", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// The default clock reads steady_clock; SetClock replaces it so the ISHOSTON deadline can be set
// from a chosen time. m_releaseScreenshot stays empty until SetReleaseScreenshot is called.
THostCommandHandler::THostCommandHandler(IRemoterdDesktopView& view)
    : m_view(view), m_clock([] { return std::chrono::steady_clock::now(); })
{
}

void THostCommandHandler::HandleLine(const std::string& line)
{
    // Blank lines are ignored without a log entry.
    if (line.empty())
        return;
    const TPipeIncoming in = GF_ParsePipeLine(line);
    if (!in.parsed) {
        // A line that fails to parse is logged with the error flag and nothing is dispatched.
        GF_Log(kTag + "EX " + in.error, true);
        return;
    }
    Handle(in, line);
}

void THostCommandHandler::Handle(const TPipeIncoming& in, const std::string& line)
{
    const std::string& cmd = in.command;
    const TPipeJson& doc = in.doc;
    // The command is empty when neither "command" nor "msg" is a scalar member, or when it is the
    // empty string.
    if (cmd.empty())
        return;
    // Each known command is tested in turn, in this order.
    if (cmd == GC_MESSAGE)
        m_view.DoOnPeerMessage(doc, line);
    // The tests have no else, so every comparison still runs after a match; only the peer-message
    // handler also receives the raw line.
    if (cmd == GC_GOFOGRD) {
        GF_Log(kTag + "GC_GOFOGRD ", false);
        m_view.BringAppToFront();
    }
    if (cmd == GC_ACTDONE)
        OnActDone(doc);
    if (cmd == GC_HELLO)
        OnHello(doc);
    if (cmd == GC_ISHOSTON)
        OnIsHostOn(doc);
    if (cmd == GC_SENDCHATMSG)
        OnSendChatMsg(doc);
    if (cmd == GC_SECLTXT)
        OnSecLTxt(doc);
    if (cmd == GC_SECLFIL)
        OnSecLFil(doc);
    if (cmd == GC_RECLFI)
        OnReClFi(doc);
    if (cmd == GC_GRPADB)
        OnGrpAdb(doc);
    if (cmd == GC_TABADD)
        OnTabAdd();
    if (cmd == GC_CONTOHOST)
        OnConToHost(doc);
    if (cmd == GC_DISEXT) {
        TCloseRequest request;
        request.fromHost = true;
        m_view.CloseConnectionAndApp(request);
    }
    if (cmd == "TESTSTALL")
        StallForTestsIfEnabled();
}

void THostCommandHandler::OnActDone(const TPipeJson& doc)
{
    // Reset first, so an acknowledgement without note_success leaves the flag false instead of
    // keeping the earlier value, as ReadFlag would.
    GV_NoteSuccess = false;
    const std::string op = GF_JsonTextOr(doc, "OP");
    // The shared screenshot is released only for an UPDSST acknowledgement, and only once a
    // callback has been set.
    if (op == GC_UPDSST && m_releaseScreenshot)
        m_releaseScreenshot();
    if (GF_JsonHas(doc, "note_success"))
        GV_NoteSuccess = IsOn(doc, "note_success");
    GV_HostAnswered = true;
    // The acknowledgement tracker is told which operation the host application finished.
    GF_HostAcks().OnActDone(op);
}

void THostCommandHandler::OnHello(const TPipeJson& doc)
{
    // HELLO has arrived: the start-up watchdog stands down.
    GV_HelloReceived = true;
    // The viewer component gets its log settings.
    m_view.SetRTCViewer();
    // Thumbnail size, history folder, the host application's window.
    if (GF_JsonHas(doc, "THUMBNAIL_WIDTH"))
        GV_ThumbnailWidth = IntOf(doc, "THUMBNAIL_WIDTH", 0);
    // A thumbnail size that is present but not numeric stores 0 instead of keeping the old value,
    // because IntOf is given 0 as its default.
    if (GF_JsonHas(doc, "THUMBNAIL_HEIGHT"))
        GV_ThumbnailHeight = IntOf(doc, "THUMBNAIL_HEIGHT", 0);
    ReadText(doc, "dbuserpath", GV_DbUserPath);
    // The window handle is read as 64 bits and becomes 0 when it does not parse.
    if (GF_JsonHas(doc, "Mhandle"))
        GV_MainAppHandle = GF_StrToInt64Def(GF_JsonTextOr(doc, "Mhandle"), 0);
    // Remote audio, and the mute button that follows it.
    if (GF_JsonHas(doc, "SystemAudioEnabled")) {
        GF_Log(kTag + "SystemAudioEnabled", false);
        GV_SystemAudioEnabled = IsOn(doc, "SystemAudioEnabled");
    }
    // Called whether or not SystemAudioEnabled was present, after the global has been updated.
    m_view.EnableMuteButton();
    // Rendering mode.
    if (auto mode = GF_JsonText(doc, "Rendering")) {
        GF_Log(kTag + "ChangeRenderMode " + *mode, false);
        // The render mode is changed before the background threads are created and started, and
        // the video quality is set only after them.
        m_view.ChangeRenderMode(*mode);
    }
    // The window's background threads.
    m_view.CreateAndStartAllThread();
    // Video quality.
    if (auto vq = GF_JsonText(doc, "Videoquality")) {
        GF_Log(kTag + "QORA_SetVideoStreamingParameter " + *vq, false);
        m_view.QORA_SetVideoStreamingParameter(*vq);
    }
    // The remote computer as the host application knows it, folders and options.
    ReadText(doc, "ComputerName", GV_ComputerName);
    ReadText(doc, "ComputerDescr", GV_ComputerDescr);
    ReadText(doc, "OrganizzationName", GV_OrganizationName);
    ReadText(doc, "VersionRemote", GV_RemoteVersion);
    ReadText(doc, "IpLan", GV_IpLan);
    ReadText(doc, "Ip", GV_Ip);
    ReadText(doc, "last_path", GV_LocalLastPath);
    ReadText(doc, "HostLastDirectory", GV_HostLastPath);
    ReadText(doc, "RecordingPath", GV_RecordingPath);
    ReadText(doc, "LocalSnapshotsPath", GV_LocalSnapshotsPath);
    ReadText(doc, "OperatorToken", GV_OperatorToken);
    // Flags read with ReadFlag keep their previous values when HELLO omits them.
    ReadFlag(doc, "PromptForNote", GV_PromptForNote);
    ReadText(doc, "DomainBasedOnLanguageName", GV_DomainBasedOnLanguageName);
    ReadText(doc, "language", GV_Language);
    ReadFlag(doc, "fitToWindowAtConnection", GV_FitToWindowAtConnection);
    ReadFlag(doc, "autoRecordingSession", GV_AutoRecordingSession);
    // OnConToHost later copies this password into the host record and into the history row.
    ReadText(doc, "hostpassword", GV_HostPassword);
    ReadFlag(doc, "ConfirmClosing", GV_ConfirmClosing);
    // Whether the operator may elevate the remote session.
    if (GF_JsonHas(doc, "IsNotElevated")) {
        // The elevate button is enabled only when HELLO carries IsNotElevated.
        GV_IsNotElevated = IsOn(doc, "IsNotElevated");
        m_view.EnableElevateButton();
    }
    // The ticket this session works on.
    if (auto ticket = GF_JsonText(doc, "id_ticket")) {
        GV_IdTicket = *ticket;
        GF_Log(kTag + "HELLOC set id ticket " + *ticket, false);
    }
    // 14. Credentials are decoded here and never logged.
    if (doc.contains("servers")) {
        GF_Log(kTag + "load ice servers ", false);
        CT_IceServerList list;
        // A "servers" member that is not an array leaves the list empty, so "NO ICE SERVERS" is
        // logged and no servers are set.
        const TPipeJson& servers = doc["servers"];
        if (servers.is_array()) {
            unsigned char key[8];
            // The key is fetched once and reused for every entry; decoded credentials are never
            // written to the log.
            GF_IceCredentialKey(key);
            for (size_t i = 0; i < servers.size(); ++i) {
                const TPipeJson& s = servers[i];
                CT_IceServer server;
                server.URL = GF_JsonTextOr(s, "url");
                server.TType = GF_JsonTextOr(s, "type");
                server.Trasport = GF_JsonTextOr(s, "transport");
                server.port = IntOf(s, "port", 0);
                const std::string user = GF_JsonTextOr(s, "username");
                const std::string pass = GF_JsonTextOr(s, "password");
                // Empty credentials are stored as they are, without decoding.
                server.username = user.empty() ? user : GF_DecodeIceCredential(user, key);
                server.password = pass.empty() ? pass : GF_DecodeIceCredential(pass, key);
                // Entries are keyed by their array position, so the first server is 0, the second
                // 1.
                list.byPosition[static_cast<int>(i)] = server;
            }
        }
        if (list.byPosition.empty()) {
            GF_Log(kTag + "NO ICE SERVERS", true);
        } else {
            GF_Log(kTag + "QORA_SetIceServers", false);
            m_view.QORA_SetIceServers(list);
        }
        // The host application counts as having answered only when HELLO carries "servers";
        // without it the acknowledgement tracker is not notified here.
        GV_HostAnswered = true;
        GF_HostAcks().OnAnyAnswer();
    }
    // Ready: the window initialises its components and shows itself.
    GF_Log(kTag + "ShowMainForm", false);
    // The window initialises and shows itself only after all settings above have been stored.
    m_view.InitializeWindow();
    m_view.ShowMainForm();
}

void THostCommandHandler::OnIsHostOn(const TPipeJson& doc)
{
    // Only the text "1" counts: a numeric 1 dumps to "1" and is accepted, while true or "yes" is
    // ignored.
    if (GF_JsonTextOr(doc, "online") != "1")
        return;
    IWinViewer* viewer = m_view.Viewer();
    if (!viewer)
        return;
    // With GV_Device "MAC" the last contact is set to now + 6000 ms from m_clock; for any other
    // device, now + 15000 ms.
    const auto extra = GV_Device == "MAC" ? std::chrono::milliseconds(6000) : std::chrono::milliseconds(15000);
    viewer->SetLastContact(m_clock() + extra);
}

void THostCommandHandler::OnSendChatMsg(const TPipeJson& doc)
{
    // Sent with retries off the main thread; "{}" when nothing is present.
    m_view.SendChatToRemote(GF_ChatToRemote(doc));
}

void THostCommandHandler::OnSecLTxt(const TPipeJson& doc)
{
    const std::string txt = GF_JsonTextOr(doc, "txt");
    // An absent or empty "txt" sends nothing.
    if (!txt.empty())
        m_view.SendClipboardTextToRemote(txt);
}

void THostCommandHandler::OnSecLFil(const TPipeJson& doc)
{
    // Sent off the main thread, in order with the clipboard texts and chat.
    m_view.SendClipboardFilesToRemote(GF_JsonTextOr(doc, "values"));
}

void THostCommandHandler::OnReClFi(const TPipeJson& doc)
{
    const std::string name = GF_JsonTextOr(doc, "namefile");
    // A size that does not parse becomes 0 and the request is dropped by the test below.
    const int64_t size = GF_StrToInt64Def(GF_JsonTextOr(doc, "filesize"), 0);
    // Sizes are carried as 32-bit signed numbers further on.
    if (name.empty() || size <= 0 || size > INT32_MAX)
        return;
    // For namefile "a.txt" and filesize "1024" the single entry is "a.txt|1024|".
    m_view.StartThreadPrepareToRequestRemoteFiles({name + "|" + std::to_string(size) + "|"}, GV_IdHost, "", "PC",
                                                  false, true);
}

void THostCommandHandler::OnGrpAdb(const TPipeJson& doc)
{
    // A missing or non-array "groups", or an empty array, returns before the populated flag is
    // touched.
    if (!doc.contains("groups") || !doc["groups"].is_array()) {
        GF_Log(kTag + "groups void ", false);
        return;
    }
    const TPipeJson& groups = doc["groups"];
    if (groups.empty()) {
        GF_Log(kTag + "groups 0 ", false);
        return;
    }
    GF_Log(kTag + "GC_GRPADB found " + std::to_string(groups.size()), false);
    // The list is marked unpopulated while entries are added and populated afterwards, even if
    // every entry was skipped.
    m_view.SetADBListPopulated(false);
    for (const TPipeJson& g : groups) {
        // Groups that lack either an id or a name are skipped.
        const std::string id = GF_JsonTextOr(g, "id_group");
        const std::string name = GF_JsonTextOr(g, "name_group");
        if (!id.empty() && !name.empty())
            m_view.AddToADDBList(id, name);
    }
    m_view.SetADBListPopulated(true);
}

void THostCommandHandler::OnTabAdd()
{
    // Without a viewer nothing is marked.
    if (IWinViewer* viewer = m_view.Viewer())
        viewer->HostPC().is_onBook = true;
}

void THostCommandHandler::OnConToHost(const TPipeJson& doc)
{
    // T reads the member again on each call and returns "" when it is absent.
    auto T = [&](const char* key) { return GF_JsonTextOr(doc, key); };
    // The remote's identity and device.
    if (!T("guid_host").empty() && GV_GuidHost.empty())
        GV_GuidHost = T("guid_host");
    // guid_host is taken only while GV_GuidHost is still empty, so the first CONTOHOST fixes it;
    // device overwrites GV_Device every time and is later read by OnIsHostOn.
    if (!T("device").empty()) {
        GF_Log(kTag + "set device " + T("device"), false);
        GV_Device = T("device");
    }
    // The host record and the viewer component's view of the remote.
    if (IWinViewer* viewer = m_view.Viewer()) {
        viewer->SetSessionId(T("session_id"));
        THostPC& pc = viewer->HostPC();
        // Every record field is overwritten, so members missing from this message become empty
        // strings, 0 or false.
        pc.pcname = T("computer_name");
        pc.pcdescription = T("computer_descr");
        pc.organization_name = T("organization_name");
        pc.country = T("country");
        pc.ipaddress_lan = T("ipaddress_lan");
        pc.ipaddress_public = T("ipaddress_public");
        pc.language = T("language");
        pc.os_version_full = T("os_version_full");
        pc.os_version_number = T("os_version_number");
        pc.pc_cpu = T("pc_cpu");
        pc.pc_ram = GF_StrToInt64Def(T("pc_ram"), 0);
        pc.not_allow_add_addressbook = T("NotAllowAddAddressbook") == "1";
        pc.only_viewing = T("OnlyViewing") == "1";
        // A missing or unparseable monitor count defaults to 1, and the active monitor to 0.
        pc.num_monitor = GF_StrToIntDef(T("num_monitor"), 1);
        pc.username = T("username");
        pc.version_remote = T("version_remote");
        pc.service_installed = T("ServiceInstalled") == "1";
        pc.screen_height = T("screen_height");
        pc.screen_width = T("screen_width");
        pc.device = T("device");
        // The password comes from HELLO's "hostpassword", not from this message.
        pc.password_remote = GV_HostPassword;
        pc.is_onBook = T("isOnBook") == "1";
        pc.guid_remote = T("guid_host");
        viewer->SetOnlyViewing(T("OnlyViewing") == "1");
        viewer->SetActiveMonitor(GF_StrToIntDef(T("active_monitor"), 0));
        // The update advice is computed from the viewer's remote version after the record has been
        // refreshed.
        viewer->SetAdviceToUpdateHost(m_view.AdviceToUpdateHost(viewer->RemoteFullVersion()));
        const int w = GF_StrToIntDef(T("screen_width"), 0);
        const int h = GF_StrToIntDef(T("screen_height"), 0);
        // A failure in SetDesktop is logged rather than propagated, so the answer notification and
        // the history row below still happen.
        try {
            viewer->SetDesktop(w, h);
        } catch (const std::exception& e) {
            GF_Log(kTag + "SetDesktop " + std::to_string(w) + "x" + std::to_string(h) + " EX" + e.what(), true);
        }
    }
    // The host application has answered.
    GV_HostAnswered = true;
    // The tracker is notified even when no viewer exists.
    GF_HostAcks().OnAnyAnswer();
    // A history row for this connection.
    THistoryInsert h;
    h.IdHost = GV_IdHost;
    h.ComputerName = T("computer_name");
    h.ComputerDescr = T("computer_descr");
    h.Organization = T("organization_name");
    h.IpPublic = T("ipaddress_public");
    h.IpLan = T("ipaddress_lan");
    h.Language = T("language");
    h.Country = T("country");
    h.OsVersionFull = T("os_version_full");
    h.Username = T("username");
    h.VersionRemote = T("version_remote");
    h.ScreenWidth = T("screen_width");
    h.ScreenHeight = T("screen_height");
    // The start time is the local wall-clock time when CONTOHOST is handled, formatted as year
    // through seconds.
    h.StartTime = una::FormatYYYYMMDDHHNNSS(una::ToLocalTime(std::chrono::system_clock::now()));
    h.LastConnectionPid = GV_HostPassword;
    h.Duration = 0;
    h.MacAddress = T("mac_address");
    // The history row is inserted whether or not a viewer exists, with Duration starting at 0.
    m_view.InsertHistory(h);
    // Title, and the address-book groups when the remote is not in the book.
    m_view.SetApplicationTitle();
    if (T("isOnBook") != "1")
        m_view.StartPopulateGroupsPopMenu();
}
