// Received messages: where each one is handled, and the binary kinds.
#include "session/protocol/QRTCDesktopControl.h"

#include "support/UNA_Events.h"

#include "session/protocol/QRTCCommandParser.h"
#include "session/protocol/QRTCPacketCodec.h"
#include "session/engine/QRTCVersionGates.h"
#include "support/UNA_JsonDepth.h"

namespace qrtc {

namespace {

using una::Raise;

} // namespace

// Off the main thread this returns false, and the caller does the work inline. On the main thread
// it hands work to a receive thread and returns true even when no thread could start, so the
// caller stops either way. Work given to the thread re-enters the same handler there, where this
// check fails and the handler runs to its end.
bool TQRTCDesktopControl::RunOffMainThread(const IPeer& sender,
                                           std::function<void(TQRTCDesktopControl&, const IPeer&)> work)
{
    if (!m_deps.IsMainThread())
        return false;
    // The thread may outlive both: it holds them weakly and does nothing then.
    std::weak_ptr<TQRTCDesktopControl> weakSelf = weak_from_this();
    std::weak_ptr<TPeer> weakPeer = sender;
    if (!SpawnReceiveThread([weakSelf, weakPeer, work = std::move(work)] {
            auto self = weakSelf.lock();
            auto peer = weakPeer.lock();
            if (self && peer)
                work(*self, peer);
        }))
        LogRefusal("threads", "[ClientWebRTCReceiveData]: too many receive threads, message dropped");
    return true;
}

// True only for a peer of control type that is not view-only. Any other peer is logged with the
// refused action named by what, and gets false.
bool TQRTCDesktopControl::AllowedToControl(const IPeer& sender, const char* what)
{
    if (sender->GetPeerType() == TPeerType::TPType_Control && !sender->GetOnlyWieving())
        return true;
    Log(std::string("[ClientWebRTCReceiveData]: ") + what + " refused, view-only peer " + sender->Id());
    return false;
}

void TQRTCDesktopControl::ClientWebRTCReceiveData(const IPeer& sender, const std::string& data)
{
    if (!sender)
        return;
    if (data.size() > kMaxTextMessageBytes) {
        LogRefusal("text-size", "[ClientWebRTCReceiveData]: text of " + std::to_string(data.size()) + " bytes from " +
                 sender->Id() + " refused");
        return;
    }
    // Only text starting with '{' can be JSON, so only it gets the nesting check. The check runs
    // before TryParseJsonCommand, so a deeply nested text never reaches the parser.
    if (!data.empty() && data[0] == '{' && !una::JsonDepthWithin(data)) {
        LogRefusal("text-deep", "[ClientWebRTCReceiveData]: " + una::JsonTooDeepText() + " from " + sender->Id() + ", dropped");
        return;
    }
    // A text that parses as a command goes to the JSON handler, which moves itself off the main
    // thread. Anything else is treated as a plain text command, moved off the main thread first
    // and only then checked for UTF-8.
    if (auto json = TryParseJsonCommand(data)) {
        ClientWebRTCReceiveDataJSON(sender, *json);
        return;
    }
    if (RunOffMainThread(sender, [data](TQRTCDesktopControl& self, const IPeer& peer) {
            self.ClientWebRTCReceiveData(peer, data);
        }))
        return;
    if (!IsValidUtf8(data)) {
        LogRefusal("text-utf8", "[ClientWebRTCReceiveData]: invalid UTF-8 from " + sender->Id() + ", dropped");
        return;
    }
    HandleTextCommand(sender, data);
}

void TQRTCDesktopControl::ClientWebRTCReceiveDataJSON(const IPeer& sender, const nlohmann::ordered_json& json)
{
    if (!sender)
        return;
    if (RunOffMainThread(sender, [json](TQRTCDesktopControl& self, const IPeer& peer) {
            self.ClientWebRTCReceiveDataJSON(peer, json);
        }))
        return;
    // An empty command matches no branch below, so the message is dropped without a log.
    const std::string command = JsonText(json, "Command");
    try {
        const bool fromControl = sender->GetPeerType() == TPeerType::TPType_Control;
        // SimulateInput needs a control peer, a non-empty "Value" and control rights. The whole
        // message, re-serialised, is raised, not just the value.
        if (command == "SimulateInput") {
            if (fromControl && !JsonText(json, "Value").empty() && AllowedToControl(sender, "SimulateInput"))
                Raise(OnSimulateInput, sender, DumpJson(json));
        } else if (command == "LogonActive") {
            const std::string text = JsonText(json, "Text");
            // Both directions drop view-only peers and empty texts; this return leaves the
            // handler.
            if (sender->GetOnlyWieving() || text.empty())
                return;
            // Host side: a controlling peer asks whether the session is locked. The answer echoes
            // its text with Status "1" and goes out only when the callback is set and returns
            // true; otherwise nothing is answered.
            if (fromControl) {
                std::function<bool()> locked;
                {
                    std::lock_guard lock(m_settingsLock);
                    // The callback is copied under the lock and called after it is released, so it
                    // runs without m_settingsLock held.
                    locked = m_env.IsSessionLockedOrAtLogon;
                }
                if (locked && locked()) {
                    nlohmann::ordered_json answer;
                    answer["Command"] = "LogonActive";
                    answer["Text"] = text;
                    answer["Status"] = "1";
                    SendText(sender->Id(), DumpJson(answer));
                }
            } else if (JsonText(json, "Status") == "1") {
                // Only the answer to the text we sent last: a late answer to an
                // older clipboard would make Ctrl+V type stale text.
                std::lock_guard lock(m_settingsLock);
                if (text == m_logonTextSent)
                    m_clipboardOnLogon = text;
            }
        } else if (!command.empty()) {
            // Any other command is raised as a file command only when it exactly matches one of
            // these names; an unlisted command is dropped silently.
            static const char* const kFileCommands[] = {
                "SendMeFile", "SendMeDir", "ReceiveFile", "FileLocked", "InfoFile", "SendMeChunk",
                "Checkusum10OK", "FileComplete", "CheckingFile", "VerFFailed", "StopTransferFile",
                "IsVerifyEnded", "FileError", "SendFile", "ProgFile", "RCPFILE"};
            for (const char* name : kFileCommands)
                if (command == name) {
                    Raise(OnFileCommand, sender, command, DumpJson(json));
                    break;
                }
        }
    } catch (const std::exception& ex) {
        // Exceptions thrown inside the try, from reading fields or from the raised handlers, are
        // logged with the whole message and swallowed.
        LogRefusal("json-exception", "[ClientWebRTCReceiveDataJSON]: (" + DumpJson(json) + ") EX: " + ex.what());
    }
}

void TQRTCDesktopControl::ClientWebRTCReceiveDataByte(const IPeer& sender, const TBytes& data)
{
    if (!sender)
        return;
    // A chunk names a file on disk by its id: the header is checked before
    // anyone writes it.
    const auto header = ParseFileChunk(data);
    if (!header) {
        LogRefusal("chunk-header", "[ClientWebRTCReceiveDataByte] bad chunk from " + sender->Id() + " (" +
                 std::to_string(data.size()) + " bytes), dropped");
        return;
    }
    // isNew is decided per chunk from the sender's remote version, device and JSON version.
    // m_isNewProcedure keeps the value from the latest chunk, whichever peer sent it.
    const bool isNew =
        UsesNewChunkProcedure(sender->GetFullversionRemote(), sender->GetDevice(), sender->GetJSonVer());
    m_isNewProcedure = isNew;
    if (isNew) {
        {
            std::lock_guard lock(m_settingsLock);
            // The pool is created on the first new-procedure chunk and then kept. The check and
            // the creation share m_settingsLock, so two threads cannot both create it.
            if (!m_chunkPool) {
                // The pool is ours and joined first when we go, so its worker
                // may use this; holding a strong reference instead would let
                // our destruction slip onto the worker, past the chunk in hand.
                m_chunkPool = std::make_unique<TTReceiveDataBytesEvent>(
                    [this](const std::string& peerId, const std::string& chunk) {
                        // The peer is looked up by id when the chunk is written, so a chunk whose
                        // peer has gone meanwhile is dropped.
                        if (IPeer peer = GetPeer(peerId))
                            Raise(OnWriteChunkReceived, peer, chunk);
                    });
            }
        }
        // The pool lives until the controller goes; the call may wait while it is full.
        m_chunkPool->DoEvent(data, sender->Id());
        return;
    }
    // Old procedure: the chunk bytes are copied into the thread's closure; off the main thread
    // they are raised inline.
    if (RunOffMainThread(sender, [data](TQRTCDesktopControl& self, const IPeer& peer) {
            Raise(self.OnWriteChunkReceived, peer, data);
        }))
        return;
    Raise(OnWriteChunkReceived, sender, data);
}

void TQRTCDesktopControl::ClientWebRTCReceiveClipBoard(const IPeer& sender, const TBytes& data)
{
    if (!sender || !OnReceiveClipboard)
        return;
    try {
        // A "4" text, or a whole extended-clipboard text (the peer joins the
        // fragments and hands the text over once, with the last).
        if (data.size() > kMaxClipboardTextBytes) {
            LogRefusal("clipboard-size", "[ClientWebRTCReceiveClipBoard] text of " + std::to_string(data.size()) + " bytes refused");
            return;
        }
        // The size cap above applies to the received bytes, before any UTF-16 conversion changes
        // the length.
        std::string text;
        // The remote's full version decides the encoding. UTF-16LE is converted to UTF-8, while
        // UTF-8 is passed through only when valid.
        if (ClipboardIsUtf16(sender->GetFullversionRemote())) {
            text = Utf16LEToUtf8(data);
        } else {
            if (!IsValidUtf8(data)) {
                LogRefusal("clipboard-utf8", "[ClientWebRTCReceiveClipBoard] invalid UTF-8, dropped");
                return;
            }
            text = data;
        }
        // An empty result, for example from empty data, is not handed on.
        if (!text.empty())
            OnReceiveClipboard(sender, "CLIPTXT", text);
    } catch (const std::exception& ex) {
        LogError(std::string("[ClientWebRTCReceiveClipBoard] EX") + ex.what());
    }
}

void TQRTCDesktopControl::ClientWebRTCReceiveClipBoardHDROP(const IPeer& sender, const TBytes& data)
{
    // File lists are always taken as UTF-16LE and labelled "CLIPFILE". Data over the size cap is
    // dropped without a log.
    if (!sender || data.size() > kMaxClipboardTextBytes)
        return;
    Raise(OnReceiveClipboard, sender, "CLIPFILE", Utf16LEToUtf8(data));
}

void TQRTCDesktopControl::ClientWebRTCReceiveChatMessage(const IPeer& sender, const TBytes& data)
{
    if (!sender)
        return;
    if (!IsValidUtf8(data)) {
        LogRefusal("chat-utf8", "[ClientWebRTCReceiveChatMessage] invalid UTF-8, dropped");
        return;
    }
    Raise(OnReceiveChatMessage, sender, data);
}

void TQRTCDesktopControl::ClientWebRTCReceiveDesktopEvent(const IPeer& sender, const TBytes& data)
{
    // Empty events are dropped silently, before the UTF-8 check.
    if (!sender || data.empty())
        return;
    if (!IsValidUtf8(data)) {
        LogRefusal("event-utf8", "[ClientWebRTCReceiveDesktopEvent] Invalid UTF-8: " + std::to_string(data.size()) + " bytes");
        return;
    }
    // Input is carried out only for a controlling peer with the right to control.
    if (!AllowedToControl(sender, "DesktopEvent"))
        return;
    {
        // The last controlling peer to act is recorded before the event is raised, so handlers
        // already see it.
        std::lock_guard lock(m_settingsLock);
        m_idControlLastAction = sender->Id();
    }
    Raise(OnReceiveDesktopEvent, sender, data);
    // A failure in the peer-event notification is only logged; the desktop event has already been
    // raised by then.
    try {
        RaisePeerEvent(sender->Id(), TPerrEvent::TPE_DeskEvent);
    } catch (const std::exception& ex) {
        LogError(std::string("[ClientWebRTCReceiveDesktopEvent] _OnPeerEvent: ") + ex.what());
    }
}

void TQRTCDesktopControl::ClientWebRTCReceiveCustomScreenIcon(const IPeer& sender, const TBytes& data)
{
    if (!sender)
        return;
    const auto icon = DecodeCursorIcon(data);
    if (!icon) {
        LogRefusal("cursor", "[ClientWebRTCReceiveCustomScreenIcon] bad data " + std::to_string(data.size()));
        return;
    }
    // The cursor is applied only when a viewer exists for the sender; otherwise the decoded icon
    // is discarded.
    if (auto viewer = getViewer(sender->Id()))
        viewer->SetCustomCursor(icon->name, icon->hotX, icon->hotY, icon->png);
}

} // namespace qrtc
