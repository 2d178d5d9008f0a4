// JSON of the pipe: reading incoming lines and building every outgoing
// message. Outgoing members follow "command" in a fixed order, and every
// scalar is a string except the candidate's "label"; forward slashes are
// not escaped.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using TPipeJson = nlohmann::ordered_json;

struct TPipeIncoming {
    bool parsed = false;
    std::string error;   // parse error text when !parsed
    std::string command; // "$.command", overridden by "$.msg"
    TPipeJson doc;
};
// A line nested deeper than una::kMaxJsonDepth is refused unparsed.
TPipeIncoming GF_ParsePipeLine(const std::string& line);

// Scalar member as text (numbers and booleans as their JSON text); nullopt
// when absent or not a scalar.
std::optional<std::string> GF_JsonText(const TPipeJson& obj, const char* key);
std::string GF_JsonTextOr(const TPipeJson& obj, const char* key, const std::string& def = {});
bool GF_JsonHas(const TPipeJson& obj, const char* key);

// Serialises one message (no line end); invalid UTF-8 is replaced, never thrown.
std::string GF_DumpPipeJson(const TPipeJson& message);

using TPipeMembers = std::vector<std::pair<std::string, std::string>>;
std::string GF_BuildPipeMessage(const char* command, const TPipeMembers& members = {});

inline const char* GF_Flag(bool on) { return on ? "1" : "0"; }

// Viewer -> host application.
std::string GF_MsgSEMEFO(int64_t windowHandle);
std::string GF_MsgWAKEUPME(int64_t windowHandle);
std::string GF_MsgGOFOGRD();
std::string GF_MsgCONTOHOST(const std::string& id);
std::string GF_MsgCRECHAT(const std::string& id);
std::string GF_MsgOPENCHAT(const std::string& id);
std::string GF_MsgAnswer(const std::string& id, const std::string& videoQuality);
std::string GF_MsgDISTOHOST(const std::string& targetHostId, int64_t effectiveTime, const std::string& sessionId);
std::string GF_MsgUPDSST(const std::string& id, int64_t timePassed, const std::string& imgName, int imgWidth,
                         int imgHeight, int64_t buffSize);
std::string GF_MsgADDNOTE(const std::string& idHost, const std::string& idSession, const std::string& note,
                          bool ticketSolved);
std::string GF_MsgDISNOTE();
std::string GF_MsgCHTHSTA();
std::string GF_MsgINVCON(const std::string& idHost, bool allowRemoteControl, bool allowFileSharing,
                         bool shareClipboard, const std::vector<std::string>& monitors);
std::string GF_MsgGRPADB();
std::string GF_MsgADDTAB(const std::string& idHost, const std::string& passwordHost, const std::string& idGroup);
struct TConnectionStatMsg {
    std::string RemoteHost, GuidHost;
    std::string RemoteCandidateType, RemoteCandidateIp, RemoteCandidateProtocol;
    std::string LocalCandidateType, LocalCandidateIp, LocalCandidateProtocol;
    std::string RemoteIP;
};
std::string GF_MsgCONSTAT(const TConnectionStatMsg& s);
std::string GF_MsgRIGHTS(const std::string& id, bool allowControl, bool allowFileSharing, bool shareClipboard);
std::string GF_MsgCreateSuccess(const std::string& type, const std::string& sdp);
std::string GF_MsgCandidate(int label, const std::string& id, const std::string& candidate);
// msgtopeer is the chat message rebuilt with only the members it had.
std::string GF_MsgRECEIVECHATMSG(const TPipeJson& msgtopeer);
std::string GF_MsgREFTOPFile(const std::string& id, const std::string& fileName, const std::string& titleDoc);
std::string GF_MsgREFTOPProgress(const std::string& id, const std::string& op, int progress, int64_t sending,
                                 int64_t toSend);
struct TFileTransMsg {
    std::string idfile, FileName, destination;
    int progress = 0;
    std::string control, operation, status;
    int64_t filesize = 0;
    bool OnClipboard = false, DragDropFile = false;
};
std::string GF_MsgFILETRANS(const TFileTransMsg& m);
std::string GF_MsgSTOCLIP();
std::string GF_MsgAUTOELEVATE(const std::string& username, const std::string& password, const std::string& domain);
std::string GF_MsgPREPARECLIPTXT(const std::string& peer, const std::string& device, const std::string& txt);
// clipboardJson: the remote's description ("numfiles", "file0", ...). Empty
// result when it lists no file.
std::string GF_MsgPREPARECLIPFILE(const std::string& peer, const std::string& device,
                                  const std::string& clipboardJson, std::string* error = nullptr);
