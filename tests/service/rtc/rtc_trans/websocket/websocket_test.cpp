// WebSocket transport against a real WebSocket server (tests/peers/ws_server.py)
// on loopback, plain and with TLS from a CA made for the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "rtc_debug.h"
#include "rtc_trans.h"
#include "rtc_trans_filter.h"
#include "wsclient.h"
#include "yol_os.h"
#include "ws_peer.h"

namespace {

// Runs the transport through its public calls against a separate server process and compares what
// both ends saw. Notify and CaptureLog are the transport's callbacks; they copy events and log
// lines into globals guarded by g_mu, and NextConn and NextText take the events out again in
// order. The WsTransport fixture empties those globals, registers the callbacks and later stops
// the client before the server. A live test starts the peer, then the client, connects, and drives
// the server with JSON commands. Path building, idle refusals and the library log sink are tested
// without a link.
struct ConnEvent {
    u32 kind;
    u32 reason;
    u32 linkId;
    u32 length;
    std::string localIp;
    std::string errorInfo;
    u32 linkGen;
};

// The length is the one the transport reported, kept apart from the text's own size so that a test
// can compare the two.
struct TextEvent {
    u32 linkId;
    u32 length;
    std::string text;
    u32 linkGen;
};

// Guards the two event queues and both log vectors. It is not recursive, so a test that holds it
// to read the logs must not call NextConn, NextText or Logged, nor anything that may log.
std::mutex g_mu;
std::condition_variable g_cv;
// Events stay queued until a test takes them, so one that nobody consumed will be returned by the
// next NextConn.
std::deque<ConnEvent> g_conn;
std::deque<TextEvent> g_text;
std::vector<std::string> g_logs;
// Kept in step with g_logs: both are appended under one lock and cleared together, so an index is
// valid for both.
std::vector<u32> g_logLevels;  // level of each g_logs line

// Allocation failures on demand: while armed, the client's receive buffers
// above the initial size cannot be had.
std::atomic<bool> g_failGrow{false};

// Returns 1 to make an allocation fail. Three conditions must hold: the switch is on, the size is
// above the initial buffer, and the allocation comes from one of the two named sources. Other
// allocations, such as queued texts, go on working.
int FailBufferGrowth(size_t size, const char *file, u32)
{
    // The receive buffer grows inside the capped buffer of the platform header.
    return g_failGrow.load() && size > WSCLIENT_RECV_INIT_SIZE && file != nullptr &&
                   (strstr(file, "rtc_wsclient.cpp") != nullptr || strstr(file, "yol_guard.h") != nullptr)
               ? 1
               : 0;
}

// The meaning of param depends on kind: for a connection event it is the event's kind and the link
// id comes from the data, for a text it is the link id itself. Everything is copied here, so the
// tests don't depend on how long the transport keeps its data.
void Notify(u32 kind, u32 param, u32 linkGen, void *data, u32 length)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (kind == RTC_TRANS_NOTIFY_CONN_EVENT) {
        auto *d = static_cast<tagRtcConnData *>(data);
        g_conn.push_back({param, d->reason, d->linkId, length, d->localIp, d->errorInfo, linkGen});
    } else if (kind == RTC_TRANS_NOTIFY_RECV_TEXT) {
        // Built up to the terminating NUL rather than from length, so a wrong length or terminator
        // shows up as a difference between the two.
        g_text.push_back({param, length, std::string(static_cast<const char *>(data)), linkGen});
    }
    // Both queues share one condition variable; each waiter checks its own queue again after
    // waking.
    g_cv.notify_all();
}

void CaptureLog(const char *, u32 level, const char *, const char *, u32, const char *fmt, ...)
{
    // Lines of 4096 characters or more are cut here. The text is formatted before the lock is
    // taken, which keeps the time under the lock short.
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mu);
    g_logs.emplace_back(line);
    g_logLevels.push_back(level);
}

// Compares whole lines and doesn't wait, so the line must already have been written when this is
// called.
bool Logged(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto &l : g_logs) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Names in the "headers" object of a peer connect event.
std::vector<std::string> HeaderNames(const std::string &ev)
{
    std::vector<std::string> names;
    // Works on the raw text of the event: it takes a quoted name, skips the quoted value after it,
    // and repeats. From "Host": "signal.test" it keeps Host. It expects plain string values and
    // headers as the last member, since it runs to the end of the event and not to the closing
    // brace.
    size_t p = ev.find("\"headers\": {");
    if (p == std::string::npos) {
        return names;
    }
    // The search text is 12 characters long; this moves just past the opening brace.
    p += 12;
    while ((p = ev.find('"', p)) != std::string::npos) {
        size_t e = ev.find('"', p + 1);
        if (e == std::string::npos) {
            break;
        }
        names.push_back(ev.substr(p + 1, e - p - 1));
        // Skip the value.
        size_t v = ev.find('"', e + 1);
        // Passes a failed search on as npos, so that one test below covers both a value that
        // doesn't start and one that doesn't end.
        size_t ve = v == std::string::npos ? v : ev.find('"', v + 1);
        if (ve == std::string::npos) {
            break;
        }
        p = ve + 1;
    }
    return names;
}

// Takes the oldest connection event, waiting up to the timeout. On false the output is untouched.
// A test that expects no event spends the whole timeout here, which is why those calls use short
// ones.
bool NextConn(ConnEvent *out, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_conn.empty(); })) {
        return false;
    }
    *out = g_conn.front();
    g_conn.pop_front();
    return true;
}

// Same waiting rule as NextConn, but on the text queue. The order between a text and a connection
// event is not kept.
bool NextText(TextEvent *out, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_text.empty(); })) {
        return false;
    }
    *out = g_text.front();
    g_text.pop_front();
    return true;
}

// Session id and option text stay empty because of the memset. The fixed ctime makes request paths
// predictable, and the distinctive signature lets a test search the logs for it.
tagRtcConnectInfo MakeInfo(int port, u32 tls = 0, const char *domain = "signal.test")
{
    tagRtcConnectInfo info;
    memset(&info, 0, sizeof(info));
    snprintf(info.serverAddr, sizeof(info.serverAddr), "127.0.0.1");
    info.port = static_cast<u32>(port);
    info.tls = tls;
    snprintf(info.domain, sizeof(info.domain), "%s", domain);
    snprintf(info.appId, sizeof(info.appId), "app1");
    snprintf(info.roomId, sizeof(info.roomId), "room7");
    snprintf(info.userId, sizeof(info.userId), "alice");
    snprintf(info.signature, sizeof(info.signature), "SIGSECRET42");
    info.ctime = 1700000000u;
    return info;
}

std::string TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/ws_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer. The
    // result is an empty string if no directory could be made.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

// A loopback port with nothing listening on it.
int ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    // Leaves the port at zero, so bind lets the system pick a free one and getsockname reads it
    // back. listen is never called, and a connect to that port after the close is refused.
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa));
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// ---------------------------------------------------------------- request path

struct PathCase {
    const char *name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*edit)(tagRtcConnectInfo *);
    const char *path;
};

// Each case changes one aspect of MakeInfo and gives the exact path expected. The signature and
// ctime appear together or not at all, and ctime is printed as a signed number, so 0xFFFFFFFF
// becomes -1.
const PathCase kPathCases[] = {
    {"FirstConnection", [](tagRtcConnectInfo *i) { snprintf(i->optionInfo, sizeof(i->optionInfo), "net=4g&x=1"); },
     "/v1/rtc/room7?appid=app1&userid=alice&signature=SIGSECRET42&ctime=1700000000&net=4g&x=1"},
    {"NoOptionText", [](tagRtcConnectInfo *) {},
     "/v1/rtc/room7?appid=app1&userid=alice&signature=SIGSECRET42&ctime=1700000000"},
    {"SessionIdReplacesSignature",
     [](tagRtcConnectInfo *i) {
         snprintf(i->sessionId, sizeof(i->sessionId), "sess-9");
         // Set on purpose: with a session id the option text is left out of the path, along with
         // the signature and ctime.
         snprintf(i->optionInfo, sizeof(i->optionInfo), "net=4g");
     },
     "/v1/rtc/room7?appid=app1&userid=alice&sessionid=sess-9"},
    {"NoAppId", [](tagRtcConnectInfo *i) { i->appId[0] = '\0'; },
     "/v1/rtc/room7?&userid=alice&signature=SIGSECRET42&ctime=1700000000"},
    {"NoSignatureKeepsOption",
     [](tagRtcConnectInfo *i) {
         // Without a signature ctime goes too, but the option text is still appended.
         i->signature[0] = '\0';
         snprintf(i->optionInfo, sizeof(i->optionInfo), "a=b");
     },
     "/v1/rtc/room7?appid=app1&userid=alice&a=b"},
    {"CtimeIsSigned", [](tagRtcConnectInfo *i) { i->ctime = 0xFFFFFFFFu; },
     "/v1/rtc/room7?appid=app1&userid=alice&signature=SIGSECRET42&ctime=-1"},
    {"ValuesPercentEncoded",
     [](tagRtcConnectInfo *i) {
         // Left as they are, the slash and question mark would end the path segment early, and the
         // ampersand in the user id would start a new query parameter. They become %2F, %3F and
         // %26.
         snprintf(i->roomId, sizeof(i->roomId), "r/1?x");
         snprintf(i->userId, sizeof(i->userId), "bob&admin=1#f");
         // The doubled percent sign is a format escape: the field holds a single one, which is
         // encoded as %25. The space becomes %20, not a plus sign.
         snprintf(i->appId, sizeof(i->appId), "a+b c%%");
         snprintf(i->signature, sizeof(i->signature), "s=1&t");
     },
     "/v1/rtc/r%2F1%3Fx?appid=a%2Bb%20c%25&userid=bob%26admin%3D1%23f&signature=s%3D1%26t&ctime=1700000000"},
    {"SessionIdEncoded", [](tagRtcConnectInfo *i) { snprintf(i->sessionId, sizeof(i->sessionId), "a&b=c~-._"); },
     "/v1/rtc/room7?appid=app1&userid=alice&sessionid=a%26b%3Dc~-._"},
};

std::ostream &operator<<(std::ostream &os, const PathCase &c) { return os << c.name; }

class RequestPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RequestPath, IsBuiltInOrder)
{
    tagRtcConnectInfo info = MakeInfo(80);
    GetParam().edit(&info);
    char path[WSCLIENT_PATH_LEN];
    ASSERT_EQ(RTC_TRANS_BuildPath(&info, path, sizeof(path)), 0u);
    EXPECT_STREQ(path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestPath, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase> &p) { return std::string(p.param.name); });

TEST(RequestPathRefused, OptionTextThatCouldBreakTheQuery)
{
    // Option text is appended without encoding, as the net=4g&x=1 case shows, so characters that
    // end or split the request line have to be refused: a space, a fragment mark, line breaks, and
    // control characters at both ends of the range.
    const char *bad[] = {"a=b c", "a=b#frag", "a=b\r\nHost: x", "a=\x01", "a=\x7f"};
    for (const char *opt : bad) {
        tagRtcConnectInfo info = MakeInfo(80);
        snprintf(info.optionInfo, sizeof(info.optionInfo), "%s", opt);
        // Starts out non-empty so that the check below proves a refusal clears the buffer, and
        // doesn't just find it empty.
        char path[WSCLIENT_PATH_LEN] = "x";
        EXPECT_EQ(RTC_TRANS_BuildPath(&info, path, sizeof(path)), 1u) << opt;
        EXPECT_STREQ(path, "");
        // The start-up refuses it before it touches the network.
        EXPECT_EQ(RTC_TRANS_SetUp(&info), 1u) << opt;
    }
}

TEST(RequestPathRefused, PathLongerThanItsBuffer)
{
    tagRtcConnectInfo info = MakeInfo(80);
    // Encoding triples each sign, so the signature alone takes 1536 characters. The last byte
    // stays zero from MakeInfo, which leaves the length as the only reason for the refusal.
    memset(info.signature, '%', sizeof(info.signature) - 1);  // 512 x "%25"
    char path[WSCLIENT_PATH_LEN];
    EXPECT_EQ(RTC_TRANS_BuildPath(&info, path, sizeof(path)), 1u);
    // An unterminated field is refused, not read past.
    tagRtcConnectInfo raw = MakeInfo(80);
    // Fills the whole field, terminator included, unlike the signature above.
    memset(raw.userId, 'u', sizeof(raw.userId));
    EXPECT_EQ(RTC_TRANS_BuildPath(&raw, path, sizeof(path)), 1u);
    EXPECT_EQ(RTC_TRANS_BuildPath(nullptr, path, sizeof(path)), 1u);
}

// Needs the client to be stopped, which holds because the fixture shuts it down after each live
// test.
TEST(TransportIdle, RefusesBeforeAnyStartUp)
{
    EXPECT_EQ(RTC_TRANS_SendMsg("{}", 2), 1u);
    EXPECT_EQ(RTC_TRANS_ShutDown(0), 1u);
    EXPECT_EQ(RTC_TRANS_Uinit(), 1u);
    tagRtcConnectInfo info = MakeInfo(80);
    EXPECT_EQ(RTC_TRANS_SetUp(&info), 1u);  // no client running
}

// ---------------------------------------------------------------- live links

class WsTransport : public ::testing::Test {
protected:
    // The globals outlive a test when several run in one process. They are emptied in a scope of
    // their own, so the lock is free again before the callbacks are registered.
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_conn.clear();
            g_text.clear();
            g_logs.clear();
            g_logLevels.clear();
        }
        RtcDebugRegLogFunc(CaptureLog);
        RTC_TRANS_RegisterServiceNotify(Notify);
    }

    // The client goes first, while the log callback and the peer still exist, so that stopping it
    // can be logged and the server's end isn't seen as a connection event.
    void TearDown() override
    {
        // Uinit returns 1 when nothing is running, so a test that stops the client itself must
        // reset this flag.
        if (inited_) {
            EXPECT_EQ(RTC_TRANS_Uinit(), 0u);
        }
        RtcDebugRegLogFunc(nullptr);
        peer_.Stop();
        if (!certDir_.empty()) {
            std::string cmd = "rm -rf '" + certDir_ + "'";
            EXPECT_EQ(system(cmd.c_str()), 0);
        }
    }

    void StartClient()
    {
        ASSERT_EQ(RTC_TRANS_Init(), 0u);
        // Reached only if Init succeeded, because ASSERT returns from this function. TearDown
        // therefore doesn't stop a client that never started.
        inited_ = true;
    }

    void StartPeer(const std::vector<std::string> &args = {}) { ASSERT_TRUE(peer_.Start(args)); }

    // Connects to peer_ and returns once both sides saw the link come up.
    void Connect(tagRtcConnectInfo info, std::string *connectEvent = nullptr)
    {
        ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
        ConnEvent ev;
        // Takes the established event from the queue, so that the next NextConn in a test can only
        // return something later. If the link failed, the error text is printed with the reason.
        ASSERT_TRUE(NextConn(&ev, 10000));
        ASSERT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_ESTABLISHED)) << ev.errorInfo;
        ASSERT_EQ(ev.kind, RTC_TRANS_CONN_KIND_ESTABLISHED);
        ASSERT_EQ(ev.linkId, RTC_TRANS_GetLinkId());
        // Takes the server's connect event as well; it carries the request path, headers and
        // connection number that callers check.
        std::string c = peer_.WaitEvent("connect", 5000);
        ASSERT_FALSE(c.empty());
        if (connectEvent != nullptr) {
            *connectEvent = c;
        }
    }

    void MakeCerts()
    {
        certDir_ = TempDir();
        ASSERT_FALSE(certDir_.empty());
        // The script fills the directory with the files the TLS cases name: server.pem,
        // server.key, ca.pem and other_ca.pem. The path is quoted for the shell.
        std::string cmd = std::string(PARLEY_SOURCE_DIR) + "/tests/peers/make_test_certs.sh '" + certDir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    WsPeer peer_;
    bool inited_ = false;
    // Empty unless MakeCerts ran, which is how TearDown knows whether there is a directory to
    // delete.
    std::string certDir_;
};

TEST_F(WsTransport, HandshakeCarriesPathHostAndOrigin)
{
    StartPeer();
    StartClient();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    snprintf(info.optionInfo, sizeof(info.optionInfo), "net=wifi");
    std::string ev;
    Connect(info, &ev);
    EXPECT_EQ(JsonString(ev, "path"),
              "/v1/rtc/room7?appid=app1&userid=alice&signature=SIGSECRET42&ctime=1700000000&net=wifi");
    // Host comes from the domain field while Origin comes from the server address, so a mix-up of
    // the two would show here.
    EXPECT_EQ(JsonString(ev, "Host"), "signal.test");
    EXPECT_EQ(JsonString(ev, "Origin"), "http://127.0.0.1");  // the library makes it an origin
    EXPECT_EQ(JsonString(ev, "Upgrade"), "websocket");
    EXPECT_EQ(JsonString(ev, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(RTC_TRANS_GetLinkId(), WSCLIENT_LINK_ID_BASE);
    // Only the library's own upgrade headers besides Host and Origin: no
    // protocol name, nothing appended.
    const std::vector<std::string> allowed = {"Host", "Origin", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                              "Sec-WebSocket-Version", "Pragma", "Cache-Control"};
    std::vector<std::string> names = HeaderNames(ev);
    // Keeps the loop below from passing on an empty list. Six are certain: Host, Origin, Upgrade,
    // Connection and the WebSocket key and version.
    EXPECT_GE(names.size(), 6u);
    for (auto &n : names) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), n), allowed.end()) << "unexpected header " << n;
    }
    // The mask has one asterisk for each character: SIGSECRET42 gives eleven. The rest of the path
    // stays readable.
    EXPECT_TRUE(Logged("[signal] url:/v1/rtc/room7?appid=app1&userid=alice&signature=***********"
                       "&ctime=1700000000&net=wifi"));
}

struct BadFieldCase {
    const char *name;
    const char *serverAddr;
    const char *domain;
};

// Four cases spoil the domain and one the server address, with the other field valid each time, so
// each field has to be checked by itself.
const BadFieldCase kBadFieldCases[] = {
    {"DomainWithLineBreak", "127.0.0.1", "signal.test\r\nX-Evil: 1"},
    {"DomainWithSpace", "127.0.0.1", "signal.test X-Evil"},
    {"DomainWithTab", "127.0.0.1", "signal.test\t"},
    {"DomainWithDel", "127.0.0.1", "signal.test\x7f"},
    {"ServerWithLineBreak", "127.0.0.1\r\nX-Evil: 1", "signal.test"},
};

// Host and Origin carry these fields: a text that could end its header line
// is refused before anything is sent, and leaves no slot taken.
TEST_F(WsTransport, HandshakeFieldsThatCouldBreakAHeaderAreRefused)
{
    StartPeer();
    StartClient();
    for (const BadFieldCase &c : kBadFieldCases) {
        tagRtcConnectInfo info = MakeInfo(peer_.Port());
        snprintf(info.serverAddr, sizeof(info.serverAddr), "%s", c.serverAddr);
        snprintf(info.domain, sizeof(info.domain), "%s", c.domain);
        // Not fatal, so the remaining cases still run if one is accepted by mistake.
        EXPECT_EQ(RTC_TRANS_SetUp(&info), 1u) << c.name;
    }
    std::string ev;
    Connect(MakeInfo(peer_.Port()), &ev);
    // The valid start gets the first link id, which shows that the refused ones gave back whatever
    // slot they had looked at.
    EXPECT_EQ(RTC_TRANS_GetLinkId(), WSCLIENT_LINK_ID_BASE);
    EXPECT_EQ(JsonString(ev, "X-Evil"), "");
    // The server numbers its connections from 1, so a higher number would mean that an earlier
    // attempt got through.
    EXPECT_EQ(JsonInt(ev, "id"), 1) << "a refused start-up reached the server";
}

TEST_F(WsTransport, EstablishedEventCarriesLocalAddress)
{
    StartPeer();
    StartClient();
    // Calls SetUp directly and not through Connect, which would take the event this test wants to
    // look at.
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 10000));
    EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_ESTABLISHED));
    EXPECT_EQ(ev.localIp, "127.0.0.1");
    EXPECT_EQ(ev.length, sizeof(tagRtcConnData));
    // The address is logged masked only.
    std::lock_guard<std::mutex> lock(g_mu);
    // Every line is searched for the plain address, and at least one must hold the masked form.
    // Without the second check the test would also pass if the line were never logged.
    bool sawMasked = false;
    for (auto &l : g_logs) {
        EXPECT_EQ(l.find("local ip_addr:127.0.0.1"), std::string::npos) << l;
        sawMasked = sawMasked || l.find("local ip_addr:127.**.**.1") != std::string::npos;
    }
    EXPECT_TRUE(sawMasked);
}

TEST_F(WsTransport, TextsBothWays)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    const std::string out = "{\"type\":\"join\",\"n\":1}";
    ASSERT_EQ(RTC_TRANS_SendMsg(out.c_str(), static_cast<u32>(out.size())), 0u);
    // The longest text that may be sent is one byte less than WSCLIENT_MSG_MAX; SendRefusals
    // covers the length just above it.
    std::string longest(WSCLIENT_MSG_MAX - 1, 'q');
    ASSERT_EQ(RTC_TRANS_SendMsg(longest.c_str(), static_cast<u32>(longest.size())), 0u);
    std::string got = peer_.WaitEvent("text", 5000);
    EXPECT_EQ(JsonString(got, "data"), out);
    got = peer_.WaitEvent("text", 5000);
    EXPECT_EQ(JsonString(got, "data"), longest);

    // The command is JSON that carries JSON as a string, hence the double escaping. The client
    // receives the inner object only.
    peer_.Command("{\"cmd\": \"send\", \"text\": \"{\\\"type\\\":\\\"notify\\\"}\"}");
    TextEvent t;
    ASSERT_TRUE(NextText(&t, 5000));
    EXPECT_EQ(t.text, "{\"type\":\"notify\"}");
    // The reported length doesn't count the terminator.
    EXPECT_EQ(t.length, t.text.size());
    EXPECT_EQ(t.linkId, RTC_TRANS_GetLinkId());
}

TEST_F(WsTransport, SendRefusals)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    std::string tooLong(WSCLIENT_MSG_MAX, 'x');
    EXPECT_EQ(RTC_TRANS_SendMsg(tooLong.c_str(), static_cast<u32>(tooLong.size())), 1u);
    EXPECT_EQ(RTC_TRANS_SendMsg(nullptr, 3), 1u);
    EXPECT_EQ(RTC_TRANS_SendMsg("abc", 0), 1u);
    // The id lies within the range of possible links, but no link was started on it; being in
    // range is not enough.
    EXPECT_EQ(WSCLIENT_SendMsg(WSCLIENT_LINK_ID_BASE + 3, "abc", 3), 1u);  // unknown link
    // A text with a NUL goes out up to the NUL.
    EXPECT_EQ(RTC_TRANS_SendMsg("ab\0cd", 5), 0u);
    // Five bytes were accepted and two arrive: the text ends at its NUL, whatever length was
    // passed.
    EXPECT_EQ(JsonString(peer_.WaitEvent("text", 5000), "data"), "ab");
}

struct FragmentCase {
    const char *name;
    const char *command;     // peer command
    size_t length;           // expected text length
    char fill;               // every character of the text ('\0': check text below)
    const char *text;
    // Shows how far the buffer grew; growth is by steps, so it is usually larger than the text.
    u32 bufferSize;          // receive buffer afterwards
};

// The buffer needs one byte more than the text. So 4096 bytes need 4097 and end up in 8192, 10000
// end up in 16384, and 1048575 fit exactly into 1048576. A text at the cap gets WSCLIENT_RECV_MAX
// + 1 and not the next power of two.
const FragmentCase kFragmentCases[] = {
    {"ThreeFragments", "{\"cmd\": \"fragments\", \"parts\": [\"{\\\"a\\\":\", \"12\", \"3}\"]}", 9, '\0',
     "{\"a\":123}", WSCLIENT_RECV_INIT_SIZE},
    {"TenThousandBytes", "{\"cmd\": \"send_fill\", \"size\": 10000, \"char\": \"z\"}", 10000, 'z', nullptr, 16384},
    {"ExactlyBufferSize", "{\"cmd\": \"send_fill\", \"size\": 4096, \"char\": \"k\"}", 4096, 'k', nullptr, 8192},
    {"LargeFragments", "{\"cmd\": \"fragments_fill\", \"sizes\": [3000, 3000, 3000], \"char\": \"f\"}", 9000,
     'f', nullptr, 16384},
    {"OneMebibyteLessOne", "{\"cmd\": \"send_fill\", \"size\": 1048575, \"char\": \"m\"}", 1048575, 'm', nullptr,
     1024u * 1024u},
    {"SixteenFragmentsUpToTheCap",
     "{\"cmd\": \"fragments_fill\", \"sizes\": [65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536, "
     "65536, 65536, 65536, 65536, 65536, 65536], \"char\": \"c\"}",
     WSCLIENT_RECV_MAX, 'c', nullptr, WSCLIENT_RECV_MAX + 1},
};

std::ostream &operator<<(std::ostream &os, const FragmentCase &c) { return os << c.name; }

class WsReassembly : public WsTransport, public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(WsReassembly, DeliversOneWholeText)
{
    const FragmentCase &c = GetParam();
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    peer_.Command(c.command);
    TextEvent t;
    ASSERT_TRUE(NextText(&t, 10000));
    // Fatal, because the content checks mean little if the size is wrong, and printing a megabyte
    // of text would hide the cause.
    ASSERT_EQ(t.text.size(), c.length);
    if (c.text != nullptr) {
        EXPECT_EQ(t.text, c.text);
    } else {
        // Finds the first character that differs from the fill, so a gap or stray byte between
        // fragments is caught anywhere in the text.
        EXPECT_EQ(t.text.find_first_not_of(c.fill), std::string::npos);
    }
    // Read after delivery: the enlarged buffer is kept and not shrunk with each message.
    EXPECT_EQ(WSCLIENT_GetRecvBufferSize(RTC_TRANS_GetLinkId()), c.bufferSize);
    // Nothing more came, and the next message starts clean.
    peer_.Command("{\"cmd\": \"send\", \"text\": \"next\"}");
    // If a piece had been delivered separately or left in the buffer, it would show up here before
    // or in front of the next text.
    ASSERT_TRUE(NextText(&t, 5000));
    EXPECT_EQ(t.text, "next");
}

INSTANTIATE_TEST_SUITE_P(Cases, WsReassembly, ::testing::ValuesIn(kFragmentCases),
                         [](const ::testing::TestParamInfo<FragmentCase> &p) { return std::string(p.param.name); });

// Texts past the cap, whole or in fragments, one or several in a row: each
// time one log line, one close event with the reason, a 1009 close to the
// server and nothing delivered.
struct OversizeCase {
    const char *name;
    // All of these are sent in one go, on the same connection.
    std::vector<const char *> commands;
};

// The cap applies to the sum of the fragments. In OverInTheLastFragment 1048000 + 500 is still
// within it, and the last 77 bytes bring the total to 1048577, one too many.
const OversizeCase kOversizeCases[] = {
    {"OneByteOver", {"{\"cmd\": \"send_fill\", \"size\": 1048577}"}},
    {"ThreeMillion", {"{\"cmd\": \"send_fill\", \"size\": 3000000}"}},
    {"TwoLargeFragments", {"{\"cmd\": \"fragments_fill\", \"sizes\": [600000, 600000]}"}},
    {"OverInTheLastFragment", {"{\"cmd\": \"fragments_fill\", \"sizes\": [1048000, 500, 77]}"}},
    {"SeveralInARow",
     {"{\"cmd\": \"send_fill\", \"size\": 1100000}", "{\"cmd\": \"fragments_fill\", \"sizes\": [2000000, 9]}",
      "{\"cmd\": \"send_fill\", \"size\": 1500000}"}},
};

std::ostream &operator<<(std::ostream &os, const OversizeCase &c) { return os << c.name; }

class WsOversize : public WsTransport, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(WsOversize, ClosesLinkWithReasonOnce)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    // The commands go out before any event is read, so in SeveralInARow later texts may still
    // arrive while the link is closing. They must not cause another log line or event.
    for (const char *cmd : GetParam().commands) {
        peer_.Command(cmd);
    }
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 10000));
    EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CLOSED));
    EXPECT_EQ(ev.errorInfo, "message too large");
    std::string closed = peer_.WaitEvent("closed", 5000);
    // 1009 is the WebSocket status for a message too big to process, so the server learns why the
    // link ended.
    EXPECT_EQ(JsonInt(closed, "code"), 1009);
    EXPECT_EQ(JsonString(closed, "reason"), "message too large");
    TextEvent t;
    EXPECT_FALSE(NextText(&t, 200));  // nothing truncated was delivered
    EXPECT_FALSE(NextConn(&ev, 100)) << "one event for the connection";
    size_t lines = 0;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // Counts lines that start with the text; the length after it differs from case to case.
        for (const std::string &l : g_logs) lines += l.rfind("message too large, len:", 0) == 0;
    }
    EXPECT_EQ(lines, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WsOversize, ::testing::ValuesIn(kOversizeCases),
                         [](const ::testing::TestParamInfo<OversizeCase> &p) { return std::string(p.param.name); });

struct CloseCase {
    const char *name;
    int code;
    const char *reason;
    u32 expected;
    // Empty where the server's reason is not passed on.
    const char *errorInfo;
};

// Only code 4000 together with a non-empty reason counts as a server close and hands the reason
// on. 4000 without a reason, 4001 with one, and the standard codes are all reported as a plain
// close with no text.
const CloseCase kCloseCases[] = {
    {"Code4000WithReason", 4000, "kicked by admin", RTC_CONN_REASON_SERVER_CLOSE, "kicked by admin"},
    {"Code1000WithReason", 1000, "bye", RTC_CONN_REASON_CLOSED, ""},
    {"Code1000NoReason", 1000, "", RTC_CONN_REASON_CLOSED, ""},
    {"Code4000NoReason", 4000, "", RTC_CONN_REASON_CLOSED, ""},
    {"Code1001GoingAway", 1001, "restart", RTC_CONN_REASON_CLOSED, ""},
    {"Code4001WithReason", 4001, "other", RTC_CONN_REASON_CLOSED, ""},
};

std::ostream &operator<<(std::ostream &os, const CloseCase &c) { return os << c.name; }

class WsServerClose : public WsTransport, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WsServerClose, ReachesTheAdapterOnce)
{
    const CloseCase &c = GetParam();
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    // The reason goes through JsonQuote because it becomes a string in the command.
    peer_.Command("{\"cmd\": \"close\", \"code\": " + std::to_string(c.code) + ", \"reason\": " +
                  JsonQuote(c.reason) + "}");
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 5000));
    EXPECT_EQ(ev.reason, c.expected);
    EXPECT_EQ(ev.kind, RTC_TRANS_CONN_KIND_OTHER);
    EXPECT_EQ(ev.errorInfo, c.errorInfo);
    EXPECT_EQ(ev.linkId, RTC_TRANS_GetLinkId());
    ASSERT_FALSE(peer_.WaitEvent("closed", 5000).empty());
    // The close frame and the end of the connection behind it are two steps; only one of them may
    // be reported.
    EXPECT_FALSE(NextConn(&ev, 300)) << "second event, reason " << ev.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, WsServerClose, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase> &p) { return std::string(p.param.name); });

TEST_F(WsTransport, DroppedTcpConnectionIsReported)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    // Ends the connection without a close frame. The adapter gets the same reason as for an
    // orderly close, so it needs no separate path.
    peer_.Command("{\"cmd\": \"abort\"}");
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 5000));
    EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CLOSED));
}

struct RejectCase {
    int status;
    u32 expected;
};

std::ostream &operator<<(std::ostream &os, const RejectCase &c) { return os << "HTTP " << c.status; }

class WsUpgradeRefused : public WsTransport, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(WsUpgradeRefused, StatusSelectsReason)
{
    // The peer answers each upgrade request with this HTTP status in place of switching protocols.
    StartPeer({"--reject", std::to_string(GetParam().status)});
    StartClient();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 10000));
    EXPECT_EQ(ev.reason, GetParam().expected);
    EXPECT_EQ(ev.kind, RTC_TRANS_CONN_KIND_OTHER);
    EXPECT_FALSE(peer_.WaitEvent("rejected", 2000).empty());
    // A refused upgrade also ends the connection, which must not be reported as a second event.
    EXPECT_FALSE(NextConn(&ev, 300));
}

INSTANTIATE_TEST_SUITE_P(Cases, WsUpgradeRefused,
                         ::testing::Values(RejectCase{400, RTC_CONN_REASON_HTTP_400},
                                           RejectCase{503, RTC_CONN_REASON_HTTP_503},
                                           RejectCase{401, RTC_CONN_REASON_CONN_ERROR},
                                           RejectCase{404, RTC_CONN_REASON_CONN_ERROR}),
                         [](const ::testing::TestParamInfo<RejectCase> &p) {
                             // 400 and 503 have reasons of their own, other statuses share the
                             // general connection error. Test names allow only letters, digits and
                             // underscores, so the number is put after a word.
                             return "Http" + std::to_string(p.param.status);
                         });

TEST_F(WsTransport, SilentServerTimesOut)
{
    StartPeer({"--silent"});
    StartClient();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    // Shows that TCP did connect, so the error that follows comes from the unanswered upgrade and
    // not from a failed connect.
    EXPECT_FALSE(peer_.WaitEvent("tcp", 5000).empty());
    ConnEvent ev;
    // The long limit leaves room for the client's own timeout, which is what should end the wait.
    ASSERT_TRUE(NextConn(&ev, 15000));
    EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CONN_ERROR));
}

TEST_F(WsTransport, RefusedTcpConnectIsAnError)
{
    StartClient();
    tagRtcConnectInfo info = MakeInfo(ClosedPort());
    // Start-up succeeds although nothing listens there: connecting goes on in the background, and
    // the failure arrives as an event.
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 10000));
    EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CONN_ERROR));
}

struct TlsCase {
    const char *name;
    const char *trust;    // CA file the client trusts
    const char *domain;   // Host and name checked against the certificate
    bool connects;
    const char *tlsOnly;  // the one TLS version the server offers, or null
};

// An OpenSSL configuration that would allow TLS 1.0 and 1.1, so that only the
// client's own floor stands in the way. Read when this process first starts
// OpenSSL, so it bites when the case runs in a process of its own (ctest).
const char kPermissiveOpensslConf[] =
    "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
    "[sys]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";

std::ostream &operator<<(std::ostream &os, const TlsCase &c) { return os << c.name; }

class WsTls : public WsTransport, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(WsTls, VerifiesCertificateAndName)
{
    const TlsCase &c = GetParam();
    MakeCerts();
    std::vector<std::string> args = {"--cert", certDir_ + "/server.pem", "--key", certDir_ + "/server.key"};
    // Only the cases that pin a version need the permissive configuration; the others run with the
    // system's.
    if (c.tlsOnly != nullptr) {
        args.insert(args.end(), {"--tls-only", c.tlsOnly});
        std::string conf = certDir_ + "/openssl.cnf";
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(kPermissiveOpensslConf, f);
        fclose(f);
        setenv("OPENSSL_CONF", conf.c_str(), 1);
    }
    StartPeer(args);
    // OpenSSL reads its default trust locations from these variables. Pointing both at the test
    // directory keeps the system's own authorities out, so only the chosen CA file counts.
    setenv("SSL_CERT_FILE", (certDir_ + "/" + c.trust).c_str(), 1);
    setenv("SSL_CERT_DIR", certDir_.c_str(), 1);
    // The environment has to be complete before this call, which sets up the library and loads the
    // trust.
    StartClient();
    unsetenv("OPENSSL_CONF");
    tagRtcConnectInfo info = MakeInfo(peer_.Port(), 1, c.domain);
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 10000));
    if (!c.connects) {
        EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CONN_ERROR));
        // The client must give up during the TLS handshake: a connect event would mean that it had
        // already sent its request, signature included, to a server it should refuse.
        EXPECT_TRUE(peer_.WaitEvent("connect", 500).empty());
        return;
    }
    ASSERT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_ESTABLISHED));
    std::string connect = peer_.WaitEvent("connect", 5000);
    EXPECT_EQ(JsonString(connect, "Host"), c.domain);
    ASSERT_EQ(RTC_TRANS_SendMsg("over tls", 8), 0u);
    EXPECT_EQ(JsonString(peer_.WaitEvent("text", 5000), "data"), "over tls");
    // More than the 16384 bytes a TLS record can hold, so the text has to be put together from
    // several records.
    peer_.Command("{\"cmd\": \"send_fill\", \"size\": 20000}");
    TextEvent t;
    ASSERT_TRUE(NextText(&t, 5000));
    EXPECT_EQ(t.text.size(), 20000u);
}

// Each refusal differs from an accepted case in one field: the CA file, the name, or the protocol
// version. That ties the failure to the property being tested.
INSTANTIATE_TEST_SUITE_P(Cases, WsTls,
                         ::testing::Values(TlsCase{"TrustedCa", "ca.pem", "signal.test", true, nullptr},
                                           TlsCase{"UntrustedCa", "other_ca.pem", "signal.test", false, nullptr},
                                           TlsCase{"NameMismatch", "ca.pem", "other.test", false, nullptr},
                                           TlsCase{"Tls12Accepted", "ca.pem", "signal.test", true, "1.2"},
                                           TlsCase{"Tls11Refused", "ca.pem", "signal.test", false, "1.1"}),
                         [](const ::testing::TestParamInfo<TlsCase> &p) { return std::string(p.param.name); });

TEST_F(WsTransport, ReconnectAfterCloseUsesSessionId)
{
    StartPeer();
    StartClient();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    Connect(info);
    peer_.Command("{\"cmd\": \"close\", \"code\": 1000}");
    ConnEvent ev;
    ASSERT_TRUE(NextConn(&ev, 5000));
    ASSERT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_CLOSED));
    // The link has already ended, yet shutting it down still succeeds.
    EXPECT_EQ(RTC_TRANS_ShutDown(0), 0u);

    snprintf(info.sessionId, sizeof(info.sessionId), "SESS-SECRET-77");
    std::string connect;
    Connect(info, &connect);
    EXPECT_EQ(JsonString(connect, "path"), "/v1/rtc/room7?appid=app1&userid=alice&sessionid=SESS-SECRET-77");
    // The second connection as the server counts them, so the text below is known to travel over
    // the new link.
    EXPECT_EQ(JsonInt(connect, "id"), 2);
    ASSERT_EQ(RTC_TRANS_SendMsg("again", 5), 0u);
    std::string text = peer_.WaitEvent("text", 5000);
    EXPECT_EQ(JsonString(text, "data"), "again");
    EXPECT_EQ(JsonInt(text, "id"), 2);

    // Neither credential ever reaches the log, ours or the library's.
    std::lock_guard<std::mutex> lock(g_mu);
    // The lock is taken only for this last part and is released with the test body, before
    // TearDown stops the client, whose callbacks need it.
    bool sawUrl = false;
    for (auto &l : g_logs) {
        EXPECT_EQ(l.find("SIGSECRET42"), std::string::npos) << l;
        EXPECT_EQ(l.find("SESS-SECRET-77"), std::string::npos) << l;
        // Fourteen asterisks for the fourteen characters of the session id.
        sawUrl = sawUrl || l == "[signal] url:/v1/rtc/room7?appid=app1&userid=alice&sessionid=**************";
    }
    EXPECT_TRUE(sawUrl);
    // The word is spelled as the client logs it; correcting it here alone would fail the test.
    EXPECT_NE(std::find(g_logs.begin(), g_logs.end(), "sessioid, **************"), g_logs.end());
}

TEST_F(WsTransport, QueuedTextNeverGoesToTheNextConnection)
{
    // A second server that accepts the connection but never answers, so a text sent to it can only
    // sit in the queue.
    WsPeer silent;
    ASSERT_TRUE(silent.Start({"--silent"}));
    StartPeer();
    StartClient();
    tagRtcConnectInfo first = MakeInfo(silent.Port());
    ASSERT_EQ(RTC_TRANS_SetUp(&first), 0u);
    ASSERT_EQ(RTC_TRANS_SendMsg("stale", 5), 0u);  // queued, link not up yet
    // Dropped without waiting, which has to discard the queued text before the slot is used again.
    EXPECT_EQ(RTC_TRANS_ShutDown(0), 0u);
    EXPECT_EQ(RTC_TRANS_SendMsg("late", 4), 1u);    // the released link takes nothing

    Connect(MakeInfo(peer_.Port()));
    ASSERT_EQ(RTC_TRANS_SendMsg("fresh", 5), 0u);
    EXPECT_EQ(JsonString(peer_.WaitEvent("text", 5000), "data"), "fresh");
    // Gives a stale text time to arrive, because a check made right after the first text could
    // miss it.
    peer_.Drain(300);
    EXPECT_TRUE(peer_.Pending("text").empty());
    ConnEvent ev;
    EXPECT_FALSE(NextConn(&ev, 100));  // the dropped link reports nothing
    silent.Stop();
}

TEST_F(WsTransport, ShutDownWithWaitSendsWhatIsQueued)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    // Enough texts that some are likely to be still queued when the shutdown is asked for.
    const int kCount = 50;
    for (int i = 0; i < kCount; ++i) {
        std::string t = "msg" + std::to_string(i);
        ASSERT_EQ(RTC_TRANS_SendMsg(t.c_str(), static_cast<u32>(t.size())), 0u);
    }
    // The non-zero argument asks for the queue to be sent first. The call doesn't need the link to
    // be finished when it returns; the server's closed event below marks the end.
    EXPECT_EQ(RTC_TRANS_ShutDown(1), 0u);
    EXPECT_EQ(RTC_TRANS_SendMsg("after", 5), 0u) << "dropped quietly while the link drains";
    for (int i = 0; i < kCount; ++i) {
        std::string got = peer_.WaitEvent("text", 5000);
        // Compared one by one, so a lost, doubled or reordered text fails at the exact place.
        ASSERT_EQ(JsonString(got, "data"), "msg" + std::to_string(i));
    }
    EXPECT_FALSE(peer_.WaitEvent("closed", 5000).empty());
    // The text sent after the shutdown was accepted with 0 but must not reach the server.
    EXPECT_TRUE(peer_.Pending("text").empty());
    ConnEvent ev;
    EXPECT_FALSE(NextConn(&ev, 200));
    // The slot is free again.
    EXPECT_EQ(WSCLIENT_GetRecvBufferSize(WSCLIENT_LINK_ID_BASE), 0u);
}

// Works one level below the transport, since RTC_TRANS keeps a single current link. The
// transport's callbacks are still passed in, so events arrive through Notify as usual.
TEST_F(WsTransport, FiveLinksAtMost)
{
    StartPeer();
    StartClient();
    tagWsClientConnParam param;
    memset(&param, 0, sizeof(param));
    param.port = static_cast<u32>(peer_.Port());
    snprintf(param.serverAddr, sizeof(param.serverAddr), "127.0.0.1");
    snprintf(param.domain, sizeof(param.domain), "signal.test");
    snprintf(param.path, sizeof(param.path), "/v1/rtc/r?appid=a");
    param.pFnRecvProcCB = RTC_TRANS_SocketDisposeMsg;
    param.pFnStateCB = RTC_TRANS_StateChangedMsg;
    u32 ids[WSCLIENT_MAX_LINKS];
    for (u32 i = 0; i < WSCLIENT_MAX_LINKS; ++i) {
        ASSERT_EQ(WSCLIENT_StartUp(&param, &ids[i]), 0u);
        // Slots are handed out from the lowest, which gives consecutive ids.
        EXPECT_EQ(ids[i], WSCLIENT_LINK_ID_BASE + i);
    }
    u32 extra = 0;
    EXPECT_EQ(WSCLIENT_StartUp(&param, &extra), 1u);
    // Filled by slot number taken from each event and not by loop index, because the links may
    // come up in a different order from the one they were started in.
    u32 firstGen[WSCLIENT_MAX_LINKS] = {};
    for (u32 i = 0; i < WSCLIENT_MAX_LINKS; ++i) {
        ConnEvent ev;
        ASSERT_TRUE(NextConn(&ev, 10000));
        EXPECT_EQ(ev.reason, static_cast<u32>(RTC_CONN_REASON_ESTABLISHED));
        ASSERT_GE(ev.linkId, WSCLIENT_LINK_ID_BASE);
        // Both bounds are fatal checks because the difference is used as an array index on the
        // next line.
        ASSERT_LT(ev.linkId, WSCLIENT_LINK_ID_BASE + WSCLIENT_MAX_LINKS);
        firstGen[ev.linkId - WSCLIENT_LINK_ID_BASE] = ev.linkGen;
    }
    EXPECT_EQ(WSCLIENT_ShutDown(ids[2], 0), 0u);
    EXPECT_EQ(WSCLIENT_ShutDown(ids[2], 0), 0u);  // already released: a warning only
    u32 extraGen = 0;
    ASSERT_EQ(WSCLIENT_StartUpGen(&param, &extra, &extraGen), 0u);
    // All other slots are taken, so the new link must get the one just released.
    EXPECT_EQ(extra, ids[2]);
    // The slot is the same, the start is not: its events say so.
    ConnEvent reused;
    ASSERT_TRUE(NextConn(&reused, 10000));
    EXPECT_EQ(reused.linkId, ids[2]);
    EXPECT_EQ(reused.linkGen, extraGen);
    EXPECT_NE(extraGen, 0u);
    // Slot ids are reused, so only the generation tells a late event of the old link from one of
    // the new.
    EXPECT_NE(extraGen, firstGen[2]);
    // Each link sends on its own connection.
    ASSERT_EQ(WSCLIENT_SendMsg(ids[4], "on four", 7), 0u);
    std::string text = peer_.WaitEvent("text", 5000);
    EXPECT_EQ(JsonString(text, "data"), "on four");
    // Link four was started fifth, and the server counted its connection as the fifth.
    EXPECT_EQ(JsonInt(text, "id"), 5);
}

TEST_F(WsTransport, RestartsAfterUninit)
{
    StartPeer();
    // Taken before the client starts, so whatever Init allocates has to be returned by Uinit as
    // well.
    const u64 blocksBefore = QOPA_MemLiveCount();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    ASSERT_EQ(RTC_TRANS_SendMsg("queued", 6), 0u);
    ASSERT_EQ(RTC_TRANS_Uinit(), 0u);
    // TearDown would otherwise expect a second Uinit to succeed.
    inited_ = false;
    EXPECT_EQ(QOPA_MemLiveCount(), blocksBefore) << "buffers or queues left behind";
    EXPECT_FALSE(peer_.WaitEvent("closed", 5000).empty());
    ConnEvent ev;
    EXPECT_FALSE(NextConn(&ev, 100)) << "no event for links dropped at shutdown";
    // A full second start shows that no state of the first run stands in the way.
    StartClient();
    Connect(MakeInfo(peer_.Port()));
}

// With no link the library has nothing scheduled and would wait for ever; the
// main thread must still get in to start a link and to stop the client.
TEST_F(WsTransport, IdleServiceLoopLetsStartUpAndStopThrough)
{
    StartPeer();
    StartClient();
    // Lets the service loop settle into its idle wait, since that is the state in which a start-up
    // could be locked out.
    QOPA_SleepMs(300);
    Connect(MakeInfo(peer_.Port()));
    ASSERT_EQ(RTC_TRANS_ShutDown(0), 0u);
    EXPECT_FALSE(peer_.WaitEvent("closed", 5000).empty());
    // The same pause after the last link has gone, this time ahead of the stop.
    QOPA_SleepMs(300);
    EXPECT_EQ(RTC_TRANS_Uinit(), 0u);
    inited_ = false;
}


TEST_F(WsTransport, FullSendQueueRefusesAndIsFreedWithItsLink)
{
    StartPeer({"--silent"});  // the link never comes up, so nothing is drained
    StartClient();
    // Taken after the client has started, unlike in RestartsAfterUninit: the client keeps running
    // here, and only the link's own blocks have to be gone.
    const u64 blocksBefore = QOPA_MemLiveCount();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
    for (u32 i = 0; i < WSCLIENT_QUEUE_DEPTH; ++i) {
        ASSERT_EQ(RTC_TRANS_SendMsg("queued", 6), 0u) << i;
    }
    // The queue holds exactly WSCLIENT_QUEUE_DEPTH texts; one more is refused and does not push
    // out an older one.
    EXPECT_EQ(RTC_TRANS_SendMsg("one more", 8), 1u);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        bool warned = false;
        for (size_t i = 0; i < g_logs.size(); ++i) {
            // Matched by its beginning only, because the return value in the line is not part of
            // what is tested.
            if (g_logs[i].rfind("YOL_QueueWrite , ret: ", 0) == 0) {
                warned = true;
                EXPECT_EQ(g_logLevels[i], RTC_LOG_LEVEL_WARN);
            }
        }
        EXPECT_TRUE(warned);
    }
    EXPECT_EQ(RTC_TRANS_ShutDown(0), 0u);
    EXPECT_EQ(QOPA_MemLiveCount(), blocksBefore) << "queued texts outlived their link";
}

struct ReleaseCase {
    const char *name;
    // Passed to the shutdown as it is; the cases show that asking to wait has no effect without an
    // active link and queued texts.
    u32 bWait;
    u32 queued;   // texts queued before the shutdown
    bool silent;  // the link is still connecting
};

// The first two have nothing queued; the third has five texts but no link to send them on. So none
// of them has a reason to hold the slot.
const ReleaseCase kReleaseCases[] = {
    {"NoWait", 0, 0, false},
    {"WaitWithEmptyQueue", 1, 0, false},
    {"WaitWhileStillConnecting", 1, 5, true},
};

std::ostream &operator<<(std::ostream &os, const ReleaseCase &c) { return os << c.name; }

class WsReleaseAtOnce : public WsTransport, public ::testing::WithParamInterface<ReleaseCase> {};

// Only an active link with queued texts waits for them; every other shutdown
// frees the slot at once and its connection ends at its next callback.
TEST_P(WsReleaseAtOnce, FreesTheSlotAndReportsNothing)
{
    const ReleaseCase &c = GetParam();
    StartPeer(c.silent ? std::vector<std::string>{"--silent"} : std::vector<std::string>{});
    StartClient();
    tagRtcConnectInfo info = MakeInfo(peer_.Port());
    if (c.silent) {
        ASSERT_EQ(RTC_TRANS_SetUp(&info), 0u);
        // Waits until TCP is up, so the shutdown really meets a link in the middle of its
        // handshake.
        ASSERT_FALSE(peer_.WaitEvent("tcp", 5000).empty());
    } else {
        Connect(info);
    }
    // Kept from before the shutdown, so that the slot itself can be asked about afterwards.
    const u32 id = RTC_TRANS_GetLinkId();
    for (u32 i = 0; i < c.queued; ++i) {
        ASSERT_EQ(RTC_TRANS_SendMsg("pending", 7), 0u);
    }
    EXPECT_EQ(RTC_TRANS_ShutDown(c.bWait), 0u);
    // A size of zero means that the slot holds no link. It is checked right after the call,
    // without waiting, because these cases must free it at once.
    EXPECT_EQ(WSCLIENT_GetRecvBufferSize(id), 0u) << "slot still taken";
    EXPECT_EQ(RTC_TRANS_SendMsg("late", 4), 1u);
    if (!c.silent) {
        EXPECT_FALSE(peer_.WaitEvent("closed", 5000).empty());
    }
    ConnEvent ev;
    EXPECT_FALSE(NextConn(&ev, 300)) << "event for a released link, reason " << ev.reason;
    EXPECT_TRUE(peer_.Pending("text").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WsReleaseAtOnce, ::testing::ValuesIn(kReleaseCases),
                         [](const ::testing::TestParamInfo<ReleaseCase> &p) { return std::string(p.param.name); });

// A message whose buffer cannot grow is dropped whole, the fragments still to
// come included; the next message arrives intact.
TEST_F(WsTransport, MessageThatCannotBeBufferedIsDroppedWhole)
{
    StartPeer();
    StartClient();
    Connect(MakeInfo(peer_.Port()));
    const u32 id = RTC_TRANS_GetLinkId();
    // In the first message 3000 bytes fit into the initial buffer and the second 3000 don't. The
    // last 4000 would fit alone, so the client has to remember to skip them and not deliver them
    // as a text.
    const char *big[] = {
        "{\"cmd\": \"fragments_fill\", \"sizes\": [3000, 3000, 4000], \"char\": \"f\"}",
        "{\"cmd\": \"send_fill\", \"size\": 10000, \"char\": \"s\"}",
    };
    // The fixture has connected by now, so the link and its initial buffer exist before growth
    // starts to fail.
    g_failGrow.store(true);
    QOPA_MemSetFailHook(FailBufferGrowth);
    for (const char *cmd : big) {
        peer_.Command(cmd);
        peer_.Command("{\"cmd\": \"send\", \"text\": \"next\"}");
        TextEvent t;
        // The large message was sent first, so getting the small one as the first text proves that
        // nothing of the large one was delivered.
        ASSERT_TRUE(NextText(&t, 5000)) << cmd;
        EXPECT_EQ(t.text, "next") << cmd;
        // The failed growth left the old buffer in place and usable.
        EXPECT_EQ(WSCLIENT_GetRecvBufferSize(id), WSCLIENT_RECV_INIT_SIZE);
    }
    g_failGrow.store(false);
    QOPA_MemSetFailHook(nullptr);
    // The first step beyond the initial buffer is 8192 bytes. The spelling follows the client's
    // own log text.
    EXPECT_TRUE(Logged("malloc falied len:8192"));
    // The same message passes once allocation works again, so its earlier loss was due to the
    // buffer alone.
    peer_.Command(big[1]);
    TextEvent t;
    ASSERT_TRUE(NextText(&t, 5000));
    EXPECT_EQ(t.text, std::string(10000, 's'));
    ConnEvent ev;
    EXPECT_FALSE(NextConn(&ev, 100)) << "the link stays up";
}

// ---------------------------------------------------------------- library log sink

// Every kind of library line: written to the service log with its prefix, or
// (the debug classes and info) not written at all.
struct SinkCase {
    int level;
    const char *prefix;  // null: not written
};

// A prefix needs an exact level: 3 combines error and warning and becomes OTHER, as does 2048. One
// debug or info bit is enough to silence a line, even together with an error or client bit, as 8 |
// 1 and 16 | 256 show.
const SinkCase kSinkCases[] = {
    {1, "[LLL_ERR] "},      {2, "[LLL_WARN] "},   {4, "[LLL_NOTICE] "}, {8, nullptr},
    {16, nullptr},          {32, nullptr},        {64, nullptr},        {128, nullptr},
    {256, "[LLL_CLIENT] "}, {512, nullptr},       {1024, "[LLL_USER] "}, {3, "[OTHER] "},
    {2048, "[OTHER] "},     {16 | 256, nullptr},      {8 | 1, nullptr},
};

TEST(WsLogSink, PrefixesByLevelAndMasksLikeOurOwnLines)
{
    {
        std::lock_guard<std::mutex> lock(g_mu);
        // There is no fixture here to do it, and the test counts lines exactly.
        g_logs.clear();
        g_logLevels.clear();
    }
    RtcDebugRegLogFunc(CaptureLog);
    std::vector<std::string> written;
    for (const SinkCase &c : kSinkCases) {
        // The library ends its lines with a line break, which must not reach the service log; the
        // expected text below has none.
        WSCLIENT_LogOutPut(c.level, ("hello " + std::to_string(c.level) + "\n").c_str());
        if (c.prefix != nullptr) {
            written.push_back(std::string(c.prefix) + "hello " + std::to_string(c.level));
        }
    }
    ASSERT_EQ(RTC_TRANS_Filter_setIP_str("10.1.2.3"), 0u);
    WSCLIENT_LogOutPut(256, "GET /v1/rtc/r?appid=a&signature=SECRET&ctime=1 from 10.1.2.3\n");
    WSCLIENT_LogOutPut(1024, "GET /v1/rtc/r?appid=a&userid=u&sessionid=SESS\n");
    // Writes no line, which the exact count below confirms.
    WSCLIENT_LogOutPut(1, nullptr);
    (void)RTC_TRANS_Filter_setIP_str("");
    RtcDebugRegLogFunc(nullptr);

    std::lock_guard<std::mutex> lock(g_mu);
    const size_t n = written.size();
    // The written cases plus the two request lines. It is fatal because the checks below index the
    // vector up to n + 1.
    ASSERT_EQ(g_logs.size(), n + 2);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(g_logs[i], written[i]);
    }
    EXPECT_EQ(g_logs[n], "[LLL_CLIENT] GET /v1/rtc/r?appid=a&signature=******&ctime=1 from 10.**.**.3");
    EXPECT_EQ(g_logs[n + 1], "[LLL_USER] GET /v1/rtc/r?appid=a&userid=u&sessionid=****");
    // The library's own severity survives only in the prefix: even its errors are written at info
    // level.
    for (u32 level : g_logLevels) {
        EXPECT_EQ(level, RTC_LOG_LEVEL_INFO);
    }
}

}  // namespace

