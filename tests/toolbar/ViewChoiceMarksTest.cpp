// The side menu's view-choice marks follow the choice in use when the
// operator's remembered choice ("ViewerOptions") is applied at HELLO: the
// menu is already built by then (HELLO's early steps update the buttons),
// so the marks must be refreshed, not left until the next click. One window
// per process: each case runs as its own test.
#include "TempFolder.h"
#include "ViewerProcess.h"
#include "WindowTestHelpers.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "hostlink/transport/UN_PIpeServer.h"
#include "session/commands/UN_ViewerOptions.h"
#include "session/core/QRTCViewerSession.h"
#include "session/display/QRTCWinViewer.h"
#include "ui/Main.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string g_lang;

using qora::test::PumpUntil;

struct TCase {
    const char* remembered; // nullptr: nothing remembered
    const char* bold;       // the one view button in bold
    bool statistics;        // the statistics box checked
};

class ViewChoiceMarks : public testing::TestWithParam<TCase> {};

TEST_P(ViewChoiceMarks, FollowTheChoiceAppliedAtHello)
{
    const TCase c = GetParam();
    qora::test::TempFolder root("qora-marks");
    const std::string base = root.Path().string() + "/";
    fs::create_directories(base + "programdata/Logs");
    fs::copy(g_lang, base + "programdata/Lang", fs::copy_options::recursive);
    for (const char* d : {"user", "temp", "desktop", "runtime"})
        fs::create_directories(base + d);
    fs::permissions(base + "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("QORA_PROGRAM_DATA_DIR", (base + "programdata").c_str(), 1);
    setenv("QORA_USER_DATA_DIR", (base + "user").c_str(), 1);
    setenv("QORA_TEMP_DIR", (base + "temp").c_str(), 1);
    setenv("QORA_DESKTOP_DIR", (base + "desktop").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "runtime").c_str(), 1);
    GF_SetGlobalvars();
    GV_IdHost = "123456789";
    GV_MyID = "987654321";
    GV_Device = "PC";
    if (c.remembered) {
        qcmd::TViewerOptions options(GV_UserDataPath);
        options.SetBool(c.remembered, true);
        ASSERT_TRUE(options.Save());
    }

    auto* view = new TDesktopView; // left to the process's end, as the program does
    qora::test::PipeClient pipe;
    ASSERT_TRUE(pipe.Connect(view->PipeServer()->SocketPath(), 5s));
    ASSERT_TRUE(pipe.SendLine(R"({"command":"HELLO","Rendering":"RenderD2D","fitToWindowAtConnection":"1",)"
                              R"("ConfirmClosing":"0","PromptForNote":"0","language":"EN"})"));
    ASSERT_TRUE(PumpUntil([view] { return view->isVisible(); }, 20s)) << "HELLO shows the window";

    const auto viewer = view->Session()->ViewerComponent();
    const std::string remembered = c.remembered ? c.remembered : "";
    EXPECT_EQ(viewer->IntegerScaling(), remembered == qcmd::kOptionIntegerScaling);
    EXPECT_EQ(viewer->Lock1To1MAX(), remembered == qcmd::kOptionOriginalSize);
    for (const char* name : {"scGPButton_FitToWindow", "scGPButton_OriginalSize", "scGPButton_IntegerScaling"}) {
        auto* b = view->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->font().bold(), std::string(name) == c.bold) << name;
    }
    auto* stats = view->findChild<QPushButton*>("scGPButton_Statistics");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->isChecked(), c.statistics);
    EXPECT_EQ(view->Session()->StatsOverlayShown(), c.statistics);
}

INSTANTIATE_TEST_SUITE_P(Remembered, ViewChoiceMarks,
                         testing::Values(TCase{nullptr, "scGPButton_FitToWindow", false},
                                         TCase{qcmd::kOptionOriginalSize, "scGPButton_OriginalSize", false},
                                         TCase{qcmd::kOptionIntegerScaling, "scGPButton_IntegerScaling", false},
                                         TCase{qcmd::kOptionShowStatistics, "scGPButton_FitToWindow", true}));

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LANG_DIR [gtest options]\n", argv[0]);
        return 2;
    }
    g_lang = argv[1];
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The window and its session end with the process, as in the program.
    std::_Exit(result);
}
