// The room server as a client sees it: the signalling texts it answers with,
// each scripted mode, and the RTP/RTCP it relays between members.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ws_peer.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The deleter travels with the pointer, so every Json frees its tree when it goes out of scope.
// Text that is not valid JSON gives a null Json. An empty string, which NextText hands back when
// nothing came in time, does too, so a null check after Parse(NextText(...)) covers both a silent
// server and a malformed answer.
Json Parse(const std::string &text)
{
    return Json(cJSON_Parse(text.c_str()), &cJSON_Delete);
}

// Follows object member names from o downwards. cJSON_GetObjectItemCaseSensitive answers null for
// a null object, so a name missing early in the path simply carries null to the end and needs no
// check on the way. It does not step into arrays; callers fetch the element with
// cJSON_GetArrayItem and start a new path there. The result points into the tree of o and must not
// outlive the Json that owns it.
const cJSON *At(const cJSON *o, const std::vector<const char *> &path)
{
    for (const char *k : path) {
        o = cJSON_GetObjectItemCaseSensitive(o, k);
    }
    return o;
}

// A missing member, a member that is not a string and an empty string all come back as "". A test
// that needs to tell these apart has to look at the result of At.
std::string Text(const cJSON *o, const std::vector<const char *> &path)
{
    const cJSON *it = At(o, path);
    return cJSON_IsString(it) ? it->valuestring : "";
}

// Reads valuedouble because cJSON clamps valueint to the range of int. The default of -1 stands
// for a missing or non-numeric member, so comparing with an expected 200 or 403 fails clearly when
// the field is absent.
long Number(const cJSON *o, const std::vector<const char *> &path, long dflt = -1)
{
    const cJSON *it = At(o, path);
    return cJSON_IsNumber(it) ? long(it->valuedouble) : dflt;
}

std::string Base64(const unsigned char *b, size_t n)
{
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL. For a 30 byte key that is 4 * 10 + 1 = 41 bytes of room. The returned
    // length, 40 here, leaves the NUL out, so the string is cut to it.
    std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
    int len = EVP_EncodeBlock(out.data(), b, int(n));
    return std::string(reinterpret_cast<char *>(out.data()), size_t(len));
}

std::vector<unsigned char> Unbase64(const std::string &t)
{
    std::vector<unsigned char> out(t.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(t.data()), int(t.size()));
    // EVP_DecodeBlock returns whole groups of 3 bytes and counts padding as zero bytes, so one
    // byte is taken off for each '=' at the end. "QQ==" decodes to 3 and is cut to 1, while the 40
    // characters of a 30 byte key have no padding and stay at 30. A negative result means the text
    // was not Base64, and the vector is then empty.
    out.resize(n < 0 ? 0 : size_t(n) - (t.size() >= 2 && t[t.size() - 2] == '=' ? 2 : t.back() == '=' ? 1 : 0));
    return out;
}

// The media description a client sends: default ranges and codecs.
std::string ClientSdp(const std::string &key64, bool video = true)
{
    // An empty key64 is the switch for plain RTP: the offer then says "no-encrypted" and carries
    // no key. JoinText relies on this when it is called without srtp.
    std::string crypto = key64.empty() ? R"({"type": "no-encrypted"})"
                                        : R"({"type": "encrypted", "method": "AES128-80", "key": ")" + key64 + "\"}";
    // The object is left open here, so the video part can be appended and the closing brace is
    // added on return. The SSRC ranges are the client's view and the tests count on their numbers:
    // a member sends audio as 100 and video from 1000 up, and hears others as 200 to 203 and sees
    // them from 1200 up.
    std::string sdp = R"({"address": "127.0.0.1", "bandwidths": 4096000, "crypto": )" + crypto +
                      R"(, "audio": {"port": 5000, "codecs": [{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 116}],
                         "bandwidth": 64000, "direct": "sendrecv", "recv-ssrc-range": "200-203", "send-ssrc-range": "100-100"})";
    if (video) {
        sdp += R"(, "video": {"port": 5002, "bandwidth": 4096000, "content": "main", "codecs": [{"codec": "H264HP", "pt": 109}],
                  "max-fs": 900, "max-mbps": 27000, "recv-ssrc-range": "1200-1300", "send-ssrc-range": "1000-1100",
                  "direct": "sendrecv", "sec-cap": "sec3.0"})";
    }
    return sdp + "}";
}

// One member as the test plays it: its WebSocket and its four UDP sockets.
struct Member {
    std::string user;
    WsClientPeer ws;
    std::string session;
    // A unique_ptr whose deleter is a function pointer has no default constructor, so the deleter
    // has to be named even for an empty answer. Join fills this in, and pointers taken with At
    // stay good only until it is replaced.
    Json answer{nullptr, &cJSON_Delete};
    // The index k means the same path here and in serverPort, and it is the k that SendUdp and
    // RecvUdp take. Even numbers are RTP and odd ones RTCP. The -1 marks a socket not opened yet,
    // which the destructor skips.
    int udp[4] = {-1, -1, -1, -1};  // audio RTP, audio RTCP, video RTP, video RTCP
    // Kept in host byte order; SendUdp converts. The values are set by Join from its answer, so
    // nothing can be sent before the member has joined.
    uint16_t serverPort[4] = {0, 0, 0, 0};
    std::vector<unsigned char> key;  // what the member protects with

    // The unique_ptr member keeps a Member from being copied, so each descriptor has one owner and
    // is closed once.
    ~Member()
    {
        for (int fd : udp) {
            if (fd >= 0) close(fd);
        }
    }
};

// The helpers build on each other in a fixed order: StartServer, then Connect, which fills the
// session, then JoinText and Join, which need it and fill the answer and ports, then OpenMedia,
// which needs the ports. Those using ASSERT return void because gtest demands it, and so they hand
// results back through the Member. A failed ASSERT leaves only the helper it stands in; the
// calling test goes on to its next line.
class RoomServerTest : public ::testing::Test {
protected:
    void StartServer(const std::vector<std::string> &args = {})
    {
        ASSERT_TRUE(server_.Start(args)) << "the room server did not start";
    }

    // The tail follows the user id directly and must begin with '&'. Passing one replaces the
    // default signature and ctime instead of adding to them, as the resume test does with its
    // sessionid.
    std::string Url(const std::string &room, const std::string &user, const std::string &tail = "&signature=sig&ctime=1")
    {
        return "ws://" + server_.Address() + ":" + std::to_string(server_.Port()) + "/v1/rtc/" + room +
               "?appid=app1&userid=" + user + tail;
    }

    // Connects and reads the configuration notification.
    void Connect(Member &m, const std::string &room = "room1")
    {
        // The caller must have set m.user before, since it goes into the URL and later into every
        // text of this member.
        ASSERT_TRUE(m.ws.Start(Url(room, m.user)));
        // The notification has to be the very first text on the connection. Reading it here also
        // takes it out of the way, so the next text Join reads is the answer to the join.
        Json cfg = Parse(m.ws.NextText(5000));
        ASSERT_NE(cfg, nullptr) << "no configuration notification";
        EXPECT_EQ(Text(cfg.get(), {"type"}), "NOTIFY");
        EXPECT_EQ(Text(cfg.get(), {"body", "action"}), "config_notify");
        ASSERT_NE(At(cfg.get(), {"body", "params"}), nullptr);
        // The session id is chosen by the server and repeated by the client in its later requests.
        // JoinText copies it from here, and the resume test offers it again on a new connection.
        m.session = Text(cfg.get(), {"sessionid"});
        ASSERT_FALSE(m.session.empty());
    }

    // Besides building the text, this draws a new key into m.key when srtp is set, so a second
    // call changes what the member must protect with. The extra string is placed inside "body"
    // right after the sdp value, so it has to start with a comma, as the upstreams of
    // StartWithMedia do. The request id is "j-" plus the user, which lets a test match the answer
    // to this join.
    std::string JoinText(Member &m, const std::string &type, bool srtp, const std::string &extra = "",
                         const std::string &room = "room1")
    {
        std::string key64;
        if (srtp) {
            // AES-128 SRTP keying material is a 16 byte master key followed by a 14 byte salt, 30
            // bytes together. The raw form stays in m.key for the test's own SRTP context, and
            // only the Base64 form goes into the offer.
            m.key.resize(30);
            RAND_bytes(m.key.data(), 30);
            key64 = Base64(m.key.data(), 30);
        }
        return R"({"type": ")" + type + R"(", "roomid": ")" + room + R"(", "nickname": "nick-)" + m.user +
               R"(", "userid": ")" + m.user + R"(", "sessionid": ")" + m.session + R"(", "requestid": "j-)" + m.user +
               R"(", "default_watch": 0, "version": "v1", "userAgent": 1, "body": {"sdp": )" + ClientSdp(key64) + extra +
               "}}";
    }

    // Joins and returns the join response.
    void Join(Member &m, const std::string &type = "JOIN", bool srtp = false, const std::string &extra = "")
    {
        Connect(m);
        ASSERT_TRUE(m.ws.SendText(JoinText(m, type, srtp, extra)));
        m.answer = Parse(m.ws.NextText(5000));
        ASSERT_NE(m.answer, nullptr) << "no join response";
        // Only an accepted join passes, so tests that expect a refusal or silence use Connect and
        // SendText themselves.
        ASSERT_EQ(Number(m.answer.get(), {"result"}), 200);
        const cJSON *sdp = At(m.answer.get(), {"body", "sdp"});
        // The answer names only the two RTP ports, and RTCP is taken to be one above each. With
        // audio at 40000, for example, serverPort[1] becomes 40001.
        m.serverPort[0] = uint16_t(Number(sdp, {"audio", "port"}));
        m.serverPort[1] = uint16_t(m.serverPort[0] + 1);
        m.serverPort[2] = uint16_t(Number(sdp, {"video", "port"}));
        m.serverPort[3] = uint16_t(m.serverPort[2] + 1);
    }

    // The server with alice (one 640x360 up-stream) and bob in the room, both
    // with their media paths open.
    void StartWithMedia(Member &a, Member &b)
    {
        StartServer();
        a.user = "alice";
        b.user = "bob";
        // Alice joins first and offers a single 640x360 stream, so that stream is the first SSRC
        // of her video send range, 1000. The media tests rely on this when bob asks for 640x360
        // and when feedback must come back naming 1000.
        Join(a, "JOIN", false, R"(, "upstreams": [{"width": 640, "height": 360, "alwaysend": 0}])");
        Join(b);
        OpenMedia(a);
        OpenMedia(b);
    }

    // Binds the member's UDP sockets and opens the paths with keep-alives.
    void OpenMedia(Member &m)
    {
        for (int k = 0; k < 4; k++) {
            m.udp[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
            // The port in sa is zero, so the kernel picks a free one for each socket. The server
            // can therefore know a member's address only from the packets it receives.
            ASSERT_EQ(bind(m.udp[k], reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
            unsigned char keepAlive[12] = {0x78, 0x80};
            // Each socket sends its keep-alive to its own server port, 12 bytes on the RTP paths
            // and 8 on the RTCP ones. A member that only listens needs this as well, because
            // without it the server has no address to send to.
            SendUdp(m, k, keepAlive, k % 2 == 0 ? 12 : 8);
            // Going on only after the server has reported the address as learned keeps the tests
            // from racing it: media sent right after OpenMedia would otherwise find a receiver
            // with no known address.
            ASSERT_FALSE(server_.WaitEventWith("learned", "\"user\": \"" + m.user + "\"", 5000).empty());
        }
    }

    void SendUdp(Member &m, int k, const unsigned char *p, size_t n)
    {
        // Sends from the same socket that OpenMedia used, so the server sees the source address it
        // has learned for this path. The socket must be open and the ports filled in by Join.
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m.serverPort[k]);
        inet_pton(AF_INET, server_.Address().c_str(), &to.sin_addr);
        ASSERT_EQ(sendto(m.udp[k], p, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)), ssize_t(n));
    }

    // Next datagram on the member's socket k, empty after timeoutMs.
    std::vector<unsigned char> RecvUdp(Member &m, int k, int timeoutMs = 3000)
    {
        pollfd p = {m.udp[k], POLLIN, 0};
        // A timeout and a poll error both give an empty vector. Tests that expect a packet use the
        // long default, and those that expect none pass 200 or 300 ms, since they always wait out
        // the full time.
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<unsigned char> buf(2048);
        ssize_t n = recv(m.udp[k], buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }

    // Next text of the member that is of this type (others are skipped).
    Json NextOfType(Member &m, const std::string &type, int timeoutMs = 5000)
    {
        // The timeout holds for each text and not for the whole search, so a peer that keeps
        // sending other texts could hold this for 20 times timeoutMs. Skipped texts are used up: a
        // later call cannot find a NOTIFY that was passed over while looking for a RESPONSE.
        for (int i = 0; i < 20; i++) {
            std::string t = m.ws.NextText(timeoutMs);
            if (t.empty()) break;
            Json j = Parse(t);
            if (j != nullptr && Text(j.get(), {"type"}) == type) return j;
        }
        return Json(nullptr, &cJSON_Delete);
    }

    // gtest builds a new fixture for each test, so each one has a server of its own with no rooms
    // or sessions left from another. The Member objects are locals of the test bodies and are
    // therefore gone before this is destroyed.
    RoomServerPeer server_;
};

// Builds a packet with the fixed 12 byte RTP header: version 2, no extension and no contributing
// sources, then the payload, 52 bytes in all by default. The numbers are written high byte first,
// so SSRC 1000 becomes 00 00 03 E8. The marker bit shares its byte with pt and stays clear as long
// as pt is below 128.
std::vector<unsigned char> Rtp(uint32_t ssrc, uint16_t seq, uint8_t pt, size_t payload = 40)
{
    std::vector<unsigned char> p(12 + payload, 0xAB);
    p[0] = 0x80;
    p[1] = pt;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    // The vector starts filled with 0xAB, so the timestamp has to be cleared explicitly. The bytes
    // after the header keep the fill, and the tests compare them to see that the payload came
    // through.
    memset(&p[4], 0, 4);
    p[8] = uint8_t(ssrc >> 24);
    p[9] = uint8_t(ssrc >> 16);
    p[10] = uint8_t(ssrc >> 8);
    p[11] = uint8_t(ssrc);
    return p;
}

// Reads four bytes in network order. The default offset of 8 is the SSRC of an RTP header; in RTCP
// the sender stands at 4 and the first report block of a receiver report at 8. The packet must
// hold at least at + 4 bytes, as nothing is checked here.
uint32_t Ssrc(const std::vector<unsigned char> &p, size_t at = 8)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

TEST_F(RoomServerTest, ReportsAnAddressOfItsOwnAndConfirmsEachConnection)
{
    StartServer();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Each server takes a loopback address of its own, which lets several of them listen on the
    // same port 80 at once.
    EXPECT_EQ(server_.Address().rfind("127.0.0.", 0), 0u);
    EXPECT_NE(server_.Address(), "127.0.0.1");
    EXPECT_EQ(server_.Port(), 80);
    Member a;
    a.user = "alice";
    Connect(a);
    std::string ev = server_.WaitEvent("connect", 2000);
    EXPECT_EQ(JsonString(ev, "room"), "room1");
    EXPECT_EQ(JsonString(ev, "user"), "alice");
    EXPECT_EQ(JsonString(ev, "appid"), "app1");
}

// Both servers have to be running at the same moment for this to mean anything, so the second is
// started while the fixture's own is still up.
TEST_F(RoomServerTest, TwoServersTakeTwoAddresses)
{
    StartServer();
    RoomServerPeer second;
    ASSERT_TRUE(second.Start());
    EXPECT_NE(second.Address(), server_.Address());
}

TEST_F(RoomServerTest, JoinAnswerPointsAtServerPortsWithMirroredRangesAndItsOwnKey)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a, "JOIN", true);
    const cJSON *sdp = At(a.answer.get(), {"body", "sdp"});
    EXPECT_EQ(Text(sdp, {"address"}), server_.Address());
    EXPECT_EQ(Text(a.answer.get(), {"requestid"}), "j-alice");
    EXPECT_EQ(Text(a.answer.get(), {"sessionid"}), a.session);
    EXPECT_GT(a.serverPort[0], 0);
    EXPECT_EQ(a.serverPort[0] % 2, 0) << "RTCP goes to the RTP port + 1";
    EXPECT_GT(a.serverPort[2], 0);
    EXPECT_NE(a.serverPort[0], a.serverPort[2]);
    // What the client sends is what the server receives, so the two ranges of the offer come back
    // swapped: the client's send range 100-100 is the server's receive range, and its receive
    // range 200-203 is what the server sends with.
    EXPECT_EQ(Text(sdp, {"audio", "recv-ssrc-range"}), "100-100");
    EXPECT_EQ(Text(sdp, {"audio", "send-ssrc-range"}), "200-203");
    EXPECT_EQ(Text(sdp, {"video", "recv-ssrc-range"}), "1000-1100");
    EXPECT_EQ(Text(sdp, {"video", "send-ssrc-range"}), "1200-1300");
    EXPECT_EQ(Text(sdp, {"audio", "direct"}), "sendrecv");
    EXPECT_EQ(Text(cJSON_GetArrayItem(At(sdp, {"audio", "codecs"}), 0), {"codec"}), "OPUS");
    EXPECT_EQ(Text(sdp, {"crypto", "type"}), "encrypted");
    EXPECT_EQ(Text(sdp, {"crypto", "method"}), "AES128-80");
    // Comparing the decoded bytes rather than the texts also proves the length: 30 bytes, the same
    // key and salt size that JoinText draws.
    std::vector<unsigned char> serverKey = Unbase64(Text(sdp, {"crypto", "key"}));
    EXPECT_EQ(serverKey.size(), 30u);
    EXPECT_NE(serverKey, a.key) << "the server protects with a key of its own";
    // The key the member sent does not appear in what the server prints.
    std::string recv = server_.WaitEventWith("recv", "\"type\": \"JOIN\"", 2000);
    EXPECT_EQ(recv.find(Base64(a.key.data(), 30)), std::string::npos);
}

// The type is both what the join text says and the role the server reports in its "join" event.
// The direction is the server's side of it: a PUBLISH member only sends, so the answer must say
// "recvonly", and PLAY is the reverse.
struct RoleCase {
    const char *type;
    const char *direct;
};

class RoomServerRoles : public RoomServerTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoomServerRoles, AnswersEachRoleWithTheMirroredDirection)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a, GetParam().type);
    const cJSON *sdp = At(a.answer.get(), {"body", "sdp"});
    EXPECT_EQ(Text(sdp, {"audio", "direct"}), GetParam().direct);
    EXPECT_EQ(Text(sdp, {"video", "direct"}), GetParam().direct);
    EXPECT_EQ(Text(sdp, {"crypto", "type"}), "no-encrypted");
    EXPECT_EQ(JsonString(server_.WaitEvent("join", 2000), "role"), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Roles, RoomServerRoles,
                         ::testing::Values(RoleCase{"JOIN", "sendrecv"}, RoleCase{"PUBLISH", "recvonly"},
                                           RoleCase{"PLAY", "sendonly"}));

struct JoinModeCase {
    // Becomes the last part of the gtest name through the generator below, so it may hold only
    // letters, digits and underscores and must be unique in the suite.
    const char *name;
    std::vector<std::string> args;
    long result;  // -1: no answer at all
    bool sdp;
};

class RoomServerJoinModes : public RoomServerTest, public ::testing::WithParamInterface<JoinModeCase> {};

TEST_P(RoomServerJoinModes, AnswersJoinsAsScripted)
{
    const JoinModeCase &c = GetParam();
    StartServer(c.args);
    Member a;
    a.user = "alice";
    Connect(a);
    // The join is sent by hand because Join insists on result 200, which most of these modes do
    // not give.
    ASSERT_TRUE(a.ws.SendText(JoinText(a, "JOIN", false)));
    // When no answer is expected the full time is always spent, so it is kept to 800 ms. An
    // expected answer gets 5 seconds, which costs nothing when it arrives early.
    std::string text = a.ws.NextText(c.result < 0 ? 800 : 5000);
    if (c.result < 0) {
        EXPECT_EQ(text, "") << "the join was answered";
        return;
    }
    Json rsp = Parse(text);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(Number(rsp.get(), {"result"}), c.result);
    EXPECT_EQ(At(rsp.get(), {"body", "sdp"}) != nullptr, c.sdp);
    if (c.result >= 300) {
        // The error code is the result with a prefix, so 403 must come with "RTC.403".
        EXPECT_EQ(Text(rsp.get(), {"error", "error_code"}), "RTC." + std::to_string(c.result));
        EXPECT_FALSE(Text(rsp.get(), {"error", "error_msg"}).empty());
        // Alice is still connected at this point and has only been refused, so an empty user list
        // shows that a connection by itself does not make a member.
        server_.Command(R"({"cmd": "users"})");
        EXPECT_EQ(JsonString(server_.WaitEvent("users", 2000), "users"), "") << "a refused join made a member";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RoomServerJoinModes,
    ::testing::Values(JoinModeCase{"Accepted", {}, 200, true},
                      JoinModeCase{"Forbidden", {"--join-result", "403"}, 403, false},
                      JoinModeCase{"ForbiddenWithSdp", {"--join-result", "403", "--join-sdp-on-error"}, 403, true},
                      JoinModeCase{"Unavailable", {"--join-result", "503"}, 503, false},
                      JoinModeCase{"NeverAnswered", {"--no-join-answer"}, -1, false}),
    [](const ::testing::TestParamInfo<JoinModeCase> &i) { return std::string(i.param.name); });

struct SilenceCase {
    const char *name;
    std::vector<std::string> args;
    // Both modes are silent when the connection opens. They differ in the second half of the test,
    // where NoConfirm still answers a join and Silent does not.
    bool joinUnanswered;
};

class RoomServerUnconfirmed : public RoomServerTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(RoomServerUnconfirmed, SendsNothingOnAConnection)
{
    StartServer(GetParam().args);
    // Uses a bare peer because Connect would fail for want of the configuration notification that
    // these modes hold back.
    WsClientPeer ws;
    ASSERT_TRUE(ws.Start(Url("room1", "alice")));
    EXPECT_FALSE(server_.WaitEvent("connect", 2000).empty());
    EXPECT_EQ(ws.NextText(800), "");
    // This member never connects and only lends its user name to JoinText. Its session is unset,
    // since no notification came to take one from.
    Member a;
    a.user = "alice";
    ASSERT_TRUE(ws.SendText(JoinText(a, "JOIN", false)));
    // The "recv" event shows that the join reached the server, so the missing answer in the silent
    // mode is the server's doing and not a text lost on the way.
    EXPECT_FALSE(server_.WaitEventWith("recv", "\"type\": \"JOIN\"", 2000).empty());
    EXPECT_EQ(ws.NextText(500) == "", GetParam().joinUnanswered);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoomServerUnconfirmed,
                         ::testing::Values(SilenceCase{"NoConfirm", {"--no-confirm"}, false},
                                           SilenceCase{"Silent", {"--silent"}, true}),
                         [](const ::testing::TestParamInfo<SilenceCase> &i) { return std::string(i.param.name); });

class RoomServerRejects : public RoomServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoomServerRejects, RefusesUpgradesWithTheScriptedStatus)
{
    StartServer({"--reject-upgrade", std::to_string(GetParam())});
    WsClientPeer ws;
    EXPECT_FALSE(ws.Start(Url("room1", "alice")));
    // The status is matched inside the peer's error message, without the closing bracket, so
    // whatever the peer prints after the number does not matter.
    EXPECT_NE(JsonString(ws.WaitEvent("error", 3000), "message").find("InvalidStatusCode(" + std::to_string(GetParam())),
              std::string::npos);
    EXPECT_EQ(JsonInt(server_.WaitEvent("rejected", 2000), "status"), GetParam());
    // Switched off again, the next upgrade is accepted.
    server_.Command(R"({"cmd": "set", "reject_upgrade": 0})");
    // Waiting for the "set" event makes sure the new setting is in force before the next upgrade
    // is tried; without it Connect could still be refused.
    ASSERT_FALSE(server_.WaitEvent("set", 2000).empty());
    Member a;
    a.user = "alice";
    Connect(a);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RoomServerRejects, ::testing::Values(400, 503));

TEST_F(RoomServerTest, HeartbeatIsAnsweredUnlessScriptedNotTo)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a);
    std::string update = R"({"type": "UPDATE", "roomid": "room1", "userid": "alice", "sessionid": ")" + a.session +
                         R"(", "requestid": "hb-1"})";
    // The same text is sent twice in this test, so the setting changed in between is the only
    // thing that can account for the different outcome.
    ASSERT_TRUE(a.ws.SendText(update));
    Json rsp = NextOfType(a, "RESPONSE");
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(Text(rsp.get(), {"requestid"}), "hb-1");
    EXPECT_EQ(Number(rsp.get(), {"result"}), 200);

    server_.Command(R"({"cmd": "set", "update_answer": false})");
    ASSERT_FALSE(server_.WaitEvent("set", 2000).empty());
    ASSERT_TRUE(a.ws.SendText(update));
    // Reads any text and not just a RESPONSE, so an answer of some other type would fail the test
    // too.
    EXPECT_EQ(a.ws.NextText(800), "");
}

TEST_F(RoomServerTest, MembersHearOfEachOtherJoiningAndLeaving)
{
    StartServer();
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, "JOIN", false, R"(, "upstreams": [{"width": 640, "height": 360, "alwaysend": 0}])");
    Join(b);
    // Join has already used up bob's configuration notification and his join answer, so the next
    // NOTIFY is the member list a newcomer gets. Alice has to be its first entry, with the stream
    // she offered.
    Json all = NextOfType(b, "NOTIFY");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(Text(all.get(), {"body", "action"}), "user_status_notify");
    EXPECT_EQ(Text(all.get(), {"body", "notifytype"}), "all");
    const cJSON *u = cJSON_GetArrayItem(At(all.get(), {"body", "params"}), 0);
    EXPECT_EQ(Text(u, {"userid"}), "alice");
    EXPECT_EQ(Text(u, {"nickname"}), "nick-alice");
    EXPECT_EQ(Text(u, {"status"}), "joined");
    EXPECT_EQ(Number(cJSON_GetArrayItem(At(u, {"upstreams"}), 0), {"width"}), 640);

    // Alice was alone when she joined, and the first NOTIFY after her join answer must already be
    // the one about bob. A list sent to her for the empty room would be found here first and fail
    // the test.
    Json inc = NextOfType(a, "NOTIFY");
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(Text(inc.get(), {"body", "notifytype"}), "inc");
    EXPECT_EQ(Text(cJSON_GetArrayItem(At(inc.get(), {"body", "params"}), 0), {"userid"}), "bob");

    ASSERT_TRUE(b.ws.SendText(R"({"type": "BYE", "roomid": "room1", "userid": "bob", "sessionid": ")" + b.session +
                              R"(", "requestid": "bye-1", "reason": {"code": 0, "msg": "leave_room"}})"));
    Json byeRsp = NextOfType(b, "RESPONSE");
    ASSERT_NE(byeRsp, nullptr);
    EXPECT_EQ(Text(byeRsp.get(), {"requestid"}), "bye-1");
    Json off = NextOfType(a, "NOTIFY");
    ASSERT_NE(off, nullptr);
    const cJSON *gone = cJSON_GetArrayItem(At(off.get(), {"body", "params"}), 0);
    EXPECT_EQ(Text(gone, {"userid"}), "bob");
    EXPECT_EQ(Text(gone, {"status"}), "offline");
}

TEST_F(RoomServerTest, RoomsAreSeparate)
{
    StartServer();
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a);
    // Connects by hand because Join always goes to room1. The room has to be named twice, in the
    // URL and in the join text.
    ASSERT_TRUE(b.ws.Start(Url("room2", "bob")));
    Json cfg = Parse(b.ws.NextText(5000));
    b.session = Text(cfg.get(), {"sessionid"});
    ASSERT_TRUE(b.ws.SendText(JoinText(b, "JOIN", false, "", "room2")));
    // Once bob has his answer the server has dealt with his join, so the wait on alice's
    // connection afterwards starts at a point where a wrong announcement would be due.
    ASSERT_NE(NextOfType(b, "RESPONSE"), nullptr);
    EXPECT_EQ(a.ws.NextText(500), "") << "a member of another room was announced";
}

TEST_F(RoomServerTest, ResumesAKnownSessionAndRefusesAnUnknownOne)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a);
    a.ws.Command(R"({"cmd": "close"})");
    // The session is resumed only after the server itself has seen the old connection end, so the
    // new one does not overlap with it.
    ASSERT_FALSE(server_.WaitEvent("closed", 3000).empty());

    WsClientPeer again;
    ASSERT_TRUE(again.Start(Url("room1", "alice", "&sessionid=" + a.session)));
    Json cfg = Parse(again.NextText(5000));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(Text(cfg.get(), {"body", "action"}), "config_notify");
    EXPECT_EQ(Text(cfg.get(), {"sessionid"}), a.session);
    EXPECT_EQ(JsonString(server_.WaitEventWith("connect", "\"resume\": true", 2000), "session"), a.session);

    WsClientPeer stranger;
    // The upgrade itself succeeds even for an unknown session. The refusal follows as a close
    // frame with code 4000, whose reason is a JSON text of its own and is therefore parsed a
    // second time below.
    ASSERT_TRUE(stranger.Start(Url("room1", "alice", "&sessionid=no-such-session")));
    std::string closed = stranger.WaitEvent("closed", 5000);
    EXPECT_EQ(JsonInt(closed, "code"), 4000);
    Json reason = Parse(JsonString(closed, "reason"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(Text(reason.get(), {"error_code"}), "RTC.31000001");
    EXPECT_EQ(Text(reason.get(), {"roomid"}), "room1");
}

struct ByeCase {
    int code;
    // The command passes only the code, so this text must come from the server.
    const char *msg;
};

class RoomServerBye : public RoomServerTest, public ::testing::WithParamInterface<ByeCase> {};

TEST_P(RoomServerBye, SendsByeWithTheCodeAndItsText)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a);
    server_.Command(R"({"cmd": "bye", "user": "alice", "code": )" + std::to_string(GetParam().code) + "}");
    Json bye = NextOfType(a, "BYE");
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(Number(bye.get(), {"reason", "code"}), GetParam().code);
    EXPECT_EQ(Text(bye.get(), {"reason", "msg"}), GetParam().msg);
    EXPECT_EQ(Text(bye.get(), {"sessionid"}), a.session);
    EXPECT_FALSE(Text(bye.get(), {"requestid"}).empty());
    EXPECT_EQ(JsonString(server_.WaitEvent("leave", 2000), "user"), "alice") << "a member sent away stays";
}

INSTANTIATE_TEST_SUITE_P(Codes, RoomServerBye,
                         ::testing::Values(ByeCase{5, "kick_off"}, ByeCase{9, "sfu breakdown"},
                                           ByeCase{0, "leave_room"}));

TEST_F(RoomServerTest, ByeAfterJoinWhenScripted)
{
    StartServer({"--bye-after-join", "9"});
    Member a;
    a.user = "alice";
    // Join passes only if its next text is an answer with result 200, so this also shows that the
    // scripted BYE comes after the join answer and not in place of it.
    Join(a);
    Json bye = NextOfType(a, "BYE");
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(Number(bye.get(), {"reason", "code"}), 9);
}

struct EndCase {
    const char *name;
    std::string command;
    long code;            // close code the client sees (1006: no close frame)
    const char *reason;   // substring of the close text
};

class RoomServerEnds : public RoomServerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RoomServerEnds, EndsTheConnectionAsTold)
{
    StartServer();
    Member a;
    a.user = "alice";
    Join(a);
    server_.Command(GetParam().command);
    std::string closed = a.ws.WaitEvent("closed", 5000);
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(JsonInt(closed, "code"), GetParam().code);
    EXPECT_NE(JsonString(closed, "reason").find(GetParam().reason), std::string::npos) << closed;
}

// In the CloseFrame case the reason is JSON inside a JSON string. The raw literal keeps the
// backslashes, so the server's parser turns them into plain quotes and the client receives a
// proper object. The test looks only for the error code in it.
INSTANTIATE_TEST_SUITE_P(
    Ways, RoomServerEnds,
    ::testing::Values(EndCase{"Drop", R"({"cmd": "drop", "user": "alice"})", 1006, ""},
                      EndCase{"CloseFrame",
                              R"({"cmd": "close", "user": "alice", "code": 4000, "reason": "{\"error_code\": \"RTC.31000005\"}"})",
                              4000, "RTC.31000005"}),
    [](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

TEST_F(RoomServerTest, DropsAfterJoinWhenScripted)
{
    StartServer({"--drop-after-join"});
    Member a;
    a.user = "alice";
    // The join answer still has to arrive whole, since Join checks it; the connection is cut only
    // after that, without a close frame.
    Join(a);
    EXPECT_EQ(JsonInt(a.ws.WaitEvent("closed", 5000), "code"), 1006);
}

TEST_F(RoomServerTest, SendsAGivenText)
{
    StartServer();
    Member a;
    a.user = "alice";
    // Connecting is enough to be reached by the "send" command, so no join is made, and no join
    // answer can get between the test and the text it waits for.
    Connect(a);
    server_.Command(R"({"cmd": "send", "user": "alice", "text": "not json at all"})");
    EXPECT_EQ(a.ws.NextText(3000), "not json at all");
}

// The "send" command's forms that make a text of a given size: a JSON object
// grown by a pad member, fill for anything else, a user list of many made-up
// members, repeated, and in fragments (which the peer reassembles).
struct SizedSendCase {
    const char *name;
    // Spliced unchanged into the command object, so it must be a list of JSON members without
    // outer braces. A text that is itself JSON needs its quotes escaped once more.
    const char *members;  // of the command, besides cmd and user
    size_t size;          // of each text (0: not checked)
    int count;            // texts that arrive
    const char *type;     // "type" of the JSON text ("" : not JSON)
    // A value of -1 skips the checks on the user list.
    int users;            // entries of body.params
};

// ObjectAlreadyLonger asks for 3 bytes from an object of 15, which cannot be shortened and still
// parse; the test wants it to arrive as a BYE and leaves its size unchecked. In
// RepeatedInFragments the size is that of each text after reassembly, 2500 bytes, and two of them
// must come.
const SizedSendCase kSizedSendCases[] = {
    {"PaddedObject", R"("text": "{\"type\": \"NOTIFY\", \"body\": {}}", "size": 5000)", 5000, 1, "NOTIFY", -1},
    {"FillForAnyOtherText", R"("text": "abc", "size": 300, "fill": "z")", 300, 1, "", -1},
    {"ObjectAlreadyLonger", R"("text": "{\"type\": \"BYE\"}", "size": 3)", 0, 1, "BYE", -1},
    {"UserList", R"("users": 3)", 0, 1, "NOTIFY", 3},
    {"RepeatedInFragments", R"("text": "{\"type\": \"NOTIFY\"}", "size": 2500, "repeat": 2, "fragment": 1000)", 2500, 2,
     "NOTIFY", -1},
};

// gtest uses this to print the parameter. Without it, it would dump the raw bytes of the struct,
// pointers included, which says nothing and differs from run to run.
std::ostream &operator<<(std::ostream &os, const SizedSendCase &c) { return os << c.name; }

class RoomServerSizedSend : public RoomServerTest, public ::testing::WithParamInterface<SizedSendCase> {};

TEST_P(RoomServerSizedSend, MakesTheTextAsAsked)
{
    const SizedSendCase &c = GetParam();
    StartServer();
    Member a;
    a.user = "alice";
    Connect(a);
    server_.Command(std::string(R"({"cmd": "send", "user": "alice", )") + c.members + "}");
    for (int i = 0; i < c.count; i++) {
        std::string t = a.ws.NextText(5000);
        ASSERT_FALSE(t.empty()) << "text " << i;
        if (c.size != 0) {
            EXPECT_EQ(t.size(), c.size);
        }
        if (c.type[0] == '\0') {
            // Text that is not a JSON object is replaced by the fill and not extended with it:
            // "abc" with size 300 must arrive as 300 times 'z', with no "abc" left in it.
            EXPECT_EQ(t, std::string(c.size, 'z'));
            continue;
        }
        Json o(cJSON_Parse(t.c_str()), &cJSON_Delete);
        ASSERT_NE(o.get(), nullptr) << t.substr(0, 200);
        EXPECT_EQ(Text(o.get(), {"type"}), c.type);
        if (c.users >= 0) {
            const cJSON *params = At(o.get(), {"body", "params"});
            ASSERT_EQ(cJSON_GetArraySize(params), c.users);
            // The made-up users are numbered from 1, so the last of 3 is entry 2 and must be "u3".
            // Together with the array size this stands for the whole list.
            EXPECT_EQ(Text(cJSON_GetArrayItem(params, c.users - 1), {"userid"}), "u" + std::to_string(c.users));
            EXPECT_EQ(Text(o.get(), {"body", "action"}), "user_status_notify");
            EXPECT_EQ(Text(o.get(), {"userid"}), "alice");
        }
    }
    EXPECT_TRUE(a.ws.NextText(200).empty()) << "no more texts than asked";
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomServerSizedSend, ::testing::ValuesIn(kSizedSendCases),
                         [](const ::testing::TestParamInfo<SizedSendCase> &p) { return std::string(p.param.name); });

TEST_F(RoomServerTest, WatchIsAnsweredAndAskedOfTheWatchedMember)
{
    StartServer();
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, "JOIN", false,
         R"(, "upstreams": [{"width": 640, "height": 360, "alwaysend": 0}, {"width": 320, "height": 180, "alwaysend": 0}])");
    Join(b);
    // Asks for one stream of a member and one of a user who is not in the room. The request as a
    // whole still succeeds with 200, and each stream has its own status, in the order asked. The
    // SSRCs are bob's choice from his receive range and name the streams as he will see them.
    ASSERT_TRUE(b.ws.SendText(R"({"type": "WATCH", "roomid": "room1", "userid": "bob", "sessionid": ")" + b.session +
                              R"(", "requestid": "w-1", "body": {"streams": [{"userid": "alice", "ssrc": 1201, "width": 320, "height": 180},
                                  {"userid": "nobody", "ssrc": 1202, "width": 320, "height": 180}]}})"));
    Json rsp = NextOfType(b, "RESPONSE");
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(Text(rsp.get(), {"requestid"}), "w-1");
    EXPECT_EQ(Number(rsp.get(), {"result"}), 200);
    const cJSON *streams = At(rsp.get(), {"body", "streams"});
    ASSERT_EQ(cJSON_GetArraySize(streams), 2);
    EXPECT_EQ(Text(cJSON_GetArrayItem(streams, 0), {"userid"}), "alice");
    EXPECT_EQ(Number(cJSON_GetArrayItem(streams, 0), {"ssrc"}), 1201);
    EXPECT_EQ(Number(cJSON_GetArrayItem(streams, 0), {"status"}), 0);
    EXPECT_EQ(Number(cJSON_GetArrayItem(streams, 1), {"status"}), 1) << "an unknown user cannot be watched";

    // The server passes the request on to alice in her own numbers. Bob asked for 320x180 as 1201;
    // she offered that size second, so she is asked for 1000 + 1 = 1001.
    Json ask = NextOfType(a, "WATCH");
    ASSERT_NE(ask, nullptr);
    const cJSON *layer = cJSON_GetArrayItem(At(ask.get(), {"body", "streams"}), 0);
    EXPECT_EQ(Number(layer, {"ssrc"}), 1001) << "the second offered size is the second SSRC of the range";
    EXPECT_EQ(Number(layer, {"width"}), 320);
    EXPECT_EQ(Number(layer, {"height"}), 180);
}

TEST_F(RoomServerTest, RelaysAudioToEveryOtherMemberAndWatchedVideoToTheWatcher)
{
    Member a, b;
    StartWithMedia(a, b);

    std::vector<unsigned char> audio = Rtp(100, 7, 116);
    SendUdp(a, 0, audio.data(), audio.size());
    std::vector<unsigned char> got = RecvUdp(b, 0);
    ASSERT_EQ(got.size(), audio.size());
    EXPECT_EQ(Ssrc(got), 200u) << "heard with the first SSRC of bob's audio range";
    EXPECT_EQ(got[3], 7);
    EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), audio.begin() + 12));
    EXPECT_TRUE(RecvUdp(a, 0, 200).empty()) << "a member hears itself";

    // Unwatched video goes nowhere.
    std::vector<unsigned char> video = Rtp(1000, 1, 109);
    SendUdp(a, 2, video.data(), video.size());
    EXPECT_TRUE(RecvUdp(b, 2, 300).empty());

    ASSERT_TRUE(b.ws.SendText(R"({"type": "WATCH", "roomid": "room1", "userid": "bob", "sessionid": ")" + b.session +
                              R"(", "requestid": "w-1", "body": {"streams": [{"userid": "alice", "ssrc": 1200, "width": 640, "height": 360}]}})"));
    // Both texts are awaited before the video is sent again: the answer to bob and the request to
    // alice. After that the watch is in place, and the same packet that went nowhere before must
    // now arrive.
    ASSERT_NE(NextOfType(b, "RESPONSE"), nullptr);
    ASSERT_NE(NextOfType(a, "WATCH"), nullptr);
    SendUdp(a, 2, video.data(), video.size());
    got = RecvUdp(b, 2);
    ASSERT_EQ(got.size(), video.size());
    EXPECT_EQ(Ssrc(got), 1200u);

    // Feedback of bob's goes back to alice's layer as a compound: a receiver
    // report first (a block of zeros when bob sent none), then the feedback.
    unsigned char pli[12] = {0x81, 206, 0, 2, 0, 0, 0x04, 0xB0, 0, 0, 0x04, 0xB0};  // sender 1200, media 1200
    // The feedback is sent without a report in front. What alice gets is an 8 byte report header,
    // one 24 byte block and the 12 byte PLI, 44 bytes. The PLI therefore starts at offset 32: its
    // packet type is at 33 and its media SSRC at 32 + 8 = 40.
    SendUdp(b, 3, pli, sizeof(pli));
    got = RecvUdp(a, 3);
    ASSERT_EQ(got.size(), 8u + 24u + sizeof(pli));
    EXPECT_EQ(got[0], 0x81);
    EXPECT_EQ(got[1], 201);
    EXPECT_EQ(Ssrc(got, 8), 1000u) << "the block names alice's layer";
    EXPECT_EQ(got[33], 206);
    EXPECT_EQ(Ssrc(got, 40), 1000u);

    // bob's report block keeps its figures, and his FIR names alice's layer in its entry.
    unsigned char rrFir[52] = {0x81, 201, 0, 7, 0, 0, 0x04, 0xB0,  // receiver report of 1200
                               0, 0, 0x04, 0xB0, 0x20, 0, 0, 5,   // block about 1200: lost 1/8, 5 in all
                               0, 0, 0x10, 0x01, 0, 0, 0, 9,      // highest sequence, jitter 9
                               0, 0, 0, 0, 0, 0, 0, 0,            // no sender report seen
                               0x84, 206, 0, 4, 0, 0, 0x04, 0xB0, 0, 0, 0, 0,
                               0, 0, 0x04, 0xB0, 7, 0, 0, 0};     // FIR entry: 1200, sequence 7
    // Here bob sends a report himself, so no block is added and the size stays 52: 32 bytes of
    // report and 20 of FIR. In the block only the SSRC at offset 8 changes, and the 20 bytes from
    // 12 to 32 must be untouched. A FIR names its target in the entry, at 32 + 12 = 44, with the
    // sequence number after it at 48.
    SendUdp(b, 3, rrFir, sizeof(rrFir));
    got = RecvUdp(a, 3);
    ASSERT_EQ(got.size(), sizeof(rrFir));
    EXPECT_EQ(Ssrc(got, 8), 1000u);
    EXPECT_TRUE(std::equal(got.begin() + 12, got.begin() + 32, rrFir + 12)) << "the block's figures";
    EXPECT_EQ(got[33], 206);
    EXPECT_EQ(Ssrc(got, 44), 1000u);
    EXPECT_EQ(got[48], 7);

    // A sender report of alice's reaches bob with the SSRC he knows her by.
    unsigned char sr[28] = {0x80, 200, 0, 6, 0, 0, 0, 100};
    // Goes out on the audio RTCP path and carries no report blocks. The length field of 6 means 7
    // words, 28 bytes. Only the sender's SSRC at offset 4 changes, from alice's 100 to the 200
    // under which bob hears her audio.
    SendUdp(a, 1, sr, sizeof(sr));
    got = RecvUdp(b, 1);
    ASSERT_EQ(got.size(), sizeof(sr));
    EXPECT_EQ(Ssrc(got, 4), 200u);

    // When alice leaves, nothing of hers is relayed any more.
    ASSERT_TRUE(a.ws.SendText(R"({"type": "BYE", "roomid": "room1", "userid": "alice", "sessionid": ")" + a.session +
                              R"(", "requestid": "bye-a"})"));
    // Her UDP socket stays open and keeps sending from the address the server learned, so only her
    // leaving can stop the packet. The "leave" event is awaited first because the BYE and the
    // audio travel on different sockets and could overtake each other.
    ASSERT_FALSE(server_.WaitEvent("leave", 3000).empty());
    SendUdp(a, 0, audio.data(), audio.size());
    EXPECT_TRUE(RecvUdp(b, 0, 300).empty());
}

// Each kind of feedback and a sender report's blocks go back to the stream's
// source named by its own SSRC, in a receiver report of the relay's; the
// fields that do not name a stream come through as they were.
TEST_F(RoomServerTest, FeedbackOfEachKindGoesBackNamedByTheSourcesOwnSsrc)
{
    Member a, b;
    StartWithMedia(a, b);
    ASSERT_TRUE(b.ws.SendText(R"({"type": "WATCH", "roomid": "room1", "userid": "bob", "sessionid": ")" + b.session +
                              R"(", "requestid": "w-1", "body": {"streams": [{"userid": "alice", "ssrc": 1200, "width": 640, "height": 360}]}})"));
    ASSERT_NE(NextOfType(b, "RESPONSE"), nullptr);
    ASSERT_NE(NextOfType(a, "WATCH"), nullptr);
    std::vector<unsigned char> video = Rtp(1000, 1, 109);
    // One packet is relayed first, so the test knows the stream runs from alice's 1000 to bob's
    // 1200 before feedback about it is sent.
    SendUdp(a, 2, video.data(), video.size());
    ASSERT_EQ(Ssrc(RecvUdp(b, 2)), 1200u);

    struct Case {
        const char *name;
        std::vector<unsigned char> in;
        // Written as 32 + n where a feedback packet follows the report: 8 bytes of header and a 24
        // byte block, then the packet itself.
        size_t outSize;
        std::vector<size_t> named;  // offsets in the output that name 1000
        // Pairs of an offset in the output and the byte that must stand there.
        std::vector<std::pair<size_t, unsigned char>> kept;
    };
    // Offsets from 32 on lie in the feedback packet, so the NACK's lost sequence number 9 is at 44
    // and 45. In sr_block the sender info is left out: 52 bytes go in and 32 come out, with
    // 0x03E9, bob's own 1001, kept as the reporter. In unknown_then_pli the first packet names
    // 0x0999, which is 2457 and outside bob's ranges; it is left out and the one behind it still
    // gets through.
    const Case cases[] = {
        {"nack", {0x81, 205, 0, 3, 0, 0, 0x04, 0xB0, 0, 0, 0x04, 0xB0, 0, 9, 0x80, 1}, 32 + 16, {8, 40},
         {{33, 205}, {44, 0}, {45, 9}, {46, 0x80}, {47, 1}}},
        // A TMMBR naming the stream in its header and FCI: both are the source's.
        {"tmmbr", {0x83, 205, 0, 4, 0, 0, 0x04, 0xB0, 0, 0, 0x04, 0xB0, 0, 0, 0x04, 0xB0, 0x0C, 0x80, 0x01, 0xFF},
         32 + 20, {8, 40, 44}, {{32, 0x83}, {48, 0x0C}, {49, 0x80}, {50, 0x01}, {51, 0xFF}}},
        // A sender report of bob's own stream: its block about 1200 goes back
        // with the SR's sender as the reporter.
        {"sr_block", {0x81, 200, 0, 12, 0, 0, 0x03, 0xE9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 2,
                      0, 0, 0, 3, 0, 0, 0x04, 0xB0, 0x40, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8},
         32, {8}, {{0, 0x81}, {1, 201}, {4, 0}, {5, 0}, {6, 0x03}, {7, 0xE9}, {12, 0x40}, {31, 8}}},
        // The report after a feedback packet the relay cannot place.
        {"unknown_then_pli", {0x81, 206, 0, 2, 0, 0, 0x04, 0xB0, 0, 0, 0x09, 0x99,
                              0x81, 206, 0, 2, 0, 0, 0x04, 0xB0, 0, 0, 0x04, 0xB0}, 32 + 12, {8, 40}, {{33, 206}}},
    };
    for (const Case &c : cases) {
        // Adds the case name to any failure below, which would otherwise show only the line shared
        // by all cases.
        SCOPED_TRACE(c.name);
        SendUdp(b, 3, c.in.data(), c.in.size());
        // One datagram is read for each case, so a second one caused by a case would be taken for
        // the answer to the next and fail there.
        std::vector<unsigned char> got = RecvUdp(a, 3);
        ASSERT_EQ(got.size(), c.outSize);
        EXPECT_EQ(got[1], 201);
        // RTCP gives lengths in 32 bit words less one, so 7 means 32 bytes: the 8 byte header and
        // exactly one 24 byte block.
        EXPECT_EQ(got[3], 7) << "a receiver report of one block";
        for (size_t at : c.named) {
            EXPECT_EQ(Ssrc(got, at), 1000u) << at;
        }
        for (const auto &k : c.kept) {
            EXPECT_EQ(got[k.first], k.second) << k.first;
        }
    }
}

TEST_F(RoomServerTest, PublisherHearsNobodyAndPlayerSendsNothingOn)
{
    StartServer();
    Member pub, play;
    pub.user = "pub";
    play.user = "play";
    Join(pub, "PUBLISH");
    Join(play, "PLAY");
    // Both open their paths, though media flows one way. The player's keep-alives tell the server
    // where to send, and the publisher's make sure that the silence checked at the end is not due
    // to a missing address.
    OpenMedia(pub);
    OpenMedia(play);
    std::vector<unsigned char> audio = Rtp(100, 1, 116);
    SendUdp(pub, 0, audio.data(), audio.size());
    EXPECT_EQ(Ssrc(RecvUdp(play, 0)), 200u);
    SendUdp(play, 0, audio.data(), audio.size());
    EXPECT_TRUE(RecvUdp(pub, 0, 300).empty());
}

// SRTP: alice protects with her own key, bob unprotects with the key the
// server gave him; both contexts are the test's own. Packets carry the key
// identifier 1, as the members send them.
srtp_t Session(const std::vector<unsigned char> &key, bool inbound)
{
    srtp_policy_t policy;
    // Clears the fields not set below, so libsrtp does not read stray values from the stack.
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // The wildcard lets one context serve whatever SSRC turns up, which matters on the receiving
    // side, where the server has rewritten it. Inbound contexts can only unprotect and outbound
    // ones only protect.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    // The key field of srtp_master_key_t is not const, hence the copy. The copy, the identifier
    // and the key list are all locals; that works because srtp_create derives its session keys and
    // stores the identifier before it returns.
    std::vector<unsigned char> k = key;
    unsigned char mki = 1;
    srtp_master_key_t master = {k.data(), &mki, 1};
    srtp_master_key_t *keys[1] = {&master};
    policy.keys = keys;
    policy.num_master_keys = 1;
    policy.window_size = 128;
    srtp_t s = nullptr;
    // Null on failure, which callers check. A session that is returned belongs to the caller and
    // is released with srtp_dealloc.
    return srtp_create(&s, &policy) == srtp_err_status_ok ? s : nullptr;
}

TEST_F(RoomServerTest, RelaysSrtpReprotectedForTheReceiver)
{
    // libsrtp has to be initialised before the first srtp_create in the process.
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    StartServer();
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, "JOIN", true);
    Join(b, "JOIN", true);
    OpenMedia(a);
    OpenMedia(b);
    srtp_t send = Session(a.key, false);
    // The server protects towards bob with the key from its answer to him, so that is the one to
    // unprotect with. The wrong context uses the key bob sent, which is meant for the opposite
    // direction.
    srtp_t recv = Session(Unbase64(Text(At(b.answer.get(), {"body", "sdp"}), {"crypto", "key"})), true);
    srtp_t wrong = Session(b.key, true);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(recv, nullptr);
    std::vector<unsigned char> plain = Rtp(100, 3, 116);
    std::vector<unsigned char> pkt = plain;
    // Protection happens in place and lengthens the packet, so room for the longest trailer is
    // added first; len holds the real size before and after.
    pkt.resize(plain.size() + SRTP_MAX_TRAILER_LEN);
    int len = int(plain.size());
    // The last two arguments ask for the key identifier and pick the first key. The 52 byte packet
    // grows by 1 byte of identifier and a 10 byte tag to 63.
    ASSERT_EQ(srtp_protect_mki(send, pkt.data(), &len, 1, 0), srtp_err_status_ok);
    SendUdp(a, 0, pkt.data(), size_t(len));
    std::vector<unsigned char> got = RecvUdp(b, 0);
    ASSERT_FALSE(got.empty());
    // Unprotecting works in place, so the attempt with the wrong key is made on a copy and the
    // length is set anew before the real one.
    std::vector<unsigned char> copy = got;
    int glen = int(copy.size());
    EXPECT_NE(srtp_unprotect_mki(wrong, copy.data(), &glen, 1), srtp_err_status_ok) << "relayed with bob's own key";
    glen = int(got.size());
    ASSERT_EQ(srtp_unprotect_mki(recv, got.data(), &glen, 1), srtp_err_status_ok);
    ASSERT_EQ(size_t(glen), plain.size());
    EXPECT_EQ(Ssrc(got), 200u);
    EXPECT_TRUE(std::equal(plain.begin() + 12, plain.end(), got.begin() + 12));

    // A packet that does not authenticate is not relayed.
    pkt[len - 1] ^= 0xFF;
    // The flipped byte is the last one of the packet, which belongs to the authentication tag;
    // header and payload are as they were.
    SendUdp(a, 0, pkt.data(), size_t(len));
    EXPECT_TRUE(RecvUdp(b, 0, 300).empty());
    srtp_dealloc(send);
    srtp_dealloc(recv);
    srtp_dealloc(wrong);
}

// The burst hook: copies of the last packet relayed to bob, with its SSRC
// and random sequence numbers, each authenticated under the key the server
// protects with towards bob, from where the live stream's index stood.
TEST_F(RoomServerTest, BurstSendsAuthenticatedRandomNumbersWithTheLiveSsrc)
{
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    StartServer();
    Member a, b;
    a.user = "alice";
    b.user = "bob";
    Join(a, "JOIN", true);
    Join(b, "JOIN", true);
    OpenMedia(a);
    OpenMedia(b);
    // Nothing has been relayed to bob yet, so there is no packet to copy, and the server must say
    // so in its event instead of sending.
    server_.Command(R"({"cmd": "burst", "user": "bob", "kind": "audio", "count": 5})");
    EXPECT_NE(server_.WaitEvent("burst", 5000).find("nothing relayed"), std::string::npos);
    srtp_t send = Session(a.key, false);
    srtp_t recv = Session(Unbase64(Text(At(b.answer.get(), {"body", "sdp"}), {"crypto", "key"})), true);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(recv, nullptr);
    std::vector<unsigned char> plain = Rtp(100, 7, 116);
    std::vector<unsigned char> pkt = plain;
    pkt.resize(plain.size() + SRTP_MAX_TRAILER_LEN);
    int len = int(plain.size());
    ASSERT_EQ(srtp_protect_mki(send, pkt.data(), &len, 1, 0), srtp_err_status_ok);
    SendUdp(a, 0, pkt.data(), size_t(len));
    std::vector<unsigned char> got = RecvUdp(b, 0);
    int glen = int(got.size());
    // Besides checking the packet, this moves the receiving context to sequence number 7, where
    // the burst takes over.
    ASSERT_EQ(srtp_unprotect_mki(recv, got.data(), &glen, 1), srtp_err_status_ok);

    server_.Command(R"({"cmd": "burst", "user": "bob", "kind": "audio", "count": 50, "seed": 9})");
    std::string ev = server_.WaitEvent("burst", 5000);
    EXPECT_EQ(JsonInt(ev, "sent"), 50) << ev;
    EXPECT_EQ(JsonInt(ev, "ssrc"), 200) << ev;
    int authenticated = 0, following = 0;
    uint16_t prev = 7;
    for (int i = 0; i < 50; i++) {
        std::vector<unsigned char> p = RecvUdp(b, 0);
        ASSERT_FALSE(p.empty()) << "packet " << i;
        EXPECT_EQ(Ssrc(p), 200u);
        int l = int(p.size());
        // The receiver's own context follows them, as a receiver would.
        if (srtp_unprotect_mki(recv, p.data(), &l, 1) == srtp_err_status_ok && size_t(l) == plain.size() &&
            std::equal(plain.begin() + 12, plain.end(), p.begin() + 12)) {
            // The same context reads the whole burst and keeps a replay window, so a packet counts
            // only if its tag is right and its number has not been seen before. Its length and
            // payload must also match the one packet that was relayed.
            authenticated++;
        }
        uint16_t seq = uint16_t((p[2] << 8) | p[3]);
        // Counts numbers that directly follow the one before. The cast makes 65535 be followed by
        // 0. Starting prev at 7 includes the step from the live packet to the first of the burst.
        following += seq == uint16_t(prev + 1) ? 1 : 0;
        prev = seq;
    }
    EXPECT_EQ(authenticated, 50);
    // A chance neighbour is possible among random numbers, so a few are let through, while a burst
    // that simply counted on from 7 would give 50.
    EXPECT_LT(following, 3) << "the numbers are random, not the stream's";
    srtp_dealloc(send);
    srtp_dealloc(recv);
}

TEST_F(RoomServerTest, ServesTlsWithTheCertificateItIsGiven)
{
    char dir[] = "/tmp/parley-room-tls-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so dir must be a writable array and
    // is read only after this call.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    // The script is run with the directory and the host name to certify. A zero exit status
    // matters because the files it leaves there, server.pem, server.key and ca.pem, are used
    // below.
    ASSERT_EQ(system(("sh " + peers::SourcePath("tests/peers/make_test_certs.sh") + " " + d + " room.test").c_str()), 0);
    StartServer({"--cert", d + "/server.pem", "--key", d + "/server.key"});
    EXPECT_EQ(server_.TlsPort(), 443);
    // The certificate names 127.0.0.1 and room.test; the client checks it by name.
    WsClientPeer ws;
    std::string url = "wss://room.test:443/v1/rtc/room1?appid=app1&userid=alice&signature=s&ctime=1";
    // The URL is written out because Url gives a ws address by number. With --connect-to the peer
    // goes to the server's address while the URL still says room.test, so no name lookup is needed
    // and the certificate is checked against the name. The --cafile option makes it accept the
    // authority created just now.
    ASSERT_TRUE(ws.Start(url, {"--cafile", d + "/ca.pem", "--connect-to", server_.Address()}));
    Json cfg = Parse(ws.NextText(5000));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(Text(cfg.get(), {"body", "action"}), "config_notify");
    (void)!system(("rm -rf " + d).c_str());
}

TEST_F(RoomServerTest, RestartedWhereItWasItKnowsNoSessionOfBefore)
{
    // An address far above those servers pick for themselves (from 2 up): a
    // server of a suite running beside this one cannot take it while it is free.
    StartServer({"--address", "127.0.0.241"});
    Member a;
    a.user = "alice";
    Join(a);
    // Kept before the kill, since the next server must be started at exactly this address.
    std::string address = server_.Address();
    server_.Kill();
    // The client sees its connection end before the address is used again, so the old server is
    // gone by the time the new one starts.
    EXPECT_FALSE(a.ws.WaitEvent("closed", 5000).empty());

    // Another server starting now does not take the address of the killed one
    // once that one is restarted there.
    RoomServerPeer again;
    ASSERT_TRUE(again.Start({"--address", address}));
    EXPECT_EQ(again.Address(), address);
    RoomServerPeer other;
    ASSERT_TRUE(other.Start());
    EXPECT_NE(other.Address(), address);

    WsClientPeer resume;
    // The URL is built by hand because Url speaks of server_, which has been killed. The session
    // was real for the old server, but the new one must treat it like any unknown one: accept the
    // upgrade, then close with 4000.
    ASSERT_TRUE(resume.Start("ws://" + address + ":80/v1/rtc/room1?appid=app1&userid=alice&sessionid=" + a.session));
    std::string closed = resume.WaitEvent("closed", 5000);
    EXPECT_EQ(JsonInt(closed, "code"), 4000);
    EXPECT_NE(JsonString(closed, "reason").find("RTC.31000001"), std::string::npos);
}

TEST_F(RoomServerTest, EndsAtTheEndOfItsInput)
{
    StartServer();
    // Commands reach the server through its input, so closing that is how it learns that nobody is
    // left to drive it. It must then exit by itself within 5 seconds.
    server_.child().CloseInput();
    EXPECT_TRUE(server_.child().Wait(5000));
}

}  // namespace
