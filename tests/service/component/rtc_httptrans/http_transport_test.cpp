// The record-based RTC HTTP transport over real servers: synchronous sends,
// remote file information, uploads, downloads and multi-part downloads.
#include <cstring>

#include "http_test_env.h"

namespace {

// Drives the calls that take one filled record and checks what they hand back. Records point into
// strings owned by the test, which stay in scope until the transfer has ended. A synchronous send
// returns heap blocks that the test frees; uploads and downloads report to an AsyncResult through
// the user pointer. Multi-part downloads report to a MultiWatch, whose last state tells success or
// failure, so those tests prepare a job, start it and then block in WaitFinal().
class HttpTransportTest : public HttpEnv {
protected:
    void SetUp() override
    {
        HttpEnv::SetUp();
        ASSERT_TRUE(server_.Start("http_server.py", {}));
    }
    // Returns a copy because the records take a writable char pointer, which each test points into
    // its own string.
    std::string U(const std::string &path) { url_ = Url("http", server_.Port(), path); return url_; }
    PyPeer server_;
    std::string url_;
};

TEST_F(HttpTransportTest, SynsendCopiesTheResponseOut)
{
    tagST_HTTP_HEADER headers[2] = {};
    strcpy(headers[0].name, "X-One");
    strcpy(headers[0].value, "1");
    strcpy(headers[1].name, "Content-Type");
    strcpy(headers[1].value, "text/plain");
    char body[] = "hello";
    char token[] = "Token abc";
    tagST_HTTP_SYN_SEND s{};
    std::string url = U("/echo");
    s.req.url = &url[0];
    s.req.method = HTTP_METHOD_POST;
    s.req.body = body;
    // The length is given explicitly, without the terminating zero.
    s.req.bodyLen = 5;
    s.req.headers = headers;
    s.req.headerCount = 2;
    // This field has no entry in headers, yet it must arrive at the server as the Authorization
    // header.
    s.req.authorization = token;
    ASSERT_EQ(RTC_HTTPTRANS_Synsend(&s), 0u);
    EXPECT_EQ(s.status, 200u);
    ASSERT_NE(s.body, nullptr);
    // Built without a length, so the body handed out must be zero-terminated.
    std::string text(s.body);
    EXPECT_NE(text.find("\"body\": \"hello\""), std::string::npos);
    EXPECT_NE(text.find("\"Authorization\": \"Token abc\""), std::string::npos);
    EXPECT_NE(text.find("\"X-One\": \"1\""), std::string::npos);
    ASSERT_GT(s.headerCount, 0);
    bool sawType = false;
    for (s32 i = 0; i < s.headerCount; ++i) {
        // Searches the whole list, so the test does not depend on the order of the response
        // headers.
        sawType |= strcmp(s.headers[i].name, "Content-Type") == 0 && strcmp(s.headers[i].value, "application/json") == 0;
    }
    EXPECT_TRUE(sawType);
    // Body and header array are separate blocks that belong to the caller after a successful send.
    QOPA_MemFree(s.body);
    QOPA_MemFree(s.headers);
    // No body: an empty text, not NULL.
    tagST_HTTP_SYN_SEND e{};
    std::string empty = U("/status/204");
    e.req.url = &empty[0];
    e.req.method = HTTP_METHOD_GET;
    ASSERT_EQ(RTC_HTTPTRANS_Synsend(&e), 0u);
    ASSERT_NE(e.body, nullptr);
    EXPECT_STREQ(e.body, "");
    QOPA_MemFree(e.body);
    QOPA_MemFree(e.headers);
    EXPECT_EQ(RTC_HTTPTRANS_Synsend(nullptr), 1u);
    tagST_HTTP_SYN_SEND bad{};
    // The URL is valid, so the unknown method is the only cause for the 3.
    bad.req.url = &empty[0];
    bad.req.method = 5;
    EXPECT_EQ(RTC_HTTPTRANS_Synsend(&bad), 3u);
}

TEST_F(HttpTransportTest, RemoteInfoTable)
{
    // Only a 200 yields data. A 404 has its own code, while a redirect, which is not followed,
    // shares 122 with the server error.
    struct Case { std::string path; u32 want; s32 length; } cases[] = {
        {"/file/4321", 0, 4321}, {"/status/404", 178, -1}, {"/redirect/301", 122, -1}, {"/status/500", 122, -1},
    };
    for (const auto &c : cases) {
        tagST_HTTP_REMOTE_INFO info{};
        std::string url = U(c.path);
        info.url = &url[0];
        // Starts at the value the failing rows expect, so a length written on failure would show.
        s32 len = -1;
        char modified[64] = {0};
        EXPECT_EQ(RTC_HTTPTRANS_GetRemoteInfo(&info, &len, modified, sizeof(modified)), c.want) << c.path;
        EXPECT_EQ(len, c.length) << c.path;
        if (c.want == 0) {
            EXPECT_STREQ(modified, "Wed, 21 Oct 2026 07:28:00 GMT");
        }
    }
}

struct UploadWatch {
    AsyncResult r;
};

// Records first, while the session that rsp came from is still held. That wakes the test before
// the release is made, so the test has to poll for IDLE.
s32 ReleaseInCallback(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user)
{
    s32 ret = OnAsyncResult(handle, result, rsp, user);
    EXPECT_EQ(RTC_HTTPTRANS_ReleaseHandle(handle), 0u);
    return ret;
}

TEST_F(HttpTransportTest, UploadFileIsAMultipartPostWithProgress)
{
    std::string file = dir_ + "/logs.zip";
    WriteFile(file, GenBytes(400000));
    tagST_HTTP_HEADER auth{};
    strcpy(auth.name, "Authorization");
    strcpy(auth.value, "Token 0123");
    AsyncResult r;
    tagST_HTTP_UPLOAD up{};
    std::string url = U("/form");
    up.url = &url[0];
    up.filePath = &file[0];
    up.headers = &auth;
    up.headerCount = 1;
    up.httpRspNotifyFunc = ReleaseInCallback;
    up.httpProgressNotifyFunc = OnAsyncProgress;
    up.user = &r;
    // 99 lies outside the 50-session pool, so the handle used below has to come from the call.
    u64 h = 99;
    ASSERT_EQ(RTC_HTTPTRANS_UploadFile(&up, &h), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find("\"filename\": \"logs.zip\", \"size\": 400000"), std::string::npos) << r.body;
    EXPECT_EQ(r.percents.back(), 100);
    EXPECT_TRUE(WaitForState(h, EN_HTTP_SESSION_IDLE));
    // A missing file fails at once and leaves no handle behind.
    std::string missing = dir_ + "/none.zip";
    up.filePath = &missing[0];
    EXPECT_EQ(RTC_HTTPTRANS_UploadFile(&up, &h), 14u);
    // Goes through the whole pool: a session taken before the file was checked and not given back
    // would not be idle.
    for (u64 i = 0; i < 50; ++i) {
        EXPECT_EQ(SessionState(i), (u32)EN_HTTP_SESSION_IDLE) << i;
    }
}

TEST_F(HttpTransportTest, DownloadContinueModeAndHandleReuse)
{
    const std::string src = GenBytes(30000);
    std::string file = dir_ + "/cont.bin";
    WriteFile(file, src.substr(0, 12345));
    AsyncResult r;
    tagST_HTTP_DOWNLOAD d{};
    std::string url = U("/file/30000");
    d.url = &url[0];
    d.filePath = &file[0];
    // Continue mode: the 12345 bytes on disk stay and the remaining 17655 are fetched from that
    // offset.
    d.downloadMode = 1;
    d.fileLength = 12345;
    d.httpRspNotifyFunc = OnAsyncResult;
    d.user = &r;
    u64 h = 0;
    ASSERT_EQ(RTC_HTTPTRANS_DownloadFile(&d, &h), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 0u);
    EXPECT_TRUE(ReadFileText(file) == src);
    // Reuse the handle for a fresh download into another file.
    usleep(50000);
    AsyncResult r2;
    // d.user still names r while the second result is awaited in r2, so a start on a reused handle
    // has to keep the session's own pointer.
    HTTP_GetSessionCB(h)->pUserData = &r2;
    std::string file2 = dir_ + "/again.bin";
    d.filePath = &file2[0];
    d.downloadMode = 0;
    d.fileLength = 0;
    // h is now an input as well: it names the session to run on instead of a new one.
    d.reuseHandle = 1;
    ASSERT_EQ(RTC_HTTPTRANS_DownloadFile(&d, &h), 0u);
    ASSERT_TRUE(r2.Wait(10000));
    EXPECT_TRUE(ReadFileText(file2) == src);
    EXPECT_EQ(RTC_HTTPTRANS_ReleaseHandle(h), 0u);
}

// Reports in order of arrival. They come in on threads other than the test's, so everything is
// guarded by m.
struct MultiWatch {
    std::mutex m;
    std::condition_variable cv;
    std::vector<u64> states;
    u64 lastDone = 0;
};

// State 2 tells of one more finished part, 0 of the end of the whole download and 1 of its
// failure.
void OnMulti(u64 multi, u64 user, u64 state, u64 partsDone)
{
    (void)multi;
    // Turns the number stored by PrepareMulti back into the pointer.
    auto *w = reinterpret_cast<MultiWatch *>(user);
    std::lock_guard<std::mutex> lock(w->m);
    w->states.push_back(state);
    w->lastDone = partsDone;
    w->cv.notify_all();
}

// d points into url and file, so a prepared job must not be copied or moved: the pointers would
// still refer to the old object.
struct MultiJob {
    std::string url;
    std::string file;
    tagST_HTTP_MULTI_DOWNLOAD d{};
};

// A download of url in parts into file (created empty); w, when given, watches it.
void PrepareMulti(MultiJob *j, const std::string &url, const std::string &file, u32 parts, u64 slice, u64 begin,
                  u64 end, MultiWatch *w)
{
    j->url = url;
    j->file = file;
    WriteFile(j->file, "");
    // Taken only after both strings are assigned, because an assignment may move a string's
    // buffer.
    j->d.url = &j->url[0];
    j->d.filePath = &j->file[0];
    j->d.partCount = parts;
    j->d.sliceSize = slice;
    j->d.beginOffset = begin;
    j->d.endOffset = end;
    // Without a watch the callback and user fields stay zero from the record's initialiser.
    if (w != nullptr) {
        j->d.multiDownloadNotifyFunc = OnMulti;
        j->d.user = reinterpret_cast<u64>(w);
    }
}

// The predicate is also tested before sleeping, so a download that ended early is not missed. Only
// the last state is looked at, which relies on no report following a final one.
bool WaitFinal(MultiWatch *w, int ms)
{
    std::unique_lock<std::mutex> lock(w->m);
    return w->cv.wait_for(lock, std::chrono::milliseconds(ms), [w] {
        return !w->states.empty() && (w->states.back() == 0 || w->states.back() == 1);
    });
}

TEST_F(HttpTransportTest, MultiDownloadPartsTable)
{
    // Part i starts at begin + i * slice. Four parts of 100 cover bytes 0 to 399 while the end is
    // 401; a fifth would start at 400, the end itself.
    struct Case { u32 parts; u64 slice, begin, end; u32 want; } cases[] = {
        {4, 100, 0, 401, 3},  // the parts cannot reach the end
        {5, 100, 0, 400, 3},  // the fifth part would start at the end
    };
    for (const auto &c : cases) {
        MultiJob j;
        PrepareMulti(&j, U("/file/1000"), dir_ + "/multi.bin", c.parts, c.slice, c.begin, c.end, nullptr);
        u64 m = 0;
        EXPECT_EQ(RTC_HTTPTRANS_MultiDownload(&j.d, &m), c.want);
        // The refusal may leave no part session behind anywhere in the pool.
        for (u64 i = 0; i < 50; ++i) {
            EXPECT_EQ(SessionState(i), (u32)EN_HTTP_SESSION_IDLE) << i;
        }
    }
}

TEST_F(HttpTransportTest, MultiDownloadTwiceEachCompletesOnItsOwn)
{
    const std::string src = GenBytes(100000);
    // Each round has its own watch and file, so reports or bytes carried over from the first group
    // would upset the exact counts of the second.
    for (int round = 0; round < 2; ++round) {
        MultiWatch w;
        MultiJob j;
        // The end is inclusive: 0 to 99999 is 100000 bytes, exactly four slices of 25000.
        PrepareMulti(&j, U("/file/100000"), dir_ + "/multi" + std::to_string(round) + ".bin", 4, 25000, 0, 99999, &w);
        u64 m = 0;
        ASSERT_EQ(RTC_HTTPTRANS_MultiDownload(&j.d, &m), 0u);
        ASSERT_TRUE(WaitFinal(&w, 15000));
        EXPECT_EQ(w.states.back(), 0u);
        EXPECT_EQ(w.lastDone, 4u);
        // Three parts report 2 and the last one reports the final 0 in its place, so four parts
        // make four reports.
        EXPECT_EQ(std::count(w.states.begin(), w.states.end(), 2u), 3);
        u64 bytes = 0;
        EXPECT_EQ(RTC_HTTPTRANS_MultiTransinfo(m, &bytes), 0u);
        EXPECT_EQ(bytes, 100000u);
        EXPECT_EQ(RTC_HTTPTRANS_MultiTransinfo(m, &bytes), 0u);
        EXPECT_EQ(bytes, 200000u);  // adds, the caller zeroes
        std::string whole = dir_ + "/src.bin";
        WriteFile(whole, src);
        EXPECT_EQ(system(("cmp -s '" + j.file + "' '" + whole + "'").c_str()), 0);
        EXPECT_EQ(RTC_HTTPTRANS_ReleaseMultiHandle(m), 0u);
    }
}

TEST_F(HttpTransportTest, MultiDownloadFailsOnceWhenAPartFails)
{
    MultiWatch w;
    MultiJob j;
    // All three parts get the 404, yet the group may report its failure only once.
    PrepareMulti(&j, U("/status/404"), dir_ + "/multi.bin", 3, 10, 0, 29, &w);
    u64 m = 0;
    ASSERT_EQ(RTC_HTTPTRANS_MultiDownload(&j.d, &m), 0u);
    ASSERT_TRUE(WaitFinal(&w, 10000));
    // Leaves the slower parts time to fail as well; without the pause a second final report could
    // arrive after the count.
    usleep(300000);
    // Other parts could still be reporting, so the states are counted under the lock.
    std::lock_guard<std::mutex> lock(w.m);
    EXPECT_EQ(std::count(w.states.begin(), w.states.end(), 1u), 1);
    EXPECT_EQ(std::count(w.states.begin(), w.states.end(), 0u), 0);
}

}  // namespace
