// Two-party calls over real UDP on loopback: who hears whom, what the wire
// carries (decoded by tshark), statistics under loss and SRTP end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio_call_util.h"

using namespace calltest;

namespace {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/parley-call-XXXXXX";
        char *p = mkdtemp(tmpl);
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
    std::ofstream(path) << "DissectorTable.get(\"rtp.pt\"):add(111, Dissector.get(\"opus\"))\n";
    return path;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) {
        if (!l.empty()) {
            out.push_back(l);
        }
    }
    return out;
}

TEST(AudioCall, EachSideHearsTheOtherAndTheWireIsRtpOpus)
{
    PartyConfig a;
    a.toneHz = 440;
    a.ssrc = 0x1111A000;
    a.peerSsrc = 0x2222B000;
    PartyConfig b = a;
    b.toneHz = 1000;
    b.ssrc = a.peerSsrc;
    b.peerSsrc = a.ssrc;
    int childCode = -1;
    PartyResult r = RunCall(a, b,
                            [](const PartyResult &rb) {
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
    ASSERT_GE(r.rtpIn.size(), 50u);

    TempDir dir;
    std::string pcap = dir.path() + "/b_to_a.pcap";
    ASSERT_TRUE(WritePcap(pcap, r.rtpIn, 40000, 40002));
    std::string out = RunCommand("tshark -r '" + pcap + "' -X lua_script:'" + WriteLua(dir) +
                                 "' -d udp.port==40002,rtp -T fields -E separator=, -e rtp.version -e rtp.p_type "
                                 "-e rtp.ssrc -e frame.protocols -e _ws.malformed 2>/dev/null");
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(r.rtpIn.size(), lines.size()) << out;
    for (const std::string &l : lines) {
        EXPECT_EQ(0u, l.find("2,111,0x2222b000,raw:ip:udp:rtp:opus")) << l;
        EXPECT_EQ(std::string::npos, l.find("malformed")) << l;
    }
    // The RTCP B sent decodes as RTCP with B as the sender.
    ASSERT_FALSE(r.rtcpIn.empty());
    std::string rpcap = dir.path() + "/rtcp.pcap";
    ASSERT_TRUE(WritePcap(rpcap, r.rtcpIn, 40001, 40003));
    out = RunCommand("tshark -r '" + rpcap + "' -d udp.port==40003,rtcp -T fields -E separator=, -e rtcp.pt "
                     "-e rtcp.senderssrc -e _ws.malformed 2>/dev/null");
    lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    for (const std::string &l : lines) {
        EXPECT_NE(std::string::npos, l.find("0x2222b000")) << l;
        EXPECT_EQ(std::string::npos, l.find("malformed")) << l;
    }
}

}  // namespace
