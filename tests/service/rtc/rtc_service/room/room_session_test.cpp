// The room session against the bundled room server: joins in each role, two
// members, heartbeat, leave, the server's BYE, lost and refused connections,
// the server's error answers, unreachable servers, shutdown in a room, and a
// join/leave loop for the leak check.
#include "room_harness.h"

extern "C" {
#include "rtc_service_room.h"
#include "rtc_service_stats.h"
}

using namespace roomtest;

namespace {

class RoomSession : public RoomFixture {
protected:
    // A synchronous request: answered only once the main thread has finished
    // the message it was handling when the request was posted.
    static void MainThreadBarrier()
    {
        void *view = nullptr;
        (void)XQ_RTC_GetRemoteViewFromUserId("barrier", &view);
    }
};

struct RoleCase {
    const char *name;
    u32 role;
    const char *serverRole;
};

class RoomRoles : public RoomFixture, public ::testing::WithParamInterface<RoleCase> {};

// Each role joins with its own request, in the order of notifications a host
// expects, and leaves with a BYE whose answer ends the room.
TEST_P(RoomRoles, JoinsAndLeavesInOrder)
{
    const RoleCase &c = GetParam();
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", c.role)));
    std::string join = ServerEvent("join", "alice");
    EXPECT_EQ(JsonString(join, "role"), c.serverRole);
    Note success = Recorder::Get().Notes().back();
    EXPECT_EQ(success.room, "room1");
    EXPECT_EQ(success.user, "alice");

    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    EXPECT_NE(ServerEvent("recv", "\"BYE\""), "");
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:1/0 state:2/1 join state:0/9 leave");
    // A second leave finds no room: nothing more is told.
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Recorder::Get().Notes().size(), 5u);
}

const RoleCase kRoles[] = {
    {"Join", RTC_ROLE_JOIN, "JOIN"},
    {"Publish", RTC_ROLE_PUBLISH, "PUBLISH"},
    {"Play", RTC_ROLE_PLAY, "PLAY"},
};

INSTANTIATE_TEST_SUITE_P(Roles, RoomRoles, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<RoleCase> &i) { return std::string(i.param.name); });

// Two hosts in one room hear of each other joining and leaving.
TEST_F(RoomSession, TwoHostsSeeEachOtherJoinAndLeave)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    SampleHost bob;
    ASSERT_TRUE(bob.Start(server_.Address(), "room1", "bob", 2));
    ASSERT_TRUE(bob.WaitLine("user-joined room=room1 user=alice")) << "bob did not hear of alice";
    ASSERT_TRUE(Recorder::Get().WaitFor([](const std::vector<Note> &v) {
        for (const Note &n : v)
            if (n.id == RTC_NOTIFY_USER_OFFLINE && n.user == "bob") return true;
        return false;
    })) << Joined(Story(Recorder::Get().Notes()));
    std::vector<std::string> story = Story(Recorder::Get().Notes());
    auto joinedAt = std::find(story.begin(), story.end(), "user+:bob");
    auto leftAt = std::find(story.begin(), story.end(), "user-:bob");
    ASSERT_NE(joinedAt, story.end());
    EXPECT_LT(joinedAt, leftAt);
    for (const Note &n : Recorder::Get().Notes()) {
        if (n.id == RTC_NOTIFY_USER_JOINED) {
            EXPECT_EQ(n.name, "bob");
            EXPECT_EQ(n.room, "room1");
        }
    }
    bob.Stop();
}

// The second member learns of the first from the join response's default users.
TEST_F(RoomSession, LaterJoinerIsToldOfTheMembersAlreadyThere)
{
    ASSERT_TRUE(StartServer());
    SampleHost bob;
    ASSERT_TRUE(bob.Start(server_.Address(), "room1", "bob", 6, {"--video"}));
    ASSERT_TRUE(bob.WaitLine("joined room=room1"));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", RTC_ROLE_JOIN, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string story = Joined(Story(Recorder::Get().Notes()));
    // a video publisher already there is a default user of the join answer:
    // its stream, then the user, then the join success; the user list that
    // follows tells nothing new
    EXPECT_EQ(story, "state:1/0 stream:bob user+:bob state:2/1 join") << story;
    bob.Stop();
}

// Heartbeat on the manual clock: an UPDATE every 25 s while answered.
TEST_F(RoomSession, HeartbeatSendsAnUpdateEvery25Seconds)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Advance(24000);
    EXPECT_EQ(ServerEvent("recv", "\"UPDATE\"", 300), "") << "an UPDATE before its time";
    for (int i = 0; i < 3; i++) {
        Advance(1000 + (i > 0 ? 24000 : 0), 1000);
        EXPECT_NE(ServerEvent("recv", "\"UPDATE\"", 3000), "") << "update " << i;
        // its answer is handled before the clock moves on
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::string story = Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(story, "state:1/0 state:2/1 join");
}

// Unanswered heartbeats: six UPDATEs 2 s apart, then the keep-alive time-out
// reports (0, 8) and (3, 2); the room is not left.
TEST_F(RoomSession, UnansweredHeartbeatsEndInAKeepAliveTimeOut)
{
    ASSERT_TRUE(StartServer({"--no-update-answer"}));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Advance(25000, 1000);
    for (int i = 0; i < 6; i++) {
        EXPECT_NE(ServerEvent("recv", "\"UPDATE\"", 3000), "") << "update " << i;
        if (i < 5) Advance(2000, 1000);
    }
    EXPECT_EQ(Recorder::CountState(Recorder::Get().Notes(), 0, 8), 0u);
    Advance(2000, 1000);
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    std::string story = Joined(Story(Recorder::Get().Notes()));
    EXPECT_NE(story.find("state:0/8 state:3/2"), std::string::npos) << story;
    EXPECT_EQ(story.find("leave"), std::string::npos) << story;
}

struct ByeCase {
    const char *name;
    int code;
    const char *story;  // after the join
    bool rejoins;
};

class RoomBye : public RoomFixture, public ::testing::WithParamInterface<ByeCase> {};

// The server's BYE: a kick ends the room with a leave only; a media server
// breakdown (code 9) relocates the session through a rejoin.
TEST_P(RoomBye, EndsOrRelocatesTheRoom)
{
    const ByeCase &c = GetParam();
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Recorder::Get().Clear();
    server_.Command("{\"cmd\": \"bye\", \"user\": \"alice\", \"code\": " + std::to_string(c.code) + "}");
    EXPECT_NE(ServerEvent("recv", "\"RESPONSE\""), "") << "the BYE was not answered";
    if (c.rejoins) {
        ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
        Advance(50);
        ASSERT_TRUE(Recorder::Get().WaitState(2, 3)) << Joined(Story(Recorder::Get().Notes()));
        EXPECT_NE(ServerEvent("join", "alice"), "");
    } else {
        ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), c.story);
}

const ByeCase kByes[] = {
    {"KickOff", 5, "leave", false},
    {"TokenExpired", 4, "leave", false},
    {"MediaServerBreakdown", 9, "state:0/11 state:3/2 state:2/3", true},
};

INSTANTIATE_TEST_SUITE_P(Codes, RoomBye, ::testing::ValuesIn(kByes),
                         [](const ::testing::TestParamInfo<ByeCase> &i) { return std::string(i.param.name); });

// A dropped link is resumed with the session id by the signalling adapter.
TEST_F(RoomSession, DroppedLinkIsResumedWithTheSessionId)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    std::string session = JsonString(ServerEvent("join", "alice"), "session");
    ASSERT_FALSE(session.empty());
    server_.Command(R"({"cmd": "drop", "user": "alice"})");
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    Advance(50);
    std::string resumed = ServerEvent("connect", "\"resume\": true");
    EXPECT_EQ(JsonString(resumed, "session"), session);
    ASSERT_TRUE(Recorder::Get().WaitState(2, 3)) << Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:1/0 state:2/1 join state:0/6 state:3/2 state:2/3");
}

// The server dies: the adapter tries to resume until its deadline, gives up,
// and the room is joined again in a new session once a server is back.
TEST_F(RoomSession, KilledServerIsResumedThenRejoinedAfterTheDeadline)
{
    ASSERT_TRUE(StartServer());
    const std::string address = server_.Address();
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    server_.Kill();
    // the address stays ours while no server runs on it
    int lock = LockAddress(address);
    ASSERT_GE(lock, 0);
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    // resume attempts every second against nothing, past the 35 s deadline
    Advance(50);
    Advance(37000, 1000, 30);
    ASSERT_TRUE(StartServer({"--address", address}));
    // the give-up starts the rejoin; its first attempt reaches the new server
    Advance(2000, 50, 30);
    std::string connect = ServerEvent("connect", "alice", 10000);
    ASSERT_NE(connect, "");
    EXPECT_EQ(JsonString(connect, "session"), "") << "a rejoin starts a new session";
    ASSERT_TRUE(Recorder::Get().WaitState(2, 3, 10000)) << Joined(Story(Recorder::Get().Notes()));
    std::string story = Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(story, "state:1/0 state:2/1 join state:0/6 state:3/2 state:2/3");
    EXPECT_EQ(story.find("leave"), std::string::npos);
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    close(lock);
}

// A leave while the link is being re-established sends no BYE: the host hears
// of the leave at once, then of (0, 9).
TEST_F(RoomSession, LeaveWhileReconnectingSendsNoBye)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    server_.Command(R"({"cmd": "drop", "user": "alice"})");
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitState(0, 9));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:1/0 state:2/1 join state:0/6 state:3/2 leave state:0/9");
    EXPECT_EQ(ServerEvent("recv", "\"BYE\"", 300), "");
    // nothing reconnects after the leave
    Advance(2000, 50);
    EXPECT_EQ(ServerEvent("connect", "\"resume\": true", 300), "");
}

struct CloseFrameCase {
    const char *name;
    const char *code;
    const char *story;  // after the join
    bool rejoins;
};

class RoomCloseFrames : public RoomFixture, public ::testing::WithParamInterface<CloseFrameCase> {};

// A server close with code 4000 in the room: session errors rejoin, the
// others end the room with their own reason.
TEST_P(RoomCloseFrames, InTheRoom)
{
    const CloseFrameCase &c = GetParam();
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Recorder::Get().Clear();
    std::string reason = std::string("{\"error_code\": \"") + c.code + "\", \"error_msg\": \"x\", \"ctime\": 0}";
    server_.Command("{\"cmd\": \"close\", \"user\": \"alice\", \"code\": 4000, \"reason\": " + JsonQuote(reason) +
                    "}");
    if (c.rejoins) {
        ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
        Advance(50);
        ASSERT_TRUE(Recorder::Get().WaitState(2, 3)) << Joined(Story(Recorder::Get().Notes()));
    } else {
        ASSERT_TRUE(Recorder::Get().WaitState(0, 9)) << Joined(Story(Recorder::Get().Notes()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), c.story);
}

const CloseFrameCase kCloseFrames[] = {
    {"SessionInvalid", "RTC.31000001", "state:3/2 state:2/3", true},
    {"LoggedInElsewhere", "RTC.31000002", "state:3/2 state:2/3", true},
    {"AuthFailed", "RTC.31000004", "state:4/14 leave state:0/9", false},
    {"ClockOutOfSync", "RTC.31000006", "state:4/18 leave state:0/9", false},
    {"BadUrl", "RTC.31000007", "state:4/17 leave state:0/9", false},
};

INSTANTIATE_TEST_SUITE_P(Codes, RoomCloseFrames, ::testing::ValuesIn(kCloseFrames),
                         [](const ::testing::TestParamInfo<CloseFrameCase> &i) { return std::string(i.param.name); });

// A remote view of another member's video: the join already watches the
// default stream at 640x360, so a view of that size sends nothing; another
// size sends a WATCH with it, and no view at all ends the watch with another.
TEST_F(RoomSession, WatchesARemoteVideoAndStopsWatching)
{
    // bob, a sample host, watches alice too: only alice's WATCH counts here.
    const char *kAliceWatch = "\"user\": \"alice\", \"type\": \"WATCH\"";
    ASSERT_TRUE(StartServer());
    SampleHost bob;
    ASSERT_TRUE(bob.Start(server_.Address(), "room1", "bob", 8, {"--video"}));
    ASSERT_TRUE(bob.WaitLine("joined room=room1"));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", RTC_ROLE_JOIN, 1)));
    static int viewObject;
    tagRtcRemoteViewInfo view{};
    view.view = &viewObject;
    view.streamType = 1;
    snprintf(view.userId, sizeof(view.userId), "bob");
    ASSERT_EQ(XQ_RTC_SetupRemoteView(&view), 0u);
    EXPECT_EQ(ServerEvent("recv", kAliceWatch, 500), "") << "the default stream was asked for again";
    view.streamType = 0;
    ASSERT_EQ(XQ_RTC_SetupRemoteView(&view), 0u);
    std::string watch = ServerEvent("recv", kAliceWatch);
    ASSERT_NE(watch, "");
    EXPECT_EQ(JsonString(watch, "user"), "alice");
    EXPECT_NE(watch.find("320"), std::string::npos) << watch;
    view.view = nullptr;
    u32 ret = XQ_RTC_SetupRemoteView(&view);
    EXPECT_EQ(ret, 0u);
    EXPECT_NE(ServerEvent("recv", kAliceWatch), "") << "no WATCH ended the watch";
    EXPECT_EQ(Recorder::Count(Recorder::Get().Notes(), RTC_NOTIFY_ERROR), 0u);
    bob.Stop();
}

TEST_F(RoomSession, PublisherMayNotWatch)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", RTC_ROLE_PUBLISH)));
    static int viewObject;
    tagRtcRemoteViewInfo view{};
    view.view = &viewObject;
    snprintf(view.userId, sizeof(view.userId), "bob");
    EXPECT_EQ(XQ_RTC_SetupRemoteView(&view), (u32)RTC_ERR_REMOTE_VIEW);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_ERROR));
    EXPECT_EQ(ServerEvent("recv", "\"WATCH\"", 300), "");
}

// The server's WATCH for the local video (a later member takes it as its
// default stream) is answered once, with the rows the media library chose.
TEST_F(RoomSession, ServerWatchOfTheLocalVideoIsAnsweredOnce)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", RTC_ROLE_JOIN, 1)));
    SampleHost bob;
    ASSERT_TRUE(bob.Start(server_.Address(), "room1", "bob", 4, {"--video"}));
    std::string answer;
    for (int i = 0; i < 20 && answer.empty(); i++) {
        std::string line = ServerEvent("recv", "RESPONSE", 500);
        if (line.find("streams") != std::string::npos) answer = line;
    }
    ASSERT_NE(answer, "") << "the WATCH was not answered";
    EXPECT_EQ(JsonString(answer, "user"), "alice");
    EXPECT_NE(answer.find("ssrc"), std::string::npos) << answer;
    size_t at = answer.find("srv-");
    ASSERT_NE(at, std::string::npos) << answer;
    std::string id = answer.substr(at, answer.find('\\', at) - at);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(ServerEvent("recv", id + "\\", 500), "") << "answered twice: " << id;
    bob.Stop();
}

// The track records of a real join: every field as the room has it, and
// nothing of the signature or the session id.
TEST_F(RoomSession, TrackRecordsOfARealJoinAndLeave)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice", RTC_ROLE_PLAY)));
    std::string session = JsonString(ServerEvent("join", "alice"), "session");
    // the success is told from inside the join response's handling, which
    // marks the room joined after it: the next request the main thread
    // answers comes after that
    MainThreadBarrier();
    ASSERT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_IN_ROOM);
    tagRtcTrackJoinRoom join;
    ASSERT_EQ(RtcServiceTrackJoinRoomRecord(&join), 0u);
    EXPECT_EQ(join.header.eventId, (u32)RTC_TRACK_EVENT_JOIN_ROOM);
    EXPECT_STREQ(join.header.domain, server_.Address().c_str());
    EXPECT_STREQ(join.header.appId, "app1");
    EXPECT_STREQ(join.header.roomId, "room1");
    EXPECT_STREQ(join.header.userId, "alice");
    EXPECT_STREQ(join.header.version, "1.0.2");
    EXPECT_EQ(strlen(join.header.uuid), 24u);
    EXPECT_EQ(strlen(join.header.ctime), 25u);
    EXPECT_STREQ(join.start, join.header.ctime);
    EXPECT_STREQ(join.localaddr, "127.0.0.1");
    EXPECT_STREQ(join.remoteaddr, server_.Address().c_str());
    EXPECT_EQ(join.role, (u8)RTC_ROLE_PLAY);
    EXPECT_STREQ(join.accessNet, "");
    std::string bytes(reinterpret_cast<const char *>(&join), sizeof(join));
    EXPECT_EQ(bytes.find("SIGSECRET"), std::string::npos);
    EXPECT_EQ(bytes.find(session), std::string::npos);

    const u32 joined = RtcServiceGetRoomCtrlCB()->joinTime;
    ASSERT_GT(joined, 0u);
    tagRtcTrackLeaveRoom leave;
    ASSERT_EQ(RtcServiceTrackLeaveRoomRecord(&leave, joined + 90), 0u);
    EXPECT_EQ(leave.header.eventId, (u32)RTC_TRACK_EVENT_LEAVE_ROOM);
    EXPECT_EQ(leave.reason, 0);
    EXPECT_EQ(leave.elapsed, 90u);
    ASSERT_EQ(RtcServiceTrackLeaveRoomRecord(&leave, joined - 1), 0u);
    EXPECT_EQ(leave.elapsed, 0xFFFFFFFFu) << "a join after the leave";
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    // the leave is told before the room is cleared, in the same handling
    MainThreadBarrier();
    ASSERT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_IDLE);
    // the room is gone: a leave now has never joined
    ASSERT_EQ(RtcServiceTrackLeaveRoomRecord(&leave, joined + 5), 0u);
    EXPECT_EQ(leave.elapsed, 0xFFFFFFFFu);
}

// A server that never confirms the connection: the session id check ends
// the join with (4, 10) and a leave.
TEST_F(RoomSession, ServerThatNeverConfirmsEndsTheJoin)
{
    ASSERT_TRUE(StartServer({"--no-confirm"}));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_NE(ServerEvent("connect", "alice"), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Advance(3000, 500);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM)) << Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:1/0 state:4/10 leave state:0/9");
}

// A join nobody answers gets the request time-out, and the room stays
// joining until the host leaves.
TEST_F(RoomSession, UnansweredJoinTimesOut)
{
    ASSERT_TRUE(StartServer({"--no-join-answer"}));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_NE(ServerEvent("recv", "\"JOIN\""), "");
    Advance(6000, 1000);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_ERROR));
    Note err;
    for (const Note &n : Recorder::Get().Notes())
        if (n.id == RTC_NOTIFY_ERROR) err = n;
    EXPECT_EQ(err.code, (s32)RTC_ERR_SERVER_NO_RESPONSE);
    EXPECT_EQ(Recorder::Count(Recorder::Get().Notes(), RTC_NOTIFY_LEAVE_ROOM), 0u);
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    EXPECT_EQ(ServerEvent("recv", "\"BYE\"", 300), "") << "a BYE for a room never entered";
}

struct ErrorAnswerCase {
    const char *name;
    int result;
    bool withSdp;
};

class RoomErrorAnswers : public RoomFixture, public ::testing::WithParamInterface<ErrorAnswerCase> {};

// 4xx and 5xx answers alike: the server's error reaches the host, the room
// stays joining (no BYE) until the host leaves.
TEST_P(RoomErrorAnswers, ReachTheHostAndKeepTheRoomJoining)
{
    const ErrorAnswerCase &c = GetParam();
    std::vector<std::string> args = {"--join-result", std::to_string(c.result)};
    if (c.withSdp) args.push_back("--join-sdp-on-error");
    ASSERT_TRUE(StartServer(args));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_ERROR)) << Joined(Story(Recorder::Get().Notes()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Recorder::Count(Recorder::Get().Notes(), RTC_NOTIFY_JOIN_ROOM_SUCCESS), 0u);
    for (const Note &n : Recorder::Get().Notes()) {
        if (n.id == RTC_NOTIFY_ERROR) {
            EXPECT_EQ(n.text, "join refused");
        }
    }
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    EXPECT_EQ(ServerEvent("recv", "\"BYE\"", 300), "");
    std::string story = Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(story.substr(story.size() - std::string("leave state:0/9").size()), "leave state:0/9") << story;
}

const ErrorAnswerCase kErrorAnswers[] = {
    {"NotFound", 404, false},
    {"ForbiddenWithDescription", 403, true},
    {"Unavailable", 503, false},
    {"ServerErrorWithDescription", 500, true},
};

INSTANTIATE_TEST_SUITE_P(Results, RoomErrorAnswers, ::testing::ValuesIn(kErrorAnswers),
                         [](const ::testing::TestParamInfo<ErrorAnswerCase> &i) { return std::string(i.param.name); });

// Nothing listens: the join fails with (4, 4) and the room is idle again.
TEST_F(RoomSession, UnreachableServerFailsTheJoin)
{
    // a loopback address of the test's own, with nothing on port 80
    int lock = -1;
    std::string address = ReserveUnusedAddress(&lock);
    ASSERT_FALSE(address.empty());
    ASSERT_NO_FATAL_FAILURE(StartLibrary(address));
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_TRUE(Recorder::Get().WaitState(4, 4)) << Joined(Story(Recorder::Get().Notes()));
    ASSERT_TRUE(Recorder::Get().WaitState(0, 9));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:1/0 state:4/4 leave state:0/9");
    // the room is idle again: a new join is accepted
    Recorder::Get().Clear();
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_TRUE(Recorder::Get().WaitState(4, 4));
    EXPECT_EQ(Recorder::Count(Recorder::Get().Notes(), RTC_NOTIFY_ERROR), 0u);
    close(lock);
}

// A second join while in a room is refused with 90000017; the room stays.
TEST_F(RoomSession, SecondJoinIsRefused)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    tagRtcJoinRoomInfo j = Join("room2", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_ERROR));
    Note last = Recorder::Get().Notes().back();
    EXPECT_EQ(last.code, (s32)RTC_ERR_ROOM_NOT_IDLE);
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    Note left;
    for (const Note &n : Recorder::Get().Notes())
        if (n.id == RTC_NOTIFY_LEAVE_ROOM) left = n;
    EXPECT_EQ(left.room, "room1");
}

// Shutdown in a room leaves it first: the server sees the BYE.
TEST_F(RoomSession, UnInitInARoomLeavesIt)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    StopLibrary();
    EXPECT_NE(ServerEvent("recv", "\"BYE\""), "");
    EXPECT_NE(ServerEvent("leave", "alice"), "");
}

// Shutdown while the leave's BYE is never answered still ends cleanly.
TEST_F(RoomSession, UnInitWhileTheByeGoesUnansweredEndsCleanly)
{
    ASSERT_TRUE(StartServer({"--no-confirm"}));
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
    ASSERT_NE(ServerEvent("connect", "alice"), "");
    StopLibrary();
    EXPECT_NE(ServerEvent("closed", "alice"), "");
}

// What a whole session writes to its log files: neither the session id, the
// signature nor an SRTP key.
TEST_F(RoomSession, LogFilesHoldNoSecrets)
{
    ASSERT_TRUE(StartServer());
    logLevel_ = 3;  // every text the signalling logs
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_EQ(XQ_RTC_EnableSrtp(1), 0u);
    // the files rotate within a session: read them after every step
    std::string logs;
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    logs += ReadDir(logDir_);
    std::string session = JsonString(ServerEvent("join", "alice"), "session");
    ASSERT_FALSE(session.empty());
    Advance(25000, 1000);
    EXPECT_NE(ServerEvent("recv", "\"UPDATE\""), "");
    logs += ReadDir(logDir_);
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    StopLibrary();
    logs += ReadDir(logDir_);
    ASSERT_NE(logs.find("[signal]"), std::string::npos) << "nothing was logged";
    EXPECT_EQ(logs.find(session), std::string::npos) << "the session id was logged";
    EXPECT_EQ(logs.find("SIGSECRETalice"), std::string::npos) << "the signature was logged";
    // every "key" member's value is stars only
    size_t keys = 0;
    for (size_t at = logs.find("\"key\""); at != std::string::npos; at = logs.find("\"key\"", at + 5)) {
        size_t open = logs.find('"', logs.find(':', at));
        size_t close = open == std::string::npos ? open : logs.find('"', open + 1);
        ASSERT_NE(close, std::string::npos);
        std::string value = logs.substr(open + 1, close - open - 1);
        EXPECT_EQ(value.find_first_not_of('*'), std::string::npos) << "a key was logged: " << value;
        keys++;
    }
    EXPECT_GT(keys, 0u) << "no media description was logged at all";
}

// Join and leave a hundred times: no record, timer or text is left behind
// (the sanitizer build checks the heap at exit).
TEST_F(RoomSession, HundredJoinLeaveCycles)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    // the statistics module keeps every track until it uploads: left out here
    ASSERT_EQ(XQ_RTC_EnableRtcStats(0), 0u);
    tagRtcJoinRoomInfo j = Join("room1", "alice");
    u64 liveAfterFirst = 0;
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        Recorder::Get().Clear();
        ASSERT_NO_FATAL_FAILURE(JoinAndWait(j));
        // the server's event lines must be read, or its output pipe fills
        server_.Drain(30);
        ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
        ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
        ASSERT_TRUE(Recorder::Get().WaitState(0, 9));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (i == 0) liveAfterFirst = QOPA_MemLiveCount();
    }
    EXPECT_LE(QOPA_MemLiveCount(), liveAfterFirst) << "heap blocks pile up with every room";
}

}  // namespace
