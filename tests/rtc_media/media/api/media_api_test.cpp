// Exported MEDIA_ interface: checks and result codes, session ids, stream
// routing, the event callback, the strategy callback and concurrent deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "../media_test_util.h"
#include "media.h"
#include "media_api.h"
#include "StrategyParams.h"
#include "SvcStrategy.h"
#include "objc_shim.h"

using namespace mediatest;

namespace {

// Calls the exported MEDIA_ functions as a host program would and checks result codes, callbacks
// and the state behind them. The fixture initialises the library for each test and shuts it down
// again; tests about start-up and shutdown do this themselves. Many calls only queue work for a
// media thread, so results are awaited with WaitFor before they are compared. Events come back
// through OnNotify, which records them in a global list that each test must empty after use.
struct Call {
    const char *name;
    std::function<u32()> fn;
    u32 expected;
};

// Uses EXPECT, so one wrong code does not hide the results of the rows after it. The rows run in
// order and may depend on each other.
void RunTable(const std::vector<Call> &calls)
{
    for (const Call &c : calls) {
        EXPECT_EQ(c.expected, c.fn()) << c.name;
    }
}

_MediaInit InitRecord()
{
    _MediaInit mi = {};
    mi.uiLoadAudio = 1;
    mi.uiLoadVideo = 1;
    return mi;
}

// A video stream of 2000 kbit/s sending from SSRCs 500 to 503.
tagMEDIA_STREAM_PARAMS VideoParams()
{
    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiBandwidth = 2000;
    v.u.stVideo.uiSsrcFirst = 500;
    v.u.stVideo.uiSsrcLast = 503;
    return v;
}

// Starts audio and video for each test. Sessions a test leaves open are deleted by the shutdown.
class MediaApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        _MediaInit mi = InitRecord();
        ASSERT_EQ(0u, MEDIA_Init(&mi));
    }
    void TearDown() override
    {
        // Removed first, so that nothing raised during the shutdown is recorded for the next test.
        MEDIA_SetCallback(nullptr, nullptr);
        MEDIA_Uninit();
    }
    u32 NewSession()
    {
        unsigned id = 0;
        EXPECT_EQ(0u, MEDIA_CreateSession(&id));
        return id;
    }
};

// Uses no fixture because the library must not be running. The null checks of MEDIA_Init and
// MEDIA_ReleaseMem answer 3 even in this state, and a stream that cannot exist counts as closed,
// so closing gives 0 and the query gives 1.
TEST(MediaApiNotInit, EveryExportAnswersWithItsCode)
{
    _AudioCapsInfo ai = {};
    _AudioCaps ac = {};
    _VideoCapsInfo vi = {};
    _VideoCaps vc = {};
    tagMEDIA_STREAM_PARAMS p = {};
    tagMEDIA_S_SVC_STREAM s = {};
    unsigned id = 0;
    char pkt[12] = {};
    RunTable({
        {"Uninit", [] { return MEDIA_Uninit(); }, 0xFFFFFFFFu},
        {"Init(null)", [] { return MEDIA_Init(nullptr); }, 3},
        {"CreateSession", [&] { return MEDIA_CreateSession(&id); }, 2},
        {"DeleteSession", [] { return MEDIA_DeleteSession(1); }, 2},
        {"OpenStream", [&] { return MEDIA_OpenStream(1, &p); }, 0xFFFFFFFFu},
        {"UpdateStream", [&] { return MEDIA_UpdateStream(1, &s); }, 0xFFFFFFFFu},
        {"CloseStream", [] { return MEDIA_CloseStream(1, MEDIA_STREAM_TYPE_AUDIO); }, 0},
        {"IsStreamClosed", [] { return MEDIA_IsStreamClosed(1, MEDIA_STREAM_TYPE_VIDEO); }, 1},
        {"RecvPacket", [&] { return MEDIA_RecvPacket(1, RTC_MEDIA_PKT_AUDIO_RTP, pkt, 12); }, 0xFFFFFFFFu},
        {"GetAudioCaps", [&] { return MEDIA_GetAudioCaps(&ai); }, 2},
        {"SetAudioCaps", [&] { return MEDIA_SetAudioCaps(&ac); }, 2},
        {"GetVideoCaps", [&] { return MEDIA_GetVideoCaps(&vi); }, 2},
        {"SetVideoCaps", [&] { return MEDIA_SetVideoCaps(&vc); }, 2},
        {"ReleaseMem(null)", [] { return MEDIA_ReleaseMem(nullptr, 1); }, 3},
        {"SetAndroidObjects", [] { return MEDIA_SetAndroidObjects(nullptr, nullptr); }, 0},
        {"SetCallback", [] { return MEDIA_SetCallback(nullptr, nullptr); }, 0},
    });
    // None of the refused calls may have started the engine as a side effect.
    EXPECT_FALSE(CRTCAudio::EngineLoaded());
}

TEST_F(MediaApi, NullAndInvalidArgumentsAfterInit)
{
    u32 sid = NewSession();
    _AudioCapsInfo ai = {};
    // The stream calls answer a null record with 0xFFFFFFFF, the others with 3. Closing a stream
    // of a missing session succeeds, and an unknown packet type is accepted without effect on the
    // result.
    RunTable({
        {"CreateSession(null)", [] { return MEDIA_CreateSession(nullptr); }, 3},
        {"GetAudioCaps(null)", [] { return MEDIA_GetAudioCaps(nullptr); }, 3},
        {"SetAudioCaps(null)", [] { return MEDIA_SetAudioCaps(nullptr); }, 3},
        {"GetVideoCaps(null)", [] { return MEDIA_GetVideoCaps(nullptr); }, 3},
        {"SetVideoCaps(null)", [] { return MEDIA_SetVideoCaps(nullptr); }, 3},
        {"OpenStream(null)", [&] { return MEDIA_OpenStream(sid, nullptr); }, 0xFFFFFFFFu},
        {"UpdateStream(null)", [&] { return MEDIA_UpdateStream(sid, nullptr); }, 0xFFFFFFFFu},
        {"ReleaseMem(kind 3)", [&] { return MEDIA_ReleaseMem(&ai, 3); }, 3},
        {"SetMediaLog(null)", [] { return MEDIA_SetMediaLog(nullptr); }, 3},
        {"CloseStream(missing)", [] { return MEDIA_CloseStream(999, MEDIA_STREAM_TYPE_VIDEO); }, 0},
        {"IsStreamClosed(missing)", [] { return MEDIA_IsStreamClosed(999, MEDIA_STREAM_TYPE_AUDIO); }, 1},
        {"IsStreamClosed(type 9)", [&] { return MEDIA_IsStreamClosed(sid, static_cast<_MEDIA_STREAM_TYPE_E>(9)); }, 1},
        {"RecvPacket(type 7)", [&] { return MEDIA_RecvPacket(sid, static_cast<_tagRtcMediaPktType>(7), "x", 1); }, 0},
    });
}

// Does nothing; the log check only needs a function pointer that is not null.
void HostLog(u32, const char *, const char *, const char *, ...) {}

// Needs no MEDIA_Init: the log can be set up before the library runs.
TEST(MediaApiLog, SetMediaLogChecks)
{
    TempDir dir;
    auto record = [&](u32 enable, u8 mode, bool fn, bool longPath) {
        _tagMediaFullLogInfo info = {};
        if (longPath) {
            // Fills the whole array, so a check has to find the missing terminator without reading
            // past the end.
            std::memset(info.acLogPath, 'a', sizeof(info.acLogPath));  // no terminator
        } else {
            snprintf(info.acLogPath, sizeof(info.acLogPath), "%s", dir.path().c_str());
        }
        info.uiEnable = enable;
        info.ucMode = mode;
        info.pfnLogFunc = fn ? HostLog : nullptr;
        info.ucMediaLogLevel = 2;
        info.uiMediaLogSizeKB = 1024;
        info.uiMediaLogFileCount = 1;
        return info;
    };
    // A disabled log is accepted without its path being checked. Once enabled, an unterminated
    // path or mode 1 without a function gives 3. The valid record has to stay last, because the
    // log must be open after the loop.
    struct Case {
        const char *name;
        _tagMediaFullLogInfo info;
        u32 expected;
    } cases[] = {
        {"disabled, over-long path", record(0, 0, false, true), 0},
        {"enabled, over-long path", record(1, 0, false, true), 3},
        {"mode 1 without function", record(1, 1, false, false), 3},
        {"mode 1 with function", record(1, 1, true, false), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, MEDIA_SetMediaLog(&c.info)) << c.name;
    }
    EXPECT_TRUE(CMediaGlobal::LogOpen());
    // Closes the log while its directory still exists; dir is removed only at the end of the
    // scope.
    CloseMediaLog();
}

TEST(MediaApiInit, TwiceStartsOnceAndUninitDeletesLeftSessions)
{
    _MediaInit mi = InitRecord();
    ASSERT_EQ(0u, MEDIA_Init(&mi));
    // Kept to show that a second MEDIA_Init does not replace the running audio thread.
    QOPA_PTHREAD_T audio = g_stMainAudioThread.load();
    EXPECT_EQ(0u, MEDIA_Init(&mi));
    EXPECT_EQ(audio, g_stMainAudioThread.load());
    EXPECT_TRUE(CRTCAudio::EngineLoaded());
    EXPECT_TRUE(CRTCVideo::EngineLoaded());
    unsigned id = 0;
    ASSERT_EQ(0u, MEDIA_CreateSession(&id));
    // One call is enough after two successful MEDIA_Init calls, so initialisation is not counted.
    EXPECT_EQ(0u, MEDIA_Uninit());
    EXPECT_FALSE(CRTCVideo::EngineLoaded());
    EXPECT_EQ(0u, g_stMainAudioThread.load());
    unsigned other = 0;
    EXPECT_EQ(2u, MEDIA_CreateSession(&other));
    ASSERT_EQ(0u, MEDIA_Init(&mi));
    // The session was not deleted by the test. After the restart its id finds nothing, so the
    // shutdown removed it.
    EXPECT_EQ(nullptr, CMedia::GetMediaObjectById(id));
    EXPECT_EQ(0u, MEDIA_Uninit());
}

// Another thread occupies the name of the video queue, so the library's own video thread cannot
// set up its queue. MEDIA_Init must then undo what it had already started, including the audio
// side.
TEST(MediaApiInit, AMediaThreadThatCannotStartFailsInit)
{
    std::atomic<bool> release{false};
    std::atomic<bool> created{false};
    std::thread squatter([&] {
        // The queue is created and destroyed on this one thread, which stays alive in between so
        // that the name remains taken.
        created.store(QOPA_MSG_Init(MEDIA_QUEUE_VIDEO, 0xFFFF, 16) == 0);
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QOPA_MSG_DestroyByName(MEDIA_QUEUE_VIDEO);
    });
    ASSERT_TRUE(WaitFor([&] { return created.load(); }));
    _MediaInit mi = InitRecord();
    // The thread handles must read 0 and no engine may stay loaded after the failure, or the later
    // MEDIA_Init would start from a half-running state.
    EXPECT_EQ(1u, MEDIA_Init(&mi));
    EXPECT_EQ(0u, g_stMainAudioThread.load());
    EXPECT_EQ(0u, g_stUpStreamVideoThread.load());
    EXPECT_FALSE(CRTCAudio::EngineLoaded());
    EXPECT_FALSE(CRTCVideo::EngineLoaded());
    unsigned id = 0;
    EXPECT_EQ(2u, MEDIA_CreateSession(&id));
    release.store(true);
    // The queue is destroyed just before this thread ends, so joining makes sure that the name is
    // free again for the next MEDIA_Init.
    squatter.join();
    EXPECT_EQ(0u, MEDIA_Init(&mi));
    EXPECT_EQ(0u, MEDIA_Uninit());
}

TEST_F(MediaApi, SessionIdsCountUpWrapAndNeverRepeatAnIdInUse)
{
    EXPECT_EQ(1u, NewSession());
    EXPECT_EQ(2u, NewSession());
    EXPECT_EQ(0u, MEDIA_DeleteSession(2));
    // Moves the counter close to its end: the next id is 0xFFFFFFFE, and the one after that wraps
    // round to 1.
    CMediaGlobal::GetMediaGlobalVar().m_pMediaManager->SetLastIdForTest(0xFFFFFFFDu);
    EXPECT_EQ(0xFFFFFFFEu, NewSession());
    unsigned id = 77;
    EXPECT_EQ(1u, MEDIA_CreateSession(&id));  // 1 still belongs to the first session
    // A failed call leaves the caller's variable alone.
    EXPECT_EQ(77u, id);
    // The counter moved past 1 although that call failed, and 2 is free again since its session
    // was deleted above.
    EXPECT_EQ(2u, NewSession());
    // Deleting 0 or an id never handed out changes nothing.
    EXPECT_EQ(0u, MEDIA_DeleteSession(0));
    EXPECT_EQ(0u, MEDIA_DeleteSession(12345));
    EXPECT_NE(nullptr, CMedia::GetMediaObjectById(1));
    EXPECT_NE(nullptr, CMedia::GetMediaObjectById(2));
    EXPECT_NE(nullptr, CMedia::GetMediaObjectById(0xFFFFFFFEu));
}

// Audio and video of one session open and close independently of each other.
TEST_F(MediaApi, StreamsOpenCloseAndReportClosedPerType)
{
    u32 sid = NewSession();
    tagMEDIA_STREAM_PARAMS a = {};
    a.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    a.u.stAudio.uiSsrcFirst = 100;
    EXPECT_EQ(0u, MEDIA_OpenStream(sid, &a));
    tagMEDIA_STREAM_PARAMS v = VideoParams();
    EXPECT_EQ(0u, MEDIA_OpenStream(sid, &v));
    EXPECT_EQ(0u, MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO));
    EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO));
    EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_AUDIO));
    // Closing is finished on the media threads, so the closed state may appear only some time
    // after the call has returned 0.
    EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO) == 1; }));
    EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_AUDIO) == 1; }));
}

// Opens the same stream twice, first as a preview and then for sending. Only the second may set up
// SRTP and pass the SSRC range on to the strategy.
TEST_F(MediaApi, PreviewOpenLeavesSrtpUntouched)
{
    u32 sid = NewSession();
    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiPreviewOnly = 1;
    v.uiSrtpOn = 1;
    v.stSrtp.stSend.uiCryptoSuite = 1;
    v.stSrtp.stSend.uiKeyLen = 30;
    v.stSrtp.stRecv = v.stSrtp.stSend;
    v.u.stVideo.uiSsrcFirst = 4711;  // marks the strategy's parameters
    EXPECT_EQ(0u, MEDIA_OpenStream(sid, &v));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    // Read without waiting, so the SRTP state is settled by the time MEDIA_OpenStream returns.
    EXPECT_EQ(0u, m->Video()->GetState().uiSrtpSend);
    tagSTRATEGY_SET_CONFIG_PARAMS sp = {};
    ASSERT_EQ(0u, StrategyParamsGetParams(&sp));
    EXPECT_NE(4711u, sp.ulSendSsrcStart);
    // The only change between the two calls, so any difference in the results comes from this
    // flag.
    v.uiPreviewOnly = 0;
    EXPECT_EQ(0u, MEDIA_OpenStream(sid, &v));
    EXPECT_EQ(1u, m->Video()->GetState().uiSrtpSend);
    ASSERT_EQ(0u, StrategyParamsGetParams(&sp));
    EXPECT_EQ(4711u, sp.ulSendSsrcStart);
}

TEST_F(MediaApi, PacketsAreRoutedByType)
{
    u32 sid = NewSession();
    // The same SSRC as in bytes 8 to 11 of the packet below, so the audio packet finds a stream
    // that takes it.
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {1, {0x01020304, 0, 0, 0}};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    tagMEDIA_S_DOWN_STREAM_INFO vdown = {};
    vdown.uiCount = 1;
    vdown.astWnd[0].uiSsrc = 0x01020304;
    vdown.astWnd[0].uiWidth = 320;
    vdown.astWnd[0].uiHeight = 180;
    s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &vdown};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    // Stream updates are handled later on the media threads. A packet sent before the stream
    // exists would have no stream to count it.
    ASSERT_TRUE(WaitFor([&] {
        return m->Audio()->StreamMgr()->StreamCount() == 1 && m->Video()->GetState().uiDownCount == 1;
    }));
    // A bare RTP header: 0x80 is version 2, and the last four bytes hold the SSRC 0x01020304 in
    // network order.
    char rtp[12] = {char(0x80), 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_AUDIO_RTP, rtp, sizeof(rtp)));
    EXPECT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTP, rtp, sizeof(rtp)));
    EXPECT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTP, rtp, sizeof(rtp)));
    EXPECT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTCP, rtp, 8));
    EXPECT_EQ(1u, m->Audio()->RTCAudioIsRecvingRTPData());  // taken by its down stream
    EXPECT_EQ(0u, m->Audio()->StreamMgr()->DroppedPackets());
    // Two RTP packets and one RTCP packet went to the video, and the RTCP packet is counted apart
    // from the stream's packets.
    EXPECT_EQ(2u, m->Video()->GetState().aulDownPkts[0]);
    EXPECT_EQ(1u, m->Video()->GetState().ulRtcpPkts);
}

// The query treats session 0 as a request for cameras only, while setting needs a real session.
// Each successful or failed query below is followed by a release, because the camera list may be
// allocated either way.
TEST_F(MediaApi, VideoCapsTableAndCameraList)
{
    u32 sid = NewSession();
    _VideoCapsInfo vi = {};
    vi.stResolution.usCount = 0xBEEF;  // session 0 leaves the table alone
    EXPECT_EQ(0u, MEDIA_GetVideoCaps(&vi));
    EXPECT_EQ(0xBEEF, vi.stResolution.usCount);
    EXPECT_EQ(0u, MEDIA_ReleaseMem(&vi, ENUM_FREE_VIDEO_CAPS));
    EXPECT_EQ(nullptr, vi.pstCameras);
    vi.uiSessionId = 4242;
    EXPECT_EQ(0xFFFFFFFFu, MEDIA_GetVideoCaps(&vi));
    EXPECT_NE(nullptr, vi.pstCameras);  // the caller still releases it
    EXPECT_EQ(0u, MEDIA_ReleaseMem(&vi, ENUM_FREE_VIDEO_CAPS));
    vi.uiSessionId = sid;
    EXPECT_EQ(0u, MEDIA_GetVideoCaps(&vi));
    EXPECT_LE(vi.stResolution.usCount, 16);
    EXPECT_EQ(0u, MEDIA_ReleaseMem(&vi, ENUM_FREE_VIDEO_CAPS));

    _VideoCaps vc = {};
    vc.uiSessionId = sid;
    vc.uiMask = 0x3;
    vc.stCapture.uiMask = 0x4;
    vc.stCapture.ucRotation = 3;
    vc.stRender.uiMask = 0x8;
    // Without a terminator the string must be cut when it is copied; 254 characters are expected
    // to arrive.
    std::memset(vc.stRender.acStartImage, 'p', sizeof(vc.stRender.acStartImage));  // unterminated
    EXPECT_EQ(0u, MEDIA_SetVideoCaps(&vc));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    // The settings are applied on the video thread, and the capture and render parts are awaited
    // separately because they may not appear together.
    ASSERT_TRUE(WaitFor([&] { return m->Video()->GetState().stCapture.ucRotation == 3; }));
    ASSERT_TRUE(WaitFor([&] { return m->Video()->GetState().stRender.uiMask == 0x8; }));
    EXPECT_EQ(254u, strnlen(m->Video()->GetState().stRender.acStartImage, 256));
    vc.uiSessionId = 0;
    EXPECT_EQ(0xFFFFFFFFu, MEDIA_SetVideoCaps(&vc));
}

// The same record is sent first with session 0 and then with a real session. An unknown session
// fails even though the device part is valid.
TEST_F(MediaApi, AudioCapsActOnTheDeviceThenTheSession)
{
    u32 sid = NewSession();
    _AudioCaps ac = {};
    ac.uiTopMask = 0x10 | 0x20;
    ac.uiVolumeMask = 0x2;
    ac.ucSpkVolume = 33;
    ac.uiMuteMask = 0x1;
    ac.uiMicMute = 1;
    EXPECT_EQ(0u, MEDIA_SetAudioCaps(&ac));
    ac.uiSessionId = sid;
    EXPECT_EQ(0u, MEDIA_SetAudioCaps(&ac));
    int micMute = 0;
    EXPECT_EQ(0, ZEB_GetMicMute(&micMute));  // the engine itself is muted
    EXPECT_EQ(1, micMute);
    ac.uiSessionId = sid + 100;
    EXPECT_EQ(0xFFFFFFFFu, MEDIA_SetAudioCaps(&ac));
    _AudioCapsInfo ai = {};
    // Session 0 reads the device values back: the speaker volume 33 and the microphone mute that
    // were set above.
    ai.uiTopMask = 0x10 | 0x20 | 0x40;
    ai.uiVolumeMask = 0x3;
    ai.uiMuteMask = 0x3;
    EXPECT_EQ(0u, MEDIA_GetAudioCaps(&ai));
    EXPECT_EQ(33, ai.ucSpkVolume);
    EXPECT_EQ(1u, ai.uiMicMute);
    // Frees the lists the query allocated and sets their pointers to null, so that they cannot be
    // used by mistake afterwards.
    EXPECT_EQ(0u, MEDIA_ReleaseMem(&ai, ENUM_FREE_AUDIO_CAPS));
    EXPECT_EQ(nullptr, ai.pstCodecs);
}

// ---- event callback ----

struct Seen {
    u32 id;
    u32 sid;
    u32 len;
    std::string tag;
};
// Guards g_seen, because an event may be delivered on a different thread from the one that checks
// it.
std::mutex g_seenLock;
// Its address also serves as the instance pointer given to MEDIA_SetCallback. It outlives each
// test, so a test that records events has to clear it.
std::vector<Seen> g_seen;

// Copies what the tests need, so no pointer into the event's data is kept. The data is read as an
// up-stream answer only if both the event id and the size match.
void OnNotify(void *instance, _tagRtcMediaCallBackParams *p)
{
    EXPECT_EQ(&g_seen, instance);
    Seen s{p->uiEventId, p->uiSessionId, p->uiDataLen, ""};
    if (p->uiEventId == RTC_MEDIA_NTF_V_UPSTREAM_RSP && p->uiDataLen == sizeof(tagMEDIA_S_UP_STREAM_INFO)) {
        s.tag = static_cast<tagMEDIA_S_UP_STREAM_INFO *>(p->pvData)->acRequestTag;
    }
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(s);
}

TEST_F(MediaApi, EventsBelow2000ReachTheCallbackOthersStayInside)
{
    u32 sid = NewSession();
    u32 kbps = 800;
    // Without a callback nothing is delivered.
    CRTCMediaCallback::OnVideoCallBack(1500, sid, &kbps, 4);
    ASSERT_EQ(0u, MEDIA_SetCallback(OnNotify, &g_seen));
    // Of the calls from here on, only this one and the microphone event reach the host. The event
    // 2500, the TMMBR events and 2001 are kept inside, and those with an unknown session or short
    // data must do no harm.
    CRTCMediaCallback::OnVideoCallBack(1500, sid, &kbps, 4);
    CRTCMediaCallback::OnVideoCallBack(2500, sid, &kbps, 4);
    CRTCMediaCallback::OnVideoCallBack(RTC_MEDIA_NTF_V_REMOTE_TMMBR, sid, &kbps, 4);
    CRTCMediaCallback::OnVideoCallBack(RTC_MEDIA_NTF_V_REMOTE_TMMBR, 999, &kbps, 4);
    // Two bytes cannot hold the u32 rate this event carries, so the length has to be checked
    // before the value is read.
    CRTCMediaCallback::OnVideoCallBack(RTC_MEDIA_NTF_V_LOCAL_TMMBR, sid, &kbps, 2);  // short data
    _AudioDeviceNameState dev = {};
    CRTCMediaCallback::OnAudioCallBack(RTC_MEDIA_NTF_A_MIC_DEVICE, 0, &dev, sizeof(dev));
    CRTCMediaCallback::OnAudioCallBack(2001, 0, &dev, sizeof(dev));
    std::lock_guard<std::mutex> g(g_seenLock);
    // The exact count proves that nothing else was delivered; stopping here on a mismatch also
    // protects the indexes below.
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(1500u, g_seen[0].id);
    EXPECT_EQ(sid, g_seen[0].sid);
    EXPECT_EQ(u32(RTC_MEDIA_NTF_A_MIC_DEVICE), g_seen[1].id);
    EXPECT_EQ(0u, g_seen[1].sid);
    EXPECT_EQ(132u, g_seen[1].len);
    g_seen.clear();
}

// Calls the strategy callback directly, without a strategy running behind it, and follows each
// message to the video state or to the host callback.
TEST_F(MediaApi, StrategyCallbacksDriveTheVideoAndTheResultEvent)
{
    u32 sid = NewSession();
    ASSERT_EQ(0u, MEDIA_SetCallback(OnNotify, &g_seen));
    // The context is the session id stored in a pointer, not an address, and must never be
    // dereferenced.
    void *ctx = reinterpret_cast<void *>(static_cast<uintptr_t>(sid));
    u32 four = 4;
    tagSTRATEGY_CB_MSG_INFO msg = {0, 0, &four};
    // These types must leave no event and no change; the single entry expected in g_seen further
    // down covers them.
    for (u32 ignored : {4u, 6u, 7u, 9u}) {
        CMedia::MediaStrategyCbProcess(ctx, ignored, &msg);
    }
    CMedia::MediaStrategyCbProcess(nullptr, 3, &msg);  // no context: nothing

    tagSTRATEGY_S_UP_STREAM_INFO rsp = {};
    snprintf(rsp.SeqNo, sizeof(rsp.SeqNo), "watch-7");
    rsp.stWatchTable.ulTableNum = 1;
    rsp.stWatchTable.astResolutionSet[0].ulSsrc = 500;
    msg.pData = &rsp;
    CMedia::MediaStrategyCbProcess(ctx, STRATEGY_CB_REPORT_UP_VIDEO_STREAM, &msg);

    std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
    t->ulLayerNum = 1;
    t->astLayers[0].ulSsrc = 500;
    t->astLayers[0].usWidth = 640;
    msg.pData = t.get();
    // The layer for SSRC 500 has to be there before the rates are sent, because the rate 321 is
    // looked for on that layer.
    CMedia::MediaStrategyCbProcess(ctx, STRATEGY_CB_UPDATE_UP_VIDEO_STREAM, &msg);
    tagSTATEGY_RESOLUTION_DATARATE_TBL rates = {};
    // The table has room for 24 rates, so the count must be cut before it is passed on. The stored
    // down-stream count below is therefore 24, not 30.
    rates.ulNum = 30;  // more than the table holds
    rates.astDataRate[0] = {500, 321};
    msg.pData = &rates;
    CMedia::MediaStrategyCbProcess(ctx, STRATEGY_CB_UPDATE_UP_STREAM_TMMBR, &msg);
    CMedia::MediaStrategyCbProcess(ctx, STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR, &msg);
    // This message expects an answer through its data pointer. The value starts at 9 so that the 0
    // written back can be recognised, and it is there as soon as the call returns.
    u32 hd = 9;
    msg.pData = &hd;
    CMedia::MediaStrategyCbProcess(ctx, STRATEGY_CB_GET_MAX_HD_ENCODER_COUNT, &msg);
    EXPECT_EQ(0u, hd);

    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    // The layer, its rate and the down-stream TMMBR pass through the video thread, so all three
    // are awaited together.
    ASSERT_TRUE(WaitFor([&] {
        tagRTCV_STATE st = m->Video()->GetState();
        return st.uiLayerCount == 1 && st.astLayer[0].uiTmmbrKbps == 321 && st.uiDownTmmbrSent == 1;
    }));
    EXPECT_EQ(24u, m->Video()->GetState().stLastDownTmmbr.uiCount);
    std::lock_guard<std::mutex> g(g_seenLock);
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ(u32(RTC_MEDIA_NTF_V_UPSTREAM_RSP), g_seen[0].id);
    // The size of the public answer record. OnNotify fills the tag only when the length matches
    // that size, so a correct tag confirms it.
    EXPECT_EQ(328u, g_seen[0].len);
    EXPECT_EQ("watch-7", g_seen[0].tag);
    g_seen.clear();
}

TEST_F(MediaApi, WatchRequestTagOf128CharactersComesBackWhole)
{
    u32 sid = NewSession();
    ASSERT_EQ(0u, MEDIA_SetCallback(OnNotify, &g_seen));
    tagMEDIA_STREAM_PARAMS v = VideoParams();
    ASSERT_EQ(0u, MEDIA_OpenStream(sid, &v));
    tagMEDIA_S_UP_STREAM_INFO req = {};
    std::string tag(128, 't');
    // Copies 129 bytes, the 128 characters and their terminator.
    std::memcpy(req.acRequestTag, tag.c_str(), tag.size() + 1);
    req.uiCount = 1;
    // SSRC 500 is the first of the range the stream was opened with.
    req.astRow[0] = {500, 360, 640, 0, 0};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_VIDEO, &req};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    std::lock_guard<std::mutex> g(g_seenLock);
    ASSERT_FALSE(g_seen.empty());
    // Checked without waiting: the answer has been delivered by the time MEDIA_UpdateStream
    // returns. Only the last event matters here.
    EXPECT_EQ(u32(RTC_MEDIA_NTF_V_UPSTREAM_RSP), g_seen.back().id);
    EXPECT_EQ(tag, g_seen.back().tag);
    g_seen.clear();
}

// The view pointer crosses to the video thread, so it is retained for the way and released on
// arrival. Any count left over would be a leaked view.
TEST_F(MediaApi, DownStreamUpdateReachesTheVideoWithItsViews)
{
    u32 sid = NewSession();
    // Only the address is used as a view. It is static so that it stays valid for work still
    // queued when the test ends.
    static char view;
    tagMEDIA_S_DOWN_STREAM_INFO down = {};
    down.uiCount = 1;
    down.astWnd[0].ulView = reinterpret_cast<u64>(&view);
    down.astWnd[0].uiSsrc = 900;
    down.astWnd[0].uiWidth = 320;
    down.astWnd[0].uiHeight = 180;
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &down};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    ASSERT_TRUE(WaitFor([&] { return m->Video()->GetState().uiDownCount == 1; }));
    // The retain for the hop is given back once the list is handled.
    EXPECT_EQ(0u, objc_retain_count(&view));
    // An unknown direction is accepted and ignored. The list still names the view, so the final
    // count also shows that this call left no retain behind.
    s.uiDirection = 5;
    EXPECT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    // Drops the test's own reference, so that it does not keep the session alive past the
    // deletion.
    m.reset();
    EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
    EXPECT_EQ(0u, objc_retain_count(&view));
}

// The kind tells the function which record type the pointer refers to. With an unknown kind it
// must not touch the record, so the lists remain and still have to be released with the right
// kind.
TEST_F(MediaApi, ReleaseMemOfAnotherKindReleasesNothing)
{
    _AudioCapsInfo ai = {};
    ai.uiTopMask = 0x1 | 0x40;
    ai.uiDeviceMask = 0x3;
    ASSERT_EQ(0u, MEDIA_GetAudioCaps(&ai));
    ASSERT_NE(nullptr, ai.pstInputDevs);
    ASSERT_NE(nullptr, ai.pstCodecs);
    EXPECT_EQ(3u, MEDIA_ReleaseMem(&ai, 3));
    EXPECT_NE(nullptr, ai.pstInputDevs);
    EXPECT_NE(nullptr, ai.pstOutputDevs);
    EXPECT_NE(nullptr, ai.pstCodecs);
    EXPECT_EQ(0u, MEDIA_ReleaseMem(&ai, ENUM_FREE_AUDIO_CAPS));
    EXPECT_EQ(nullptr, ai.pstInputDevs);
}

// Two sessions exist, so the search has candidates to go through and must reject both. A null
// camera also finds nothing.
TEST_F(MediaApi, CameraLookupFindsNoSessionForAnUnknownCamera)
{
    NewSession();
    NewSession();
    MEDIA_V_CAMERA_INFO cam = {};
    snprintf(cam.acUniqueId, sizeof(cam.acUniqueId), "no-such-camera");
    EXPECT_EQ(nullptr, CMedia::GetMediaObjectByCameraInfo(&cam));
    EXPECT_EQ(nullptr, CMedia::GetMediaObjectByCameraInfo(nullptr));
}

// Deleting one session clears the shared strategy, which then refuses the
// windows of the other; its video still gets the list.
TEST_F(MediaApi, DownStreamsReachTheVideoWhenTheStrategyRefusesThem)
{
    u32 keep = NewSession();
    u32 gone = NewSession();
    ASSERT_EQ(0u, MEDIA_DeleteSession(gone));
    tagMEDIA_S_DOWN_STREAM_INFO down = {};
    down.uiCount = 1;
    down.astWnd[0].uiSsrc = 4100;
    down.astWnd[0].uiWidth = 320;
    down.astWnd[0].uiHeight = 180;
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &down};
    // Makes sure the strategy really is shut down although one session is still alive; without
    // this the test would not cover the refusal.
    ASSERT_EQ(0u, SvcStrategyIsInited());
    // The refusal by the strategy does not show in the result: the call still answers 0 and the
    // list goes on to the video.
    ASSERT_EQ(0u, MEDIA_UpdateStream(keep, &s));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(keep);
    ASSERT_TRUE(WaitFor([&] { return m->Video()->GetState().uiDownCount == 1; }));
    EXPECT_EQ(4100u, m->Video()->GetState().astDown[0].uiSsrc);
}

// Uninit right behind a down-stream list: the list is still handed out on the
// video thread, so the view retain it carries is given back.
TEST(MediaApiUninit, QueuedDownStreamListGivesItsViewBack)
{
    _MediaInit mi = InitRecord();
    ASSERT_EQ(0u, MEDIA_Init(&mi));
    // Static so that the handler can use it without a capture. It keeps its value between runs in
    // one process, hence the reset below.
    static std::atomic<bool> s_release{false};
    s_release.store(false);
    // Registers a handler on the video queue that holds the video thread until the test lets go,
    // so that messages sent later stay queued.
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_VIDEO, 9, [](tagMSG_S_Block *) -> u32 {
                  while (!s_release.load()) {
                      QOPA_SleepMs(1);
                  }
                  return 0;
              }));
    CMediaMsg &msg = *CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg;
    // Has to be sent before the down-stream list, so that the list waits behind it in the same
    // queue.
    ASSERT_EQ(0u, msg.MediaMsgAsynSend(100, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_VIDEO, 0,
                                       MEDIA_QUEUE_VIDEO, 9, MEDIA_SEND_OPT));
    unsigned sid = 0;
    ASSERT_EQ(0u, MEDIA_CreateSession(&sid));
    static char view;
    tagMEDIA_S_DOWN_STREAM_INFO down = {};
    down.uiCount = 1;
    down.astWnd[0].ulView = reinterpret_cast<u64>(&view);
    down.astWnd[0].uiSsrc = 4200;
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &down};
    ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    // The list has not been handled yet, so the retain taken for the way is still held.
    EXPECT_EQ(1u, objc_retain_count(&view));
    // Runs on its own thread because the shutdown has to wait for the video thread, which is
    // blocked until this test releases it.
    std::thread uninit([] { EXPECT_EQ(0u, MEDIA_Uninit()); });
    // The video thread is told to stop while it still holds our blocker.
    ASSERT_TRUE(WaitFor([] { return g_bMainVideoThreadRuning.load() == 0; }));
    // Only now, with the stop already requested and the list still queued, does the video thread
    // go on. Releasing earlier could let the list be handled before the shutdown begins.
    s_release.store(true);
    uninit.join();
    EXPECT_EQ(0u, objc_retain_count(&view));
}

// Receive threads keep calling while the session is deleted under them: the
// session goes only after the call in flight returns (ASan/TSan).
TEST_F(MediaApi, RecvPacketRacingDeleteSession)
{
    // The timing of the two sides differs from round to round, so repeating raises the chance of
    // hitting the critical moment.
    for (int round = 0; round < 20; ++round) {
        u32 sid = NewSession();
        // SSRC 7 matches the last four bytes of the header the receivers send.
        tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {1, {7, 0, 0, 0}};
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
        MEDIA_UpdateStream(sid, &s);
        std::atomic<int> sent{0};
        std::vector<std::thread> receivers;
        for (int t = 0; t < 2; ++t) {
            // The session id and the thread number are copied, since t changes with the loop. The
            // counter is shared by reference, which holds because the threads are joined before it
            // goes out of scope.
            receivers.emplace_back([sid, t, &sent] {
                char rtp[12] = {char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
                _tagRtcMediaPktType type = t == 0 ? RTC_MEDIA_PKT_AUDIO_RTP : RTC_MEDIA_PKT_VIDEO_RTP;
                // A result other than 0 is the only way out of this loop, so the threads end only
                // once the deleted session is refused.
                while (MEDIA_RecvPacket(sid, type, rtp, sizeof(rtp)) == 0) {
                    sent.fetch_add(1);
                }
            });
        }
        // Waits for more than 50 accepted packets, so that the deletion meets running traffic. The
        // result is not checked: a slow machine just deletes a little earlier.
        WaitFor([&] { return sent.load() > 50; }, 2000);
        EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        for (auto &r : receivers) {
            r.join();
        }
        EXPECT_EQ(nullptr, CMedia::GetMediaObjectById(sid));
    }
}

}  // namespace
