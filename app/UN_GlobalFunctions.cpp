/*
 * Reads this process's command line and environment into the GV_ settings at start-up, and
 * provides the lookups, number conversions and paths the rest of the viewer uses. GF_SetGlobalvars
 * fixes the order. It routes the language functions' log to GF_Log, stores the raw command line in
 * g_commandLine, reads the keys and derives names and folders. Only then does it create GV_Log, so
 * GF_Log writes nothing before that point. The single-argument lookups read g_commandLine and give
 * their defaults until GF_SetCommandLine has run.
 */
#include "app/UN_GlobalFunctions.h"

#include "app/UN_GlobalCostants.h"
#include "app/UN_GlobalVars.h"
#include "support/UNA_LanguageFunction.h"
#include "support/UNA_TxtFileLog.h"
#include "support/UNA_Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QORA_VIEWER_VERSION_MAJOR
#define QORA_VIEWER_VERSION_MAJOR 0
#define QORA_VIEWER_VERSION_MINOR 0
#define QORA_VIEWER_VERSION_RELEASE 0
#define QORA_VIEWER_VERSION_BUILD 0
#endif

namespace {

std::string g_commandLine;

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool EqualKeys(const std::string& a, const std::string& b, bool caseInsensitive)
{
    if (!caseInsensitive)
        return a == b;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char is needed because std::tolower is undefined for
               // negative char values other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string GetEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

bool IsDirectory(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder()
{
    std::string home = GetEnv("HOME");
    if (home.empty()) {
        // HOME wins, with the password entry of the real user id as the fallback. If both are
        // missing the result is empty.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    return home;
}

// An XDG base folder: the variable when set, else HOME + fallback; empty
// when neither can be resolved (the caller then keeps only its suffix).
std::string XdgFolder(const char* variable, const char* homeRelative)
{
    std::string v = GetEnv(variable);
    if (!v.empty())
        return WithSlash(v);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : WithSlash(home + "/" + homeRelative);
}

// A folder of ours: the override variable names it whole; otherwise base + suffix.
std::string DerivedFolder(const char* overrideVariable, const std::string& base, const std::string& suffix)
{
    std::string v = GetEnv(overrideVariable);
    if (!v.empty())
        return WithSlash(v);
    return base + suffix;
}

std::string DesktopFolder()
{
    std::string v = GetEnv("QORA_DESKTOP_DIR");
    if (!v.empty())
        return WithSlash(v);
    v = GetEnv("XDG_DESKTOP_DIR");
    if (!v.empty())
        return WithSlash(v);
    const std::string home = HomeFolder();
    // The order is QORA_DESKTOP_DIR, then XDG_DESKTOP_DIR, then HOME + "/Desktop/"; the result is
    // empty when all three are unavailable.
    return home.empty() ? std::string() : home + "/Desktop/";
}

std::string UserName()
{
    try {
        // Uses the effective user id, while HomeFolder falls back to the real one.
        if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
            return pw->pw_name;
    } catch (...) {
    }
    return {};
}

// The login session of the process (the audit session id), 0 when unknown.
int64_t LoginSessionId()
{
    std::ifstream in("/proc/self/sessionid");
    int64_t id = 0;
    // The value must read as a number from 0 up to, but not including, 0xFFFFFFFF. Anything else,
    // or an unreadable file, gives 0.
    if (in >> id && id >= 0 && id < 0xFFFFFFFFLL)
        return id;
    return 0;
}

bool Flag(const std::string& key)
{
    // Only the exact text "1" is true; "true", "yes" or a key given without a value are false.
    return GF_GetCmdParam(key, "") == "1";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string GF_ReadRawCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // /proc/self/cmdline ends each argument with NUL, so "viewer\0-idhost=5\0" becomes "viewer
    // -idhost=5". An argument that itself contains spaces can no longer be told apart from two
    // arguments.
    while (!raw.empty() && raw.back() == '\0')
        raw.pop_back();
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
}

void GF_SetCommandLine(std::string line)
{
    g_commandLine = std::move(line);
}

const std::string& GF_CommandLine()
{
    return g_commandLine;
}

std::string GF_GetCmdParam(const std::string& commandLine, const std::string& key, const std::string& def,
                           char itemSep, char keyValueSep, char quote, bool caseInsensitive)
{
    size_t start = 0;
    while (start <= commandLine.size()) {
        size_t end = commandLine.find(itemSep, start);
        if (end == std::string::npos)
            end = commandLine.size();
        // With the defaults, "viewer -idhost=123 -debug=1" splits at '-' into "viewer ",
        // "idhost=123 " and "debug=1", and key "idhost" gives "123" after the trim. A value
        // therefore cannot contain the item separator. Keys are compared untrimmed, so a valueless
        // "debug " followed by another item keeps its trailing space and does not match "debug".
        const std::string piece = commandLine.substr(start, end - start);
        const size_t kv = piece.find(keyValueSep);
        const std::string pieceKey = piece.substr(0, kv);
        if (EqualKeys(pieceKey, key, caseInsensitive)) {
            // The value is the second part only: it ends at the next separator.
            std::string value;
            if (kv != std::string::npos) {
                const size_t next = piece.find(keyValueSep, kv + 1);
                // For "a=b=c" the value is "b"; a piece without '=' matches with an empty value.
                value = piece.substr(kv + 1, next == std::string::npos ? std::string::npos : next - kv - 1);
            }
            // Every quote character is removed wherever it stands, before trimming, so a value of
            // quote, space, x, space, quote gives "x".
            value.erase(std::remove(value.begin(), value.end(), quote), value.end());
            return Trim(value);
        }
        start = end + 1;
    }
    return def;
}

int GF_GetCmdParamInt(const std::string& commandLine, const std::string& key, int def, char itemSep,
                      char keyValueSep, char quote, bool caseInsensitive)
{
    const std::string v = GF_GetCmdParam(commandLine, key, "", itemSep, keyValueSep, quote, caseInsensitive);
    return GF_StrToIntDef(v, def);
}

std::string GF_GetCmdParam(const std::string& key, const std::string& def)
{
    return GF_GetCmdParam(g_commandLine, key, def);
}

int GF_GetCmdParamInt(const std::string& key, int def)
{
    return GF_GetCmdParamInt(g_commandLine, key, def);
}

int GF_StrToIntDef(const std::string& text, int def)
{
    const int64_t v = GF_StrToInt64Def(text, static_cast<int64_t>(def));
    if (v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<int>(v);
}

int64_t GF_StrToInt64Def(const std::string& text, int64_t def)
{
    const std::string t = Trim(text);
    if (t.empty())
        return def;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars accepts a '-' but not a '+', so one leading '+' is skipped here and "+12" gives
    // 12.
    if (*first == '+')
        ++first;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Trailing text also fails: "12ab" stops at 'a', so ptr != last and def is returned. Overflow
    // sets ec and gives def too.
    if (ec != std::errc() || ptr != last)
        return def;
    return value;
}

std::string GF_FormatID(const std::string& id)
{
    std::string compact;
    for (char c : id)
        if (c != ' ')
            compact += c;
    std::string out;
    // Groups run in threes from the left, so "1234" gives "123 4" and an empty id gives empty.
    for (size_t i = 0; i < compact.size(); i += 3) {
        if (!out.empty())
            out += ' ';
        out += compact.substr(i, 3);
    }
    return out;
}

void GF_SetGlobalvars()
{
    // Installed first so the language functions log through GF_Log; lines sent before GV_Log
    // exists are dropped.
    LF_SetLog([](const std::string& text, bool error) { GF_Log(text, error); });
    // Must come before the key reads below, which all parse g_commandLine.
    GF_SetCommandLine(GF_ReadRawCommandLine());

    // 1. The fourteen keys, in order.
    GV_IdHost = GF_GetCmdParam("idhost", "");
    GV_RemoteVersion = GF_GetCmdParam("version", "");
    GV_HostPID = GF_GetCmdParamInt("pid", 0);
    GV_Language = GF_GetCmdParam("language", "");
    GV_MyID = GF_GetCmdParam("id", "");
    GV_MultiUser = Flag("multiuser");
    GV_Debug = Flag("debug");
    GV_Rebranded = Flag("rebranded");
    GV_CustomIcon = Flag("CustomIcon");
    GV_Service = Flag("service");
    GV_OperatorName = GF_GetCmdParam("name", "");
    GV_ShareClipboard = Flag("shareclipboard");
    GV_Device = GF_GetCmdParam("device", "");
    GV_Customize = Flag("customize");

    // 2. Our own version.
    GV_ProgramVersion.Major = QORA_VIEWER_VERSION_MAJOR;
    GV_ProgramVersion.Minor = QORA_VIEWER_VERSION_MINOR;
    GV_ProgramVersion.Release = QORA_VIEWER_VERSION_RELEASE;
    GV_ProgramVersion.Build = QORA_VIEWER_VERSION_BUILD;

    // 3. Desktop, user, process and session.
    GV_DesktopPath = DesktopFolder();
    GV_UserName = UserName();
    GV_UserName2 = UserName();
    GV_ProcessID = static_cast<int64_t>(getpid());
    GV_SessionID = LoginSessionId();

    // 4. Folders (none is created here).
    const std::string product = "QuorvelRemote/";
    // With XDG_DATA_HOME unset and HOME=/home/u this is "/home/u/.local/share/" followed by the
    // product folder. A QORA_PROGRAM_DATA_DIR value replaces the whole path, suffix included.
    GV_ProgramDataPath = DerivedFolder("QORA_PROGRAM_DATA_DIR", XdgFolder("XDG_DATA_HOME", ".local/share"), product);
    GV_LangPath = GV_ProgramDataPath + "Lang/";
    GV_UserDataPath = DerivedFolder("QORA_USER_DATA_DIR", XdgFolder("XDG_CONFIG_HOME", ".config"), product);
    GV_TempPath = DerivedFolder("QORA_TEMP_DIR", WithSlash(GetEnv("TMPDIR").empty() ? "/tmp" : GetEnv("TMPDIR")),
                                "QuorvelRemoteTemp/");
    GV_LogPath = GV_ProgramDataPath + "Logs/";
    if (GV_MultiUser) {
        char session[16];
        // Session 7 gives the folder "007/"; larger ids keep all their digits.
        std::snprintf(session, sizeof session, "%03lld", static_cast<long long>(GV_SessionID));
        GV_LogPath += std::string(session) + "/";
    }
    GV_RecorderDllPath = GV_ProgramDataPath + "libQORAVideoRec.so";

    // 5. The main log.
    una::TLogIdentity& identity = una::GlobalLogIdentity();
    identity.processId = std::to_string(GV_ProcessID);
    identity.sessionId = std::to_string(GV_SessionID);
    identity.userName = GV_UserName;
    identity.userName2 = GV_UserName2;
    identity.version = GV_ProgramVersion.ToText();
    una::GlobalLogDebug() = GV_Debug;
    GV_Log = std::make_unique<una::TTxtFileLog>(GV_LogPath + "QRDViewer" + GV_IdHost, ".log", true);
    GV_Log->SetPrefix("PROGRAM");

    // 6. The engine loader reads GV_UserDataPath when the client binds it.
    // The device is logged last.
    GF_Log("[GF_SetGlobalvars] device " + GV_Device, false);
}

void GF_Log(const std::string& text, bool error)
{
    if (GV_Log)
        GV_Log->Log(text, error);
}

std::string GF_PipeSocketFolder()
{
    const std::string runtime = GetEnv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it names an existing folder; otherwise TMPDIR is tried,
    // then /tmp. With XDG_RUNTIME_DIR=/run/user/1000 and process 4321, the socket path is
    // "/run/user/1000/desktopviewerpipe4321".
    if (IsDirectory(runtime))
        return WithSlash(runtime);
    const std::string tmp = GetEnv("TMPDIR");
    return WithSlash(IsDirectory(tmp) ? tmp : "/tmp");
}

std::string GF_PipeName(int64_t processId)
{
    return std::string(GC_PipeBaseName) + std::to_string(processId);
}

std::string GF_PipeSocketPath(int64_t processId)
{
    return GF_PipeSocketFolder() + GF_PipeName(processId);
}

int64_t GF_ScaledMs(int64_t ms)
{
    // Read once, on the first call; later changes to the variable are ignored. Unparsable text, or
    // a value outside (0, 1], falls back to 1.
    static const double scale = [] {
        const char* v = std::getenv("QORA_TIME_SCALE");
        if (!v)
            return 1.0;
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        return (end != v && s > 0.0 && s <= 1.0) ? s : 1.0;
    }();
    // Truncates toward zero: a scale of 0.1 turns 5000 ms into 500 and 15 ms into 1.
    return static_cast<int64_t>(static_cast<double>(ms) * scale);
}

void GF_IceCredentialKey(unsigned char key[8])
{
    // The default is copied first, so any failed override below leaves it in place.
    std::copy(std::begin(GC_DefaultIceCredentialKey), std::end(GC_DefaultIceCredentialKey), key);
    const std::string hex = GetEnv("QORA_ICE_CREDENTIAL_KEY");
    if (hex.size() != 16)
        return;
    unsigned char parsed[8];
    for (int i = 0; i < 8; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return;
        parsed[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    // The parsed bytes replace the key only after all sixteen digits are valid; a single bad digit
    // keeps the whole default.
    std::copy(parsed, parsed + 8, key);
}

std::string GF_DecodeIceCredential(const std::string& hex, const unsigned char key[8])
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        // Character n comes from digits 2n and 2n+1, so (i / 2) % 8 selects the same key byte
        // GF_EncodeIceCredential used for it. Decoding the encoder's output therefore returns the
        // original text. Both upper- and lower-case digits are accepted.
        out += static_cast<char>((hi * 16 + lo) ^ key[(i / 2) % 8]);
    }
    return out;
}

std::string GF_EncodeIceCredential(const std::string& text, const unsigned char key[8])
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t n = 0; n < text.size(); ++n) {
        const unsigned char b = static_cast<unsigned char>(text[n]) ^ key[n % 8];
        // High nibble first, in upper-case digits, so the output is twice as long as the text.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<uint8_t> GF_Utf8ToUtf16LE(const std::string& text)
{
    const std::string bytes = una::Utf8ToUtf16LE(text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
