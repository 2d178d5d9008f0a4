// What the window's toolbar and menu commands do, decided without widgets:
// which control sends which text, which gate stops it, how the privacy
// banner, the quality box, the monitor strip and the resolution list look.
#pragma once

#include "session/protocol/QRTCInterfaces.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qcmd {

// ---- mobile device keys (side menu of an "ADR" remote) ----
enum class TNavKey { Home, Recents, Back, Lock, QuickSettings, Power };
// The key of a side-menu control ("butFHome_C" ...); nullopt for others.
std::optional<TNavKey> NavigationKeyOf(const std::string& control);
// "|homedc|", "|recentsdc|", ...
std::string NavigationText(TNavKey key);
// Only an Android remote has these keys.
bool NavigationAllowed(const std::string& remoteDevice);
// How far ahead LastContact moves before a key (the device may pause).
inline constexpr std::chrono::milliseconds kNavigationContactAhead{1000};

// ---- maintenance (update, restart, reboot) ----
struct TMaintenancePlan {
    std::string SubCommand;          // "CAutoUpdate", "CReboot", "CRebPC"
    std::string Title;               // confirmation caption
    std::string Question;            // English, "@1" product, "@2" remote id
    std::chrono::milliseconds ContactAhead{0};
    std::string LogLine;             // logged with the LastContact time
    std::string ErrorTag;
};
std::optional<TMaintenancePlan> MaintenancePlanOf(const std::string& control);

// ---- privacy mode ----
// "|" would shift the fields of the command: it becomes "/".
std::string FieldSafe(std::string text);
struct TPrivacyBannerInput {
    std::string OperatorName;
    std::string ControlledLine;      // "This computer is being remotely controlled by", translated
    std::string Organization;
    std::string ComputerName;
    std::string FormattedMyId;
    std::string Ip;
};
// The lines joined by CR: operator, the translated line, organisation (or
// else computer name) when known, then id " ( " ip " )". Field-safe.
std::string PrivacyBanner(const TPrivacyBannerInput& in);
enum class TPrivacyAction { Warn, TurnOff, TurnOn };
// right: the remote offers privacy mode; tag: the button's (1 = shown on).
TPrivacyAction PrivacyActionOf(bool right, int tag);
struct TPrivacyLook {
    std::string Hint;                // English
    int Tag = 0;
    uint32_t ColourBGR = 0;
};
TPrivacyLook PrivacyLook(bool on);

// ---- video-quality box ----
struct TQualityPlan {
    bool ShowBox = false;
    bool ShowLabel = false;
    bool FirstItemEnabled = true;
    int SelectedIndex = -1;          // 0..4 in the box
    std::string LabelText;           // English level name for the label
};
// The five items' texts in order (English).
const std::vector<std::string>& QualityItems();
TQualityPlan QualityPlanOf(const std::string& remoteDevice, bool hasPeer, int64_t remoteVersion, int level);

// ---- monitors and resolutions ----
// "%-5sx%5s": 1920 x 1080 -> "1920 x 1080", 800 x 600 -> "800  x  600".
std::string FormatResolution(const std::string& width, const std::string& height);
std::string FormatResolution(int width, int height);
struct TResolutionItem {
    std::string Id;                  // as the remote sent it with the entry
    std::string Caption;             // formatted
};
// One item per entry whose name splits into exactly two non-empty parts at
// "x"; others are skipped (no blank items).
std::vector<TResolutionItem> ResolutionItems(const TQRTCScreenResolutions& list);
// First item whose trimmed caption is the size; -1 when none.
int FindResolution(const std::vector<TResolutionItem>& items, int width, int height);

struct TMonitorStrip {
    int Buttons = 0;                 // 0 when one monitor (or none)
    int ActiveNumber = 0;            // 1-based, the highlighted button
    int PanelWidth = 10;
};
inline constexpr int kMonitorButtonSpan = 31 + 2 + 2; // width + both margins
TMonitorStrip MonitorStripOf(int count, int active);
// The 0-based monitor a press of button `number` (1-based) asks for;
// nullopt when it is beyond the count or already active.
std::optional<int> MonitorRequestOf(int number, int count, int active);

// ---- notices of the commands that open windows ----
// Where the "next version" notices send the operator: QORA_SUPPORT_EMAIL
// and QORA_SUPPORT_SITE, else neutral texts.
struct TSupportContacts {
    std::string Email, Site;
};
TSupportContacts SupportContacts();
struct TNotice {
    bool Warning = false;            // else a notice
    std::string Text;                // English, "@n" filled from Params
    std::vector<std::string> Params;
};
// File transfer: nullopt when the window may open.
std::optional<TNotice> FileTransferNoticeOf(bool viewOnly, bool shareFiles, const std::string& remoteDevice,
                                            const std::string& ownDevice);
// Switch connection (only while Connected): nullopt for a "PC".
std::optional<TNotice> SwitchConnectionNoticeOf(const std::string& remoteDevice);
// Add to address book: nullopt when the group dialog may open.
std::optional<TNotice> AddressBookNoticeOf(bool alreadyInBook, bool notAllowed);

// ---- title ----
// "<" + tag + "> " + title; an empty tag leaves the title.
std::string TaggedTitle(const std::string& tag, const std::string& title);

// ---- elevation ----
struct TElevationCredentials {
    std::string User, Password, Domain;
};
// "domain\user" is split; otherwise the dialog's domain stays.
TElevationCredentials SplitDomainUser(const std::string& userField, const std::string& password,
                                      const std::string& dialogDomain);
// The credential prompt's log text for a failure code.
std::string CredentialErrorName(int code);
inline constexpr int kCredentialCancelled = 1223;

} // namespace qcmd
