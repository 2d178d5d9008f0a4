/*
 * Parses incoming pipe lines into TPipeIncoming and builds each outgoing message as one compact
 * JSON object. Incoming text is depth-checked before nlohmann parses it, and the command is read
 * from "command" or, when present, "msg". GF_JsonText turns scalar members into text, so handlers
 * compare strings whatever JSON type the sender used. Outgoing messages are built on ordered_json,
 * so "command" comes first and the other members follow in the order given, then GF_DumpPipeJson
 * serialises them.
 */
#include "hostlink/UN_PipeMessages.h"

#include "app/UN_GlobalCostants.h"
#include "support/UNA_JsonDepth.h"

TPipeIncoming GF_ParsePipeLine(const std::string& line)
{
    TPipeIncoming in;
    // Refused before it is built: the handlers copy what they read.
    if (!una::JsonDepthWithin(line)) {
        in.error = una::JsonTooDeepText();
        return in;
    }
    // Parse exceptions are caught and their text is returned as the error; nothing is thrown to
    // the caller.
    try {
        in.doc = TPipeJson::parse(line);
        in.parsed = true;
    } catch (const std::exception& e) {
        in.error = e.what();
        return in;
    }
    // Valid JSON that is not an object, such as "[1]" or "5", is refused, and parsed is reset to
    // false.
    if (!in.doc.is_object()) {
        in.parsed = false;
        in.error = "not a JSON object";
        return in;
    }
    in.command = GF_JsonTextOr(in.doc, "command");
    // {"command":"A","msg":"B"} yields the command "B"; a non-scalar "msg" leaves "A".
    if (auto msg = GF_JsonText(in.doc, "msg"))
        in.command = *msg;
    return in;
}

std::optional<std::string> GF_JsonText(const TPipeJson& obj, const char* key)
{
    // A non-object, such as an array element or a scalar, has no members and gives nullopt.
    if (!obj.is_object())
        return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    // Numbers and booleans become their JSON text: 5 gives "5", 1.5 gives "1.5", true gives
    // "true"; null, arrays and objects give nullopt.
    if (it->is_number() || it->is_boolean())
        return it->dump();
    return std::nullopt;
}

std::string GF_JsonTextOr(const TPipeJson& obj, const char* key, const std::string& def)
{
    auto v = GF_JsonText(obj, key);
    // def is also returned when the member is present but not a scalar.
    return v ? *v : def;
}

bool GF_JsonHas(const TPipeJson& obj, const char* key)
{
    return obj.is_object() && obj.contains(key);
}

std::string GF_DumpPipeJson(const TPipeJson& message)
{
    // Indent -1 writes one compact line, false keeps non-ASCII as UTF-8, and replace swaps invalid
    // byte sequences for U+FFFD instead of throwing.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string GF_BuildPipeMessage(const char* command, const TPipeMembers& members)
{
    TPipeJson j = TPipeJson::object();
    j["command"] = command;
    for (const auto& [k, v] : members)
        j[k] = v;
    return GF_DumpPipeJson(j);
}

namespace {
// int arguments widen to int64_t here, so the same text conversion serves sizes, handles and
// dimensions.
std::string N(int64_t v) { return std::to_string(v); }
} // namespace

std::string GF_MsgSEMEFO(int64_t h) { return GF_BuildPipeMessage(GC_SEMEFO, {{"WinHandle", N(h)}}); }
std::string GF_MsgWAKEUPME(int64_t h) { return GF_BuildPipeMessage(GC_WAKEUPME, {{"handle", N(h)}}); }
std::string GF_MsgGOFOGRD() { return GF_BuildPipeMessage(GC_GOFOGRD); }
std::string GF_MsgCONTOHOST(const std::string& id) { return GF_BuildPipeMessage(GC_CONTOHOST, {{"id", id}}); }
std::string GF_MsgCRECHAT(const std::string& id) { return GF_BuildPipeMessage(GC_CRECHAT, {{"id", id}}); }
std::string GF_MsgOPENCHAT(const std::string& id) { return GF_BuildPipeMessage(GC_OPENCHAT, {{"id", id}}); }

std::string GF_MsgAnswer(const std::string& id, const std::string& videoQuality)
{
    // An empty quality is sent as "VQ_Medium".
    return GF_BuildPipeMessage(GC_Answer, {{"id", id}, {"VideoQuality", videoQuality.empty() ? "VQ_Medium" : videoQuality}});
}

std::string GF_MsgDISTOHOST(const std::string& targetHostId, int64_t effectiveTime, const std::string& sessionId)
{
    return GF_BuildPipeMessage(GC_DISTOHOST,
                               {{"target_host_id", targetHostId}, {"effective_time", N(effectiveTime)}, {"session_id", sessionId}});
}

std::string GF_MsgUPDSST(const std::string& id, int64_t timePassed, const std::string& imgName, int imgWidth,
                         int imgHeight, int64_t buffSize)
{
    return GF_BuildPipeMessage(GC_UPDSST, {{"id", id},
                                           {"time_passed", N(timePassed)},
                                           {"img_name", imgName},
                                           {"img_width", N(imgWidth)},
                                           {"img_height", N(imgHeight)},
                                           {"buff_size", N(buffSize)}});
}

std::string GF_MsgADDNOTE(const std::string& idHost, const std::string& idSession, const std::string& note,
                          bool ticketSolved)
{
    TPipeMembers m{{"id_host", idHost}, {"id_session", idSession}, {"note", note}};
    // "ticket_solved" is left out entirely when false, instead of being sent as "0".
    if (ticketSolved)
        m.emplace_back("ticket_solved", "1");
    return GF_BuildPipeMessage(GC_ADDNOTE, m);
}

std::string GF_MsgDISNOTE() { return GF_BuildPipeMessage(GC_DISNOTE); }
std::string GF_MsgCHTHSTA() { return GF_BuildPipeMessage(GC_CHTHSTA, {{"status", "3"}}); }

std::string GF_MsgINVCON(const std::string& idHost, bool allowRemoteControl, bool allowFileSharing,
                         bool shareClipboard, const std::vector<std::string>& monitors)
{
    TPipeJson j = TPipeJson::object();
    j["command"] = GC_INVCON;
    j["idhost"] = idHost;
    // The flag is inverted: allowing remote control sends "0".
    j["AllowOnlyVieving"] = allowRemoteControl ? "0" : "1";
    j["AllowFileSharing"] = GF_Flag(allowFileSharing);
    j["ShareClipboard"] = GF_Flag(shareClipboard);
    // The array is created even when monitors is empty, so "Monitors" is always present, at
    // minimum as [].
    j["Monitors"] = TPipeJson::array();
    for (const auto& name : monitors)
        j["Monitors"].push_back(name);
    return GF_DumpPipeJson(j);
}

std::string GF_MsgGRPADB() { return GF_BuildPipeMessage(GC_GRPADB); }

std::string GF_MsgADDTAB(const std::string& idHost, const std::string& passwordHost, const std::string& idGroup)
{
    return GF_BuildPipeMessage(GC_ADDTAB, {{"idhost", idHost}, {"passwordhost", passwordHost}, {"idgroup", idGroup}});
}

std::string GF_MsgCONSTAT(const TConnectionStatMsg& s)
{
    return GF_BuildPipeMessage(GC_CONSTAT, {{"RemoteHost", s.RemoteHost},
                                            {"GuidHost", s.GuidHost},
                                            {"RemoteCandidateType", s.RemoteCandidateType},
                                            {"RemoteCandidateIp", s.RemoteCandidateIp},
                                            {"RemoteCandidateProtocol", s.RemoteCandidateProtocol},
                                            {"LocalCandidateType", s.LocalCandidateType},
                                            {"LocalCandidateIp", s.LocalCandidateIp},
                                            {"LocalCandidateProtocol", s.LocalCandidateProtocol},
                                            {"RemoteIP", s.RemoteIP}});
}

std::string GF_MsgRIGHTS(const std::string& id, bool allowControl, bool allowFileSharing, bool shareClipboard)
{
    return GF_BuildPipeMessage(GC_RIGHTS, {{"id", id},
                                           {"AllowControl", GF_Flag(allowControl)},
                                           {"AllowFileSharing", GF_Flag(allowFileSharing)},
                                           {"ShareClipboard", GF_Flag(shareClipboard)}});
}

std::string GF_MsgCreateSuccess(const std::string& type, const std::string& sdp)
{
    return GF_BuildPipeMessage(GC_createsuccess, {{"type", type}, {"sdp", sdp}});
}

std::string GF_MsgCandidate(int label, const std::string& id, const std::string& candidate)
{
    TPipeJson j = TPipeJson::object();
    j["command"] = GC_candidate;
    // The label stays a JSON number, unlike the string members of the other messages.
    j["label"] = label;
    j["id"] = id;
    j["candidate"] = candidate;
    return GF_DumpPipeJson(j);
}

std::string GF_MsgRECEIVECHATMSG(const TPipeJson& msgtopeer)
{
    TPipeJson j = TPipeJson::object();
    j["command"] = GC_RECEIVECHATMSG;
    // msgtopeer is nested as a JSON value, not as an escaped string.
    j["msgtopeer"] = msgtopeer;
    return GF_DumpPipeJson(j);
}

std::string GF_MsgREFTOPFile(const std::string& id, const std::string& fileName, const std::string& titleDoc)
{
    return GF_BuildPipeMessage(GC_REFTOP, {{"id", id}, {"FileName", fileName}, {"TitleDoc", titleDoc}});
}

std::string GF_MsgREFTOPProgress(const std::string& id, const std::string& op, int progress, int64_t sending,
                                 int64_t toSend)
{
    TPipeMembers m{{"id", id}, {"op", op}};
    // Progress members are added only for "OPSHOWP"; any other op sends just id and op.
    if (op == "OPSHOWP") {
        m.emplace_back("Progress", N(progress));
        m.emplace_back("Sending", N(sending));
        m.emplace_back("ToSend", N(toSend));
    }
    return GF_BuildPipeMessage(GC_REFTOP, m);
}

std::string GF_MsgFILETRANS(const TFileTransMsg& m)
{
    return GF_BuildPipeMessage(GC_FILETRANS, {{"idfile", m.idfile},
                                              {"FileName", m.FileName},
                                              {"destination", m.destination},
                                              {"progress", N(m.progress)},
                                              {"control", m.control},
                                              {"operation", m.operation},
                                              {"status", m.status},
                                              {"filesize", N(m.filesize)},
                                              {"OnClipboard", GF_Flag(m.OnClipboard)},
                                              {"DragDropFile", GF_Flag(m.DragDropFile)}});
}

std::string GF_MsgSTOCLIP() { return GF_BuildPipeMessage(GC_STOCLIP); }

std::string GF_MsgAUTOELEVATE(const std::string& username, const std::string& password, const std::string& domain)
{
    return GF_BuildPipeMessage(GC_AUTOELEVATE, {{"username", username}, {"password", password}, {"domain", domain}});
}

std::string GF_MsgPREPARECLIPTXT(const std::string& peer, const std::string& device, const std::string& txt)
{
    // Text clipboards use the same command as files and are told apart by "clipboardtype".
    return GF_BuildPipeMessage(GC_PREPARECLIPFILE,
                               {{"peer", peer}, {"device", device}, {"clipboardtype", GC_CLIPTXT}, {"txt", txt}});
}

std::string GF_MsgPREPARECLIPFILE(const std::string& peer, const std::string& device,
                                  const std::string& clipboardJson, std::string* error)
{
    TPipeJson clip;
    // error is set only on a depth or parse failure; an empty result because no files are listed
    // leaves it untouched.
    if (!una::JsonDepthWithin(clipboardJson)) {
        if (error)
            *error = una::JsonTooDeepText();
        return {};
    }
    try {
        clip = TPipeJson::parse(clipboardJson);
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return {};
    }
    // A numeric or string numfiles both read as text; "abc" gives 0, "3x" gives 3, and a count
    // below 1 returns an empty result.
    const int64_t count = [&] {
        try {
            return std::stoll(GF_JsonTextOr(clip, "numfiles", "0"));
        } catch (...) {
            return 0LL;
        }
    }();
    if (count < 1)
        return {};
    TPipeJson j = TPipeJson::object();
    j["command"] = GC_PREPARECLIPFILE;
    j["peer"] = peer;
    j["device"] = device;
    j["clipboardtype"] = GC_CLIPFILE;
    j["files"] = TPipeJson::array();
    // The count comes from the remote side: walk only the entries present.
    for (int64_t i = 0; i < count && i < 100000; ++i) {
        const std::string key = "file" + std::to_string(i);
        if (!clip.contains(key))
            continue;
        const TPipeJson& f = clip[key];
        const std::string name = GF_JsonTextOr(f, "filename");
        const std::string size = GF_JsonTextOr(f, "fSize", "0");
        const std::string type = GF_JsonTextOr(f, "type");
        const std::string folder = GF_JsonTextOr(f, "folder");
        long long bytes = 0;
        // A size that does not parse leaves bytes at 0.
        try {
            bytes = std::stoll(size);
        } catch (...) {
        }
        // An entry is kept if it has a name and a positive size, or if it is type "D" with a
        // folder; a directory with fSize "0" is kept.
        if (!((!name.empty() && bytes > 0) || (type == "D" && !folder.empty())))
            continue;
        TPipeJson o = TPipeJson::object();
        o["filename"] = name;
        if (!folder.empty())
            o["folder"] = folder;
        const std::string rel = GF_JsonTextOr(f, "relativepath");
        if (!rel.empty())
            o["relativepath"] = rel;
        // The size text is copied as received, and an empty one is written as "0".
        o["filesize"] = size.empty() ? "0" : size;
        o["type"] = type;
        // The value is read from "lastWrite" and written under the key "lastWRite".
        o["lastWRite"] = GF_JsonTextOr(f, "lastWrite");
        j["files"].push_back(o);
    }
    // When count is at least 1 but no entry qualifies, the message is still built, with an empty
    // "files" array.
    return GF_DumpPipeJson(j);
}
