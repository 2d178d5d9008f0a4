// quorvel-host-app: a host-application stand-in that starts the viewer,
// configures it over its pipe and relays signalling to a remote host.
#include "HostAppHistory.h"
#include "HostAppSession.h"

#include "app/UN_GlobalFunctions.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

// This is a self-pipe for signals. The handler only writes one byte to the write end, and a socket
// notifier on the read end turns that byte into SendDisExt inside the event loop, where Qt calls
// are allowed.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    // write is async-signal-safe, unlike stream and Qt calls, so it is the only thing done here;
    // its result is ignored.
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// Printed by --help; it also describes the standard-input commands handled further down.
const char* kUsage = R"(Usage: quorvel-host-app [options]
Starts the viewer for one remote connection, sends it HELLO over its pipe,
prints every message the viewer sends ("viewer> ..."), and acknowledges
DISTOHOST, UPDSST and ADDNOTE with ACTDONE.

Options:
  --viewer PATH        viewer executable (default: QRDeskopViewer beside this program)
  --idhost ID          remote computer's id (default 123456789)
  --id ID              operator's own id (default 987654321)
  --device KIND        PC, MAC, LNX, ADR or IOS (default PC)
  --language CODE      viewer language (default EN)
  --no-debug           start the viewer without debug logging
  --hello FILE         HELLO message as a JSON file (default: built-in)
  --no-ack             never acknowledge (the viewer's waits run out)
  --disext-after MS    send DISEXT this many ms after the viewer's WAKEUPME
  --dbuserpath DIR     folder of the shared history database (into HELLO)
  --groups FILE        the address book's groups, a JSON array of
                       {"id_group":..,"name_group":..}: the answer to GRPADB
                       (default: no groups); ADDTAB is answered with TABADD
  --note-success 0|1   what ADDNOTE's acknowledgement reports (default 1)
  --remote-host PATH [ARGS... --]
                       start a remote host and relay signalling with it
                       (JSON lines on its stdin/stdout)
  --help               this text

Standard input: a line "DISEXT" closes the session; a line holding a JSON
object is sent to the viewer as it is, unless it holds "to":"remote": then
it goes (without that member) to the remote host. "DBLOCK MS" holds the history
database's write lock for MS milliseconds from this process; "DBDUMP"
prints its History rows (the remote password only as present or not).
"PASTE N" pastes file N (from 0) of the remote's last clipboard file list
(PREPARECLIPFILE): makes its shared memory, sends RECLFI and prints
"paste> {...}" with the size and MD5 when it is COMPLETED (or its status),
then unlinks the memory (also on an error or STOCLIP).
"REMOTE {...}" hands the object to the remote host's standard input (its
actions, e.g. {"type":"action","do":"close","reason":"CCloseTR","away_ms":3000}).
An "Answer" from the viewer (a reconnection attempt) asks the remote host for
a new offer, which is relayed to the viewer as a "message" like the first.
SIGINT/SIGTERM send DISEXT.
The program exits with the viewer's exit code.
)";

// A bad command line: the reason on standard error, exit code 2.
int Refuse(const QString& why)
{
    std::cerr << "quorvel-host-app: " << why.toStdString() << "\n(--help lists the options)\n";
    return 2;
}

// True only for 1 to maxLength characters that are all ASCII letters or digits: "IT" passes,
// "en-US" fails on the '-', and an empty value fails.
bool PlainWord(const QString& text, int maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const QChar c : text)
        if (c.unicode() > 0x7f || !c.isLetterOrNumber())
            return false;
    return true;
}

Json DefaultHello()
{
    // All values are strings. A --hello file replaces this object whole, and --dbuserpath is added
    // afterwards to either one.
    return Json{{"command", "HELLO"},
                {"THUMBNAIL_WIDTH", "320"},
                {"THUMBNAIL_HEIGHT", "180"},
                {"Rendering", "RenderD2D"},
                {"Videoquality", "VQ_Medium"},
                {"ComputerName", "operator-pc"},
                {"language", "EN"},
                {"fitToWindowAtConnection", "1"},
                {"ConfirmClosing", "0"},
                {"PromptForNote", "0"}};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    THostAppOptions opt;
    // Defaults used when the matching options are absent; all four end up in the viewer's
    // arguments.
    QString idhost = "123456789", id = "987654321", device = "PC", language = "EN";
    bool debug = true;
    QString helloFile;
    QString dbUserPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Returns the option's value and moves i past it; a missing value prints the reason and
        // exits with 2 at once.
        auto next = [&]() -> QString {
            if (i + 1 >= args.size()) {
                Refuse("missing value after " + a);
                std::exit(2);
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--viewer") opt.viewerPath = next();
        else if (a == "--idhost" || a == "--id") {
            // Travels as -idhost=ID: a '-', '=' or blank would cut it short.
            QString& target = a == "--id" ? id : idhost;
            target = next();
            if (!PlainWord(target, 64))
                return Refuse(a + " takes letters and digits (1..64)");
        } else if (a == "--device") {
            device = next();
            // The device must match one of the five kinds exactly, case included.
            if (!QStringList{"PC", "MAC", "LNX", "ADR", "IOS"}.contains(device))
                return Refuse("--device takes PC, MAC, LNX, ADR or IOS");
        } else if (a == "--language") {
            language = next();
            if (!PlainWord(language, 16))
                return Refuse("--language takes a language code such as EN or IT");
        } else if (a == "--no-debug") debug = false;
        else if (a == "--hello") helloFile = next();
        else if (a == "--no-ack") opt.acknowledge = false;
        else if (a == "--disext-after") {
            bool ok = false;
            opt.disextAfterMs = next().toInt(&ok);
            // A non-number or a negative value is refused, so -1 stays the marker for never
            // sending DISEXT.
            if (!ok || opt.disextAfterMs < 0)
                return Refuse("--disext-after takes a number of milliseconds");
        } else if (a == "--groups") {
            QFile f(next());
            // A group list is small; anything bigger is not one.
            if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20))
                return Refuse("--groups takes a readable JSON file");
            // Parsing without exceptions yields a discarded value on bad JSON, which then fails
            // the array check.
            opt.groups = Json::parse(f.readAll().toStdString(), nullptr, false);
            if (!opt.groups.is_array())
                return Refuse("--groups takes a JSON array of groups");
        } else if (a == "--note-success") {
            const QString v = next();
            if (v != "0" && v != "1")
                return Refuse("--note-success takes 0 or 1");
            opt.noteSuccess = v == "1";
        } else if (a == "--dbuserpath") {
            dbUserPath = next();
        } else if (a == "--remote-host") {
            opt.remoteHostPath = next();
            // Everything after the path up to a lone "--", or to the end, belongs to the remote
            // host, so its options are not read as this program's.
            while (i + 1 < args.size() && args[i + 1] != "--")
                opt.remoteHostArgs << args[++i];
            if (i + 1 < args.size())
                ++i; // the closing "--"
        } else {
            return Refuse("unknown option " + a);
        }
    }
    if (opt.viewerPath.isEmpty())
        opt.viewerPath = QCoreApplication::applicationDirPath() + "/QRDeskopViewer";
    // These ids also name the files of pastes, so they are the same ids the viewer is given.
    opt.ownId = id.toStdString();
    opt.remoteId = idhost.toStdString();
    // The ids are passed as -idhost=ID and -id=ID, and -pid gives the viewer this process's pid.
    opt.viewerArgs << "-idhost=" + idhost << "-id=" + id << "-language=" + language << "-device=" + device
                   << "-pid=" + QString::number(QCoreApplication::applicationPid());
    if (debug)
        opt.viewerArgs << "-debug=1";
    opt.hello = DefaultHello();
    if (!helloFile.isEmpty()) {
        QFile f(helloFile);
        if (!f.open(QIODevice::ReadOnly)) {
            std::cerr << "cannot read " << helloFile.toStdString() << "\n";
            return 2;
        }
        try {
            // Unlike --groups, a bad HELLO file is reported with the parser's message and exit
            // code 2.
            opt.hello = Json::parse(f.readAll().toStdString());
        } catch (const std::exception& e) {
            std::cerr << "HELLO file is not JSON: " << e.what() << "\n";
            return 2;
        }
    }

    // dbuserpath is set after any HELLO file is read, so the option overrides a value in that
    // file.
    if (!dbUserPath.isEmpty())
        opt.hello["dbuserpath"] = dbUserPath.toStdString();

    THostAppSession session(opt);
    // With no --dbuserpath the folder is empty, and DBLOCK and DBDUMP refuse with a message.
    THostAppHistory history(dbUserPath.toStdString());
    // The viewer's exit code, or 2 when Start fails, becomes the program's exit code.
    QObject::connect(&session, &THostAppSession::finished, &app, [](int code) { QCoreApplication::exit(code); });

    // When the pipe cannot be made, no handlers are installed and SIGINT and SIGTERM keep their
    // default action.
    if (::pipe(g_signalPipe) == 0) {
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        auto* sn = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sn, &QSocketNotifier::activated, &app, [&session] {
            char c;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
            session.SendDisExt();
        });
    }
    // Standard input is read through the event loop, so commands interleave with pipe and
    // remote-host traffic.
    auto* in = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(in, &QSocketNotifier::activated, &app, [&session, &history, in] {
        char buf[65536];
        // Static so that a line split across two reads is completed by the next one.
        static std::string pending;
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            in->setEnabled(false); // standard input closed: keep running
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "DISEXT")
                session.SendDisExt();
            else if (line == "DBDUMP")
                history.Dump();
            else if (line.rfind("DBLOCK ", 0) == 0)
                history.Lock(GF_StrToIntDef(line.substr(7), -1));
            else if (line.rfind("PASTE ", 0) == 0)
                session.Paste(GF_StrToIntDef(line.substr(6), -1));
            else if (line.rfind("REMOTE ", 0) == 0)
                session.SendLineToRemoteHost(line.substr(7));
            else if (!line.empty() && line.front() == '{' && !session.ForwardToRemoteHost(line))
                session.SendToViewer(line);
        }
    });

    // Queued so that Start runs inside app.exec(); a finished signal emitted during Start then
    // reaches QCoreApplication::exit, which would have no effect before the loop runs.
    QMetaObject::invokeMethod(&session, &THostAppSession::Start, Qt::QueuedConnection);
    return app.exec();
}
