// The pipe to the host application: a local socket server named
// "desktopviewerpipe<pid>", one JSON message per CR LF line.
//
// Owner-only: the socket is created with user access only and a client of
// another user is refused by its peer credentials. The newest connection is
// the one served; lines are handled outside the socket's read signal so a
// handler that waits for an acknowledgement can pump events and still read it.
#pragma once

#include "hostlink/UN_HostCommands.h"
#include "hostlink/UN_HostPipe.h"
#include "hostlink/UN_PipeFraming.h"

#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class IRemoterdDesktopView;

class TPipeServer : public QObject, public IHostPipe {
    Q_OBJECT
public:
    TPipeServer(QObject* owner, IRemoterdDesktopView* main);
    ~TPipeServer() override;

    std::string PipeName() const { return m_name; }
    std::string SocketPath() const { return m_path; }
    bool SetListening(bool on);
    bool Listening() const;

    // Main thread only.
    bool DoSend(const std::string& msg);
    // Any thread: from the main thread the result of the send; from another
    // thread the send is queued to the main thread (in call order) and true.
    bool TryToSendToClient(const std::string& msg) override;

    THostCommandHandler& Handler() { return m_handler; }
    // Waits until what was written has left for the host application.
    void FlushAll(int limitMs) override;
    void StopListening() override { SetListening(false); }

    // Senders of the pipe's own messages.
    bool MakeMeForegroundWindow(int64_t windowHandle);
    bool SendGoInForeground();
    bool SendConnectionStats(const TConnectionStatMsg& stats);
    bool RequestABGroups();
    bool SendAddHostToAddressBook(const std::string& idHost, const std::string& password, const std::string& idGroup);
    bool SendInfoFileToViewer(const TFileTransMsg& info);
    bool SendRevertConnection(const std::string& idHost, bool allowRemoteControl, bool allowFileSharing,
                              bool shareClipboard, const std::vector<std::string>& monitors);
    bool SendStopToReceiveCliboard();

private:
    void OnNewConnection();
    void OnReadyRead(int id);
    void OnDisconnected(int id);
    void ProcessNextLine();
    bool SameUser(QLocalSocket* socket) const;

    THostCommandHandler m_handler;
    std::string m_name;
    std::string m_path;
    std::unique_ptr<QLocalServer> m_server;
    struct Connection {
        QLocalSocket* socket = nullptr;
        TPipeLineAssembler assembler;
    };
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    std::deque<std::string> m_lines;
};
