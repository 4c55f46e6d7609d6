// Two-party calls over real UDP on loopback: who hears whom, what the wire
// carries (decoded by tshark), statistics under loss and SRTP end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio_call_util.h"

using namespace calltest;

namespace {

// Scratch directory for one test, removed with everything in it when the object goes out of scope.
// Paths built from path() are good only while it lives. Hand it on by reference, because a copy
// would hold the same path and delete the directory at its own end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the unique suffix over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/parley-call-XXXXXX";
        char *p = mkdtemp(tmpl);
        // An empty path records that no directory was made, and the destructor then has nothing to
        // remove.
        path_ = p != nullptr ? p : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            (void)std::system(("rm -rf '" + path_ + "'").c_str());
        }
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string WriteLua(const TempDir &d)
{
    // What an SDP would say: PT 111 is Opus. tshark decodes the payload itself.
    std::string path = d.path() + "/pt.lua";
    // The ofstream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before tshark is started with its path.
    std::ofstream(path) << "DissectorTable.get(\"rtp.pt\"):add(111, Dissector.get(\"opus\"))\n";
    return path;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) {
        // Blank lines are dropped so that the callers can compare the number of lines with the
        // number of packets they wrote to the capture.
        if (!l.empty()) {
            out.push_back(l);
        }
    }
    return out;
}

// A plays 440 Hz and B 1000 Hz, so each side can tell the other's tone from its own. A's received
// packets are then written to a capture and decoded by tshark, which checks the wire format
// independently of the library under test.
TEST(AudioCall, EachSideHearsTheOtherAndTheWireIsRtpOpus)
{
    PartyConfig a;
    a.toneHz = 440;
    a.ssrc = 0x1111A000;
    a.peerSsrc = 0x2222B000;
    PartyConfig b = PeerOf(a, 1000);
    int childCode = -1;
    // The lambda runs in the forked child, where a failed gtest assertion would not count in this
    // process. It therefore returns a code, which RunCall hands back through childCode.
    PartyResult r = RunCall(a, b,
                            [](const PartyResult &rb) {
                                // The level is tested before the pitch, so that silence comes back
                                // as 1 and is not mistaken for a wrong tone.
                                if (rb.sink.uiLevel < 300) {
                                    return 1;
                                }
                                return Near(rb.sink.uiDominantHz, 440) ? 0 : 2;
                            },
                            childCode);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0, childCode) << "B: 1 silent, 2 wrong tone";
    EXPECT_GT(r.sink.uiLevel, 300u);
    EXPECT_TRUE(Near(r.sink.uiDominantHz, 1000)) << r.sink.uiDominantHz;
    // A 4000 ms run at 20 ms a packet gives about 200 packets, which is also the most a Party
    // keeps. Asking for 50 leaves room for a slow start.
    ASSERT_GE(r.rtpIn.size(), 50u);

    TempDir dir;
    std::string pcap = dir.path() + "/b_to_a.pcap";
    // The capture gets fixed port numbers in place of those the kernel picked for the sockets. The
    // 40002 here must match the -d option below, which tells tshark to decode that port as RTP.
    ASSERT_TRUE(peers::WritePcap(pcap, r.rtpIn, 40000, 40002));
    std::string out = peers::RunTshark(pcap, "-X lua_script:'" + WriteLua(dir) +
                                                 "' -d udp.port==40002,rtp -T fields -E separator=, -e rtp.version "
                                                 "-e rtp.p_type -e rtp.ssrc -e frame.protocols -e _ws.malformed")
                          .text;
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(r.rtpIn.size(), lines.size()) << out;
    for (const std::string &l : lines) {
        // A result of 0 from find means the line starts with this text: RTP version 2, payload
        // type 111, B's SSRC, then the protocol chain. The chain ends in opus only if the Lua
        // mapping was loaded and the payload was taken as Opus.
        EXPECT_EQ(0u, l.find("2,111,0x2222b000,raw:ip:udp:rtp:opus")) << l;
        EXPECT_EQ(std::string::npos, l.find("malformed")) << l;
    }
    // The RTCP B sent decodes as RTCP with B as the sender.
    ASSERT_FALSE(r.rtcpIn.empty());
    std::string rpcap = dir.path() + "/rtcp.pcap";
    ASSERT_TRUE(peers::WritePcap(rpcap, r.rtcpIn, 40001, 40003));
    out = peers::RunTshark(rpcap, "-d udp.port==40003,rtcp -T fields -E separator=, -e rtcp.pt "
                                 "-e rtcp.senderssrc -e rtcp.sdes.text -e _ws.malformed")
              .text;
    lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    size_t senderReports = 0;
    for (const std::string &l : lines) {
        // a report (SR or RR) and an SDES with the CNAME, both from B
        EXPECT_NE(std::string::npos, l.find("0x2222b000")) << l;
        // The leading comma requires the SDES (type 202) to come after another packet, so it
        // cannot stand first in the compound.
        EXPECT_NE(std::string::npos, l.find(",202")) << l;
        EXPECT_NE(std::string::npos, l.find("zeb-2222b000")) << l;
        EXPECT_EQ(std::string::npos, l.find("malformed")) << l;
        // Packet type 200 is a sender report and 201 a receiver report. A line starting "200,202"
        // adds one, a line starting "201,202" adds nothing.
        senderReports += l.find("200,") == 0 ? 1 : 0;
    }
    EXPECT_GT(senderReports, 0u) << "B's up channel sends, so it reports as a sender\n" << out;
}

// Every 10th RTP packet from B is lost on the way: A's reports show the loss
// for B's stream, and B's encoder entry shows what A reported back.
TEST(AudioCall, LossOnThePathShowsInTwoStatisticsReports)
{
    PartyConfig a;
    a.toneHz = 500;
    a.ssrc = 0x3333C000;
    a.peerSsrc = 0x4444D000;
    // The run has to be long enough for two statistics reports on each side, as both checks read
    // the second one. B runs 12600 - 11800 = 800 ms longer, so it is still sending while A
    // finishes.
    a.runMs = 11800;
    a.measureAtMs = 3000;
    PartyConfig b = PeerOf(a, 800);
    b.dropEveryNthRtp = 10;
    b.runMs = 12600;
    int childCode = -1;
    PartyResult r = RunCall(a, b,
                            [](const PartyResult &rb) {
                                // This guards the read of stats[1] below. The distinct codes tell
                                // the parent which step failed.
                                if (rb.stats.size() < 2) {
                                    return 1;
                                }
                                const _AUDIO_DOTDATA_STATISTICS &s = rb.stats[1];
                                if (s.stEnc.uiSsrc != 0x4444D000u || s.stEnc.ulSrcAudioBytesCount == 0) {
                                    return 2;
                                }
                                // A's receiver reports tell B of its loss.
                                return s.stEnc.ucSrcLossFormRtcp >= 5 && s.stEnc.ucSrcLossFormRtcp <= 16 ? 0 : 3;
                            },
                            childCode, "127.0.0.63", "127.0.0.64");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0, childCode) << "B: 1 too few reports, 2 encoder entry, 3 reported loss";
    // This has to be an ASSERT, because the loop indexes the first two reports.
    ASSERT_GE(r.stats.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const _AUDIO_DOTDATA_STATISTICS &s = r.stats[i];
        EXPECT_EQ(1u, s.uiUpCount);
        EXPECT_EQ(0x3333C000u, s.stEnc.uiSsrc) << "the encoder entry is the up stream's";
        EXPECT_GT(s.stEnc.ulSrcAudioBytesCount, 0u);
        EXPECT_GT(s.stEnc.usSrcAudioBitRate, 0u);
        EXPECT_GT(s.stEnc.uiSrcSndVEL, 0u);
        EXPECT_EQ(0u, s.stEnc.ucSrcLossFormRtcp) << "nothing of A's is lost";
        ASSERT_EQ(1u, s.uiDownCount);
        EXPECT_EQ(0x4444D000u, s.astDec[0].uiSsrc);
        // Dropping one packet in ten is a loss of 10 percent. The bounds of 6 and 14 allow for
        // where a report's interval happens to begin and end among the drops.
        EXPECT_GE(s.astDec[0].ucDstAudioRealLostRate, 6u) << "report " << i;
        EXPECT_LE(s.astDec[0].ucDstAudioRealLostRate, 14u) << "report " << i;
        EXPECT_GT(s.astDec[0].ulDstBytesReceived, 0u);
        EXPECT_GT(s.astDec[0].uiDstRcvVEL, 0u);
    }
    EXPECT_GT(r.stats[1].stEnc.ulSrcAudioBytesCount, r.stats[0].stEnc.ulSrcAudioBytesCount);
    EXPECT_TRUE(Near(r.sink.uiDominantHz, 800)) << "concealment keeps the tone";
}

// Builds the SRTP settings of one party. Key byte i is seed + 7 * i, so seed 3 gives 3, 10, 17 and
// seed 9 gives 9, 16, 23. Different seeds give different keys per direction, which makes a mix-up
// of send and receive show as a failed call.
_MEDIA_V_SRTP_PARAM Keys(u8 sendSeed, u8 recvSeed, u32 suite)
{
    _MEDIA_V_SRTP_PARAM k = {};
    k.stSend.uiCryptoSuite = suite;
    k.stRecv.uiCryptoSuite = suite;
    k.stSend.uiKeyLen = 30;
    k.stRecv.uiKeyLen = 30;
    for (int i = 0; i < 30; ++i) {
        k.stSend.aucMasterKey[i] = static_cast<u8>(sendSeed + i * 7);
        k.stRecv.aucMasterKey[i] = static_cast<u8>(recvSeed + i * 7);
    }
    // The one-byte MKI with value 1 is what the SRTP test looks for near the end of each packet,
    // so a change here has to be made there too.
    k.stSend.uiMkiLen = 1;
    k.stSend.uiMkiValue = 1;
    k.stRecv.uiMkiLen = 1;
    k.stRecv.uiMkiValue = 1;
    return k;
}

TEST(AudioCall, SrtpCallWithMkiBothWays)
{
    PartyConfig a;
    a.toneHz = 600;
    a.ssrc = 0x5555E000;
    a.peerSsrc = 0x6666F000;
    a.srtpOn = 1;
    a.srtp = Keys(3, 9, 2);
    // PeerOf copies A's keys along with the other settings. B's set has to be replaced by the
    // mirrored one, or each side would try to decrypt with the key it sends with.
    PartyConfig b = PeerOf(a, 1200);
    b.srtp = Keys(9, 3, 2);  // B's send key is A's receive key
    int childCode = -1;
    PartyResult r = RunCall(a, b,
                            [](const PartyResult &rb) {
                                return rb.sink.uiLevel > 300 && Near(rb.sink.uiDominantHz, 600) ? 0 : 1;
                            },
                            childCode, "127.0.0.65", "127.0.0.66");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0, childCode);
    EXPECT_GT(r.sink.uiLevel, 300u);
    EXPECT_TRUE(Near(r.sink.uiDominantHz, 1200)) << r.sink.uiDominantHz;
    ASSERT_FALSE(r.rtpIn.empty());
    // On the wire the payload is not plain Opus: 1-byte MKI and a 4-byte tag trail it.
    for (const auto &p : r.rtpIn) {
        // An RTP header of 12 bytes, the MKI of 1 and the tag of 4 make 17, so a longer packet has
        // at least one payload byte. The check also keeps the index below in range.
        ASSERT_GT(p.size(), 17u);
        // The MKI stands directly before the tag. In a packet of 100 bytes the tag fills bytes 96
        // to 99 and the MKI is byte 95.
        EXPECT_EQ(1, p[p.size() - 5]);
    }
}

TEST(AudioCall, RedundancyOnTheWireDecodesAsRfc2198)
{
    PartyConfig a;
    a.toneHz = 450;
    a.ssrc = 0x7777A000;
    a.peerSsrc = 0x8888B000;
    // Set before PeerOf, so B inherits the redundancy mode and payload type and both directions
    // carry it.
    a.redMode = 1;
    a.redPt = 127;
    PartyConfig b = PeerOf(a, 900);
    b.dropEveryNthRtp = 4;  // redundancy covers these
    int childCode = -1;
    PartyResult r = RunCall(a, b, [](const PartyResult &rb) { return Near(rb.sink.uiDominantHz, 450) ? 0 : 1; },
                            childCode, "127.0.0.67", "127.0.0.68");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0, childCode);
    EXPECT_TRUE(Near(r.sink.uiDominantHz, 900)) << r.sink.uiDominantHz;
    ASSERT_GE(r.rtpIn.size(), 20u);
    TempDir dir;
    std::string pcap = dir.path() + "/red.pcap";
    ASSERT_TRUE(peers::WritePcap(pcap, r.rtpIn, 40000, 40002));
    // The aggregator joins repeated values of one field within a packet and the separator stands
    // between fields. A packet with two blocks therefore starts "127;111;111/".
    std::string out = peers::RunTshark(pcap, "-X lua_script:'" + WriteLua(dir) +
                                                 "' -d udp.port==40002,rtp -d rtp.pt==127,rtp_rfc2198 -T fields "
                                                 "-E separator=/ -E aggregator=';' -e rtp.p_type -e rtp.block-length "
                                                 "-e frame.protocols -e _ws.malformed")
                          .text;
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(r.rtpIn.size(), lines.size()) << out;
    // "127;111;111;111;111 <block lengths> raw:ip:udp:rtp:opus:opus:opus:opus": the
    // RED payload type, then each block's type, and every block decodes as Opus.
    size_t withBlocks = 0;
    for (const std::string &l : lines) {
        EXPECT_EQ(0u, l.find("127;111")) << l;
        EXPECT_NE(std::string::npos, l.find("opus")) << l;
        EXPECT_EQ(std::string::npos, l.find("malformed")) << l;
        // Two 111 entries mean at least two blocks, so the packet holds an earlier frame besides
        // the current one. A lone block gives "127;111/" and is not counted.
        withBlocks += l.find("127;111;111") == 0 ? 1 : 0;
    }
    EXPECT_GT(withBlocks, lines.size() / 2) << "most packets carry earlier frames\n" << out;
}

// A host that leaves without closing: the session with its streams goes with
// MEDIA_Uninit, the engine stops, and a new start works (ASan: nothing leaks).
TEST(AudioLifecycle, UninitWithStreamsStillOpen)
{
    // The second round proves that MEDIA_Init works again after an uninit that had to clean up
    // open streams.
    for (int round = 0; round < 2; ++round) {
        _MediaInit mi = {};
        mi.uiLoadAudio = 1;
        mi.uiLoadVideo = 1;
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        unsigned sid = 0;
        ASSERT_EQ(0u, MEDIA_CreateSession(&sid));
        tagMEDIA_STREAM_PARAMS p = {};
        p.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
        p.uiSrtpOn = 1;
        p.stSrtp.stSend.uiCryptoSuite = 1;
        p.stSrtp.stSend.uiKeyLen = 30;
        p.stSrtp.stRecv = p.stSrtp.stSend;
        // This transport throws the packet away but reports its full length, so the library takes
        // each send as a success.
        p.pfnSendPkt = [](u32, _tagRtcMediaPktType, const char *, u32 len) { return static_cast<int>(len); };
        p.u.stAudio.uiCodec = 14;
        p.u.stAudio.uiPayloadType = 111;
        p.u.stAudio.uiSampleRate = 16;
        p.u.stAudio.uiSsrcFirst = 77;
        ASSERT_EQ(0u, MEDIA_OpenStream(sid, &p));
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {0, 77};  // RTCP only: the keep-alive thread runs too
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
        ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
        // The first value is the number of streams, so 88 and 99 are used and the two zeros are
        // filler.
        tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {2, {88, 99, 0, 0}};
        s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
        ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
        // The streams get time to run, so that the uninit has live work to stop and not only fresh
        // objects to free.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(0u, MEDIA_Uninit());
        u8 v = 0;
        EXPECT_NE(0, ZEB_GetMicVolume(&v)) << "the engine stopped";
    }
}

}  // namespace
