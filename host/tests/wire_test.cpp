// The socket's wire: requests whole or not at all, replies with their JSON.
#include <gtest/gtest.h>

#include <string>

#include "protocol.h"

namespace {

TEST(Wire, RequestsArriveWholeOrNotAtAll) {
    const std::string whole = slhost::encodeMessage({"set", "2", "Level=err"});
    slhost::Message msg;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_EQ(slhost::parseMessage(whole.substr(0, cut), msg), slhost::Parse::kIncomplete) << cut;
        EXPECT_TRUE(msg.empty());
    }
    EXPECT_EQ(slhost::parseMessage(whole, msg), slhost::Parse::kComplete);
    EXPECT_EQ(msg, (slhost::Message{"set", "2", "Level=err"}));
    EXPECT_EQ(slhost::parseMessage(whole + "x", msg), slhost::Parse::kMalformed);
    EXPECT_EQ(slhost::parseMessage(whole, msg, whole.size() - 1), slhost::Parse::kMalformed);
    // A field count or length beyond the limits is refused before its bytes come.
    EXPECT_EQ(slhost::parseMessage(std::string("\x00\x00\x10\x00", 4), msg), slhost::Parse::kMalformed);
    EXPECT_EQ(slhost::parseMessage(std::string("\x00\x00\x00\x01\x00\x10\x00\x00", 8), msg),
              slhost::Parse::kMalformed);
}

TEST(Wire, RepliesCarryTheirJsonAndOldRepliesStillDecode) {
    slhost::Reply r{3, "out", "err", {{"exit", 3}, {"errors", {{{"param", "Name"}, {"code", -224}}}}}};
    slhost::Reply got;
    ASSERT_TRUE(slhost::decodeReply(slhost::encodeReply(r), got));
    EXPECT_EQ(got.exitCode, 3);
    EXPECT_EQ(got.json, r.json);
    ASSERT_TRUE(slhost::decodeReply({"0", "o", "e"}, got));
    EXPECT_EQ(got.out, "o");
    EXPECT_TRUE(got.json.is_null());
    // A JSON field that is no JSON: the reply is broken, not taken as text.
    EXPECT_FALSE(slhost::decodeReply({"0", "o", "e", "{\"exit\":"}, got));
    EXPECT_FALSE(slhost::decodeReply({"0", "o"}, got));
}

}  // namespace
