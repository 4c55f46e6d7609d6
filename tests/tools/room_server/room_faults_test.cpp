// Bad networks and hostile peers through the bundled room server: its relay
// faults and its crafted-packet hook as a member's UDP sockets see them, and
// two sample hosts whose video has to get through them.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The document is freed when the returned pointer goes out of scope, so the cJSON nodes that At
// hands out must not outlive it. Text that is not JSON gives a null pointer, which callers check.
Json Parse(const std::string &text)
{
    return Json(cJSON_Parse(text.c_str()), &cJSON_Delete);
}

// Follows the keys one level at a time. cJSON returns null for a missing key and also for a lookup
// on null, so a gap anywhere in the path ends as null without a check at each step. The node still
// belongs to the document.
const cJSON *At(const cJSON *o, const std::vector<const char *> &path)
{
    for (const char *k : path) {
        o = cJSON_GetObjectItemCaseSensitive(o, k);
    }
    return o;
}

std::string Base64(const unsigned char *b, size_t n)
{
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the extra byte. A 30-byte key takes 4 * 10 + 1 = 41 bytes, of which 40 are
    // returned.
    std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
    int len = EVP_EncodeBlock(out.data(), b, int(n));
    return std::string(reinterpret_cast<char *>(out.data()), size_t(len));
}

std::vector<unsigned char> Unbase64(const std::string &t)
{
    std::vector<unsigned char> out(t.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(t.data()), int(t.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each
    // trailing '='. "QQ==" decodes to 3 and is cut to 1, while a 40-character key without padding
    // stays at 30. Text that cannot be decoded gives an empty vector.
    out.resize(n < 0 ? 0 : size_t(n) - (t.size() >= 2 && t[t.size() - 2] == '=' ? 2 : t.back() == '=' ? 1 : 0));
    return out;
}

// Reads in network byte order. The caller must have checked that at + 4 bytes are there, as the
// inject test does with its minimum of 12 before it reads the SSRC at offset 8.
uint32_t Be32(const std::vector<unsigned char> &p, size_t at)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

uint16_t Be16(const std::vector<unsigned char> &p, size_t at)
{
    return uint16_t((p[at] << 8) | p[at + 1]);
}

// Builds a 12-byte RTP header and 40 bytes of filler. 0x80 is RTP version 2 without padding,
// extension or contributing sources, the marker bit stays clear for a payload type below 128, and
// the timestamp is zero.
std::vector<unsigned char> Rtp(uint32_t ssrc, uint16_t seq, uint8_t pt)
{
    std::vector<unsigned char> p(52, 0xAB);
    p[0] = 0x80;
    p[1] = pt;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    memset(&p[4], 0, 4);
    p[8] = uint8_t(ssrc >> 24);
    p[9] = uint8_t(ssrc >> 16);
    p[10] = uint8_t(ssrc >> 8);
    p[11] = uint8_t(ssrc);
    return p;
}

// SRTP contexts of the test's own (key identifier 1, as members send).
srtp_t Session(const std::vector<unsigned char> &key, bool inbound)
{
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    // The libsrtp key structure takes a non-const pointer, so it gets a copy. The copy, the
    // identifier and the key list need to live only until srtp_create returns, because the library
    // keeps its own.
    std::vector<unsigned char> k = key;
    unsigned char mki = 1;
    srtp_master_key_t master = {k.data(), &mki, 1};
    srtp_master_key_t *keys[1] = {&master};
    policy.keys = keys;
    policy.num_master_keys = 1;
    // The replay window must be wider than the largest protected jump. After a crafted packet 3000
    // ahead of number 7 the context has seen 3007, and the stream's next packet, 8, lies 2999
    // behind it: inside 4096, but far outside libsrtp's default of 128.
    policy.window_size = 4096;
    srtp_t s = nullptr;
    // A null result stands for failure. The caller owns the context and releases it with
    // srtp_dealloc.
    return srtp_create(&s, &policy) == srtp_err_status_ok ? s : nullptr;
}

// ------------------------------------------------------------------ the hooks on the wire

// A member as the test plays it: signalling on a WebSocket, media on its own UDP sockets.
struct Member {
    std::string user;
    WsClientPeer ws;
    std::string session;
    // The server's answer to JOIN is kept whole, since the inject test later reads from it the key
    // that protects packets towards this member.
    Json answer{nullptr, &cJSON_Delete};
    int udp[4] = {-1, -1, -1, -1};  // audio RTP, audio RTCP, video RTP, video RTCP
    uint16_t serverPort[4] = {0, 0, 0, 0};
    // The key this member sends with; it stays empty when the member joined without SRTP.
    std::vector<unsigned char> key;

    ~Member()
    {
        // Join opens the sockets one by one and may stop halfway, so those still at -1 are
        // skipped.
        for (int fd : udp) {
            if (fd >= 0) close(fd);
        }
    }
};

class RoomHooks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(srtp_init(), srtp_err_status_ok); }

    // Takes a member from nothing to ready for media: connect, read the session id, send JOIN,
    // note the server's ports, then show the server each UDP socket. The ASSERT macros need a void
    // function, so results are left in the Member. The caller sets m.user and starts the server
    // first.
    void Join(Member &m, bool srtp)
    {
        std::string url = "ws://" + server_.Address() + ":" + std::to_string(server_.Port()) + "/v1/rtc/room1?appid=app1&userid=" +
                          m.user + "&signature=sig&ctime=1";
        ASSERT_TRUE(m.ws.Start(url));
        Json cfg = Parse(m.ws.NextText(5000));
        ASSERT_NE(cfg, nullptr);
        const cJSON *sid = At(cfg.get(), {"sessionid"});
        ASSERT_TRUE(cJSON_IsString(sid));
        m.session = sid->valuestring;
        std::string crypto = R"({"type": "no-encrypted"})";
        if (srtp) {
            // AES-128 in SRTP takes a 16-byte key and a 14-byte salt as one block of 30 bytes. The
            // test invents it and announces it in the description, so the server can decrypt what
            // this member sends.
            m.key.resize(30);
            RAND_bytes(m.key.data(), 30);
            crypto = R"({"type": "encrypted", "method": "AES128-80", "key": ")" + Base64(m.key.data(), 30) + "\"}";
        }
        // Ports 5000 and 5002 are only announced. The sockets below are bound to other ports, and
        // the server finds them from the packets they send.
        std::string sdp = R"({"address": "127.0.0.1", "bandwidths": 4096000, "crypto": )" + crypto +
                          R"(, "audio": {"port": 5000, "codecs": [{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 116}],
                             "bandwidth": 64000, "direct": "sendrecv", "recv-ssrc-range": "200-203", "send-ssrc-range": "100-100"},
                             "video": {"port": 5002, "bandwidth": 4096000, "content": "main", "codecs": [{"codec": "H264HP", "pt": 109}],
                             "max-fs": 900, "max-mbps": 27000, "recv-ssrc-range": "1200-1300", "send-ssrc-range": "1000-1100",
                             "direct": "sendrecv", "sec-cap": "sec3.0"}})";
        ASSERT_TRUE(m.ws.SendText(R"({"type": "JOIN", "roomid": "room1", "nickname": "n", "userid": ")" + m.user +
                                  R"(", "sessionid": ")" + m.session + R"(", "requestid": "j-)" + m.user +
                                  R"(", "default_watch": 0, "version": "v1", "userAgent": 1, "body": {"sdp": )" + sdp +
                                  R"(, "upstreams": [{"width": 640, "height": 360, "alwaysend": 0}]}})"));
        m.answer = Parse(m.ws.NextText(5000));
        ASSERT_NE(m.answer, nullptr);
        const cJSON *video = At(m.answer.get(), {"body", "sdp", "video", "port"});
        const cJSON *audio = At(m.answer.get(), {"body", "sdp", "audio", "port"});
        ASSERT_TRUE(cJSON_IsNumber(video) && cJSON_IsNumber(audio));
        m.serverPort[0] = uint16_t(audio->valuedouble);
        // RTCP uses the port after its RTP port, for audio and video alike, so the answer needs to
        // name only the two RTP ports.
        m.serverPort[1] = uint16_t(m.serverPort[0] + 1);
        m.serverPort[2] = uint16_t(video->valuedouble);
        m.serverPort[3] = uint16_t(m.serverPort[2] + 1);
        // The index k means the same in udp and serverPort: even for RTP, odd for RTCP, audio
        // before video.
        for (int k = 0; k < 4; k++) {
            m.udp[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
            // The port in sa is still zero, so the kernel picks a free one and several members can
            // run on one machine.
            ASSERT_EQ(bind(m.udp[k], reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
            unsigned char keepAlive[12] = {0x78, 0x80};
            // The server can send to a socket only once it has seen where that socket's packets
            // come from. RTP sockets send 12 bytes and RTCP sockets 8. Waiting for the learned
            // event after each one makes sure media relayed later has somewhere to go.
            SendUdp(m, k, keepAlive, k % 2 == 0 ? 12 : 8);
            ASSERT_FALSE(server_.WaitEventWith("learned", "\"user\": \"" + m.user + "\"", 5000).empty());
        }
    }

    // bob watches alice's video as SSRC 1200.
    void Watch(Member &watcher)
    {
        ASSERT_TRUE(watcher.ws.SendText(R"({"type": "WATCH", "roomid": "room1", "userid": ")" + watcher.user +
                                        R"(", "sessionid": ")" + watcher.session +
                                        R"(", "requestid": "w-1", "body": {"streams": [{"userid": "alice", "ssrc": 1200, "width": 640, "height": 360}]}})"));
        // Other messages may arrive ahead of the response, so up to 20 texts are read and those of
        // another type dropped. A timeout or unreadable text ends the wait at once.
        for (int i = 0; i < 20; i++) {
            Json j = Parse(watcher.ws.NextText(5000));
            ASSERT_NE(j, nullptr) << "no watch response";
            const cJSON *t = At(j.get(), {"type"});
            if (cJSON_IsString(t) && std::string(t->valuestring) == "RESPONSE") return;
        }
        FAIL() << "no watch response";
    }

    // Sends from the member's socket k to the server port of the same index, so audio and video,
    // RTP and RTCP, stay on their own pairs. A datagram must go out whole.
    void SendUdp(Member &m, int k, const unsigned char *p, size_t n)
    {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m.serverPort[k]);
        inet_pton(AF_INET, server_.Address().c_str(), &to.sin_addr);
        ASSERT_EQ(sendto(m.udp[k], p, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)), ssize_t(n));
    }

    // Returns one datagram, or an empty vector when none came in time or the read failed. Tests
    // use the empty result both as a failure and, with a short timeout, as proof that a packet was
    // dropped.
    std::vector<unsigned char> RecvUdp(Member &m, int k, int timeoutMs = 3000)
    {
        pollfd p = {m.udp[k], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<unsigned char> buf(2048);
        ssize_t n = recv(m.udp[k], buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }

    RoomServerPeer server_;
};

// One row of the inject test. srtp decides how both members join, protect whether the crafted
// packet is to be encrypted, jump the signed distance from the live number, and count how many
// packets follow with consecutive numbers.
struct InjectCase {
    const char *name;
    bool srtp;
    bool protect;
    int jump;
    unsigned count;
};

class RoomInject : public RoomHooks, public ::testing::WithParamInterface<InjectCase> {};

// The crafted packet carries the live stream's SSRC and its highest sequence
// number plus the jump; protected, it authenticates with the member's real
// receive context right after the relayed stream, and the relay's own
// context goes on protecting the stream.
TEST_P(RoomInject, CarriesTheLiveSsrcAndSequencePlusTheJump)
{
    const InjectCase &c = GetParam();
    ASSERT_TRUE(server_.Start());
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, c.srtp);
    Join(b, c.srtp);
    Watch(b);
    // Alice's packets are protected with the key she announced herself. Bob's side uses another
    // key, the one in the server's answer to him, so a packet that passes shows the server
    // decrypted and encrypted again.
    srtp_t send = c.srtp ? Session(a.key, false) : nullptr;
    srtp_t recv = nullptr;
    if (c.srtp) {
        const cJSON *k = At(b.answer.get(), {"body", "sdp", "crypto", "key"});
        ASSERT_TRUE(cJSON_IsString(k));
        recv = Session(Unbase64(k->valuestring), true);
        ASSERT_NE(recv, nullptr);
    }
    // Sends one packet as alice and checks that it reaches bob with its sequence number unchanged.
    // Every relayed packet also goes through bob's receive context, which has to follow the stream
    // to count the wrap after 65535.
    auto relay = [&](uint16_t seq) {
        std::vector<unsigned char> pkt = Rtp(1000, seq, 109);
        int len = int(pkt.size());
        // srtp_protect_mki appends in place and raises len to the real size: 52 bytes become 63
        // with a 10-byte tag and a 1-byte key identifier. Without SRTP len stays 52 and the spare
        // room is not sent.
        pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN);
        if (send != nullptr) {
            ASSERT_EQ(srtp_protect_mki(send, pkt.data(), &len, 1, 0), srtp_err_status_ok);
        }
        SendUdp(a, 2, pkt.data(), size_t(len));
        std::vector<unsigned char> got = RecvUdp(b, 2);
        ASSERT_FALSE(got.empty()) << "packet " << seq << " not relayed";
        int glen = int(got.size());
        if (recv != nullptr) {
            ASSERT_EQ(srtp_unprotect_mki(recv, got.data(), &glen, 1), srtp_err_status_ok);
        }
        EXPECT_EQ(Be16(got, 2), seq);
    };
    // Up to 65535, then a resend of an older one: the live number is the highest.
    relay(65534);
    relay(65535);
    // From 65535 to 7 is a step of 8 forwards across the wrap, so 7 becomes the live number
    // although it is numerically smaller.
    relay(7);
    // Number 3 is 4 behind the live number and must not replace it. The injected event below has
    // to report 7, not 3 and not 65535.
    relay(3);
    // The protect field is written only to switch protection off; otherwise the server's default
    // applies. The last row sends jump 50, count 1 and protect false.
    server_.Command(R"({"cmd": "inject", "user": "bob", "jump": )" + std::to_string(c.jump) + R"(, "count": )" +
                    std::to_string(c.count) + (c.protect ? "" : R"(, "protect": false)") + "}");
    std::string ev = server_.WaitEvent("injected", 5000);
    ASSERT_FALSE(ev.empty()) << "no injected event";
    EXPECT_EQ(JsonInt(ev, "live_seq"), 7);
    for (unsigned k = 0; k < c.count; k++) {
        std::vector<unsigned char> got = RecvUdp(b, 2);
        ASSERT_GE(got.size(), 12u) << "crafted packet " << k << " did not come";
        EXPECT_EQ(Be32(got, 8), 1200u) << "the SSRC bob knows the stream by";
        // The sum is cut to 16 bits as on the wire. A jump of -30000 from 7 gives -29993, which is
        // 35543, and the second packet of that row carries 35544.
        EXPECT_EQ(Be16(got, 2), uint16_t(7 + c.jump + int(k)));
        if (recv != nullptr) {
            int glen = int(got.size());
            srtp_err_status_t st = srtp_unprotect_mki(recv, got.data(), &glen, 1);
            if (c.protect) {
                EXPECT_EQ(st, srtp_err_status_ok) << "not protected with the key towards bob";
            } else {
                // A packet sent in the clear has no valid tag, so bob's real receive context must
                // reject it.
                EXPECT_NE(st, srtp_err_status_ok);
            }
        }
    }
    // The stream goes on with the number after the live one, as if nothing had been injected.
    // Under SRTP this also shows that the crafted packet did not upset the keys or counters on the
    // way to bob.
    relay(8);
    if (send != nullptr) srtp_dealloc(send);
    if (recv != nullptr) srtp_dealloc(recv);
}

// 30000 stays below 32768, half the 16-bit range, so it still reads as ahead, and -30000 as
// behind. Protected jumps are kept under the receive context's window of 4096. Names become part
// of the test names and may hold only letters and digits.
const InjectCase kInjectCases[] = {
    {"Plain", false, true, 30000, 1},
    {"PlainBackwards", false, true, -30000, 2},
    {"Protected", true, true, 3000, 1},
    {"ProtectedPair", true, true, 100, 2},
    {"UnprotectedOnSrtp", true, false, 50, 1},
};
INSTANTIATE_TEST_SUITE_P(Room, RoomInject, ::testing::ValuesIn(kInjectCases),
                         [](const ::testing::TestParamInfo<InjectCase> &i) { return std::string(i.param.name); });

TEST_F(RoomHooks, InjectWithoutALiveStreamIsRefused)
{
    ASSERT_TRUE(server_.Start());
    Member b;
    b.user = "bob";
    Join(b, false);
    // Bob has joined but watches nobody and no video has been sent, so the server has no SSRC or
    // sequence number to build on and must answer with an error instead of a packet.
    server_.Command(R"({"cmd": "inject", "user": "bob", "jump": 10})");
    std::string ev = server_.WaitEvent("error", 5000);
    EXPECT_NE(ev.find("no video relayed to bob"), std::string::npos) << ev;
}

// Faults: loss drops what it touches and only that; jitter lets packets
// overtake each other but loses none.
TEST_F(RoomHooks, FaultsTouchTheChosenMediaOnly)
{
    // At 100 percent loss the outcome does not depend on chance: a single video packet is enough
    // to show the drop, and a single audio packet to show that audio is spared.
    ASSERT_TRUE(server_.Start({"--fault-loss", "100", "--fault-media", "video"}));
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, false);
    Join(b, false);
    Watch(b);
    std::vector<unsigned char> audio = Rtp(100, 1, 116);
    SendUdp(a, 0, audio.data(), audio.size());
    EXPECT_EQ(RecvUdp(b, 0).size(), audio.size()) << "audio is not touched";
    std::vector<unsigned char> video = Rtp(1000, 1, 109);
    SendUdp(a, 2, video.data(), video.size());
    EXPECT_TRUE(RecvUdp(b, 2, 300).empty()) << "video is all lost";

    // This command names no loss, yet all 60 packets are expected below, so the test relies on the
    // new settings replacing the earlier ones. The wait for the faults event keeps packets from
    // being sent under the old ones.
    server_.Command(R"({"cmd": "faults", "jitter": 40, "delay": 40, "media": "video", "seed": 3})");
    ASSERT_FALSE(server_.WaitEvent("faults", 5000).empty());
    const int n = 60;
    for (int s = 0; s < n; s++) {
        video = Rtp(1000, uint16_t(100 + s), 109);
        SendUdp(a, 2, video.data(), video.size());
    }
    std::vector<int> order;
    std::set<int> seen;
    // Runs until 60 different numbers, 100 to 159, have come. The set counts distinct packets, so
    // a repeated one could not hide a missing one, while the vector keeps the order of arrival for
    // the check below.
    while (seen.size() < size_t(n)) {
        std::vector<unsigned char> got = RecvUdp(b, 2, 5000);
        ASSERT_FALSE(got.empty()) << "lost under jitter alone, after " << seen.size();
        order.push_back(Be16(got, 2));
        seen.insert(Be16(got, 2));
    }
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << "60 packets within 80 ms of jitter kept their order";
    EXPECT_EQ(seen.size(), size_t(n));

    // A media name the server does not know must be refused with an error.
    server_.Command(R"({"cmd": "faults", "media": "sound"})");
    EXPECT_FALSE(server_.WaitEvent("error", 5000).empty());
}

// ------------------------------------------------------------------ video through them, end to end

// One sample host as a child process.
class Host {
public:
    ~Host()
    {
        // The child is stopped before its log directory is removed, so it cannot write there
        // during the removal. The directory name is empty if Start did not get far enough to make
        // one.
        child_.Stop();
        if (!logDir_.empty()) (void)!system(("rm -rf '" + logDir_ + "'").c_str());
    }
    bool Start(const std::string &server, const std::string &user, std::vector<std::string> extra)
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal. Each host gets a directory of its own.
        char dir[] = "/tmp/parley-faults-log-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        logDir_ = dir;
        std::vector<std::string> argv = {peers::BinaryPath("tools/sample_host/sample_host"),
                                         "--server", server, "--room", "room1", "--user", user, "--log-dir", logDir_,
                                         "--video", "--report-ms", "500", "--seconds", "240"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return child_.Start(argv);
    }
    // Consumes output up to and including the matching line, so later calls see only what follows.
    // The timeout applies to each line afresh, and a host that keeps printing can hold the wait
    // for longer than timeoutMs.
    bool WaitFor(const std::string &needle, int timeoutMs)
    {
        std::string line;
        while (child_.ReadLine(&line, timeoutMs)) {
            all_ += line + "\n";
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    // The next report of the video shown: frames so far and the sender's frame
    // counter in the last one. False when none came in time.
    struct Video {
        unsigned frames = 0;
        unsigned counter = 0;
        bool haveCounter = false;
        std::chrono::steady_clock::time_point at;
    };
    bool NextVideo(Video *v)
    {
        std::string line;
        while (child_.ReadLine(&line, 15000)) {
            all_ += line + "\n";
            // Lines that are not video reports are kept for failure messages and skipped.
            size_t at = line.find("video from=");
            size_t fr = line.find(" frames=");
            if (at == std::string::npos || fr == std::string::npos) continue;
            char counter[16] = "";
            // Cleared first, so a line that does not parse cannot leave the previous report's
            // number in place.
            v->frames = 0;
            (void)sscanf(line.c_str() + fr, " frames=%u size=%*s counter=%15s", &v->frames, counter);
            // The counter may be missing or shown as '?'. A report ending in "frames=42
            // size=640x360 counter=57" gives 42 and 57; with "counter=?" the frames still count
            // but haveCounter is false.
            v->haveCounter = counter[0] != '\0' && counter[0] != '?';
            v->counter = v->haveCounter ? unsigned(strtoul(counter, nullptr, 10)) : 0;
            v->at = std::chrono::steady_clock::now();
            return true;
        }
        return false;
    }
    const std::string &All() const { return all_; }

private:
    peers::ChildProcess child_;
    std::string all_;
    std::string logDir_;
};

// A call of alice and bob through the server; bob shows alice's video.
class VideoCall : public ::testing::Test {
protected:
    void Start(bool srtp)
    {
        ASSERT_TRUE(server_.Start());
        std::vector<std::string> extra;
        if (srtp) extra.push_back("--srtp");
        ASSERT_TRUE(alice_.Start(server_.Address(), "alice", extra));
        ASSERT_TRUE(alice_.WaitFor("joined room=room1 user=alice", 15000)) << alice_.All();
        ASSERT_TRUE(bob_.Start(server_.Address(), "bob", extra));
        if (srtp) {
            // Makes sure the SRTP rows really run encrypted, since video would flow just as well
            // if the option had no effect.
            std::string join = server_.WaitEventWith("join", "\"user\": \"bob\"", 15000);
            ASSERT_NE(join.find("\"srtp\": true"), std::string::npos) << join;
        }
        // Flowing: two reports with frames, the second with more.
        Host::Video v;
        unsigned first = 0;
        // One non-zero report could be a single frame that then stands still, so a later report
        // must show more. Reports with no frames yet are passed over, up to 80 reports in all.
        for (int i = 0; i < 80; i++) {
            ASSERT_TRUE(bob_.NextVideo(&v)) << bob_.All();
            if (v.frames == 0) continue;
            if (first == 0) {
                first = v.frames;
            } else if (v.frames > first) {
                return;
            }
        }
        FAIL() << "alice's video never flowed to bob\n" << bob_.All();
    }

    RoomServerPeer server_;
    Host alice_, bob_;
};

struct FaultRow {
    const char *name;
    const char *command;  // the faults command, null for none
    double goalFps;       // what the row should hold (printed, not asserted)
    unsigned floorPct;    // of alice's frames, at least this many shown (asserted)
};

class VideoFaults : public VideoCall, public ::testing::WithParamInterface<FaultRow> {};

// Under each fault the video keeps coming: over a dozen reports bob shows a
// clear share of the frames alice sent meanwhile (her pattern's counter says
// how many she sent). The frame rate is printed against the row's goal.
TEST_P(VideoFaults, MostFramesGetThrough)
{
    const FaultRow &row = GetParam();
    Start(false);
    // The row without a command measures the undisturbed call, as a baseline for the others.
    if (row.command != nullptr) {
        server_.Command(row.command);
        ASSERT_FALSE(server_.WaitEvent("faults", 5000).empty());
    }
    Host::Video v, from;
    // A few reports to settle into the fault, then the window.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(bob_.NextVideo(&v)) << bob_.All();
    // The window opens at the first report with a readable counter, because the number of frames
    // sent is a difference of two counters.
    for (int i = 0; i < 40 && !(from.haveCounter); i++) ASSERT_TRUE(bob_.NextVideo(&from)) << bob_.All();
    ASSERT_TRUE(from.haveCounter) << bob_.All();
    Host::Video to = from;
    // Since to starts as a copy of from, its counter is already valid, and i < 12 is what forces a
    // dozen reports. After that, reading goes on only until the last report has a counter, at most
    // 40 reports.
    for (int i = 0; i < 40 && (i < 12 || !to.haveCounter); i++) ASSERT_TRUE(bob_.NextVideo(&to)) << bob_.All();
    ASSERT_TRUE(to.haveCounter) << bob_.All();
    unsigned shown = to.frames - from.frames;
    unsigned sent = to.counter - from.counter;
    double secs = std::chrono::duration<double>(to.at - from.at).count();
    printf("[ fault row %s ] %u frames shown in %.1f s: %.1f fps (goal %.0f); alice sent %u: %.0f %% got through\n",
           row.name, shown, secs, secs > 0 ? shown / secs : 0.0, row.goalFps, sent, sent ? 100.0 * shown / sent : 0.0);
    // If alice had stopped, both differences would be zero and the share check below would pass
    // with 0 >= 0. This check rules that out.
    EXPECT_GE(sent, 30u) << "alice's video did not move on\n" << bob_.All();
    // Compares by multiplying, which avoids dividing and rounding. With 180 frames sent, a floor
    // of 50 needs 90 shown, and a floor of 33 needs 60, since 59 * 100 is less than 5940.
    EXPECT_GE(shown * 100, sent * row.floorPct) << "fewer than " << row.floorPct << " % of alice's frames shown\n"
                                                << bob_.All();
}

const FaultRow kFaultRows[] = {
    {"None", nullptr, 30, 50},
    {"Jitter100", R"({"cmd": "faults", "delay": 100, "jitter": 100, "media": "video", "seed": 11})", 24, 50},
    {"Reorder25", R"({"cmd": "faults", "reorder": 25, "reorder_ms": 10, "media": "video", "seed": 12})", 27, 50},
    // Each loss that no resend repairs costs up to a second (the sender gives
    // a key frame at most once a second): a lower floor.
    {"Loss5", R"({"cmd": "faults", "loss": 5, "media": "video", "seed": 13})", 26, 33},
};
INSTANTIATE_TEST_SUITE_P(Room, VideoFaults, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow> &i) { return std::string(i.param.name); });

struct JumpCase {
    const char *name;
    bool srtp;
    int jump;
};

class VideoJump : public VideoCall, public ::testing::WithParamInterface<JumpCase> {};

// One packet with the live SSRC and the live sequence number plus a jump:
// the video goes on (30 more frames shown within 16 reports), where it once
// froze for the time the sender takes to send that many packets.
TEST_P(VideoJump, VideoKeepsFlowingAfterASequenceJump)
{
    const JumpCase &c = GetParam();
    Start(c.srtp);
    Host::Video v;
    ASSERT_TRUE(bob_.NextVideo(&v)) << bob_.All();
    server_.Command(R"({"cmd": "inject", "user": "bob", "jump": )" + std::to_string(c.jump) + "}");
    std::string ev = server_.WaitEvent("injected", 5000);
    ASSERT_FALSE(ev.empty()) << "no injected event";
    // No protect field is sent, so the server chooses by itself: it must protect the crafted
    // packet exactly when the call uses SRTP. An unprotected one would be rejected by bob's host
    // and the row would test nothing.
    EXPECT_EQ(ev.find("\"protected\": true") != std::string::npos, c.srtp) << ev;
    Host::Video after;
    ASSERT_TRUE(bob_.NextVideo(&after)) << bob_.All();
    unsigned base = after.frames;
    int reports = 0;
    // Stops as soon as 30 more frames are shown, so a healthy call ends early and only a frozen
    // one uses up all 16 reports.
    while (after.frames < base + 30 && reports < 16) {
        ASSERT_TRUE(bob_.NextVideo(&after)) << bob_.All();
        reports++;
    }
    printf("[ jump %s ] %u more frames in the %d reports after the jump\n", c.name, after.frames - base, reports);
    EXPECT_GE(after.frames, base + 30) << "video froze after a jump of " << c.jump << "\n" << bob_.All();
}

// All jumps lie below 32768, so the receiver takes the crafted packet as newer than the stream,
// and the real packets after it look late.
const JumpCase kJumpCases[] = {
    {"Ahead1000", false, 1000},
    {"Ahead30000", false, 30000},
    {"SrtpAhead3000", true, 3000},
};
INSTANTIATE_TEST_SUITE_P(Room, VideoJump, ::testing::ValuesIn(kJumpCases),
                         [](const ::testing::TestParamInfo<JumpCase> &i) { return std::string(i.param.name); });

}  // namespace
