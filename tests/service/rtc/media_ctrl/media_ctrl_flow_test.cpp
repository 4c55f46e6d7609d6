// A room's media end to end against the real libZEB_Media.so and loopback
// UDP: join request, join response, default stream on the manual clock,
// watch traffic both ways, rejoin and leave. Each test has its own
// 127.0.114.N for the client and the server.
#include "media_api.h"
#include "media_ctrl_test_util.h"
#include "quv_base64.h"
#include "rtc_adapt_json.h"
#include "rtc_media_socket.h"

using namespace mctest;

namespace {

// The two sizes the local user publishes, passed along with the host's watch requests. The play
// test passes an empty set instead.
tagRtcAdaptUpStreams Published()
{
    tagRtcAdaptUpStreams p = {};
    p.count = 2;
    p.stream[0] = {640, 360};
    p.stream[1] = {320, 180};
    return p;
}

// The view is just a number cast to a pointer: the tests compare it and never read through it. A
// view of 0 turns the request into an unwatch.
tagRtcRemoteViewInfo ViewReq(const char *user, uintptr_t view, u32 type, u32 mode = 1)
{
    tagRtcRemoteViewInfo r = {};
    r.view = reinterpret_cast<void *>(view);
    r.viewMode = mode;
    r.streamType = type;
    strcpy(r.userId, user);
    return r;
}

// The tests follow one order: Addresses, JoinReq, MediaCtrlJoinRoomRsp with the text of Server(),
// then watch traffic and leave. Library and socket threads are real, so their effects are awaited
// with WaitFor, while timers move only when a test advances the clock and show their effect after
// Pump.
class MediaCtrlFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is switched before the timer task starts, so the ten-second default stream
        // wait passes by QOPA_TimerAdvance and not in real time.
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(0u, QOPA_StartTimerTask(nullptr, 0));
        ASSERT_EQ(0u, MediaCtrlInit(1));
        MediaCtrlRegisterMediaMsgNotiy(PostMediaMsg);
        MediaCtrlRegisterServiceNotiy(OnServiceNotice);
    }
    void TearDown() override
    {
        // A test may end with its room still open, or stop early at a failed ASSERT, so rooms in
        // use are left here before the module shuts down. The null check covers a SetUp that
        // failed before the list existed.
        for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
            if (g_MediaCtrlCbList != nullptr && g_MediaCtrlCbList[i].inUse) {
                (void)MediaCtrlLeaveRoom(g_MediaCtrlCbList[i].roomId);
            }
        }
        MediaCtrlRegisterMediaMsgNotiy(nullptr);
        MediaCtrlRegisterServiceNotiy(nullptr);
        MediaCtrlUnInit();
        // The timer task stops first, and only then does the clock return to real time.
        QOPA_StopTimerTask();
        QOPA_TimerUseManualClock(0);
        Queue().clear();
        Notices().clear();
    }
    // Client on 127.0.114.<n>, server sockets on 127.0.114.<n+1>.
    void Addresses(int n)
    {
        // Each call takes two addresses, for example .40 and .41 for n = 40, so the numbers of
        // different tests must be at least two apart.
        client_ = "127.0.114." + std::to_string(n);
        serverIp_ = "127.0.114." + std::to_string(n + 1);
        ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr(client_.c_str()));
        // Port 0 lets the system pick a free port. Server() reads the real number back for the
        // description.
        audio_ = std::make_unique<Udp>(serverIp_, 0);
        video_ = std::make_unique<Udp>(serverIp_, 0);
    }
    // Needs Addresses to have run, since it reads the ports of both sockets.
    ServerSdp Server() const
    {
        ServerSdp s;
        s.address = serverIp_;
        s.audioPort = audio_->port();
        s.videoPort = video_->port();
        return s;
    }
    // Many callers ignore the returned text and want the side effects: after this call the room
    // has its block, media session and local sockets.
    std::string JoinReq(const char *room, u32 role, u32 srtp = 0, u32 rejoin = 0, u32 video = 1)
    {
        char *text = nullptr;
        EXPECT_EQ(0u, MediaCtrlJoinRoomReq(room, "alice", video, role, srtp, rejoin, &text));
        return TakeText(text);
    }
    // Returns a pointer into the block list, or null for a room without a block. It still points
    // at the same slot after a leave, where the next room may move in.
    tagMediaCtrlCb *Block(const char *room)
    {
        u32 index = 0;
        return MediaCtrlCbGetId(room, &index) == 0 ? MediaCtrlCbGet(index) : nullptr;
    }
    // The media library can send notices of its own at any time, so tests pick by type instead of
    // relying on position.
    std::vector<Notice> NoticesOf(u32 type)
    {
        std::vector<Notice> out;
        for (const Notice &n : Notices()) {
            if (n.type == type) {
                out.push_back(n);
            }
        }
        return out;
    }
    std::string client_;
    std::string serverIp_;
    std::unique_ptr<Udp> audio_;
    std::unique_ptr<Udp> video_;
};

TEST_F(MediaCtrlFlow, JoinResponseWatchAndLeave)
{
    Addresses(40);
    JoinReq("room", 0);
    tagMediaCtrlDevice devices = {};
    MediaCtrlJoinPreDeal("room", 0, 1, &devices);
    tagMediaCtrlCb *cb = Block("room");
    ASSERT_NE(nullptr, cb);
    EXPECT_EQ(1u, cb->previewOpen);
    // Kept aside because the checks after the leave still need the number.
    u32 session = cb->mediaSessionId;
    EXPECT_NE(0xFFFFFFFFu, session);

    ServerSdp server = Server();
    // The entry gives no size, so the user list falls back to 640x360.
    server.downstreams = R"("downstreams": [{"userid": "dan", "nickname": "Dan", "ssrc": 1200}])";
    tagRtcDefaultUserList users = {};
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users));
    ASSERT_EQ(1, users.count);
    EXPECT_STREQ("dan", users.users[0].userId);
    EXPECT_STREQ("Dan", users.users[0].nickname);
    EXPECT_EQ(640, users.users[0].width);  // the size the join asked for
    EXPECT_EQ(360, users.users[0].height);
    // The list is allocated by the join response and belongs to the caller.
    QOPA_MemFreeD(users.users);
    EXPECT_EQ(1u, cb->videoNegotiated);
    EXPECT_EQ(1u, cb->defaultStreamActive);
    // The value is a bit set, not a count: 3 with audio and video open, 1 in the audio-only room
    // further down.
    EXPECT_EQ(3u, cb->streamsOpen);

    // the receive threads take the server's datagrams and drop an intruder's
    Udp intruder(client_, 0);
    tagRtcMediaSocketStats s = {};
    ASSERT_EQ(0u, RtcMediaSocketGetStats(0, &s));
    EXPECT_EQ(1u, s.threadRunning);
    EXPECT_EQ(audio_->port(), s.remoteRtpPort);
    // The explicit length 4 keeps the zero byte inside the header, where a plain C string would
    // end.
    audio_->SendTo(client_, s.localRtpPort, std::string("\x80\x6f\x00\x01", 4) + std::string(20, 'a'));
    // The intruder sends from the client's address instead of the server's. Its datagram still
    // counts as received, hence 2 received and 1 foreign.
    intruder.SendTo(client_, s.localRtpPort, "not from the server");
    ASSERT_TRUE(WaitFor([] {
        tagRtcMediaSocketStats t = {};
        RtcMediaSocketGetStats(0, &t);
        return t.received[0] == 2 && t.foreignSource[0] == 1;
    }));

    // the host watches bob: a watch text, then the same request changes nothing
    tagRtcRemoteViewInfo bob = ViewReq("bob", 0xB0B, 1);
    tagRtcAdaptUpStreams pub = Published();
    char *text = nullptr;
    ASSERT_EQ(0u, MediaCtrlSetAndGetWatchJson("room", &bob, &pub, 0, &text));
    // The script prints the user id only if the list has exactly one entry, and False otherwise.
    // Bob gets 1201, not the 1200 of dan's default stream.
    EXPECT_EQ("bob 1201 640 360\n", Python(TakeText(text), R"(import json, sys
e = json.load(open(sys.argv[1]))["streams"]
print(len(e) == 1 and e[0]["userid"], e[0]["ssrc"], e[0]["width"], e[0]["height"]))"));
    EXPECT_EQ(0u, cb->defaultStreamActive);  // the first watch ends the default stream
    EXPECT_EQ(nullptr, cb->defaultStreamTimer);
    EXPECT_EQ(14u, MediaCtrlSetAndGetWatchJson("room", &bob, &pub, 0, &text));
    // The pointer still held the previous text before the call, so null shows that the output is
    // cleared when there is nothing to send.
    EXPECT_EQ(nullptr, text);
    void *view = nullptr;
    ASSERT_EQ(0u, MediaCtrlGetRemoteViewFromUserId("room", "bob", &view));
    EXPECT_EQ(reinterpret_cast<void *>(0xB0B), view);

    // the server's answer to the watch
    tagRtcWatchResult result = {};
    ASSERT_EQ(0u, MediaCtrlWatchStream("room", 0, R"({"streams": [{"userid": "bob", "ssrc": 1201, "status": 0}]})",
                                       &result));
    ASSERT_EQ(1u, result.count);
    EXPECT_EQ(0, result.items[0].status);
    QOPA_MemFreeD(result.items);

    // the server asks for the local video: the media library answers with its tag
    ASSERT_EQ(0u, MediaCtrlDecodeWatchStream("room", "srv-7",
                                             R"({"streams": [{"ssrc": 1000, "width": 640, "height": 360}]})"));
    // The row is valid as soon as the call returns, but the answer to the server comes later from
    // the media library. Pump therefore has to run inside the wait, or the queued message would
    // never become a notice.
    EXPECT_EQ(1, cb->upStreams[0].valid);
    ASSERT_TRUE(WaitFor([] {
        Pump();
        for (const Notice &n : Notices()) {
            if (n.type == MEDIA_CTRL_NOTIFY_UP_STREAM) {
                return true;
            }
        }
        return false;
    }));
    std::vector<Notice> up = NoticesOf(MEDIA_CTRL_NOTIFY_UP_STREAM);
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ("srv-7", up[0].requestId);
    EXPECT_EQ("streams 1000\n", Python(up[0].text, R"(import json, sys
o = json.load(open(sys.argv[1]))
print(list(o.keys())[0], o["streams"][0]["ssrc"]))"));

    // bob leaves: his view comes back and the table is empty
    ASSERT_EQ(0u, MediaCtrlUserLeave("room", "bob", &view));
    EXPECT_EQ(reinterpret_cast<void *>(0xB0B), view);
    // A second leave of the same user is not an error: it succeeds and hands back no view.
    ASSERT_EQ(0u, MediaCtrlUserLeave("room", "bob", &view));
    EXPECT_EQ(nullptr, view);

    ASSERT_EQ(0u, MediaCtrlLeaveRoom("room"));
    EXPECT_EQ(1u, MEDIA_IsStreamClosed(session, MEDIA_STREAM_TYPE_AUDIO));
    EXPECT_EQ(0xFFFFFFFFu, MEDIA_RecvPacket(session, RTC_MEDIA_PKT_AUDIO_RTP, "x", 1));  // session deleted
    ASSERT_EQ(0u, RtcMediaSocketGetStats(0, &s));
    EXPECT_EQ(0, s.localRtpPort);
    EXPECT_EQ(0u, s.threadRunning);
    // Result 5 means the room has no block, as for rooms that were never joined.
    EXPECT_EQ(5u, MediaCtrlLeaveRoom("room"));
    EXPECT_EQ(5u, MediaCtrlUpdateLocalAddr("room", client_.c_str()));
}

TEST_F(MediaCtrlFlow, DefaultStreamTimerOnTheManualClock)
{
    struct Case {
        const char *name;
        bool watchOther;
        // At expiry the server is told which streams are still wanted, so the text lists the
        // watched users without the default one.
        const char *watchText;  // the text notified at expiry, empty for none
    };
    const Case cases[] = {
        {"default user never watched", false, R"({"streams":[]})"},
        {"another user watched", true, R"({"streams":[{"userid":"eve","ssrc":1201,"width":640,"height":360}]})"},
    };
    Addresses(50);
    for (const Case &c : cases) {
        Notices().clear();
        JoinReq("room", 0);
        ServerSdp server = Server();
        server.downstreams = R"("downstreams": [{"userid": "dan", "ssrc": 1200, "width": 320, "height": 180}])";
        tagRtcDefaultUserList users = {};
        ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users)) << c.name;
        QOPA_MemFreeD(users.users);
        tagMediaCtrlCb *cb = Block("room");
        if (c.watchOther) {
            // the other user is watched while the default stream is kept in the table's SSRC choice
            cb->downStreams[0] = {1, 1201, 0xE7E, 640, 360, 1, "eve"};
        }
        // The wait is 10000 ms: nothing may happen at 9999, and one more millisecond completes it.
        QOPA_TimerAdvance(9999);
        EXPECT_EQ(0u, Pump()) << c.name;
        EXPECT_EQ(1u, cb->defaultStreamActive) << c.name;
        QOPA_TimerAdvance(1);
        // The expiry arrives as a queued message, so the block changes during this Pump and not
        // while the clock advances.
        EXPECT_EQ(1u, Pump()) << c.name;
        EXPECT_EQ(0u, cb->defaultStreamActive) << c.name;
        EXPECT_EQ('\0', cb->defaultStream.userId[0]) << c.name;
        EXPECT_EQ(nullptr, cb->defaultStreamTimer) << c.name;
        std::vector<Notice> w = NoticesOf(MEDIA_CTRL_NOTIFY_WATCH_STREAM);
        ASSERT_EQ(1u, w.size()) << c.name;
        // The script keeps the key order and prints no spaces or newline, so the comparison also
        // covers the order of the fields.
        EXPECT_EQ(c.watchText, Python(w[0].text, R"(import json, sys, collections
o = json.load(open(sys.argv[1]), object_pairs_hook=collections.OrderedDict)
print(json.dumps(o, separators=(',', ':')), end=''))"))
            << c.name;
        // The next case joins under the same name and must start from a fresh block.
        ASSERT_EQ(0u, MediaCtrlLeaveRoom("room"));
    }
}

TEST_F(MediaCtrlFlow, WatchingTheDefaultUserBeforeExpiryLeavesNothingToSend)
{
    Addresses(52);
    JoinReq("room", 2);  // play
    ServerSdp server = Server();
    server.downstreams = R"("downstreams": [{"userid": "dan", "ssrc": 1200}])";
    tagRtcDefaultUserList users = {};
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users));
    QOPA_MemFreeD(users.users);
    tagMediaCtrlCb *cb = Block("room");
    EXPECT_EQ(0u, cb->previewOpen);  // play: no preview
    tagRtcRemoteViewInfo dan = ViewReq("dan", 0xDA, 1);
    tagRtcAdaptUpStreams none = {};
    char *text = nullptr;
    // the default stream's SSRC is taken over: down-streams re-sent, nothing for the server
    EXPECT_EQ(14u, MediaCtrlSetAndGetWatchJson("room", &dan, &none, 1, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(1200u, cb->downStreams[0].ssrc);
    // Twice the full wait, so a timer that was still running would have fired.
    QOPA_TimerAdvance(20000);
    EXPECT_EQ(0u, Pump());  // the timer was stopped and freed with the watch
    EXPECT_TRUE(NoticesOf(MEDIA_CTRL_NOTIFY_WATCH_STREAM).empty());
    // unwatching the last user tells the server with an empty list
    tagRtcRemoteViewInfo stop = ViewReq("dan", 0, 1);
    ASSERT_EQ(0u, MediaCtrlSetAndGetWatchJson("room", &stop, &none, 1, &text));
    EXPECT_EQ(R"({"streams":[]})", Python(TakeText(text), R"(import json, sys
print(json.dumps(json.load(open(sys.argv[1])), separators=(',', ':')), end=''))"));
    // Dan is no longer watched, so a repeated unwatch gives 13 and not another empty list.
    EXPECT_EQ(13u, MediaCtrlSetAndGetWatchJson("room", &stop, &none, 1, &text));
}

TEST_F(MediaCtrlFlow, RejoinKeepsSessionAndTableAndIgnoresALateExpiry)
{
    Addresses(54);
    JoinReq("room", 0);
    tagMediaCtrlDevice devices = {};
    MediaCtrlJoinPreDeal("room", 0, 1, &devices);
    ServerSdp server = Server();
    server.downstreams = R"("downstreams": [{"userid": "dan", "ssrc": 1200}])";
    tagRtcDefaultUserList users = {};
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users));
    QOPA_MemFreeD(users.users);
    tagMediaCtrlCb *cb = Block("room");
    u32 session = cb->mediaSessionId;
    u32 index = static_cast<u32>(cb - g_MediaCtrlCbList);
    // Each started default stream timer has a generation number, which its expiry message carries.
    // The handler compares it with the block's current one to recognise a late message.
    u32 oldGen = cb->defaultStreamTimerGen;
    // Placed by hand to follow one table row through the rejoin.
    cb->downStreams[2] = {1, 1205, 0xF00, 320, 180, 0, "fay"};

    // Unlike a full leave, this keeps the block, its session and its table, and closes just the
    // sockets and their threads.
    ASSERT_EQ(0u, MediaCtrlLeaveRoomForReJoin("room", 1, 0));
    EXPECT_EQ(session, cb->mediaSessionId);
    EXPECT_EQ(1u, cb->previewOpen);  // opened again for the rejoin
    tagRtcMediaSocketStats s = {};
    ASSERT_EQ(0u, RtcMediaSocketGetStats(0, &s));
    EXPECT_EQ(0, s.localRtpPort);
    EXPECT_EQ(0u, s.threadRunning);

    std::string text = JoinReq("room", 0, 0, 1);
    EXPECT_EQ(std::string::npos, text.find("downstreams"));  // no default stream asked at a rejoin
    EXPECT_EQ(session, cb->mediaSessionId);
    server.downstreams = R"("downstreams": [{"userid": "gil", "ssrc": 1210}])";
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users));
    QOPA_MemFreeD(users.users);
    // The rejoin response named a default user, so a new timer was started under a new generation.
    EXPECT_NE(oldGen, cb->defaultStreamTimerGen);
    // an expiry of the first join's timer that was already on its way does nothing
    PostMediaMsg(MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER, index, &oldGen, sizeof(oldGen));
    // The message is consumed but changes nothing, since its generation belongs to the first join.
    EXPECT_EQ(1u, Pump());
    EXPECT_EQ(1u, cb->defaultStreamActive);
    EXPECT_STREQ("gil", cb->defaultStream.userId);
    char *watch = nullptr;
    ASSERT_EQ(0u, MediaCtrlSetAndGetWatchJsonForReJoin("room", &watch));
    EXPECT_NE(std::string::npos, TakeText(watch).find("\"fay\""));
    QOPA_TimerAdvance(10000);
    // One message shows that only the second join's timer was left: had the first survived, there
    // would be two.
    EXPECT_EQ(1u, Pump());
    EXPECT_EQ(0u, cb->defaultStreamActive);
    EXPECT_EQ(1u, NoticesOf(MEDIA_CTRL_NOTIFY_WATCH_STREAM).size());
}

TEST_F(MediaCtrlFlow, AnExpiryOfALeftRoomDoesNotReachTheNextRoomInItsBlock)
{
    Addresses(64);
    ServerSdp server = Server();
    server.downstreams = R"("downstreams": [{"userid": "dan", "ssrc": 1200}])";
    tagRtcDefaultUserList users = {};
    JoinReq("first", 0);
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("first", server.Text().c_str(), &users));
    QOPA_MemFreeD(users.users);
    tagMediaCtrlCb *cb = Block("first");
    u32 index = static_cast<u32>(cb - g_MediaCtrlCbList);
    u32 gen = cb->defaultStreamTimerGen;
    ASSERT_EQ(0u, MediaCtrlLeaveRoom("first"));
    JoinReq("second", 0);
    // The test depends on this reuse: the late message names a block by index, and only a shared
    // index can hit the wrong room.
    ASSERT_EQ(cb, Block("second"));  // the same block again
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("second", server.Text().c_str(), &users));
    QOPA_MemFreeD(users.users);
    PostMediaMsg(MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER, index, &gen, sizeof(gen));
    EXPECT_EQ(1u, Pump());
    EXPECT_EQ(1u, cb->defaultStreamActive);
    EXPECT_TRUE(NoticesOf(MEDIA_CTRL_NOTIFY_WATCH_STREAM).empty());
    PostMediaMsg(MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER, index, nullptr, 0);  // no generation at all
    PostMediaMsg(MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER, 7, &gen, sizeof(gen));  // no such block
    // Both messages are handled without effect. One has no generation to compare, and the other
    // names a block that is not in use.
    EXPECT_EQ(2u, Pump());
    EXPECT_EQ(1u, cb->defaultStreamActive);
}

TEST_F(MediaCtrlFlow, FailedJoinResponsesOpenNothing)
{
    Addresses(56);
    tagRtcDefaultUserList users = {};
    EXPECT_EQ(5u, MediaCtrlJoinRoomRsp("never-joined", Server().Text().c_str(), &users));
    std::string key46;
    {
        std::vector<unsigned char> raw(46, 7);
        char *b64 = nullptr;
        // The encoder allocates the text, so it is copied into key46 and then released.
        QUV_BASE64Encode(raw.data(), 46, &b64);
        key46 = b64;
        QUV_BASE64Free(&b64);
    }
    // Each case edits a good server description in one respect and records how far the join got
    // before it failed.
    struct Case {
        const char *name;
        u32 srtp;
        std::function<void(ServerSdp &)> edit;
        u32 result;
        u32 streamsOpen;
        bool threads;
    };
    // The threads column shows the order of the steps: codec, crypto and parse failures come
    // before the receive threads start, while the refused key method is noticed when they already
    // run but no stream is open.
    const std::vector<Case> cases = {
        {"codec mismatch", 0,
         [](ServerSdp &s) { s.audioCodecs = R"([{"codec": "AACLD", "sample-rate": 16000, "channels": 1, "pt": 1}])"; }, 8,
         0, false},
        {"host SRTP against a server without crypto", 1, [](ServerSdp &) {}, 8, 0, false},
        {"server key method AES256-80", 1,
         [&](ServerSdp &s) { s.crypto = R"({"type": "encrypted", "method": "AES256-80", "key": ")" + key46 + "\"}"; }, 17,
         0, true},
        {"malformed description", 0, [](ServerSdp &s) { s.address = std::string(80, 'x'); }, 7, 0, false},
    };
    for (const Case &c : cases) {
        JoinReq("room", 0, c.srtp);
        tagMediaCtrlCb *cb = Block("room");
        u32 session = cb->mediaSessionId;
        ServerSdp server = Server();
        c.edit(server);
        EXPECT_EQ(c.result, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users)) << c.name;
        // A failed response leaves no user list, so there is nothing to free here.
        EXPECT_EQ(0, users.count) << c.name;
        EXPECT_EQ(c.streamsOpen, cb->streamsOpen) << c.name;
        tagRtcMediaSocketStats s = {};
        ASSERT_EQ(0u, RtcMediaSocketGetStats(0, &s));
        EXPECT_EQ(c.threads ? 1u : 0u, s.threadRunning) << c.name;
        EXPECT_NE(0, s.localRtpPort) << c.name;  // block, session and sockets stay until the leave
        EXPECT_EQ(session, cb->mediaSessionId) << c.name;
        // Leaving must succeed even after a failed join, and it makes room for the next case.
        ASSERT_EQ(0u, MediaCtrlLeaveRoom("room")) << c.name;
    }

    // the media library refuses the stream: the join fails instead of succeeding without media
    JoinReq("room", 0);
    tagMediaCtrlCb *cb = Block("room");
    // Deleting the session behind the module's back makes the later stream opening fail, which
    // gives result 6.
    ASSERT_EQ(0u, MEDIA_DeleteSession(cb->mediaSessionId));
    EXPECT_EQ(6u, MediaCtrlJoinRoomRsp("room", Server().Text().c_str(), &users));
    EXPECT_EQ(0u, cb->streamsOpen);
}

TEST_F(MediaCtrlFlow, AddressChangeRebindsThePairs)
{
    Addresses(58);
    JoinReq("room", 0);
    tagRtcDefaultUserList users = {};
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", Server().Text().c_str(), &users));
    EXPECT_EQ(0, users.count);
    ASSERT_EQ(0u, MediaCtrlUpdateLocalAddr("room", "127.0.114.60"));
    tagRtcMediaSocketStats s = {};
    // The port is read after the change, because the datagram below must reach the socket that was
    // bound anew.
    ASSERT_EQ(0u, RtcMediaSocketGetStats(0, &s));
    EXPECT_EQ(1u, s.updateCount);
    audio_->SendTo("127.0.114.60", s.localRtpPort, "after the change");
    ASSERT_TRUE(WaitFor([] {
        tagRtcMediaSocketStats t = {};
        RtcMediaSocketGetStats(0, &t);
        return t.received[0] == 1;
    }));
    // An IPv6 address is refused with 10 and a null one with 3.
    EXPECT_EQ(10u, MediaCtrlUpdateLocalAddr("room", "::1"));
    EXPECT_EQ(3u, MediaCtrlUpdateLocalAddr("room", nullptr));
}

TEST_F(MediaCtrlFlow, RoomsWithoutBlocksAndWithoutVideo)
{
    Addresses(62);
    JoinReq("room", 0, 0, 0, 0);  // audio only
    tagMediaCtrlCb *cb = Block("room");
    EXPECT_EQ(0u, cb->previewOpen);
    tagRtcRemoteViewInfo r = ViewReq("bob", 0x1, 1);
    tagRtcAdaptUpStreams pub = Published();
    char *text = nullptr;
    EXPECT_EQ(5u, MediaCtrlSetAndGetWatchJson("other", &r, &pub, 0, &text));
    ServerSdp server = Server();
    server.withVideo = false;
    server.videoCodecs = "[]";  // every server codec must be known locally, video ones too
    tagRtcDefaultUserList users = {};
    ASSERT_EQ(0u, MediaCtrlJoinRoomRsp("room", server.Text().c_str(), &users));
    EXPECT_EQ(1u, cb->streamsOpen);
    EXPECT_EQ(12u, MediaCtrlSetAndGetWatchJson("room", &r, &pub, 0, &text));  // no video negotiated
    // The refusal is returned as 12, and the server also gets an answer under its own tag, since
    // it waits for one.
    EXPECT_EQ(12u, MediaCtrlDecodeWatchStream("room", "srv", R"({"streams": []})"));
    Pump();
    // the refused server request is still answered: status 1 for each row (none here)
    ASSERT_EQ(1u, NoticesOf(MEDIA_CTRL_NOTIFY_UP_STREAM).size());
    EXPECT_EQ("srv", NoticesOf(MEDIA_CTRL_NOTIFY_UP_STREAM)[0].requestId);
    EXPECT_EQ(5u, MediaCtrlDecodeWatchStream("other", "srv", R"({"streams": [{"ssrc": 1, "width": 2, "height": 3}]})"));
    // A text that is not valid JSON gives 7, the same result as a malformed join description.
    EXPECT_EQ(7u, MediaCtrlDecodeWatchStream("room", "srv", "{"));
    // Preset to a non-null value, so that null afterwards proves the call clears it even when the
    // room is unknown.
    void *view = reinterpret_cast<void *>(1);
    EXPECT_EQ(5u, MediaCtrlUserLeave("other", "bob", &view));
    EXPECT_EQ(nullptr, view);
    tagRtcLocalViewInfo local = {reinterpret_cast<void *>(0x10CA1), 0};
    // An unknown room is accepted here because the view is kept in a global, ready for a room that
    // is joined later.
    EXPECT_EQ(0u, MediaCtrlSetLocalVideoView("nowhere", &local));  // only remembered
    EXPECT_EQ(reinterpret_cast<void *>(0x10CA1), g_localView.view);
    EXPECT_EQ(0u, MediaCtrlSetLocalVideoView("room", &local));
    ASSERT_EQ(0u, MediaCtrlLeaveRoom("room"));
    EXPECT_EQ(nullptr, g_localView.view);  // forgotten at the leave
}

}  // namespace
