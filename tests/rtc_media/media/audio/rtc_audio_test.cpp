// Audio object: which thread does the work, the closed flag, packet routing
// by SSRC, the statistics event and a session deleted with work still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "../media_test_util.h"
#include "audio_test_util.h"
#include "rtc_audio.h"

using namespace mediatest;

namespace {

using ProbeAudio = HandledProbe<CRTCAudio>;

// Media threads and a started engine for each test.
class AudioThreads : public MediaThreadsFixture {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so each test can take the engine
    // as loaded.
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        ASSERT_TRUE(LoadAudioEngine());
    }
    void TearDown() override
    {
        // Both callbacks are static, so they outlive the audio objects and would carry over into
        // the next test. They are cleared before the base fixture's tear-down, and the engine is
        // unloaded only after it.
        CRTCAudio::RTCAudioSetEventCallback(nullptr);
        CRTCAudio::RTCAudioSetSendPktCallback(nullptr);
        MediaThreadsFixture::TearDown();
        CRTCAudio::RTCUnloadAudio();
    }
};

// Each call only posts a request and returns 0. The result shows up later on the audio thread, so
// the test waits for the handled count before it reads any stream state. The count of 3 stands for
// the open, the up stream and the down list.
TEST_F(AudioThreads, OpenUpdateCloseRunOnTheAudioThreadInOrder)
{
    auto audio = MediaMakeTarget<ProbeAudio>(7u);
    EXPECT_EQ(0u, audio->IsStreamClosed());
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    EXPECT_EQ(0u, audio->RTCAudioOpenStream(7, &p));
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 1000};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    // The first number says how many entries of the SSRC array are in use, so this adds 2000 and
    // 2001 and the two zeros are not taken as streams.
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {2, {2000, 2001, 0, 0}};
    s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    // The call still returns 0. A count of 3 could be reached before a fourth message arrived, so
    // the proof that nothing was posted is the exact id list after the close.
    s = {7, MEDIA_STREAM_TYPE_AUDIO, &down};  // unknown direction: nothing
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 3; }));

    // This start comes from the open parameters, not from the up stream:
    // OpenRequestBodyIsZeroedOnceHandled reads the same 1000 without adding a stream.
    EXPECT_EQ(1000u, audio->SsrcRangeStart());
    tagAllStreamsInfo info;
    audio->RTCAudioGetAllStreamInfo(info);
    // The list is ordered by SSRC: 1000, 2000, 2001. Index 0 is therefore the up stream and index
    // 2 the last down stream.
    ASSERT_EQ(3u, info.ucCount);
    EXPECT_EQ(1000u, info.astStream[0].uiSsrc);
    EXPECT_EQ(u32(AUDIO_STREAM_UP), info.astStream[0].uiStreamType);
    EXPECT_EQ(2001u, info.astStream[2].uiSsrc);
    EXPECT_EQ(u32(AUDIO_STREAM_DOWN), info.astStream[2].uiStreamType);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(info.astStream[i].iChannel, 0) << "every stream got an engine channel";
    }

    EXPECT_EQ(0u, audio->RTCAudioCloseStream());
    // The flag turns 1 only when the close has been carried out, not when it is posted, so the
    // stream manager is read after this wait.
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
    // Each entry pairs a message id with the id of the thread that handled it.
    auto handled = audio->Handled();
    std::vector<u32> ids;
    for (auto &h : handled) {
        ids.push_back(h.first);
        EXPECT_EQ(g_ulMainAudioThreadId.load(), h.second);
    }
    EXPECT_EQ((std::vector<u32>{MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM,
                                MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM, MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM}),
              ids);
    EXPECT_EQ(0u, audio->StreamMgr()->StreamCount());
    // The channels are gone from the engine too.
    _ZEB_CHANNEL_STATISTICS_STRU r;
    // The info record was filled before the close, so it still has the old channel number to ask
    // the engine about. A non-zero result means that the engine no longer answers for that
    // channel.
    EXPECT_NE(0, ZEB_GetChannelStatistics(info.astStream[0].iChannel, &r));
}

// A packet time of 0 in the open parameters is replaced by 20, while a given value such as 40
// reaches the coder unchanged.
TEST_F(AudioThreads, PacketTimeZeroOpensWithTwentyMilliseconds)
{
    struct Case {
        u32 given;
        u32 used;
    } cases[] = {{0, 20}, {40, 40}};
    for (const Case &c : cases) {
        // A new object in each round starts its handled count at 0, so waiting for 1 means this
        // round's open and not the one before.
        auto audio = MediaMakeTarget<ProbeAudio>(2u);
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.u.stAudio.uiPacketTime = c.given;
        ASSERT_EQ(0u, audio->RTCAudioOpenStream(2, &p));
        // The coder is read only after the open was handled, because that work runs on the audio
        // thread.
        ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 1; }));
        ASSERT_TRUE(audio->StreamMgr()->Coder() != nullptr);
        EXPECT_EQ(c.used, audio->StreamMgr()->Coder()->m_uiPacketTime) << "packet time " << c.given;
    }
}

// The open request carries the SRTP keys: once handled, the delivered body
// holds nothing of them.
TEST_F(AudioThreads, OpenRequestBodyIsZeroedOnceHandled)
{
    // The handler below captures nothing, as it is passed as a plain function, so its result has
    // to go through a static. The value -1 means "not run yet" and is set again on entry because a
    // static keeps its value when the test is repeated.
    static std::atomic<int> s_nonZero{-1};
    s_nonZero.store(-1);
    // This handler wraps the normal one: it first lets the message be processed and then counts
    // the non-zero bytes left in the same block. Counting earlier would see the keys before they
    // are wiped.
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, 11, [](tagMSG_S_Block *b) -> u32 {
                  CRTCAudio::ProcessQOPAMsg(b);
                  s_nonZero.store(NonZeroBytes(b));
                  return 0;
              }));
    auto audio = MediaMakeTarget<ProbeAudio>(4u);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    // The open is posted directly rather than through RTCAudioOpenStream, so that it can name
    // receiver 11 and pass through the counting handler. The target id leads the message to the
    // audio object.
    ASSERT_EQ(0u, MediaPostRequest(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, 4, 0, audio->TargetId(), &p,
                                   sizeof(p), MEDIA_QUEUE_AUDIO, 11));
    ASSERT_TRUE(WaitFor([] { return s_nonZero.load() >= 0; }));
    EXPECT_EQ(0, s_nonZero.load());
    EXPECT_EQ(1000u, audio->SsrcRangeStart());  // and the open was carried out
}

// Routing: only the stream of a packet's SSRC takes it; the rest is dropped
// and counted, never handed to the first down stream.
TEST_F(AudioThreads, ReceivedPacketsGoOnlyToTheStreamOfTheirSsrc)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));
    auto audio = MediaMakeTarget<ProbeAudio>(1u);
    std::vector<char> early = Rtp(2001, 20);
    // The packet is well formed, but no stream has been added, so it is dropped and brings the
    // total to 1. The table below counts on from there.
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, early.data(), u32(early.size()));  // no stream yet
    EXPECT_EQ(1u, audio->StreamMgr()->DroppedPackets());
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 0;
    audio->RTCAudioOpenStream(1, &p);
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {0, 1000};  // RTCP only
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {2, {2000, 2001, 0, 0}};
    s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    audio->RTCAudioUpdateStream(&s);
    audio->RTCAudioUpdateStream(&s);  // the same list twice
    // Four messages are the open, the up stream and the down list twice. The repeated list is
    // handled like the first but adds nothing: the count stays at 3, and each of its two SSRCs
    // logs one line, 0x7d0 for 2000 and 0x7d1 for 2001.
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 4; }));
    EXPECT_EQ(3u, audio->StreamMgr()->StreamCount());
    EXPECT_EQ(1u, audio->RTCAudioIsRtcpOnly());
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, CountOf(log, "stream has already exist, uiStreamSSrc(0x7d0)"));
    EXPECT_EQ(1u, CountOf(log, "stream has already exist, uiStreamSSrc(0x7d1)"));
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));

    struct Case {
        const char *what;
        _tagRtcMediaPktType type;
        u32 ssrc;
        u32 len;
        u64 dropped;    // total dropped after this packet
        // The rows run in order on one object and both expected values are running states, so a
        // row cannot be moved or added without adjusting those after it. Four bad packets raise
        // the total from 1 to 5. The first accepted packet sets the receiving flag, which then
        // stays set. The limits are tested at the edge: 11 bytes is one short for RTP, 7 is one
        // short for RTCP, and 8 bytes of RTCP are accepted.
        u32 receiving;  // receiving flag after this packet
    } cases[] = {
        {"11-byte RTP", RTC_MEDIA_PKT_AUDIO_RTP, 2001, 11, 2, 0},
        {"7-byte RTCP", RTC_MEDIA_PKT_AUDIO_RTCP, 2001, 7, 3, 0},
        {"unknown SSRC", RTC_MEDIA_PKT_AUDIO_RTP, 9999, 20, 4, 0},
        {"not audio", RTC_MEDIA_PKT_VIDEO_RTP, 2001, 20, 5, 0},
        {"RTP for the RTCP-only up stream", RTC_MEDIA_PKT_AUDIO_RTP, 1000, 20, 5, 1},
        {"its own down stream", RTC_MEDIA_PKT_AUDIO_RTP, 2001, 20, 5, 1},
        {"RTCP of a known SSRC", RTC_MEDIA_PKT_AUDIO_RTCP, 2000, 8, 5, 1},
    };
    for (const Case &c : cases) {
        std::vector<char> pkt = c.type == RTC_MEDIA_PKT_AUDIO_RTCP ? Rtcp(c.ssrc) : Rtp(c.ssrc, 20);
        // The buffer is made at least as long as the length passed on. For the short rows it is
        // longer: the 11-byte case has a full 20-byte packet behind it, so the length argument
        // alone causes the drop.
        pkt.resize(std::max<size_t>(pkt.size(), c.len));
        audio->RTCAudioRecvPacket(c.type, pkt.data(), c.len);
        EXPECT_EQ(c.dropped, audio->StreamMgr()->DroppedPackets()) << c.what;
        EXPECT_EQ(c.receiving, audio->RTCAudioIsRecvingRTPData()) << c.what;
    }
    // A null buffer is dropped and counted as well, even with a plausible length, which takes the
    // total from 5 to 6.
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, nullptr, 20);
    EXPECT_EQ(6u, audio->StreamMgr()->DroppedPackets());
    audio->RTCAudioCloseStream();
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
    CloseMediaLog();
    log = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, CountOf(log, "RTP uiPktLen(11) < 12 ssrc is 0"));
    EXPECT_EQ(1u, CountOf(log, "RTCP uiPktLen(7) < 8 ssrc is 0"));
    EXPECT_EQ(1u, CountOf(log, "pucPktBuf is  null ssrc is 0!"));
}

// The stream list holds the five lowest SSRCs; a down stream made before any
// up stream runs its channel under SSRC 0.
TEST_F(AudioThreads, StreamListKeepsTheFiveLowestSsrcs)
{
    auto audio = MediaMakeTarget<ProbeAudio>(1u);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    audio->RTCAudioOpenStream(1, &p);
    // The count of 6 is larger than the array, so taking it literally would read past the four
    // entries.
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {6, {50, 40, 30, 20}};  // count above 4: 4 taken
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    audio->RTCAudioUpdateStream(&s);
    down = {2, {10, 5, 0, 0}};
    audio->RTCAudioUpdateStream(&s);
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 100};
    s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 4; }));
    // Four down streams, two more and the up stream make 7. The list is shorter: it leaves out 50
    // and 100, so here even the up stream is missing from it.
    EXPECT_EQ(7u, audio->StreamMgr()->StreamCount());
    tagAllStreamsInfo info;
    audio->RTCAudioGetAllStreamInfo(info);
    ASSERT_EQ(5u, info.ucCount);
    u32 want[5] = {5, 10, 20, 30, 40};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(want[i], info.astStream[i].uiSsrc);
    }
    audio->RTCAudioCloseStream();
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
}

// Guards both vectors below, which the callback fills while the test thread reads them.
std::mutex g_evLock;
std::vector<std::tuple<u32, u32, u32, u32>> g_events;  // id, session, length, first SSRC
// Only statistics events are added here, while g_events takes every event, so the same index in
// the two vectors need not mean the same event.
std::vector<u64> g_eventClock;                          // the timer task's clock at each statistics event

unsigned OnEvent(u32 id, u32 sid, void *data, u32 len)
{
    u32 ssrc = 0;
    // The data is read as a statistics record only if both the id and the length match. For other
    // events the SSRC stays 0 and the pointer is left alone.
    if (id == RTC_MEDIA_NTF_A_DOTDATA && len == sizeof(_AUDIO_DOTDATA_STATISTICS)) {
        ssrc = static_cast<_AUDIO_DOTDATA_STATISTICS *>(data)->stEnc.uiSsrc;
    }
    std::lock_guard<std::mutex> g(g_evLock);
    g_events.emplace_back(id, sid, len, ssrc);
    if (id == RTC_MEDIA_NTF_A_DOTDATA) {
        // The clock is read under the same lock as the event is stored, so a reader who sees the
        // new count also finds the matching entry in g_events.
        g_eventClock.push_back(QOPA_GetTickCountMs());
    }
    return 0;
}

size_t StatisticsEvents()
{
    std::lock_guard<std::mutex> g(g_evLock);
    return g_eventClock.size();
}

// On the manual clock, 100 ms at a time, each step taken only while the
// worker sleeps its tick: the first report comes after 50 ticks (5.0 s), the
// next 51 ticks later (5.1 s), each one record of the session's up stream.
TEST_F(AudioThreads, StatisticsRaiseEventSixUntilClose)
{
    {
        std::lock_guard<std::mutex> g(g_evLock);
        g_events.clear();
        g_eventClock.clear();
    }
    // The clock is switched before the session is opened, so that its worker sleeps on the manual
    // clock from the first tick.
    QOPA_TimerUseManualClock(1);
    struct ClockBack {
        // Real time comes back even when an assertion leaves the test early. This guard is
        // declared before the audio object, so it is destroyed after it and the object goes away
        // while the clock is still manual.
        ~ClockBack() { QOPA_TimerUseManualClock(0); }
    } clockBack;
    CRTCAudio::RTCAudioSetEventCallback(OnEvent);
    auto audio = MediaMakeTarget<ProbeAudio>(5u);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    audio->RTCAudioOpenStream(5, &p);
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 1000};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 2; }));
    // The shared pointer keeps the worker's state readable after the stream is closed, which the
    // last checks need.
    std::shared_ptr<CRTCStatistcs::WorkerState> st = audio->StatisticsState();
    const u64 start = QOPA_GetTickCountMs();
    // Moves the clock by one tick once the worker sleeps its tick number done + 1.
    u32 done = 0;
    // One step waits until the worker has finished its earlier ticks and sleeps again, advances
    // 100 ms, then waits for the tick to be counted. With done at 3 it needs ticks 3 and waiting
    // 1, and returns once ticks is 4. Advancing while the worker is awake would break the link
    // between clock and tick count.
    auto tick = [&]() -> bool {
        bool asleep = WaitFor([&] { return st->ticks.load() == done && st->waiting.load() == 1; });
        if (!asleep) return false;
        QOPA_TimerAdvance(100);
        ++done;
        return WaitFor([&] { return st->ticks.load() == done; });
    };
    struct Report {
        u32 ticks;  // ticks slept when the report is due
        // At 100 ms a tick, 50 ticks give 5000 and 50 + 51 = 101 ticks give 10100.
        u64 at;     // its time after the start
    } reports[] = {{50, 5000}, {101, 10100}};
    size_t seen = 0;
    for (const Report &r : reports) {
        // Stops one tick short, at 49 for the first report and 100 for the second, so that the
        // last tick can be checked on its own.
        while (done < r.ticks - 1) {
            ASSERT_TRUE(tick()) << "tick " << done;
        }
        // the worker sleeps the tick before the report: nothing reported early
        ASSERT_TRUE(WaitFor([&] { return st->waiting.load() == 1; }));
        EXPECT_EQ(seen, StatisticsEvents()) << "a report before tick " << r.ticks;
        ASSERT_TRUE(tick());
        ASSERT_TRUE(WaitFor([&] { return StatisticsEvents() == seen + 1; })) << "no report at tick " << r.ticks;
        // Taken only after the waits above, because StatisticsEvents locks the same mutex and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> g(g_evLock);
        EXPECT_EQ(r.at, g_eventClock[seen] - start) << "report " << seen;
        seen++;
    }
    audio->RTCAudioCloseStream();
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
    // the closed worker reports no more, however far the clock goes
    QOPA_TimerAdvance(20000);
    EXPECT_EQ(0u, st->waiting.load());
    std::lock_guard<std::mutex> g(g_evLock);
    EXPECT_EQ(2u, g_eventClock.size());
    for (auto &e : g_events) {
        if (std::get<0>(e) == RTC_MEDIA_NTF_A_DOTDATA) {
            // The tuple is id, session, record length and SSRC. OnEvent fills in the SSRC only for
            // a record of the expected size, so 1000 also confirms that 224 is that size.
            EXPECT_EQ(std::make_tuple(u32(RTC_MEDIA_NTF_A_DOTDATA), 5u, 224u, 1000u), e);
        }
    }
}

// The audio thread is held on a blocking message while the object is dropped
// with more work queued behind it: the queued work finds no target and is
// dropped, nothing touches the freed object (ASan).
TEST_F(AudioThreads, DeletedWithWorkStillQueued)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));
    std::atomic<bool> release{false};
    static std::atomic<bool> *s_release;
    // The handler captures nothing, so it reaches the local flag through this static pointer. The
    // flag must stay alive until the handler has returned.
    s_release = &release;
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, 9, [](tagMSG_S_Block *) -> u32 {
                  while (!s_release->load()) {
                      QOPA_SleepMs(1);
                  }
                  return 0;
              }));
    CMediaMsg &m = *CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg;
    // Sent before any session work, so that the open, the updates and the close all queue up
    // behind the blocked handler.
    ASSERT_EQ(0u, m.MediaMsgAsynSend(100, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_AUDIO, 0,
                                     MEDIA_QUEUE_AUDIO, 9, MEDIA_SEND_OPT));
    {
        // The inner scope ends the object's life while the audio thread is still blocked. The flag
        // is released only after that, so none of the requests can be handled while the object
        // exists.
        auto audio = MediaMakeTarget<ProbeAudio>(3u);
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        audio->RTCAudioOpenStream(3, &p);
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 1000};
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
        for (int i = 0; i < 10; ++i) {
            audio->RTCAudioUpdateStream(&s);
        }
        audio->RTCAudioCloseStream();
    }
    release.store(true);
    // An exit-free marker behind the dropped work tells us the queue drained.
    std::atomic<bool> drained{false};
    static std::atomic<bool> *s_drained;
    s_drained = &drained;
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, 10, [](tagMSG_S_Block *) -> u32 {
                  s_drained->store(true);
                  return 0;
              }));
    // The queue is worked off in order, so once this message is handled the twelve before it have
    // been dealt with.
    ASSERT_EQ(0u, m.MediaMsgAsynSend(101, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_AUDIO, 0,
                                     MEDIA_QUEUE_AUDIO, 10, MEDIA_SEND_OPT));
    ASSERT_TRUE(WaitFor([&] { return drained.load(); }));
    CloseMediaLog();
    // One open, ten updates and one close make 12 messages, and each logs one line for its
    // vanished target.
    EXPECT_EQ(12u, CountOf(ReadFile(dir.path() + "/rtc_media.log"), "pAudio is null!"));
}

TEST_F(AudioThreads, UnknownMessageForALiveTargetIsLoggedAndIgnored)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));
    auto audio = MediaMakeTarget<ProbeAudio>(3u);
    // Sending succeeds because the id is not checked at this point. The error appears only when
    // the message is handled, and the message still counts as handled. Id 12 is logged in hex as
    // 0xc.
    ASSERT_EQ(0u, audio->AudioSendAsynMsg(6, 0, 0, nullptr, 0, 1));
    ASSERT_EQ(0u, audio->AudioSendAsynMsg(12, 0, 0, nullptr, 0, 1));
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 2; }));
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, CountOf(log, "Error App msgId(0x6)"));
    EXPECT_EQ(1u, CountOf(log, "Error App msgId(0xc)"));
}

// Runs without the fixture, so it needs no media threads and has to load and unload the engine
// itself.
TEST(AudioEngine, CapsReportStateAndTheArraysAreReleased)
{
    ASSERT_TRUE(LoadAudioEngine());
    // A volume above 100 is cut to 100, as the report below shows, while 30 is kept as given.
    CRTCAudio::RTCAudioSetSpkVolume(150);
    CRTCAudio::RTCAudioSetMicVolume(30);
    CRTCAudio::RTCAudioSetMicMute(1);
    // Zeroed first, so the array pointers start as null and a non-null value afterwards was set by
    // the call.
    _AudioCapsInfo info = {};
    info.uiTopMask = 0x1 | 0x10 | 0x20 | 0x40;
    info.uiDeviceMask = 0x3;
    info.uiVolumeMask = 0x3;
    info.uiMuteMask = 0x3;
    ASSERT_EQ(0u, CRTCAudio::RTCAudioGetAudioCaps(&info));
    EXPECT_EQ(100, info.ucSpkVolume);
    EXPECT_EQ(30, info.ucMicVolume);
    EXPECT_EQ(1u, info.uiMicMute);
    EXPECT_EQ(-10, info.cGainMin);
    EXPECT_NE(nullptr, info.pstInputDevs);
    EXPECT_NE(nullptr, info.pstCodecs);
    // The arrays belong to the report until this call, which also sets the pointers to null so
    // that they are not left dangling.
    CRTCAudio::RTCAudioFreeAudioCaps(&info);
    EXPECT_EQ(nullptr, info.pstInputDevs);
    EXPECT_EQ(nullptr, info.pstOutputDevs);
    EXPECT_EQ(nullptr, info.pstCodecs);
    EXPECT_EQ(0u, CRTCAudio::RTCUnloadAudio());
    EXPECT_FALSE(CRTCAudio::EngineLoaded());
    // Unloading an engine that is already unloaded succeeds too, so callers need not check the
    // state first.
    EXPECT_EQ(0u, CRTCAudio::RTCUnloadAudio());
}

}  // namespace
