/*
 * Exercises the viewer's start-up helpers against fixed inputs. GF_GetCmdParam and its integer
 * form pull "-key=value" options out of a raw command line, and GF_FormatID groups ID digits by
 * three. The ICE credential helpers turn text into hex and back with an eight-byte key that an
 * environment variable can replace. GF_SetGlobalvars derives folders from environment overrides,
 * and the startup checks judge arguments and display settings. Every test that sets an environment
 * variable unsets it again, so later tests read the process environment without it.
 */
#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "app/UN_StartupChecks.h"
#include "support/UNA_TxtFileLog.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct CmdCase {
    const char* line;
    const char* key;
    const char* expected;
};

TEST(CommandLine, SplittingRules)
{
    // The trailing blank separates the executable path from the options appended to it, as on a
    // real command line.
    const char* exe = "/opt/viewer/bin/QRDeskopViewer ";
    const CmdCase cases[] = {
        {"-idhost=123456789 -language=EN -debug=1", "idhost", "123456789"},
        {"-idhost=123456789 -language=EN -debug=1", "language", "EN"},
        {"-idhost=123456789 -language=EN -debug=1", "debug", "1"},
        {"-name=Anna-Maria", "name", "Anna"},                         // the value ends at the hyphen
        {"-idhost=\"123 456 789\" -id=1", "idhost", "123 456 789"},  // quotes removed, inner blanks kept
        {"-Debug=1", "debug", ""},                                    // keys are case-sensitive
        {"-id=5 -id=6", "id", "5"},                                   // the first occurrence wins
        {"-idhost=42", "id", ""},                                     // a longer key never matches
        {"-a=b=c", "a", "b"},                                         // the value ends at the next '='
        {"-language=  IT  ", "language", "IT"},
        {"-device=", "device", ""},
        {"", "idhost", ""},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(exe) + c.line;
        // The streamed line and key name the failing case, since all cases share one loop.
        EXPECT_EQ(GF_GetCmdParam(line, c.key, ""), c.expected) << c.line << " / " << c.key;
    }
}

TEST(CommandLine, IntegersAndFlags)
{
    EXPECT_EQ(GF_GetCmdParamInt("x -pid=4321", "pid", 0), 4321);
    EXPECT_EQ(GF_GetCmdParamInt("x -pid=abc", "pid", 0), 0);
    // A value beyond int range is handled like non-numeric text and yields the default, so
    // 99999999999 gives 0 rather than a wrapped number.
    EXPECT_EQ(GF_GetCmdParamInt("x -pid=99999999999", "pid", 0), 0);
    EXPECT_EQ(GF_GetCmdParamInt("x", "pid", 7), 7);
    // Surrounding blanks are accepted, but any trailing non-digit makes the whole text fall back
    // to the default.
    EXPECT_EQ(GF_StrToIntDef(" 12 ", -1), 12);
    EXPECT_EQ(GF_StrToIntDef("12x", -1), -1);
}

TEST(CommandLine, FormatID)
{
    EXPECT_EQ(GF_FormatID("123456789"), "123 456 789");
    // Grouping runs from the left in threes, so a four-digit ID leaves its last digit alone, and
    // already spaced input comes back unchanged.
    EXPECT_EQ(GF_FormatID("1234"), "123 4");
    EXPECT_EQ(GF_FormatID("123 456 789"), "123 456 789");
    EXPECT_EQ(GF_FormatID(""), "");
}

TEST(CommandLine, RawCommandLineHoldsTheExecutable)
{
    const std::string raw = GF_ReadRawCommandLine();
    // The raw line belongs to this test process, so it must contain the test binary's name, and
    // the returned text holds no NUL byte.
    EXPECT_NE(raw.find("viewer_unit_tests"), std::string::npos);
    EXPECT_EQ(raw.find('\0'), std::string::npos);
}

TEST(IceCredentials, DecodeTable)
{
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 'a' ^ 1 = 0x60, 'b' ^ 2 = 0x60, 'c' ^ 3 = 0x60
    EXPECT_EQ(GF_DecodeIceCredential("606060", key), "abc");
    // Each pair of hex digits is one byte; the lone fifth digit cannot form a pair, so only two
    // characters come out.
    EXPECT_EQ(GF_DecodeIceCredential("60606", key), "ab");   // odd trailing digit ignored
    EXPECT_EQ(GF_DecodeIceCredential("", key), "");
    // Decoding stops at the first pair that is not hex, so the valid pair after it is never
    // reached.
    EXPECT_EQ(GF_DecodeIceCredential("60zz60", key), "a");     // a broken pair ends the text
    // The key repeats every 8 characters.
    const std::string secret = "turn-password-123";
    // The seventeen-character secret is longer than eight, so this round trip checks that encoding
    // and decoding wrap the key at the same positions.
    EXPECT_EQ(GF_DecodeIceCredential(GF_EncodeIceCredential(secret, key), key), secret);
}

TEST(IceCredentials, KeyIsASetting)
{
    // GF_IceCredentialKey fills the array in place; with the variable unset it holds the built-in
    // default, checked here only by its first byte.
    unsigned char key[8];
    unsetenv("QORA_ICE_CREDENTIAL_KEY");
    GF_IceCredentialKey(key);
    EXPECT_EQ(key[0], 0x51);
    // The variable is read as sixteen hex digits, one key byte per pair in order, so the first and
    // last bytes are 1 and 8.
    setenv("QORA_ICE_CREDENTIAL_KEY", "0102030405060708", 1);
    GF_IceCredentialKey(key);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[7], 8);
    // Text that is not hex leaves the built-in default in place instead of an override.
    setenv("QORA_ICE_CREDENTIAL_KEY", "nothex", 1);
    GF_IceCredentialKey(key);
    EXPECT_EQ(key[0], 0x51);
    unsetenv("QORA_ICE_CREDENTIAL_KEY");
}

TEST(GlobalVars, FoldersFromOverrides)
{
    // GV_ResetAll clears values set by earlier tests, so the results below come from this call to
    // GF_SetGlobalvars alone.
    GV_ResetAll();
    setenv("QORA_PROGRAM_DATA_DIR", "/tmp/qora-pd", 1);
    setenv("QORA_USER_DATA_DIR", "/tmp/qora-ud/", 1);
    GF_SetGlobalvars();
    // The slash is added when missing and not doubled when present. The Lang and Logs folders and
    // the recorder library all sit under the program-data folder.
    EXPECT_EQ(GV_ProgramDataPath, "/tmp/qora-pd/");
    EXPECT_EQ(GV_LangPath, "/tmp/qora-pd/Lang/");
    EXPECT_EQ(GV_LogPath, "/tmp/qora-pd/Logs/");
    EXPECT_EQ(GV_UserDataPath, "/tmp/qora-ud/");
    EXPECT_EQ(GV_RecorderDllPath, "/tmp/qora-pd/libQORAVideoRec.so");
    EXPECT_TRUE(GV_ConfirmClosing);
    // GV_FatherPipeID starts at -1 when no father pipe has been given.
    EXPECT_EQ(GV_FatherPipeID, -1);
    GV_Log.reset();
    unsetenv("QORA_PROGRAM_DATA_DIR");
    unsetenv("QORA_USER_DATA_DIR");
}

TEST(Pipe, SocketPathFollowsTheRuntimeFolder)
{
    setenv("XDG_RUNTIME_DIR", "/tmp", 1);
    // The socket path is the pipe name placed inside XDG_RUNTIME_DIR.
    EXPECT_EQ(GF_PipeSocketPath(5120), "/tmp/desktopviewerpipe5120");
    setenv("XDG_RUNTIME_DIR", "/does/not/exist", 1);
    EXPECT_EQ(GF_PipeName(5120), "desktopviewerpipe5120");
    // With a runtime folder that does not exist, only the folder changes; the pipe name keeps the
    // same form.
    EXPECT_NE(GF_PipeSocketPath(5120).find("/desktopviewerpipe5120"), std::string::npos);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(StartupChecks, ArgumentsTheViewerDoesNotKnowStopItWithTheUsage)
{
    using V = TStartupVerdict;
    const struct {
        std::vector<std::string> args;
        V verdict;
        const char* offending;
    } cases[] = {
        {{"-idhost=123456789", "-id=987654321", "-language=EN", "-debug=1", "-device=PC"}, V::Run, ""},
        {{"-name=Anna-Maria", "-CustomIcon=1", "-shareclipboard=0", "-customize=1", "-pid=7"}, V::Run, ""},
        {{"-debug"}, V::Run, ""},                      // a known key without a value
        {{"-idhost=1", "stray"}, V::Run, ""},         // not an option: never matches a key
        {{}, V::Run, ""},
        {{"--help"}, V::Help, ""},
        {{"-idhost=1", "-h"}, V::Help, ""},
        {{"-idhost=1", "--bogus"}, V::UnknownOption, "--bogus"},
        {{"-Debug=1"}, V::UnknownOption, "-Debug=1"}, // keys compare case included
        {{"-idhos=1", "--help"}, V::UnknownOption, "-idhos=1"},
        {{"-"}, V::UnknownOption, "-"},
    };
    for (const auto& c : cases) {
        const TArgumentsCheck r = GF_CheckViewerArguments(c.args);
        EXPECT_EQ(r.verdict, c.verdict) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(r.offending, c.offending);
    }
    // The usage names every key and the environment settings.
    const std::string usage = GF_ViewerUsage();
    // Each key returned by GF_ViewerCommandLineKeys must appear in the usage in its "-key=" form.
    for (const std::string& key : GF_ViewerCommandLineKeys())
        EXPECT_NE(usage.find("-" + key + "="), std::string::npos) << key;
    for (const char* env : {"QORA_ICE_LOCAL_ADDRESSES", "QORA_ICE_CREDENTIAL_KEY", "QORA_REVCONN_KEY",
                            "QORA_AUDIO_OUTPUT", "QORA_VIDEO_CODEC", "QORA_TIME_SCALE", "QORA_PROGRAM_DATA_DIR"})
        EXPECT_NE(usage.find(env), std::string::npos) << env;
}

TEST(StartupChecks, ADisplayIsNeededUnlessQtIsToldOtherwise)
{
    const struct {
        const char *display, *wayland, *platform;
        bool runs;
    } cases[] = {
        {":0", nullptr, nullptr, true},
        {nullptr, "wayland-0", nullptr, true},
        {nullptr, nullptr, "offscreen", true},
        {"", "", "", false},
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "xcb", false},
        {":1", nullptr, "xcb", true},
        {":1", nullptr, "wayland-egl", false},
        {nullptr, "wayland-1", "wayland", true},
        {nullptr, nullptr, "vnc:size=800x600", true},
    };
    for (const auto& c : cases) {
        // An empty reason means the viewer can start, and a reason always fits on one line. Empty
        // strings count as unset, and platform "xcb" needs an X display while "wayland" and
        // "wayland-egl" need a Wayland one. offscreen and vnc need neither.
        const std::string reason = GF_NoDisplayReason(c.display, c.wayland, c.platform);
        EXPECT_EQ(reason.empty(), c.runs) << (c.display ? c.display : "-") << " " << (c.platform ? c.platform : "-");
        EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
}

} // namespace
