// Keep-alive pairs of a session: the two byte vectors, the two phases of the
// 50 ms tick, and the thread following the layer count and preview mode.
#include "../media_test_util.h"
#include "rtc_video.h"
#include "video_down_util.h"

using namespace vdown;

namespace {

// Guards g_sent, which the session's threads append to through Capture while the test thread reads
// it.
std::mutex g_mu;
std::vector<std::pair<_tagRtcMediaPktType, Bytes>> g_sent;

// Acts as the session's send callback and always reports the full length as sent. The length is
// tested first so that the two marker bytes are read only when they exist.
int Capture(u32, _tagRtcMediaPktType type, const char *data, u32 len)
{
    // Only the keep-alive pairs: an open layer's RTP goes out here too.
    if (len < 2 || static_cast<u8>(data[0]) != 0x78 || static_cast<u8>(data[1]) != 0x80) {
        return static_cast<int>(len);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    // The bytes are copied because the pointer belongs to the caller and is needed here after the
    // callback has returned.
    g_sent.emplace_back(type, Bytes(reinterpret_cast<const u8 *>(data), reinterpret_cast<const u8 *>(data) + len));
    return static_cast<int>(len);
}

size_t SentCount()
{
    std::lock_guard<std::mutex> lk(g_mu);
    return g_sent.size();
}

TEST(VideoKeepAliveTick, FastForThirtySecondsThenOncePerSecond)
{
    // The spans run one after another on the same tick state, so each starts where the one before
    // it ended and their order matters. At 50 ms a tick, 601 ticks are about 30 seconds and 20
    // ticks are one second, so 2000 ticks in the second phase give 100 sends.
    struct Span {
        u32 ticks;
        u32 sends;
    } spans[] = {
        {601, 601},   // ticks 0-600: every tick
        {19, 0},      // the second phase waits 20 ticks
        {1, 1},
        {2000, 100},  // then every 20th
    };
    CRTCVideo::tagRTCV_KEEPALIVE_TICK t{0, 0};
    for (const Span &s : spans) {
        u32 sends = 0;
        for (u32 i = 0; i < s.ticks; ++i) {
            sends += CRTCVideo::KeepAliveTick(&t) ? 1u : 0u;
        }
        EXPECT_EQ(sends, s.sends) << "span of " << s.ticks;
    }
    // The counter never wraps into the first phase.
    t = {0xFFFFFFFFu, 1};
    // One more tick after 4294967295 leaves 16, which is 4294967296 modulo 20: the counter stays
    // within the 20-tick period while keeping its place in it. 16 is not a sending tick, and the
    // phase flag stays set.
    EXPECT_FALSE(CRTCVideo::KeepAliveTick(&t));
    EXPECT_EQ(t.uiCounter, 16u);
    EXPECT_EQ(t.bSecondPhase, 1u);
}

// The open starts the capture, so the engine is loaded around each case.
class KeepAlive : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        // The open starts the capture: the engine is loaded around each test.
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        {
            // g_sent is shared by the cases, so it is emptied before the new session exists and
            // can add to it.
            std::lock_guard<std::mutex> lk(g_mu);
            g_sent.clear();
        }
        video = MediaMakeTarget<CRTCVideo>(61u);
        // No notification callback is given; only the outgoing packets are of interest here.
        video->SetCallback(61, nullptr, Capture);
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, video->CloseStream());
        // The session must stay alive until both directions have closed on their own threads. The
        // keep-alive thread is expected to have stopped by then, which is checked before the
        // object is released.
        EXPECT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
        EXPECT_FALSE(video->KeepAliveRunning());
        video.reset();
        MediaThreadsFixture::TearDown();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    }
    // Opens with the send range 1000 to 1003 and returns once the up-stream is reported open, as
    // OpenStream itself does not wait for that.
    void Open(u32 preview)
    {
        tagMEDIA_STREAM_PARAMS p = {};
        p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        p.uiPreviewOnly = preview;
        p.u.stVideo.uiSsrcFirst = 1000;
        p.u.stVideo.uiSsrcLast = 1003;
        ASSERT_EQ(0u, video->OpenStream(&p));
        ASSERT_TRUE(WaitFor([&] { return video->GetState().uiUpOpen == 1; }));
    }
    void Layers(u32 n)
    {
        // The table is value-initialised, so entries from n on stay zero. Layer SSRCs count up
        // from 1000, so n may be at most 4 to stay inside the range; n = 0 closes every layer.
        std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
        t->ulSsrcStart = 1000;
        t->ulSsrcEnd = 1003;
        t->ulLayerNum = n;
        for (u32 i = 0; i < n; ++i) {
            // Real layers: each opens an encoder on the capture.
            t->astLayers[i].ulSsrc = 1000 + i;
            t->astLayers[i].usWidth = 320;
            t->astLayers[i].usHeight = 180;
            t->astLayers[i].usFrameRate = 15;
            t->astLayers[i].usDataRate = 300;
        }
        ASSERT_EQ(0u, video->UpdateUpStream(t.get()));
        // Returning only when the layer count matches lets the caller check the keep-alive state
        // against a change that has already taken effect.
        ASSERT_TRUE(WaitFor([&] { return video->GetState().uiLayerCount == n; }));
    }
    std::shared_ptr<CRTCVideo> video;
};

TEST_F(KeepAlive, PairsCarryTheFirstSendSsrcAndStopWhileALayerIsSent)
{
    Open(0);
    // Six packets are three pairs. Waiting for several shows that the sending repeats and is not a
    // single pair made at the open.
    ASSERT_TRUE(WaitFor([] { return SentCount() >= 6; }));
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Within a pair the RTP packet goes first. Both carry 1000 (0x3E8) big-endian in their
        // last four bytes: at offset 8 of the 12-byte RTP form and at offset 4 of the 8-byte RTCP
        // form.
        EXPECT_EQ(g_sent[0].first, RTC_MEDIA_PKT_VIDEO_RTP);
        EXPECT_EQ(g_sent[0].second, (Bytes{0x78, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}));
        EXPECT_EQ(g_sent[1].first, RTC_MEDIA_PKT_VIDEO_RTCP);
        EXPECT_EQ(g_sent[1].second, (Bytes{0x78, 0x80, 0, 0, 0, 0, 0x03, 0xE8}));
    }
    Layers(1);
    ASSERT_TRUE(WaitFor([&] { return !video->KeepAliveRunning(); }));
    // The count is taken only after the thread has stopped, since a tick still under way could
    // otherwise add a pair to it.
    size_t stopped = SentCount();
    // 200 ms cover four ticks of the fast phase, in which a running thread would have added
    // several packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SentCount(), stopped);
    Layers(0);  // every layer closed: fast pairs again
    EXPECT_TRUE(WaitFor([&] { return SentCount() >= stopped + 6; }));
    EXPECT_TRUE(video->KeepAliveRunning());
}

TEST_F(KeepAlive, APreviewOnlyStreamSendsNoPairs)
{
    Open(1);
    // The empty table gives the video thread an update to handle, so the check also covers the
    // path that starts the pairs again in a session that is not preview-only.
    Layers(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SentCount(), 0u);
    EXPECT_FALSE(video->KeepAliveRunning());
}

}  // namespace

// ---- statistics worker ----

#include "rtc_video_statistics.h"

namespace {

TEST(VideoStatisticsTick, FirstReportAfterTheSixthSampleThenEveryFifth)
{
    // The counter starts at 0 and is carried from call to call. With a period of 5 the first
    // report therefore comes one sample late, at 6, and the next ones at 11, 16 and 21.
    u32 counter = 0;
    std::vector<u32> reports;
    for (u32 sample = 1; sample <= 21; ++sample) {
        if (CRTCVideoStatistcs::Tick(&counter, 5)) {
            reports.push_back(sample);
        }
    }
    EXPECT_EQ(reports, (std::vector<u32>{6, 11, 16, 21}));
}

TEST(VideoStatisticsMerge, LossRttAndJitterKeepTheirMaximaByPosition)
{
    struct Sample {
        u32 rtt;
        u16 loss;
        u32 jitter;
        u32 bitrate;
    } samples[] = {{30, 1, 5, 100}, {80, 0, 2, 200}, {30, 4, 1, 300}};
    // period gathers the maxima over all samples, while last is cleared for each sample so that it
    // holds only that sample's values.
    _VIDEO_DOTDATA_STATISTICS period = {};
    _VIDEO_DOTDATA_STATISTICS last = {};
    for (const Sample &s : samples) {
        last = {};
        last.uiDecCount = 1;
        // Index 3 is used although the count is 1, which shows that the merge goes over positions
        // and not only over the counted entries.
        last.astDec[3].uiRTT = s.rtt;
        last.astDec[3].usPacketLoss = s.loss;
        last.astDec[3].uiJitter = s.jitter;
        last.astDec[3].uiBitRate = s.bitrate;
        // The encoder side sees 31, 81 and 31, so its maximum of 81 cannot be mistaken for the
        // decoder's 80.
        last.astEnc[1].uiRTT = s.rtt + 1;
        CRTCVideoStatistcs::ReProcessDotdataStatistic(&period, &last);
    }
    // The direction is now reversed: the maxima go from period into the last sample. Round trip
    // becomes 80, loss 4 and jitter 5, taken from different samples, while bit rate and count keep
    // the last sample's values.
    CRTCVideoStatistcs::ReProcessDotdataStatistic(&last, &period);
    EXPECT_EQ(last.astDec[3].uiRTT, 80u);
    EXPECT_EQ(last.astDec[3].usPacketLoss, 4u);
    EXPECT_EQ(last.astDec[3].uiJitter, 5u);
    EXPECT_EQ(last.astDec[3].uiBitRate, 300u);  // the last sample's own
    EXPECT_EQ(last.astEnc[1].uiRTT, 81u);
    EXPECT_EQ(last.uiDecCount, 1u);
    // Null on either side is accepted; these calls pass by returning.
    CRTCVideoStatistcs::ReProcessDotdataStatistic(nullptr, &last);
    CRTCVideoStatistcs::ReProcessDotdataStatistic(&last, nullptr);
}

// Guards g_stats, which the notification callback fills while the tests poll it.
std::mutex g_statMu;
std::vector<_VIDEO_DOTDATA_STATISTICS> g_stats;
unsigned OnStats(u32 id, u32, void *data, u32 len)
{
    // Other notifications arrive here too, so both the id and the exact size must match before the
    // data is taken as a report. It is then copied out with memcpy, which needs no alignment and
    // keeps nothing of the caller's buffer.
    if (id == RTC_MEDIA_NTF_V_DOTDATA && len == sizeof(_VIDEO_DOTDATA_STATISTICS)) {
        _VIDEO_DOTDATA_STATISTICS s;
        std::memcpy(&s, data, sizeof(s));
        std::lock_guard<std::mutex> lk(g_statMu);
        g_stats.push_back(s);
    }
    return 0;
}

char g_statViews[2];

class VideoStats : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        video = MediaMakeTarget<CRTCVideo>(71u);
        // Only notifications are wired up here; the send callback is null, so outgoing packets are
        // not seen by these tests.
        video->SetCallback(71, OnStats, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, video->CloseStream());
        // Closing goes on after CloseStream returns, so the session is released only when both
        // directions have finished.
        EXPECT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
        video.reset();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    std::shared_ptr<CRTCVideo> video;
};

TEST_F(VideoStats, StartedDecodersArePackedIntoTheReport)
{
    {
        // The reports outlive a single test, so leftovers from an earlier session are dropped
        // before this one opens.
        std::lock_guard<std::mutex> lk(g_statMu);
        g_stats.clear();
    }
    // The period is shortened before the open so that reports come often enough for the waits
    // below.
    video->Statistics()->SetPeriod(1);
    tagMEDIA_STREAM_PARAMS p = PreviewOpen();
    ASSERT_EQ(0u, video->OpenStream(&p));
    tagMEDIA_S_DOWN_STREAM_INFO list = {};
    list.uiCount = 3;
    list.astWnd[0] = Wnd(&g_statViews[0], 0x700);
    // A height of 0 is refused, so the next window takes the second slot and may use the same
    // view.
    list.astWnd[1] = Wnd(&g_statViews[1], 0x701, 320, 0);  // refused: no slot, no entry
    list.astWnd[2] = Wnd(&g_statViews[1], 0x702);
    ASSERT_EQ(0u, video->UpdateDownStreams(&list));
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiDownCount == 2; }));
    // One packet of 32 bytes for 0x702 only, so its byte count tells the second decoder's entry
    // from the first one's, which must stay at 0.
    Bytes rtp = Rtp(0x702, 1);
    video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<const char *>(rtp.data()),
                      static_cast<u32>(rtp.size()));
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lk(g_statMu);
        return !g_stats.empty() && g_stats.back().uiDecCount == 2;
    }, 10));
    // The predicate releases its own lock on every poll, so locking here does not deadlock. The
    // lock is then held to the end because s refers into g_stats, and an added report could move
    // the elements.
    std::lock_guard<std::mutex> lk(g_statMu);
    const _VIDEO_DOTDATA_STATISTICS &s = g_stats.back();
    EXPECT_EQ(s.astDec[0].uiSsrc, 0x700u);
    EXPECT_EQ(s.astDec[1].uiSsrc, 0x702u);
    // 0x702 was third in the list but is the second entry, as the refused window leaves no gap.
    EXPECT_EQ(s.astDec[1].ulBytesReceived, rtp.size() + 0ull);
    EXPECT_EQ(s.astDec[0].ulBytesReceived, 0ull);
}

// A session sending from the camera: its capture and layer encoders as the
// reports show them.
class VideoSendStats : public VideoStats {
protected:
    void SetUp() override
    {
        VideoStats::SetUp();
        {
            // Emptied after the base has set the session up and before the open, so only this
            // session's reports are counted.
            std::lock_guard<std::mutex> lk(g_statMu);
            g_stats.clear();
        }
        video->Statistics()->SetPeriod(1);
        tagMEDIA_STREAM_PARAMS p = {};
        // uiPreviewOnly stays 0, so this session sends, with the SSRCs 0x900 to 0x903 available to
        // its layers.
        p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        p.u.stVideo.uiSsrcFirst = 0x900;
        p.u.stVideo.uiSsrcLast = 0x903;
        p.u.stVideo.uiMaxWidth = 640;
        p.u.stVideo.uiMaxHeight = 360;
        p.u.stVideo.uiMaxFrameRate = 30;
        ASSERT_EQ(0u, video->OpenStream(&p));
        ASSERT_TRUE(WaitFor([&] { return video->GetState().uiUpOpen == 1; }));
    }
    // Layers at 15 fps and 300 kbps, in slots 0, 1, ... by the order given.
    void Layers(const std::vector<std::pair<u32, std::pair<u16, u16>>> &layers)
    {
        // Entries past the given layers stay zero. Each SSRC must lie within 0x900 to 0x903, and
        // passing a shorter list later removes the layers that it leaves out.
        std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
        t->ulSsrcStart = 0x900;
        t->ulSsrcEnd = 0x903;
        t->ulLayerNum = static_cast<u32>(layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            t->astLayers[i].ulSsrc = layers[i].first;
            t->astLayers[i].usWidth = layers[i].second.first;
            t->astLayers[i].usHeight = layers[i].second.second;
            t->astLayers[i].usFrameRate = 15;
            t->astLayers[i].usDataRate = 300;
        }
        ASSERT_EQ(0u, video->UpdateUpStream(t.get()));
        ASSERT_TRUE(WaitFor([&] { return video->GetState().uiLayerCount == layers.size(); }));
    }
    // The first report from now on that satisfies pred.
    static bool NextReport(const std::function<bool(const _VIDEO_DOTDATA_STATISTICS &)> &pred,
                           _VIDEO_DOTDATA_STATISTICS *out)
    {
        // Remembers how many reports exist now, so that one from before the change under test
        // cannot satisfy pred. The index stays valid because g_stats only grows during a test.
        size_t from;
        {
            std::lock_guard<std::mutex> lk(g_statMu);
            from = g_stats.size();
        }
        return WaitFor(
            [&] {
                // pred runs with this lock held, so it must not take g_statMu itself.
                std::lock_guard<std::mutex> lk(g_statMu);
                for (size_t i = from; i < g_stats.size(); ++i) {
                    if (pred(g_stats[i])) {
                        *out = g_stats[i];
                        return true;
                    }
                }
                return false;
            },
            20);
    }
    // Reads one 32-bit value from the raw capture block at a byte offset. The log check below
    // shows the layout: set width, height and rate at 0, 4 and 8, output width and height at 12
    // and 16, output rate at 24.
    static u32 Word(const _VIDEO_DOTDATA_STATISTICS &s, u32 offset)
    {
        u32 v = 0;
        std::memcpy(&v, s.aucCaptureBlock + offset, sizeof(v));
        return v;
    }
    // True once the report has exactly count encoders and the capture's output rate and every
    // encoder's rates are above zero. Early reports can still hold zeros, so tests wait for this
    // before comparing figures.
    static bool Measured(const _VIDEO_DOTDATA_STATISTICS &s, u32 count)
    {
        if (s.uiEncCount != count || Word(s, 24) == 0) {
            return false;
        }
        for (u32 i = 0; i < count; ++i) {
            if (s.astEnc[i].uiFrameRate == 0 || s.astEnc[i].uiBitRate == 0) {
                return false;
            }
        }
        return true;
    }
};

// Entries are packed in slot order: with slots 0 and 2 left, the layer of slot
// 2 is the second entry. The capture block is the running camera's.
TEST_F(VideoSendStats, CameraBlockAndOneEntryPerStartedLayerEncoder)
{
    mediatest::TempDir dir;
    // The log is opened before the layers so that it covers the awaited report, and closed before
    // it is read.
    ASSERT_EQ(0u, mediatest::OpenMediaLog(dir.path(), 3));
    Layers({{0x900, {320, 180}}, {0x901, {160, 90}}, {0x902, {320, 180}}});
    _VIDEO_DOTDATA_STATISTICS s{};
    ASSERT_TRUE(NextReport([](const _VIDEO_DOTDATA_STATISTICS &r) { return Measured(r, 3); }, &s));
    mediatest::CloseMediaLog();
    std::string log = mediatest::ReadFile(dir.path() + "/rtc_media.log");
    char line[160];
    // The expected text is built from the same report that the callback delivered, so the log and
    // the notification must agree on the figures. It stops at the counter's label because that
    // value is not checked.
    snprintf(line, sizeof(line),
             "Video Statistics:SetParams(w:%u h:%u fps:%u) OutputParams(w:%u h:%u fps:%u) OvertimeCnt:", Word(s, 0),
             Word(s, 4), Word(s, 8), Word(s, 12), Word(s, 16), Word(s, 24));
    EXPECT_NE(std::string::npos, log.find(line)) << line;
    // 2306 is 0x902, the third layer, so index 2 in the log has to match astEnc[2].
    snprintf(
        line, sizeof(line),
        "EncDotDataStatistics[2]: ssrc:2306 w:320 h:180 fps:%u bitrate:%u sendLostRate:0 RTT:0 BytesSent:%llu Jitter:0",
        s.astEnc[2].uiFrameRate, s.astEnc[2].uiBitRate, static_cast<unsigned long long>(s.astEnc[2].ulBytesSent));
    EXPECT_NE(std::string::npos, log.find(line)) << line;
    void *cap = nullptr;
    u32 n = 0;
    // Room for one handle is enough, and n, which must be 1, shows that there is no second
    // capture.
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, &cap, 1, &n));
    ASSERT_EQ(1u, n);
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_GetObjectInfo(cap, &info));
    EXPECT_EQ(0u, info.uiDataType);  // the camera
    EXPECT_EQ(info.uiWidth, Word(s, 0));
    EXPECT_EQ(info.uiHeight, Word(s, 4));
    EXPECT_EQ(info.uiFrameRate, Word(s, 8));
    EXPECT_EQ(info.uiWidth, Word(s, 12));
    EXPECT_EQ(info.uiHeight, Word(s, 16));
    const u32 ssrcs[] = {0x900, 0x901, 0x902};
    const u32 widths[] = {320, 160, 320};
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ssrcs[i], s.astEnc[i].uiSsrc);
        EXPECT_EQ(widths[i], s.astEnc[i].uiWidth);
        // The layers are 16:9, so the height follows from the width: 320 gives 180 and 160 gives
        // 90.
        EXPECT_EQ(widths[i] * 9 / 16, s.astEnc[i].uiHeight);
        EXPECT_GT(s.astEnc[i].ulBytesSent, 0ull);
    }
    EXPECT_EQ(0u, s.astEnc[3].uiSsrc);

    // 0x901 is left out while 0x902 keeps its slot, so the second entry now has to come from the
    // third slot.
    Layers({{0x900, {320, 180}}, {0x902, {320, 180}}});
    ASSERT_TRUE(NextReport([](const _VIDEO_DOTDATA_STATISTICS &r) { return r.uiEncCount == 2; }, &s));
    EXPECT_EQ(0x900u, s.astEnc[0].uiSsrc);
    EXPECT_EQ(0x902u, s.astEnc[1].uiSsrc);
    EXPECT_EQ(0u, s.astEnc[2].uiSsrc);
    // Byte counters only grow while a layer stays.
    _VIDEO_DOTDATA_STATISTICS later{};
    // The count is copied before the wait, and the predicate asks for a strictly larger one, so
    // later is a newer report with more bytes sent.
    u64 bytes = s.astEnc[1].ulBytesSent;
    ASSERT_TRUE(
        NextReport([&](const _VIDEO_DOTDATA_STATISTICS &r) { return r.astEnc[1].ulBytesSent > bytes; }, &later));
    EXPECT_EQ(0x902u, later.astEnc[1].uiSsrc);
}

// A receiver report about a layer reaches its entry through the layer's
// feedback decoder: loss and jitter as reported, the round trip from LSR and DLSR.
TEST_F(VideoSendStats, PeerReportAboutALayerGivesItsLossJitterAndRoundTrip)
{
    Layers({{0x900, {320, 180}}, {0x901, {160, 90}}});
    // Gives the middle 32 bits of the current NTP time: 16 bits of seconds and 16 bits of
    // fraction. 2208988800 is the number of seconds from 1900 to 1970, and half a second yields a
    // fraction of 0x8000. The cast drops the upper bits of the seconds.
    auto ntpMid = [] {
        auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        u64 sec = static_cast<u64>(us) / 1000000 + 2208988800ull;
        u64 frac = ((static_cast<u64>(us) % 1000000) << 32) / 1000000;
        return static_cast<u32>((sec << 16) | (frac >> 16));
    };
    Bytes rr = Rr(0x5151, 0x901);
    // Byte 12 is the fraction lost in 256ths, so 64 stands for 64/256.
    rr[12] = 64;             // 25 % lost
    const u32 jitter = 900;  // 10 ms at 90 kHz
    // LSR and DLSR count in 1/65536 s. The report claims a sender time 0.1 s ago (6553) and a 0.02
    // s hold at the peer (1310). The round trip is now minus both: 5243 units, just over 80 ms,
    // plus the time until the packet is handled.
    const u32 lsr = ntpMid() - static_cast<u32>(65536 * 0.1);
    const u32 dlsr = static_cast<u32>(65536 * 0.02);  // round trip at least 80 ms
    // Writes the three values big-endian over the zero words that Rr left at offsets 20, 24 and
    // 28.
    for (u32 i = 0; i < 4; ++i) {
        rr[20 + i] = static_cast<u8>(jitter >> (24 - 8 * i));
        rr[24 + i] = static_cast<u8>(lsr >> (24 - 8 * i));
        rr[28 + i] = static_cast<u8>(dlsr >> (24 - 8 * i));
    }
    video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(rr.data()), static_cast<u32>(rr.size()));
    _VIDEO_DOTDATA_STATISTICS s{};
    ASSERT_TRUE(
        NextReport([](const _VIDEO_DOTDATA_STATISTICS &r) { return r.uiEncCount == 2 && r.astEnc[1].uiRTT != 0; }, &s));
    EXPECT_EQ(0x901u, s.astEnc[1].uiSsrc);
    EXPECT_EQ(25u, s.astEnc[1].usSendLossRate);
    EXPECT_EQ(10u, s.astEnc[1].uiJitter);
    EXPECT_GE(s.astEnc[1].uiRTT, 80u);
    // The upper bound leaves room for a slow run but would catch a time difference that had
    // wrapped around.
    EXPECT_LT(s.astEnc[1].uiRTT, 60000u);
    // The other layer heard nothing.
    EXPECT_EQ(0u, s.astEnc[0].usSendLossRate);
    // The report named only 0x901, so figures on the first entry would mean that it was matched to
    // the wrong layer.
    EXPECT_EQ(0u, s.astEnc[0].uiRTT);
    EXPECT_EQ(0u, s.astEnc[0].uiJitter);
}

// The picture source has no capture figures: the block is zero while the
// layers go on encoding it.
TEST_F(VideoSendStats, PictureSourceLeavesTheCaptureBlockZero)
{
    Layers({{0x900, {320, 180}}});
    _VIDEO_DOTDATA_STATISTICS s{};
    // Waiting for a measured report first shows that the block held camera figures, so the zeros
    // seen later come from the change of source.
    ASSERT_TRUE(NextReport([](const _VIDEO_DOTDATA_STATISTICS &r) { return Measured(r, 1); }, &s));
    tagMEDIA_VIDEO_CAPTURE_INFO picture = {};
    picture.uiMask = 0x8;
    picture.uiCaptureType = MEDIA_VIDEO_CAPTURE_PICTURE;
    ASSERT_EQ(0u, video->SetCaptureInfo(&picture));
    const u8 zero[sizeof(s.aucCaptureBlock)] = {};
    ASSERT_TRUE(NextReport(
        [&](const _VIDEO_DOTDATA_STATISTICS &r) {
            // Both conditions must hold in one report: the block is zero while the layer's encoder
            // is still listed.
            return std::memcmp(r.aucCaptureBlock, zero, sizeof(zero)) == 0 && r.uiEncCount == 1;
        },
        &s));
    EXPECT_EQ(0x900u, s.astEnc[0].uiSsrc);
    EXPECT_EQ(320u, s.astEnc[0].uiWidth);
}

}  // namespace
