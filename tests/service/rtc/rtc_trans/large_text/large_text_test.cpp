// Signalling texts of every size from the bundled room server to the client's
// adapter and WebSocket transport, whole and in fragments. A text within the
// reassembly cap reaches the room service; one above it is dropped with one
// log line, the link is closed and resumed with its session like any lost
// link, and the member is still in the room afterwards.
#include <cjson/cJSON.h>

#include <ostream>

#include "signal_harness.h"
#include "wsclient.h"
#include "ws_peer.h"

using namespace sigtest;

namespace {

// Drives alice through login and join against the bundled server, then has it send her texts of
// chosen sizes and checks what the room service was told. LoginAndJoin must run first: it yields
// the session id and empties the record of notifications and logs, so later searches see only what
// the test caused. SendToAlice issues the server command, Find and CountTold read the shared
// record under its lock, and WaitFor pumps until a match turns up. A text that fits is counted; an
// oversized one leads to ExpectResumed, which follows the close and the resume.
const char *kJoinDescription =
    R"({"sdp": {"address": "127.0.0.1", "bandwidths": 4096000, "crypto": {"type": "no-encrypted"},)"
    R"( "audio": {"port": 5000, "codecs": [{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 116}],)"
    R"( "bandwidth": 64000, "direct": "sendrecv", "recv-ssrc-range": "200-203", "send-ssrc-range": "100-100"}},)"
    R"( "upstreams": []})";

const char *kTooLarge = "message too large, len:";

// A user_status_notify naming one user who joined, as the server sends it.
std::string UserNotify(const std::string &user)
{
    // The user is pasted into the JSON unescaped, so it must hold no quote or backslash. Callers
    // pass the result through JsonQuote, because it travels as a string inside another JSON
    // command.
    return R"({"type": "NOTIFY", "roomid": "room1", "userid": "alice", "sessionid": "", "requestid": "big-1",)"
           R"( "body": {"action": "user_status_notify", "notifytype": "inc", "params": [{"userid": ")" +
           user + R"(", "nickname": "N", "status": "joined", "upstreams": []}]}})";
}

class LargeText : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the server is started.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(server_.Start());
    }

    // Returns the first match in order of arrival and copies it out while the lock is held.
    // Nothing is removed, so an old entry matches again on the next call. A null match accepts
    // each entry of that type and kind.
    static bool Find(u32 type, u32 kind, Told *out, const std::function<bool(const Told &)> &match)
    {
        std::lock_guard<std::mutex> lock(Service().mu);
        for (const Told &t : Service().told) {
            if (t.type == type && t.kind == kind && (!match || match(t))) {
                if (out != nullptr) *out = t;
                return true;
            }
        }
        return false;
    }

    // Succeeds at once if a matching entry is already recorded. A wait for something new therefore
    // needs a predicate that older entries don't meet, or a record emptied beforehand.
    static bool WaitFor(u32 type, u32 kind, Told *out = nullptr, std::function<bool(const Told &)> match = nullptr,
                        int timeoutMs = 30000)
    {
        return PumpUntil([&] { return Find(type, kind, out, match); }, timeoutMs);
    }

    static size_t CountTold(u32 type, u32 kind, const std::function<bool(const Told &)> &match)
    {
        std::lock_guard<std::mutex> lock(Service().mu);
        size_t n = 0;
        for (const Told &t : Service().told) n += t.type == type && t.kind == kind && (!match || match(t));
        return n;
    }

    static bool IsConfig(const Told &t) { return t.notify.action == RTC_ADAPT_NOTIFY_CONFIG; }

    static std::function<bool(const Told &)> UsersNamed(const std::string &first)
    {
        // The name is captured by value because the returned function outlives the argument, often
        // a temporary made from a literal. Only the first user of the list is compared.
        return [first](const Told &t) {
            return t.notify.action == RTC_ADAPT_NOTIFY_USER_STATUS && !t.users.empty() && first == t.users[0].userId;
        };
    }

    // Logs in as alice and joins room1; returns the session id.
    std::string LoginAndJoin()
    {
        tagRtcConnectInfo info{};
        snprintf(info.serverAddr, sizeof(info.serverAddr), "%s", server_.Address().c_str());
        info.port = (u32)server_.Port();
        snprintf(info.domain, sizeof(info.domain), "%s", server_.Address().c_str());
        snprintf(info.appId, sizeof(info.appId), "app1");
        snprintf(info.roomId, sizeof(info.roomId), "room1");
        snprintf(info.userId, sizeof(info.userId), "alice");
        snprintf(info.signature, sizeof(info.signature), "sig");
        info.ctime = 1;
        EXPECT_EQ(RtcAdapterLogin(&info), 0u);
        Told t;
        // The configuration notification is the first to carry the session id, which the join
        // below has to send back.
        EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &t, IsConfig)) << "no configuration notification";
        std::string session = t.notify.head.sessionId;
        tagRtcJoinParam join{};
        join.head.type = RTC_ADAPT_MSG_JOIN;
        snprintf(join.head.roomId, sizeof(join.head.roomId), "room1");
        snprintf(join.head.userId, sizeof(join.head.userId), "alice");
        snprintf(join.head.sessionId, sizeof(join.head.sessionId), "%s", session.c_str());
        snprintf(join.head.requestId, sizeof(join.head.requestId), "join-1");
        // The join parameter takes a writable pointer, so the literal is copied into a string that
        // lives until the end of this function.
        std::string text = kJoinDescription;
        join.sdp = &text[0];
        join.sdpLen = (u32)text.size();
        EXPECT_EQ(RtcAdapterJoin(&join), 0u);
        EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_RESPONSE)) << "no join response";
        // Waits for the server's own view of the join as well as the response, so that both sides
        // are settled before the records are emptied.
        EXPECT_FALSE(server_.WaitEvent("join", 5000).empty());
        // ExpectResumed later looks for a configuration notification; the one from this login
        // would match it if it were still recorded.
        TakeTold();
        ClearLogs();
        return session;
    }

    // The server's "send" command to alice with these extra members.
    void SendToAlice(const std::string &members)
    {
        // The members follow a comma, so they must not be empty. For example "text": "hi", "size":
        // 1100000 completes the object.
        server_.Command(R"({"cmd": "send", "user": "alice", )" + members + "}");
        EXPECT_FALSE(server_.WaitEvent("sent", 30000).empty()) << members;
    }

    // The link was closed, resumed with the session, and alice is still a
    // member: a small text after the resume reaches the room service.
    void ExpectResumed(const std::string &session)
    {
        Told closed;
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, &closed)) << "the link was not closed";
        EXPECT_EQ(closed.conn.reason, (u32)RTC_CONN_REASON_CLOSED);
        QOPA_TimerAdvance(50);  // the first retry
        Told t;
        ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &t, IsConfig)) << "the link was not resumed";
        EXPECT_EQ(t.notify.connData.reason, (u32)RTC_CONN_REASON_REESTABLISHED);
        // The filter is compared as literal text, including the space after the colon, so it
        // depends on how the server prints its JSON.
        std::string ev = server_.WaitEventWith("connect", "\"resume\": true", 5000);
        EXPECT_EQ(JsonString(ev, "session"), session);
        server_.Command(R"({"cmd": "users", "room": "room1"})");
        EXPECT_NE(server_.WaitEvent("users", 5000).find("\"alice\""), std::string::npos) << "alice left the room";
        // The users reply shows alice present now; the lack of a leave event shows she wasn't
        // removed and added again in between.
        EXPECT_TRUE(server_.Pending("leave").empty());
        SendToAlice("\"text\": " + JsonQuote(UserNotify("after")));
        EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, UsersNamed("after")));
    }

    RoomServerPeer server_;
};

// One server command and its outcome. With users set, size is not sent at all; otherwise the
// notify text for bob is padded to size bytes.
struct TextCase {
    const char *name;
    long size;      // bytes of the padded text (0: the user list below)
    long users;     // made-up users of a user list
    long fragment;  // frame size (0: one frame)
    long repeat;
    bool delivered;
};

// The sizes close in on the cap from both sides: WSCLIENT_RECV_MAX itself is delivered and one
// byte more is not. Fragmenting must not change the outcome: 1000000 bytes in frames of 65536 make
// 15 full frames and one of 16960.
const TextCase kTextCases[] = {
    {"OneMillion", 1000000, 0, 0, 1, true},
    {"OneMillionInFragments", 1000000, 0, 65536, 1, true},
    {"JustUnderTheCap", 1048000, 0, 0, 1, true},
    {"ExactlyTheCap", (long)WSCLIENT_RECV_MAX, 0, 0, 1, true},
    {"ThreeAtOneMillion", 1000000, 0, 100000, 3, true},
    {"OneByteOverTheCap", (long)WSCLIENT_RECV_MAX + 1, 0, 0, 1, false},
    {"OnePointOneMillion", 1100000, 0, 0, 1, false},
    {"OnePointOneMillionInFragments", 1100000, 0, 4096, 1, false},
    {"ThreeMillion", 3000000, 0, 0, 1, false},
    {"ThreeMillionThreeTimes", 3000000, 0, 1000000, 3, false},
    {"HundredThousandUsers", 0, 100000, 0, 1, false},
};

// GoogleTest prints parameters with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream &operator<<(std::ostream &os, const TextCase &c) { return os << c.name; }

class LargeTextCase : public LargeText, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LargeTextCase, IsHandledOrDroppedAndTheLinkResumed)
{
    const TextCase &c = GetParam();
    std::string session = LoginAndJoin();
    // For OneMillion this gives the bob text with "size": 1000000, to which the next statement
    // adds "repeat": 1 and "fragment": 0.
    std::string members = c.users > 0 ? "\"users\": " + std::to_string(c.users)
                                      : "\"text\": " + JsonQuote(UserNotify("bob")) + ", \"size\": " + std::to_string(c.size);
    members += ", \"repeat\": " + std::to_string(c.repeat) + ", \"fragment\": " + std::to_string(c.fragment);
    SendToAlice(members);
    if (c.delivered) {
        ASSERT_TRUE(PumpUntil([&] { return CountTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, UsersNamed("bob")) >=
                                           (size_t)c.repeat; },
                              30000))
            << "the texts did not all arrive";
        // Each arrived once, whole, and the link stayed up.
        SendToAlice("\"text\": " + JsonQuote(UserNotify("after")));
        // The marker text was sent last on the same link, so once it is here an extra copy of the
        // earlier text would have arrived too. That makes the exact count below meaningful.
        ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, UsersNamed("after")));
        EXPECT_EQ(CountTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, UsersNamed("bob")), (size_t)c.repeat);
        EXPECT_FALSE(Find(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, nullptr, nullptr));
        EXPECT_EQ(CountLogs(kTooLarge), 0u);
        return;
    }
    ExpectResumed(session);
    // Holds for ThreeMillionThreeTimes as well: the first oversized text closes the link, and the
    // other two must not add lines.
    EXPECT_EQ(CountLogs(kTooLarge), 1u) << "one line for the dropped text";
    EXPECT_FALSE(Find(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, UsersNamed("bob")))
        << "nothing of the dropped text reached the room service";
    // The user list text doesn't name bob, so the check above says nothing about that case; this
    // one looks for a made-up user instead.
    EXPECT_FALSE(Find(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, UsersNamed("u1")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeTextCase, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

// Texts within the cap go on arriving after a dropped one and the resume.
TEST_F(LargeText, TextsWithinTheCapFollowADroppedOne)
{
    std::string session = LoginAndJoin();
    SendToAlice("\"text\": " + JsonQuote(UserNotify("bob")) + ", \"size\": 1100000");
    ExpectResumed(session);
    // 1000000 bytes in frames of 30000 are 33 full frames and one of 10000, so reassembly has to
    // work from a clean state on the resumed link.
    SendToAlice("\"text\": " + JsonQuote(UserNotify("carol")) + ", \"size\": 1000000, \"fragment\": 30000");
    EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, UsersNamed("carol")));
    // Still one line after the second large text: the drop left no count or flag behind that would
    // affect later messages.
    EXPECT_EQ(CountLogs(kTooLarge), 1u);
}

}  // namespace
