// The room server against the client's own signalling layer (adapter and
// WebSocket transport): what the server sends must read as the client expects
// it, and what the client sends must be understood by the server.
#include <cjson/cJSON.h>

#include "signal_harness.h"
#include "ws_peer.h"

using namespace sigtest;

namespace {

// The body of a JOIN, used for alice through the adapter and for bob through a plain WebSocket.
// The tests depend on its contents: two upstreams, the smaller one second, and a send range that
// starts at 1000.
const char *kJoinDescription =
    R"({"sdp": {"address": "127.0.0.1", "bandwidths": 4096000, "crypto": {"type": "no-encrypted"},)"
    R"( "audio": {"port": 5000, "codecs": [{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 116}],)"
    R"( "bandwidth": 64000, "direct": "sendrecv", "recv-ssrc-range": "200-203", "send-ssrc-range": "100-100"},)"
    R"( "video": {"port": 5002, "bandwidth": 4096000, "content": "main", "codecs": [{"codec": "H264HP", "pt": 109}],)"
    R"( "max-fs": 900, "max-mbps": 27000, "recv-ssrc-range": "1200-1300", "send-ssrc-range": "1000-1100",)"
    R"( "direct": "sendrecv", "sec-cap": "sec3.0"}},)"
    R"( "upstreams": [{"width": 640, "height": 360, "alwaysend": 0}, {"width": 320, "height": 180, "alwaysend": 0}]})";

class RoomServerClient : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // checked here before a server is started for a harness that is not ready.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(server_.Start());
    }

    tagRtcConnectInfo Info()
    {
        // Starts zeroed, and snprintf cuts to the field size and always terminates, so each text
        // field is a valid string. Room, user and appid are the values the connect event is
        // checked against later.
        tagRtcConnectInfo info{};
        snprintf(info.serverAddr, sizeof(info.serverAddr), "%s", server_.Address().c_str());
        info.port = (u32)server_.Port();
        snprintf(info.domain, sizeof(info.domain), "%s", server_.Address().c_str());
        snprintf(info.appId, sizeof(info.appId), "app1");
        snprintf(info.roomId, sizeof(info.roomId), "room1");
        snprintf(info.userId, sizeof(info.userId), "alice");
        snprintf(info.signature, sizeof(info.signature), "sig");
        snprintf(info.optionInfo, sizeof(info.optionInfo), "mode=test");
        info.ctime = 1;
        return info;
    }

    // Looks for the oldest matching event without removing it. The event is copied to out under
    // the lock, so it stays valid after the list changes. match also runs under the lock and must
    // not take the same mutex; an empty match accepts every event of that type and kind.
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

    static bool WaitFor(u32 type, u32 kind, Told *out = nullptr, std::function<bool(const Told &)> match = nullptr,
                        int timeoutMs = 8000)
    {
        // Pumps until Find succeeds or the time is up. Events told before the call count too, so a
        // test that waits for a second event of the same kind has to call TakeTold first.
        return PumpUntil([&] { return Find(type, kind, out, match); }, timeoutMs);
    }

    static bool IsConfig(const Told &t) { return t.notify.action == RTC_ADAPT_NOTIFY_CONFIG; }

    // Logs in and returns the session id of the configuration notification.
    std::string Login()
    {
        tagRtcConnectInfo info = Info();
        // These helpers return values, which rules out the ASSERT macros, so failures are recorded
        // with EXPECT and the function carries on.
        EXPECT_EQ(RtcAdapterLogin(&info), 0u);
        Told t;
        EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &t, IsConfig)) << "no configuration notification";
        EXPECT_EQ(t.notify.connData.reason, (u32)RTC_CONN_REASON_ESTABLISHED);
        // Drops what login produced, so that a later wait for a configuration notification cannot
        // be met by this one. t is a copy and is not affected.
        TakeTold();
        return t.notify.head.sessionId;
    }

    // Sends JOIN with the session id and returns the response as delivered.
    Told Join(const std::string &session)
    {
        tagRtcJoinParam join{};
        join.head.type = RTC_ADAPT_MSG_JOIN;
        snprintf(join.head.roomId, sizeof(join.head.roomId), "room1");
        snprintf(join.head.userId, sizeof(join.head.userId), "alice");
        snprintf(join.head.sessionId, sizeof(join.head.sessionId), "%s", session.c_str());
        snprintf(join.head.requestId, sizeof(join.head.requestId), "join-1");
        snprintf(join.nickname, sizeof(join.nickname), "Alice");
        // The join parameter takes a non-const pointer, so the constant is copied into a local
        // string. That string lives until the response has been waited for, and the length leaves
        // out the terminating NUL.
        std::string text = kJoinDescription;
        join.sdp = &text[0];
        join.sdpLen = (u32)text.size();
        EXPECT_EQ(RtcAdapterJoin(&join), 0u);
        Told t;
        EXPECT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_RESPONSE, &t)) << "no join response";
        return t;
    }

    RoomServerPeer server_;
};

TEST_F(RoomServerClient, ReadsTheClientsPathAndConfirmsWithASession)
{
    std::string session = Login();
    EXPECT_FALSE(session.empty());
    // The server reads these fields from the path and query the client built, so the checks cover
    // how the client writes its URL as well as how the server parses it.
    std::string ev = server_.WaitEvent("connect", 2000);
    EXPECT_EQ(JsonString(ev, "room"), "room1");
    EXPECT_EQ(JsonString(ev, "user"), "alice");
    EXPECT_EQ(JsonString(ev, "appid"), "app1");
    EXPECT_NE(ev.find("\"resume\": false"), std::string::npos);
    EXPECT_EQ(RtcAdapterGetInstance()->state, RTC_ADAPT_STATE_CONNECTED);
}

TEST_F(RoomServerClient, JoinResponseCarriesTheMediaDescriptionAsTheClientReadsIt)
{
    std::string session = Login();
    Told rsp = Join(session);
    EXPECT_EQ(rsp.rsp.result, 200);
    EXPECT_STREQ(rsp.rsp.head.requestId, "join-1");
    // The adapter sorts response bodies by content: one with an sdp is type 0, while the refused
    // join in the next test is type 2.
    EXPECT_EQ(rsp.rsp.content.type, 0u) << "a body with an sdp is a media description";
    cJSON *body = cJSON_Parse(rsp.text.c_str());
    ASSERT_NE(body, nullptr) << rsp.text;
    cJSON *sdp = cJSON_GetObjectItem(body, "sdp");
    EXPECT_STREQ(cJSON_GetObjectItem(sdp, "address")->valuestring, server_.Address().c_str());
    EXPECT_GT(cJSON_GetObjectItem(cJSON_GetObjectItem(sdp, "audio"), "port")->valueint, 0);
    cJSON_Delete(body);
    EXPECT_EQ(RtcAdapterGetPendingCount(), 0u) << "the response cleared the join request";
    std::string join = server_.WaitEvent("join", 2000);
    EXPECT_EQ(JsonString(join, "session"), session);
}

TEST_F(RoomServerClient, RefusedJoinCarriesTheServersError)
{
    server_.Command(R"({"cmd": "set", "join_result": 503})");
    // Waiting for the confirmation makes sure the setting is in force before the client joins;
    // otherwise the join could still be accepted.
    ASSERT_FALSE(server_.WaitEvent("set", 2000).empty());
    Told rsp = Join(Login());
    EXPECT_EQ(rsp.rsp.result, 503);
    EXPECT_STREQ(rsp.rsp.error.errorCode, "RTC.503");
    EXPECT_STRNE(rsp.rsp.error.errorMsg, "");
    EXPECT_EQ(rsp.rsp.content.type, 2u);
}

struct ByeCase {
    int code;
    const char *msg;
};

class RoomServerClientBye : public RoomServerClient, public ::testing::WithParamInterface<ByeCase> {};

TEST_P(RoomServerClientBye, ServerByeReachesTheServiceWithItsReason)
{
    Join(Login());
    // The command carries only the number, so the reason text the client ends up with must have
    // been chosen to fit that code: 5 has to arrive as kick_off.
    server_.Command(R"({"cmd": "bye", "user": "alice", "code": )" + std::to_string(GetParam().code) + "}");
    Told t;
    ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_BYE, &t));
    EXPECT_EQ(t.bye.reasonCode, (u32)GetParam().code);
    EXPECT_STREQ(t.bye.reasonMsg, GetParam().msg);
}

INSTANTIATE_TEST_SUITE_P(Codes, RoomServerClientBye,
                         ::testing::Values(ByeCase{5, "kick_off"}, ByeCase{9, "sfu breakdown"}));

TEST_F(RoomServerClient, OtherMembersReachTheServiceAsUsers)
{
    Join(Login());
    // Clears what alice's own login and join produced, so the notification found below can only be
    // about bob.
    TakeTold();
    WsClientPeer bob;
    ASSERT_TRUE(bob.Start("ws://" + server_.Address() + ":80/v1/rtc/room1?appid=app1&userid=bob&signature=s&ctime=1"));
    cJSON *cfg = cJSON_Parse(bob.NextText(5000).c_str());
    ASSERT_NE(cfg, nullptr);
    std::string session = cJSON_GetObjectItem(cfg, "sessionid")->valuestring;
    cJSON_Delete(cfg);
    std::string sdp = kJoinDescription;
    ASSERT_TRUE(bob.SendText(R"({"type": "JOIN", "roomid": "room1", "nickname": "Bob", "userid": "bob", "sessionid": ")" +
                             session + R"(", "requestid": "b1", "body": )" + sdp + "}"));
    auto isUsers = [](const Told &t) { return t.notify.action == RTC_ADAPT_NOTIFY_USER_STATUS; };
    Told t;
    ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &t, isUsers));
    // Bob's arrival must come as an increment that holds just him, not as a new list of the whole
    // room.
    EXPECT_EQ(t.notify.notifyType, RTC_ADAPT_NOTIFY_TYPE_INC);
    ASSERT_EQ(t.users.size(), 1u);
    EXPECT_STREQ(t.users[0].userId, "bob");
    EXPECT_STREQ(t.users[0].nickname, "Bob");
    EXPECT_EQ(t.users[0].status, 0u);
    EXPECT_EQ(t.users[0].upStreams.count, 2u);
    EXPECT_EQ(t.users[0].upStreams.stream[0].width, 640u);

    // Bob watches alice: the server asks the client for its video.
    ASSERT_TRUE(bob.SendText(R"({"type": "WATCH", "roomid": "room1", "userid": "bob", "sessionid": ")" + session +
                             R"(", "requestid": "w1", "body": {"streams": [{"userid": "alice", "ssrc": 1200, "width": 320, "height": 180}]}})"));
    Told w;
    ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_WATCH, &w));
    cJSON *streams = cJSON_Parse(w.text.c_str());
    ASSERT_NE(streams, nullptr) << w.text;
    cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItem(streams, "streams"), 0);
    // Bob asks for 320x180 under SSRC 1200, a number from his own receive range. The server has to
    // translate this for alice: her second upstream has that size, and the second number of her
    // send range 1000-1100 is 1001.
    EXPECT_EQ(cJSON_GetObjectItem(first, "ssrc")->valueint, 1001);
    EXPECT_EQ(cJSON_GetObjectItem(first, "width")->valueint, 320);
    cJSON_Delete(streams);

    bob.Command(R"({"cmd": "close"})");
    // The connection of bob ended without a goodbye: he stays a member for the
    // linger time, so nothing more is told about him yet.
    PumpFor(300);
    // Bob's earlier notification is still in the list, but with status 0; only a status of 1 would
    // mean he has left. The pumping before this gives such a notification time to arrive, without
    // which the check would prove nothing.
    EXPECT_FALSE(Find(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, nullptr, [](const Told &x) {
        return x.notify.action == RTC_ADAPT_NOTIFY_USER_STATUS && !x.users.empty() && x.users[0].status == 1;
    }));
}

TEST_F(RoomServerClient, LostConnectionIsResumedWithTheSession)
{
    std::string session = Login();
    Join(session);
    // The first configuration notification must be gone, or the wait below would find it and
    // report a new session instead of a resumed one.
    TakeTold();
    server_.Command(R"({"cmd": "drop", "user": "alice"})");
    ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE));
    // Timers move only as far as the test advances them. The step comes after the close has been
    // told, so the client already knows it must reconnect.
    QOPA_TimerAdvance(50);  // the first retry
    Told t;
    ASSERT_TRUE(WaitFor(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &t, IsConfig));
    EXPECT_EQ(t.notify.connData.reason, (u32)RTC_CONN_REASON_REESTABLISHED);
    // Resuming means the same session id comes back; a server that had opened a new session would
    // send another one.
    EXPECT_STREQ(t.notify.head.sessionId, session.c_str());
    // The connect event of the first login was never read in this test and says resume false, so
    // the wait has to name the resumed one.
    std::string ev = server_.WaitEventWith("connect", "\"resume\": true", 3000);
    EXPECT_EQ(JsonString(ev, "session"), session);
}

}  // namespace
