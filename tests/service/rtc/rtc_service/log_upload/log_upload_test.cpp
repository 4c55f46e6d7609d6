// The host's log upload: the log directory zipped and sent to an HTTPS
// collection server of the test's own CA; archives read with Python's zipfile
// and unzip -t; progress and result notifications; hostile names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core_test_util.h"
#include "http_peer.h"
#include "rtc_log_upload.h"
#include "xq_rtc.h"

namespace {

using core_test::NotifyRecorder;

// Checks the log upload from the host's call to the bytes the collection server receives. The
// fixture builds a private tree for logs, certificates and saved archives, starts a Python HTTPS
// server and hands its address and the token to the library through environment variables, all
// before the library is initialised. An upload is then judged from two sides: the notifications
// kept by the recorder, and the server's JSON line, which leads to the saved archive. The two
// suites at the end need no server and call the upload functions directly.
const char kToken[] = "89abcdef0123456789abcdef0123456789abcdef";

// Runs cmd in a shell and returns its standard output only, so a command whose errors matter must
// redirect them itself with 2>&1. The exit status is dropped and a failed popen gives "", so tests
// compare the text.
std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    if (p != nullptr) {
        pclose(p);
    }
    return out;
}

class LogUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("logup");
        logs_ = dir_ + "/logs";
        saved_ = dir_ + "/saved";
        ASSERT_EQ(mkdir(logs_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(saved_.c_str(), 0700), 0);
        ASSERT_TRUE(MakeHttpCerts(dir_ + "/certs"));
        // OpenSSL takes its default CA file from this variable, which lets a certificate signed by
        // the test's own CA be verified.
        setenv("SSL_CERT_FILE", (dir_ + "/certs/ca.pem").c_str(), 1);
        setenv("PARLEY_COLLECT_TOKEN", kToken, 1);
        NotifyRecorder::Clear();
    }
    void Start(int status = 200, const char *tz = nullptr)
    {
        // The server comes first because its port is known only once it runs, and the port must be
        // in PARLEY_LOG_HOST before the library is initialised.
        ASSERT_TRUE(server_.Start("http_server.py", {"--cert", dir_ + "/certs/rsa.pem", "--key", dir_ + "/certs/rsa.key",
                                                     "--save-dir", saved_, "--collect-status", std::to_string(status)}));
        setenv("PARLEY_LOG_HOST", ("127.0.0.1:" + std::to_string(server_.Port())).c_str(), 1);
        if (tz != nullptr) {
            setenv("TZ", tz, 1);
            // The C library rereads TZ here, so local time conversions in this process use the new
            // zone.
            tzset();
        }
        tagRtcLogInfo info{};
        info.level = 3;
        strcpy(info.logPath, logs_.c_str());
        ASSERT_EQ(XQ_RTC_SetLogParam(1, &info), 0u);
        ASSERT_EQ(XQ_RTC_Init("127.0.0.9", "app:id", NotifyRecorder::Callback), 0u);
        // Set only after a successful init, so TearDown does not shut down a library that never
        // started.
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) {
            (void)XQ_RTC_UnInit();
        }
        server_.Stop();
        if (getenv("KEEP_LOGUP") == nullptr) {
            RemoveTree(dir_);
        }
    }
    // Waits for the result notification; returns its param1 (-1 on time-out).
    int WaitResult(int ms = 15000)
    {
        // Polls every 20 ms: the default 15000 gives 750 rounds.
        for (int i = 0; i < ms / 20; ++i) {
            for (const auto &r : NotifyRecorder::Take()) {
                if (r.id == RTC_NOTIFY_LOG_UPLOAD_RESULT) {
                    return static_cast<int>(r.param1);
                }
            }
            usleep(20000);
        }
        return -1;
    }
    std::vector<u32> Progress()
    {
        // The first test calls this after WaitResult has already gone through the same records and
        // still expects values, so it relies on Take leaving them in place.
        std::vector<u32> p;
        for (const auto &r : NotifyRecorder::Take()) {
            if (r.id == RTC_NOTIFY_LOG_UPLOAD_PROGRESS) {
                p.push_back(r.param1);
            }
        }
        return p;
    }
    // The server's record of the upload (filename, saved path, query).
    std::string CollectLine()
    {
        std::string line;
        // Lines before the upload record are read and dropped, so a second call finds the next
        // upload, not the same one.
        while (server_.ReadLine(&line, 5000)) {
            if (line.rfind("{\"collect\"", 0) == 0) {
                return line;
            }
        }
        return "";
    }
    std::string Field(const std::string &line, const std::string &key)
    {
        // A plain text search, not a JSON parser: it needs exactly one space after the colon and
        // ends the value at the next quote. From {"saved": "/s/1.zip"} the key saved gives
        // /s/1.zip; an absent key gives "".
        std::string tag = "\"" + key + "\": \"";
        size_t at = line.find(tag);
        if (at == std::string::npos) {
            return "";
        }
        at += tag.size();
        return line.substr(at, line.find('"', at) - at);
    }
    std::string dir_, logs_, saved_;
    PyPeer server_;
    bool started_ = false;
};

TEST_F(LogUploadTest, ArchiveOfPlainFilesWithProgressAndResult)
{
    WriteFile(logs_ + "/a.log", GenBytes(300000));
    WriteFile(logs_ + "/b.txt", "bbb");
    // This archive, the subdirectory and the symbolic link below must all be left out; only the
    // two regular files above are expected in the upload.
    WriteFile(logs_ + "/old.zip", "not packed");
    ASSERT_EQ(mkdir((logs_ + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/etc/hostname", (logs_ + "/link.log").c_str()), 0);
    Start();
    ASSERT_EQ(XQ_RTC_LogUpload(), 0u);
    EXPECT_EQ(XQ_RTC_LogUpload(), 90000013u);  // one upload at a time
    ASSERT_EQ(WaitResult(), 0);
    std::string line = CollectLine();
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find(std::string("\"auth\": \"Token ") + kToken), std::string::npos);
    // testzip returns None when every member's checksum holds. If the assert fails Python prints
    // nothing to standard output, names stays empty and the search for a.log fails.
    std::string names = Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                            "print(' '.join(sorted(z.namelist())))\" '" + Field(line, "saved") + "'");
    EXPECT_NE(names.find("a.log"), std::string::npos) << names << " / " << line;
    EXPECT_NE(names.find("b.txt"), std::string::npos) << names;
    EXPECT_EQ(names.find("old.zip"), std::string::npos) << names;
    EXPECT_EQ(names.find("link.log"), std::string::npos) << names;
    EXPECT_EQ(names.find("sub"), std::string::npos) << names;
    EXPECT_NE(Shell("unzip -t '" + Field(line, "saved") + "' 2>&1").find("No errors detected"), std::string::npos);
    std::vector<u32> p = Progress();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), 100u);
    // Each value must exceed the one before, so the same percentage reported twice fails as well
    // as a step back.
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_GT(p[i], p[i - 1]) << i << ": " << ::testing::PrintToString(p);
    }
    // The archive does not stay in the log directory.
    EXPECT_EQ(Shell("ls '" + logs_ + "' | grep -c zip"), "1\n");  // only old.zip
    // The token travels in the header only, never into a log.
    EXPECT_EQ(Shell("cat '" + logs_ + "'/*.log | grep -c " + kToken), "0\n");
    // The shell's single quotes pass \*\*\* on to grep, which then matches three literal
    // asterisks: the header is logged at least once, with its value masked.
    EXPECT_NE(Shell("cat '" + logs_ + "'/yol_http.log | grep -c 'Authorization: \\*\\*\\*'"), "0\n");
    // Another upload may start now.
    NotifyRecorder::Clear();
    // Without the Clear above, WaitResult would find the first upload's result at once and prove
    // nothing about this one.
    ASSERT_EQ(XQ_RTC_LogUpload(), 0u);
    EXPECT_EQ(WaitResult(), 0);
}

TEST_F(LogUploadTest, ServerErrorIsAFailedResultAndTheArchiveGoes)
{
    WriteFile(logs_ + "/a.log", "x");
    Start(500);
    ASSERT_EQ(XQ_RTC_LogUpload(), 0u);
    // The call itself was accepted with 0; the server's status 500 shows only in the result
    // notification, as 1.
    EXPECT_EQ(WaitResult(), 1);
    EXPECT_EQ(Shell("ls '" + logs_ + "' | grep -c zip"), "0\n");
}

TEST_F(LogUploadTest, HostileUserIdNeverLeavesTheDirectoryOrBreaksTheUrl)
{
    WriteFile(logs_ + "/a.log", "x");
    // POSIX zone strings count westwards, so UTC-8 lies eight hours east of UTC and appears as
    // +08.00 in the file name.
    Start(200, "UTC-8");
    ASSERT_EQ(RtcLogUploadSetUserid("../../etc/x:y|z #&?"), 0u);
    ASSERT_EQ(XQ_RTC_LogUpload(), 0u);
    ASSERT_EQ(WaitResult(), 0);
    std::string line = CollectLine();
    std::string filename = Field(line, "filename");
    // Each "../" becomes two underscores, one for the dots and one for the slash, so the two give
    // "____". The colon and the bar give one each, and the space, #, & and ? give the last four.
    EXPECT_EQ(filename.rfind("____etc_x_y_z____##127.0.0.9##app_id##", 0), 0u) << filename;
    EXPECT_EQ(filename.find('/'), std::string::npos);
    EXPECT_NE(filename.find("+08.00.zip"), std::string::npos) << filename;
    std::string query = Field(line, "collect");
    EXPECT_EQ(query.find(' '), std::string::npos);
    // The query keeps the ids as they were set, only percent-encoded: here "../" is "..%2F" and
    // the "##" separator "%23%23", so no raw # or & can cut the URL short.
    EXPECT_NE(query.find("file=..%2F..%2Fetc%2Fx%3Ay%7Cz%20%23%26%3F%23%23127.0.0.9%23%23app%3Aid%23%23"), std::string::npos)
        << query;
    EXPECT_NE(query.find("%2B08%3A00"), std::string::npos) << query;
}

TEST_F(LogUploadTest, DefaultUserAndZoneWestOfUtc)
{
    WriteFile(logs_ + "/a.log", "x");
    Start(200, "EST5");
    ASSERT_EQ(XQ_RTC_LogUpload(), 0u);
    ASSERT_EQ(WaitResult(), 0);
    std::string filename = Field(CollectLine(), "filename");
    // No user id is set here. When this runs after the previous test in one process, it also shows
    // that the earlier id does not carry over.
    EXPECT_EQ(filename.rfind("default_userid##", 0), 0u) << filename;
    EXPECT_NE(filename.find("+-5.00.zip"), std::string::npos) << filename;
}

TEST(LogUploadNames, SafeNameAndEscapeTables)
{
    // A single dot inside a name stays, but a run of dots becomes one underscore: "x...y" gives
    // "x_y". Replacement works on bytes, so the two-byte UTF-8 letter in the last row gives two
    // underscores.
    struct Name { const char *in; const char *want; } names[] = {
        {"alice", "alice"}, {"a.b-c_d", "a.b-c_d"}, {"../x", "__x"}, {"a/b\\c", "a_b_c"}, {"x...y", "x_y"},
        {"m\xc3\xbc", "m__"},
    };
    for (const auto &c : names) {
        char out[129];
        RtcLogUploadSafeName(c.in, out, sizeof(out));
        EXPECT_STREQ(out, c.want) << c.in;
    }
    // Room for 15 characters and the terminator: "a b/c" grows to 9 and fits, six "#" grow to 6 *
    // 3 = 18 and are refused.
    char out[16];
    EXPECT_EQ(RtcLogUploadCharEscape("a b/c", out, sizeof(out)), 0u);
    EXPECT_STREQ(out, "a%20b%2Fc");
    EXPECT_EQ(RtcLogUploadCharEscape("######", out, sizeof(out)), 1u);  // 18 characters do not fit
    EXPECT_EQ(RtcLogUploadSetDomain(std::string(200, 'h').c_str()), 90000005u);
    EXPECT_EQ(RtcLogUploadSetUserid(nullptr), 90000005u);
}

TEST(LogUploadLife, RefusedBeforeStartAndTwice)
{
    EXPECT_EQ(RtcLogUpload(), 1u);
    ASSERT_EQ(RtcLogUploadInit(), 0u);
    EXPECT_EQ(RtcLogUploadInit(), 90000001u);
    RtcLogUploadUnInit();
    // A second shutdown in a row must be harmless, and the upload must be refused again afterwards
    // just as before the first init.
    RtcLogUploadUnInit();
    EXPECT_EQ(RtcLogUpload(), 1u);
}

}  // namespace
