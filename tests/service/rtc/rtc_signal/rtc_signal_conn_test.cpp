// Signalling adapter and connection against the WebSocket test peer, with the
// timer task on the manual clock: login, confirmation, loss, retries, give-up,
// logout, pending requests and their time-outs, long received texts.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "signal_harness.h"

using namespace sigtest;

namespace {

// The adjacent literals join into one JSON text, which the peer sends as its greeting. This
// notification is what moves the adapter to the connected state. Its host names and request id are
// compared in the first test, so they must change together.
const char *kConfigNotify =
    R"({"type":"NOTIFY","roomid":"room1","requestid":"cfg1","body":{"action":"config_notify",)"
    R"("params":{"ops_server":"ops.test","log_server":"log.test","enable_collection":0}}})";

// A live view of the adapter's single instance, not a snapshot: its fields may differ after the
// next Advance or Pump. Being const, it keeps the tests from steering the adapter by writing to
// it.
const tagRtcSignalConnectInstance &Inst() { return *RtcAdapterGetInstance(); }

// Two kinds of time meet in these tests. Adapter timers move only with Advance, while the sockets
// and the peer run in real time. So a test waits for traffic with WaitCount or WaitTold first and
// then advances the clock. Told entries pile up in the service record until TakeTold empties it,
// which matters wherever a test counts them.
class SignalConnTest : public AdapterTest {
protected:
    // The session id and option text stay empty, as for a first login, and the signature is what
    // such a connection presents.
    static tagRtcConnectInfo Info(int port)
    {
        tagRtcConnectInfo info{};
        strcpy(info.serverAddr, "127.0.0.1");
        info.port = (u32)port;
        strcpy(info.domain, "127.0.0.1");
        strcpy(info.appId, "app");
        strcpy(info.roomId, "room1");
        strcpy(info.userId, "user1");
        strcpy(info.signature, "sig");
        info.ctime = 1;
        return info;
    }

    // Advances the clock, then gives the main thread what the timers posted.
    static void Advance(u64 ms)
    {
        // Timers that fall due merely post events; their handlers run in the Pump that follows. A
        // timer armed by such a handler starts from the new time, so one large step cannot run a
        // chain of retries.
        QOPA_TimerAdvance(ms);
        Pump();
    }

    // A negative reason matches any. The first match is copied to out under the lock, so it stays
    // usable after TakeTold. The mutex is not recursive, so a caller must not hold it already.
    static bool HasTold(u32 type, u32 kind, int reason = -1, Told *out = nullptr)
    {
        std::lock_guard<std::mutex> lock(Service().mu);
        for (const Told &t : Service().told) {
            if (t.type != type || t.kind != kind) continue;
            if (reason >= 0) {
                // Connection events and notifications keep the reason in different records. For
                // other types no reason should be asked for, because neither record would be the
                // right one.
                u32 r = type == RTC_ADAPT_EVT_CONN ? t.conn.reason : t.notify.connData.reason;
                if (r != (u32)reason) continue;
            }
            if (out != nullptr) *out = t;
            return true;
        }
        return false;
    }

    // Pumps while it waits, since posted events reach the service only when this thread hands them
    // over. The time-out is real time and does not move the manual clock.
    static bool WaitTold(u32 type, u32 kind, int reason = -1, Told *out = nullptr, int timeoutMs = 8000)
    {
        return PumpUntil([&] { return HasTold(type, kind, reason, out); }, timeoutMs);
    }

    // Logs in and waits for the server's configuration notification.
    void Connect(Peer &peer)
    {
        tagRtcConnectInfo info = Info(peer.Port());
        ASSERT_EQ(RtcAdapterLogin(&info), 0u);
        Told t;
        // Reason 1 marks a first connection. A failed ASSERT leaves just this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, 1, &t));
        ASSERT_EQ(Inst().state, RTC_ADAPT_STATE_CONNECTED);
        // Drops the configuration notification, so that tests count what they are told from zero.
        TakeTold();
    }

    // Drops the connection from the server side and waits for the loss.
    void LoseConnection(Peer &peer)
    {
        peer.Command(R"({"cmd":"close","code":1000,"reason":""})");
        ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_CLOSED));
        TakeTold();
    }

    static std::vector<std::string> Greet() { return {"--greet", kConfigNotify}; }
};

TEST_F(SignalConnTest, ConfigNotifyConfirmsTheFirstConnection)
{
    Peer peer(Greet());
    ASSERT_GT(peer.Port(), 0);
    tagRtcConnectInfo info = Info(peer.Port());
    ASSERT_EQ(RtcAdapterLogin(&info), 0u);
    // Login returns before the link is up. The link check guards the attempt from here on, and the
    // request check starts with it, before there is any request.
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGIN);
    EXPECT_NE(Inst().linkConnectCheckTimer, nullptr);
    EXPECT_NE(Inst().checkRequestTimer, nullptr);

    Told t;
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, 1, &t));
    EXPECT_EQ(t.notify.action, RTC_ADAPT_NOTIFY_CONFIG);
    EXPECT_EQ(std::string(t.notify.notifyUnion.config.opsServer), "ops.test");
    EXPECT_EQ(std::string(t.notify.notifyUnion.config.logServer), "log.test");
    EXPECT_EQ(std::string(t.notify.connData.localIp), "127.0.0.1");
    EXPECT_EQ(t.notify.connData.linkId, RTC_TRANS_GetLinkId());
    EXPECT_EQ(std::string(t.notify.head.requestId), "cfg1");
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_CONNECTED);
    // Both checks of the connection attempt must be gone once it is confirmed; one left running
    // would later report a healthy link as failed.
    EXPECT_EQ(Inst().linkConnectCheckTimer, nullptr);
    EXPECT_EQ(Inst().sessionIdCheckTimer, nullptr);
    // the peer's event line may come in after the text it sent
    EXPECT_TRUE(peer.WaitCount("signature=sig", 1));
    // WaitCount lets the peer's line arrive, and the exact count then rules out a second
    // connection. A first login carries the signature and no session id; a resumed one does the
    // reverse.
    EXPECT_EQ(peer.Count("signature=sig"), 1u);
    EXPECT_EQ(peer.Count("sessionid="), 0u);
    EXPECT_EQ(TakeTold().size(), 1u);  // nothing else was told
}

TEST_F(SignalConnTest, LinkCheckEndsAnAttemptThatNeverAnswers)
{
    Peer peer({"--silent"});
    tagRtcConnectInfo info = Info(peer.Port());
    ASSERT_EQ(RtcAdapterLogin(&info), 0u);
    // The TCP connection stands but the upgrade is never answered, so it is the link check and not
    // a refused connect that ends the attempt.
    ASSERT_TRUE(peer.WaitCount("\"tcp\"", 1));
    // 4999 ms must be silent and one more fires the check, which pins the limit to exactly 5000
    // ms.
    Advance(4999);
    PumpFor(50);
    EXPECT_EQ(ToldCount(), 0u);
    Advance(1);
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_CONN_ERROR));
    // A failed login leaves the state at LOGIN; the adapter does not log itself out.
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGIN);
    // a failed login is not retried
    Advance(2000);
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"tcp\""), 1u);
    EXPECT_EQ(Inst().reconnectRetryTimer, nullptr);
}

TEST_F(SignalConnTest, WebSocketWithoutConfigNotifyTimesOut)
{
    Peer peer;
    tagRtcConnectInfo info = Info(peer.Port());
    ASSERT_EQ(RtcAdapterLogin(&info), 0u);
    // The session-id check starts once the WebSocket is up and takes over from the link check. The
    // clock may move only after that, or the 2999 + 1 ms below would be counted from the wrong
    // moment.
    ASSERT_TRUE(PumpUntil([] { return Inst().sessionIdCheckTimer != nullptr; }));
    EXPECT_EQ(Inst().linkConnectCheckTimer, nullptr);
    Advance(2999);
    EXPECT_EQ(ToldCount(), 0u);
    Advance(1);
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_SESSIONID_TIMEOUT));
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGIN);
    EXPECT_EQ(peer.Count("\"closed\""), 0u);  // the adapter does not close it itself
}

TEST_F(SignalConnTest, LoginTheTransportRefusesChangesNothing)
{
    tagRtcConnectInfo info = Info(1);
    strcpy(info.optionInfo, "a b");  // a path the transport will not build
    // The refusal comes back from the call itself, so state, timers and flags must be as before
    // the login, with the copied connection record as the one exception.
    EXPECT_EQ(RtcAdapterLogin(&info), 1u);
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGOUT);
    EXPECT_EQ(Inst().linkConnectCheckTimer, nullptr);
    EXPECT_EQ(Inst().checkRequestTimer, nullptr);
    EXPECT_EQ(Inst().bCheckStart, 0u);
    EXPECT_EQ(std::string(Inst().conectInfo.optionInfo), "a b");  // the record stays copied
    EXPECT_EQ(CountLogs("RTC_TRANS_SetUp fail, ret = 1"), 1u);
    EXPECT_EQ(CountLogs("RtcAdapterSetUp fail, ret = 1"), 1u);
    EXPECT_EQ(RtcAdapterLogin(nullptr), 1u);
    EXPECT_EQ(CountLogs("info is null"), 1u);
    // Both periods together would fire either timer if the refused login had left one running.
    Advance(RTC_ADAPT_LINK_CHECK_MS + RTC_ADAPT_CHECK_REQUEST_MS);
    EXPECT_EQ(ToldCount(), 0u);
}

TEST_F(SignalConnTest, LossIsRetriedAndResumesTheSessionThenASecondLossGivesUp)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));

    tagRtcJoinParam join{};
    join.head.type = RTC_ADAPT_MSG_JOIN;
    strcpy(join.head.roomId, "room1");
    strcpy(join.head.sessionId, "S123");
    strcpy(join.head.requestId, "join1");
    const char *sdp = R"({"sdp":{"address":"127.0.0.1"}})";
    join.sdp = const_cast<char *>(sdp);
    join.sdpLen = (u32)strlen(sdp);
    ASSERT_EQ(RtcAdapterJoin(&join), 0u);
    ASSERT_TRUE(peer.WaitCount("join1", 1));
    // The session id comes from the JOIN, not from the server's greeting. The adapter keeps it in
    // its connection record, and the reconnect below presents it.
    EXPECT_EQ(std::string(Inst().conectInfo.sessionId), "S123");

    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));
    EXPECT_EQ(Inst().bDeadLineStart, 1u);
    EXPECT_EQ(Inst().bReconnect, 1u);
    // The first retry is due 50 ms after the loss: nothing may go out at 49, and the next
    // millisecond starts it.
    Advance(49);
    PumpFor(50);
    EXPECT_EQ(peer.Count("\"connect\""), 1u);
    Advance(1);
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_RECONNECTING);
    ASSERT_TRUE(peer.WaitCount("\"connect\"", 2));
    // The second connection resumes by session id, and the count of signatures stays at the one
    // from the login.
    EXPECT_EQ(peer.Count("sessionid=S123"), 1u);
    EXPECT_EQ(peer.Count("signature="), 1u);  // only the first connection presented it

    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, RTC_CONN_REASON_REESTABLISHED));
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_CONNECTED);
    EXPECT_EQ(Inst().bReconnect, 0u);
    EXPECT_EQ(Inst().reconnectCount, 0u);
    EXPECT_EQ(Inst().reconnectDeadLineTimer, nullptr);
    // The timer is gone but the flag stays set after the recovery. That is how the next loss finds
    // the window already used.
    EXPECT_EQ(Inst().bDeadLineStart, 1u);
    TakeTold();

    // The window is opened once per login: this loss is a give-up at once.
    peer.Command(R"({"cmd":"close","code":1000,"reason":""})");
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_GIVE_UP, RTC_CONN_REASON_RECONNECT_FAIL));
    // The give-up replaces the ordinary close report; the service must not get both for one loss.
    EXPECT_FALSE(HasTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE));
    Advance(2000);
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"connect\""), 2u);
}

TEST_F(SignalConnTest, FailedAttemptsReportReason5AndCountTheirRetries)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    peer.Command(R"({"cmd":"reject","status":404})");
    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));

    // The first retry needs 50 ms after the loss. Later rounds split the same interval into 49 and
    // 1, so that an early attempt would show in the peer's count.
    for (size_t attempt = 1; attempt <= 12; attempt++) {
        SCOPED_TRACE(attempt);
        Advance(attempt == 1 ? 50 : 49);
        if (attempt > 1) {
            PumpFor(20);
            EXPECT_EQ(peer.Count("\"rejected\""), attempt - 1);  // not before 50 ms
            Advance(1);
        }
        ASSERT_TRUE(peer.WaitCount("\"rejected\"", attempt));
        // Waiting for the peer's refusal is not enough: the next retry is armed when this side
        // handles the failure. Moving the clock sooner would advance it past a timer that does not
        // exist yet.
        ASSERT_TRUE(PumpUntil([&] {
            std::lock_guard<std::mutex> lock(Service().mu);
            return Service().told.size() >= attempt;
        }));
        EXPECT_EQ(Inst().reconnectCount, (u32)attempt);
    }
    for (const Told &t : TakeTold()) {
        EXPECT_EQ(t.type, RTC_ADAPT_EVT_CONN);
        EXPECT_EQ(t.kind, RTC_ADAPT_CONN_CLOSE);
        EXPECT_EQ(t.conn.reason, (u32)RTC_CONN_REASON_RECONNECTING);
    }
    // The log of retries is thinned: 9 and 12 are written, while 10 and 11 between them are not.
    EXPECT_EQ(CountLogs("reconnect count:9"), 1u);
    EXPECT_EQ(CountLogs("reconnect count:12"), 1u);
    EXPECT_EQ(CountLogs("reconnect count:10"), 0u);
    EXPECT_EQ(CountLogs("reconnect count:11"), 0u);
}

TEST_F(SignalConnTest, DeadlineEndsReconnectingAtTheNextFailure)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    peer.Command(R"({"cmd":"reject","status":404})");
    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));
    // The first retry and the deadline both fall due: the attempt runs, then
    // its failure is the give-up.
    Advance(RTC_ADAPT_DEADLINE_MS);
    // One step of the clock covers both timers, yet a single attempt is made. Its failure finds
    // reconnecting no longer allowed and so turns into the give-up instead of another retry.
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_GIVE_UP, RTC_CONN_REASON_RECONNECT_FAIL));
    // the peer reports its refusal on its own time
    EXPECT_TRUE(peer.WaitCount("\"rejected\"", 1));
    EXPECT_EQ(peer.Count("\"rejected\""), 1u);
    EXPECT_EQ(Inst().bReconnect, 0u);
    Advance(5000);
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"rejected\""), 1u);
}

TEST_F(SignalConnTest, AttemptsTheTransportRefusesAreRetriedEverySecondUntilTheDeadline)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // The manual clock does not move by itself, so the loss can be taken as zero for all the times
    // that follow.
    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));  // at t = 0: retry at 50, deadline at 35000
    ASSERT_EQ(RTC_TRANS_Uinit(), 0u);                // from here on every attempt is refused
    Advance(50);
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_RECONNECTING);
    EXPECT_EQ(Inst().reconnectCount, 1u);
    EXPECT_EQ(CountLogs("RTC_TRANS_SetUp reconnect fail= 1"), 1u);
    // An attempt the transport refuses outright is repeated after 1000 ms, not after the 50 ms
    // that follow a lost or rejected connection.
    Advance(999);
    EXPECT_EQ(Inst().reconnectCount, 1u);
    Advance(1);
    EXPECT_EQ(Inst().reconnectCount, 2u);
    // Steps of one second, because each retry is armed by the one before it. The attempts so far
    // were at 50 and 1050 ms; 33 more bring the count to 35 at 34050.
    for (int i = 0; i < 33; i++) Advance(1000);  // t = 34050
    EXPECT_EQ(Inst().reconnectCount, 35u);
    EXPECT_EQ(ToldCount(), 0u);  // refusals are not told while reconnecting is allowed

    // The deadline falls 50 ms before the attempt due at 35050. It merely withdraws the permission
    // to reconnect and tells the service nothing; the next failed attempt does that.
    Advance(950);  // t = 35000
    EXPECT_EQ(CountLogs("[signal]RtcReConnDeadLineTimerDeal never reconnect"), 1u);
    EXPECT_EQ(Inst().bReconnect, 0u);
    EXPECT_EQ(ToldCount(), 0u);
    Advance(50);  // the attempt after the deadline gives up
    EXPECT_EQ(Inst().reconnectCount, 36u);
    std::vector<Told> told = TakeTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, RTC_ADAPT_EVT_CONN);
    EXPECT_EQ(told[0].kind, RTC_ADAPT_CONN_GIVE_UP);
    EXPECT_EQ(told[0].conn.reason, (u32)RTC_CONN_REASON_RECONNECT_FAIL);
    // The refused attempt never had a link, so the record must not carry the link id or local
    // address of the lost one.
    EXPECT_EQ(told[0].conn.linkId, 0u);  // a fresh record
    EXPECT_EQ(std::string(told[0].conn.localIp), "");
    Advance(5000);
    EXPECT_EQ(Inst().reconnectCount, 36u);
    EXPECT_EQ(ToldCount(), 0u);
}

TEST_F(SignalConnTest, UpgradeAnswered503EndsReconnecting)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    peer.Command(R"({"cmd":"reject","status":503})");
    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));
    Advance(50);
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_HTTP_503));
    // Unlike a 404, which is retried, a 503 ends reconnecting at once: timers, flags and count all
    // go back to their starting values, and the service gets a close with its own reason.
    EXPECT_EQ(Inst().reconnectRetryTimer, nullptr);
    EXPECT_EQ(Inst().reconnectDeadLineTimer, nullptr);
    EXPECT_EQ(Inst().bRetryStart, 0u);
    EXPECT_EQ(Inst().bDeadLineStart, 0u);
    EXPECT_EQ(Inst().bReconnect, 0u);
    EXPECT_EQ(Inst().reconnectCount, 0u);
    Advance(RTC_ADAPT_DEADLINE_MS);
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"rejected\""), 1u);
}

TEST_F(SignalConnTest, ServerCloseWith4000CarriesItsTextAndEndsReconnecting)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // The close reason is itself JSON, hence the doubled escaping. Its text travels with the
    // event, and the error code is looked up from it below.
    peer.Command(R"({"cmd":"close","code":4000,"reason":"{\"error_code\":\"RTC.31000002\",\"error_msg\":\"kicked\"}"})");
    Told t;
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_SERVER_CLOSE, &t));
    EXPECT_EQ(RtcAdapterGetErrorInfo(t.conn.errorInfo), 1u);
    // With an ordinary close this flag would be 1 after the loss. Still 0 means that no window was
    // opened, and the long advance below confirms that no retry follows.
    EXPECT_EQ(Inst().bDeadLineStart, 0u);
    Advance(RTC_ADAPT_DEADLINE_MS);
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"connect\""), 1u);
}

TEST_F(SignalConnTest, HeartbeatTimeOutReconnectsInAWindowOfItsOwn)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    EXPECT_EQ(RtcAdapterHeartBeatTimeOutReconnect(), 0u);
    EXPECT_EQ(Inst().bReconnect, 1u);
    // The deadline timer runs while the flag stays 0, so this path does not use up the window that
    // a lost connection opens once per login.
    EXPECT_EQ(Inst().bDeadLineStart, 0u);
    EXPECT_NE(Inst().reconnectDeadLineTimer, nullptr);
    Advance(50);
    ASSERT_TRUE(peer.WaitCount("\"connect\"", 2));
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, RTC_CONN_REASON_REESTABLISHED));
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_CONNECTED);
    // The service learns of the new connection but is never told of a loss in between.
    EXPECT_FALSE(HasTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE));
}

TEST_F(SignalConnTest, LogoutDuringReconnectionLeavesNoTimer)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    peer.Command(R"({"cmd":"reject","status":404})");
    ASSERT_NO_FATAL_FAILURE(LoseConnection(peer));
    Advance(50);
    // Waits until a failure has been handled, so that a retry is armed when the logout comes;
    // otherwise there would be nothing for it to cancel.
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_RECONNECTING));
    ASSERT_NE(Inst().reconnectRetryTimer, nullptr);

    EXPECT_EQ(RtcAdapterLoginOut(0), 0u);
    const tagRtcSignalConnectInstance &i = Inst();
    EXPECT_EQ(i.state, RTC_ADAPT_STATE_LOGOUT);
    EXPECT_EQ(i.linkConnectCheckTimer, nullptr);
    EXPECT_EQ(i.sessionIdCheckTimer, nullptr);
    EXPECT_EQ(i.checkRequestTimer, nullptr);
    EXPECT_EQ(i.bCheckStart, 0u);
    EXPECT_EQ(i.reconnectDeadLineTimer, nullptr);
    EXPECT_EQ(i.reconnectRetryTimer, nullptr);
    EXPECT_EQ(i.bRetryStart, 0u);
    EXPECT_EQ(i.reconnectCount, 0u);
    EXPECT_EQ(i.bDeadLineStart, 0u);
    EXPECT_EQ(i.bReconnect, 0u);
    TakeTold();
    // Passes both the retry time and the deadline, so a timer that survived the logout would
    // produce an event or another rejected attempt.
    Advance(RTC_ADAPT_DEADLINE_MS + 1000);
    PumpFor(100);
    EXPECT_EQ(ToldCount(), 0u);
    EXPECT_EQ(peer.Count("\"rejected\""), 1u);
}

TEST_F(SignalConnTest, ExpiriesOfAStoppedOrEarlierTimerAreDropped)
{
    Peer peer({"--silent"});
    tagRtcConnectInfo info = Info(peer.Port());
    ASSERT_EQ(RtcAdapterLogin(&info), 0u);
    // Each start of the check gets a tag that its expiry carries along. The handler compares the
    // two to tell a current expiry from an old one; 0 is never the tag of a running timer here.
    u32 firstTag = Inst().linkCheckTag;
    ASSERT_NE(firstTag, 0u);

    // posted by the timer task, handled by the main thread after the logout
    QOPA_TimerAdvance(RTC_ADAPT_LINK_CHECK_MS);
    {
        std::lock_guard<std::mutex> lock(Queue().mu);
        // Proves that the expiry really is in the queue. Without it the silence after the logout
        // would show nothing.
        bool linkCheckQueued = false;
        for (const PostedEvent &ev : Queue().events) {
            linkCheckQueued |= ev.type == RTC_ADAPT_EVT_TIMER && ev.kind == RTC_ADAPT_TIMER_LINK_CHECK;
        }
        ASSERT_TRUE(linkCheckQueued);
    }
    RtcAdapterLoginOut(0);
    Pump();
    EXPECT_EQ(ToldCount(), 0u);

    // an expiry of the first attempt reaching the second one
    ASSERT_EQ(RtcAdapterLogin(&info), 0u);
    ASSERT_NE(Inst().linkCheckTag, firstTag);
    // Handed straight to the handler: an expiry with the old tag, one with no tag at all, and one
    // for a retry timer that is not running. All three must leave the new login alone.
    RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_TIMER, RTC_ADAPT_TIMER_LINK_CHECK, 0, &firstTag,
                                         sizeof(firstTag));
    RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_TIMER, RTC_ADAPT_TIMER_SESSIONID_CHECK, 0, nullptr, 0);
    RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_TIMER, RTC_ADAPT_TIMER_RECONNECT_RETRY, 0, &firstTag,
                                         sizeof(firstTag));
    EXPECT_EQ(ToldCount(), 0u);
    EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGIN);

    // the current one still counts
    Advance(RTC_ADAPT_LINK_CHECK_MS);
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_CONN_ERROR));
}

TEST_F(SignalConnTest, ConnectionEventsByStateWithoutAPeer)
{
    tagRtcConnData conn{};
    conn.reason = RTC_CONN_REASON_CONN_ERROR;
    // logged out: nothing belongs to a connection any more, nothing retried
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, 1, &conn, sizeof(conn)),
              0u);
    EXPECT_EQ(ToldCount(), 0u);
    EXPECT_EQ(Inst().reconnectRetryTimer, nullptr);
    EXPECT_EQ(Inst().bDeadLineStart, 0u);

    // ignored kinds and types, a short record, and a foreign type passed on
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_CONN, 1, 1, &conn, sizeof(conn)), 0u);
    // Four bytes are less than the connection record, so the event is refused before the record is
    // read.
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, 1, &conn, 4), 1u);
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_TIMER, 999, 0, nullptr, 0), 0u);
    EXPECT_EQ(ToldCount(), 0u);
    // A type the adapter does not handle goes to the service with type and kind unchanged.
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(5, 77, 0, "x", 2), 0u);
    std::vector<Told> told = TakeTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, 5u);
    EXPECT_EQ(told[0].kind, 77u);

    // a link check expiry outside states 1 and 4 is refused
    EXPECT_EQ(RtcReConnLinkConnectCheckTimerDeal(), 1u);
    EXPECT_EQ(ToldCount(), 0u);
    // a heap-text event the adapter never made is refused
    tagRtcAdaptHeapText forged{RTC_ADAPT_HEAP_TEXT_MAGIC, 2, const_cast<char *>("{}")};
    // The magic is right, so it cannot be the sole test. The text is a literal that was never
    // allocated, and treating it as a held one would end in freeing it.
    EXPECT_EQ(RtcAdapterDealNetWorkToMainThreadMsg(RTC_ADAPT_EVT_RECV_HEAP, 1000, 1, &forged, sizeof(forged)), 1u);
}

// Declared ahead of its definition further down, because the stale-event cases need a long
// greeting.
std::string LongStreamsNotify(size_t fill);

// Waits, without handing anything to the main thread, until the queue holds
// an event of this type.
bool QueuedWithoutPump(u32 type, int timeoutMs = 5000)
{
    // Looks about 500 times, 10 ms apart. The lock ends with the inner block, before the sleep, so
    // that the network thread can post meanwhile.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        {
            std::lock_guard<std::mutex> lock(Queue().mu);
            for (const PostedEvent &ev : Queue().events) {
                if (ev.type == type) return true;
            }
        }
        usleep(10000);
    }
    return false;
}

// What the WebSocket thread posted while the main thread was busy belongs to
// the link it came from: after a logout, or at a later login, it is dropped.
struct StaleCase {
    const char *name;
    bool loginAgain;  // a new login before the main thread gets to the old events
    bool longText;    // the text travels held on the heap
};

// Both settings in all four combinations: a long text differs because dropping its event must also
// free the text.
const StaleCase kStaleCases[] = {
    {"LogoutOnly", false, false},
    {"LogoutOnlyLongText", false, true},
    {"NextLoginSeesNothingOfTheOld", true, false},
    {"NextLoginSeesNothingOfTheOldLongText", true, true},
};

TEST_F(SignalConnTest, EventsQueuedBeforeALogoutAreDropped)
{
    for (const StaleCase &c : kStaleCases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the harness is set back by hand to keep queue, records
        // and adapter state of one case out of the next.
        ResetHarness();
        // 20000 filler characters push the greeting past what one service message carries, so it
        // is queued as a heap text.
        Peer peer(c.longText ? std::vector<std::string>{"--greet", LongStreamsNotify(20000)} : Greet());
        tagRtcConnectInfo info = Info(peer.Port());
        ASSERT_EQ(RtcAdapterLogin(&info), 0u);
        // the main thread is held: the greeting and a close pile up
        ASSERT_TRUE(QueuedWithoutPump(c.longText ? RTC_ADAPT_EVT_RECV_HEAP : RTC_ADAPT_EVT_RECV));
        peer.Command(R"({"cmd":"close","code":1000,"reason":""})");
        ASSERT_TRUE(QueuedWithoutPump(RTC_ADAPT_EVT_CONN));
        // Nothing has been pumped up to here, so the logout happens with the old link's events
        // still in the queue.
        EXPECT_EQ(RtcAdapterLoginOut(0), 0u);
        if (c.loginAgain) {
            Peer other({"--silent"});
            tagRtcConnectInfo next = Info(other.Port());
            // The new login is live when the old events are finally handled, so checking for the
            // logged-out state would not be enough; the events must be matched to their link.
            ASSERT_EQ(RtcAdapterLogin(&next), 0u);
            Pump();
            EXPECT_EQ(ToldCount(), 0u);
            EXPECT_EQ(Inst().state, RTC_ADAPT_STATE_LOGIN);
            EXPECT_EQ(Inst().sessionIdCheckTimer, nullptr) << "an old establish restarted the session-id check";
            EXPECT_EQ(Inst().reconnectRetryTimer, nullptr);
            EXPECT_EQ(RtcAdapterLoginOut(0), 0u);
        }
        Pump();
        EXPECT_EQ(ToldCount(), 0u) << "the room service heard of a connection it no longer has";
        // Dropping an event must still release the long text it refers to.
        EXPECT_EQ(RtcAdapterGetHeldTextCount(), 0u);
        EXPECT_EQ(Inst().sessionIdCheckTimer, nullptr);
        EXPECT_EQ(Inst().reconnectRetryTimer, nullptr);
        EXPECT_EQ(Inst().reconnectDeadLineTimer, nullptr);
        // nothing retried, up to well past the reconnection deadline
        Advance(RTC_ADAPT_DEADLINE_MS + 5000);
        PumpFor(200);
        EXPECT_EQ(ToldCount(), 0u);
        EXPECT_EQ(peer.Count("\"connect\""), 1u);
    }
}

// ---------------- pending requests ----------------

tagRtcEventParam Update(const char *requestId)
{
    tagRtcEventParam h{};
    h.type = RTC_ADAPT_MSG_UPDATE;
    strcpy(h.roomId, "room1");
    strcpy(h.requestId, requestId);
    return h;
}

std::string ResponseText(const char *requestId)
{
    // The text is a JSON document inside a JSON string, hence the escaped quotes. The id is pasted
    // in as it stands, so it must not contain characters that need escaping.
    return std::string(R"({"cmd":"send","text":"{\"type\":\"RESPONSE\",\"requestid\":\")") + requestId +
           R"(\",\"result\":200}"})";
}

TEST_F(SignalConnTest, UnansweredRequestsTimeOutAtTheSecondTick)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));  // the request timer started with the login

    // The request check ticks every 2000 ms from the login, and a request expires at the second
    // tick it meets. "jA", sent at 1900, sees ticks at 2000 and 4000 and expires after 2100 ms.
    // "uB", sent at 4100, sees 6000 and 8000 and lasts 3900.
    Advance(1900);
    tagRtcJoinParam join{};
    join.head.type = RTC_ADAPT_MSG_JOIN;
    strcpy(join.head.requestId, "jA");
    const char *sdp = R"({"sdp":{}})";
    join.sdp = const_cast<char *>(sdp);
    join.sdpLen = (u32)strlen(sdp);
    ASSERT_EQ(RtcAdapterJoin(&join), 0u);
    EXPECT_EQ(RtcAdapterGetPendingCount(), 1u);
    Advance(2099);
    EXPECT_EQ(ToldCount(), 0u);
    Advance(1);  // 2100 ms after sending
    Told t;
    // No waiting is needed: the tick and its report both happen inside Advance.
    ASSERT_TRUE(HasTold(RTC_ADAPT_EVT_REQ_TIMEOUT, RTC_ADAPT_MSG_JOIN, -1, &t));
    EXPECT_EQ(t.text, "jA");
    EXPECT_EQ(CountLogs("[signal]requestid:jA is time out"), 1u);
    EXPECT_EQ(RtcAdapterGetPendingCount(), 0u);
    TakeTold();

    Advance(100);
    tagRtcEventParam upd = Update("uB");
    ASSERT_EQ(RtcAdapterUpdate(&upd), 0u);
    Advance(3899);
    EXPECT_EQ(ToldCount(), 0u);
    Advance(1);  // 3900 ms after sending
    ASSERT_TRUE(HasTold(RTC_ADAPT_EVT_REQ_TIMEOUT, RTC_ADAPT_MSG_UPDATE, -1, &t));
    EXPECT_EQ(t.text, "uB");
    TakeTold();

    // a late answer is logged as unmatched and still delivered
    peer.Command(ResponseText("jA"));
    // Expiry took the request off the pending list, so the answer matches nothing there, but the
    // service must still receive it with its id and result.
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_RESPONSE, -1, &t));
    EXPECT_EQ(std::string(t.rsp.head.requestId), "jA");
    EXPECT_EQ(t.rsp.result, 200);
    EXPECT_EQ(CountLogs("no find, requestId = jA"), 1u);
}

TEST_F(SignalConnTest, OneResponseClearsEveryRequestWithItsIdAndResponsesAreNotTracked)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    tagRtcEventParam upd = Update("dup");
    ASSERT_EQ(RtcAdapterUpdate(&upd), 0u);
    ASSERT_EQ(RtcAdapterUpdate(&upd), 0u);
    tagRtcEventParam other = Update("other");
    ASSERT_EQ(RtcAdapterUpdate(&other), 0u);
    // Ids are not checked for duplicates: two entries named "dup" and one "other" wait side by
    // side.
    EXPECT_EQ(RtcAdapterGetPendingCount(), 3u);
    ASSERT_TRUE(peer.WaitCount("\"text\"", 3));
    // what the server read is what the builder made
    char *built = RtcAdapterJsonUpdate(&upd);
    ASSERT_NE(built, nullptr);
    size_t same = 0;
    for (const std::string &line : peer.Lines()) {
        // The peer reports its events as JSON lines, with a received text under "data". Lines of
        // other events may lack that item, so it is checked before comparing.
        RtcJson *ev = RtcJsonParse(line.c_str());
        const RtcJson *data = RtcJsonGetObjectItem(ev, "data");
        if (data != nullptr && data->textValue != nullptr && strcmp(data->textValue, built) == 0) same++;
        RtcJsonFreeItem(ev);
    }
    EXPECT_EQ(same, 2u);
    // The builder hands over an allocated text, which the caller has to free with QOPA_MemFreeD.
    QOPA_MemFreeD(built);

    peer.Command(ResponseText("dup"));
    ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_RESPONSE));
    // One answer removes both "dup" entries, so the count drops from 3 to 1.
    EXPECT_EQ(RtcAdapterGetPendingCount(), 1u);
    EXPECT_EQ(RtcAdapterGetInstance()->requestList.head->requestId, std::string("other"));

    tagRtcRspParam ack{};
    ack.head.type = RTC_ADAPT_MSG_RESPONSE;
    strcpy(ack.head.requestId, "srv1");
    ack.result = 200;
    ack.content.type = RTC_ADAPT_CONTENT_NONE;
    ASSERT_EQ(RtcAdapterResponse(&ack), 0u);
    // A RESPONSE expects no answer. If it were tracked, the count would be 2 and "srv1" would time
    // out below along with "other".
    EXPECT_EQ(RtcAdapterGetPendingCount(), 1u);
    TakeTold();
    // The clock has stood still since the login, so 4000 ms brings exactly the two ticks that a
    // request needs to expire.
    Advance(4000);
    std::vector<Told> told = TakeTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "other");
}

TEST_F(SignalConnTest, SendsThatCannotGoOutLeaveNoPendingRequest)
{
    // no link was ever started: the transport refuses
    tagRtcEventParam upd = Update("u1");
    EXPECT_EQ(RtcAdapterUpdate(&upd), 1u);
    // A request that never left must not stay pending, or the service would later hear of a
    // time-out on top of the failed call.
    EXPECT_EQ(RtcAdapterGetPendingCount(), 0u);
    EXPECT_EQ(RtcAdapterUpdate(nullptr), 1u);
    EXPECT_EQ(RtcAdapterBye(nullptr), 1u);
    EXPECT_EQ(RtcAdapterResponse(nullptr), 1u);

    // the session id is kept even when the JOIN did not go out
    tagRtcJoinParam join{};
    join.head.type = RTC_ADAPT_MSG_PUBLISH;
    strcpy(join.head.sessionId, "S9");
    const char *sdp = R"({"sdp":{}})";
    join.sdp = const_cast<char *>(sdp);
    join.sdpLen = (u32)strlen(sdp);
    EXPECT_NE(RtcAdapterPublish(&join), 0u);
    EXPECT_EQ(std::string(Inst().conectInfo.sessionId), "S9");
    // a build failure is 1 and keeps the session id too
    join.sdpLen = 3;
    strcpy(join.head.sessionId, "S10");
    // A length of 3 leaves only the start of the SDP text, which is not valid JSON, so building
    // the message fails before anything is sent.
    EXPECT_EQ(RtcAdapterPublish(&join), 1u);
    EXPECT_EQ(std::string(Inst().conectInfo.sessionId), "S10");
}

TEST_F(SignalConnTest, RefusesTextsOverTheSendLimitOnly)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // The JSON around the filler takes 6 + 2 = 8 characters, so the whole text is exactly at the
    // limit. A single trailing blank then puts it over.
    std::string atLimit = R"({"x":")" + std::string(RTC_ADAPT_SEND_TEXT_MAX - 8, 'a') + R"("})";
    ASSERT_EQ(atLimit.size(), (size_t)RTC_ADAPT_SEND_TEXT_MAX);
    EXPECT_EQ(RtcAdapterSendMsg(atLimit.c_str(), (u32)atLimit.size(), "big1", RTC_ADAPT_MSG_WATCH), 0u);
    std::string over = atLimit + " ";
    EXPECT_EQ(RtcAdapterSendMsg(over.c_str(), (u32)over.size(), "big2", RTC_ADAPT_MSG_WATCH),
              RTC_ADAPT_ERR_TOO_LONG);
    EXPECT_EQ(CountLogs("over the send limit"), 1u);
    // The refused text leaves no pending entry; the one counted is "big1".
    EXPECT_EQ(RtcAdapterGetPendingCount(), 1u);
    ASSERT_TRUE(peer.WaitCount("\"text\"", 1));
    PumpFor(100);
    EXPECT_EQ(peer.Count("\"text\""), 1u);
}

TEST_F(SignalConnTest, RemoteSignalAddressCopy)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    char buf[32] = "untouched";
    EXPECT_EQ(RtcAdapterGetRemoteSignalAddr(buf, 0), 3u);
    EXPECT_EQ(std::string(buf), "untouched");
    EXPECT_EQ(RtcAdapterGetRemoteSignalAddr(nullptr, 10), 3u);
    EXPECT_EQ(RtcAdapterGetRemoteSignalAddr(buf, 5), 1u);
    EXPECT_EQ(RtcAdapterGetRemoteSignalAddr(buf, sizeof(buf)), 0u);
    EXPECT_EQ(std::string(buf), "127.0.0.1");
}

// ---------------- received texts on their way to the main thread ----------------

std::string LongStreamsNotify(size_t fill)
{
    // The filler sits inside the user id, so the length is a fixed frame plus fill. Calling it
    // with 0 therefore measures the frame.
    return R"({"type":"NOTIFY","requestid":"n1","body":{"action":"streams_notify","params":[{"userid":")" +
           std::string(fill, 'z') + R"(","ssrc":1,"status":0}]}})";
}

std::string SendCommand(const std::string &text)
{
    std::string esc;
    // Escapes quotes and backslashes, which is enough for the texts sent here; a text with control
    // characters would need more.
    for (char c : text) {
        if (c == '"' || c == '\\') esc += '\\';
        esc += c;
    }
    return R"({"cmd":"send","text":")" + esc + "\"}";
}

TEST_F(SignalConnTest, LongReceivedTextReachesTheMainThreadWhole)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // from a text that just fits one service message up to one of exactly
    // the transport's 1 MiB cap
    const size_t overhead = LongStreamsNotify(0).size();
    const size_t fitsOne = RTC_ADAPT_MSG17_PAYLOAD_MAX - overhead;
    const size_t atCap = RTC_ADAPT_RECV_TEXT_MAX - overhead;
    // One character past the first size has to change from a plain post to the heap route; the
    // last size is the largest text the transport accepts.
    for (size_t fill : {fitsOne, fitsOne + 1, size_t(60000), atCap}) {
        SCOPED_TRACE(fill);
        // Empties the record first, so that the wait below cannot be satisfied by the notification
        // of the previous size.
        TakeTold();
        peer.Command(SendCommand(LongStreamsNotify(fill)));
        Told t;
        ASSERT_TRUE(WaitTold(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, -1, &t));
        EXPECT_EQ(t.notify.action, RTC_ADAPT_NOTIFY_STREAMS);
        EXPECT_NE(t.text.find(std::string(fill, 'z')), std::string::npos);
    }
    // A long text posted directly would have been refused for its size, so zero refusals show that
    // the heap route was taken in time.
    EXPECT_EQ(Queue().refusedPosts, 0u);
    EXPECT_EQ(RtcAdapterGetHeldTextCount(), 0u);
}

TEST_F(SignalConnTest, LongTextThatIsNeverHandledIsFreed)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // a poster that refuses: the adapter takes its copy back
    Queue().mu.lock();
    // No payload fits any longer, so the post of the heap record fails too.
    Queue().payloadMax = 0;
    Queue().mu.unlock();
    peer.Command(SendCommand(LongStreamsNotify(20000)));
    ASSERT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> lock(Queue().mu);
        return Queue().refusedPosts >= 1;
    }));
    EXPECT_EQ(RtcAdapterGetHeldTextCount(), 0u);
    Queue().mu.lock();
    Queue().payloadMax = RTC_ADAPT_MSG17_PAYLOAD_MAX;
    Queue().mu.unlock();

    // posted but dropped with the queue: the adapter frees it when it stops
    peer.Command(SendCommand(LongStreamsNotify(20000)));
    bool queued = false;
    for (int i = 0; i < 500 && !queued; i++) {
        {
            std::lock_guard<std::mutex> lock(Queue().mu);
            for (const PostedEvent &ev : Queue().events) queued |= ev.type == RTC_ADAPT_EVT_RECV_HEAP;
            // Found and removed under one lock and without a Pump, so the event is lost before the
            // main thread could handle it.
            if (queued) Queue().events.clear();
        }
        usleep(10000);
    }
    ASSERT_TRUE(queued);
    EXPECT_EQ(ToldCount(), 0u);
    // The event is gone but the text is not: the adapter's own record of held texts is now the one
    // way left to free it.
    EXPECT_EQ(RtcAdapterGetHeldTextCount(), 1u);
    RtcAdapterLoginOut(0);
    RtcAdapterUnInit();
    EXPECT_EQ(RtcAdapterGetHeldTextCount(), 0u);
    ASSERT_EQ(RtcAdapterInit(), 0u);  // for the tear-down
}

}  // namespace

namespace {

// Stopping the adapter while long texts are still arriving: the transport
// stops first, so nothing it hands over afterwards is left held.
TEST_F(SignalConnTest, StopWhileLongTextsArriveLeavesNothingHeld)
{
    Peer peer(Greet());
    ASSERT_NO_FATAL_FAILURE(Connect(peer));
    // Forty texts of 20000 characters keep the transport busy, so some can still be arriving when
    // the adapter stops.
    for (int i = 0; i < 40; i++) {
        peer.Command(R"({"cmd":"send_fill","size":20000,"char":"w"})");
    }
    // One queued long text is enough to go on. Waiting for all forty would leave nothing arriving
    // during the stop.
    ASSERT_TRUE(QueuedWithoutPump(RTC_ADAPT_EVT_RECV_HEAP));
    RtcAdapterUnInit();
    EXPECT_EQ(RtcAdapterGetHeldTextCount(), 0u);
    {
        std::lock_guard<std::mutex> lock(Queue().mu);
        // The queued events still refer to texts the stop has freed, so they are thrown away
        // before the adapter starts again and anything can pump them.
        Queue().events.clear();
    }
    ASSERT_EQ(RtcAdapterInit(), 0u);  // for the tear-down
}

}  // namespace
