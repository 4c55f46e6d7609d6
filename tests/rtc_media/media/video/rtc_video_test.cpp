// Video object: up-stream work on "rtc_m_vu", down-streams on "rtc_m_v", the
// two closed flags, view retains across threads and deleted sessions.
#include <gtest/gtest.h>

#include "zeb_video.h"

#include <atomic>
#include <cstring>
#include <functional>

#include "../media_test_util.h"
#include "objc_shim.h"
#include "rtc_video.h"
#include "rtc_video_statistics.h"

using namespace mediatest;

namespace {

using ProbeVideo = HandledProbe<CRTCVideo>;

tagMEDIA_STREAM_PARAMS VideoParams()
{
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    p.uiBandwidth = 1500;
    p.u.stVideo.uiEncPayloadType = 96;
    p.u.stVideo.ucProfile = 100;
    p.u.stVideo.uiMaxWidth = 1280;
    p.u.stVideo.uiMaxHeight = 720;
    p.u.stVideo.uiMaxFrameRate = 30;
    // The decoder count is in the low 16 bits: 0x10002 must show up as 2 in the state.
    p.u.stVideo.uiDecoderCount = 0x10002;
    p.u.stVideo.uiSsrcFirst = 5000;
    p.u.stVideo.uiSsrcLast = 5003;
    return p;
}

// Only the two down-stream messages belong to the video thread. Any other id counts as up-stream
// work, so a new message for the video thread needs a case here.
u64 ThreadOf(u32 msgId)
{
    switch (msgId) {
    case MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM:
    case MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM:
        return g_ulMainVideoThreadId.load();
    default:
        return g_ulUpStreamVideoThreadId.load();
    }
}

// Host view objects: any distinct addresses will do.
char g_views[4];
// Valid for i from 0 to 3. The address serves as the view's identity, both for the retain counts
// and for finding the engine's render.
void *View(int i) { return &g_views[i]; }

// Down-streams run engine channels: the engine is loaded around each test.
class VideoThreads : public MediaThreadsFixture {
protected:
    // The threads start before the engine is loaded, and TearDown goes the other way, so they are
    // running whenever the engine is.
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
};

TEST_F(VideoThreads, EveryRequestRunsOnItsOwningThread)
{
    auto video = MediaMakeTarget<ProbeVideo>(4u);
    tagMEDIA_STREAM_PARAMS p = VideoParams();
    ASSERT_EQ(0u, video->OpenStream(&p));
    // The caller's part is stored before the hop.
    tagRTCV_STATE st = video->GetState();
    EXPECT_EQ(1500u, st.uiBandwidth);
    EXPECT_EQ(96u, st.uiEncPayloadType);
    EXPECT_EQ(2u, st.uiDecoderCount);
    EXPECT_EQ(5003u, st.uiSendSsrcLast);

    std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> layers(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
    layers->ulLayerNum = 6;  // at most 4 are applied
    // Gives SSRCs 5000 to 5005, widths 160, 320, 640 and again from 160, and rates 100 to 600.
    // With the cap of 4, the layers for 5004 and 5005 are dropped.
    for (u32 i = 0; i < 6; ++i) {
        layers->astLayers[i].ulSsrc = 5000 + i;
        layers->astLayers[i].usWidth = static_cast<u16>(160 << (i % 3));
        layers->astLayers[i].usDataRate = static_cast<u16>(100 * (i + 1));
    }
    EXPECT_EQ(0u, video->UpdateUpStream(layers.get()));
    tagRTCV_TMMBR_TABLE up = {};
    // 5001 is the SSRC of layer 1, which must take the 250. No layer has 7777, so that entry must
    // change nothing, and layer 0 stays at 0.
    up.uiCount = 2;
    up.astEntry[0] = {5001, 250};
    up.astEntry[1] = {7777, 90};
    EXPECT_EQ(0u, video->UpdateUpStreamTmmbr(&up));
    tagRTCV_TMMBR_TABLE down = {};
    down.uiCount = 1;
    down.astEntry[0] = {8000, 600};
    EXPECT_EQ(0u, video->UpdateDownStreamTmmbr(&down));
    tagMEDIA_VIDEO_CAPTURE_INFO cap = {};
    cap.uiMask = 0x4;
    cap.ucRotation = 2;
    cap.uiCameraId = 99;  // not in the mask: kept
    EXPECT_EQ(0u, video->SetCaptureInfo(&cap));
    tagMEDIA_VIDEO_RENDER_INFO ren = {};
    ren.uiMask = 0x1 | 0x10;
    ren.ulWindow = reinterpret_cast<u64>(View(3));
    ren.ucMirrorType = 1;
    EXPECT_EQ(0u, video->SetLclRenderInfo(&ren));
    tagMEDIA_S_DOWN_STREAM_INFO list = {};
    list.uiCount = 1;
    list.astWnd[0].uiSsrc = 8000;
    list.astWnd[0].uiWidth = 320;
    list.astWnd[0].uiHeight = 180;
    EXPECT_EQ(0u, video->UpdateDownStreams(&list));
    // Seven requests were posted since OpenStream, that one included. The calls return before the
    // work is done, so the state is complete only when all seven have been handled.
    ASSERT_TRUE(WaitFor([&] { return video->HandledCount() == 7; }));

    for (auto &h : video->Handled()) {
        EXPECT_EQ(ThreadOf(h.first), h.second) << "message " << h.first;
    }
    st = video->GetState();
    EXPECT_EQ(1u, st.uiUpOpen);
    EXPECT_EQ(1280u, st.uiMaxWidth);
    EXPECT_EQ(4u, st.uiLayerCount);
    EXPECT_EQ(250u, st.astLayer[1].uiTmmbrKbps);
    EXPECT_EQ(0u, st.astLayer[0].uiTmmbrKbps);
    EXPECT_EQ(1u, st.uiDownTmmbrSent);
    EXPECT_EQ(600u, st.stLastDownTmmbr.astEntry[0].uiKbps);
    EXPECT_EQ(2, st.stCapture.ucRotation);
    EXPECT_EQ(g_uiDefaultCameraCRCId, st.stCapture.uiCameraId);  // the capture's camera, not 99
    EXPECT_EQ(1u, st.uiDownCount);
    // The local view shows the capture: the engine's render there counts its frames.
    void *preview = nullptr;
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_FindRenderByWindow(View(3), &preview));
    void *capture = nullptr;
    u32 captures = 0;
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, &capture, 1, &captures));
    ASSERT_EQ(1u, captures);
    ZEB_V_DFX_RENDER_INFO shown{};
    // Frames arrive some time after the request was handled, hence the wait. The info lives
    // outside the lambda so that a failure can print the last frame count.
    EXPECT_TRUE(WaitFor([&] {
        return ZEB_V_DFX_GetRenderInfo(preview, &shown) == ZEB_V_OK && shown.hStream == capture && shown.uiFrames > 0;
    })) << shown.uiFrames;

    EXPECT_EQ(0u, video->CloseStream());
    EXPECT_EQ(0u, video->UpStreamsClosed());
    // Up-streams and down-streams are closed on different threads in no fixed order, so both flags
    // are awaited before the emptied state is read.
    ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
    st = video->GetState();
    EXPECT_EQ(0u, st.uiLayerCount);
    EXPECT_EQ(0u, st.uiDownCount);
    for (auto &h : video->Handled()) {
        EXPECT_EQ(ThreadOf(h.first), h.second) << "message " << h.first;
    }
}

TEST_F(VideoThreads, ViewsAreRetainedAcrossTheHopAndGivenBackOnceHandled)
{
    auto video = MediaMakeTarget<ProbeVideo>(2u);
    tagMEDIA_S_DOWN_STREAM_INFO list = {};
    list.uiCount = 2;
    list.astWnd[0] = {reinterpret_cast<u64>(View(0)), 8000, 640, 360, 1, 0, 0, 0, 0, 0, {}};
    list.astWnd[1] = {reinterpret_cast<u64>(View(1)), 8001, 320, 180, 1, 0, 0, 0, 0, 0, {}};
    ASSERT_EQ(0u, video->UpdateDownStreams(&list));
    // The request must be handled before the counts are read, because its retains are held until
    // then.
    ASSERT_TRUE(WaitFor([&] { return video->HandledCount() == 1; }));
    // Given back once handled; each view now shows its stream.
    EXPECT_EQ(0u, objc_retain_count(View(0)));
    EXPECT_EQ(0u, objc_retain_count(View(1)));
    void *render = nullptr;
    EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_FindRenderByWindow(View(1), &render));
    EXPECT_NE(nullptr, render);

    // Packets of a shown stream are counted in its slot.
    char rtp[12] = {char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x41};  // SSRC 8001
    video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, rtp, sizeof(rtp));
    // An RTP header has 12 bytes with the SSRC in the last four. At 11 bytes the SSRC is
    // incomplete, so the packet must be ignored and the count stays at 1.
    video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, rtp, 11);  // too short
    EXPECT_EQ(1u, video->GetState().aulDownPkts[1]);

    // Only the first window counts now. Stream 8001 moves from list position 1 to 0 and gets a new
    // view, while 8000 disappears. The state must follow the SSRC and not the position, so 8001 is
    // still found in slot 1.
    list.uiCount = 1;
    list.astWnd[0].ulView = reinterpret_cast<u64>(View(2));
    list.astWnd[0].uiSsrc = 8001;
    ASSERT_EQ(0u, video->UpdateDownStreams(&list));
    ASSERT_TRUE(WaitFor([&] { return video->HandledCount() == 2; }));
    EXPECT_EQ(0u, objc_retain_count(View(2)));
    EXPECT_EQ(1u, video->GetState().uiDownCount);
    EXPECT_EQ(1u, video->GetState().aulDownPkts[1]);  // 8001 kept its slot and count
    EXPECT_EQ(reinterpret_cast<u64>(View(2)), video->GetState().astDown[1].ulView);

    // "No view": one all-zero window shows nothing.
    tagMEDIA_S_DOWN_STREAM_INFO none = {};
    none.uiCount = 1;
    ASSERT_EQ(0u, video->UpdateDownStreams(&none));
    ASSERT_TRUE(WaitFor([&] { return video->HandledCount() == 3; }));
    EXPECT_EQ(0u, video->GetState().uiDownCount);
    // Checks the balance over all three updates: every retain taken for a posted list has been
    // given back, including those for views that were replaced.
    EXPECT_EQ(0u, objc_live_objects());
}

TEST_F(VideoThreads, DeletedWithDownStreamsQueuedReleasesTheirViews)
{
    std::atomic<bool> release{false};
    // The handler below cannot capture, so it reaches the local flag through this static pointer.
    // The local outlives its use: the last wait succeeds only after the handler has returned and
    // the queue behind it has drained.
    static std::atomic<bool> *s_release;
    s_release = &release;
    // Parks the video thread inside a handler, so that the down-stream requests posted next stay
    // in the queue.
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_VIDEO, 9, [](tagMSG_S_Block *) -> u32 {
                  while (!s_release->load()) {
                      QOPA_SleepMs(1);
                  }
                  return 0;
              }));
    CMediaMsg &m = *CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg;
    ASSERT_EQ(0u, m.MediaMsgAsynSend(100, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_VIDEO, 0,
                                     MEDIA_QUEUE_VIDEO, 9, MEDIA_SEND_OPT));
    {
        // The inner scope ends the test's hold on the video object while its requests are still
        // queued.
        auto video = MediaMakeTarget<ProbeVideo>(6u);
        tagMEDIA_S_DOWN_STREAM_INFO list = {};
        list.uiCount = 2;
        list.astWnd[0].ulView = reinterpret_cast<u64>(View(0));
        list.astWnd[0].uiSsrc = 8000;
        list.astWnd[1].ulView = reinterpret_cast<u64>(View(1));
        list.astWnd[1].uiSsrc = 8001;
        for (int i = 0; i < 5; ++i) {
            video->UpdateDownStreams(&list);
        }
        video->CloseStream();
        // Each of the five waiting requests holds its own retain on the view, so the count is 5
        // and not 1.
        EXPECT_EQ(5u, objc_retain_count(View(0)));
    }
    // The requests are now taken off the queue with their video object gone. They can no longer be
    // carried out, yet both views must be given back, or the count of live objects never reaches
    // 0.
    release.store(true);
    ASSERT_TRUE(WaitFor([] { return objc_live_objects() == 0; }));
}

// The events are raised away from the test thread, so the list is shared and both sides take this
// lock.
std::mutex g_evLock;
std::vector<std::pair<u32, u32>> g_events;

// Keeps only the event id and the data length; the data pointer is not stored, so nothing depends
// on how long it stays valid.
unsigned OnEvent(u32 id, u32 sid, void *, u32 len)
{
    std::lock_guard<std::mutex> g(g_evLock);
    g_events.emplace_back(id, len);
    (void)sid;
    return 0;
}

TEST_F(VideoThreads, StatisticsRaiseEvent1003EveryPeriod)
{
    auto video = MediaMakeTarget<ProbeVideo>(8u);
    video->SetCallback(8, OnEvent, nullptr);
    video->Statistics()->SetPeriod(1);
    tagMEDIA_STREAM_PARAMS p = VideoParams();
    video->OpenStream(&p);
    // Two events are awaited because a single one would not show that they repeat.
    ASSERT_TRUE(WaitFor(
        [] {
            std::lock_guard<std::mutex> g(g_evLock);
            return g_events.size() >= 2;
        },
        5000));
    video->CloseStream();
    ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
    EXPECT_FALSE(video->Statistics()->Running());
    std::lock_guard<std::mutex> g(g_evLock);
    // 1400 is the size of _VIDEO_DOTDATA_STATISTICS, the length that the record layout tests also
    // expect.
    EXPECT_EQ(std::make_pair(u32(RTC_MEDIA_NTF_V_DOTDATA), 1400u), g_events[0]);
}

// The open request carries the SRTP keys: once handled, the delivered body
// holds nothing of them.
TEST_F(VideoThreads, OpenRequestBodyIsZeroedOnceHandled)
{
    // -1 stands for "not handled yet", so the wait for a value of 0 or more ends only when the
    // body has been inspected.
    static std::atomic<int> s_nonZero{-1};
    s_nonZero.store(-1);
    // Wraps the normal handler under a second module id. The body is counted on the same thread
    // right after ProcessQOPAMsg returns, while the block is still at hand.
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_UPVIDEO, 11, [](tagMSG_S_Block *b) -> u32 {
                  CRTCVideo::ProcessQOPAMsg(b);
                  s_nonZero.store(NonZeroBytes(b));
                  return 0;
              }));
    auto video = MediaMakeTarget<ProbeVideo>(4u);
    tagMEDIA_STREAM_PARAMS p = VideoParams();
    // The key is filled with a non-zero byte, so any part of it left in the body would be counted.
    p.uiSrtpOn = 1;
    p.stSrtp.stSend.uiKeyLen = 30;
    std::memset(p.stSrtp.stSend.aucMasterKey, 0x5C, 30);
    // Posted directly instead of through OpenStream, so that the request can name module id 11 and
    // reach the wrapper.
    ASSERT_EQ(0u, MediaPostRequest(MEDIA_MSG_ASYN_VIDEO_OPENSTREAM, 0, 0, video->TargetId(), &p,
                                   sizeof(p), MEDIA_QUEUE_UPVIDEO, 11));
    ASSERT_TRUE(WaitFor([] { return s_nonZero.load() >= 0; }));
    EXPECT_EQ(0, s_nonZero.load());
    EXPECT_EQ(1u, video->GetState().uiUpOpen);  // and the open was carried out
    video->CloseStream();
    ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
}

TEST(VideoObject, NullArgumentsAreRefused)
{
    // No media threads are started in this test: each call has to refuse the null argument itself,
    // before any work is handed over.
    CRTCVideo v(1);
    const std::vector<std::pair<const char *, std::function<u32()>>> calls = {
        {"OpenStream", [&] { return v.OpenStream(nullptr); }},
        {"EnableSRTP", [&] { return v.EnableSRTP(nullptr); }},
        {"UpdateUpStream", [&] { return v.UpdateUpStream(nullptr); }},
        {"UpdateDownStreams", [&] { return v.UpdateDownStreams(nullptr); }},
        {"UpdateUpStreamTmmbr", [&] { return v.UpdateUpStreamTmmbr(nullptr); }},
        {"UpdateDownStreamTmmbr", [&] { return v.UpdateDownStreamTmmbr(nullptr); }},
        {"GetCurrentCameraInfo", [&] { return v.GetCurrentCameraInfo(nullptr); }},
        {"GetVideoCaps", [&] { return CRTCVideo::GetVideoCaps(nullptr); }},
    };
    for (auto &c : calls) {
        EXPECT_EQ(0xFFFFFFFFu, c.second()) << c.first;
    }
    // Another module id posts nothing and reports 0.
    EXPECT_EQ(0u, v.VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_UPSTREAM, 0, 0, nullptr, 0, 5));
}

TEST(VideoObject, SrtpNeedsBothDirections)
{
    tagRTCVINITPARAMS init = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));  // SRTP is set up with the engine
    CRTCVideo v(1);
    _MEDIA_V_SRTP_PARAM srtp = {};
    srtp.stSend.uiCryptoSuite = 1;
    srtp.stSend.uiKeyLen = 30;
    // Only the receive side is wrong. The call reports failure, but the send side has already been
    // switched on and stays on, so a caller must not read the error as "nothing changed".
    srtp.stRecv.uiCryptoSuite = 9;  // unknown suite
    srtp.stRecv.uiKeyLen = 30;
    EXPECT_EQ(0xFFFFFFFFu, v.EnableSRTP(&srtp));
    EXPECT_EQ(1u, v.GetState().uiSrtpSend);
    EXPECT_EQ(0u, v.GetState().uiSrtpRecv);
    // The two directions may use different suites, and enabling again while the send side is
    // already on must succeed.
    srtp.stRecv.uiCryptoSuite = 2;
    EXPECT_EQ(0u, v.EnableSRTP(&srtp));
    EXPECT_EQ(0u, v.DisableSRTP());
    EXPECT_EQ(0u, v.GetState().uiSrtpSend);
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

TEST(VideoEngine, LoadsOnceAndUnloadsOnce)
{
    tagRTCVINITPARAMS p = {};
    p.iLogSize = 2;
    EXPECT_EQ(0u, CRTCVideo::LoadVideo(&p));
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::LoadVideo(&p));
    // Starts at 7 so that the 0 below can only have been written by the call.
    u32 count = 7;
    CRTCVideo v(1);
    EXPECT_EQ(0u, v.GetMaxHDEncoderCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    // The second load was refused and must not count as a load of its own: one unload is enough,
    // and the next is an error.
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::UnloadVideo());
}

}  // namespace
