/*
 * Runs one test session. Start launches the optional remote host and then the viewer, and a 50 ms
 * timer polls for the viewer's local socket, whose path comes from the viewer's pid. On connection
 * HELLO goes out first, followed by any signalling lines held in m_waitingForViewer. Lines from
 * the viewer are then printed, passed to the paste tracker, and answered or relayed to the remote
 * host, whose own lines become "message" commands carrying its identity. When the viewer exits,
 * the remote host is told to quit and finished carries the exit code.
 */
#include "HostAppSession.h"

#include "app/UN_GlobalFunctions.h"

#include <cstdio>
#include <iostream>

using Json = nlohmann::ordered_json;

namespace {
// The replace handler keeps dump from throwing on invalid UTF-8 in relayed text.
std::string Dump(const Json& j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Splits complete lines off a buffer.
std::vector<std::string> TakeLines(QByteArray& buffer)
{
    std::vector<std::string> lines;
    int nl;
    // For a buffer holding "a\r\n\nb" this gives {"a"}: the CR is cut, the empty line is dropped,
    // and "b" stays in the buffer until its newline arrives.
    while ((nl = buffer.indexOf('\n')) >= 0) {
        QByteArray line = buffer.left(nl);
        buffer.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    }
    return lines;
}
} // namespace

THostAppSession::THostAppSession(THostAppOptions options)
    : m_opt(std::move(options)), m_paste(m_opt.ownId, m_opt.remoteId)
{
    m_viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&m_viewer, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // A viewer that did not exit normally reports 128.
        const int result = status == QProcess::NormalExit ? code : 128;
        Print("host-app", "viewer exited with code " + std::to_string(result));
        if (m_remoteHost.state() != QProcess::NotRunning) {
            // The remote host gets a quit line and end of input, then 3 s to leave before
            // terminate and 2 s more; its own exit status is not checked.
            SendToRemoteHost(Json{{"type", "quit"}});
            m_remoteHost.closeWriteChannel();
            if (!m_remoteHost.waitForFinished(3000))
                m_remoteHost.terminate();
            m_remoteHost.waitForFinished(2000);
        }
        emit finished(result);
    });
    connect(&m_pipe, &QLocalSocket::readyRead, this, &THostAppSession::OnViewerData);
    connect(&m_pipe, &QLocalSocket::connected, this, [this] {
        Print("host-app", "connected to " + m_pipePath);
        // The flag limits HELLO and the queued lines to one send per session.
        if (!m_helloSent) {
            m_helloSent = true;
            SendToViewer(Dump(m_opt.hello));
            // The remote host may have offered before the viewer was listening.
            for (const std::string& line : m_waitingForViewer)
                SendToViewer(line);
            m_waitingForViewer.clear();
        }
    });
    connect(&m_connectTimer, &QTimer::timeout, this, &THostAppSession::TryConnect);
    // Standard output carries the relay protocol and is read line by line, while standard error is
    // copied straight to this process's standard error.
    m_remoteHost.setProcessChannelMode(QProcess::SeparateChannels);
    m_remoteHost.setReadChannel(QProcess::StandardOutput);
    connect(&m_remoteHost, &QProcess::readyReadStandardOutput, this, &THostAppSession::OnRemoteHostData);
    connect(&m_remoteHost, &QProcess::readyReadStandardError, this, [this] {
        std::cerr << m_remoteHost.readAllStandardError().toStdString() << std::flush;
    });
}

void THostAppSession::Start()
{
    // The remote host starts before the viewer, so its first offer can arrive before the pipe is
    // up; OnRemoteHostLine queues it.
    if (!m_opt.remoteHostPath.isEmpty()) {
        m_remoteHost.start(m_opt.remoteHostPath, m_opt.remoteHostArgs);
        if (!m_remoteHost.waitForStarted(5000)) {
            Print("host-app", "cannot start the remote host " + m_opt.remoteHostPath.toStdString());
            // A start failure ends the session with code 2, the same code a bad command line gets.
            emit finished(2);
            return;
        }
        Print("host-app", "remote host pid " + std::to_string(m_remoteHost.processId()));
    }
    m_viewer.start(m_opt.viewerPath, m_opt.viewerArgs);
    if (!m_viewer.waitForStarted(5000)) {
        Print("host-app", "cannot start the viewer " + m_opt.viewerPath.toStdString());
        emit finished(2);
        return;
    }
    m_pipePath = GF_PipeSocketPath(m_viewer.processId());
    // The socket exists only once the viewer has created it, so TryConnect is retried every 50 ms.
    m_connectTimer.start(50);
}

void THostAppSession::TryConnect()
{
    // A pending or live connection is left alone so that attempts do not overlap.
    if (m_pipe.state() != QLocalSocket::UnconnectedState)
        return;
    // After 400 attempts, at least 20 s at 50 ms each, polling stops; the session keeps running,
    // and the viewer's exit still ends it.
    if (++m_connectAttempts > 400) {
        m_connectTimer.stop();
        Print("host-app", "the viewer's pipe never appeared: " + m_pipePath);
        return;
    }
    m_pipe.connectToServer(QString::fromStdString(m_pipePath));
    // A connection that is not immediate gets a blocking wait of up to 100 ms before the next tick
    // retries.
    if (m_pipe.state() == QLocalSocket::ConnectedState || m_pipe.waitForConnected(100))
        m_connectTimer.stop();
}

void THostAppSession::SendToViewer(const std::string& json)
{
    if (m_pipe.state() != QLocalSocket::ConnectedState) {
        Print("host-app", "not connected; dropped " + json.substr(0, 80));
        return;
    }
    // Each message goes out ended by CR LF and is flushed at once.
    m_pipe.write(QByteArray::fromStdString(json) + "\r\n");
    m_pipe.flush();
}

void THostAppSession::Paste(int entry)
{
    std::string why;
    if (const auto reclfi = m_paste.Paste(entry, why))
        SendToViewer(*reclfi);
    else
        Print("paste", Json{{"entry", entry}, {"status", "REFUSED"}, {"why", why}}.dump());
}

void THostAppSession::SendDisExt()
{
    SendToViewer(Dump(Json{{"command", "DISEXT"}}));
}

void THostAppSession::Print(const std::string& who, const std::string& line)
{
    std::cout << who << "> " << line << std::endl;
}

void THostAppSession::OnViewerData()
{
    // A partial last line stays in m_pipeBuffer until the next read.
    m_pipeBuffer += m_pipe.readAll();
    for (const std::string& line : TakeLines(m_pipeBuffer))
        OnViewerLine(line);
}

void THostAppSession::OnViewerLine(const std::string& line)
{
    Json j;
    try {
        j = Json::parse(line);
    } catch (...) {
        // A line that is not JSON is printed as it came and goes nowhere else.
        Print("viewer", line);
        return;
    }
    // The remote computer's password is shown only as present or not.
    if (j.is_object() && j.contains("passwordhost")) {
        Json shown = j;
        // A non-empty string shows as "(set)", and anything else shows as an empty string.
        shown["passwordhost"] = j["passwordhost"].is_string() && !j["passwordhost"].get<std::string>().empty()
                                    ? "(set)"
                                    : "";
        Print("viewer", Dump(shown));
    } else {
        Print("viewer", line);
    }
    const std::string cmd = j.value("command", "");
    if (j.is_object())
        if (const auto pasted = m_paste.OnViewerMessage(j))
            Print("paste", *pasted);
    // With --no-ack these commands go unanswered; the acknowledgement for ADDNOTE also carries the
    // configured note result as "1" or "0".
    if (m_opt.acknowledge && (cmd == "DISTOHOST" || cmd == "UPDSST" || cmd == "ADDNOTE")) {
        Json ack{{"command", "ACTDONE"}, {"OP", cmd}};
        if (cmd == "ADDNOTE")
            ack["note_success"] = m_opt.noteSuccess ? "1" : "0";
        SendToViewer(Dump(ack));
    }
    if (cmd == "GRPADB")
        SendToViewer(Dump(Json{{"command", "GRPADB"}, {"groups", m_opt.groups}}));
    if (cmd == "ADDTAB")
        SendToViewer(Dump(Json{{"command", "TABADD"}}));
    // A negative delay, the default, never sends DISEXT; otherwise each WAKEUPME schedules one.
    if (cmd == "WAKEUPME" && m_opt.disextAfterMs >= 0)
        QTimer::singleShot(m_opt.disextAfterMs, this, [this] { SendDisExt(); });
    // A reconnection attempt: the remote computer calls again; its new offer
    // comes back as a "message" like the first.
    if (cmd == "Answer")
        SendToRemoteHost(Json{{"type", "action"}, {"do", "reoffer"}});
    // The viewer's answer goes to the remote host with type defaulting to "answer" and sdp
    // defaulting to empty.
    if (cmd == "createsuccess")
        SendToRemoteHost(Json{{"type", j.value("type", "answer")}, {"sdp", j.value("sdp", "")}});
    if (cmd == "candidate")
        SendToRemoteHost(Json{{"type", "candidate"}, {"id", j.value("id", "")}, {"label", j.value("label", Json(0))},
                              {"candidate", j.value("candidate", "")}});
    // CONTOHOST is answered only once an identity with details has come from the remote host;
    // before that it goes unanswered.
    if (cmd == "CONTOHOST" && m_identity.contains("details")) {
        Json answer{{"command", "CONTOHOST"}};
        for (const auto& [k, v] : m_identity["details"].items())
            answer[k] = v;
        SendToViewer(Dump(answer));
    }
}

void THostAppSession::OnRemoteHostData()
{
    m_remoteBuffer += m_remoteHost.readAllStandardOutput();
    for (const std::string& line : TakeLines(m_remoteBuffer))
        OnRemoteHostLine(line);
}

void THostAppSession::OnRemoteHostLine(const std::string& line)
{
    Print("remote", line);
    Json j;
    try {
        j = Json::parse(line);
    } catch (...) {
        return;
    }
    const std::string type = j.value("type", "");
    if (type == "identity") {
        // Each identity line replaces the last one and is not forwarded; later messages take its
        // from and peer fields.
        m_identity = j;
        return;
    }
    // Lines of any other type are only printed.
    if (type != "offer" && type != "candidate" && type != "init" && type != "conerr")
        return;
    Json msg{{"command", "message"}, {"from", m_identity.value("from", "")}, {"type", type}};
    // The remote's identity travels with every signalling message.
    if (m_identity.contains("peer"))
        for (const auto& [k, v] : m_identity["peer"].items())
            msg[k] = v;
    msg["payload"] = j.value("payload", Json::object());
    // Until HELLO has gone out, lines are queued, because the viewer must get HELLO first.
    if (!m_helloSent)
        m_waitingForViewer.push_back(Dump(msg));
    else
        SendToViewer(Dump(msg));
}

void THostAppSession::SendToRemoteHost(const Json& j)
{
    // Lines for a remote host that is not running are dropped without notice.
    if (m_remoteHost.state() != QProcess::Running)
        return;
    m_remoteHost.write(QByteArray::fromStdString(Dump(j)) + "\n");
}

bool THostAppSession::SendLineToRemoteHost(const std::string& json)
{
    Json j;
    try {
        j = Json::parse(json);
    } catch (...) {
        return false;
    }
    if (!j.is_object() || m_remoteHost.state() != QProcess::Running)
        return false;
    SendToRemoteHost(j);
    return true;
}

bool THostAppSession::ForwardToRemoteHost(const std::string& json)
{
    // Parsing without exceptions gives a discarded value on bad input; that value is not an
    // object, so the method returns false.
    Json j = Json::parse(json, nullptr, false);
    if (!j.is_object() || !j.contains("to") || j["to"] != "remote")
        return false;
    // The routing member is removed before the object goes on.
    j.erase("to");
    SendToRemoteHost(j);
    return true;
}
