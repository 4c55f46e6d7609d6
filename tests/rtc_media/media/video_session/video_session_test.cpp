// A video session through the exported functions: a watch request makes the
// strategy choose layers, the session opens one encoder per layer on the
// test-pattern camera, their RTP reaches the packet callback and decodes in a
// second process at the chosen sizes; a request without a row closes its layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "media_api.h"
#include "rtc_video.h"
#include "zeb_video.h"
#include "../media_test_util.h"
#include "video_session_util.h"

namespace {

using Bytes = std::vector<u8>;

// Takes one video stream from a watch request to decoded pictures and back down to a single layer.
// The library hands packets to OnPacket, which files them by SSRC under g_mu, while the test polls
// the session state and packet counts until they reach what it needs. Collected packets are then
// copied out and decoded by an external program, whose printed summary is compared with the sizes
// the session reports. The packet store is global, so SetUp clears it and records the session id
// before Open() can cause any traffic.
bool WaitFor(const std::function<bool()> &pred, int seconds = 30)
{
    return mediatest::WaitFor(pred, seconds * 1000);
}

// What the session hands its packet callback, RTP by SSRC.
std::mutex g_mu;
std::map<u32, std::vector<Bytes>> g_rtp;
// Counted in the callback and checked once at the end of the test.
u32 g_wrongSession = 0;
u32 g_sid = 0;

int OnPacket(u32 sid, _tagRtcMediaPktType type, const char *data, u32 len)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (sid != g_sid) {
        ++g_wrongSession;
    }
    // 12 bytes is the fixed RTP header, so the SSRC at bytes 8 to 11 can be read.
    if (type == RTC_MEDIA_PKT_VIDEO_RTP && len >= 12) {
        const u8 *p = reinterpret_cast<const u8 *>(data);
        // Big-endian: bytes 00 00 02 BC give 700. Widening to u32 before the shift keeps a high
        // first byte from reaching the sign bit of an int.
        u32 ssrc = (u32(p[8]) << 24) | (u32(p[9]) << 16) | (u32(p[10]) << 8) | p[11];
        g_rtp[ssrc].emplace_back(p, p + len);
    }
    // Returning the full length reports the packet as sent.
    return static_cast<int>(len);
}

size_t RtpCount(u32 ssrc)
{
    std::lock_guard<std::mutex> lk(g_mu);
    // Uses find because operator[] would add an empty entry for each SSRC merely asked about.
    auto it = g_rtp.find(ssrc);
    return it == g_rtp.end() ? 0 : it->second.size();
}

struct Decoded {
    std::string size;
    unsigned frames = 0;
    unsigned first = 0;
    unsigned last = 0;
    int ordered = 0;
};

// Writes the layer's RTP as length-prefixed packets and decodes them elsewhere.
Decoded DecodeElsewhere(u32 ssrc, const std::vector<Bytes> &pkts)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/video_session_XXXXXX";
    Decoded d;
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "no temp dir";
        return d;
    }
    std::string file = std::string(dir) + "/" + std::to_string(ssrc) + ".rtp";
    {
        // The stream lives in its own block so that the file is flushed and closed before the
        // decoder opens it.
        std::ofstream out(file, std::ios::binary);
        for (const Bytes &b : pkts) {
            // High byte first: a packet of 1200 bytes is preceded by 04 B0. Two bytes can express
            // lengths up to 65535.
            const char len[2] = {static_cast<char>(b.size() >> 8), static_cast<char>(b.size() & 0xFF)};
            out.write(len, 2);
            out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        }
    }
    std::string cmd = std::string(VIDEO_LAYER_DECODE) + " '" + file + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot start the decoder";
        return d;
    }
    char size[32] = {};
    // The width 31 leaves room for the terminator in size; fewer than five values read means the
    // decoder's output was incomplete.
    EXPECT_EQ(fscanf(p, "%31s %u %u %u %d", size, &d.frames, &d.first, &d.last, &d.ordered), 5);
    // pclose waits for the decoder to exit, so the file is removed only after it has finished
    // reading.
    EXPECT_EQ(pclose(p), 0);
    d.size = size;
    (void)unlink(file.c_str());
    (void)rmdir(dir);
    return d;
}

class VideoSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        _MediaInit mi = {};
        mi.uiLoadVideo = 1;
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        unsigned id = 0;
        ASSERT_EQ(0u, MEDIA_CreateSession(&id));
        sid = id;
        std::lock_guard<std::mutex> lk(g_mu);
        g_sid = sid;
        g_rtp.clear();
        g_wrongSession = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO));
        // The session may be deleted only after the stream has finished closing, which happens
        // after MEDIA_CloseStream returns.
        EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO) == 1; }));
        EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        EXPECT_EQ(0u, MEDIA_Uninit());
    }
    void Open()
    {
        tagMEDIA_STREAM_PARAMS v = {};
        v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        v.uiBandwidth = 2000;
        v.pfnSendPkt = OnPacket;
        v.u.stVideo.uiSsrcFirst = 700;
        v.u.stVideo.uiSsrcLast = 703;
        v.u.stVideo.uiEncPayloadType = 109;
        v.u.stVideo.uiMaxWidth = 1280;
        v.u.stVideo.uiMaxHeight = 720;
        v.u.stVideo.uiMaxFrameRate = 30;
        ASSERT_EQ(0u, MEDIA_OpenStream(sid, &v));
    }
    void Watch(const std::vector<tagMEDIA_S_UP_STREAM_ROW> &rows) { vsession::SendWatch(sid, rows); }
    tagRTCV_STATE State()
    {
        std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
        return m ? m->Video()->GetState() : tagRTCV_STATE{};
    }
    u32 sid = 0;
};

TEST_F(VideoSession, WatchedLayersAreSentDecodedAndClosedWhenTheirRowGoes)
{
    Open();
    Watch({{700, 360, 640, 800, 0}, {701, 180, 320, 300, 0}});
    ASSERT_TRUE(WaitFor([&] { return State().uiLayerCount == 2; })) << State().uiLayerCount;
    tagRTCV_STATE st = State();
    // The sizes are taken from the session's state and not from the request, because the strategy
    // decides what each layer really gets.
    std::map<u32, std::string> chosen;
    for (u32 i = 0; i < st.uiLayerCount; ++i) {
        chosen[st.astLayer[i].uiSsrc] =
            std::to_string(st.astLayer[i].usWidth) + "x" + std::to_string(st.astLayer[i].usHeight);
    }
    ASSERT_EQ(1u, chosen.count(700));
    ASSERT_EQ(1u, chosen.count(701));
    EXPECT_NE(chosen[700], chosen[701]);

    ASSERT_TRUE(WaitFor([&] { return RtpCount(700) > 40 && RtpCount(701) > 20; }))
        << RtpCount(700) << " " << RtpCount(701);
    for (u32 ssrc : {700u, 701u}) {
        std::vector<Bytes> pkts;
        {
            // Only the copy is made under the lock; OnPacket needs the same mutex and would be
            // held up for as long as decoding takes.
            std::lock_guard<std::mutex> lk(g_mu);
            pkts = g_rtp[ssrc];
        }
        Decoded d = DecodeElsewhere(ssrc, pkts);
        EXPECT_EQ(chosen[ssrc], d.size) << ssrc;
        EXPECT_GE(d.frames, 3u) << ssrc;
        EXPECT_EQ(1, d.ordered) << ssrc;  // the test pattern's counter only goes up
        EXPECT_GT(d.last, d.first) << ssrc;
    }

    // A key-frame request (FIR) about 701 from the network reaches that layer's feedback decoder only.
    const char fir[] = {char(0x80), char(201), 0, 1, 0x51, 0x51, 0x51, 0x51,  // an empty RR first
                        char(0x84), char(206), 0, 4, 0x51, 0x51, 0x51, 0x51, 0, 0, 0, 0,
                        0, 0, 0x02, char(0xBD), 1, 0, 0, 0};
    // The compound packet is an 8-byte RR and a 20-byte FIR. The FIR's media source field is zero;
    // the layer is named in its entry, where 00 00 02 BD is 701, followed by sequence number 1.
    ASSERT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTCP, fir, sizeof(fir)));
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    ASSERT_TRUE(m);
    auto keyRequests = [&](u32 ssrc) {
        CRTCVideoUpStreamSet *set = m->Video()->UpStreams();
        CRTCVideoUpStream *up = set->Slot(set->GetUpStreamIndexBySSRC(ssrc));
        _ZEB_V_DEC_SEND_STATISTICS st{};
        if (up == nullptr || up->GetDecoder() == nullptr ||
            ZEB_V_Decoder_GetSendStatistics(up->GetDecoder()->GetHandle(), 0, &st) != ZEB_V_OK) {
            // A missing layer or failed query gives a value that matches neither the expected 1
            // nor the expected 0, so it cannot pass for a real count.
            return 0xFFFFFFFFu;
        }
        return st.uiKeyRequests;
    };
    // Waited for before 700 is checked: only once the request has been counted does a zero on the
    // other layer mean anything.
    EXPECT_TRUE(WaitFor([&] { return keyRequests(701) == 1; })) << keyRequests(701);
    EXPECT_EQ(0u, keyRequests(700));

    // The second request has no row for 701: its layer closes, 700 goes on.
    Watch({{700, 360, 640, 800, 0}});
    ASSERT_TRUE(WaitFor([&] { return State().uiLayerCount == 1; }));
    // The remaining layer must be found at index 0 of the state.
    EXPECT_EQ(700u, State().astLayer[0].uiSsrc);
    // Packets already on their way may still arrive right after the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t closedAt = RtpCount(701);
    size_t goingAt = RtpCount(700);
    // More than 20 further packets on 700 show that the session kept sending meanwhile, which
    // gives the unchanged count of 701 its meaning.
    ASSERT_TRUE(WaitFor([&] { return RtpCount(700) > goingAt + 20; }));
    EXPECT_EQ(closedAt, RtpCount(701));
    // The stream was opened with four SSRCs, 700 to 703, so 4 lies one past the last index and
    // stands for no layer found.
    EXPECT_EQ(4u, m->Video()->UpStreams()->GetUpStreamIndexBySSRC(701));
    // Gives up the test's hold on the session object. keyRequests refers to m, so it must not be
    // called after this.
    m.reset();
    std::lock_guard<std::mutex> lk(g_mu);
    EXPECT_EQ(0u, g_wrongSession);
}

}  // namespace
