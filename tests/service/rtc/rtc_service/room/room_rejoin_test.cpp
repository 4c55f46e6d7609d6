// The rejoin's failure paths against the bundled room server on the manual
// clock: a server that refuses every new login, or one that is gone.
#include "room_harness.h"

#include <algorithm>
#include <cstdarg>

extern "C" {
#include "rtc_debug.h"
}

using namespace roomtest;

namespace {

// Counts the service's log lines that hold one of a few texts; the log files
// rotate within these cases, so the lines are counted as they are written.
class LineCounter {
public:
    static void Install(const std::vector<std::string> &needles)
    {
        {
            std::lock_guard<std::mutex> lock(Mu());
            Needles() = needles;
            Counts().assign(needles.size(), 0);
        }
        RtcDebugRegLogFunc(&LineCounter::Sink);
    }
    static size_t Count(const std::string &needle)
    {
        std::lock_guard<std::mutex> lock(Mu());
        for (size_t i = 0; i < Needles().size(); i++)
            if (Needles()[i] == needle) return Counts()[i];
        return 0;
    }
    // Waits until the text has been logged at least n times.
    static bool Wait(const std::string &needle, size_t n, int timeoutMs = 8000)
    {
        return WaitFor([&](const Counter &count) { return count(needle) >= n; }, timeoutMs);
    }
    // Waits until pred holds over the counts so far.
    using Counter = std::function<size_t(const std::string &)>;
    static bool WaitFor(const std::function<bool(const Counter &)> &pred, int timeoutMs = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(Mu());
        const Counter count = [](const std::string &needle) -> size_t {
            for (size_t i = 0; i < Needles().size(); i++)
                if (Needles()[i] == needle) return Counts()[i];
            return 0;
        };
        return Cv().wait_until(lock, end, [&] { return pred(count); });
    }

private:
    static void Sink(const char *, u32, const char *, const char *, u32, const char *fmt, ...)
    {
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        std::lock_guard<std::mutex> lock(Mu());
        for (size_t i = 0; i < Needles().size(); i++) {
            if (strstr(buf, Needles()[i].c_str()) != nullptr) {
                Counts()[i]++;
                Cv().notify_all();
            }
        }
    }
    static std::mutex &Mu()
    {
        static std::mutex mu;
        return mu;
    }
    static std::condition_variable &Cv()
    {
        static std::condition_variable cv;
        return cv;
    }
    static std::vector<std::string> &Needles()
    {
        static std::vector<std::string> n;
        return n;
    }
    static std::vector<size_t> &Counts()
    {
        static std::vector<size_t> c;
        return c;
    }
};

const char kAttempt[] = "[signal]RtcServiceReJoinRoom enter";
const char kRetryArmed[] = "[signal]rejoin timer start success";
const char kFinalText[] = "reconnect fail for more than 20min.";
const char kRetryOff[] = "[signal]RtcServiceStopRejoinRetry never reconnect";

class RoomRejoin : public RoomFixture {
protected:
    void StartCounting() { LineCounter::Install({kAttempt, kRetryArmed, kRetryOff}); }
    static size_t LogCount(const std::string &needle) { return LineCounter::Count(needle); }
    static bool WaitLog(const std::string &needle, size_t n) { return LineCounter::Wait(needle, n); }
};

// A session error closes the link in the room: a rejoin with the deadline.
void CloseWithSessionError(RoomServerPeer &server)
{
    std::string reason = "{\"error_code\": \"RTC.31000001\", \"error_msg\": \"x\", \"ctime\": 0}";
    server.Command("{\"cmd\": \"close\", \"user\": \"alice\", \"code\": 4000, \"reason\": " + JsonQuote(reason) + "}");
}

std::string StateText(u32 state, u32 reason)
{
    for (const Note &n : Recorder::Get().Notes()) {
        if (n.id == RTC_NOTIFY_CONN_STATE_CHANGE && n.state == state && n.reason == reason) return n.text;
    }
    return "<none>";
}

// Attempts that keep failing are retried until 20 minutes after the rejoin
// began, not one minute less; the failure after the deadline ends the room
// with (4, 5) and its text, then the leave.
TEST_F(RoomRejoin, FailuresAreRetriedForTwentyMinutesThenTheRoomEnds)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    StartCounting();
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Recorder::Get().Clear();
    server_.Command(R"({"cmd": "set", "reject_upgrade": 403})");
    ASSERT_NE(server_.WaitEvent("set", 3000), "");
    CloseWithSessionError(server_);
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    ASSERT_TRUE(WaitLog(kRetryArmed, 1));
    // the clock stands still: the rejoin and its deadline began now
    const u64 start = QOPA_GetTickCountMs();
    // At least one refused attempt per step. An attempt (or the link's own
    // connect retry) refused while the clock is still moving through the step
    // is tried again within it, as time goes on: a step ends once every
    // attempt has its retry armed again (no timer fires until the next step).
    auto attempt = [&](u64 ms) -> bool {
        const size_t before = LogCount(kAttempt);
        QOPA_TimerAdvance(ms);
        return ServerEvent("rejected", "", 8000) != "" &&
               LineCounter::WaitFor([&](const LineCounter::Counter &count) {
                   size_t now = count(kAttempt);
                   return now > before && count(kRetryArmed) >= now + 1;
               });
    };
    ASSERT_TRUE(attempt(50));
    // up to a millisecond before the deadline: still retried
    const u64 deadline = 1200000;
    while (QOPA_GetTickCountMs() - start < deadline - 100000) {
        ASSERT_TRUE(attempt(100000)) << "no retry after " << QOPA_GetTickCountMs() - start << " ms";
    }
    ASSERT_TRUE(attempt(deadline - 1 - (QOPA_GetTickCountMs() - start)));
    ASSERT_EQ(QOPA_GetTickCountMs() - start, deadline - 1);
    EXPECT_EQ(Recorder::CountState(Recorder::Get().Notes(), 4, 5), 0u) << Joined(Story(Recorder::Get().Notes()));
    // the deadline passes between attempts; the next failure is the last
    const size_t attempts = LogCount(kAttempt);
    QOPA_TimerAdvance(1);
    ASSERT_TRUE(WaitLog(kRetryOff, 1));
    QOPA_TimerAdvance(50);
    EXPECT_NE(ServerEvent("rejected", "", 8000), "");
    ASSERT_TRUE(Recorder::Get().WaitState(0, 9)) << Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:3/2 state:4/5 leave state:0/9");
    EXPECT_EQ(StateText(4, 5), kFinalText);
    // nothing is tried after the end: the refusals of before it are taken
    // first (the server reports each before it answers)
    server_.Drain(500);
    while (server_.WaitEvent("rejected", 0) != "") {
    }
    QOPA_TimerAdvance(2000);
    EXPECT_EQ(server_.WaitEvent("rejected", 300), "");
    EXPECT_EQ(LogCount(kAttempt), attempts + 1);
}

// After a BYE with code 9 the rejoin has no deadline and no retry: its first
// failure ends the room with the same (4, 5).
TEST_F(RoomRejoin, RejoinAfterAMediaServerBreakdownEndsAtItsFirstFailure)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    StartCounting();
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    Recorder::Get().Clear();
    server_.Command(R"({"cmd": "set", "reject_upgrade": 403})");
    ASSERT_NE(server_.WaitEvent("set", 3000), "");
    server_.Command(R"({"cmd": "bye", "user": "alice", "code": 9})");
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    ASSERT_TRUE(WaitLog(kRetryArmed, 1));
    QOPA_TimerAdvance(50);
    EXPECT_NE(ServerEvent("rejected", "", 8000), "");
    ASSERT_TRUE(Recorder::Get().WaitState(0, 9)) << Joined(Story(Recorder::Get().Notes()));
    EXPECT_EQ(Joined(Story(Recorder::Get().Notes())), "state:0/11 state:3/2 state:4/5 leave state:0/9");
    EXPECT_EQ(StateText(4, 5), kFinalText);
    QOPA_TimerAdvance(2000);
    EXPECT_EQ(server_.WaitEvent("rejected", 300), "");
    EXPECT_EQ(LogCount(kAttempt), 1u);
}

struct GapCase {
    const char *name;
    bool killServer;  // gone: nothing listens; else the server refuses the upgrade
};

void PrintTo(const GapCase &c, std::ostream *os)
{
    *os << c.name;
}

class RoomRejoinGap : public RoomRejoin, public ::testing::WithParamInterface<GapCase> {};

// A connection that fails, refused by the server or with nobody listening,
// is tried again 50 ms later: not at 49.
TEST_P(RoomRejoinGap, ConnectErrorsAreRetriedAfterFiftyMilliseconds)
{
    const GapCase &c = GetParam();
    ASSERT_TRUE(StartServer());
    const std::string address = server_.Address();
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    StartCounting();
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    server_.Command(R"({"cmd": "set", "reject_upgrade": 403})");
    ASSERT_NE(server_.WaitEvent("set", 3000), "");
    CloseWithSessionError(server_);
    ASSERT_TRUE(Recorder::Get().WaitState(3, 2));
    int lock = -1;
    if (c.killServer) {
        server_.Kill();
        // the address stays ours while nobody listens on it
        lock = LockAddress(address);
        ASSERT_GE(lock, 0);
    }
    ASSERT_TRUE(WaitLog(kRetryArmed, 1));
    for (size_t n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        QOPA_TimerAdvance(n == 1 ? 50 : 49);
        if (n > 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(LogCount(kAttempt), n - 1) << "tried again before 50 ms";
            QOPA_TimerAdvance(1);
        }
        ASSERT_TRUE(WaitLog(kAttempt, n));
        ASSERT_TRUE(WaitLog(kRetryArmed, n + 1)) << "the failure was not retried";
    }
    EXPECT_EQ(Recorder::CountState(Recorder::Get().Notes(), 4, 5), 0u);
    ASSERT_EQ(XQ_RTC_LeaveRoom(), 0u);
    ASSERT_TRUE(Recorder::Get().WaitId(RTC_NOTIFY_LEAVE_ROOM));
    if (lock >= 0) close(lock);
}

const GapCase kGaps[] = {{"Refused", false}, {"Gone", true}};

INSTANTIATE_TEST_SUITE_P(Servers, RoomRejoinGap, ::testing::ValuesIn(kGaps),
                         [](const ::testing::TestParamInfo<GapCase> &i) { return std::string(i.param.name); });

}  // namespace
