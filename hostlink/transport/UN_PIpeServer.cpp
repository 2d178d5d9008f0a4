/*
 * Runs a per-process local socket server that accepts clients of the same effective user only,
 * splits what each one sends into lines and hands those lines to the command handler one at a
 * time. Each accepted socket gets an increasing id and its own line assembler in m_connections.
 * Complete lines from all connections go into the shared m_lines queue, and every line schedules
 * one queued ProcessNextLine call. Replies go only to the connection whose id is in
 * GV_FatherPipeID, which is the most recently accepted one. Sends from other threads are queued to
 * this object's thread.
 */
#include "hostlink/transport/UN_PIpeServer.h"

#include "app/UN_GlobalFunctions.h"
#include "app/UN_GlobalVars.h"
#include "session/core/QRTCSessionThreads.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

TPipeServer::TPipeServer(QObject* owner, IRemoterdDesktopView* main)
    : QObject(owner), m_handler(*main), m_name(GF_PipeName(GV_ProcessID)),
      m_path(GF_PipeSocketPath(GV_ProcessID))
{
    // The server has no Qt parent; the unique_ptr owns it, and the destructor resets it only after
    // the connections are cleared.
    m_server = std::make_unique<QLocalServer>();
    // Restricts the socket file to this user; SameUser checks every accepted peer as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &TPipeServer::OnNewConnection);
}

TPipeServer::~TPipeServer()
{
    // Stops accepting before the connections are torn down.
    SetListening(false);
    // The sockets are the server's children: their "disconnected" must not
    // reach this object while its members go away.
    for (auto& [id, c] : m_connections)
        if (c.socket)
            c.socket->disconnect(this);
    m_connections.clear();
    // Deleting the server also deletes the accepted sockets, which are its children; m_connections
    // only held raw pointers to them.
    m_server.reset();
}

bool TPipeServer::SetListening(bool on)
{
    if (!on) {
        if (m_server->isListening()) {
            m_server->close();
            GF_RemoveAtProcessEnd({});
        }
        // Stopping is idempotent and always reports success.
        return true;
    }
    // Listening again changes nothing and does not register the path a second time.
    if (m_server->isListening())
        return true;
    // A socket left behind by a crashed viewer with a recycled pid.
    QLocalServer::removeServer(QString::fromStdString(m_path));
    if (!m_server->listen(QString::fromStdString(m_path)))
        return false;
    // The path is registered for removal only once listen has succeeded.
    GF_RemoveAtProcessEnd(m_path);
    return true;
}

bool TPipeServer::Listening() const
{
    return m_server->isListening();
}

bool TPipeServer::SameUser(QLocalSocket* socket) const
{
    ucred cred{};
    socklen_t len = sizeof cred;
    const int fd = static_cast<int>(socket->socketDescriptor());
    // A missing descriptor or a failed SO_PEERCRED query counts as a different user, so the client
    // is refused.
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    // Compares against the effective uid, because that is the identity the socket was created
    // under.
    return cred.uid == geteuid();
}

void TPipeServer::OnNewConnection()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!SameUser(socket)) {
            GF_Log("[TPipeServer.Connected] refused a client of another user", true);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const int id = m_nextId++;
        m_connections[id].socket = socket;
        // The newest connection becomes the only send target; older connections are still read.
        GV_FatherPipeID = id;
        // The lambdas capture the id rather than the socket, so a signal that arrives after the
        // entry is erased finds nothing and returns.
        connect(socket, &QLocalSocket::readyRead, this, [this, id] { OnReadyRead(id); });
        connect(socket, &QLocalSocket::disconnected, this, [this, id] { OnDisconnected(id); });
        // Data may already be waiting.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, [this, id] { OnReadyRead(id); }, Qt::QueuedConnection);
    }
}

void TPipeServer::OnReadyRead(int id)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    // readAll takes everything buffered; a partial trailing line stays in the assembler until the
    // next read.
    const QByteArray data = it->second.socket->readAll();
    // Snapshot of the counter, so only drops that happen during this Feed are logged.
    const size_t before = it->second.assembler.DroppedLines();
    for (std::string& line : it->second.assembler.Feed(data.constData(), static_cast<size_t>(data.size()))) {
        m_lines.push_back(std::move(line));
        // One queued call per line keeps the number of pending calls equal to the size of m_lines;
        // lines are handled in arrival order across connections.
        QMetaObject::invokeMethod(this, &TPipeServer::ProcessNextLine, Qt::QueuedConnection);
    }
    if (it->second.assembler.DroppedLines() != before)
        GF_Log("[TPipeServer.CPipeToServiceDataIn] EX line too long, dropped", true);
}

void TPipeServer::ProcessNextLine()
{
    if (m_lines.empty())
        return;
    // The line is taken off the queue before HandleLine, so a nested ProcessNextLine run while the
    // handler pumps events takes the next line, not this one.
    const std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    m_handler.HandleLine(line);
}

void TPipeServer::OnDisconnected(int id)
{
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    // deleteLater, because this runs inside the socket's own disconnected signal.
    it->second.socket->deleteLater();
    m_connections.erase(it);
    // Sends now return false until the next accepted connection sets the target again.
    GV_FatherPipeID = -1;
}

bool TPipeServer::DoSend(const std::string& msg)
{
    const int id = GV_FatherPipeID;
    if (id < 0)
        return false;
    auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second.socket->state() != QLocalSocket::ConnectedState) {
        GF_Log(" [TPipeServer.DoSend] not connected", false);
        return false;
    }
    QByteArray bytes = QByteArray::fromStdString(msg);
    // Every message is terminated with CR LF, one message per line.
    bytes.append("\r\n");
    // A short write or -1 counts as failure, and the socket's error text is logged.
    if (it->second.socket->write(bytes) != bytes.size()) {
        GF_Log(" [TPipeServer.DoSend] Ex " + it->second.socket->errorString().toStdString(), false);
        return false;
    }
    // A client that half-closes would otherwise lose the buffered reply.
    it->second.socket->flush();
    return true;
}

bool TPipeServer::TryToSendToClient(const std::string& msg)
{
    // thread() is the thread this object lives in, so DoSend runs directly there.
    if (QThread::currentThread() == thread())
        return DoSend(msg);
    // msg is captured by value because the caller's string may be gone when the call runs; the
    // queued send's result is discarded.
    QMetaObject::invokeMethod(this, [this, msg] { DoSend(msg); }, Qt::QueuedConnection);
    return true;
}

void TPipeServer::FlushAll(int limitMs)
{
    // Each connection waits up to limitMs on its own; with two pending connections and 500 ms, the
    // call can take up to one second.
    for (auto& [id, c] : m_connections)
        if (c.socket->state() == QLocalSocket::ConnectedState && c.socket->bytesToWrite() > 0)
            c.socket->waitForBytesWritten(limitMs);
}

bool TPipeServer::MakeMeForegroundWindow(int64_t windowHandle)
{
    // Each sender below builds its message with a GF_Msg function and follows the threading rule
    // of TryToSendToClient.
    return TryToSendToClient(GF_MsgWAKEUPME(windowHandle));
}

bool TPipeServer::SendGoInForeground()
{
    return TryToSendToClient(GF_MsgGOFOGRD());
}

bool TPipeServer::SendConnectionStats(const TConnectionStatMsg& stats)
{
    return TryToSendToClient(GF_MsgCONSTAT(stats));
}

bool TPipeServer::RequestABGroups()
{
    return TryToSendToClient(GF_MsgGRPADB());
}

bool TPipeServer::SendAddHostToAddressBook(const std::string& idHost, const std::string& password,
                                           const std::string& idGroup)
{
    return TryToSendToClient(GF_MsgADDTAB(idHost, password, idGroup));
}

bool TPipeServer::SendInfoFileToViewer(const TFileTransMsg& info)
{
    return TryToSendToClient(GF_MsgFILETRANS(info));
}

bool TPipeServer::SendRevertConnection(const std::string& idHost, bool allowRemoteControl, bool allowFileSharing,
                                       bool shareClipboard, const std::vector<std::string>& monitors)
{
    return TryToSendToClient(GF_MsgINVCON(idHost, allowRemoteControl, allowFileSharing, shareClipboard, monitors));
}

bool TPipeServer::SendStopToReceiveCliboard()
{
    return TryToSendToClient(GF_MsgSTOCLIP());
}
