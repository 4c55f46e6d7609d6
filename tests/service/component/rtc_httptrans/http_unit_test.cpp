// Utilities, log, header list, control blocks and handle configuration of the
// HTTP client: everything that needs no peer.
#include <sys/stat.h>

#include <cstring>

#include <openssl/x509.h>

#include "http_adapt.h"
#include "http_test_env.h"

namespace {

// Calls the client's internal functions directly, many of them through tables of inputs and
// expected return codes. The session pool, its cursor and the log belong to the whole process, so
// the manager tests stop the pool they started and the log fixture closes the log. The API tests
// get a started client from HttpEnv but send nothing. The header tests feed lines and body pieces
// to the libcurl callbacks on one real session, whose response state carries over from line to
// line, so a status line has to come before the headers that depend on it.
TEST(HttpBase64, LengthsAndBoundedWrites)
{
    const u8 data[4] = {1, 2, 3, 4};
    // Four characters for each started group of three bytes, plus the terminator: 3 bytes need 4 +
    // 1 = 5, and 4 bytes need 8 + 1 = 9.
    struct Case { u64 len; u64 want; } cases[] = {{1, 5}, {2, 5}, {3, 5}, {4, 9}};
    for (const auto &c : cases) {
        EXPECT_EQ(HTTP_GetEncodeBase64Length(data, c.len), c.want) << c.len;
    }
    char small[4] = {'x', 'x', 'x', 'x'};
    // The return value is the size needed, not the size written, so a caller detects a short
    // buffer by comparing the two.
    EXPECT_EQ(HTTP_Base64Encode(small, sizeof(small), data, 3), 5u);
    EXPECT_EQ(small[0], 'x');  // too small: nothing written
    char out[16] = {0};
    EXPECT_EQ(HTTP_Base64Encode(out, sizeof(out), reinterpret_cast<const u8 *>("ab"), 2), 5u);
    EXPECT_STREQ(out, "YWI=");
}

TEST(HttpBase64, DecodeTable)
{
    // The fourth row shows that a line break inside the text is skipped.
    struct Case { const char *text; const char *want; } cases[] = {
        {"YWJj", "abc"}, {"YWI=", "ab"}, {"YQ==", "a"}, {"YW\nJj", "abc"}, {"YWJjZA==", "abcd"},
    };
    for (const auto &c : cases) {
        u8 out[32] = {0};
        u64 need = HTTP_Base64Decode(out, sizeof(out), c.text);
        // Only a lower bound, because the estimate may count characters that decoding then skips.
        // The extra 1 is the terminator.
        EXPECT_GE(need, strlen(c.want) + 1) << c.text;
        EXPECT_STREQ(reinterpret_cast<char *>(out), c.want) << c.text;
    }
    u64 len = 0;
    EXPECT_EQ(HTTP_GetDecodeBase64Length("YQ", &len), 1u);
}

TEST(HttpBase64, DecodeNeverWritesPastTheGivenSize)
{
    // Skipped characters make the text longer than its decoded length promises.
    const char *text = "YWJj!!!!YWJjYWJjYWJj";
    u64 textLen = 0;
    u64 need = HTTP_GetDecodeBase64Length(text, &textLen);
    // Eight guard bytes follow the size that is passed on; a write past it would change one of
    // them.
    std::vector<u8> out(need + 8, 0xEE);
    (void)HTTP_Base64Decode(out.data(), need, text);
    for (size_t i = need; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xEE) << i;
    }
}

TEST(HttpPaths, ParseFileNameTable)
{
    // Backslashes come out as slashes, and a file directly below the root gives an empty
    // directory, not a slash.
    struct Case { const char *path; const char *dir; const char *file; } cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"C:\\logs\\x.log", "C:/logs", "x.log"},
        {"/top.log", "", "top.log"},
    };
    for (const auto &c : cases) {
        char dir[64] = {0};
        char file[64] = {0};
        HTTP_ParseFileName(c.path, dir, sizeof(dir), file, sizeof(file));
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
    std::string dir = MakeTempDir("paths");
    std::string f = dir + "/x";
    WriteFile(f, "1");
    // True for an existing file. A bare name without a directory part and a path through a missing
    // directory both give false.
    EXPECT_TRUE(HTTP_FilePathExists(f.c_str()));
    EXPECT_FALSE(HTTP_FilePathExists("bare_name_only"));
    EXPECT_FALSE(HTTP_FilePathExists((dir + "/missing/x").c_str()));
    EXPECT_FALSE(HTTP_FileExists(std::string(800, 'a').c_str()));
    RemoveTree(dir);
}

TEST(HttpPaths, ParseUrlAndSchemes)
{
    // Writable arrays, since the parser takes a plain char pointer and h has to point into the
    // caller's own text.
    char u1[] = "example.test/path?q=1";
    char *s = nullptr, *h = nullptr, *p = nullptr;
    EXPECT_EQ(HTTP_ParseUrl(u1, &s, &h, &p), 0u);
    EXPECT_EQ(h, u1);
    EXPECT_STREQ(p, "/path?q=1");
    char u2[] = "https://host:8443";
    EXPECT_EQ(HTTP_ParseUrl(u2, &s, &h, &p), 0u);
    EXPECT_STREQ(h, "host:8443");
    EXPECT_STREQ(p, "");
    // 1 is http and 2 is https, both in any letter case, 3 is some other scheme and 0 is none. In
    // the last row a slash comes before the colon, so the text counts as a path.
    struct Case { const char *url; u32 scheme; } cases[] = {
        {"https://a/", 2}, {"HTTPS://a/", 2}, {"Http://a/", 1}, {"/path", 0}, {"ftp://a/", 3}, {"a/b://c", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTTP_UrlScheme(c.url), c.scheme) << c.url;
    }
}

TEST(HttpPaths, Ipv4Table)
{
    // Exactly four decimal numbers up to 255 with single dots between them; an empty number or a
    // trailing space is refused.
    struct Case { const char *text; bool ok; } cases[] = {
        {"127.0.0.1", true}, {"255.255.255.255", true}, {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"1..2.3", false}, {"a.b.c.d", false}, {"1.2.3.4 ", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTTP_IsIpV4Address(c.text), c.ok) << c.text;
    }
}

TEST(HttpCipher, ProxyPasswordRoundTripAndWrongKey)
{
    // Fixed key and IV: a wrong key fails the padding check for these bytes on
    // every run (for random ones it passes about once in 256).
    u8 key[32], iv[16], cipher[512];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<u8>(0xA0 + i);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<u8>(0x10 + i);
    s32 cipherLen = 0;
    const char *pwd = "s3cret-proxy";
    ASSERT_EQ(HTTPTRANS_Encrypt(pwd, (s32)strlen(pwd), key, 32, iv, 16, cipher, &cipherLen, 512), 0u);
    u8 plain[528] = {0};
    // In and out: the buffer size on entry and the plaintext length on return. It therefore has to
    // be set again before the second decryption.
    s32 plainLen = sizeof(plain);
    ASSERT_EQ(HTTPTRANS_Decrypt(cipher, cipherLen, key, 32, iv, 16, plain, &plainLen), 0u);
    // The length is passed because the decrypted bytes are not relied on to be zero-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), plainLen), pwd);
    key[0] ^= 0x55;
    plainLen = sizeof(plain);
    EXPECT_EQ(HTTPTRANS_Decrypt(cipher, cipherLen, key, 32, iv, 16, plain, &plainLen), 1u);
    // A password that cannot fit the 512-byte buffer is refused, not overrun.
    std::string longPwd(600, 'p');
    // 600 bytes of input against a limit of 512, the last argument.
    EXPECT_EQ(HTTPTRANS_Encrypt(longPwd.c_str(), (s32)longPwd.size(), key, 32, iv, 16, cipher, &cipherLen, 512), 1u);
}

// The log is shared by the whole process, so TearDown closes it even when a test stopped halfway,
// and does so before the directory is removed. Tests that close it themselves cause a second
// HTTP_LogExit, whose result is ignored.
class HttpLogTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("httplog"); }
    void TearDown() override { (void)HTTP_LogExit(); RemoveTree(dir_); }
    std::string dir_;
};

TEST_F(HttpLogTest, OpenRefusalsTable)
{
    // A null directory counts as a bad parameter, an empty one has its own code.
    struct Case { u32 level; const char *dir; u32 want; } cases[] = {
        {3, nullptr, 3}, {3, "", 36},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTTP_LogInit(c.level, 1, c.dir), c.want);
    }
    // A directory name of 236 characters is too long and gets a third code.
    EXPECT_EQ(HTTP_LogInit(3, 1, std::string(236, 'd').c_str()), 35u);
    // Level 0 opens successfully but lets nothing through.
    EXPECT_EQ(HTTP_LogInit(0, 1, dir_.c_str()), 0u);
    EXPECT_EQ(HTTP_LogPrint(1, __FILE__, __LINE__, "f", "off"), 0u);  // off: nothing, no error
}

TEST_F(HttpLogTest, LineFormatLevelsAndReopenSeparator)
{
    // The trailing slash must not change the result: the file is read below as dir_ plus the log's
    // name.
    ASSERT_EQ(HTTP_LogInit(3, 1, (dir_ + "/").c_str()), 0u);
    EXPECT_EQ(HTTP_LogInit(4, 1, "/nonexistent"), 0u);  // already open: unchanged
    // A line is written when its level is not above the opened one: 3 passes at level 3, 4 does
    // not. Suppressed lines also return 0.
    EXPECT_EQ(HTTP_LogPrint(3, "/some/dir/source.cpp", 42, "Func", "value %d", 7), 0u);
    EXPECT_EQ(HTTP_LogPrint(4, "/some/dir/source.cpp", 43, "Func", "debug hidden"), 0u);
    (void)HTTP_LogExit();
    std::string text = ReadFileText(dir_ + "/yol_http.log");
    // Only the base name of the source path is kept, and the line ends in CR LF.
    EXPECT_NE(text.find("[INFO] [source.cpp:42  Func()] ---value 7\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug hidden"), std::string::npos);
    EXPECT_EQ(text.find("/some/dir"), std::string::npos);
    ASSERT_EQ(HTTP_LogInit(9, 2, dir_.c_str()), 0u);  // level 9 opens at ERROR
    EXPECT_EQ(HTTP_LogPrint(2, "a.cpp", 1, "f", "warning hidden"), 0u);
    EXPECT_EQ(HTTP_LogPrint(1, "a.cpp", 1, "f", "second run"), 0u);
    (void)HTTP_LogExit();
    text = ReadFileText(dir_ + "/yol_http.log");
    // Reopening appends to the old file and puts one empty line between the two runs.
    EXPECT_NE(text.find("---value 7\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text.find("warning hidden"), std::string::npos);
    EXPECT_NE(text.find("second run"), std::string::npos);
}

TEST_F(HttpLogTest, SizeZeroRotatesEveryLineKeepingOneOlderFile)
{
    // With size 0 every line finds the file full. After three lines the current file holds the
    // third, the older one the second, and the first is gone.
    ASSERT_EQ(HTTP_LogInit(1, 0, dir_.c_str()), 0u);
    EXPECT_EQ(HTTP_LogPrint(1, "a.cpp", 1, "f", "first"), 0u);
    EXPECT_EQ(HTTP_LogPrint(1, "a.cpp", 1, "f", "second"), 0u);
    EXPECT_EQ(HTTP_LogPrint(1, "a.cpp", 1, "f", "third"), 0u);
    (void)HTTP_LogExit();
    EXPECT_NE(ReadFileText(dir_ + "/yol_http.log").find("third"), std::string::npos);
    std::string old = ReadFileText(dir_ + "/yol_http_1.log");
    EXPECT_NE(old.find("second"), std::string::npos);
    EXPECT_EQ(old.find("first"), std::string::npos);
}

TEST(HttpHeadList, AppendKeepsOrder)
{
    // Appending to null creates the list, and later calls return the same head.
    tagHTTP_HEAD_LIST_NODE *list = HTTP_HeadlistAppend(nullptr, "A", "1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(HTTP_HeadlistAppend(list, "B", "2"), list);
    // Null means failure here, so a caller that overwrote its only head pointer with the result
    // would lose the list.
    EXPECT_EQ(HTTP_HeadlistAppend(list, nullptr, "3"), nullptr);  // a failed copy leaves the list intact
    ASSERT_NE(list->pstNext, nullptr);
    EXPECT_STREQ(list->pstNext->pcHeadType, "B");
    EXPECT_EQ(list->pstNext->pstNext, nullptr);
    HTTP_HeadlistFreeAll(list);
}

TEST(HttpManager, RoundRobinHandlesAndBusyPool)
{
    ASSERT_EQ(HTTP_ManagerInit(3), 0u);
    u64 h[4] = {9, 9, 9, 9};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h[i]), 0u);
        EXPECT_EQ(h[i], (u64)i);
    }
    // All three blocks are taken, so the pool is reported as busy.
    EXPECT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h[3]), 8u);
    // This block is allocated but not running, so it is free at once. The search then goes round
    // to handle 1, the only free one.
    HTTP_FreeSessionCB(1);
    ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h[3]), 0u);
    EXPECT_EQ(h[3], 1u);
    HTTP_ManagerUnInit();
    EXPECT_EQ(HTTP_GetSDKState(), 0u);
    // The cursor survives a restart and wraps inside the new pool.
    ASSERT_EQ(HTTP_ManagerInit(2), 0u);
    // Handle 1 was given out last, so the next place would be 2, which a pool of two does not
    // have; the search goes on at 0.
    ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h[0]), 0u);
    EXPECT_EQ(h[0], 0u);
    HTTP_ManagerUnInit();
}

TEST(HttpManager, TimeoutsAtAllocation)
{
    ASSERT_EQ(HTTP_ManagerInit(4), 0u);
    // The connect limit is cut to the total: 30 against 10 becomes 10. A total of 0 sets no bound,
    // so the 30 in the last row stays.
    struct Case { u32 total, connect, wantTotal, wantConnect; } cases[] = {
        {10, 30, 10, 10}, {30, 10, 30, 10}, {0, 30, 0, 30},
    };
    for (const auto &c : cases) {
        u64 h = 0;
        ASSERT_EQ(HTTP_AllocSessionCB(nullptr, c.total, c.connect, &h), 0u);
        tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(h);
        EXPECT_EQ(cb->uiTimeOut, c.wantTotal);
        EXPECT_EQ(cb->uiTryConnectTimeout, c.wantConnect);
        HTTP_FreeSessionCB(h);
    }
    // Handles run from 0 to 3 in a pool of four, so 4 is the first one out of range.
    EXPECT_EQ(HTTP_AllocSessionCBByHandle(nullptr, 0, 0, 4), 3u);
    HTTP_ManagerUnInit();
}

TEST(HttpManager, ReleaseStatesAndZeroedBlock)
{
    ASSERT_EQ(HTTP_ManagerInit(2), 0u);
    u64 h = 0;
    ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 5, 5, &h), 0u);
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(h);
    cb->ulRangeStart = 100;
    cb->ulRangeEnd = 200;
    cb->uiQos = 46;
    cb->uiPartId = 3;
    cb->ulTransNow = 77;
    strcpy(cb->acAuthName, "acme");
    // Plays the part of a request thread at work. From this state a release only leaves a request,
    // because the block is still in use.
    cb->enState = EN_HTTP_SESSION_RUNNING;
    HTTP_FreeSessionCB(h);
    EXPECT_EQ(cb->enState, (u32)EN_HTTP_SESSION_RELEASEREQ);
    HTTP_FreeSessionCB(h);  // already asked for: unchanged
    EXPECT_EQ(cb->enState, (u32)EN_HTTP_SESSION_RELEASEREQ);
    {
        // The content is freed under the manager's lock, the same lock under which other threads
        // read a session's state.
        YolLockGuard guard(HTTP_MgrLock());
        http_FreeSessionCBContent(cb);
    }
    // Nothing of the last user survives into the next request.
    EXPECT_EQ(cb->enState, (u32)EN_HTTP_SESSION_IDLE);
    // The handle is the block's place in the pool and has to survive the clearing.
    EXPECT_EQ(cb->ulHandle, h);
    EXPECT_EQ(cb->ulRangeStart, 0u);
    EXPECT_EQ(cb->ulRangeEnd, 0u);
    EXPECT_EQ(cb->uiQos, 0u);
    EXPECT_EQ(cb->uiPartId, 0u);
    EXPECT_EQ(cb->ulTransNow, 0u);
    EXPECT_EQ(cb->acAuthName[0], 0);
    // -1 is a value no percentage can have, so a first report of 0 still counts as a change.
    EXPECT_EQ(cb->iLastProgress, -1);
    HTTP_ManagerUnInit();
}

TEST(HttpManager, StopWithBusyBlockWaitsForIt)
{
    ASSERT_EQ(HTTP_ManagerInit(2), 0u);
    u64 h = 0;
    ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h), 0u);
    // A running block keeps the pool alive: the stop only moves the client to state 2, and the
    // block can still be reached.
    HTTP_GetSessionCB(h)->enState = EN_HTTP_SESSION_RUNNING;
    HTTP_ManagerUnInit();
    EXPECT_EQ(HTTP_GetSDKState(), 2u);
    ASSERT_NE(HTTP_GetSessionCB(h), nullptr);
    http_ThreadProcessAfterUninit(h);  // what the finishing request thread does
    EXPECT_EQ(HTTP_GetSDKState(), 0u);
    // The last busy block was the only thing holding the pool, so the pool is gone after it.
    EXPECT_EQ(HTTP_GetSessionCB(h), nullptr);
}

TEST(HttpApi, InitCountsAndRanges)
{
    tagST_HTTP_INIT_PARAM p{};
    // The accepted range is 1 to 500; the values just outside it are tried first.
    p.uiHandleNum = 0;
    EXPECT_EQ(HTTPAPI_Init(&p), 3u);
    p.uiHandleNum = 501;
    EXPECT_EQ(HTTPAPI_Init(&p), 3u);
    EXPECT_EQ(HTTPAPI_Init(nullptr), 3u);
    p.uiHandleNum = 500;
    ASSERT_EQ(HTTPAPI_Init(&p), 0u);
    // The number would be refused on a first start, but it is not looked at while the client runs.
    p.uiHandleNum = 0;
    EXPECT_EQ(HTTPAPI_Init(&p), 0u);  // only counts up
    // Two starts need two stops: the first only counts down and leaves state 1, the second really
    // stops the client.
    EXPECT_EQ(HTTPAPI_UnInit(), 0u);
    EXPECT_EQ(HTTP_GetSDKState(), 1u);
    EXPECT_EQ(HTTPAPI_UnInit(), 0u);
    EXPECT_EQ(HTTP_GetSDKState(), 0u);
    tagST_HTTP_HANDLE_CONFIG cfg{};
    u64 h = 0;
    // A stopped client answers 2, whatever the handle or the parameters are.
    EXPECT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), 2u);
    tagST_HTTP_CONNECT_TO ct{};
    EXPECT_EQ(HTTPAPI_SetConnectTo(0, &ct), 2u);
}

class HttpApiTest : public HttpEnv {};

TEST_F(HttpApiTest, CreateHandleRefusalsTable)
{
    // Each row breaks one rule of an otherwise acceptable configuration, so its code can be tied
    // to that rule.
    struct Case { u32 tls, auth; const char *user, *pwd; u32 qos; u32 want; } cases[] = {
        {5, 0, nullptr, nullptr, 0, 9},
        {1, 4, nullptr, nullptr, 0, 29},
        {1, 1, "u", nullptr, 0, 3},
        {0, 1, "u", "p", 0, 3},  // Basic without TLS
        {1, 0, nullptr, nullptr, 64, 3},
        {2, 0, nullptr, nullptr, 0, 3},  // CA path missing
        {3, 0, nullptr, nullptr, 0, 3},  // client certificate missing
    };
    for (const auto &c : cases) {
        tagST_HTTP_HANDLE_CONFIG cfg{};
        cfg.uiTlsMode = c.tls;
        cfg.uiAuthMode = c.auth;
        cfg.stAuth.pcUserName = c.user;
        cfg.stAuth.pcPassword = c.pwd;
        cfg.uiQos = c.qos;
        // Lies outside the pool and must still be there afterwards: a refused call does not touch
        // the output.
        u64 h = 77;
        EXPECT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), c.want) << c.tls << "/" << c.auth << "/" << c.qos;
        EXPECT_EQ(h, 77u);
    }
    // Every refused handle is free again: the whole pool can still be taken.
    std::vector<u64> all;
    tagST_HTTP_HANDLE_CONFIG ok{};
    for (int i = 0; i < 50; ++i) {
        u64 h = 0;
        ASSERT_EQ(HTTPAPI_CreateHandle(&ok, nullptr, &h), 0u) << i;
        all.push_back(h);
    }
    u64 h = 0;
    // The 50 handles above were the whole pool, so the next one finds it busy.
    EXPECT_EQ(HTTPAPI_CreateHandle(&ok, nullptr, &h), 8u);
    for (u64 x : all) {
        EXPECT_EQ(HTTPAPI_ReleaseHandle(x), 0u);
    }
}

TEST_F(HttpApiTest, RequestSetupChecksTable)
{
    tagST_HTTP_HANDLE_CONFIG cfg{};
    cfg.uiTlsMode = 1;
    u64 h = 0;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), 0u);
    // A missing name and a missing value have different codes.
    EXPECT_EQ(HTTPAPI_AddHead(h, nullptr, "v"), 11u);
    EXPECT_EQ(HTTPAPI_AddHead(h, "N", nullptr), 3u);
    tagST_HTTP_BODY empty{"x", 0};
    // An empty body is accepted but not stored, so the request goes out without one.
    EXPECT_EQ(HTTPAPI_SetBody(h, &empty), 0u);
    EXPECT_EQ(HTTP_GetSessionCB(h)->pBody, nullptr);
    tagST_HTTP_CONNECT_TO ct{};
    EXPECT_EQ(HTTPAPI_SetConnectTo(h, &ct), 20u);
    // 50 is the first handle past the pool, which ends at 49. The calls below must notice that
    // before they look at their null arguments.
    EXPECT_EQ(HTTPAPI_SetConnectTo(50, &ct), 4u);
    EXPECT_EQ(HTTPAPI_GetFiletransInfo(50, nullptr, nullptr), 4u);
    EXPECT_EQ(HTTPAPI_RestoreToReuse(50), 4u);
    EXPECT_EQ(HTTPAPI_MultiGetHandle(50, nullptr, nullptr, nullptr, nullptr), 4u);
    // The URL's scheme must agree with the handle's TLS mode.
    struct Case { const char *url; u32 want; } urls[] = {
        {"http://127.0.0.1/x", 3}, {"ftp://127.0.0.1/x", 3}, {"HTTPS://127.0.0.1/x", 0}, {"/only/path", 10},
    };
    for (const auto &c : urls) {
        // The handle is in TLS mode 1, so only https fits, in any letter case. The bare path gets
        // 10 because this configuration has no default host.
        tagST_HTTP_REQUEST_LINE line{"GET", c.url};
        EXPECT_EQ(HTTPAPI_SetRequestLine(h, &line), c.want) << c.url;
    }
    std::string dir = MakeTempDir("dl");
    // The directory for the download does not exist, and neither does the file for the upload;
    // both give 14 before any request is sent.
    EXPECT_EQ(HTTPAPI_DownloadFile(h, (dir + "/none/f").c_str(), nullptr, OnAsyncResult), 14u);
    EXPECT_EQ(HTTPAPI_UploadFile(h, (dir + "/missing").c_str(), nullptr, OnAsyncResult), 14u);
    RemoveTree(dir);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), 0u);
    // A released handle is idle and refuses settings with the same code as a running one.
    EXPECT_EQ(HTTPAPI_SetFileMode(h, "rb"), 5u);
}

TEST_F(HttpApiTest, UrlMappingWithDefaultHost)
{
    tagST_HTTP_HANDLE_CONFIG cfg{};
    cfg.uiTlsMode = 1;
    // Supplies host and port for request lines that carry only a path; the scheme follows from the
    // TLS mode.
    cfg.pcHostIp = "default.test";
    cfg.uiHostPort = 8443;
    u64 h = 0;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), 0u);
    tagST_HTTP_REQUEST_LINE line{"GET", "/a/b?c=d"};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    char *url = nullptr;
    curl_easy_getinfo(HTTP_GetSessionCB(h)->pEasyCurl, CURLINFO_EFFECTIVE_URL, &url);
    // The host string is filled only from the request line, so it is empty while the default host
    // is used.
    EXPECT_STREQ(HTTP_GetSessionCB(h)->pcHostStr, "");
    // The full URL is checked through the log, which Log() flushes before reading.
    EXPECT_NE(Log().find("fullUrl:https://default.test:8443/a/b?c=d"), std::string::npos);
    // Without a leading slash the text up to the first slash is taken as host and port, and
    // replaces the default.
    tagST_HTTP_REQUEST_LINE other{"GET", "other.test:99/p"};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &other), 0u);
    EXPECT_STREQ(HTTP_GetSessionCB(h)->pcHostStr, "other.test:99");
    EXPECT_NE(Log().find("fullUrl:https://other.test:99/p"), std::string::npos);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpApiTest, AuthNonceAndProxyPasswordKeptEnciphered)
{
    tagST_HTTP_HANDLE_CONFIG cfg{};
    cfg.uiTlsMode = 1;
    cfg.uiAuthMode = 2;
    cfg.stAuth = {"user", "pass", "AZ"};
    cfg.stProxy = {"127.0.0.1", 3128, 1, "puser", "proxy-secret"};
    u64 h = 0;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), 0u);
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(h);
    // The nonce is kept as lower-case hex of its bytes: A is 41 and Z is 5a.
    EXPECT_STREQ(cb->pcCnonce, "415a");
    ASSERT_NE(cb->stProxy.proxyPassword, nullptr);
    EXPECT_GT(cb->stProxy.uiPasswordLen, 0u);
    // Searches all 512 bytes with memmem because the buffer is binary, and a string search would
    // stop at the first zero byte. 12 is the length of the plain password.
    EXPECT_EQ(memmem(cb->stProxy.proxyPassword, 512, "proxy-secret", 12), nullptr);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST(HttpTransportPure, CipherStringTable)
{
    // In the second row the last id is unknown: it adds no name, but the separator before it
    // stays.
    struct Case { std::vector<u32> ids; const char *want; } cases[] = {
        {{0x0300002F, 0x03000035}, "AES128-SHA:AES256-SHA"},
        {{0x0300002F, 0x03000035, 0x03001234}, "AES128-SHA:AES256-SHA:"},
        {{0x03000001, 0x03000004, 0x0300000A, 0x03000018, 0x0300009C}, "AES128-GCM-SHA256"},  // weak rows left out
    };
    for (const auto &c : cases) {
        // The list is a count followed by that many ids, so the buffer has one word more than
        // there are ids.
        std::vector<u32> buf(1 + c.ids.size());
        buf[0] = static_cast<u32>(c.ids.size());
        std::copy(c.ids.begin(), c.ids.end(), buf.begin() + 1);
        char out[256] = {0};
        EXPECT_EQ(RTC_HTTPTRANS_GetCipherString(reinterpret_cast<tagST_HTTP_CIPHER_LIST *>(buf.data()), out, sizeof(out)), 0u);
        EXPECT_STREQ(out, c.want);
    }
    char out[8] = {0};
    EXPECT_EQ(RTC_HTTPTRANS_GetCipherString(nullptr, out, sizeof(out)), 1u);
    // A valid list, so that the null buffer and the zero size are what gets refused.
    tagST_HTTP_CIPHER_LIST one{0, {0}};
    EXPECT_EQ(RTC_HTTPTRANS_GetCipherString(&one, nullptr, 8), 1u);
    EXPECT_EQ(RTC_HTTPTRANS_GetCipherString(&one, out, 0), 1u);
}

TEST(HttpTransportPure, ConfigMappingTable)
{
    // Timeouts from 1 to 3600 are taken as they are; 0 and 3601 fall back to 5 for connecting and
    // 30 in total. An http URL gives TLS mode 0 even with TLS information. For https, no
    // information gives 1, mode 1 gives 2, mode 2 gives 3, and the unknown 7 gives 4.
    struct Case { const char *url; u32 connect, total; bool tls; u32 mode; u32 wantTls, wantConnect, wantTotal; } cases[] = {
        {"http://a/", 0, 0, true, 1, 0, 5, 30},
        {"http://a/", 3601, 3601, false, 0, 0, 5, 30},
        {"https://a/", 1, 3600, false, 0, 1, 1, 3600},
        {"HTTPS://a/", 5, 5, true, 1, 2, 5, 5},
        {"https://a/", 5, 5, true, 2, 3, 5, 5},
        {"https://a/", 5, 5, true, 7, 4, 5, 5},
    };
    for (const auto &c : cases) {
        tagST_HTTP_TLS_INFO tls{};
        tls.mode = c.mode;
        tagST_HTTP_TRANS_OPT opt{c.tls ? &tls : nullptr, nullptr, nullptr, c.connect, c.total};
        tagST_HTTP_HANDLE_CONFIG cfg{};
        ASSERT_EQ(http_SetConfigParams(&opt, c.url, &cfg, nullptr, 0), 0u);
        EXPECT_EQ(cfg.uiTlsMode, c.wantTls) << c.url << c.mode;
        EXPECT_EQ(cfg.uiTryConnectTimeout, c.wantConnect);
        EXPECT_EQ(cfg.uiTimeOut, c.wantTotal);
    }
    tagST_HTTP_PROXY_INFO proxy{};
    strcpy(proxy.host, "p");
    strcpy(proxy.user, "u");  // no password: no proxy authentication
    tagST_HTTP_TRANS_OPT opt{nullptr, nullptr, &proxy, 0, 0};
    tagST_HTTP_HANDLE_CONFIG cfg{};
    ASSERT_EQ(http_SetConfigParams(&opt, "http://a/", &cfg, nullptr, 0), 0u);
    // A user name alone leaves the authentication type at 0, although the host is set.
    EXPECT_EQ(cfg.stProxy.proxyAuthType, 0u);
}

}  // namespace

namespace {

// The header callback on a real block, fed line by line as libcurl would.
class HttpHeaderParseTest : public ::testing::Test {
protected:
    // One session is enough; cb_ is what the callbacks receive as their user data.
    void SetUp() override
    {
        ASSERT_EQ(HTTP_ManagerInit(1), 0u);
        ASSERT_EQ(HTTP_AllocSessionCB(nullptr, 0, 0, &h_), 0u);
        cb_ = HTTP_GetSessionCB(h_);
    }
    void TearDown() override { HTTP_ManagerUnInit(); }
    // Passes data and length as libcurl does, without relying on a terminator. The result is the
    // number of bytes accepted, and anything but the full length makes libcurl abort the transfer.
    size_t Feed(const std::string &line) { return http_RspCallBackWriteHead(const_cast<char *>(line.data()), 1, line.size(), cb_); }
    u64 h_ = 0;
    tagHTTP_SESSION_CB *cb_ = nullptr;
};

TEST_F(HttpHeaderParseTest, StatusLinesTable)
{
    // Codes below 100 and above 599 are refused, which ends the transfer.
    struct Case { std::string line; bool accepted; u64 status; } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, 200}, {"HTTP/1.1 099 X\r\n", false, 0}, {"HTTP/1.1 600 X\r\n", false, 0},
        {"HTTP/1.1 2\n", true, 0},  // shorter than 12: an ordinary line without a colon
    };
    for (const auto &c : cases) {
        // Cleared in each row, so that a status left from the row before cannot pass for a parsed
        // one.
        cb_->stRsp.ulStatusCode = 0;
        EXPECT_EQ(Feed(c.line) == c.line.size(), c.accepted) << c.line;
        EXPECT_EQ(cb_->stRsp.ulStatusCode, c.status) << c.line;
    }
}

TEST_F(HttpHeaderParseTest, NameAndValueTable)
{
    // Spaces are dropped before the colon and in front of the value, but a tab stays part of the
    // value. Lines may end in CR LF or in LF alone.
    struct Case { std::string line; const char *name; const char *value; } cases[] = {
        {"Content-Type:   text/plain\r\n", "Content-Type", "text/plain"},
        {"Content-Type: text/plain\n", "Content-Type", "text/plain"},
        {"X-Empty:\r\n", "X-Empty", ""},
        {"X-Empty:\n", "X-Empty", ""},
        {"X-Pad  : v\r\n", "X-Pad", "v"},
        {"X-Tab:\tv\r\n", "X-Tab", "\tv"},
    };
    for (const auto &c : cases) {
        // Empties the response, so that this row's header is the head of the list.
        http_FreeSessionCBRespData(cb_);
        ASSERT_EQ(Feed(c.line), c.line.size()) << c.line;
        ASSERT_NE(cb_->stRsp.pstRspHeadList, nullptr) << c.line;
        EXPECT_STREQ(cb_->stRsp.pstRspHeadList->pcHeadType, c.name) << c.line;
        EXPECT_STREQ(cb_->stRsp.pstRspHeadList->pcHeadValue, c.value) << c.line;
    }
    // An empty name is refused, whereas a line without a colon and the blank line that ends the
    // headers are accepted.
    EXPECT_EQ(Feed(": starts with a colon\r\n"), 0u);
    EXPECT_EQ(Feed("no colon at all\r\n"), std::string("no colon at all\r\n").size());
    EXPECT_EQ(Feed("\r\n"), 2u);
}

TEST_F(HttpHeaderParseTest, LocationOnlyFor302AndNamesWithoutCase)
{
    // The status is remembered from its own line and decides what happens to the Location that
    // follows.
    Feed("HTTP/1.1 301 Moved\r\n");
    Feed("Location: /a\r\n");
    EXPECT_EQ(cb_->stRsp.pcLocation, nullptr);
    Feed("HTTP/1.1 302 Found\r\n");
    Feed("location: /b\r\n");
    ASSERT_NE(cb_->stRsp.pcLocation, nullptr);
    EXPECT_STREQ(cb_->stRsp.pcLocation, "/b");
}

TEST_F(HttpHeaderParseTest, ChallengeIsReportedNeverApplied)
{
    // Copied to the heap with the client's own function, because the session owns these fields.
    cb_->pcUserName = HTTP_strdup("user");
    cb_->pcHostStr = HTTP_strdup("example.test:8080");
    Feed("HTTP/1.1 401 Unauthorized\r\n");
    Feed("WWW-Authenticate: basic realm=\"r\", auth-name=\"acme\", isQeb=\"true\"\r\n");
    // The scheme is recognised in any letter case: Basic is 1, Digest 2 and Negotiate 4. Each new
    // challenge replaces the mode of the one before.
    EXPECT_EQ(cb_->stRsp.enServerAuthMode, 1u);
    EXPECT_STREQ(cb_->stRsp.pcAuthName, "acme");
    EXPECT_EQ(cb_->stRsp.bAuthRedirect, 1u);
    // The auth-name from the server is only reported; the user name given by the caller stays.
    EXPECT_STREQ(cb_->pcUserName, "user");
    Feed("WWW-Authenticate: Digest realm=\"r\"\r\n");
    EXPECT_EQ(cb_->stRsp.enServerAuthMode, 2u);
    Feed("WWW-Authenticate: Negotiate\r\n");
    EXPECT_EQ(cb_->stRsp.enServerAuthMode, 4u);
}

// The login page's challenge moves the request to /login/auth on its own host,
// in the scheme of the TLS mode, while the URL fits its 256-byte buffer; the
// flag tells only of a switch that was made.
TEST_F(HttpHeaderParseTest, LoginPageChallengeSwitchesTheUrlTable)
{
    struct Case {
        const char *what;
        u32 tlsMode;
        std::string host;
        const char *challenge;
        bool switched;
    } cases[] = {
        {"plain", 0, "127.0.0.1:8080", "Digest realm=\"r\", isQeb=\"true\"", true},
        {"tls", 2, "example.test", "Basic realm=\"r\", isQeb=\"true\"", true},
        {"https, 236 characters", 1, std::string(236, 'h'), "Basic isQeb=\"true\"", true},
        {"https, 237 characters", 1, std::string(237, 'h'), "Basic isQeb=\"true\"", false},
        {"http, 237 characters", 0, std::string(237, 'h'), "Basic isQeb=\"true\"", true},
        {"http, 238 characters", 0, std::string(238, 'h'), "Basic isQeb=\"true\"", false},
        {"not asked for", 0, "example.test", "Basic isQeb=\"false\"", false},
        {"no host", 0, "", "Basic isQeb=\"true\"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = "http://before.test/x";
        // Put back in every row, so that a URL switched earlier cannot pass for a switch in this
        // one.
        ASSERT_EQ(curl_easy_setopt(cb_->pEasyCurl, CURLOPT_URL, before.c_str()), CURLE_OK);
        // Frees the texts of the previous row before the pointers are overwritten.
        HTTP_FreeText(&cb_->pcUserName);
        HTTP_FreeText(&cb_->pcHostStr);
        cb_->pcUserName = HTTP_strdup("user");
        cb_->pcHostStr = HTTP_strdup(c.host.c_str());
        cb_->uiTlsMode = c.tlsMode;
        // The callback is checked for setting the flag, so each row starts with it cleared.
        cb_->stRsp.bAuthRedirect = 0;
        Feed("HTTP/1.1 401 Unauthorized\r\n");
        Feed(std::string("WWW-Authenticate: ") + c.challenge + "\r\n");
        char *url = nullptr;
        // No transfer is run; libcurl gives back the URL last set on the handle.
        ASSERT_EQ(curl_easy_getinfo(cb_->pEasyCurl, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
        ASSERT_NE(url, nullptr);
        std::string want = c.switched ? std::string(c.tlsMode != 0 ? "https://" : "http://") + c.host + "/login/auth"
                                      : before;
        EXPECT_EQ(std::string(url), want);
        EXPECT_EQ(cb_->stRsp.bAuthRedirect, c.switched ? 1u : 0u);
    }
    cb_->uiTlsMode = 0;
}

TEST_F(HttpHeaderParseTest, BodyPiecesAndTheCap)
{
    std::string a = "abc";
    std::string b = "defg";
    // Pieces are joined in order of arrival and the text is kept zero-terminated.
    EXPECT_EQ(http_RspCallBackWriteBody(&a[0], 1, 3, cb_), 3u);
    EXPECT_EQ(http_RspCallBackWriteBody(&b[0], 1, 4, cb_), 4u);
    EXPECT_EQ(cb_->stRsp.ulRspBodyLen, 7u);
    EXPECT_STREQ(cb_->stRsp.pcRspBody, "abcdefg");
    // 7 bytes are stored already, so this piece fills the cap exactly and must still be accepted.
    std::string big(HTTP_RSP_BODY_CAP - 7, 'x');
    EXPECT_EQ(http_RspCallBackWriteBody(&big[0], 1, big.size(), cb_), big.size());
    // Returning 0 for a piece of one byte makes libcurl abort, and the stored length stays at the
    // cap.
    EXPECT_EQ(http_RspCallBackWriteBody(&a[0], 1, 1, cb_), 0u);  // one byte past 16 MiB
    EXPECT_EQ(cb_->stRsp.ulRspBodyLen, (u64)HTTP_RSP_BODY_CAP);
}

TEST(HttpCert, Base64AndPemTable)
{
    // The empty input gives an allocated empty text, while the null input below gives null.
    struct Case { std::string in; const char *want; } cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
    };
    for (const auto &c : cases) {
        char *out = Tools_String_Code_Base64(reinterpret_cast<const u8 *>(c.in.data()), (s32)c.in.size());
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.want);
        QOPA_MemFree(out);
    }
    EXPECT_EQ(Tools_String_Code_Base64(nullptr, 3), nullptr);
}

TEST(HttpCert, PemLinesDerAndPemBuffersAndCaTable)
{
    std::string dir = MakeTempDir("cert");
    // Writes the certificate files into the directory; the rest of the test depends on ec.pem.
    ASSERT_TRUE(MakeHttpCerts(dir));
    std::string pem = ReadFileText(dir + "/ec.pem");
    void *x = HTTP_Cert_X509_CreateFromBuffer(reinterpret_cast<const u8 *>(pem.data()), pem.size());
    ASSERT_NE(x, nullptr);
    char *text = nullptr;
    ASSERT_EQ(HTTP_Cert_i2p_X509(x, &text), 1);
    std::string t(text);
    QOPA_MemFree(text);
    // rfind with position 0 only looks at the start, so this is a prefix check.
    EXPECT_EQ(t.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
    // The END line has 25 characters and is followed by a lone CR, which makes 26.
    EXPECT_EQ(t.substr(t.size() - 26), "-----END CERTIFICATE-----\r");
    // The BEGIN line has 27 characters plus CR LF, so the first line of Base64 starts at 29.
    size_t lineEnd = t.find("\r\n", 29);
    EXPECT_EQ(lineEnd - 29, 64u);  // full lines of 64 characters
    // The same certificate as DER bytes.
    std::string der = dir + "/ec.der";
    // Needs the openssl command-line tool on the machine that runs the tests.
    ASSERT_EQ(system(("openssl x509 -in '" + dir + "/ec.pem' -outform DER -out '" + der + "'").c_str()), 0);
    std::string derBytes = ReadFileText(der);
    // The same function takes both encodings, so the caller need not know which one it has.
    void *y = HTTP_Cert_X509_CreateFromBuffer(reinterpret_cast<const u8 *>(derBytes.data()), derBytes.size());
    EXPECT_NE(y, nullptr);
    X509_free(static_cast<X509 *>(x));
    X509_free(static_cast<X509 *>(y));
    EXPECT_EQ(HTTP_Cert_X509_CreateFromBuffer(reinterpret_cast<const u8 *>("junk"), 4), nullptr);
    EXPECT_EQ(HTTP_iOS_ssl_app_verify_callback(nullptr, nullptr), 0);  // nobody registered: rejected
    char **certs = nullptr;
    // Must keep its value when the call fails because no CA has been registered.
    s32 n = 7;
    EXPECT_EQ(HTTP_GetCACerts(&certs, &n), 203u);
    EXPECT_EQ(n, 7);
    const char *cas[] = {pem.c_str(), pem.c_str(), ""};
    EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(cas, 3), 0u);
    ASSERT_EQ(HTTP_GetCACerts(&certs, &n), 0u);
    EXPECT_EQ(n, 1);  // the duplicate and the empty text add nothing
    // The array and each text in it are separate blocks owned by the caller; with one entry there
    // is one text to free.
    QOPA_MemFree(certs[0]);
    QOPA_MemFree(certs);
    RemoveTree(dir);
}

}  // namespace
