/*
 * Routes a received clipboard by the sender's version. For newer remotes the clipboard is cached,
 * and SetClipboardFromCache turns it into a message for the host application; older remotes put
 * text straight on the local clipboard. Free functions decide what the window sends on activation
 * and on leaving, and how outgoing text is encoded and whether it fits. Every outside effect goes
 * through a hook, and a missing hook makes its step do nothing.
 */
#include "session/core/QRTCClipboardFlow.h"

#include "hostlink/UN_PipeMessages.h"
#include "session/engine/QRTCVersionGates.h"
#include "session/protocol/QRTCPacketCodec.h"

TQRTCClipboardFlow::TQRTCClipboardFlow(THooks hooks) : m_hooks(std::move(hooks)) {}

void TQRTCClipboardFlow::Log(const std::string& text, bool error) const
{
    if (m_hooks.Log)
        m_hooks.Log(text, error);
}

void TQRTCClipboardFlow::OnReceiveClipboard(const TClipSender& sender, const std::string& format,
                                            const std::string& values)
{
    const std::string tag = "[TDesktopView.QORADeskControlReceiveClipboard] ";
    try {
        // A "READ" event stores nothing of its own; it only hands on what is already cached.
        if (qrtc::ClipboardIsUtf16(static_cast<int>(sender.version))) {
            if (format == GC_CLIPKIND_READ) {
                SetClipboardFromCache(sender.device);
                return;
            }
            m_cache.setClip(sender.id, format, values);
            // Only a host sender's clipboard is handed on at once, and only while the window is
            // active. Otherwise it waits in the cache for a later READ, and a newer clipboard
            // replaces it. The inner catch logs a failed hand-on under its own text.
            if (sender.isHost && m_windowActive) {
                try {
                    SetClipboardFromCache(sender.device);
                } catch (const std::exception& e) {
                    Log(tag + "CFU_SetClipboardFromCache  ex " + e.what(), true);
                }
            }
            return;
        }
        // Older remotes: their text goes on the local clipboard at once.
        if (format == GC_CLIPKIND_TXT && m_hooks.PutOnLocalClipboard)
            m_hooks.PutOnLocalClipboard(values);
    } catch (const std::exception& e) {
        Log(tag + "ex " + e.what(), true);
    }
}

void TQRTCClipboardFlow::SetClipboardFromCache(const std::string& device)
{
    // Take empties the cache even when no message results (no SendToHost hook, or a kind other
    // than text or file list), so an entry is handed on at most once.
    const auto entry = m_cache.Take();
    if (!entry || !m_hooks.SendToHost)
        return;
    if (entry->format == GC_CLIPKIND_TXT) {
        m_hooks.SendToHost(GF_MsgPREPARECLIPTXT(entry->id, device, entry->text));
    } else if (entry->format == GC_CLIPKIND_FILE) {
        std::string error;
        // The file-list message may come back with an error text; that text is logged, and the
        // message is still sent when it is not empty.
        const std::string msg = GF_MsgPREPARECLIPFILE(entry->id, device, entry->text, &error);
        if (!error.empty())
            Log(error, true);
        if (!msg.empty())
            m_hooks.SendToHost(msg);
    }
    // Other kinds ("ACSPEPASTE") hand on nothing.
}

// Example: a folder "a" then a file "b" give ".a", NUL, "b", NUL, NUL. An empty list gives a
// single NUL.
std::string BuildOlderClipboardFileList(const std::vector<TLocalClipPath>& paths)
{
    std::string list;
    for (const auto& p : paths) {
        if (p.isFolder)
            list += '.';
        list += p.path;
        list += '\0';
    }
    list += '\0';
    return list;
}

std::vector<TClipboardSend> ClipboardOnActivation(int64_t version, const std::string& localText,
                                                  const std::vector<TLocalClipPath>& files)
{
    // Only versions that ActivationPushesClipboard rejects get the command. For the others nothing
    // is sent when the local text is empty, even with files listed, and a file list always follows
    // the text.
    if (!qrtc::ActivationPushesClipboard(version))
        return {{TClipboardSend::Kind::Command, "|RECBR|"}};
    if (localText.empty())
        return {};
    std::vector<TClipboardSend> sends{{TClipboardSend::Kind::Text, localText}};
    if (!files.empty())
        sends.push_back({TClipboardSend::Kind::FileList, BuildOlderClipboardFileList(files)});
    return sends;
}

TClipboardLeave ClipboardOnLeaving(int64_t version, const std::string& cachedFormat)
{
    if (qrtc::LeavingFetchesClipboard(version))
        return TClipboardLeave::GetClip;
    return cachedFormat == GC_CLIPKIND_FILE ? TClipboardLeave::HandOnFiles : TClipboardLeave::Nothing;
}

TClipboardTextPlan PlanClipboardText(const std::string& utf8, int64_t version)
{
    TClipboardTextPlan plan;
    // The size is measured after encoding, so with UTF-16LE plain ASCII text counts two bytes per
    // character. Refusal applies only when the extended form is unavailable: text one byte over
    // kClipboardFragmentBytes is refused without it and accepted with it.
    plan.bytes = qrtc::ClipboardTextIsUtf8(version) ? utf8 : una::Utf8ToUtf16LE(utf8);
    plan.extended = qrtc::ClipboardUsesExtended(version);
    // A "4" message carries at most one fragment: longer text would arrive cut.
    plan.refused = !plan.extended && plan.bytes.size() > qrtc::kClipboardFragmentBytes;
    return plan;
}
