// Negotiation of the server's description and the stream records built from
// the result, as tables.
#include "media_ctrl_test_util.h"
#include "rtc_media_socket.h"

using namespace mctest;

namespace {

// The local description the default configuration gives (sockets aside).
tagMediaCtrlSdp LocalSdp(u32 direction, bool srtp)
{
    // Starts from zero, so unused codec entries stay invalid and the crypto suite is 0 unless set
    // below.
    tagMediaCtrlSdp l = {};
    strcpy(l.address, "127.0.114.20");
    l.bandwidths = 4096000;
    l.audio.bandwidth = 64000;
    l.audio.port = 10010;
    // The entry holds valid, codec, payload type, channels and sample rate. Payload type 116
    // differs from the server's 111 on purpose, so a test can tell whose was taken.
    l.audio.codecs[0] = {1, MEDIA_CTRL_AUDIO_OPUS, 116, 1, 16000};
    l.audio.direct = direction;
    // Mirrors the server's ranges: what is sent here is what the server receives.
    l.audio.sendSsrcLo = 100;
    l.audio.sendSsrcHi = 100;
    l.audio.recvSsrcLo = 200;
    l.audio.recvSsrcHi = 203;
    l.video.bandwidth = 4096000;
    l.video.port = 10020;
    l.video.maxFs = 900;
    l.video.maxMbps = 27000;
    l.video.codecs[0] = {1, MEDIA_CTRL_VIDEO_H264HP, 109};
    l.video.direct = direction;
    l.video.sendSsrcLo = 1000;
    l.video.sendSsrcHi = 1100;
    l.video.recvSsrcLo = 1200;
    l.video.recvSsrcHi = 1300;
    if (srtp) {
        l.localCrypto.encrypted = 1;
        l.localCrypto.keyLen = 30;
        // A pattern unlike the server's key of 'Z' bytes, so swapped keys show up in the checks.
        memset(l.localCrypto.key, 0x11, 30);
    }
    return l;
}

// Goes through the real reader instead of filling the record by hand, so negotiation sees just
// what a server text would give it.
tagMediaCtrlSdp Remote(const ServerSdp &s)
{
    tagMediaCtrlSdp r = {};
    tagMediaCtrlDefaultStream ds = {};
    EXPECT_EQ(0u, MediaCtrlDecodeJoinRspJson(&r, &ds, s.Text().c_str()));
    return r;
}

// Sets up the configuration and the block table without the rest of the library and makes one
// block for "room". Tests write to that block directly, which lets them choose descriptions and
// stream tables without a join.
class MediaCtrlBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        MediaCtrlConfigInit();
        ASSERT_EQ(0u, MediaCtrlCbInit());
        ASSERT_EQ(0u, MediaCtrlCbCreate("room", &index_));
    }
    void TearDown() override { MediaCtrlCbUnInit(); }
    tagMediaCtrlCb *Cb() { return MediaCtrlCbGet(index_); }
    u32 index_ = 0;
};

// Directions are numbered 0 sendrecv, 1 sendonly, 2 recvonly and 3 inactive, and the result is
// seen from this side. A server that only sends turns a local sendrecv into 2; two sides that both
// only send have nothing to exchange, which gives 3.
TEST(MediaCtrlNego, DirectionTable)
{
    const u32 expected[3][4] = {
        {0, 2, 1, 3},  // local sendrecv against server sendrecv, sendonly, recvonly, inactive
        {1, 3, 1, 3},  // local sendonly
        {0, 2, 3, 3},  // local recvonly
    };
    for (u32 l = 0; l < 3; ++l) {
        for (u32 r = 0; r < 4; ++r) {
            EXPECT_EQ(expected[l][r], MediaCtrlSdpCmpDir(l, r)) << l << "," << r;
        }
    }
}

// Runs MediaCtrlSdpCmp on a local description and a server text that differ by case. Result 0 must
// fill both the caller's record and the block, 8 is a refusal that leaves the block alone, and 3
// is a bad argument.
TEST_F(MediaCtrlBlocks, NegotiationCases)
{
    const std::string key30 = "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa";  // 30 bytes of 'Z'
    using Check = std::function<void(const tagMediaCtrlSdp &, const tagMediaCtrlCb &)>;
    struct Case {
        const char *name;
        u32 localDir;
        bool localSrtp;
        // Changes the default server description before it is turned into text and read back.
        std::function<void(ServerSdp &)> server;
        u32 result;
        Check check;
    };
    const std::vector<Case> cases = {
        {"server payload type is taken", 0, false, [](ServerSdp &) {}, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &cb) {
             // Ours offered 116; the audio is sent with the number the server gave.
             EXPECT_EQ(111, n.audio.codecs[0].payloadType);
             EXPECT_EQ(1u, cb.videoNegotiated);
             EXPECT_EQ(0, n.srtpOn);
         }},
        {"opus at 48000", 0, false,
         [](ServerSdp &s) { s.audioCodecs = R"([{"codec": "OPUS", "sample-rate": 48000, "channels": 1, "pt": 111}])"; },
         8, nullptr},
        {"opus stereo", 0, false,
         [](ServerSdp &s) { s.audioCodecs = R"([{"codec": "OPUS", "sample-rate": 16000, "channels": 2, "pt": 111}])"; },
         8, nullptr},
        {"a server codec unknown here", 0, false,
         [](ServerSdp &s) {
             // OPUS would match, yet one server codec that isn't offered here is enough to refuse
             // the whole description.
             s.audioCodecs = R"([{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 111},
                                 {"codec": "AACLD", "sample-rate": 16000, "channels": 1, "pt": 112}])";
         },
         8, nullptr},
        {"video codec unknown here", 0, false, [](ServerSdp &s) { s.videoCodecs = R"([{"codec": "H264BP", "pt": 1}])"; },
         8, nullptr},
        {"video codec checked without video", 0, false,
         [](ServerSdp &s) {
             // The codec list is compared even when the server has no video, so a bad video codec
             // still refuses the answer.
             s.withVideo = false;
             s.videoCodecs = R"([{"codec": "H264BP", "pt": 1}])";
         },
         8, nullptr},
        {"no audio codecs", 0, false, [](ServerSdp &s) { s.audioCodecs = "[]"; }, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) { EXPECT_EQ(0, n.audio.codecs[0].valid); }},
        {"play against sendrecv", 2, false, [](ServerSdp &) {}, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) { EXPECT_EQ(0u, n.audio.direct); }},
        {"publish against sendrecv", 1, false, [](ServerSdp &) {}, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) { EXPECT_EQ(1u, n.video.direct); }},
        {"join against sendonly", 0, false,
         [](ServerSdp &s) {
             // Both parts are changed, since audio and video negotiate their directions
             // separately.
             s.audioDirect = "sendonly";
             s.videoDirect = "sendonly";
         },
         0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) {
             EXPECT_EQ(2u, n.audio.direct);
             EXPECT_EQ(2u, n.video.direct);
         }},
        {"no server video", 0, false, [](ServerSdp &s) { s.withVideo = false; }, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &cb) {
             EXPECT_EQ(0u, cb.videoNegotiated);
             EXPECT_EQ(3600u, n.video.maxFs);  // the server's part, unchanged
             EXPECT_EQ(2048000u, n.video.bandwidth);
         }},
        {"limits take the smaller", 0, false, [](ServerSdp &) {}, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) {
             EXPECT_EQ(64000u, n.audio.bandwidth);
             // The smaller of each pair: 900 against 3600 for the frame size, and below 2048000
             // from the server against 4096000 from here. The total bandwidth is the exception and
             // follows the server, even though 8192000 is above the local 4096000.
             EXPECT_EQ(900u, n.video.maxFs);
             EXPECT_EQ(27000u, n.video.maxMbps);
             EXPECT_EQ(2048000u, n.video.bandwidth);
             EXPECT_EQ(8192000u, n.bandwidths);  // the server's total
         }},
        {"server limits of 0 fall back to the local ones", 0, false,
         [](ServerSdp &s) {
             // Taking the plain minimum would give 0 and so allow no picture at all; 0 has to
             // count as no limit given.
             s.maxFs = 0;
             s.maxMbps = 0;
         },
         0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) {
             EXPECT_EQ(900u, n.video.maxFs);
             EXPECT_EQ(27000u, n.video.maxMbps);
         }},
        {"server encrypts, host did not ask", 0, false,
         [&](ServerSdp &s) { s.crypto = R"({"type": "encrypted", "method": "AES128-80", "key": ")" + key30 + "\"}"; }, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) { EXPECT_EQ(0, n.srtpOn); }},
        {"host asked for SRTP, server does not encrypt", 0, true, [](ServerSdp &) {}, 8, nullptr},
        {"both encrypt", 0, true,
         [&](ServerSdp &s) { s.crypto = R"({"type": "encrypted", "method": "AES128-80", "key": ")" + key30 + "\"}"; }, 0,
         [](const tagMediaCtrlSdp &n, const tagMediaCtrlCb &) {
             EXPECT_EQ(1, n.srtpOn);
             // Each side's key stays in its own place: 0x11 from the local description, 'Z' from
             // the server's text.
             EXPECT_EQ(0x11, n.localCrypto.key[0]);
             EXPECT_EQ('Z', n.remoteCrypto.key[29]);
         }},
    };
    for (const Case &c : cases) {
        // All cases share the fixture's block, so what an earlier negotiation wrote is cleared
        // first. Otherwise the check that a refusal changes nothing would see old results.
        tagMediaCtrlCb *cb = Cb();
        cb->videoNegotiated = 0;
        memset(&cb->negoSdp, 0, sizeof(cb->negoSdp));
        cb->localSdp = LocalSdp(c.localDir, c.localSrtp);
        ServerSdp s;
        c.server(s);
        tagMediaCtrlSdp remote = Remote(s);
        tagMediaCtrlSdp nego = {};
        EXPECT_EQ(c.result, MediaCtrlSdpCmp(index_, &remote, &nego)) << c.name;
        if (c.result == 0) {
            // The caller's record and the one kept in the block must be the same byte for byte.
            EXPECT_EQ(0, memcmp(&nego, &cb->negoSdp, sizeof(nego))) << c.name;
            if (c.check) {
                c.check(nego, *cb);
            }
        } else {
            // a refused negotiation changes nothing in the block
            EXPECT_EQ(0u, cb->videoNegotiated) << c.name;
            EXPECT_EQ(0u, cb->negoSdp.bandwidths) << c.name;
        }
    }
    tagMediaCtrlSdp remote = Remote(ServerSdp());
    tagMediaCtrlSdp nego = {};
    // The fixture made one block, so index 1 has none in use and 0xFFFFFFFF is outside the table;
    // neither may be written to.
    EXPECT_EQ(3u, MediaCtrlSdpCmp(1, &remote, &nego));
    EXPECT_EQ(3u, MediaCtrlSdpCmp(0xFFFFFFFF, &remote, &nego));
    EXPECT_EQ(3u, MediaCtrlSdpCmp(index_, nullptr, &nego));
}

// The frame size limit counts macroblocks of 16 by 16 pixels. 640x360 is 230400 pixels, divided by
// 256 that is 900, and in the same way 960x540 is 2025 and 1280x720 is 3600.
TEST(MediaCtrlRecords, CaptureSizeAndLevelFromMaxFs)
{
    struct Case {
        u32 maxFs;
        u32 w, h, level;
    };
    // The pairs sit on both sides of each step: 900 still gives 640x360 and 901 goes on to
    // 960x540. The level follows the width, 31 up to 1280 and 40 for 1920.
    const Case cases[] = {{900, 640, 360, 31},   {901, 960, 540, 31},   {2025, 960, 540, 31},
                          {2026, 1280, 720, 31}, {3600, 1280, 720, 31}, {3601, 1920, 1080, 40}};
    for (const Case &c : cases) {
        u32 w = 0;
        u32 h = 0;
        MediaCtrlGetVideoWidthAndHeight(c.maxFs, &w, &h);
        EXPECT_EQ(c.w, w) << c.maxFs;
        EXPECT_EQ(c.h, h) << c.maxFs;
        EXPECT_EQ(c.level, MediaCtrlGetVideoLevel(w)) << c.maxFs;
    }
}

// Shows which side each value of a stream record comes from. The address, ports and sending
// payload types are the server's, while the decoder is set up from the local description.
TEST_F(MediaCtrlBlocks, StreamParametersFromTheNegotiatedDescription)
{
    MediaCtrlConfigInit();
    tagMediaCtrlCb *cb = Cb();
    cb->localSdp = LocalSdp(0, false);
    tagMediaCtrlSdp remote = Remote(ServerSdp());
    tagMediaCtrlSdp nego = {};
    ASSERT_EQ(0u, MediaCtrlSdpCmp(index_, &remote, &nego));

    tagMEDIA_STREAM_PARAMS a = {};
    // Has to be set before the call: it decides whether the audio or the video member of the union
    // is filled.
    a.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    MediaCtrlGetMediaChanPara(&cb->localSdp, &nego, &a);
    // The descriptions count bits per second and the record counts thousands, so 64000 becomes 64.
    // The sample rate is scaled in the same way, 16000 to 16.
    EXPECT_EQ(64u, a.uiBandwidth);
    EXPECT_EQ(14u, a.u.stAudio.uiCodec);
    EXPECT_EQ(111u, a.u.stAudio.uiPayloadType);
    EXPECT_EQ(20u, a.u.stAudio.uiPacketTime);
    EXPECT_EQ(16u, a.u.stAudio.uiSampleRate);
    EXPECT_EQ(1u, a.u.stAudio.uiChannels);
    EXPECT_EQ(100u, a.u.stAudio.uiSsrcFirst);
    EXPECT_EQ(100u, a.u.stAudio.uiSsrcLast);
    EXPECT_EQ(2u, a.u.stAudio.stLocalAddr.uiFamily);
    // Despite the field's name this is the server's address; the local description has
    // 127.0.114.20.
    EXPECT_STREQ("127.0.0.1", a.u.stAudio.stLocalAddr.acAddr);
    EXPECT_EQ(20000, a.u.stAudio.usRtpPort);
    // RTCP uses the port after the RTP port.
    EXPECT_EQ(20001, a.u.stAudio.usRtcpPort);

    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    MediaCtrlGetMediaChanPara(&cb->localSdp, &nego, &v);
    const tagMEDIA_VIDEO_CHAN_PARAMS &vc = v.u.stVideo;
    EXPECT_EQ(2048u, v.uiBandwidth);
    // Sending uses the server's payload type, 107, whereas the decoder below expects 109, the
    // number offered to the server.
    EXPECT_EQ(107u, vc.uiEncPayloadType);
    // 100 is H.264 High profile; the baseline codec further down gives 66.
    EXPECT_EQ(100, vc.ucProfile);
    // Derived from the negotiated frame size: 900 macroblocks is 640x360.
    EXPECT_EQ(640u, vc.uiMaxWidth);
    EXPECT_EQ(360u, vc.uiMaxHeight);
    EXPECT_EQ(64u, vc.uiWord204);
    EXPECT_EQ(2048u, vc.uiBandwidth);
    // Macroblocks per second divided by macroblocks per frame: 27000 / 900 = 30.
    EXPECT_EQ(30u, vc.uiMaxFrameRate);
    EXPECT_EQ(5u, vc.uiWord216);
    EXPECT_EQ(20002, vc.usRtpPort);
    EXPECT_EQ(20003, vc.usRtcpPort);
    EXPECT_EQ(109, vc.astDecoder[0].usPayloadType);  // the local payload type
    EXPECT_EQ(100, vc.astDecoder[0].usProfile);
    EXPECT_EQ(31u, vc.astDecoder[0].uiLevel);
    EXPECT_EQ(640u, vc.astDecoder[0].uiWidth);
    EXPECT_EQ(30u, vc.astDecoder[0].uiFrameRate);
    // One codec was negotiated, so the second decoder entry stays empty and the count below is 1.
    EXPECT_EQ(0u, vc.astDecoder[1].uiWidth);
    EXPECT_EQ(1u, vc.uiDecoderCount);
    EXPECT_EQ(1u, vc.uiPFrameMode);
    EXPECT_EQ(1000u, vc.uiWord772);
    EXPECT_EQ(1u, vc.uiWord776);
    EXPECT_EQ(1u, vc.uiWord780);
    // The range this side sends in, 1000 to 1100, not the 1200 to 1300 it receives in.
    EXPECT_EQ(1000u, vc.uiSsrcFirst);
    EXPECT_EQ(1100u, vc.uiSsrcLast);

    // AAC-LD and baseline profile, and a frame size of 0 that must not divide
    nego.audio.codecs[0].codec = MEDIA_CTRL_AUDIO_AACLD;
    nego.video.codecs[0].codec = MEDIA_CTRL_VIDEO_H264BP;
    nego.video.maxFs = 0;
    // Clears the first result, so the checks below can't pass on values left from it.
    memset(&a.u, 0, sizeof(a.u));
    MediaCtrlGetMediaChanPara(&cb->localSdp, &nego, &a);
    EXPECT_EQ(12u, a.u.stAudio.uiCodec);
    memset(&v.u, 0, sizeof(v.u));
    MediaCtrlGetMediaChanPara(&cb->localSdp, &nego, &v);
    EXPECT_EQ(66, v.u.stVideo.ucProfile);
    EXPECT_EQ(100, v.u.stVideo.astDecoder[0].usProfile);  // the decoder follows the local codec
    // With a frame size of 0 there is no quotient to take, and the rate still comes out as 30.
    EXPECT_EQ(30u, v.u.stVideo.uiMaxFrameRate);
}

// The stream record can carry AES128-80 keys alone. A server suite that the reader accepted but
// the stream can't use has to be refused here, before a stream is built with it.
TEST_F(MediaCtrlBlocks, SrtpPartRefusesAnySuiteButAes128)
{
    tagMediaCtrlSdp n = {};
    n.srtpOn = 1;
    // The members are encrypted, suite, key and key length.
    n.localCrypto = {1, 0, {0}, 30};
    n.remoteCrypto = {1, 0, {0}, 30};
    // Marks the first byte of one key and the last byte of the other, which shows both that the
    // keys go to the right direction and that they are copied in full.
    n.localCrypto.key[0] = 0xA1;
    n.remoteCrypto.key[29] = 0xB2;
    struct Case {
        const char *name;
        u32 localSuite, remoteSuite, remoteLen;
        u8 srtpOn;
        u32 result;
    };
    const Case cases[] = {
        {"AES128-80 both", 0, 0, 30, 1, 0},
        {"server AES256-80", 0, 1, 46, 1, 1},
        {"server other method", 0, 2, 0, 1, 1},
        {"SRTP off", 0, 1, 46, 0, 0},
    };
    for (const Case &c : cases) {
        n.srtpOn = c.srtpOn;
        n.localCrypto.suite = c.localSuite;
        n.remoteCrypto.suite = c.remoteSuite;
        n.remoteCrypto.keyLen = c.remoteLen;
        tagMEDIA_STREAM_PARAMS p = {};
        EXPECT_EQ(c.result, MediaCtrlGetSrtpParam(&n, &p)) << c.name;
        // The flag is set even when the suite is refused, so a caller has to go by the result and
        // not by uiSrtpOn.
        EXPECT_EQ(c.srtpOn, p.uiSrtpOn) << c.name;
        if (c.result == 0 && c.srtpOn) {
            EXPECT_EQ(0xA1, p.stSrtp.stSend.aucMasterKey[0]);
            EXPECT_EQ(0xB2, p.stSrtp.stRecv.aucMasterKey[29]);
            EXPECT_EQ(30u, p.stSrtp.stRecv.uiKeyLen);
        } else {
            // A refusal, or SRTP being off, leaves no receiving key behind.
            EXPECT_EQ(0u, p.stSrtp.stRecv.uiKeyLen) << c.name;
        }
    }
    // Null arguments give 1 here, unlike the 3 that the negotiation returns for them.
    EXPECT_EQ(1u, MediaCtrlGetSrtpParam(nullptr, nullptr));
}

// The functions under test allocate a list, hang it on pvList and leave it to the caller to free
// with QOPA_MemFreeD. It must be freed before the same record is passed to the next call, or the
// pointer is lost.
TEST_F(MediaCtrlBlocks, UpAndDownStreamLists)
{
    tagMediaCtrlCb *cb = Cb();
    struct AudioCase {
        u32 lo, hi, dir;
        std::vector<u32> ssrcs;
        u32 sendRtp;
    };
    // 200 to 210 would be eleven streams and is cut to the four the list takes. The last range
    // ends at the highest 32-bit number, where a loop that counts up until it passes the end would
    // wrap to 0 and never stop.
    const AudioCase audio[] = {
        {300, 301, 0, {300, 301}, 1},
        {200, 210, 1, {200, 201, 202, 203}, 1},
        {301, 300, 2, {}, 0},  // low above high; recvonly sends RTCP only
        {0xFFFFFFFE, 0xFFFFFFFF, 3, {0xFFFFFFFE, 0xFFFFFFFF}, 0},
    };
    for (const AudioCase &c : audio) {
        // What the server sends is what this side receives, so the downstream list is built from
        // the sending range.
        cb->negoSdp.audio.sendSsrcLo = c.lo;
        cb->negoSdp.audio.sendSsrcHi = c.hi;
        cb->negoSdp.audio.direct = c.dir;
        cb->negoSdp.audio.recvSsrcLo = 100;
        tagMEDIA_S_SVC_STREAM s = {};
        ASSERT_EQ(0u, MediaCtrlGetAudioDownStreamPara(&s, cb));
        auto *list = static_cast<tagMEDIA_S_AUDIO_DOWN_STREAM_INFO *>(s.pvList);
        EXPECT_EQ(1u, s.uiDirection);
        EXPECT_EQ(0u, s.uiMediaType);
        // ASSERT, because the loop below indexes the list by the expected count.
        ASSERT_EQ(c.ssrcs.size(), list->uiCount) << c.lo;
        for (size_t i = 0; i < c.ssrcs.size(); ++i) {
            EXPECT_EQ(c.ssrcs[i], list->auiSsrc[i]);
        }
        QOPA_MemFreeD(s.pvList);
        ASSERT_EQ(0u, MediaCtrlGetAudioUpStreamPara(&s, cb));
        auto *up = static_cast<tagMEDIA_S_AUDIO_UP_STREAM_INFO *>(s.pvList);
        // RTP is sent for directions 0 and 1; for 2 and 3 the stream still exists but with this
        // flag at 0.
        EXPECT_EQ(c.sendRtp, up->uiSendRtp) << c.dir;
        // Our own SSRC is the low end of the range the server receives.
        EXPECT_EQ(100u, up->uiSsrc);
        QOPA_MemFreeD(s.pvList);
    }

    // no watched video: one all-zero window
    tagMEDIA_S_SVC_STREAM s = {};
    ASSERT_EQ(0u, MediaCtrlGetVideoDownStreamPara(&s, cb));
    auto *down = static_cast<tagMEDIA_S_DOWN_STREAM_INFO *>(s.pvList);
    EXPECT_EQ(1u, down->uiCount);
    tagMEDIA_DOWN_STREAM_WND zero = {};
    EXPECT_EQ(0, memcmp(&zero, &down->astWnd[0], sizeof(zero)));
    QOPA_MemFreeD(s.pvList);
    // Slot 5 is written before slot 2, to show that the result follows the table and not the order
    // of filling.
    cb->downStreams[5] = {1, 1207, 0xABC, 320, 180, 0, "bob"};
    cb->downStreams[2] = {1, 1203, 0xDEF, 640, 360, 5, "carol"};
    ASSERT_EQ(0u, MediaCtrlGetVideoDownStreamPara(&s, cb));
    down = static_cast<tagMEDIA_S_DOWN_STREAM_INFO *>(s.pvList);
    ASSERT_EQ(2u, down->uiCount);
    EXPECT_EQ(1203u, down->astWnd[0].uiSsrc);  // table order
    // The stored display value 5 passes through the conversion that turns 0 into 1, 1 into 2 and
    // larger values into 6.
    EXPECT_EQ(6u, down->astWnd[0].uiDisplayType);
    EXPECT_EQ(0xABCu, down->astWnd[1].ulView);
    EXPECT_EQ(1u, down->astWnd[1].uiDisplayType);
    EXPECT_EQ(1u, down->astWnd[1].uiWord20);
    QOPA_MemFreeD(s.pvList);

    // Slots 0 and 3 become rows 0 and 1, without gaps for the unused slots between them.
    cb->upStreams[3] = {1, 1001, 640, 360, 0};
    cb->upStreams[0] = {1, 1000, 320, 180, 0};
    ASSERT_EQ(0u, MediaCtrlGetVideoUpStreamPara(&s, cb, "requester"));
    auto *up = static_cast<tagMEDIA_S_UP_STREAM_INFO *>(s.pvList);
    EXPECT_STREQ("requester", up->acRequestTag);
    ASSERT_EQ(2u, up->uiCount);
    EXPECT_EQ(1000u, up->astRow[0].uiSsrc);
    EXPECT_EQ(360, up->astRow[1].usHeight);
    QOPA_MemFreeD(s.pvList);
    // The tag holds 128 characters. A longer one is left empty rather than cut, and the call still
    // succeeds, so the rest of the list is usable.
    ASSERT_EQ(0u, MediaCtrlGetVideoUpStreamPara(&s, cb, std::string(129, 'r').c_str()));
    EXPECT_EQ('\0', static_cast<tagMEDIA_S_UP_STREAM_INFO *>(s.pvList)->acRequestTag[0]);
    QOPA_MemFreeD(s.pvList);
    ASSERT_EQ(0u, MediaCtrlGetVideoUpStreamPara(&s, cb, std::string(128, 'r').c_str()));
    EXPECT_EQ(128u, strlen(static_cast<tagMEDIA_S_UP_STREAM_INFO *>(s.pvList)->acRequestTag));
    QOPA_MemFreeD(s.pvList);
    EXPECT_EQ(3u, MediaCtrlGetVideoUpStreamPara(nullptr, cb, "x"));
}

}  // namespace

namespace {

// The table has two blocks and finds them by room id. An index is handed out, freed and handed out
// again, so a caller must not keep one after destroying its block.
TEST(MediaCtrlBlockTable, TwoBlocksKeyedByExactRoomId)
{
    ASSERT_EQ(0u, MediaCtrlCbInit());
    EXPECT_EQ(1u, MediaCtrlCbInit());  // already there
    // 9 is no valid index, so a call that fails without touching its output can be told from one
    // that wrote 0.
    u32 a = 9;
    u32 b = 9;
    u32 c = 9;
    ASSERT_EQ(0u, MediaCtrlCbGetAndCreat("Room", &a));
    ASSERT_EQ(0u, MediaCtrlCbGetAndCreat("room", &b));  // case matters
    EXPECT_EQ(0u, a);
    EXPECT_EQ(1u, b);
    // A new block has no media session yet, which 0xFFFFFFFF marks.
    EXPECT_EQ(0xFFFFFFFFu, MediaCtrlCbGet(a)->mediaSessionId);
    EXPECT_EQ(1u, MediaCtrlCbGetAndCreat("third", &c));  // both in use
    EXPECT_EQ(9u, c);
    u32 again = 9;
    // For a room that already has a block the call returns that block's index, which works even
    // while the table is full.
    EXPECT_EQ(0u, MediaCtrlCbGetAndCreat("room", &again));
    EXPECT_EQ(1u, again);
    ASSERT_EQ(0u, MediaCtrlCbDestroy(0));
    EXPECT_EQ(1u, MediaCtrlCbGetId("Room", &c));
    ASSERT_EQ(0u, MediaCtrlCbCreate("third", &c));
    EXPECT_EQ(0u, c);  // the freed block is taken again
    // 2 is the first index past the table. The functions must check the range themselves, as the
    // index goes straight into an array.
    for (u32 bad : {2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(nullptr, MediaCtrlCbGet(bad));
        EXPECT_EQ(3u, MediaCtrlCbDestroy(bad));
        EXPECT_EQ(0u, MediaCtrlIsSupportSendOrRecvStream(bad, 1, 1));
        MediaCtrlSetLocalUserId(bad, "nobody");  // nothing to write to
    }
    MediaCtrlCbGet(1)->mediaSessionId = 77;
    EXPECT_EQ(1u, MediaCtrlCbFromSessionId(77));
    // An unknown session gives 0xFFFFFFFF, the index that MediaCtrlCbGet answers with null.
    EXPECT_EQ(0xFFFFFFFFu, MediaCtrlCbFromSessionId(78));
    EXPECT_EQ(3u, MediaCtrlCbCreate(nullptr, &c));
    EXPECT_EQ(3u, MediaCtrlCbGetId("room", nullptr));
    MediaCtrlCbUnInit();
    // The table is gone, and a lookup has to notice that instead of reading freed memory.
    EXPECT_EQ(nullptr, MediaCtrlCbGet(0));
}

// Covers the small configuration functions: encoder rate, word tables, display types and
// addresses. The configuration is global, which is why the test starts by setting the defaults.
TEST(MediaCtrlConfig, DefaultsEncoderRateAndWords)
{
    MediaCtrlConfigInit();
    tagRtcVideoEncoderInfo enc = {0, 0, 0};
    // A bit rate of 0 means no wish, so the default total of 4096000 stays.
    EXPECT_EQ(0u, MediaCtrlSetConfig(1, &enc));
    EXPECT_EQ(4096000u, g_mediaCfg.totalBandwidth);
    enc.bitrateKbps = 2000;
    EXPECT_EQ(0u, MediaCtrlSetConfig(1, &enc));
    // 2000 kbit/s becomes 2000000 bit/s for the video and for the total alike; the audio share
    // keeps its own value.
    EXPECT_EQ(2000000u, g_mediaCfg.totalBandwidth);
    EXPECT_EQ(2000000u, g_mediaCfg.videoBandwidth);
    EXPECT_EQ(64000u, g_mediaCfg.audioBandwidth);

    struct Word {
        // All the word readers share this shape: the value goes out through the pointer and the
        // return value is the result code.
        u32 (*fn)(u32 *, const char *);
        const char *text;
        u32 start, result, value;
    };
    // Most readers ignore case, and a word they don't know gives 0 and leaves the value alone. The
    // crypto type is stricter: "ENCRYPTED" gives 7, so a misspelt type can't pass for one of the
    // two known ones.
    const Word words[] = {
        {MediaCtrlGetRtpDirect, "RECVONLY", 9, 0, 2},
        {MediaCtrlGetRtpDirect, "upwards", 9, 0, 9},  // not in the table: unchanged
        {MediaCtrlGetAudioCodecValue, "aacld", 9, 0, 1},
        {MediaCtrlGetVideoCodecValue, "h264bp", 9, 0, 1},
        {MediaCtrlGetSupportSec, "SEC6.0", 9, 0, 1},
        {MediaCtrlGetCryptoTypeValue, "encrypted", 9, 0, 1},
        {MediaCtrlGetCryptoTypeValue, "no-encrypted", 9, 0, 0},
        {MediaCtrlGetCryptoTypeValue, "ENCRYPTED", 9, 7, 9},
    };
    for (const Word &w : words) {
        u32 v = w.start;
        EXPECT_EQ(w.result, w.fn(&v, w.text)) << w.text;
        EXPECT_EQ(w.value, v) << w.text;
        EXPECT_EQ(3u, w.fn(nullptr, w.text));
    }
    // Values from 2 upwards share the type 6.
    const u32 display[][2] = {{0, 1}, {1, 2}, {2, 6}, {7, 6}};
    for (const auto &d : display) {
        EXPECT_EQ(d[1], MediaCtrlConvertDisplayType(d[0]));
    }

    // An address may have 64 characters. The setter returns 0 for a longer one too, so the refusal
    // shows only when the address is read back.
    EXPECT_EQ(0u, MediaCtrlSetMediaIpAddr(std::string(65, '1').c_str()));
    char ip[65] = "x";
    EXPECT_EQ(0u, MediaCtrlGetMediaIpAddr(ip, sizeof(ip)));
    EXPECT_STREQ("", ip);  // refused, left empty
    EXPECT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.30"));
    char small[8];
    EXPECT_EQ(1u, MediaCtrlGetMediaIpAddr(small, sizeof(small)));
    EXPECT_EQ(3u, MediaCtrlGetMediaIpAddr(nullptr, 4));
    tagMediaCtrlLocalAddr addr = {};
    EXPECT_EQ(0u, MediaCtrlGetLocalMediaAddr(&addr, "::1", 4));
    // The record's own number for IPv6, with 2 for IPv4. It is not the AF_INET6 of Linux, which is
    // 10.
    EXPECT_EQ(23u, addr.family);
    // Host names are not looked up; the text has to be a numeric address.
    EXPECT_EQ(9u, MediaCtrlGetLocalMediaAddr(&addr, "host.example", 13));
}

// Building the local description opens the media sockets, so the address has to be one this host
// can bind. The results tell the causes apart: 9 for no usable address, 10 for sockets that fail,
// 3 for bad arguments.
TEST(MediaCtrlConfig, LocalDescriptionNeedsAnAddressThatBinds)
{
    MediaCtrlConfigInit();
    ASSERT_EQ(0u, MediaCtrlCbInit());
    u32 index = 0;
    ASSERT_EQ(0u, MediaCtrlCbCreate("room", &index));
    tagMediaCtrlSdp sdp = {};
    MediaCtrlSetMediaIpAddr("");
    EXPECT_EQ(9u, MediaCtrlConfigGetLocalCap(index, 1, 0, 0, &sdp));
    MediaCtrlSetMediaIpAddr("::1");
    EXPECT_EQ(10u, MediaCtrlConfigGetLocalCap(index, 1, 0, 0, &sdp));  // IPv4 sockets only
    // No block was made for index 1. The next line does the same with 4, which is past the last
    // direction.
    EXPECT_EQ(3u, MediaCtrlConfigGetLocalCap(1, 1, 0, 0, &sdp));
    EXPECT_EQ(3u, MediaCtrlConfigGetLocalCap(index, 1, 4, 0, &sdp));
    MediaCtrlSetMediaIpAddr("127.0.114.31");
    ASSERT_EQ(0u, MediaCtrlConfigGetLocalCap(index, 1, 2, 1, &sdp));
    // The first ports of the configured ranges. They can be expected because earlier tests gave
    // theirs back.
    EXPECT_EQ(10010, sdp.audio.port);
    EXPECT_EQ(10020, sdp.video.port);
    EXPECT_EQ(2u, sdp.video.direct);
    EXPECT_EQ(1, sdp.localCrypto.encrypted);
    EXPECT_EQ(30u, sdp.localCrypto.keyLen);
    tagMediaCtrlCrypto other = {};
    ASSERT_EQ(0u, MediaCtrlGetLocalCryptoParams(&other, 1));
    EXPECT_NE(0, memcmp(other.key, sdp.localCrypto.key, 30));  // a new key each time
    // With SRTP off the record is cleared as a whole, so the key from the call before doesn't stay
    // in it.
    ASSERT_EQ(0u, MediaCtrlGetLocalCryptoParams(&other, 0));
    tagMediaCtrlCrypto zero = {};
    EXPECT_EQ(0, memcmp(&zero, &other, sizeof(zero)));
    // The sockets opened for the description stay open after the call. They are closed here for
    // both kinds, so that a later test finds ports 10010 and 10020 free.
    RtcMediaCloseSocket(0xFFFFFFFF, 0);
    RtcMediaCloseSocket(0xFFFFFFFF, 1);
    MediaCtrlCbUnInit();
}

}  // namespace
