// The statistics thread against an HTTPS collection server of the test's own
// CA: timed uploads on the manual clock, quick uploads, failed uploads that
// keep their tracks, the repository bound and batches split across uploads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_peer.h"
#include "qopa_msg.h"
#include "rtc_collect_cfg.h"
#include "rtc_debug.h"
#include "rtc_httptrans.h"
#include "rtc_json.h"
#include "rtc_stats.h"
#include "yol_os.h"

namespace {

// Runs the statistics thread against a local HTTPS server process and checks what arrives there.
// The fixture brings up the server, the message thread, the timer task on a manual clock, the HTTP
// transport and last the statistics service; tests then send tracks and upload messages and read
// the reports the server writes out as lines. Sending is asynchronous, so a zero return says
// nothing about the handling, and tests observe results through reports or captured log lines with
// a time-out. Tracks are told apart by their room ids. The log capture near the end is shared
// between threads and guarded by one mutex.
const char kToken[] = "0123456789abcdef0123456789abcdef01234567";

class StatsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("stats");
        ASSERT_TRUE(MakeHttpCerts(dir_ + "/certs"));
        ASSERT_TRUE(server_.Start("http_server.py", {"--cert", dir_ + "/certs/rsa.pem", "--key", dir_ + "/certs/rsa.key"}));
        // The environment is set before the transport and the statistics service start, so the
        // test's CA, host and token are in place from their first use.
        setenv("SSL_CERT_FILE", (dir_ + "/certs/ca.pem").c_str(), 1);
        setenv("PARLEY_STATS_HOST", ("127.0.0.1:" + std::to_string(server_.Port())).c_str(), 1);
        setenv("PARLEY_COLLECT_TOKEN", kToken, 1);
        msgp_ = std::thread([] { (void)QOPA_MSGP_Main(); });
        // Waits up to 500 times 2 ms, about a second, for the message thread to run. The loop
        // itself does not fail; the asserts after it do if the start went wrong.
        for (int i = 0; i < 500 && QOPA_MSGP_IsRuning() == 0; ++i) {
            usleep(2000);
        }
        // From here time moves only through QOPA_TimerAdvance, so a timed upload cannot slip into
        // a test that does not ask for one.
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        ASSERT_EQ(RTC_HTTPTRANS_Init(), 0u);
        ASSERT_EQ(rtcStatsInit(), 0u);
    }
    // Stops things in the reverse order of SetUp. Results are ignored, since SetUp may have
    // stopped half way.
    void TearDown() override
    {
        (void)rtcStatsUninit();
        (void)RTC_HTTPTRANS_Uninit();
        (void)QOPA_StopTimerTask();
        (void)QOPA_MSGP_Uninit();
        // The message thread can be joined only after QOPA_MSGP_Uninit has ended its main loop. It
        // is not joinable if SetUp failed before starting it.
        if (msgp_.joinable()) {
            msgp_.join();
        }
        RemoveTree(dir_);
    }
    // Sends one leave-room track. The assert inside leaves only this helper, so the calling test
    // goes on after a failure.
    void AddLeave(const char *room, s32 reason = 0)
    {
        tagRtcTrackLeaveRoom t{};
        strcpy(t.header.roomId, room);
        strcpy(t.header.version, RTC_TRACK_VERSION);
        t.header.eventId = RTC_TRACK_EVENT_LEAVE_ROOM;
        t.reason = reason;
        t.elapsed = 90;
        ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, RTC_STATS_TRACK_LEAVE_ROOM, 0, 0, &t, sizeof(t)), 0u);
    }
    // The next report the server received: its rooms in order; empty on time-out.
    std::vector<std::string> NextReport(int timeoutMs, std::string *auth = nullptr)
    {
        std::string line;
        // The time-out applies to each line read, so skipped lines can make the whole wait longer
        // than timeoutMs.
        while (server_.ReadLine(&line, timeoutMs)) {
            if (line.rfind("{\"report\"", 0) != 0) {
                continue;
            }
            std::vector<std::string> rooms;
            RtcJson *root = RtcJsonParse(line.c_str());
            EXPECT_NE(root, nullptr);
            RtcJson *arr = RtcJsonGetObjectItem(root, "report");
            for (s32 i = 0; i < RtcJsonGetArraySize(arr); ++i) {
                RtcJson *room = RtcJsonGetObjectItem(RtcJsonGetArrayItem(arr, i), "roomId");
                // A track without a room id still takes a place as "?", so the size of the list
                // equals the number of tracks in the report.
                rooms.push_back(room != nullptr && room->textValue != nullptr ? room->textValue : "?");
            }
            if (auth != nullptr) {
                RtcJson *a = RtcJsonGetObjectItem(root, "auth");
                *auth = a != nullptr && a->textValue != nullptr ? a->textValue : "";
            }
            RtcJsonFreeItem(root);
            return rooms;
        }
        return {};
    }
    // Sets the status the server answers with from now on. The request is synchronous, so the
    // change is in force before the test sends its next upload; the reply's body and headers are
    // the caller's to free.
    void SetStatus(int code)
    {
        tagST_HTTP_SYN_SEND s{};
        std::string url = "https://127.0.0.1:" + std::to_string(server_.Port()) + "/set-status/" + std::to_string(code);
        s.req.url = &url[0];
        s.req.method = HTTP_METHOD_GET;
        ASSERT_EQ(RTC_HTTPTRANS_Synsend(&s), 0u);
        QOPA_MemFree(s.body);
        QOPA_MemFree(s.headers);
    }
    std::string dir_;
    PyPeer server_;
    std::thread msgp_;
};

TEST_F(StatsServiceTest, TimedUploadOnTheManualClock)
{
    AddLeave("r1");
    tagRtcTrackJoinRoom join{};
    strcpy(join.header.roomId, "r2");
    join.header.eventId = RTC_TRACK_EVENT_JOIN_ROOM;
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, RTC_STATS_TRACK_JOIN_ROOM, 0, 0, &join, sizeof(join)), 0u);
    // One second short of the 60000 ms period, so no report may come yet; the next 1000 ms
    // complete it.
    QOPA_TimerAdvance(59000);
    EXPECT_TRUE(NextReport(500).empty());
    QOPA_TimerAdvance(1000);
    std::string auth;
    std::vector<std::string> rooms = NextReport(10000, &auth);
    ASSERT_EQ(rooms, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(auth, std::string("Token ") + kToken);
    // Delivered tracks are gone; the next period sends nothing.
    QOPA_TimerAdvance(60000);
    EXPECT_TRUE(NextReport(800).empty());
}

TEST_F(StatsServiceTest, QuickUploadRightAfterALeave)
{
    AddLeave("left");
    // The clock is not advanced here, so only this message can cause the report.
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_QUICK_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"left"}));
}

TEST_F(StatsServiceTest, FailedUploadKeepsItsTracksForTheNextOne)
{
    SetStatus(500);
    AddLeave("a");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    // The server reports what it received even while it answers 500, so this read succeeds
    // although the upload counts as failed.
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"a"}));
    SetStatus(200);
    AddLeave("b");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    // The kept track comes first, ahead of the one added after the failure.
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"a", "b"}));
}

TEST_F(StatsServiceTest, FullRepositoryDropsTheOldestFirst)
{
    for (int i = 0; i < 50; ++i) {
        AddLeave(("t" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    std::vector<std::string> rooms = NextReport(10000);
    // 50 tracks go in and 48 stay: t0 and t1 are dropped, so the front is t2 and the back t49.
    ASSERT_EQ(rooms.size(), 48u);
    EXPECT_EQ(rooms.front(), "t2");
    EXPECT_EQ(rooms.back(), "t49");
}

TEST_F(StatsServiceTest, BatchLargerThanOneBodyIsSplitNotDropped)
{
    tagRtcTrackVideoDecStats t{};
    t.count = 16;
    for (u32 i = 0; i < 16; ++i) {
        // Fills the name up to its last byte, which t{} left zero as the terminator, to make each
        // track's text as long as possible.
        memset(t.entries[i].ssrcUserId, 'x', sizeof(t.entries[i].ssrcUserId) - 1);
    }
    // 40 tracks stay under the repository's bound of 48, so a missing one cannot be blamed on the
    // drop of the oldest.
    for (int i = 0; i < 40; ++i) {
        snprintf(t.header.roomId, sizeof(t.header.roomId), "v%d", i);
        ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, RTC_STATS_TRACK_VIDEO_DEC, 0, 0, &t, sizeof(t)), 0u);
    }
    // One message has to deliver the whole batch; neither the clock nor another message triggers
    // the later parts.
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    std::vector<std::string> all;
    int uploads = 0;
    while (all.size() < 40) {
        std::vector<std::string> part = NextReport(10000);
        // An empty part means a time-out. Stopping here keeps the loop from waiting for ever on
        // tracks that do not come.
        ASSERT_FALSE(part.empty()) << all.size();
        all.insert(all.end(), part.begin(), part.end());
        ++uploads;
    }
    // The exact number of uploads is left open; what counts is that there is more than one and
    // that the order holds across them.
    EXPECT_GE(uploads, 2);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(all[i], "v" + std::to_string(i));
    }
}

TEST_F(StatsServiceTest, RefusedTracksAndServerAddressTable)
{
    tagRtcTrackLeaveRoom t{};
    // Unknown kind and a payload shorter than its kind: refused, nothing kept.
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, 6, 0, 0, &t, sizeof(t)), 0u);
    // The send still returns 0, because the refusal happens when the message is handled. It shows
    // only in the empty report below.
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, RTC_STATS_TRACK_VIDEO_DEC, 0, 0, &t, sizeof(t)), 0u);
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_TRUE(NextReport(800).empty());
    std::string longHost(257, 'h');
    // A null address with a length, an address with length 0, and a host of 257 characters: each
    // must return 1.
    struct Case { const char *addr; u32 len; u32 want; } cases[] = {
        {nullptr, 5, 1}, {"x", 0, 1}, {longHost.c_str(), 257, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rtcStatsSetServerAddr(c.addr, c.len), c.want);
    }
    // The refused hosts left the working one in place.
    AddLeave("still");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"still"}));
}

TEST_F(StatsServiceTest, StopTwiceAndStartAgain)
{
    EXPECT_EQ(rtcStatsUninit(), 0u);
    // A second stop finds nothing running and returns 1. The message thread and the transport stay
    // up, which is what lets the service start again.
    EXPECT_EQ(rtcStatsUninit(), 1u);
    ASSERT_EQ(rtcStatsInit(), 0u);
    AddLeave("again");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"again"}));
}

// Does without the fixture, because its SetUp requires rtcStatsInit to succeed. Only the message
// thread is needed here.
TEST(StatsStart, FailsWhenTheQueueCannotStart)
{
    // A queue of that name already exists: the thread cannot create its own.
    std::thread msgp([] { (void)QOPA_MSGP_Main(); });
    for (int i = 0; i < 500 && QOPA_MSGP_IsRuning() == 0; ++i) {
        usleep(2000);
    }
    std::thread holder;
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    holder = std::thread([&] {
        (void)QOPA_MSG_Init("RtcStats", 0x10000, 128);
        ready = true;
        // Keeps the holder thread, and with it the queue's name, alive until the failed start has
        // been checked.
        while (!done) {
            usleep(1000);
        }
        (void)QOPA_MSG_DestroyByName("RtcStats");
    });
    // Without this wait rtcStatsInit could run first and take the name itself.
    while (!ready) {
        usleep(1000);
    }
    EXPECT_NE(rtcStatsInit(), 0u);
    // A failed start leaves nothing to stop, so this returns 1, as a second stop does.
    EXPECT_EQ(rtcStatsUninit(), 1u);
    done = true;
    holder.join();
    (void)QOPA_MSGP_Uninit();
    msgp.join();
}

// ---------------------------------------------------------------- placeholder host

struct PlaceholderCase {
    const char *host;
    u32 placeholder;
};

// Letter case, a port and a trailing dot make no difference. The last label has to be exactly
// "invalid": "notinvalid" merely ends in the same letters, and "invalid.example.org" has the label
// at the front. Empty and null hosts give 0.
const PlaceholderCase kPlaceholderCases[] = {
    {"stats.collect.invalid", 1}, {"STATS.Collect.INVALID:8443", 1}, {"logs.collect.invalid.", 1},
    {"invalid", 1},               {"stats.example.org", 0},          {"127.0.0.1:443", 0},
    {"invalid.example.org", 0},   {"notinvalid", 0},                 {"", 0},
    {nullptr, 0},
};

TEST(StatsPlaceholderHost, OnlyHostsOfTheReservedDomainInvalid)
{
    for (const PlaceholderCase &c : kPlaceholderCases) {
        EXPECT_EQ(RtcCollectHostIsPlaceholder(c.host), c.placeholder) << (c.host != nullptr ? c.host : "(null)");
    }
}

struct CapturedLine {
    u32 level;
    std::string text;
};
// Guards g_statsLog, which is written by whichever thread logs and read by the test.
std::mutex g_statsLogMu;
std::condition_variable g_statsLogCv;
std::vector<CapturedLine> g_statsLog;

// Stands in as the log function: formats the line, stores it with its level and wakes a waiting
// test. Text beyond 1023 characters is cut, so a searched phrase must lie within that.
void CaptureStatsLog(const char *, u32 level, const char *, const char *, u32, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_statsLogMu);
    g_statsLog.push_back({level, buf});
    g_statsLogCv.notify_all();
}

// Takes no lock itself: the caller must hold g_statsLogMu. Both callers already do, and locking a
// std::mutex again on the same thread is not allowed.
size_t StatsLinesWith(const std::string &needle)
{
    size_t n = 0;
    for (const CapturedLine &l : g_statsLog) {
        n += l.text.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Waits until at least count lines contain the needle. Lines logged before the call count too, as
// the condition is checked before the first wait; on time-out the result is false.
bool WaitStatsLines(const std::string &needle, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_statsLogMu);
    return g_statsLogCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return StatsLinesWith(needle) >= count; });
}

// With the build's placeholder host nothing is sent: one info line says so,
// no error is logged, and the tracks of that time never reach a server later.
TEST_F(StatsServiceTest, PlaceholderHostUploadsNothingAndSaysSoOnce)
{
    {
        // The inner scope releases the lock before the capture is registered, as the capture takes
        // the same mutex.
        std::lock_guard<std::mutex> lock(g_statsLogMu);
        g_statsLog.clear();
    }
    RtcDebugRegLogFunc(CaptureStatsLog);
    const char kPlaceholder[] = "stats.collect.invalid";
    // sizeof counts the terminating zero, so 1 is taken off to pass the 21 characters of the host.
    ASSERT_EQ(rtcStatsSetServerAddr(kPlaceholder, sizeof(kPlaceholder) - 1), 0u);
    AddLeave("r1");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_QUICK_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    AddLeave("r2");
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    AddLeave("r3");
    // The third track is added after the second upload was handled.
    ASSERT_TRUE(WaitStatsLines("eventType:", 3, 10000));
    std::string real = "127.0.0.1:" + std::to_string(server_.Port());
    // The switch to the real server must come after the wait. Earlier, the two uploads still in
    // the queue could go to the real host and deliver r1 and r2.
    ASSERT_EQ(rtcStatsSetServerAddr(real.c_str(), static_cast<u32>(real.size())), 0u);
    ASSERT_EQ(RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0), 0u);
    EXPECT_EQ(NextReport(10000), (std::vector<std::string>{"r3"}));
    // The capture is taken off before the lock is held for the final checks.
    RtcDebugRegLogFunc(nullptr);
    std::lock_guard<std::mutex> lock(g_statsLogMu);
    // Two uploads met the placeholder host, yet the line may appear only once.
    EXPECT_EQ(StatsLinesWith("is the build's placeholder"), 1u);
    for (const CapturedLine &l : g_statsLog) {
        if (l.text.find("placeholder") != std::string::npos) {
            EXPECT_EQ(l.level, RTC_LOG_LEVEL_INFO);
        }
        EXPECT_NE(l.level, RTC_LOG_LEVEL_ERROR) << l.text;
    }
}

}  // namespace
