// Audio object: which thread does the work, the closed flag, packet routing,
// the statistics event and a session deleted with work still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "../media_test_util.h"
#include "rtc_audio.h"

using namespace mediatest;

namespace {

using ProbeAudio = HandledProbe<CRTCAudio>;

tagMEDIA_STREAM_PARAMS AudioParams()
{
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    p.uiSrtpOn = 1;
    p.stSrtp.stSend.uiCryptoSuite = 1;
    p.stSrtp.stSend.uiKeyLen = 30;
    std::memset(p.stSrtp.stSend.aucMasterKey, 0xA5, 30);
    p.u.stAudio.uiCodec = 14;
    p.u.stAudio.uiSsrcFirst = 1000;
    p.u.stAudio.uiSsrcLast = 1003;
    return p;
}

std::vector<char> Rtp(u32 ssrc)
{
    std::vector<char> pkt(20, 0);
    pkt[0] = char(0x80);
    pkt[8] = char(ssrc >> 24);
    pkt[9] = char(ssrc >> 16);
    pkt[10] = char(ssrc >> 8);
    pkt[11] = char(ssrc);
    return pkt;
}

using AudioThreads = MediaThreadsFixture;

TEST_F(AudioThreads, OpenUpdateCloseRunOnTheAudioThreadInOrder)
{
    auto audio = MediaMakeTarget<ProbeAudio>(7u);
    EXPECT_EQ(0u, audio->IsStreamClosed());
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    EXPECT_EQ(0u, audio->RTCAudioOpenStream(7, &p));
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 1000};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {2, {2000, 2001, 0, 0}};
    s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    s = {7, MEDIA_STREAM_TYPE_AUDIO, &down};  // unknown direction: nothing
    EXPECT_EQ(0u, audio->RTCAudioUpdateStream(&s));
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 3; }));

    tagRTC_AUDIO_STATE st = audio->GetState();
    EXPECT_EQ(1000u, st.uiSsrcFirst);
    EXPECT_EQ(1003u, st.uiSsrcLast);
    EXPECT_EQ(1u, st.uiSrtpOn);
    EXPECT_EQ(1u, st.uiUpOpen);
    EXPECT_EQ(1000u, st.uiUpSsrc);
    EXPECT_EQ(2u, st.uiDownCount);
    EXPECT_EQ(2001u, st.auiDownSsrc[1]);

    EXPECT_EQ(0u, audio->RTCAudioCloseStream());
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
    auto handled = audio->Handled();
    std::vector<u32> ids;
    for (auto &h : handled) {
        ids.push_back(h.first);
        EXPECT_EQ(g_ulMainAudioThreadId.load(), h.second);
    }
    EXPECT_EQ((std::vector<u32>{MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM,
                                MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM, MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM}),
              ids);
    EXPECT_EQ(0u, audio->GetState().uiDownCount);
}

TEST_F(AudioThreads, PacketTimeZeroOpensWithTwentyMilliseconds)
{
    struct Case {
        u32 given;
        u32 used;
    } cases[] = {{0, 20}, {40, 40}};
    for (const Case &c : cases) {
        auto audio = MediaMakeTarget<ProbeAudio>(2u);
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.u.stAudio.uiPacketTime = c.given;
        ASSERT_EQ(0u, audio->RTCAudioOpenStream(2, &p));
        ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 1; }));
        EXPECT_EQ(c.used, audio->GetState().uiPacketTimeMs) << "packet time " << c.given;
    }
}

// The open request carries the SRTP keys: once handled, the delivered body
// holds nothing of them.
TEST_F(AudioThreads, OpenRequestBodyIsZeroedOnceHandled)
{
    static std::atomic<int> s_nonZero{-1};
    s_nonZero.store(-1);
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, 11, [](tagMSG_S_Block *b) -> u32 {
                  CRTCAudio::ProcessQOPAMsg(b);
                  s_nonZero.store(NonZeroBytes(b));
                  return 0;
              }));
    auto audio = MediaMakeTarget<ProbeAudio>(4u);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    ASSERT_EQ(0u, MediaPostRequest(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, 4, 0, audio->TargetId(), &p,
                                   sizeof(p), MEDIA_QUEUE_AUDIO, 11));
    ASSERT_TRUE(WaitFor([] { return s_nonZero.load() >= 0; }));
    EXPECT_EQ(0, s_nonZero.load());
    EXPECT_EQ(1000u, audio->GetState().uiSsrcFirst);  // and the open was carried out
}

TEST_F(AudioThreads, ReceivedPacketsGoToTheStreamOfTheirSsrc)
{
    auto audio = MediaMakeTarget<ProbeAudio>(1u);
    std::vector<char> early = Rtp(2001);
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, early.data(), u32(early.size()));  // no stream yet
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {2, {2000, 2001, 0, 0}};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
    audio->RTCAudioUpdateStream(&s);
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 1; }));

    struct Case {
        _tagRtcMediaPktType type;
        u32 ssrc;
        u32 len;
    } cases[] = {
        {RTC_MEDIA_PKT_AUDIO_RTP, 2001, 20},  // its own stream
        {RTC_MEDIA_PKT_AUDIO_RTP, 2001, 12},
        {RTC_MEDIA_PKT_AUDIO_RTP, 9999, 20},  // unknown: first down stream
        {RTC_MEDIA_PKT_AUDIO_RTP, 2001, 11},  // too short for a header: dropped
        {RTC_MEDIA_PKT_VIDEO_RTP, 2001, 20},  // not audio: dropped
    };
    for (const Case &c : cases) {
        std::vector<char> pkt = Rtp(c.ssrc);
        audio->RTCAudioRecvPacket(c.type, pkt.data(), c.len);
    }
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, nullptr, 20);
    tagRTC_AUDIO_STATE st = audio->GetState();
    EXPECT_EQ(1u, st.aulDownPkts[0]);
    EXPECT_EQ(2u, st.aulDownPkts[1]);
    audio->RTCAudioCloseStream();
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
}

std::mutex g_evLock;
std::vector<std::tuple<u32, u32, u32, u32>> g_events;  // id, session, length, first SSRC

unsigned OnEvent(u32 id, u32 sid, void *data, u32 len)
{
    u32 ssrc = 0;
    if (id == RTC_MEDIA_NTF_A_DOTDATA && len == sizeof(_AUDIO_DOTDATA_STATISTICS)) {
        ssrc = static_cast<_AUDIO_DOTDATA_STATISTICS *>(data)->stEnc.uiSsrc;
    }
    std::lock_guard<std::mutex> g(g_evLock);
    g_events.emplace_back(id, sid, len, ssrc);
    return 0;
}

TEST_F(AudioThreads, StatisticsRaiseEventSixUntilClose)
{
    CRTCAudio::RTCAudioSetEventCallback(OnEvent);
    auto audio = MediaMakeTarget<ProbeAudio>(5u);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    audio->RTCAudioOpenStream(5, &p);
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 1000};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    ASSERT_TRUE(WaitFor(
        [] {
            std::lock_guard<std::mutex> g(g_evLock);
            return !g_events.empty();
        },
        8000));
    audio->RTCAudioCloseStream();
    ASSERT_TRUE(WaitFor([&] { return audio->IsStreamClosed() == 1; }));
    std::lock_guard<std::mutex> g(g_evLock);
    EXPECT_EQ(std::make_tuple(u32(RTC_MEDIA_NTF_A_DOTDATA), 5u, 224u, 1000u), g_events[0]);
    CRTCAudio::RTCAudioSetEventCallback(nullptr);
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
    s_release = &release;
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, 9, [](tagMSG_S_Block *) -> u32 {
                  while (!s_release->load()) {
                      QOPA_SleepMs(1);
                  }
                  return 0;
              }));
    CMediaMsg &m = *CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg;
    ASSERT_EQ(0u, m.MediaMsgAsynSend(100, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_AUDIO, 0,
                                     MEDIA_QUEUE_AUDIO, 9, MEDIA_SEND_OPT));
    {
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
    ASSERT_EQ(0u, m.MediaMsgAsynSend(101, 0, 0, 0, 0, nullptr, 0, MEDIA_QUEUE_AUDIO, 0,
                                     MEDIA_QUEUE_AUDIO, 10, MEDIA_SEND_OPT));
    ASSERT_TRUE(WaitFor([&] { return drained.load(); }));
    CloseMediaLog();
    EXPECT_EQ(12u, CountOf(ReadFile(dir.path() + "/rtc_media.log"), "pAudio is null!"));
}

TEST_F(AudioThreads, UnknownMessageForALiveTargetIsLoggedAndIgnored)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));
    auto audio = MediaMakeTarget<ProbeAudio>(3u);
    ASSERT_EQ(0u, audio->AudioSendAsynMsg(12, 0, 0, nullptr, 0, 1));
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 1; }));
    CloseMediaLog();
    EXPECT_EQ(1u, CountOf(ReadFile(dir.path() + "/rtc_media.log"), "Error App msgId(0xc)"));
}

TEST(AudioEngine, CapsReportStateAndTheArraysAreReleased)
{
    ASSERT_EQ(0u, CRTCAudio::RTCLoadAudio(nullptr));
    CRTCAudio::RTCAudioSetSpkVolume(150);
    CRTCAudio::RTCAudioSetMicVolume(30);
    CRTCAudio::RTCAudioSetMicMute(1);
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
    CRTCAudio::RTCAudioFreeAudioCaps(&info);
    EXPECT_EQ(nullptr, info.pstInputDevs);
    EXPECT_EQ(nullptr, info.pstOutputDevs);
    EXPECT_EQ(nullptr, info.pstCodecs);
    EXPECT_EQ(0u, CRTCAudio::RTCUnloadAudio());
    EXPECT_FALSE(CRTCAudio::EngineLoaded());
    EXPECT_EQ(0u, CRTCAudio::RTCUnloadAudio());
}

}  // namespace
