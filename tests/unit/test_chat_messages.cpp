// Chat messages both ways: members as strings, in their orders.
#include "hostlink/UN_ChatMessages.h"

#include <gtest/gtest.h>

namespace {

// The expected text shows the outgoing conversion at work: numbers and booleans become strings at
// every depth, including inside the peers array, and members come out in a fixed order. Members
// outside that order are dropped, such as command, IdHostChat and chatRoomInfo's extra. An empty
// object gives "{}" rather than an error.
TEST(ChatMessages, ToTheRemoteEveryValueIsAStringInTheSendingOrder)
{
    const TPipeJson in = TPipeJson::parse(
        R"({"command":"SENDCHATMSG","forwardMsg":true,"receiverPeer":"r","text":"a \"q\" \\ / é😀\r\nb","time":12345,
            "IdHostChat":"x","direction":"out","SenderPeer":"s","chatRoomInfo":{"peers":[1,"p",false],"startTime":7,
            "ownerAdmin":"o","extra":1}})");
    EXPECT_EQ(GF_ChatToRemote(in),
              R"({"time":"12345","text":"a \"q\" \\ / é😀\r\nb","SenderPeer":"s","direction":"out","receiverPeer":"r",)"
              R"("forwardMsg":"true","chatRoomInfo":{"ownerAdmin":"o","startTime":"7","peers":["1","p","false"]}})");
    EXPECT_EQ(GF_ChatToRemote(TPipeJson::object()), "{}");
}

TEST(ChatMessages, FromTheRemoteOneNoticeInTheNoticeOrder)
{
    std::string error;
    // The remote body is wrapped as msgtopeer inside a RECEIVECHATMSG notice, with values turned
    // into strings. IdHostChat is kept in this direction, while the unknown member bogus is
    // dropped.
    const std::string notice = GF_ChatFromRemote(
        R"({"chatRoomInfo":{"peers":["a"]},"receiverPeer":"r","forwardMsg":false,"IdHostChat":"c","text":"hi/there","time":1,"bogus":2})",
        error);
    EXPECT_EQ(notice, R"({"command":"RECEIVECHATMSG","msgtopeer":{"time":"1","text":"hi/there","IdHostChat":"c",)"
                      R"("forwardMsg":"false","receiverPeer":"r","chatRoomInfo":{"peers":["a"]}}})");
    EXPECT_EQ(GF_ChatFromRemote("{}", error), R"({"command":"RECEIVECHATMSG","msgtopeer":{}})");
}

TEST(ChatMessages, FromTheRemoteNotAnObjectOrTooDeepIsRefused)
{
    // Nine arrays nested under text are already too deep. Together with the half-million-bracket
    // body and the two non-objects, each refusal must return an empty notice and fill error.
    const std::string deep = "{\"text\":" + std::string(9, '[') + std::string(9, ']') + "}";
    const std::string huge = std::string(500000, '[') + std::string(500000, ']');
    for (const std::string& body : {std::string("not json"), std::string("[1]"), deep, huge}) {
        std::string error;
        EXPECT_EQ(GF_ChatFromRemote(body, error), "") << body.substr(0, 20);
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
