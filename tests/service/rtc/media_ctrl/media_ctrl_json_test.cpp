// The media description and watch texts: the join text as Python's json reads
// it, the SRTP key as base64 and libsrtp2 see it, and the readers of the
// server's texts against their edge cases.
#include <srtp2/srtp.h>

#include <cstdarg>

#include "media_ctrl_test_util.h"
#include "quv_base64.h"
#include "rtc_debug.h"

using namespace mctest;

namespace {

// Prints a JSON text compactly with its member order kept.
const char *kCompact = R"(import json, sys, collections
print(json.dumps(json.load(open(sys.argv[1]), object_pairs_hook=collections.OrderedDict), separators=(',', ':')))
)";

// Runs the text through Python's parser and strips print's line ending, so two texts compare equal
// whatever their spacing. Member order survives because the script loads objects as OrderedDict; a
// moved member therefore fails a comparison.
std::string Compact(const std::string &text)
{
    // Python hands the text over as a path, which the script opens as sys.argv[1].
    std::string out = Python(text, kCompact);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Brings the whole library up for a test and takes it down again. Media messages go to
// PostMediaMsg and service notices to OnServiceNotice, whose collected entries are dropped in
// TearDown so that one test can't see another's.
class MediaCtrlLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed init ends SetUp here and skips the test body, but googletest still runs
        // TearDown, which must therefore cope with a library that never came up.
        ASSERT_EQ(0u, MediaCtrlInit(1));
        MediaCtrlRegisterMediaMsgNotiy(PostMediaMsg);
        MediaCtrlRegisterServiceNotiy(OnServiceNotice);
    }
    void TearDown() override
    {
        // Rooms a test left joined are closed while the library is still up. The null check covers
        // a block list that was not made.
        for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
            if (g_MediaCtrlCbList != nullptr && g_MediaCtrlCbList[i].inUse) {
                (void)MediaCtrlLeaveRoom(g_MediaCtrlCbList[i].roomId);
            }
        }
        // The callbacks are taken away before the library goes down, and the collected messages
        // and notices are cleared last, so nothing posted during the shutdown stays behind.
        MediaCtrlRegisterMediaMsgNotiy(nullptr);
        MediaCtrlRegisterServiceNotiy(nullptr);
        MediaCtrlUnInit();
        Queue().clear();
        Notices().clear();
    }
    // Joins as "alice" and returns the request text. A rejoin passes 1 as the last argument; the
    // other callers rely on the default of 0.
    std::string Join(const char *room, u32 videoFlag, u32 role, u32 srtp, u32 rejoin = 0)
    {
        char *text = nullptr;
        u32 ret = MediaCtrlJoinRoomReq(room, "alice", videoFlag, role, srtp, rejoin, &text);
        // EXPECT is used because ASSERT returns without a value and so compiles only in functions
        // returning void.
        EXPECT_EQ(0u, ret);
        return TakeText(text);
    }
};

// Compares whole join texts, so values, member order and the presence of the stream lists are
// checked at once. Role 0 sends both lists, role 1 just upstreams and role 2 just downstreams.
// Without video neither list is there, and a rejoin in role 0 leaves out downstreams.
TEST_F(MediaCtrlLib, JoinTextsByRoleReadBackWithShapeAndOrder)
{
    // The address must be the one set below with MediaCtrlSetMediaIpAddr. The sdp object is left
    // open here; the cases add its parts and close it.
    const std::string sdpHead = R"({"sdp":{"address":"127.0.114.1","bandwidths":4096000,"crypto":{"type":"no-encrypted"},)";
    // DIR is a placeholder that withDir fills in. The member order differs between audio and
    // video, for instance in where the direction stands, and the comparison depends on it.
    const std::string audio = R"("audio":{"port":10010,"codecs":[{"codec":"OPUS","sample-rate":16000,"channels":1,"pt":116}],"bandwidth":64000,"direct":"DIR","recv-ssrc-range":"200-203","send-ssrc-range":"100-100"})";
    const std::string video = R"("video":{"port":10020,"bandwidth":4096000,"content":"main","codecs":[{"codec":"H264HP","pt":109}],"max-fs":900,"max-mbps":27000,"recv-ssrc-range":"1200-1300","send-ssrc-range":"1000-1100","direct":"DIR","sec-cap":"sec3.0"})";
    const std::string down = R"("downstreams":[{"ssrc":1200,"width":640,"height":360}])";
    const std::string up = R"("upstreams":[{"width":640,"height":360,"alwaysend":0},{"width":320,"height":180,"alwaysend":0}])";
    // Replaces every DIR by searching from the start again after each change. This ends because
    // the direction words are in small letters; a word containing DIR would loop for ever.
    auto withDir = [](std::string s, const char *dir) {
        for (size_t p = s.find("DIR"); p != std::string::npos; p = s.find("DIR")) {
            s.replace(p, 3, dir);
        }
        return s;
    };
    struct Case {
        const char *room;
        u32 videoFlag;
        u32 role;
        u32 rejoin;
        std::string expected;
    };
    // The closing braces differ by case: "}," ends sdp before a list and a last "}" ends the text,
    // while the audio case has no list and closes both with "}}".
    const Case cases[] = {
        {"r-join", 1, 0, 0, withDir(sdpHead + audio + "," + video + "}," + down + "," + up + "}", "sendrecv")},
        {"r-publish", 1, 1, 0, withDir(sdpHead + audio + "," + video + "}," + up + "}", "sendonly")},
        {"r-play", 1, 2, 0, withDir(sdpHead + audio + "," + video + "}," + down + "}", "recvonly")},
        {"r-audio", 0, 0, 0, withDir(sdpHead + audio + "}}", "sendrecv")},
        {"r-rejoin", 1, 0, 1, withDir(sdpHead + audio + "," + video + "}," + up + "}", "sendrecv")},
    };
    ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.1"));
    for (const Case &c : cases) {
        std::string text = Join(c.room, c.videoFlag, c.role, 0, c.rejoin);
        // Checked on the raw text, since Compact would remove the line breaks.
        EXPECT_NE(std::string::npos, text.find('\n')) << "printed formatted";
        EXPECT_EQ(c.expected, Compact(text)) << c.room;
        ASSERT_EQ(0u, MediaCtrlLeaveRoom(c.room));  // frees the ports for the next case
    }
}

// One libsrtp session together with the key material its policy points to. Don't copy an object of
// this type: both destructors would free the same session. The contexts must also be gone before
// srtp_shutdown, which the tests ensure by making them inside a loop body.
struct SrtpCtx {
    srtp_t ctx = nullptr;
    // AES-128 counter mode takes a 16-byte master key followed by a 14-byte salt, 30 bytes
    // together.
    unsigned char key[30];
    unsigned char mki[1] = {1};
    srtp_master_key_t mkey;
    srtp_master_key_t *mkeys[1];
    // Builds a session for one direction that accepts any SSRC: ssrc_any_outbound for a sender,
    // ssrc_any_inbound for a receiver. Returns false for a key of the wrong length or when libsrtp
    // refuses the policy.
    bool Make(const unsigned char *k, size_t len, srtp_ssrc_type_t dir, bool withMki)
    {
        // Must come before the copy, which reads 30 bytes from k whatever len says.
        if (len != sizeof(key)) {
            return false;
        }
        memcpy(key, k, sizeof(key));
        srtp_policy_t p;
        // The zeros matter. A null next pointer ends libsrtp's list of policies, and without an
        // MKI the empty keys list makes it take the single key instead.
        memset(&p, 0, sizeof(p));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = dir;
        // With an MKI the key goes in through a list of master keys, here one entry with the
        // one-byte identifier 1. That is the same length and value the stream record is expected
        // to hold in uiMkiLen and uiMkiValue.
        if (withMki) {
            mkey = {key, mki, 1};
            mkeys[0] = &mkey;
            p.keys = mkeys;
            p.num_master_keys = 1;
        } else {
            p.key = key;
        }
        // The replay window in packets. libsrtp refuses a window other than 0 that is smaller than
        // 64.
        p.window_size = 128;
        return srtp_create(&ctx, &p) == srtp_err_status_ok;
    }
    ~SrtpCtx()
    {
        // The context is still null if Make was not called or stopped at the length check.
        if (ctx != nullptr) {
            srtp_dealloc(ctx);
        }
    }
};

// Protects a small RTP packet with one context and unprotects it with another.
bool RoundTrip(SrtpCtx &tx, SrtpCtx &rx, bool mki)
{
    // A 12-byte RTP header: version 2, payload type 0x6f = 111, sequence number 1, timestamp 1 and
    // SSRC 0x44c = 1100. The rest of the buffer leaves room for what protection appends.
    unsigned char pkt[128] = {0x80, 0x6f, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0x04, 0x4c};
    const char payload[] = "media payload";
    memcpy(pkt + 12, payload, sizeof(payload));
    // The payload counts its closing zero, 14 bytes, so the plain packet has 26.
    int len = 12 + static_cast<int>(sizeof(payload));
    // Encrypts in place and makes len grow by the 10-byte tag, and by one more byte with an MKI:
    // 26 becomes 36 or 37. The last argument picks the first master key.
    if (srtp_protect_mki(tx.ctx, pkt, &len, mki ? 1 : 0, 0) != srtp_err_status_ok) {
        return false;
    }
    // Checks the tag, decrypts in place and cuts the additions off again. A receiver with another
    // key fails here, at the tag.
    if (srtp_unprotect_mki(rx.ctx, pkt, &len, mki ? 1 : 0) != srtp_err_status_ok) {
        return false;
    }
    return len == 12 + static_cast<int>(sizeof(payload)) && memcmp(pkt + 12, payload, sizeof(payload)) == 0;
}

// Follows a key all the way: out in the join text, through negotiation, into the stream record and
// then into libsrtp sessions on both sides. Sending uses our key and receiving uses the server's,
// so both directions are tried.
TEST_F(MediaCtrlLib, LocalSrtpKeyIs30RandomBytesThatWorkInLibsrtp)
{
    // libsrtp needs this before any session is created.
    ASSERT_EQ(srtp_err_status_ok, srtp_init());
    ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.2"));
    std::string text = Join("srtp", 1, 0, 1);
    const char *keyScript = R"(import json, sys
print(json.load(open(sys.argv[1]))["sdp"]["crypto"]["key"]))";
    // Prints the member names as a list, so the order type, method, key is checked along with the
    // values.
    const char *cryptoScript = R"(import json, sys
c = json.load(open(sys.argv[1]))["sdp"]["crypto"]
print(c["type"], c["method"], list(c.keys())))";
    EXPECT_EQ("encrypted AES128-80 ['type', 'method', 'key']\n", Python(text, cryptoScript));
    std::string key = Python(text, keyScript);
    // Drops print's line ending. For an empty output find_last_not_of gives npos, npos + 1 wraps
    // to 0, and the erase leaves an empty string that the length check then reports.
    key.erase(key.find_last_not_of("\n") + 1);
    // Base64 turns 3 bytes into 4 characters, so 30 bytes give 40 with no padding.
    EXPECT_EQ(40u, key.size());
    // an independent decoder gives 30 bytes
    std::string cmd = "printf '%s' '" + key + "' | base64 -d | wc -c";
    FILE *f = popen(cmd.c_str(), "r");
    char buf[32] = {0};
    ASSERT_NE(nullptr, fgets(buf, sizeof(buf), f));
    pclose(f);
    // Some versions of wc put spaces before the number; atoi skips them.
    EXPECT_EQ(30, atoi(buf));

    // a rejoin's request makes a new key
    std::string again = Join("srtp", 1, 0, 1, 1);
    std::string key2 = Python(again, keyScript);
    key2.erase(key2.find_last_not_of("\n") + 1);
    EXPECT_NE(key, key2);

    // the server answers with its own key; negotiate and build the stream's SRTP part
    unsigned char serverKey[30];
    ASSERT_EQ(0u, YOL_RandomBytes(serverKey, sizeof(serverKey)));
    char *b64 = nullptr;
    ASSERT_EQ(40, QUV_BASE64Encode(serverKey, 30, &b64));
    ServerSdp server;
    server.crypto = std::string(R"({"type": "encrypted", "method": "AES128-80", "key": ")") + b64 + "\"}";
    QUV_BASE64Free(&b64);
    tagMediaCtrlSdp remote = {};
    tagMediaCtrlSdp nego = {};
    tagMediaCtrlDefaultStream ds = {};
    // The reader wants a place for the default stream too, though this test doesn't look at it.
    ASSERT_EQ(0u, MediaCtrlDecodeJoinRspJson(&remote, &ds, server.Text().c_str()));
    u32 index = 0;
    // Negotiation works on the room's block, which holds the local description with our key, so
    // the index is looked up by room id first.
    ASSERT_EQ(0u, MediaCtrlCbGetId("srtp", &index));
    ASSERT_EQ(0u, MediaCtrlSdpCmp(index, &remote, &nego));
    EXPECT_EQ(1, nego.srtpOn);
    tagMEDIA_STREAM_PARAMS p = {};
    // Turns the negotiated keys into the stream record: the local key becomes stSend, the server's
    // becomes stRecv.
    ASSERT_EQ(0u, MediaCtrlGetSrtpParam(&nego, &p));
    EXPECT_EQ(1u, p.uiSrtpOn);
    EXPECT_EQ(1u, p.stSrtp.stSend.uiCryptoSuite);
    EXPECT_EQ(30u, p.stSrtp.stSend.uiKeyLen);
    EXPECT_EQ(1u, p.stSrtp.stSend.uiMkiLen);
    EXPECT_EQ(1u, p.stSrtp.stSend.uiMkiValue);
    // The server encrypts with its own key, so that key has to be on the receiving side here.
    EXPECT_EQ(0, memcmp(serverKey, p.stSrtp.stRecv.aucMasterKey, 30));

    // the server's view of our key is the one the (second) join text carried
    u8 *sent = nullptr;
    // key2 and not key: the rejoin made a new key, and the negotiation above ran after it.
    ASSERT_EQ(30, QUV_BASE64Decode(key2.c_str(), static_cast<s32>(key2.size()), &sent));
    // The same keys must work with and without the MKI byte in the packet. Both ends get the same
    // setting, since a receiver has to know whether the byte is there.
    for (bool mki : {false, true}) {
        SrtpCtx ours;
        SrtpCtx serverRx;
        // Our sending key against the key decoded from the join text. Swapped send and receive
        // keys in the record would fail in RoundTrip.
        ASSERT_TRUE(ours.Make(p.stSrtp.stSend.aucMasterKey, p.stSrtp.stSend.uiKeyLen, ssrc_any_outbound, mki));
        ASSERT_TRUE(serverRx.Make(sent, 30, ssrc_any_inbound, mki));
        EXPECT_TRUE(RoundTrip(ours, serverRx, mki)) << "mki " << mki;
        // The other direction, with the server's key on both ends.
        SrtpCtx serverTx;
        SrtpCtx oursRx;
        ASSERT_TRUE(serverTx.Make(serverKey, 30, ssrc_any_outbound, mki));
        ASSERT_TRUE(oursRx.Make(p.stSrtp.stRecv.aucMasterKey, p.stSrtp.stRecv.uiKeyLen, ssrc_any_inbound, mki));
        EXPECT_TRUE(RoundTrip(serverTx, oursRx, mki)) << "mki " << mki;
    }
    QUV_BASE64Free(&sent);
    // Comes after the loop, whose contexts have been freed at the end of each round.
    srtp_shutdown();
}

// Filled by CaptureLog and emptied before each case of the test below.
std::vector<std::string> g_lines;

// Stands in for the library's log function and keeps the formatted lines of level 1, the level the
// warning is expected at.
void CaptureLog(const char *, u32 level, const char *, const char *, u32, const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Cuts lines longer than the buffer instead of overrunning it, and always ends them with a
    // zero.
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (level == 1) {
        g_lines.push_back(line);
    }
}

// The warning is due in one combination, keys in the text and no TLS. With TLS, or without keys,
// it would be noise, and those cases check that it stays away.
TEST_F(MediaCtrlLib, SrtpKeysOverSignallingWithoutTlsAreWarnedAbout)
{
    struct Case {
        u32 tls, srtp;
        bool warned;
    };
    const Case cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}};
    ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.3"));
    RtcDebugRegLogFunc(CaptureLog);
    for (const Case &c : cases) {
        g_lines.clear();
        // Set before the join, because the warning is looked for among the lines logged from here
        // on.
        MediaCtrlSetSignalTls(c.tls);
        std::string text = Join("room", 0, 0, c.srtp);
        EXPECT_FALSE(text.empty());  // the join goes on
        bool warned = false;
        for (const std::string &l : g_lines) {
            warned = warned || l.find("travel in the clear") != std::string::npos;
        }
        EXPECT_EQ(c.warned, warned) << c.tls << c.srtp;
    }
    // The log function and the TLS flag outlive the fixture, so both are put back for later tests.
    RtcDebugRegLogFunc(nullptr);
    MediaCtrlSetSignalTls(1);
}

// ---- readers of the server's texts ----

std::string Key(size_t bytes)
{
    // The byte 0x5a repeated, so a check on the last byte shows that the whole key came through.
    std::vector<unsigned char> raw(bytes, 0x5a);
    char *b64 = nullptr;
    QUV_BASE64Encode(raw.data(), static_cast<s32>(bytes), &b64);
    // Building a std::string from a null pointer is undefined, so a failed encode becomes an empty
    // text.
    std::string s = b64 != nullptr ? b64 : "";
    QUV_BASE64Free(&b64);
    return s;
}

// Changes the first match only: replacing the direction "sendrecv" touches the audio part, which
// the checks then look at. A pattern that isn't found fails the test, as the case would otherwise
// run on the unchanged base text.
std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    size_t p = s.find(from);
    EXPECT_NE(std::string::npos, p) << from;
    if (p != std::string::npos) {
        s.replace(p, from.size(), to);
    }
    return s;
}

// Each case changes one thing in a good answer. Result 0 means the text was read, with odd values
// falling back to defaults, and 7 means it was refused. A null check marks cases where the result
// is all that counts.
TEST(MediaCtrlJson, JoinResponseReaderEdgeCases)
{
    using Check = std::function<void(const tagMediaCtrlSdp &, const tagMediaCtrlDefaultStream &)>;
    const std::string base = ServerSdp().Text();
    const std::string audioRange = R"("recv-ssrc-range": "100-100")";
    struct Case {
        const char *name;
        std::string text;
        u32 result;
        Check check;
    };
    // Swaps the whole crypto object, so a case can leave out or misspell any of its members.
    auto crypto = [&](const std::string &c) { return Replace(base, R"({"type": "no-encrypted"})", c); };
    const std::vector<Case> cases = {
        {"defaults", base, 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &d) {
             EXPECT_STREQ("127.0.0.1", s.address);
             EXPECT_EQ(8192000u, s.bandwidths);
             EXPECT_EQ(20000, s.audio.port);
             EXPECT_EQ(1, s.audio.codecs[0].valid);
             EXPECT_EQ(111, s.audio.codecs[0].payloadType);
             EXPECT_EQ(16000u, s.audio.codecs[0].sampleRate);
             // The ranges are from the server's side: it receives 100, which we send, and sends
             // 200 to 203, which we receive.
             EXPECT_EQ(100u, s.audio.recvSsrcLo);
             EXPECT_EQ(200u, s.audio.sendSsrcLo);
             EXPECT_EQ(203u, s.audio.sendSsrcHi);
             EXPECT_EQ(3600u, s.video.maxFs);
             EXPECT_EQ(1200u, s.video.sendSsrcLo);
             EXPECT_EQ(0, s.remoteCrypto.encrypted);
             EXPECT_EQ('\0', d.userId[0]);
         }},
        {"empty audio codecs", Replace(base, ServerSdp().audioCodecs, "[]"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // An empty list is accepted and leaves all entries unused.
             for (const auto &c : s.audio.codecs) {
                 EXPECT_EQ(0, c.valid);
             }
         }},
        {"five codecs, four read",
         Replace(base, ServerSdp().videoCodecs,
                 R"([{"codec":"H264HP","pt":1},{"codec":"H264BP","pt":2},{"codec":"h264bp","pt":3},{"codec":"x","pt":4},{"codec":"H264BP","pt":5}])"),
         0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // The table has room for four, so payload type 4 sits in the last entry and the fifth
             // codec is dropped without an error.
             EXPECT_EQ(4, s.video.codecs[3].payloadType);
             EXPECT_EQ(1, s.video.codecs[2].codec);  // case ignored
             EXPECT_EQ(0, s.video.codecs[3].codec);  // unknown word keeps 0
         }},
        {"direction in capitals", Replace(base, R"("direct": "sendrecv")", R"("direct": "SENDONLY")"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) { EXPECT_EQ(1u, s.audio.direct); }},
        {"unknown direction word", Replace(base, R"("direct": "sendrecv")", R"("direct": "sideways")"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) { EXPECT_EQ(0u, s.audio.direct); }},
        {"direction as a number", Replace(base, R"("direct": "sendrecv")", R"("direct": 1)"), 7, nullptr},
        {"crypto type case differs", crypto(R"({"type": "Encrypted"})"), 7, nullptr},
        {"no-encrypted ignores the rest", crypto(R"({"type": "no-encrypted", "method": "x"})"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) { EXPECT_EQ(0, s.remoteCrypto.encrypted); }},
        {"AES128-80 key of 30 bytes", crypto(R"({"type": "encrypted", "method": "AES128-80", "key": ")" + Key(30) + "\"}"),
         0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             EXPECT_EQ(1, s.remoteCrypto.encrypted);
             EXPECT_EQ(30u, s.remoteCrypto.keyLen);
             // The last of the 30 bytes, to show that the key was copied to its end.
             EXPECT_EQ(0x5a, s.remoteCrypto.key[29]);
         }},
        {"AES128-80 key of 29 bytes", crypto(R"({"type": "encrypted", "method": "AES128-80", "key": ")" + Key(29) + "\"}"),
         7, nullptr},
        {"AES128-80 key of 31 bytes", crypto(R"({"type": "encrypted", "method": "AES128-80", "key": ")" + Key(31) + "\"}"),
         7, nullptr},
        {"AES256-80 key of 46 bytes", crypto(R"({"type": "encrypted", "method": "AES256-80", "key": ")" + Key(46) + "\"}"),
         0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // AES-256 takes a 32-byte key and a 14-byte salt, 46 bytes. The reader accepts this
             // suite; it is MediaCtrlGetSrtpParam that refuses it later.
             EXPECT_EQ(1u, s.remoteCrypto.suite);
             EXPECT_EQ(46u, s.remoteCrypto.keyLen);
         }},
        {"other method", crypto(R"({"type": "encrypted", "method": "F8-128", "key": ")" + Key(30) + "\"}"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // An unknown method is read as suite 2 with no key, although the text carries a good
             // one.
             EXPECT_EQ(2u, s.remoteCrypto.suite);
             EXPECT_EQ(0u, s.remoteCrypto.keyLen);
         }},
        {"key not base64", crypto(R"({"type": "encrypted", "method": "AES128-80", "key": "!!!"})"), 7, nullptr},
        {"key missing", crypto(R"({"type": "encrypted", "method": "AES128-80"})"), 7, nullptr},
        {"range not a number", Replace(base, audioRange, R"("recv-ssrc-range": "abc")"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             EXPECT_EQ(0u, s.audio.recvSsrcLo);
             EXPECT_EQ(0u, s.audio.recvSsrcHi);
         }},
        {"range with one number", Replace(base, audioRange, R"("recv-ssrc-range": "7")"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // The missing upper bound stays 0, which leaves a range whose low end is above its
             // high end.
             EXPECT_EQ(7u, s.audio.recvSsrcLo);
             EXPECT_EQ(0u, s.audio.recvSsrcHi);
         }},
        {"range above 2^31", Replace(base, audioRange, R"("recv-ssrc-range": "3000000000-4294967295")"), 0,
         [](const tagMediaCtrlSdp &s, const tagMediaCtrlDefaultStream &) {
             // Both ends need the full unsigned 32 bits; a signed conversion would spoil them.
             EXPECT_EQ(3000000000u, s.audio.recvSsrcLo);
             EXPECT_EQ(4294967295u, s.audio.recvSsrcHi);
         }},
        {"address of 65 characters", Replace(base, "\"127.0.0.1\"", "\"" + std::string(65, 'a') + "\""), 7, nullptr},
        {"address of 64 characters", Replace(base, "\"127.0.0.1\"", "\"" + std::string(64, 'a') + "\""), 0, nullptr},
        {"address not a string", Replace(base, "\"127.0.0.1\"", "17"), 7, nullptr},
        {"no video part", Replace(base, R"(, "video": {)", R"(, "x": {)"), 7, nullptr},
        {"video sec-cap missing", Replace(base, R"(, "sec-cap": "sec3.0")", ""), 7, nullptr},
        {"audio port missing", Replace(base, R"("port": 20000, )", ""), 7, nullptr},
        {"codec without pt", Replace(base, R"(, "pt": 111)", ""), 7, nullptr},
        {"codec word a number", Replace(base, R"("codec": "OPUS")", R"("codec": 0)"), 7, nullptr},
        {"sdp not an object", R"({"sdp": [1, 2]})", 7, nullptr},
        {"not JSON", "{\"sdp\": ", 7, nullptr},
        {"default stream with ssrc above 2^31",
         Replace(base, "}}}", R"(}}, "downstreams": [{"userid": "dan", "nickname": "D", "ssrc": 3000000000, "width": 320, "height": 180}]})"),
         0,
         [](const tagMediaCtrlSdp &, const tagMediaCtrlDefaultStream &d) {
             // The new text closes video and sdp with "}}" before it adds downstreams, so the list
             // stands beside sdp and not inside it.
             EXPECT_STREQ("dan", d.userId);
             EXPECT_STREQ("D", d.nickName);
             EXPECT_EQ(3000000000u, d.ssrc);
             EXPECT_EQ(320, d.width);
         }},
        {"default stream without ssrc", Replace(base, "}}}", R"(}}, "downstreams": [{"userid": "dan", "width": 320}]})"),
         0,
         [](const tagMediaCtrlSdp &, const tagMediaCtrlDefaultStream &d) {
             EXPECT_STREQ("dan", d.userId);
             EXPECT_EQ(0u, d.ssrc);
             // The text does give a width of 320, but without an ssrc the size is not taken.
             EXPECT_EQ(0, d.width);
         }},
        {"default stream without userid", Replace(base, "}}}", R"(}}, "downstreams": [{"ssrc": 5}]})"), 0,
         [](const tagMediaCtrlSdp &, const tagMediaCtrlDefaultStream &d) { EXPECT_EQ('\0', d.userId[0]); }},
        {"default stream user id of 129 characters",
         Replace(base, "}}}", "}}, \"downstreams\": [{\"userid\": \"" + std::string(129, 'u') + "\", \"ssrc\": 5}]}"), 0,
         [](const tagMediaCtrlSdp &, const tagMediaCtrlDefaultStream &d) { EXPECT_EQ('\0', d.userId[0]); }},
    };
    for (const Case &c : cases) {
        // Fresh zeroed records for each case, so a value expected to be 0 can't be left over or
        // random.
        tagMediaCtrlSdp sdp = {};
        tagMediaCtrlDefaultStream ds = {};
        EXPECT_EQ(c.result, MediaCtrlDecodeJoinRspJson(&sdp, &ds, c.text.c_str())) << c.name;
        if (c.result == 0 && c.check) {
            c.check(sdp, ds);
        }
    }
}

// Covers the two readers for watched streams: the list of users with their status, and the table
// of streams the server asks for. Both refuse an element that lacks a required member.
TEST(MediaCtrlJson, WatchAnswerAndRequestReaders)
{
    std::string twenty = "{\"streams\": [";
    for (int i = 0; i < 20; ++i) {
        // Builds users u0 to u19 with SSRCs 1200 to 1219, more than the sixteen the list holds.
        twenty += std::string(i ? "," : "") + "{\"userid\": \"u" + std::to_string(i) + "\", \"ssrc\": " +
                  std::to_string(1200 + i) + ", \"status\": 0}";
    }
    twenty += "]}";
    struct IndCase {
        const char *name;
        std::string text;
        u32 useParams;
        u32 result;
        u32 count;
    };
    // useParams chooses which key the list is looked for under, "params" for 1 and "streams" for
    // 0. The other key is no substitute and gives 7, whereas an empty list under the right key is
    // fine.
    const IndCase ind[] = {
        {"twenty elements, sixteen read", twenty, 0, 0, 16},
        {"params key", R"({"params": [{"userid": "a", "ssrc": 1, "status": 2}]})", 1, 0, 1},
        {"wrong key", R"({"streams": [{"userid": "a", "ssrc": 1, "status": 2}]})", 1, 7, 0},
        {"empty list", R"({"streams": []})", 0, 0, 0},
        {"status missing", R"({"streams": [{"userid": "a", "ssrc": 1}]})", 0, 7, 0},
        {"userid a number", R"({"streams": [{"userid": 3, "ssrc": 1, "status": 0}]})", 0, 7, 0},
        {"not JSON", "[", 0, 7, 0},
    };
    for (const IndCase &c : ind) {
        tagMediaCtrlWatchIndList list;
        u32 ret = MediaCtrlDecodeWatchIndJson(&list, c.useParams, c.text.c_str());
        EXPECT_EQ(c.result, ret) << c.name;
        // After a refusal the count isn't looked at, as the list starts out uninitialised.
        if (ret == 0) {
            EXPECT_EQ(c.count, list.count) << c.name;
        }
    }
    tagMediaCtrlWatchIndList list;
    ASSERT_EQ(0u, MediaCtrlDecodeWatchIndJson(&list, 0, R"({"streams": [{"userid": "a", "ssrc": 4294967295, "status": 3}]})"));
    EXPECT_EQ(4294967295u, list.items[0].ssrc);
    EXPECT_EQ(3, list.items[0].status);

    // Left uninitialised on purpose of the check on rows[2]: the reader itself has to mark the
    // rows it doesn't fill as unused.
    tagMediaCtrlUpStreamItem rows[MEDIA_CTRL_STREAM_NUM];
    ASSERT_EQ(0u, MediaCtrlDecodeWatchJson(rows, R"({"streams": [{"ssrc": 2147483648, "width": 640, "height": 360}, {"ssrc": 1001, "width": 320, "height": 180}]})"));
    EXPECT_EQ(1, rows[0].valid);
    EXPECT_EQ(2147483648u, rows[0].ssrc);
    EXPECT_EQ(640, rows[0].width);
    EXPECT_EQ(180, rows[1].height);
    EXPECT_EQ(0, rows[2].valid);
    // The height is missing. The rows still hold the two good entries of the call before, which is
    // what gives the next check its meaning.
    EXPECT_EQ(7u, MediaCtrlDecodeWatchJson(rows, R"({"streams": [{"ssrc": 1, "width": 640}]})"));
    EXPECT_EQ(0, rows[0].valid);  // a failed read hands back no rows
    EXPECT_EQ(7u, MediaCtrlDecodeWatchJson(rows, R"({"params": []})"));
}

// Writes the watch request and the watch answer and lets Python read them, so the texts are judged
// by a parser other than the library's own.
TEST(MediaCtrlJson, WatchTextsAsPythonReadsThem)
{
    tagMediaCtrlDownStreamItem table[MEDIA_CTRL_STREAM_NUM] = {};
    char *text = nullptr;
    ASSERT_EQ(0u, MediaCtrlEncodeWatchJson(table, &text));
    EXPECT_EQ(R"({"streams":[]})", Compact(TakeText(text)));  // nothing watched: the server must hear it
    // Slots 3 and 1 are filled with gaps around them. The text lists them in slot order, carol
    // before bob, and leaves out the local view and display values.
    table[3] = {1, 3000000000u, 0x1234, 640, 360, 1, "bob"};
    table[1] = {1, 1201, 0x99, 320, 180, 0, "carol"};
    ASSERT_EQ(0u, MediaCtrlEncodeWatchJson(table, &text));
    EXPECT_EQ(R"({"streams":[{"userid":"carol","ssrc":1201,"width":320,"height":180},{"userid":"bob","ssrc":3000000000,"width":640,"height":360}]})",
              Compact(TakeText(text)));

    tagMEDIA_S_UP_STREAM_INFO rsp = {};
    rsp.uiCount = 20;  // more rows than there are: sixteen go out
    for (u32 i = 0; i < 16; ++i) {
        // The status alternates, so row 1, which the script prints, has status 1 and can't be
        // confused with a default of 0.
        rsp.astRow[i] = {1000 + i, 360, 640, 0, static_cast<u16>(i % 2)};
    }
    rsp.astRow[0].uiSsrc = 4000000000u;
    // Prints the list's key, its length, the first SSRC, and the member names and status of the
    // second row, all in one line to compare.
    const char *count = R"(import json, sys
o = json.load(open(sys.argv[1]))
k = list(o.keys())[0]
print(k, len(o[k]), o[k][0]["ssrc"], list(o[k][1].keys()), o[k][1]["status"]))";
    // The flag picks the key the list is written under, 0 for "streams" and 1 for "params", with
    // the rows unchanged.
    ASSERT_EQ(0u, MediaCtrlEncodeWatchRspJson(&rsp, 0, &text));
    EXPECT_EQ("streams 16 4000000000 ['ssrc', 'width', 'height', 'status'] 1\n", Python(TakeText(text), count));
    ASSERT_EQ(0u, MediaCtrlEncodeWatchRspJson(&rsp, 1, &text));
    EXPECT_EQ("params 16 4000000000 ['ssrc', 'width', 'height', 'status'] 1\n", Python(TakeText(text), count));
}

}  // namespace
