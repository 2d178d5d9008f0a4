/*
 * Pure decisions behind the session window's commands. Each function maps a control name, remote
 * device code, version or count to what should be sent, shown or asked, with no widgets and no I/O
 * apart from the support-contact settings read from the environment. NavigationKeyOf feeds
 * NavigationText, ResolutionItems feeds FindResolution, and SupportContacts fills the "next
 * version" notices.
 */
#include "session/commands/UN_CommandDecisions.h"

#include "session/engine/QRTCVersionGates.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace qcmd {

namespace {

// Strips only spaces, not tabs; an empty or all-space string gives an empty result.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

std::optional<TNavKey> NavigationKeyOf(const std::string& control)
{
    static const std::map<std::string, TNavKey> keys{
        {"butFHome_C", TNavKey::Home},         {"butFRecents_C", TNavKey::Recents},
        {"butFBack_C", TNavKey::Back},         {"butFLockUnLock_C", TNavKey::Lock},
        {"butFQuickSettings_C", TNavKey::QuickSettings}, {"butFPowerOFF_C", TNavKey::Power}};
    const auto it = keys.find(control);
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

std::string NavigationText(TNavKey key)
{
    switch (key) {
    case TNavKey::Home: return "|homedc|";
    case TNavKey::Recents: return "|recentsdc|";
    case TNavKey::Back: return "|backdc|";
    case TNavKey::Lock: return "|lockdc|";
    case TNavKey::QuickSettings: return "|settingsdc|";
    case TNavKey::Power: return "|powerdc|";
    }
    // Reached only for a value outside the enumerators, and gives empty text.
    return {};
}

bool NavigationAllowed(const std::string& remoteDevice)
{
    return remoteDevice == "ADR";
}

std::optional<TMaintenancePlan> MaintenancePlanOf(const std::string& control)
{
    // Shared by the update and restart questions; the PC reboot has its own question.
    const std::string restartTail =
        " on the remote client @2 ? (the connection will be closed and will be start again in a few seconds)";
    TMaintenancePlan p;
    if (control == "scGPButton_Update") {
        p = {"CAutoUpdate", "Remote client update", "Do you want to update @1" + restartTail,
             std::chrono::milliseconds(0), "[AutoUpdate] Send Auto Update ",
             "[TDesktopView.scGPButton_UpdateClick] EX "};
    } else if (control == "scGPButton_Reboot") {
        // Only the restart moves LastContact ahead, by one second; the others leave ContactAhead
        // at zero.
        p = {"CReboot", "Confirm", "Do you want to restart @1" + restartTail, std::chrono::milliseconds(1000),
             "[TDesktopView.scGPButton_RebootClick] Send restart ", "[TDesktopView.scGPButton_RebootClick] EX "};
    } else if (control == "scGPButton_RebootPC") {
        p = {"CRebPC", "Confirm", "Are you sure you want to restart the remote PC?", std::chrono::milliseconds(0),
             "[AutoUpdate] Send SendRebootPC ", "[TDesktopView.scGPButton_RebootPCClick] EX "};
    } else {
        return std::nullopt;
    }
    return p;
}

std::string FieldSafe(std::string text)
{
    std::replace(text.begin(), text.end(), '|', '/');
    return text;
}

std::string PrivacyBanner(const TPrivacyBannerInput& in)
{
    // Organisation wins over computer name. FieldSafe runs on the joined text, so a "|" in any
    // field becomes "/".
    std::string text = in.OperatorName + "\r" + in.ControlledLine + "\r";
    if (!in.Organization.empty())
        text += in.Organization + "\r";
    else if (!in.ComputerName.empty())
        text += in.ComputerName + "\r";
    text += in.FormattedMyId + " ( " + in.Ip + " )";
    return FieldSafe(text);
}

TPrivacyAction PrivacyActionOf(bool right, int tag)
{
    // Without the right, the tag is ignored. With it, tag 1 turns privacy mode off and any other
    // tag turns it on.
    if (!right)
        return TPrivacyAction::Warn;
    return tag == 1 ? TPrivacyAction::TurnOff : TPrivacyAction::TurnOn;
}

TPrivacyLook PrivacyLook(bool on)
{
    if (on)
        return {"Turn Off Privacy Mode", 1, 0x051F78};
    return {"Turn On Privacy Mode", 0, 0x0C43F4};
}

const std::vector<std::string>& QualityItems()
{
    static const std::vector<std::string> items{
        "Best responsiveness (slow connections)", "Higher video quality (sharper)",
        "Balanced between frame rate and quality", "Higher frame rate (smoother)", "Ultra (best)"};
    return items;
}

TQualityPlan QualityPlanOf(const std::string& remoteDevice, bool hasPeer, int64_t remoteVersion, int level)
{
    TQualityPlan plan;
    // A remote other than "PC", or no peer, gives the default plan with neither box nor label.
    if (remoteDevice != "PC" || !hasPeer)
        return plan;
    if (qrtc::HasQualityBox(remoteVersion)) {
        plan.ShowBox = true;
        plan.FirstItemEnabled = qrtc::OffersResponsiveQuality(remoteVersion);
        // Levels 1 to 5 select items 0 to 4; any other level leaves the selection at -1.
        if (level >= 1 && level <= 5)
            plan.SelectedIndex = level - 1;
        return plan;
    }
    plan.ShowLabel = true;
    // Older remotes get a label instead of the box. Only levels 1 to 4 have text there, so level 3
    // shows "Balanced between frame rate and quality" and level 5 shows an empty label.
    if (level >= 1 && level <= 4)
        plan.LabelText = QualityItems()[static_cast<size_t>(level - 1)];
    return plan;
}

std::string FormatResolution(const std::string& width, const std::string& height)
{
    char text[64];
    // The width is left-justified and the height right-justified, each in five columns and cut at
    // 20 characters; the buffer holds the longest result.
    std::snprintf(text, sizeof text, "%-5.20sx%5.20s", width.c_str(), height.c_str());
    return text;
}

std::string FormatResolution(int width, int height)
{
    return FormatResolution(std::to_string(width), std::to_string(height));
}

std::vector<TResolutionItem> ResolutionItems(const TQRTCScreenResolutions& list)
{
    std::vector<TResolutionItem> items;
    for (const TQRTCScreenResolution& r : list) {
        const auto x = r.Name.find('x');
        // Skips names with no "x" or with a second "x", such as "1920x1080x2".
        if (x == std::string::npos || r.Name.find('x', x + 1) != std::string::npos)
            continue;
        // Spaces around each part are trimmed before reformatting: "1920 x 1080" gives "1920" and
        // "1080".
        const std::string w = Trim(r.Name.substr(0, x)), h = Trim(r.Name.substr(x + 1));
        if (w.empty() || h.empty() || r.id.empty())
            continue;
        items.push_back({r.id, FormatResolution(w, h)});
    }
    return items;
}

int FindResolution(const std::vector<TResolutionItem>& items, int width, int height)
{
    // Both sides are trimmed, so alignment padding does not affect the match.
    const std::string wanted = Trim(FormatResolution(width, height));
    for (size_t i = 0; i < items.size(); ++i)
        if (Trim(items[i].Caption) == wanted)
            return static_cast<int>(i);
    return -1;
}

TMonitorStrip MonitorStripOf(int count, int active)
{
    TMonitorStrip strip;
    // One monitor or none leaves the defaults: no buttons and a panel width of 10.
    if (count <= 1)
        return strip;
    strip.Buttons = count;
    strip.ActiveNumber = active + 1;
    // Three monitors with the first one active give three buttons, button 1 highlighted, and a
    // panel 105 wide.
    strip.PanelWidth = kMonitorButtonSpan * count;
    return strip;
}

std::optional<int> MonitorRequestOf(int number, int count, int active)
{
    // With count 3 and active 1, number 2 gives nullopt because monitor 1 (0-based) is already
    // shown, while number 3 gives 2.
    if (number < 1 || number > count || number - 1 == active)
        return std::nullopt;
    return number - 1;
}

TSupportContacts SupportContacts()
{
    const char* email = std::getenv("QORA_SUPPORT_EMAIL");
    const char* site = std::getenv("QORA_SUPPORT_SITE");
    // A variable that is set but empty counts as unset.
    return {email && *email ? email : "your support contact", site && *site ? site : "the product's web site"};
}

std::optional<TNotice> FileTransferNoticeOf(bool viewOnly, bool shareFiles, const std::string& remoteDevice,
                                            const std::string& ownDevice)
{
    // The checks run in this order, so view-only wins over disabled sharing.
    if (viewOnly)
        return TNotice{true,
                       "The remote computer has explicitly disabled the mouse and keyboard control, therefore file "
                       "transfer is disabled too",
                       {}};
    if (!shareFiles)
        return TNotice{true, "The remote computer has explicitly disabled file transfer", {}};
    // A remote other than "PC" or "MAC" gets this notice unless this side is "LNX". "IOS" is named
    // iOS, and any other device is named Android.
    if (remoteDevice != "PC" && remoteDevice != "MAC" && ownDevice != "LNX") {
        const TSupportContacts c = SupportContacts();
        return TNotice{false,
                       "File transfer between Windows and @1 will be available in the next version. For more "
                       "information please send an email to @2 or visit @3",
                       {remoteDevice == "IOS" ? "iOS" : "Android", c.Email, c.Site}};
    }
    return std::nullopt;
}

std::optional<TNotice> SwitchConnectionNoticeOf(const std::string& remoteDevice)
{
    // Any device but "PC", including an empty code, gets the notice.
    if (remoteDevice == "PC")
        return std::nullopt;
    const TSupportContacts c = SupportContacts();
    return TNotice{false,
                   "Switch between Windows and MacOS will be available in the next version. For more information "
                   "please send an email to @1 or visit @2",
                   {c.Email, c.Site}};
}

std::optional<TNotice> AddressBookNoticeOf(bool alreadyInBook, bool notAllowed)
{
    // Already being in the book is reported as a notice before the permission warning is
    // considered.
    if (alreadyInBook)
        return TNotice{false, "The remote computer is already in your address book", {}};
    if (notAllowed)
        return TNotice{true,
                       "The remote computer has explicitly disabled the permission to be added to an address book",
                       {}};
    return std::nullopt;
}

std::string TaggedTitle(const std::string& tag, const std::string& title)
{
    if (tag.empty())
        return title;
    return "<" + tag + "> " + title;
}

TElevationCredentials SplitDomainUser(const std::string& userField, const std::string& password,
                                      const std::string& dialogDomain)
{
    // Splits at the first backslash: "work\ops" gives domain "work" and user "ops". Without a
    // backslash, the field and the dialog's domain are kept as given.
    TElevationCredentials c{userField, password, dialogDomain};
    const auto slash = userField.find('\\');
    if (slash != std::string::npos) {
        c.Domain = userField.substr(0, slash);
        c.User = userField.substr(slash + 1);
    }
    return c;
}

std::string CredentialErrorName(int code)
{
    switch (code) {
    case 87: return "ERROR_INVALID_PARAMETER";
    case 1004: return "ERROR_INVALID_FLAGS";
    case 1223: return "ERRROR_CANCELLED";
    case 1312: return "ERROR_NO_SUCH_LOGON_SESSION";
    // Codes not listed get the default text.
    default: return "ERRROR_UNKNOW";
    }
}

} // namespace qcmd
