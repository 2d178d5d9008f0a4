// Chat messages between the host application's chat window and the remote
// computer. Every member travels as a JSON string (a number or a Boolean in
// the source becomes its text); members outside the chat's own are dropped.
#pragma once

#include "hostlink/UN_PipeMessages.h"

#include <optional>
#include <string>

// A chat body nests no deeper than this (a room with its members is three).
inline constexpr size_t kMaxChatDepth = 8;

// The data-channel text for "SENDCHATMSG": the members present, in the
// sending order ("IdHostChat" is not passed on). "{}" when none is present.
std::string GF_ChatToRemote(const TPipeJson& sendChatMsg);

// The "RECEIVECHATMSG" line for a chat text received from the remote; empty
// with error set when the text is not a JSON object within kMaxChatDepth.
std::string GF_ChatFromRemote(const std::string& received, std::string& error);
