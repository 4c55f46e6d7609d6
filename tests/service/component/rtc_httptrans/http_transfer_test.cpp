// Asynchronous requests, uploads and downloads on their own threads: results,
// progress, ranges, resumption, servers that ignore Range, release and stop
// during a transfer.
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "http_test_env.h"

namespace {

// Runs transfers against a local Python server started anew for each test, and compares what
// reaches the callbacks, the disk and the session state. Handle() creates a session whose user
// pointer is the test's AsyncResult, Download() adds the file settings and starts the transfer,
// and the callbacks fill that result on the request thread while the test blocks in Wait(). The
// result is a local of the test, so a transfer must be finished or released before it goes out of
// scope. Options are set before the start call, because a running session refuses some of them.
class HttpAsyncTest : public HttpEnv {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown.
    void SetUp() override
    {
        HttpEnv::SetUp();
        ASSERT_TRUE(server_.Start("http_server.py", {}));
    }
    // EXPECT is used because gtest's ASSERT macros only compile in functions that return void.
    u64 Handle(AsyncResult *r, const char *method, const std::string &path)
    {
        // Zeroed fields mean TLS mode 0, which has to agree with the plain http URL built below.
        tagST_HTTP_HANDLE_CONFIG cfg{};
        cfg.uiTimeOut = 20;
        u64 h = 0;
        EXPECT_EQ(HTTPAPI_CreateHandle(&cfg, r, &h), 0u);
        std::string url = Url("http", server_.Port(), path);
        tagST_HTTP_REQUEST_LINE line{method, url.c_str()};
        EXPECT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
        return h;
    }
    // The settings go in before HTTPAPI_DownloadFile, since HTTPAPI_SetFileMode answers 5 once the
    // session is running. end is inclusive and 0 stands for the end of the resource. The handle is
    // passed back whatever the start returned, so the caller can release it.
    u32 Download(AsyncResult *r, const std::string &path, const std::string &file, u64 start, u64 end,
                 const char *mode = nullptr, u64 keep = 0, u64 partLen = 0, u64 *handle = nullptr)
    {
        u64 h = Handle(r, "GET", path);
        // Without a mode the session keeps its own default.
        if (mode != nullptr) {
            EXPECT_EQ(HTTPAPI_SetFileMode(h, mode), 0u);
        }
        EXPECT_EQ(HTTPAPI_SetDownloadMode(h, keep), 0u);
        EXPECT_EQ(HTTPAPI_SetPartFileLength(h, partLen), 0u);
        EXPECT_EQ(HTTPAPI_SetPartDownloadInfo(h, start, end), 0u);
        u32 ret = HTTPAPI_DownloadFile(h, file.c_str(), OnAsyncProgress, OnAsyncResult);
        // The transfer may already be over at this point, so callbacks must use the handle they
        // are given, not this one.
        if (handle != nullptr) {
            *handle = h;
        }
        return ret;
    }
    // Lives until the fixture object is destroyed, which is after TearDown has stopped the client.
    PyPeer server_;
};

TEST_F(HttpAsyncTest, PlainRequestResultOnItsOwnThread)
{
    AsyncResult r;
    u64 h = Handle(&r, "GET", "/file/300");
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, OnAsyncResult), 0u);
    // Wait sees done under the mutex the callback wrote under, so the fields can be read
    // afterwards without locking.
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, GenBytes(300));
    // The handle is restored and can carry the next request.
    AsyncResult r2;
    // The second request gets a fresh result because done stays true in r, and a second Wait on it
    // would return at once.
    HTTP_GetSessionCB(h)->pUserData = &r2;
    std::string url = Url("http", server_.Port(), "/status/404");
    tagST_HTTP_REQUEST_LINE line{"GET", url.c_str()};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, OnAsyncResult), 0u);
    ASSERT_TRUE(r2.Wait(10000));
    EXPECT_EQ(r2.status, 404u);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), 0u);
}

TEST_F(HttpAsyncTest, DownloadsComparedWithTheSourceTable)
{
    const std::string src = GenBytes(70000);
    // Row two asks for bytes 100 to 199 inclusive, 100 bytes written at their own offset, so the
    // 100 bytes before them read back as zeros. Row three has end 0 and fetches 69000 to 69999,
    // the last 1000 bytes.
    struct Case { u64 start, end; const char *mode; std::string want; u64 status; } cases[] = {
        {0, 0, nullptr, src, 200},
        {100, 199, "wb", std::string(100, '\0') + src.substr(100, 100), 206},
        {69000, 0, "wb", std::string(69000, '\0') + src.substr(69000), 206},
    };
    for (const auto &c : cases) {
        std::string file = dir_ + "/dl.bin";
        // The rows share one file name, so each has to create the file itself.
        unlink(file.c_str());
        AsyncResult r;
        u64 h = 0;
        ASSERT_EQ(Download(&r, "/file/70000", file, c.start, c.end, c.mode, 0, 0, &h), 0u);
        ASSERT_TRUE(r.Wait(10000));
        EXPECT_EQ(r.result, 0u) << c.start;
        EXPECT_EQ(r.status, c.status);
        // Comparing inside EXPECT_TRUE keeps 70000 binary bytes out of a failure message.
        EXPECT_TRUE(ReadFileText(file) == c.want) << c.start << "-" << c.end;
        EXPECT_EQ(r.percents.back(), 100);
        for (size_t i = 1; i < r.percents.size(); ++i) {
            // OnAsyncProgress truncates to whole percents, so reports at 41.2 and 41.9 would both
            // store 41 and fail here. Progress must be reported only when the whole percentage
            // moves.
            EXPECT_GT(r.percents[i], r.percents[i - 1]);
        }
        (void)HTTPAPI_ReleaseHandle(h);
    }
}

TEST_F(HttpAsyncTest, ResumedDownloadMatchesTheSourceWithCmp)
{
    const std::string src = GenBytes(50000);
    std::string file = dir_ + "/resume.bin";
    WriteFile(file, src.substr(0, 20000));
    AsyncResult r;
    u64 h = 0;
    // Mode rb+ keeps the 20000 bytes already there, which wb would truncate. The request covers
    // only the 30000 bytes from offset 20000, yet the sizes reported below are 20000 + 30000 =
    // 50000.
    ASSERT_EQ(Download(&r, "/file/50000", file, 20000, 0, "rb+", 1, 20000, &h), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.lastTotal, 50000u);  // the bytes on disk count in the sizes
    EXPECT_EQ(r.lastDone, 50000u);
    std::string whole = dir_ + "/whole.bin";
    WriteFile(whole, src);
    // cmp -s prints nothing and exits with 0 only when both files are identical in content and
    // length.
    EXPECT_EQ(system(("cmp -s '" + file + "' '" + whole + "'").c_str()), 0);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, ServersThatBreakRangesNeverCorruptTheFileTable)
{
    struct Case { const char *path; } cases[] = {{"/norange/5000"}, {"/badrange/5000"}};
    for (const auto &c : cases) {
        std::string file = dir_ + "/partial.bin";
        // The filler is the whole expected file: an answer that cannot be placed at offset 1000
        // must leave neither appended nor overwritten bytes.
        WriteFile(file, std::string(1000, 'K'));
        AsyncResult r;
        u64 h = 0;
        ASSERT_EQ(Download(&r, c.path, file, 1000, 0, "rb+", 1, 1000, &h), 0u);
        ASSERT_TRUE(r.Wait(10000));
        EXPECT_EQ(r.result, 123u) << c.path;
        EXPECT_EQ(ReadFileText(file), std::string(1000, 'K')) << c.path;
        (void)HTTPAPI_ReleaseHandle(h);
    }
}

TEST_F(HttpAsyncTest, FailedAnswerWritesNoFile)
{
    std::string file = dir_ + "/missing.bin";
    AsyncResult r;
    u64 h = 0;
    ASSERT_EQ(Download(&r, "/status/404", file, 0, 0, nullptr, 0, 0, &h), 0u);
    ASSERT_TRUE(r.Wait(10000));
    // A 404 is a completed exchange, so the transfer result is 0 and only the status tells of the
    // refusal. The answer's body goes to memory instead of the target file.
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "status 404");
    struct stat st;
    EXPECT_NE(stat(file.c_str(), &st), 0);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, PutUploadWholeAndPart)
{
    // 3145733 bytes: five more than three whole MiB, so the size is no multiple of a power-of-two
    // buffer.
    const std::string src = GenBytes(3 * 1024 * 1024 + 5);
    std::string file = dir_ + "/up.bin";
    WriteFile(file, src);
    AsyncResult r;
    u64 h = Handle(&r, "PUT", "/store/whole");
    ASSERT_EQ(HTTPAPI_UploadFile(h, file.c_str(), OnAsyncProgress, OnAsyncResult), 0u);
    ASSERT_TRUE(r.Wait(20000));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.status, 201u);
    EXPECT_EQ(r.percents.back(), 100);
    u64 total = 0, done = 0;
    // The counters stay readable after the result has been delivered, until the handle is
    // released.
    EXPECT_EQ(HTTPAPI_GetFiletransInfo(h, &total, &done), 0u);
    EXPECT_EQ(total, src.size());
    (void)HTTPAPI_ReleaseHandle(h);
    AsyncResult rp;
    h = Handle(&rp, "PUT", "/store/part");
    // Part numbers start at 1: part 3 of 1048576-byte parts begins at 2 * 1048576 = 2097152, and
    // 1000 bytes are sent from there.
    tagST_HTTP_PART_INFO part{3, 1048576, 1000};
    ASSERT_EQ(HTTPAPI_UploadFilePart(h, file.c_str(), &part, nullptr, OnAsyncResult), 0u);
    ASSERT_TRUE(rp.Wait(20000));
    EXPECT_EQ(rp.status, 201u) << rp.result;
    (void)HTTPAPI_ReleaseHandle(h);
    // Fetches the stored part back, because the 201 alone does not show which bytes were sent.
    AsyncResult rs;
    h = Handle(&rs, "GET", "/stored/part");
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, OnAsyncResult), 0u);
    ASSERT_TRUE(rs.Wait(10000));
    EXPECT_TRUE(rs.body == src.substr(2097152, 1000));
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, MultipartPostWithExtraField)
{
    std::string file = dir_ + "/report.zip";
    WriteFile(file, GenBytes(12345));
    tagST_HTTP_HANDLE_CONFIG cfg{};
    // The extra name and value travel as a second form field beside the file.
    cfg.pcMultiPartName = "kind";
    cfg.pcMultiPartValue = "logs";
    AsyncResult r;
    u64 h = 0;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, &r, &h), 0u);
    std::string url = Url("http", server_.Port(), "/form");
    tagST_HTTP_REQUEST_LINE line{"POST", url.c_str()};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    ASSERT_EQ(HTTPAPI_UploadFile(h, file.c_str(), OnAsyncProgress, OnAsyncResult), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.status, 200u);
    // Only the base name of the path may be sent as the filename. The match also depends on the
    // key order and spacing of the server's JSON.
    EXPECT_NE(r.body.find("\"file\": {\"filename\": \"report.zip\", \"size\": 12345"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"text\": \"logs\""), std::string::npos) << r.body;
    std::string rec;
    ASSERT_TRUE(server_.ReadLine(&rec, 3000));
    // With that Expect value a client waits for the server's consent before it sends the body; the
    // upload must go without it.
    EXPECT_EQ(rec.find("100-continue"), std::string::npos);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, UploadMethodMustBePutOrPost)
{
    std::string file = dir_ + "/u.bin";
    // The file has to exist, otherwise the call could fail with 14 for the file and not with 3 for
    // the method.
    WriteFile(file, "x");
    AsyncResult r;
    u64 h = Handle(&r, "GET", "/store/x");
    EXPECT_EQ(HTTPAPI_UploadFile(h, file.c_str(), nullptr, OnAsyncResult), 3u);
    // The refused start leaves the session as it was, not marked as running.
    EXPECT_EQ(SessionState(h), (u32)EN_HTTP_SESSION_PROCEEDING);
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, ReleaseDuringDownloadStopsItAndDeletesThePartialFile)
{
    std::string file = dir_ + "/slow.bin";
    AsyncResult r;
    u64 h = 0;
    ASSERT_EQ(Download(&r, "/drip/200000/20", file, 0, 0, nullptr, 0, 0, &h), 0u);
    // Waits up to three seconds for the file to appear, which shows that the transfer is under way
    // before the handle is released.
    for (int i = 0; i < 300 && access(file.c_str(), F_OK) != 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(HTTPAPI_SetFileMode(h, "wb"), 5u);     // running: refused
    EXPECT_EQ(HTTPAPI_SetDownloadMode(h, 0), 0u);    // accepted in any state
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), 0u);
    // Releasing a running session only asks for it; the request thread frees the block when it
    // stops, so the state is polled.
    EXPECT_TRUE(WaitForState(h, EN_HTTP_SESSION_IDLE));
    EXPECT_FALSE(r.Wait(200));  // no result for an abandoned request
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(HttpAsyncTest, UninitDuringTransferDefersTheFinalRelease)
{
    AsyncResult r;
    u64 h = Handle(&r, "GET", "/slow/800");
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, OnAsyncResult), 0u);
    // Gives the request thread time to get into the slow answer before the stop.
    usleep(100000);
    EXPECT_EQ(RTC_HTTPTRANS_Uninit(), 0u);
    // State 2 is a stop that still waits for a busy session. Until it reaches 0, new handles are
    // refused with 2 and a new start with 1, as the next calls check.
    EXPECT_EQ(HTTP_GetSDKState(), 2u);
    tagST_HTTP_HANDLE_CONFIG cfg{};
    u64 other = 0;
    EXPECT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &other), 2u);
    EXPECT_EQ(RTC_HTTPTRANS_Init(), 1u);
    for (int i = 0; i < 500 && HTTP_GetSDKState() != 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(HTTP_GetSDKState(), 0u);
    EXPECT_FALSE(r.done);  // a stopping client delivers no result
    ASSERT_EQ(RTC_HTTPTRANS_Init(), 0u);  // for the fixture's stop
}

// Restores first and records second, because recording wakes the test, which then looks at the
// session. OnAsyncResult still reads rsp after the restore, so the restore must leave the response
// alive until the callback returns.
s32 RestoreInCallback(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user)
{
    EXPECT_EQ(HTTPAPI_RestoreToReuse(handle), 0u);
    return OnAsyncResult(handle, result, rsp, user);
}

TEST_F(HttpAsyncTest, CallbackMayRestoreOrReleaseItsHandle)
{
    AsyncResult r;
    u64 h = Handle(&r, "GET", "/file/10");
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, RestoreInCallback), 0u);
    ASSERT_TRUE(r.Wait(10000));
    // The callback ran under the manager's lock: once it is free the thread
    // has handed the session back.
    EXPECT_EQ(SessionState(h), (u32)EN_HTTP_SESSION_PROCEEDING);
    // No restore mark may be left over for the next request.
    EXPECT_EQ(SessionRestored(h), 0u);
    (void)HTTPAPI_ReleaseHandle(h);
}

}  // namespace

namespace {

TEST_F(HttpAsyncTest, RangeAnsweredWithMoreBytesStopsWithExactlyTheRange)
{
    std::string file = dir_ + "/over.bin";
    AsyncResult r;
    u64 h = 0;
    ASSERT_EQ(Download(&r, "/overrange/5000", file, 100, 199, "wb", 0, 0, &h), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.result, 123u);
    std::string got = ReadFileText(file);
    // Fatal on purpose: substr(100) below throws on a shorter file. The size is 100 bytes of gap
    // plus the 100 requested, with the surplus of the answer dropped.
    ASSERT_EQ(got.size(), 200u);
    EXPECT_TRUE(got.substr(100) == GenBytes(5000).substr(100, 100));
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, PartUploadBeyondFourGiB)
{
    std::string file = dir_ + "/sparse.bin";
    // 5368709120 does not fit in 32 bits; an offset calculated there would wrap to 1073741824 and
    // read from the hole.
    const u64 offset = 5ull << 30;  // part 6 of 1 GiB parts
    {
        FILE *f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Seeking past the end and then writing leaves a hole, so on file systems with sparse
        // files the 5 GiB take almost no disk space.
        ASSERT_EQ(fseeko(f, (off_t)offset, SEEK_SET), 0);
        fputs("far-marker", f);
        fclose(f);
    }
    AsyncResult r;
    u64 h = Handle(&r, "PUT", "/store/far");
    // (6 - 1) * 1 GiB gives the offset above, and 10 is the length of the marker.
    tagST_HTTP_PART_INFO part{6, 1u << 30, 10};
    ASSERT_EQ(HTTPAPI_UploadFilePart(h, file.c_str(), &part, nullptr, OnAsyncResult), 0u);
    ASSERT_TRUE(r.Wait(10000));
    EXPECT_EQ(r.status, 201u);
    (void)HTTPAPI_ReleaseHandle(h);
    AsyncResult back;
    h = Handle(&back, "GET", "/stored/far");
    ASSERT_EQ(HTTPAPI_ReqAsynSend(h, OnAsyncResult), 0u);
    ASSERT_TRUE(back.Wait(10000));
    EXPECT_EQ(back.body, "far-marker");
    (void)HTTPAPI_ReleaseHandle(h);
}

TEST_F(HttpAsyncTest, ReleaseDuringSynchronousTransferAnswers15)
{
    tagST_HTTP_HANDLE_CONFIG cfg{};
    cfg.uiTimeOut = 10;
    u64 h = 0;
    ASSERT_EQ(HTTPAPI_CreateHandle(&cfg, nullptr, &h), 0u);
    std::string url = Url("http", server_.Port(), "/slow/600");
    tagST_HTTP_REQUEST_LINE line{"GET", url.c_str()};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), 0u);
    // Needs its own thread because the send below blocks the test. It polls for RUNNING, since a
    // release before that would free the session at once and not interrupt anything.
    std::thread releaser([h] {
        EXPECT_TRUE(WaitForState(h, EN_HTTP_SESSION_RUNNING));
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), 0u);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), 0u);  // already asked for: unchanged
    });
    tagST_HTTP_RSP *rsp = nullptr;
    EXPECT_EQ(HTTPAPI_ReqSynSend(h, &rsp), 15u);
    EXPECT_EQ(rsp, nullptr);
    releaser.join();
    // No further release is needed: the interrupted send freed the session before it returned.
    EXPECT_EQ(SessionState(h), (u32)EN_HTTP_SESSION_IDLE);
}

}  // namespace
