// The host-application stand-in: starts one viewer, speaks its pipe, and
// relays signalling between the viewer and a remote host process.
//
// Relay: the remote host is a child process that writes one JSON object per
// line on its standard output ({"type":"offer"|"candidate"|"init"|"conerr",
// "payload":{...}} plus, once, {"type":"identity", ...details...}) and reads
// the viewer's answer and candidates from its standard input
// ({"type":"answer","sdp":...}, {"type":"candidate","id":...,"label":...,
// "candidate":...}). Signalling lines become the viewer's "message" command
// with the remote's identity in it; the viewer's CONTOHOST is answered with
// the remote's details.
#pragma once

#include "HostAppPaste.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <string>
#include <vector>

struct THostAppOptions {
    QString viewerPath;
    QStringList viewerArgs;
    nlohmann::ordered_json hello;
    QString remoteHostPath;
    QStringList remoteHostArgs;
    bool acknowledge = true;
    int disextAfterMs = -1; // send DISEXT this long after the first frame-less WAKEUPME
    // The address book's groups GRPADB answers with ([{"id_group","name_group"}...]).
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    bool noteSuccess = true;
    std::string ownId, remoteId; // the viewer's and the remote's ids
};

class THostAppSession : public QObject {
    Q_OBJECT
public:
    explicit THostAppSession(THostAppOptions options);

    void Start();
    // Sends one JSON line to the viewer.
    void SendToViewer(const std::string& json);
    void SendDisExt();
    // One JSON object line for the remote host's standard input (its
    // actions); false when it is not JSON or no remote host runs.
    bool SendLineToRemoteHost(const std::string& json);
    // A JSON object with "to":"remote" goes to the remote host; false otherwise.
    bool ForwardToRemoteHost(const std::string& json);
    // Pastes entry n of the remote's last clipboard file list (RECLFI).
    void Paste(int entry);

signals:
    void finished(int exitCode);

private:
    void TryConnect();
    void OnViewerData();
    void OnViewerLine(const std::string& line);
    void OnRemoteHostData();
    void OnRemoteHostLine(const std::string& line);
    void SendToRemoteHost(const nlohmann::ordered_json& j);
    void Print(const std::string& who, const std::string& line);

    THostAppOptions m_opt;
    QProcess m_viewer;
    QProcess m_remoteHost;
    QLocalSocket m_pipe;
    QTimer m_connectTimer;
    QByteArray m_pipeBuffer;
    QByteArray m_remoteBuffer;
    nlohmann::ordered_json m_identity = nlohmann::ordered_json::object();
    std::string m_pipePath;
    int m_connectAttempts = 0;
    // Signalling from the remote host that arrived before HELLO went out.
    std::vector<std::string> m_waitingForViewer;
    bool m_helloSent = false;
    THostAppPaste m_paste;
};
