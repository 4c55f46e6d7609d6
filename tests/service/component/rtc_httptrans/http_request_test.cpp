// Synchronous requests against real servers on loopback: plain and TLS
// (RSA, ECDSA, wrong host, unknown CA, client certificates), authentication,
// proxies, connect-to, DSCP, time-outs and dropped connections.
#include <cstring>

#include "http_test_env.h"

namespace {

// Drives the HTTP client through complete requests and checks both what the caller gets back and
// what the peer or the log recorded. The synchronous tests go through Send, which makes a handle,
// fills it, sends, copies the response into a SynOutcome and frees everything, so no test holds
// library memory. Configurations start from Plain or CaCfg and are changed by a few fields per
// test. The two download tests use a handle directly and wait for a callback before looking at the
// file.
struct SynOutcome {
    u32 ret = 0;
    u64 status = 0;
    std::string body;
    std::string location;
    u32 serverAuth = 0;
    std::string authName;
    u32 authRedirect = 0;
};

// Runs one request on a handle of its own. The first failing call decides ret: later steps are
// skipped, but the handle is still released, and the remaining fields keep their zero or empty
// defaults.
SynOutcome Send(const tagST_HTTP_HANDLE_CONFIG &cfg, const char *method, const std::string &url,
                const std::vector<std::pair<std::string, std::string>> &headers = {}, const std::string &body = "")
{
    SynOutcome out;
    u64 h = 0;
    out.ret = HTTPAPI_CreateHandle(&cfg, nullptr, &h);
    if (out.ret != 0) {
        return out;
    }
    tagST_HTTP_REQUEST_LINE line{method, url.c_str()};
    out.ret = HTTPAPI_SetRequestLine(h, &line);
    for (const auto &kv : headers) {
        if (out.ret == 0) {
            out.ret = HTTPAPI_AddHead(h, kv.first.c_str(), kv.second.c_str());
        }
    }
    // An empty body is never set, so a request without one does not go through HTTPAPI_SetBody at
    // all.
    if (out.ret == 0 && !body.empty()) {
        // Pointer and size go together, so zero bytes inside the body do not cut it short.
        tagST_HTTP_BODY b{body.data(), body.size()};
        out.ret = HTTPAPI_SetBody(h, &b);
    }
    if (out.ret == 0) {
        // Starts as null so that the failure branch can check that a failed send hands back no
        // response.
        tagST_HTTP_RSP *rsp = nullptr;
        out.ret = HTTPAPI_ReqSynSend(h, &rsp);
        if (out.ret == 0) {
            out.status = rsp->ulStatusCode;
            if (rsp->pcRspBody != nullptr) {
                // Texts and body are copied here because the response is released a few lines
                // further down; null pointers become empty strings.
                out.body.assign(rsp->pcRspBody, rsp->ulRspBodyLen);
            }
            out.location = rsp->pcLocation != nullptr ? rsp->pcLocation : "";
            out.serverAuth = rsp->enServerAuthMode;
            out.authName = rsp->pcAuthName != nullptr ? rsp->pcAuthName : "";
            out.authRedirect = rsp->bAuthRedirect;
            (void)HTTPAPI_ReleaseSynRsp(rsp);
        } else {
            EXPECT_EQ(rsp, nullptr);
        }
    }
    (void)HTTPAPI_ReleaseHandle(h);
    return out;
}

// Base configuration: zeroed except for a total and a connect time-out. The modes for TLS and
// authentication therefore stay 0 until a test sets them.
tagST_HTTP_HANDLE_CONFIG Plain(u32 timeout = 10)
{
    tagST_HTTP_HANDLE_CONFIG cfg{};
    cfg.uiTimeOut = timeout;
    cfg.uiTryConnectTimeout = 5;
    return cfg;
}

// Starts a fresh server for each test, so the event lines a test reads come from its own requests.
class HttpPlainTest : public HttpEnv {
protected:
    void SetUp() override
    {
        HttpEnv::SetUp();
        ASSERT_TRUE(server_.Start("http_server.py", {"--addr", "127.0.0.1"}));
    }
    PyPeer server_;
};

TEST_F(HttpPlainTest, StatusBodiesAndHeadersTable)
{
    // The HEAD row asks for the same path as the first row but expects an empty body, while error
    // statuses still count as a successful send with ret 0.
    struct Case { const char *method; std::string path; u64 status; std::string body; } cases[] = {
        {"GET", "/file/1000", 200, GenBytes(1000)},
        {"GET", "/status/404", 404, "status 404"},
        {"GET", "/status/500", 500, "status 500"},
        {"HEAD", "/file/1000", 200, ""},
        {"DELETE", "/status/204", 204, ""},
    };
    for (const auto &c : cases) {
        SynOutcome o = Send(Plain(), c.method, Url("http", server_.Port(), c.path));
        EXPECT_EQ(o.ret, 0u) << c.path;
        EXPECT_EQ(o.status, c.status) << c.path;
        // Comparing inside EXPECT_TRUE keeps a long body out of the failure message.
        EXPECT_TRUE(o.body == c.body) << c.path;
    }
}

TEST_F(HttpPlainTest, PostCarriesExactBodyAndHeadersInOrder)
{
    // The explicit length 5 is needed: built from the literal alone, the string would end at the
    // first zero byte and hold just "a".
    std::string body("a\0b\0c", 5);
    SynOutcome o = Send(Plain(), "POST", Url("http", server_.Port(), "/echo"),
                        {{"Content-Encoding", "identity"}, {"X-Dup", "1"}, {"X-Dup", "2"}}, body);
    ASSERT_EQ(o.ret, 0u);
    EXPECT_NE(o.body.find("\"body\": \"a\\u0000b\\u0000c\""), std::string::npos) << o.body;
    std::string line;
    ASSERT_TRUE(server_.ReadLine(&line, 3000));
    EXPECT_NE(line.find("\"body_len\": 5"), std::string::npos);
    // Both X-Dup headers must arrive, neither merged nor replaced, and in the order they were
    // added.
    EXPECT_NE(line.find("[\"X-Dup\", \"1\"], [\"X-Dup\", \"2\"]"), std::string::npos) << line;
}

TEST_F(HttpPlainTest, RedirectLocationOnlyFor302)
{
    SynOutcome o = Send(Plain(), "GET", Url("http", server_.Port(), "/redirect/302"));
    // The synchronous call reports the redirect itself instead of following it; the status would
    // otherwise be that of /file/10.
    EXPECT_EQ(o.status, 302u);
    EXPECT_EQ(o.location, "/file/10");
    o = Send(Plain(), "GET", Url("http", server_.Port(), "/redirect/301"));
    EXPECT_EQ(o.status, 301u);
    // The status is passed on for a 301 too, but the location stays empty.
    EXPECT_EQ(o.location, "");
}

TEST_F(HttpPlainTest, TimeOutsAndDroppedConnectionsTable)
{
    struct Case { std::string path; u32 timeout; u32 want; } cases[] = {
        {"/slow/3000", 1, 128},   // total time-out
        {"/drop", 10, 152},       // nothing came back
    };
    for (const auto &c : cases) {
        SynOutcome o = Send(Plain(c.timeout), "GET", Url("http", server_.Port(), c.path));
        EXPECT_EQ(o.ret, c.want) << c.path;
    }
    // The handle pool is intact after failures.
    SynOutcome o = Send(Plain(), "GET", Url("http", server_.Port(), "/file/5"));
    // Each failed Send above released its handle, and a new request must still get one and
    // succeed.
    EXPECT_EQ(o.ret, 0u);
}

TEST_F(HttpPlainTest, BodyCapStopsTheTransfer)
{
    // The cap is 16 << 20 = 16777216 bytes. One byte more fails with 123, exactly that many pass,
    // so the limit itself is still allowed. The longer time-out keeps a slow transfer from failing
    // first.
    SynOutcome o = Send(Plain(30), "GET", Url("http", server_.Port(), "/big/" + std::to_string((16 << 20) + 1)));
    EXPECT_EQ(o.ret, 123u);
    o = Send(Plain(30), "GET", Url("http", server_.Port(), "/big/" + std::to_string(16 << 20)));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.body.size(), (size_t)(16 << 20));
}

TEST_F(HttpPlainTest, DigestOverPlainAndBasicNeverInClear)
{
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    // Mode 2 answers a Digest challenge, mode 3 below accepts whichever scheme is permitted on the
    // connection.
    cfg.uiAuthMode = 2;
    cfg.stAuth = {"user", "pass", nullptr};
    SynOutcome o = Send(cfg, "GET", Url("http", server_.Port(), "/digest"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, "digest ok");
    // "Any scheme" over plain HTTP leaves Basic out: the server's Basic challenge goes unanswered.
    cfg.uiAuthMode = 3;
    o = Send(cfg, "GET", Url("http", server_.Port(), "/basic"));
    EXPECT_EQ(o.status, 401u);
    // Checks the server's side: the 401 alone would not show whether the credentials had been sent
    // and refused.
    for (const std::string &l : server_.Drain(300)) {
        EXPECT_EQ(l.find("Basic dXNlcjpwYXNz"), std::string::npos) << l;
    }
}

// The paths of the requests the server saw, in order, each with its whole
// event line.
std::vector<std::pair<std::string, std::string>> SeenPaths(PyPeer &server)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Draining takes the lines away, so a second call on the same server reports just the requests
    // made since the first.
    for (const std::string &l : server.Drain(300)) {
        size_t at = l.find("\"path\": \"");
        // Event lines without a path are passed over.
        if (at == std::string::npos) continue;
        // Skips the nine characters of the searched key, up to and including the opening quote of
        // the value. From "path": "/digest" the text up to the next quote is then /digest.
        at += 9;
        out.emplace_back(l.substr(at, l.find('"', at) - at), l);
    }
    return out;
}

// A challenge naming the login page: the answer to it, the next request of
// the same handle, goes to /login/auth on the same server.
TEST_F(HttpPlainTest, LoginPageChallengeSendsTheNextRequestToTheLoginPage)
{
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    cfg.uiAuthMode = 2;
    cfg.stAuth = {"user", "pass", nullptr};
    SynOutcome o = Send(cfg, "GET", Url("http", server_.Port(), "/qeb/digest"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, "login page");
    // Tells the caller that the answer went to the login page; status and body above already
    // belong to that second request.
    EXPECT_EQ(o.authRedirect, 1u);
    EXPECT_EQ(o.serverAuth, 2u);
    auto seen = SeenPaths(server_);
    // Two requests make up the one Send: the challenged one and the answer to it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "/qeb/digest");
    EXPECT_EQ(seen[1].first, "/login/auth");
    // The Digest header must be on the request to the login page, with the configured user name.
    EXPECT_NE(seen[1].second.find("\"Authorization\": \"Digest username=\\\"user\\\""), std::string::npos)
        << seen[1].second;
    // a challenge without the login page leaves the request where it was
    o = Send(cfg, "GET", Url("http", server_.Port(), "/digest"));
    EXPECT_EQ(o.body, "digest ok");
    EXPECT_EQ(o.authRedirect, 0u);
    // The earlier requests were drained above, so a path other than /digest here would come from
    // the second Send.
    for (const auto &p : SeenPaths(server_)) EXPECT_EQ(p.first, "/digest");
}

TEST_F(HttpPlainTest, DscpMarksTheTosByte)
{
    TosSniffer sniffer;
    // Opened before the request so that its packets are captured. Where packet sockets are not
    // permitted the test is skipped, not failed.
    if (!sniffer.Open(server_.Port())) {
        GTEST_SKIP() << "no packet socket";
    }
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    cfg.uiQos = 46;
    SynOutcome o = Send(cfg, "GET", Url("http", server_.Port(), "/file/10"));
    EXPECT_EQ(o.ret, 0u);
    // DSCP fills the upper six bits of the TOS byte, so 46 becomes 46 << 2 = 184.
    EXPECT_EQ(sniffer.TosTo(server_.Port(), 3000), 184);
}

TEST_F(HttpPlainTest, DscpZeroLeavesTosClear)
{
    TosSniffer sniffer;
    if (!sniffer.Open(server_.Port())) {
        GTEST_SKIP() << "no packet socket";
    }
    SynOutcome o = Send(Plain(), "GET", Url("http", server_.Port(), "/file/10"));
    EXPECT_EQ(o.ret, 0u);
    // Plain leaves uiQos at 0, which must show up as an unmarked byte.
    EXPECT_EQ(sniffer.TosTo(server_.Port(), 3000), 0);
}

TEST_F(HttpPlainTest, ReverseProxyEntryForUrlWithoutPort)
{
    // The URL names a host and no port; the connection must still go to the
    // reverse proxy (the test server), never be left to a lookup of that name.
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    cfg.stReverseProxy = {"127.0.0.1", (u32)server_.Port()};
    // Names under .invalid are reserved and do not resolve, so a success proves that the
    // connection went to the proxy address.
    SynOutcome o = Send(cfg, "GET", "http://origin.invalid/file/20");
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.body, GenBytes(20));
    // Without a port in the URL the entry has to carry the http default, 80, or it would not match
    // the connection.
    EXPECT_NE(Log().find("strConnect param: origin.invalid:80:127.0.0.1:" + std::to_string(server_.Port())),
              std::string::npos);
    cfg.stReverseProxy = {"127.0.0.1", (u32)server_.Port()};
    // An explicit port is redirected as well. The size 21 differs from the 20 above, so the two
    // answers cannot be confused.
    o = Send(cfg, "GET", "http://origin.invalid:8080/file/21");
    EXPECT_EQ(o.body, GenBytes(21));
}

TEST_F(HttpPlainTest, ForwardProxyWithCredentialsKeptOutOfTheLog)
{
    PyPeer proxy;
    ASSERT_TRUE(proxy.Start("connect_proxy.py", {"--user", "puser", "--password", "proxy-secret"}));
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    // Host, port, proxy type, user and password, in that order.
    cfg.stProxy = {"127.0.0.1", (u32)proxy.Port(), 1, "puser", "proxy-secret"};
    SynOutcome o = Send(cfg, "GET", Url("http", server_.Port(), "/file/30"), {{"Cookie", "session=abc123"}});
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, GenBytes(30));
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(&line, 3000));
    // The proxy did receive credentials, so their absence from the log below is not due to their
    // never being used.
    EXPECT_NE(line.find("Basic cHVzZXI6cHJveHktc2VjcmV0"), std::string::npos) << line;
    std::string log = Log();
    // Confirms that transfer debugging was written at all; the three absence checks after it would
    // pass on an empty log. They cover the password, its encoded header form and the cookie.
    EXPECT_NE(log.find("CURL DEBUG LOG"), std::string::npos);
    EXPECT_EQ(log.find("proxy-secret"), std::string::npos);
    EXPECT_EQ(log.find("cHVzZXI6cHJveHktc2VjcmV0"), std::string::npos);
    EXPECT_EQ(log.find("abc123"), std::string::npos);
    // Proxy type 4 means no proxy at all.
    cfg.stProxy = {"127.0.0.1", 1, 4, nullptr, nullptr};
    // The settings still name an address with port 1, so success shows that they were ignored.
    o = Send(cfg, "GET", Url("http", server_.Port(), "/file/3"));
    EXPECT_EQ(o.ret, 0u);
}

// Makes new certificates per test but starts no server, since the tests need servers with
// different certificates and options.
class HttpTlsTest : public HttpEnv {
protected:
    void SetUp() override
    {
        HttpEnv::SetUp();
        certs_ = dir_ + "/certs";
        ASSERT_TRUE(MakeHttpCerts(certs_));
    }
    // Verifies the server against the given CA file or directory. The configuration keeps a raw
    // pointer into ca_, so it is usable while the fixture lives and until the next CaCfg call,
    // which overwrites that string. Finish with one configuration before asking for another.
    tagST_HTTP_HANDLE_CONFIG CaCfg(const std::string &ca)
    {
        ca_ = ca;
        tagST_HTTP_HANDLE_CONFIG cfg = Plain();
        cfg.uiTlsMode = 2;
        cfg.stTls.pcCaPath = ca_.c_str();
        return cfg;
    }
    std::string certs_;
    std::string ca_;
};

TEST_F(HttpTlsTest, VerificationTable)
{
    // The rows vary key type, protocol version, certificate name and issuer one after another. A
    // wrong name and an unknown issuer give the same code, 160.
    struct Case { const char *cert; const char *ca; const char *extra; u32 want; } cases[] = {
        {"rsa", "ca.pem", nullptr, 0},
        {"ec", "ca.pem", nullptr, 0},
        {"rsa", "ca.pem", "--tls13-only", 0},
        {"ec", "ca.pem", "--tls12-only", 0},
        {"wrong", "ca.pem", nullptr, 160},    // name does not match
        {"rsa", "other_ca.pem", nullptr, 160}, // unknown issuer
    };
    for (const auto &c : cases) {
        // A new server per row, because certificate and protocol version are fixed by its start
        // arguments.
        PyPeer server;
        std::vector<std::string> args = {"--cert", certs_ + "/" + c.cert + ".pem", "--key", certs_ + "/" + c.cert + ".key"};
        if (c.extra != nullptr) {
            args.push_back(c.extra);
        }
        ASSERT_TRUE(server.Start("http_server.py", args));
        SynOutcome o = Send(CaCfg(certs_ + "/" + c.ca), "GET", Url("https", server.Port(), "/file/64"));
        EXPECT_EQ(o.ret, c.want) << c.cert << " " << c.ca;
        if (c.want == 0) {
            EXPECT_EQ(o.body, GenBytes(64));
        }
    }
}

TEST_F(HttpTlsTest, CaDirectoryLoadsOnlyPemFiles)
{
    std::string cadir = dir_ + "/cadir";
    ASSERT_EQ(mkdir(cadir.c_str(), 0700), 0);
    // The content is a valid CA; just the file name keeps it from being loaded.
    WriteFile(cadir + "/a.txt", ReadFileText(certs_ + "/ca.pem"));
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
    SynOutcome o = Send(CaCfg(cadir), "GET", Url("https", server.Port(), "/file/8"));
    EXPECT_EQ(o.ret, 160u);  // the CA sits in a file without .pem
    // The extension is matched without regard to case: c.PEM is accepted. The trailing slash in
    // the next call must not break the directory path either.
    WriteFile(cadir + "/c.PEM", ReadFileText(certs_ + "/ca.pem"));
    o = Send(CaCfg(cadir + "/"), "GET", Url("https", server.Port(), "/file/8"));
    EXPECT_EQ(o.ret, 0u);
}

TEST_F(HttpTlsTest, ClientCertificateRequiredByServer)
{
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key",
                                                "--client-ca", certs_ + "/ca.pem"}));
    SynOutcome o = Send(CaCfg(certs_ + "/ca.pem"), "GET", Url("https", server.Port(), "/file/8"));
    // Without a client certificate the request has to fail, but the exact code is left open.
    EXPECT_NE(o.ret, 0u);
    tagST_HTTP_HANDLE_CONFIG cfg = CaCfg(certs_ + "/ca.pem");
    // Mode 4 adds the client certificate and key to the server verification of mode 2.
    cfg.uiTlsMode = 4;
    // Named strings, because the configuration stores bare pointers that must stay valid until
    // Send returns.
    std::string cert = certs_ + "/client.pem";
    std::string key = certs_ + "/client.key";
    cfg.stTls.pcClientCert = cert.c_str();
    cfg.stTls.pcCertType = "PEM";
    cfg.stTls.pcClientKey = key.c_str();
    cfg.stTls.pcKeyType = "PEM";
    o = Send(cfg, "GET", Url("https", server.Port(), "/file/8"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.body, GenBytes(8));
}

TEST_F(HttpTlsTest, BasicOverTlsAndTheServerCannotRenameTheAccount)
{
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
    tagST_HTTP_HANDLE_CONFIG cfg = CaCfg(certs_ + "/ca.pem");
    // Mode 1 is Basic, which is answered here because the connection is encrypted.
    cfg.uiAuthMode = 1;
    cfg.stAuth = {"user", "pass", nullptr};
    SynOutcome o = Send(cfg, "GET", Url("https", server.Port(), "/basic"));
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, "basic ok");
    // A wrong account makes the server refuse, so the response still carries the challenge with
    // its scheme and name.
    cfg.stAuth = {"other", "pass", nullptr};
    o = Send(cfg, "GET", Url("https", server.Port(), "/basic"));
    EXPECT_EQ(o.status, 401u);
    EXPECT_EQ(o.serverAuth, 1u);
    EXPECT_EQ(o.authName, "acme");  // reported only
    for (const std::string &l : server.Drain(300)) {
        EXPECT_EQ(l.find("Basic YWNtZTpwYXNz"), std::string::npos) << l;  // never "acme:pass"
    }
    // The account that was accepted in the first request must not reach the log either.
    EXPECT_EQ(Log().find("dXNlcjpwYXNz"), std::string::npos);
}

// Over TLS the login page is asked for with https: the server speaks nothing
// else. The account stays the configured one, whatever auth-name says.
TEST_F(HttpTlsTest, LoginPageChallengeStaysOnHttps)
{
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
    tagST_HTTP_HANDLE_CONFIG cfg = CaCfg(certs_ + "/ca.pem");
    // The same mode that leaves Basic unanswered over plain HTTP may use it over TLS.
    cfg.uiAuthMode = 3;
    cfg.stAuth = {"user", "pass", nullptr};
    SynOutcome o = Send(cfg, "GET", Url("https", server.Port(), "/qeb/basic"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, "login page");
    EXPECT_EQ(o.authRedirect, 1u);
    EXPECT_EQ(o.authName, "acme");
    auto seen = SeenPaths(server);
    // The server sees both requests, so the step to the login page stayed on this TLS port.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "/qeb/basic");
    EXPECT_EQ(seen[1].first, "/login/auth");
    EXPECT_NE(seen[1].second.find("\"Authorization\": \"Basic dXNlcjpwYXNz\""), std::string::npos)  // user:pass
        << seen[1].second;
}

TEST_F(HttpTlsTest, NginxServesTlsRangesAndBasicAuth)
{
    std::string root = dir_ + "/www";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    WriteFile(root + "/data.bin", GenBytes(5000));
    // user:pass, apr1 hash made by openssl
    std::string cmd = "printf 'user:%s\\n' \"$(openssl passwd -apr1 pass)\" > '" + dir_ + "/htpasswd'";
    // The shell builds the password file, so openssl must be installed; a failure stops the test
    // before nginx starts.
    ASSERT_EQ(system(cmd.c_str()), 0);
    NginxPeer nginx;
    // The alias maps /private/ back onto the same root, so one data file is served both openly and
    // behind a password.
    ASSERT_TRUE(nginx.Start(dir_, "127.0.0.1",
                            "  ssl_certificate " + certs_ + "/ec.pem;\n  ssl_certificate_key " + certs_ + "/ec.key;\n"
                            "  root " + root + ";\n  location /private/ { auth_basic \"p\"; auth_basic_user_file " +
                                dir_ + "/htpasswd; alias " + root + "/; }\n"));
    SynOutcome o = Send(CaCfg(certs_ + "/ca.pem"), "GET", Url("https", nginx.Port(), "/data.bin"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_TRUE(o.body == GenBytes(5000));
    o = Send(CaCfg(certs_ + "/ca.pem"), "GET", Url("https", nginx.Port(), "/private/data.bin"));
    // First without credentials, to show that the location really is protected.
    EXPECT_EQ(o.status, 401u);
    tagST_HTTP_HANDLE_CONFIG cfg = CaCfg(certs_ + "/ca.pem");
    cfg.uiAuthMode = 1;
    cfg.stAuth = {"user", "pass", nullptr};
    o = Send(cfg, "GET", Url("https", nginx.Port(), "/private/data.bin"));
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body.size(), 5000u);
    // Range through the asynchronous download.
    u64 h = 0;
    tagST_HTTP_HANDLE_CONFIG dl = CaCfg(certs_ + "/ca.pem");
    // Passed as the handle's user data and filled by OnAsyncResult, so it has to outlive the
    // transfer; the wait below comes before the release.
    AsyncResult r;
    ASSERT_EQ(HTTPAPI_CreateHandle(&dl, &r, &h), 0u);
    std::string url = Url("https", nginx.Port(), "/data.bin");
    tagST_HTTP_REQUEST_LINE line{"GET", url.c_str()};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    // Both ends are inclusive: 1000 to 1999 is 1000 bytes.
    ASSERT_EQ(HTTPAPI_SetPartDownloadInfo(h, 1000, 1999), 0u);
    std::string out = dir_ + "/part.bin";
    ASSERT_EQ(HTTPAPI_DownloadFile(h, out.c_str(), nullptr, OnAsyncResult), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.status, 206u);
    std::string got = ReadFileText(out);
    // The part is written at its own offset: 1000 bytes in front plus 1000 received make 2000. The
    // comparison below starts at 1000 because the front was not downloaded.
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_EQ(got.substr(1000), GenBytes(2000).substr(1000));
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpTlsTest, HttpsNeverFollowsARedirectToPlainHttp)
{
    PyPeer plain;
    ASSERT_TRUE(plain.Start("http_server.py", {}));
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
    // Downloads follow redirects; this one points at plain http.
    u64 h = 0;
    tagST_HTTP_HANDLE_CONFIG cfg = CaCfg(certs_ + "/ca.pem");
    AsyncResult r;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, &r, &h), 0u);
    // The path carries the port of the plain server, which is where the redirect leads.
    std::string url = Url("https", server.Port(), "/goto/" + std::to_string(plain.Port()));
    tagST_HTTP_REQUEST_LINE line{"GET", url.c_str()};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    std::string file = dir_ + "/redir.bin";
    ASSERT_EQ(HTTPAPI_DownloadFile(h, file.c_str(), nullptr, OnAsyncResult), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 101u);  // unsupported protocol
    // No event on the plain server means the redirect was stopped before a request was sent there.
    EXPECT_TRUE(plain.Drain(300).empty());
    // A refused download must leave no file under the target name.
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    (void)HTTPAPI_ReleaseHandle(h);
}

}  // namespace

namespace {

TEST_F(HttpTlsTest, DefaultTrustStoreIsOpenSslsDefaultLocations)
{
    PyPeer server;
    ASSERT_TRUE(server.Start("http_server.py", {"--cert", certs_ + "/rsa.pem", "--key", certs_ + "/rsa.key"}));
    tagST_HTTP_HANDLE_CONFIG cfg = Plain();
    // Mode 1 verifies without a configured CA path and relies on the default locations.
    cfg.uiTlsMode = 1;
    SynOutcome o = Send(cfg, "GET", Url("https", server.Port(), "/file/9"));
    EXPECT_EQ(o.ret, 160u);  // the test CA is in no default store
    std::string ca = certs_ + "/ca.pem";
    // OpenSSL takes its default CA file from this variable. The same configuration now succeeds,
    // so the locations are looked up again for a later request and not fixed by the first.
    ASSERT_EQ(setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
    o = Send(cfg, "GET", Url("https", server.Port(), "/file/9"));
    EXPECT_EQ(o.ret, 0u);
    EXPECT_EQ(o.body, GenBytes(9));
    // A trusted chain for another name still fails.
    PyPeer wrong;
    ASSERT_TRUE(wrong.Start("http_server.py", {"--cert", certs_ + "/wrong.pem", "--key", certs_ + "/wrong.key"}));
    o = Send(cfg, "GET", Url("https", wrong.Port(), "/file/9"));
    // The issuer is trusted by now, so this 160 can come from the name alone.
    EXPECT_EQ(o.ret, 160u);
    // The environment belongs to the whole process; left set, it would make the test CA trusted in
    // later tests.
    unsetenv("SSL_CERT_FILE");
}

}  // namespace
