/*
 * Rebuilds chat messages member by member in both directions, so only a fixed set of keys is
 * passed on and every value becomes a string. Incoming text is depth-checked before it is parsed,
 * and it is wrapped in a RECEIVECHATMSG command.
 */
#include "hostlink/UN_ChatMessages.h"

#include "app/UN_GlobalCostants.h"
#include "support/UNA_JsonDepth.h"

namespace {

// A member's value as text: strings as they are, anything else as written.
std::string AsText(const TPipeJson& v)
{
    // Numbers, arrays and objects are written as compact JSON text; null becomes the empty string.
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    if (v.is_null())
        return "";
    return v.dump(-1, ' ', false, TPipeJson::error_handler_t::replace);
}

// Only ownerAdmin, startTime and peers are kept. A peers member that is not an array becomes an
// empty array.
TPipeJson CopyRoom(const TPipeJson& room)
{
    TPipeJson info = TPipeJson::object();
    for (const char* key : {"ownerAdmin", "startTime"})
        if (room.contains(key))
            info[key] = AsText(room[key]);
    if (room.contains("peers")) {
        TPipeJson peers = TPipeJson::array();
        if (room["peers"].is_array())
            for (const TPipeJson& p : room["peers"])
                peers.push_back(AsText(p));
        info["peers"] = std::move(peers);
    }
    return info;
}

TPipeJson CopyMembers(const TPipeJson& source, std::initializer_list<const char*> order)
{
    TPipeJson out = TPipeJson::object();
    for (const char* key : order) {
        if (!source.contains(key))
            continue;
        // A chatRoomInfo that is not an object is dropped rather than turned into text.
        if (std::string(key) == "chatRoomInfo") {
            if (source[key].is_object())
                out[key] = CopyRoom(source[key]);
        } else {
            // For example, {"time":12,"text":"hi","x":1} with the keys time and text gives
            // {"time":"12","text":"hi"}.
            out[key] = AsText(source[key]);
        }
    }
    return out;
}

} // namespace

std::string GF_ChatToRemote(const TPipeJson& sendChatMsg)
{
    return GF_DumpPipeJson(CopyMembers(
        sendChatMsg, {"time", "text", "SenderPeer", "direction", "receiverPeer", "forwardMsg", "chatRoomInfo"}));
}

std::string GF_ChatFromRemote(const std::string& received, std::string& error)
{
    // The depth is checked on the raw text, so deeply nested input never reaches the parser.
    if (!una::JsonDepthWithin(received, kMaxChatDepth)) {
        error = una::JsonTooDeepText(kMaxChatDepth);
        return {};
    }
    // Parsing without exceptions yields a discarded value on malformed text.
    const TPipeJson chat = TPipeJson::parse(received, nullptr, false);
    if (chat.is_discarded() || !chat.is_object()) {
        error = "not a JSON object";
        return {};
    }
    TPipeJson notice = TPipeJson::object();
    notice["command"] = GC_RECEIVECHATMSG;
    notice["msgtopeer"] = CopyMembers(chat, {"time", "text", "SenderPeer", "IdHostChat", "direction", "forwardMsg",
                                             "receiverPeer", "chatRoomInfo"});
    return GF_DumpPipeJson(notice);
}
