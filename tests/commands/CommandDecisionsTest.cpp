// The window's command decisions without a display: wire texts, gates, the
// privacy banner, quality box by version, monitor strip, resolution list,
// screenshot files on an injected clock, remembered choices.
#include "TempFolder.h"

#include "session/commands/UN_CommandDecisions.h"
#include "session/commands/UN_ScreenshotFile.h"
#include "session/commands/UN_ViewerOptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace qcmd;

// Each of the six navigation controls maps to a key whose wire text is a pipe-framed command. Any
// other control gives no key, and only the device type "ADR" passes the gate; the empty type is
// refused.
TEST(CommandDecisions, DeviceKeysOnlyForAndroid)
{
    const std::pair<const char*, const char*> rows[] = {
        {"butFHome_C", "|homedc|"},         {"butFRecents_C", "|recentsdc|"},
        {"butFBack_C", "|backdc|"},         {"butFLockUnLock_C", "|lockdc|"},
        {"butFQuickSettings_C", "|settingsdc|"}, {"butFPowerOFF_C", "|powerdc|"}};
    for (const auto& [control, text] : rows) {
        const auto key = NavigationKeyOf(control);
        ASSERT_TRUE(key) << control;
        EXPECT_EQ(NavigationText(*key), text);
    }
    EXPECT_FALSE(NavigationKeyOf("butFVMenuSendCTRL"));
    EXPECT_TRUE(NavigationAllowed("ADR"));
    for (const char* d : {"PC", "MAC", "LNX", "IOS", ""})
        EXPECT_FALSE(NavigationAllowed(d)) << d;
}

// Each maintenance button maps to a sub-command, a contact time set ahead and a dialog title. Only
// the reboot plan sets 1000 ms ahead, and its question keeps the @1 and @2 placeholders.
TEST(CommandDecisions, MaintenanceCommandsAndContactTimes)
{
    struct Row {
        const char* control;
        const char* sub;
        int aheadMs;
        const char* title;
    } rows[] = {{"scGPButton_Update", "CAutoUpdate", 0, "Remote client update"},
                {"scGPButton_Reboot", "CReboot", 1000, "Confirm"},
                {"scGPButton_RebootPC", "CRebPC", 0, "Confirm"}};
    for (const Row& r : rows) {
        const auto plan = MaintenancePlanOf(r.control);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->SubCommand, r.sub);
        EXPECT_EQ(plan->ContactAhead.count(), r.aheadMs);
        EXPECT_EQ(plan->Title, r.title);
    }
    EXPECT_EQ(MaintenancePlanOf("scGPButton_Reboot")->Question,
              "Do you want to restart @1 on the remote client @2 ? (the connection will be closed and will be start "
              "again in a few seconds)");
    EXPECT_FALSE(MaintenancePlanOf("scGPButton_FitToWindow"));
}

TEST(CommandDecisions, PrivacyBannerLinesAndFieldSafety)
{
    TPrivacyBannerInput in{"Ann", "This computer is being remotely controlled by", "Org", "PC-1", "987 654 321",
                           "10.0.0.1"};
    // The organization line is used when set and the computer name otherwise; with both empty the
    // line is left out.
    EXPECT_EQ(PrivacyBanner(in), "Ann\rThis computer is being remotely controlled by\rOrg\r987 654 321 ( 10.0.0.1 )");
    in.Organization.clear();
    EXPECT_EQ(PrivacyBanner(in), "Ann\rThis computer is being remotely controlled by\rPC-1\r987 654 321 ( 10.0.0.1 )");
    in.ComputerName.clear();
    in.OperatorName = "A|nn";
    // A "|" would shift the command's fields.
    EXPECT_EQ(PrivacyBanner(in), "A/nn\rThis computer is being remotely controlled by\r987 654 321 ( 10.0.0.1 )");
    // Every pipe becomes a slash, including adjacent pairs.
    EXPECT_EQ(FieldSafe("|x||"), "/x//");

    // The first argument chooses between a warning and a toggle; when it is true, the second picks
    // on (0) or off (1).
    EXPECT_EQ(PrivacyActionOf(false, 0), TPrivacyAction::Warn);
    EXPECT_EQ(PrivacyActionOf(false, 1), TPrivacyAction::Warn);
    EXPECT_EQ(PrivacyActionOf(true, 0), TPrivacyAction::TurnOn);
    EXPECT_EQ(PrivacyActionOf(true, 1), TPrivacyAction::TurnOff);
    EXPECT_EQ(PrivacyLook(true).ColourBGR, 0x051F78u);
    EXPECT_EQ(PrivacyLook(true).Tag, 1);
    EXPECT_EQ(PrivacyLook(true).Hint, "Turn Off Privacy Mode");
    EXPECT_EQ(PrivacyLook(false).ColourBGR, 0x0C43F4u);
    EXPECT_EQ(PrivacyLook(false).Hint, "Turn On Privacy Mode");
}

// With a PC peer, 40701001 shows only the label, 40701002 through 40704000 show the box with its
// first item disabled, and 40704001 enables that item. A MAC device or no peer shows neither.
TEST(CommandDecisions, QualityBoxByDeviceAndVersion)
{
    struct Row {
        const char* device;
        bool peer;
        int64_t version;
        bool box, label, firstEnabled;
    } rows[] = {{"PC", true, 40701001, false, true, true},   {"PC", true, 40701002, true, false, false},
                {"PC", true, 40704000, true, false, false},  {"PC", true, 40704001, true, false, true},
                {"MAC", true, 40805001, false, false, true}, {"PC", false, 40805001, false, false, true}};
    for (const Row& r : rows) {
        const TQualityPlan p = QualityPlanOf(r.device, r.peer, r.version, 5);
        EXPECT_EQ(p.ShowBox, r.box) << r.version << r.device;
        EXPECT_EQ(p.ShowLabel, r.label) << r.version;
        EXPECT_EQ(p.FirstItemEnabled, r.firstEnabled) << r.version;
    }
    // Level 5 selects index 4, one below the level.
    EXPECT_EQ(QualityPlanOf("PC", true, 40805001, 5).SelectedIndex, 4);
    EXPECT_EQ(QualityPlanOf("PC", true, 40701001, 2).LabelText, "Higher video quality (sharper)");
    // The label names levels 1..4 only.
    EXPECT_EQ(QualityPlanOf("PC", true, 40701001, 5).LabelText, "");
}

TEST(CommandDecisions, ResolutionListKeepsTheRemotesIds)
{
    // Width and height are padded to four characters, the width on the right and the height on the
    // left.
    EXPECT_EQ(FormatResolution(1920, 1080), "1920 x 1080");
    EXPECT_EQ(FormatResolution(800, 600), "800  x  600");
    // A malformed middle entry is skipped; the items after it keep their ids.
    const TQRTCScreenResolutions list{{"0", "1280x720"}, {"1", "1024"}, {"2", "800x600"}, {"3", "x"},
                                      {"4", "640x360x2"}, {"5", "640x360"}};
    // "1024", "x" and "640x360x2" are not width-x-height pairs and are dropped, leaving ids 0, 2
    // and 5.
    const auto items = ResolutionItems(list);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Id, "0");
    EXPECT_EQ(items[1].Id, "2");
    EXPECT_EQ(items[1].Caption, "800  x  600");
    EXPECT_EQ(items[2].Id, "5");
    // The result is an index into the items, not the remote's id: 800x600 is item 1 with id "2".
    // No match gives -1.
    EXPECT_EQ(FindResolution(items, 800, 600), 1);
    EXPECT_EQ(FindResolution(items, 1024, 768), -1);
}

TEST(CommandDecisions, MonitorStripAndRequests)
{
    // One monitor or none gives no buttons, and a single monitor still gets a panel 10 wide.
    EXPECT_EQ(MonitorStripOf(1, 0).Buttons, 0);
    EXPECT_EQ(MonitorStripOf(1, 0).PanelWidth, 10);
    EXPECT_EQ(MonitorStripOf(0, 0).Buttons, 0);
    const TMonitorStrip three = MonitorStripOf(3, 1);
    EXPECT_EQ(three.Buttons, 3);
    // The active monitor is shown one-based: active 1 gives number 2.
    EXPECT_EQ(three.ActiveNumber, 2);
    EXPECT_EQ(three.PanelWidth, 3 * kMonitorButtonSpan);

    struct Row {
        int number, count, active;
        std::optional<int> sent;
    } rows[] = {{2, 2, 0, 1}, {1, 2, 0, std::nullopt}, {3, 2, 0, std::nullopt}, {1, 2, 1, 0}, {0, 2, 1, std::nullopt}};
    for (const Row& r : rows)
        EXPECT_EQ(MonitorRequestOf(r.number, r.count, r.active), r.sent) << r.number << "/" << r.count;
}

TEST(CommandDecisions, NoticesOfTheWindowCommands)
{
    // The contacts come from these environment variables when a notice is built, as the fallback
    // after unsetenv shows.
    setenv("QORA_SUPPORT_EMAIL", "help@example.org", 1);
    setenv("QORA_SUPPORT_SITE", "example.org", 1);
    EXPECT_TRUE(FileTransferNoticeOf(true, true, "PC", "PC")->Warning);
    EXPECT_EQ(FileTransferNoticeOf(false, false, "PC", "PC")->Text,
              "The remote computer has explicitly disabled file transfer");
    // With the first flag false and the second true, "IOS" or "ADR" against "PC" gives an
    // informational notice naming the platform. "ADR" against "LNX" and "MAC" against "PC" give
    // none.
    const auto ios = FileTransferNoticeOf(false, true, "IOS", "PC");
    ASSERT_TRUE(ios);
    EXPECT_FALSE(ios->Warning);
    EXPECT_EQ(ios->Params, (std::vector<std::string>{"iOS", "help@example.org", "example.org"}));
    EXPECT_EQ(FileTransferNoticeOf(false, true, "ADR", "PC")->Params[0], "Android");
    EXPECT_FALSE(FileTransferNoticeOf(false, true, "ADR", "LNX"));
    EXPECT_FALSE(FileTransferNoticeOf(false, true, "MAC", "PC"));
    EXPECT_FALSE(SwitchConnectionNoticeOf("PC"));
    EXPECT_EQ(SwitchConnectionNoticeOf("MAC")->Params, (std::vector<std::string>{"help@example.org", "example.org"}));
    EXPECT_FALSE(AddressBookNoticeOf(true, true)->Warning);
    EXPECT_TRUE(AddressBookNoticeOf(false, true)->Warning);
    EXPECT_FALSE(AddressBookNoticeOf(false, false));
    unsetenv("QORA_SUPPORT_EMAIL");
    EXPECT_EQ(SupportContacts().Email, "your support contact");
}

TEST(CommandDecisions, TitleTagAndCredentials)
{
    EXPECT_EQ(TaggedTitle("urgent", "host (123)"), "<urgent> host (123)");
    EXPECT_EQ(TaggedTitle("", "host (123)"), "host (123)");
    const auto split = SplitDomainUser("CORP\\admin", "pw", "OTHER");
    EXPECT_EQ(split.Domain, "CORP");
    EXPECT_EQ(split.User, "admin");
    const auto plain = SplitDomainUser("admin", "pw", "OTHER");
    EXPECT_EQ(plain.Domain, "OTHER");
    EXPECT_EQ(plain.User, "admin");
    // Names are compared exactly as spelled; an unlisted code, 5 here, maps to the unknown name.
    EXPECT_EQ(CredentialErrorName(kCredentialCancelled), "ERRROR_CANCELLED");
    EXPECT_EQ(CredentialErrorName(5), "ERRROR_UNKNOW");
}

TEST(Screenshot, PathNameAndPixelsOnAnInjectedClock)
{
    const una::TLocalTime at{2024, 1, 31, 14, 3, 27, 512};
    // The folder is root/id/yyyy-mm/. The file is dd-hh_mm_ss followed by three millisecond
    // digits, so 14:03:27.512 gives "31-14_03_27512.bmp".
    const TScreenshotPath p = ScreenshotPathOf("/snaps", "123456789", at);
    EXPECT_EQ(p.Folder, "/snaps/123456789/2024-01/");
    EXPECT_EQ(p.File, "/snaps/123456789/2024-01/31-14_03_27512.bmp");
    // An id that could climb out of the folder names nothing.
    EXPECT_TRUE(ScreenshotPathOf("/snaps", "../x", at).File.empty());

    qora::test::TempFolder root("qora-shot");
    const int w = 3, h = 2;
    std::vector<uint8_t> bgra;
    for (int i = 0; i < w * h; ++i)
        bgra.insert(bgra.end(), {uint8_t(10 * i), uint8_t(20 + i), uint8_t(200 - i), 255});
    std::string opened;
    TScreenshotTaker::TDeps deps;
    // The clock and the frame source are injected, so the file name and the pixels are fixed.
    deps.Clock = [at] { return una::FromLocalTime(at); };
    deps.WithFrame = [&](const std::function<void(const TScreenPixels&)>& use) {
        use(TScreenPixels{bgra.data(), bgra.size(), w, h, 0});
        return true;
    };
    deps.OpenFolder = [&](const std::string& folder) { opened = folder; };
    const TScreenshotResult r = TScreenshotTaker(deps).Take(root.Path().string(), "123456789");
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.File, root.Path().string() + "/123456789/2024-01/31-14_03_27512.bmp");
    EXPECT_EQ(opened, root.Path().string() + "/123456789/2024-01/");

    std::ifstream f(r.File, std::ios::binary);
    const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 54 bytes of headers (14 file, 40 info) come before the 4 bytes of each pixel.
    ASSERT_GE(bmp.size(), 54u + w * h * 4);
    auto u32 = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(u32(18), uint32_t(w));
    EXPECT_EQ(bmp[28], 32); // bits per pixel
    const size_t offset = u32(10);
    // A positive height in the info header means rows are stored bottom-up, so frame row y is file
    // row h-1-y.
    const bool bottomUp = static_cast<int32_t>(u32(22)) > 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t row = bottomUp ? static_cast<size_t>(h - 1 - y) : static_cast<size_t>(y);
            const size_t file = offset + (row * w + x) * 4, frame = (static_cast<size_t>(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(bmp[file + c], bgra[frame + c]) << x << "," << y << " c" << c;
        }

    // No frame: nothing saved, nothing opened, the reason given.
    opened.clear();
    deps.WithFrame = [](const std::function<void(const TScreenPixels&)>&) { return false; };
    const TScreenshotResult none = TScreenshotTaker(deps).Take(root.Path().string(), "123456789");
    EXPECT_FALSE(none.Ok);
    EXPECT_FALSE(none.Error.empty());
    EXPECT_TRUE(opened.empty());
}

TEST(ViewerOptions, RoundTripPrivateAndMalformedFiles)
{
    qora::test::TempFolder root("qora-options");
    TViewerOptions options(root.Path().string());
    // Load fails while no file exists yet.
    EXPECT_FALSE(options.Load());
    options.SetBool(kOptionOriginalSize, true);
    ASSERT_TRUE(options.Save());
    struct stat st {};
    ASSERT_EQ(::stat(options.Path().c_str(), &st), 0);
    // The options file is saved with owner-only permissions, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TViewerOptions again(root.Path().string());
    ASSERT_TRUE(again.Load());
    EXPECT_TRUE(again.GetBool(kOptionOriginalSize, false));

    // A top-level array, truncated JSON, a valid object behind 70000 bytes of padding, and
    // 100-deep nesting each fail to load and leave no value.
    for (const std::string& bad : {std::string("[1,2]"), std::string("{\"a\":"), std::string(70000, ' ') + "{}",
                                   std::string(100, '[') + std::string(100, ']')}) {
        std::ofstream(options.Path(), std::ios::trunc) << bad;
        TViewerOptions read(root.Path().string());
        EXPECT_FALSE(read.Load());
        EXPECT_FALSE(read.Get(kOptionOriginalSize));
    }
}
