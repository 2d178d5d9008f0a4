/*
 * Turns the command line into THostOptions and checks each value. Parsing stops at the first bad
 * argument with a message and exit code 2, or returns the usage text with code 0 for --help. Small
 * validators keep ids to plain characters, displays to the local ":N" form and sizes within range.
 * The parsed options then feed the identity line built at the end and the folder named in a
 * DropPath answer.
 */
#include "HostOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace rhost {

namespace {

// The whole string must be a decimal int: "12a", " 12", "+12" and "" fail, as does a value beyond
// int's range. out is written only on success.
bool ToInt(const std::string& s, int& out)
{
    int v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return false;
    out = v;
    return true;
}

// Only these exact, case-sensitive words are accepted; "True" or "on" is refused rather than read
// as false.
bool ToFlag(const std::string& s, bool& out)
{
    if (s == "1" || s == "true" || s == "yes") {
        out = true;
        return true;
    }
    if (s == "0" || s == "false" || s == "no") {
        out = false;
        return true;
    }
    return false;
}

// An id names data channels and travels in signalling: keep it to plain characters.
bool PlainText(const std::string& s, size_t maxLength)
{
    // Empty and over-long ids fail. Bytes reach isalnum as unsigned char, since a negative char
    // value other than EOF is undefined for it.
    if (s.empty() || s.size() > maxLength)
        return false;
    for (const unsigned char c : s)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// ":N" or ":N.S": a local X display, nothing else.
bool DisplayName(const std::string& s)
{
    // ":0" and ":10.2" pass, while ":", ":.1", ":0." and ":0.1.2" fail. A dot needs a digit before
    // it, only one dot may appear, and the string must end on a digit.
    if (s.size() < 2 || s.size() > 16 || s[0] != ':')
        return false;
    bool digit = false, dot = false;
    for (size_t i = 1; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            digit = true;
        } else if (s[i] == '.' && digit && !dot) {
            dot = true;
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

// The options stay empty and the exit code is 2. The message names the program and points to
// --help.
TParseResult Fail(const std::string& message)
{
    return {std::nullopt, 2, "quorvel-remote-host: " + message + "\n(--help lists the options)\n"};
}

} // namespace

// The text that --help returns with exit code 0. Besides the options, it describes the signalling
// lines read and written and the layout of the test desktop.
const char* HostUsage()
{
    return R"(Usage: quorvel-remote-host [options]
The controlled side of a remote-desktop session, for Linux. It makes the
WebRTC offer, streams a desktop (a built-in animated test desktop or an X
display), answers the viewer's data-channel requests as the host, and
records what the viewer sends. Signalling goes over standard input/output as
one JSON object per line; logs go to standard error only.

Options:
  --id ID             our id (default 123456789)
  --peer-id ID        the viewer's id (default 987654321)
  --device KIND       PC, MAC, LNX, ADR or IOS (default PC)
  --version TEXT      version text (default 4.8.5.1)
  --fullversion N     version as one number (default 40805001)
  --guid TEXT         host guid (default a fixed one)
  --name TEXT         computer name (default quorvel-test-host)
  --view-only 0|1     rights sent to the viewer (default 0)
  --share-files 0|1   (default 1)
  --private-mode 0|1  the viewer may ask for the privacy screen (default 1)
  --display :N        stream X display :N instead of the test desktop
  --size WxH          first size of the test desktop / X capture size
                      (default 1280x720)
  --monitors N        monitors of the test desktop, 1..4 (default 2)
  --fps N             frames per second, 1..60 (default 15)
  --codec VP8|H264    video codec (default: the engine's)
  --scene desktop|motion
                      the test desktop's picture: the markers (default) or
                      a detailed texture scrolling over the whole frame
  --stamp             write each frame's capture time (CLOCK_MONOTONIC, us)
                      into its top-left corner: a row of 58 black/white
                      16x16 cells (sync, 48 bits, CRC-8), for benchmarks
  --record FILE       write every received input event and command to FILE
                      as JSON lines (created with mode 0600)
  --hostile TABLE     tests: once the viewer is connected, send it the crafted
                      messages of TABLE (JSON lines, see HostileTable.h), each
                      case followed by a heartbeat; events "hostile" (per case:
                      "case","sent","alive") and "hostile-done"; no file
                      engine runs (the table plays the file protocol itself)
  --hostile-cases A,B only these cases of the table
  --files-dir DIR     serve this folder for file transfer: the viewer may
                      download from it, upload into it, browse it (drive
                      "C:" for --device PC, "/" otherwise), rename, delete
                      and make folders in it; nothing
                      outside it is read or written (without it every file
                      command is refused). Transfers also need
                      --share-files 1 and a viewer that is not view-only
  --drop-folder DIR   the folder inside --files-dir that files dropped on
                      the viewer's picture land in (default: the
                      --files-dir folder itself); a "MouseTrap" of a viewer
                      that may share files is clicked (--display) and
                      answered with "DropPath" naming it
  --json-ver N        JSON protocol level announced to the viewer, 0..9
                      (default 1); 0 with --device LNX makes a text-only
                      peer that transfers in request mode with whole-file
                      checksums
  --engine-dir DIR    folder of libQuorvelQORA.so (default $QORA_USER_DATA_DIR,
                      else beside this program, else ../lib)
  --heartbeat-ms N    HeartBeat pace, 0 = none (default 3000)
  --init              write {"type":"init","payload":{}} before the offer
  --audio             send system audio (the engine's test tone)
  --debug             more log lines on standard error
  --help              this text

Written on standard output:
  {"type":"identity","from":ID,"peer":{...},"details":{...}}   once, first
  {"type":"init","payload":{}}                    with --init, then the offer:
  {"type":"offer","payload":{"type":"offer","sdp":"..."}}
  {"type":"candidate","payload":{"id":MID,"label":N,"candidate":"..."}}
  {"type":"status","state":"connected"|...}                      ICE state
  {"type":"event","what":W,...}           what happened: action (with "do"
        and "ok"), resolution, monitor, exec (a viewer's Exec command),
        local-input, monitor-power, drop-path (files are to be dropped at
        the pointer, --display only), error (a refused input line),
        clipboard (each clipboard message received: "kind" 4, C or 9,
        "bytes" in base64; C fragments flag first), recbr and getclip (the
        viewer's clipboard requests),
        file (a transfer event: "event" add, progress, sent, received or
        complete, with "id", "name", "status", "done", "size", "direction";
        progress, sent and received at most every 100 ms a file, and the
        one that reaches its size)
Read on standard input:
  {"type":"answer","sdp":"..."}
  {"type":"candidate","id":MID,"label":N,"candidate":"..."}
  {"type":"quit"}                          end cleanly (so does end of input)
  {"type":"action","do":"close","reason":"CCloseTU"}
        send a close command; reasons CClose, CCloseTU, CCloseTR, CCloseIS,
        CCloseDS, CCloseRS, CCloseCI; with "away_ms":MS the call is then
        closed, as a restarting computer's, and re-offers wait MS
  {"type":"action","do":"video","on":false}   stop (true: resume) the video
  {"type":"action","do":"resolution","width":W,"height":H}
        give the test desktop's active monitor any size 16..4096 a side
        and announce it (ICHMonRes)
  {"type":"action","do":"monitor","index":N}  switch the active monitor
        (CHMon and the new resolution list go to the viewer)
  {"type":"action","do":"chat","text":"..."}  send a chat line; or
        "message":{...} (sent as it is) or "raw":"..." (any bytes)
  {"type":"action","do":"clipboard","text":"..."}  our clipboard text, sent
        as "4" by our version (UTF-8 up to 40301001, else UTF-16LE, with a
        filler byte above 40504004); "as":"C" sends "C" fragments instead.
        "GetClip" is answered with it.
        With "files":[REL,...] (files of the --files-dir folder) a clipboard
        description goes instead, as "9" (UTF-16LE JSON); the viewer's
        host application may then fetch them (SendMeFile)
  {"type":"action","do":"paste","entry":N}  paste file N (from 0) of the
        viewer's last "9" description: our shared memory is made, RCPFILE
        asks for the file, and {"what":"paste","entry":N,"status":S,"size":B,
        "md5":M} reports it when it ends ("path":P,"size":B instead of
        "entry" asks for any path). A STRECLI answer ends every paste:
        {"what":"paste","status":"STRECLI"}
  {"type":"action","do":"activate"}  our window came to the front: "RECBR"
  {"type":"action","do":"reoffer"}  close the call and offer a new one (for a
        viewer that reconnects; the offer and candidates follow as at start)
  {"type":"action","do":"send","text":"|Cmd|...|"}  send a raw text command
  {"type":"action","do":"cursor","name":"OCR_HAND"}  the test desktop's pointer
        takes a standard name; with "image":"box" (16x16 magenta) or "ring"
        (24x24) and "hot_x","hot_y" a custom image instead. The pointer
        follows the viewer's replayed mouse; it is reported every 100 ms when
        it changed (a new image first). With --display: the X pointer (XFixes)
  {"type":"action","do":"sendfile","name":REL,"dest":FOLDER}  push the file
        REL of the --files-dir folder to the viewer ("dest", optional: the
        destination folder named in the push)
  {"type":"action","do":"print","file":PATH}  send a copy of PATH to the
        viewer as a document to print (at most 999 chunks of 102400 bytes;
        "corrupt":true alters its first chunk after the MD5 was taken);
        {"type":"event","what":"OnSendingfileToPrint","id":..,"status":..,
        "progress":..,"toSend":..,"sending":..} follow
  {"type":"action","do":"print-stop"}  drop every document being sent
        ("AFTP" to the viewer)
  {"type":"action","do":"files","hold":true,"pass":N}  hold our file chunks
        (after N more went out); "hold":false lets them go
  {"type":"action","do":"blast","mb":N}  benchmarks: send N MiB of raw
        60000-byte messages the viewer drops, then
        {"type":"event","what":"blast","bytes":B,"seconds":S}
  The "type":"action" member may be left out when "do" is present.

The viewer's requests are answered as the host: rights (CORIGHTS, from
--view-only, --share-files, --private-mode), privacy screen and its state
(PRVMode), screen information (Info), monitors and their resolutions (MonRes,
CHMon, ICHMonRes), video quality, GUI state (GUI), heartbeat (HeartBeat every
--heartbeat-ms, ImAlive counted). Input of a view-only viewer is recorded with
"allowed":false and never carried out.

The test desktop (monitor 0 at --size; 1: 1024x768, 2: 800x600, 3: 1280x1024):
S = max(16, min(W,H)/8) rounded down to even; solid S x S squares at
  top-left red (S/2, S/2)          top-right green (W-3S/2, S/2)
  bottom-left blue (S/2, H-3S/2)   bottom-right white (W-3S/2, H-3S/2)
  centre (W/2-S/2, H/2-S/2): yellow, magenta, cyan, orange for monitors 0..3
on a dark slate background, with a frame counter at the top centre and a
grey bar moving across the lower quarter.
)";
}

TParseResult ParseHostOptions(const std::vector<std::string>& args)
{
    // Starts from THostOptions' defaults, and only the options given change them.
    THostOptions o;
    // Read before the arguments, so --engine-dir wins wherever it appears.
    if (const char* env = std::getenv("QORA_USER_DATA_DIR"))
        o.engineFolder = env;
    // Arguments are handled left to right, and a later repeat of an option overwrites an earlier
    // one. The first bad one ends parsing, so "--bogus --help" fails while "--help --bogus" prints
    // the usage.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the value and moves i past it. It returns false when the
        // option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h")
            return {std::nullopt, 0, HostUsage()};
        if (a == "--init") {
            o.sendInit = true;
            continue;
        }
        if (a == "--debug") {
            o.debug = true;
            continue;
        }
        if (a == "--audio") {
            o.audio = true;
            continue;
        }
        if (a == "--stamp") {
            o.stampFrames = true;
            continue;
        }
        // Options without a value were matched above. Anything else must appear here or parsing
        // fails before a value is read.
        static const char* const kTakesValue[] = {
            "--id",      "--peer-id", "--device", "--version",  "--fullversion", "--guid",   "--name",
            "--view-only", "--share-files", "--private-mode", "--display", "--size", "--monitors", "--fps",
            "--codec",   "--scene",   "--record",  "--engine-dir", "--heartbeat-ms", "--files-dir", "--json-ver",
            "--drop-folder", "--hostile", "--hostile-cases"};
        if (std::find(std::begin(kTakesValue), std::end(kTakesValue), a) == std::end(kTakesValue))
            return Fail("unknown option " + a);
        // The next argument is taken as it is, even when it starts with "--": "--name --debug"
        // names the computer "--debug".
        if (!value(v))
            return Fail("missing value after " + a);
        if (a == "--id" || a == "--peer-id") {
            if (!PlainText(v, 64))
                return Fail(a + " takes letters, digits, '-', '_' or '.' (1..64)");
            (a == "--id" ? o.id : o.peerId) = v;
        } else if (a == "--device") {
            // Device kinds are case-sensitive, so "pc" fails.
            if (v != "PC" && v != "MAC" && v != "LNX" && v != "ADR" && v != "IOS")
                return Fail("--device takes PC, MAC, LNX, ADR or IOS");
            o.device = v;
        } else if (a == "--version") {
            // --version, --guid and --name take any text unchecked, an empty one included.
            o.version = v;
        } else if (a == "--fullversion") {
            // ToInt leaves fullVersion as it was on failure, and negative numbers fail too.
            if (!ToInt(v, o.fullVersion) || o.fullVersion < 0)
                return Fail("--fullversion takes a number");
        } else if (a == "--guid") {
            o.guid = v;
        } else if (a == "--name") {
            o.computerName = v;
        } else if (a == "--view-only" || a == "--share-files" || a == "--private-mode") {
            // A reference to the matching flag, so ToFlag writes straight into the options.
            bool& f = a == "--view-only" ? o.viewOnly : a == "--share-files" ? o.shareFiles : o.privateMode;
            if (!ToFlag(v, f))
                return Fail(a + " takes 0 or 1");
        } else if (a == "--display") {
            if (!DisplayName(v))
                return Fail("--display takes :N or :N.S");
            o.display = v;
        } else if (a == "--size") {
            // ParseSize allows 16..16384 a side, wider than the 16..4096 that DesktopModel::Resize
            // later accepts.
            if (!ParseSize(v, o.width, o.height))
                return Fail("--size takes WxH (16..16384 a side)");
        } else if (a == "--monitors") {
            // The same 1..4 that DesktopModel clamps to.
            if (!ToInt(v, o.monitors) || o.monitors < 1 || o.monitors > 4)
                return Fail("--monitors takes 1..4");
        } else if (a == "--fps") {
            if (!ToInt(v, o.fps) || o.fps < 1 || o.fps > 60)
                return Fail("--fps takes 1..60");
        } else if (a == "--codec") {
            if (v != "VP8" && v != "H264")
                return Fail("--codec takes VP8 or H264");
            o.codec = v;
        } else if (a == "--scene") {
            if (v != "desktop" && v != "motion")
                return Fail("--scene takes desktop or motion");
            // Only "motion" turns the scene on, and "desktop" turns it back off, so the last
            // --scene wins.
            o.motionScene = v == "motion";
        } else if (a == "--record") {
            o.recordFile = v;
        } else if (a == "--hostile") {
            o.hostileTable = v;
        } else if (a == "--hostile-cases") {
            // Cleared first, so only the last --hostile-cases counts. Empty pieces are skipped:
            // "a,,b," gives a and b, and an empty value leaves no cases.
            o.hostileCases.clear();
            for (size_t start = 0; start <= v.size();) {
                // find returns npos when no comma is left. min turns that into the end of the
                // string, and start then steps past it so the loop ends.
                const size_t comma = std::min(v.find(',', start), v.size());
                if (comma > start)
                    o.hostileCases.push_back(v.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (a == "--engine-dir") {
            o.engineFolder = v;
        } else if (a == "--files-dir") {
            // Only a leading slash is checked here; whether the folder exists is not.
            if (v.empty() || v[0] != '/')
                return Fail("--files-dir takes an absolute folder");
            o.filesDir = v;
        } else if (a == "--drop-folder") {
            // Whether the drop folder lies inside --files-dir is not checked here. DropPathAnswer
            // deals with that for a PC viewer.
            if (v.empty() || v[0] != '/')
                return Fail("--drop-folder takes an absolute folder");
            o.dropFolder = v;
        } else if (a == "--json-ver") {
            if (!ToInt(v, o.jsonVer) || o.jsonVer < 0 || o.jsonVer > 9)
                return Fail("--json-ver takes 0..9");
        } else if (a == "--heartbeat-ms") {
            // 0 is accepted; the usage text gives it as no heartbeat.
            if (!ToInt(v, o.heartbeatMs) || o.heartbeatMs < 0)
                return Fail("--heartbeat-ms takes a number of milliseconds");
        }
    }
    // Every option in kTakesValue has a branch above, so no given value is silently ignored.
    return {o, 0, {}};
}

std::string DropPathAnswer(const THostOptions& o)
{
    // Without --drop-folder, the served folder itself is named. Trailing slashes go but a lone "/"
    // stays, so "/srv/share/" and "/srv/share" compare equal.
    std::string folder = o.dropFolder.empty() ? o.filesDir : o.dropFolder;
    std::string root = o.filesDir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // A non-PC viewer, or a run without --files-dir, gets the plain path. The folder "/" and an
    // empty folder both give an empty answer.
    if (o.device != "PC" || root.empty())
        return folder == "/" ? std::string() : folder;
    // The served folder is drive "C:" to a viewer of a "PC".
    if (folder != root && folder.rfind(root + "/", 0) != 0)
        return {};
    // Here folder equals root or lies under it, because any other folder returned empty. The
    // prefix test uses root plus "/", so "/srv/share2" is not taken as inside "/srv/share".
    // Example: root "/srv/share" and folder "/srv/share/in/box" give "C:\in\box", and a folder
    // equal to root gives "C:".
    std::string rest = folder.substr(root.size());
    for (char& c : rest)
        if (c == '/')
            c = '\\';
    return "C:" + rest;
}

// Splits at the first 'x', lower case only. "1280x720" gives 1280 and 720, while "1280X720",
// "x720" and "1280x720x1" fail, the last because ToInt rejects "720x1". width and height change
// only when both halves pass.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    int w = 0, h = 0;
    if (x == std::string::npos || !ToInt(text.substr(0, x), w) || !ToInt(text.substr(x + 1), h))
        return false;
    if (w < 16 || h < 16 || w > 16384 || h > 16384)
        return false;
    width = w;
    height = h;
    return true;
}

// Numbers travel as strings here: fullVersion 40805001 becomes "40805001" and jsonVer 1 becomes
// "1". Both addresses are fixed to loopback.
Json IdentityPeer(const THostOptions& o)
{
    return Json{{"device", o.device},
                {"computer_name", o.computerName},
                {"computer_descr", o.computerDescr},
                {"ipaddress_lan", "127.0.0.1"},
                {"ipaddress_public", "127.0.0.1"},
                {"organization_name", "Quorvel test"},
                {"remoteversion", o.version},
                {"fullremoteversion", std::to_string(o.fullVersion)},
                {"remoteguid", o.guid},
                {"JSONVer", std::to_string(o.jsonVer)}};
}

// Every value is a string. The screen size and monitor figures come from the caller, and view-only
// is sent as "1" or "0".
Json IdentityDetails(const THostOptions& o, int screenWidth, int screenHeight, int numMonitors, int activeMonitor)
{
    return Json{{"computer_name", o.computerName},
                {"computer_descr", o.computerDescr},
                {"device", o.device},
                {"version_remote", o.version},
                {"screen_width", std::to_string(screenWidth)},
                {"screen_height", std::to_string(screenHeight)},
                {"guid_host", o.guid},
                {"os_version_full", "Linux"},
                {"session_id", "1"},
                {"num_monitor", std::to_string(numMonitors)},
                {"active_monitor", std::to_string(activeMonitor)},
                {"OnlyViewing", o.viewOnly ? "1" : "0"},
                {"isOnBook", "1"}};
}

// Wraps both objects under type "identity", with our id as "from".
Json IdentityLine(const THostOptions& o, int screenWidth, int screenHeight, int numMonitors, int activeMonitor)
{
    return Json{{"type", "identity"},
                {"from", o.id},
                {"peer", IdentityPeer(o)},
                {"details", IdentityDetails(o, screenWidth, screenHeight, numMonitors, activeMonitor)}};
}

} // namespace rhost
