// Configuration record, log settings, the service log file and its rotation.
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "rtc_config.h"
#include "rtc_log.h"
#include "rtc_service_main.h"

using namespace core_test;

namespace {

std::string LogPathSetting()
{
    // The settings are copied into this local struct, so the returned string stays usable after a
    // later reset or shutdown clears them.
    tagRtcLogParam p;
    RtcLogGetParam(&p);
    return p.path;
}

TEST(LogSettings, PathGetsSlashAndFileIsThatDirectorysServiceLog)
{
    TempDir dir;
    // The directory is passed without a final slash; the setting adds it, which the next check
    // relies on.
    ASSERT_EQ(0u, SetLogDir(dir.Path(), 2));
    EXPECT_EQ(dir.Path() + "/", LogPathSetting());
    char path[300];
    ASSERT_EQ(0u, RtcLogGetLogPath(path, sizeof(path)));
    // The result is the directory with its slash, without the name of the log file.
    EXPECT_EQ(dir.Path() + "/", std::string(path));
    EXPECT_EQ(static_cast<u32>(RTC_ERR_PARAM), RtcLogGetLogPath(nullptr, 10));
    // Three bytes cannot hold the path, and the call refuses instead of returning a cut one. The
    // code differs from the null buffer case above.
    EXPECT_EQ(static_cast<u32>(RTC_ERR_SYSTEM), RtcLogGetLogPath(path, 3));

    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    EXPECT_EQ(0u, XQ_RTC_EnableTls(1));
    // Read while the service is still running, so the lines must reach the file without waiting
    // for shutdown.
    std::string log = ReadServiceLog(dir.Path());
    EXPECT_NE(std::string::npos, log.find("TLS enable:1"));
    EXPECT_NE(std::string::npos, log.find("[rtc]"));
    EXPECT_NE(std::string::npos, log.find("RtcConfigSetSwitch"));
    EXPECT_NE(std::string::npos, log.find("rtc_config.cpp:"));
    // Level 2 keeps debug lines out.
    EXPECT_EQ(std::string::npos, log.find("interface called"));
    ASSERT_EQ(0u, XQ_RTC_UnInit());

    tagRtcLogParam p;
    // Shutdown puts the log settings back to enabled, level 3, not opened and an empty path. A
    // later start that wants its own directory therefore has to set it again before Init.
    RtcLogGetParam(&p);
    EXPECT_EQ(1u, p.enable);
    EXPECT_EQ(3u, p.level);
    EXPECT_EQ(0u, p.opened);
    EXPECT_STREQ("", p.path);
}

struct PathCase {
    const char *name;
    size_t length;
    bool endsWithSlash;
    u32 expect;
    // Length after a missing slash has been added; 0 means the path was refused and nothing was
    // stored.
    size_t storedLength;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class LogPathLength : public ::testing::TestWithParam<PathCase> {};

// The stored path must keep its final "/" within 228 characters.
TEST_P(LogPathLength, FitsWithItsSlashOrIsRefused)
{
    const PathCase &c = GetParam();
    // A refused path must read back as empty, so nothing stored by an earlier case may remain.
    RtcLogReset();
    std::string path(c.length, 'p');
    if (c.endsWithSlash) {
        // Replaces the last character instead of appending, so the length stays as given: 228
        // becomes 227 letters and a slash.
        path.back() = '/';
    }
    EXPECT_EQ(c.expect, RtcLogSetLogParam(1, 1, path.c_str()));
    std::string stored = LogPathSetting();
    EXPECT_EQ(c.storedLength, stored.size());
    if (c.storedLength > 0) {
        EXPECT_EQ('/', stored.back());
    }
}

// The limit counts the added slash: 227 letters become 228 characters and fit, while 228 letters
// would need 229 and are refused. With its own slash, a path of 228 is stored unchanged.
INSTANTIATE_TEST_SUITE_P(Table, LogPathLength,
                         ::testing::Values(PathCase{"Short", 10, false, 0, 11},
                                           PathCase{"Longest", 227, false, 0, 228},
                                           PathCase{"FullWithSlash", 228, true, 0, 228},
                                           PathCase{"FullWithoutSlash", 228, false, RTC_ERR_PARAM, 0},
                                           PathCase{"TooLong", 229, true, RTC_ERR_PARAM, 0}),
                         [](const ::testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

TEST(LogSettings, DefaultsWriteDebugLogToWorkingDirectory)
{
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // The working directory belongs to the whole process, so the old one is saved first and
    // restored once the service has stopped.
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    EXPECT_EQ(0u, XQ_RTC_EnableSrtp(1));
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    ASSERT_EQ(0, chdir(cwd));
    std::string log = ReadServiceLog(dir.Path());
    // This debug text is the one that level 2 suppresses, so finding it shows that the defaults
    // let debug lines through.
    EXPECT_NE(std::string::npos, log.find("XQ_RTC_EnableSrtp interface called"));
}

TEST(LogSettings, LoggingOffOpensNoFileAndInstallsNoLogFunction)
{
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    // Drops any log function registered earlier, so that the check after Init sees only what Init
    // itself put in place.
    RtcDebugRegLogFunc(nullptr);
    ASSERT_EQ(0u, XQ_RTC_SetLogParam(0, nullptr));
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    EXPECT_EQ(&log_media_callback_dummy, RtcDebugGetLogFunc());
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    ASSERT_EQ(0, chdir(cwd));
    // The default log goes to the working directory, which was this one during the run, so a file
    // opened despite the setting would be found here.
    EXPECT_FALSE(FileExists(dir.Path() + "/rtc_service.log"));
}

TEST(LogSettings, FileRotatesAt10240BytesKeepingThreeFiles)
{
    TempDir dir;
    ASSERT_EQ(0u, SetLogDir(dir.Path(), 3));
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    // Two rotations take about 20480 bytes, so roughly 35 bytes of log per call are enough over
    // 600 calls.
    for (int i = 0; i < 600; ++i) {
        EXPECT_EQ(0u, XQ_RTC_EnableRtcStats(1));
    }
    std::string base = dir.Path() + "/rtc_service.log";
    EXPECT_TRUE(FileExists(base));
    EXPECT_TRUE(FileExists(base + ".1"));
    EXPECT_TRUE(FileExists(base + ".2"));
    EXPECT_FALSE(FileExists(base + ".3"));
    // The upper bound demands that rotation comes before the limit is passed; the lower one, that
    // a file is nearly full when it is rotated.
    EXPECT_LE(ReadFile(base + ".1").size(), 10240u);
    EXPECT_GT(ReadFile(base + ".1").size(), 9000u);
    EXPECT_EQ(0u, XQ_RTC_UnInit());
}

// ---- configuration record ----

TEST(Config, SwitchesNeedTheRecord)
{
    EXPECT_EQ(nullptr, RtcConfigGetGlobalCfg());
    // Without a record a switch reports failure with 1, and the statistics getter answers 0
    // instead of failing.
    EXPECT_EQ(1u, RtcConfigEnableTls(0));
    EXPECT_EQ(0u, RtcConfifGetStatsEnabled());
    ASSERT_EQ(0u, RtcConfigInit("svc.example", "app"));
    // Statistics start enabled in a new record, so the 0 read earlier came from the missing
    // record.
    EXPECT_EQ(1u, RtcConfifGetStatsEnabled());
    EXPECT_EQ(0u, RtcConfigEnableStats(0));
    EXPECT_EQ(0u, RtcConfifGetStatsEnabled());
    RtcConfigUninit();
    EXPECT_EQ(nullptr, RtcConfigGetGlobalCfg());
    EXPECT_EQ(1u, RtcConfigEnableSrtp(1));
}

TEST(Config, ServerListIsCopiedWholeAndKeptTerminated)
{
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    // Filled with non-zero bytes, so the empty entries checked below must have been written by the
    // call, even though no record exists yet.
    memset(list, 0x7F, sizeof(list));
    RtcConfigGetServerList(list);
    for (const tagRtcServerAddr &a : list) {
        EXPECT_STREQ("", a.ip);
        EXPECT_EQ(0u, a.reachable);
    }
    ASSERT_EQ(0u, RtcConfigInit("svc.example", "app"));
    tagRtcServerAddr in[RTC_SERVER_LIST_MAX] = {};
    snprintf(in[0].ip, sizeof(in[0].ip), "10.1.1.1");
    in[0].reachable = 1;
    snprintf(in[3].ip, sizeof(in[3].ip), "10.1.1.4");
    memset(in[4].ip, 'x', sizeof(in[4].ip)); // no terminator
    RtcConfigSetServerList(in);
    tagRtcServerAddr out[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(out);
    EXPECT_STREQ("10.1.1.1", out[0].ip);
    EXPECT_EQ(1u, out[0].reachable);
    EXPECT_STREQ("", out[1].ip);
    EXPECT_STREQ("10.1.1.4", out[3].ip);
    // The entry of all x is cut by one character to make room for the terminator.
    EXPECT_EQ(RTC_SERVER_IP_LEN - 1, strlen(out[4].ip));

    // A reader never sees a list half replaced.
    tagRtcServerAddr a[RTC_SERVER_LIST_MAX] = {};
    // Both lists start zeroed because the comparison below covers whole entries, including the
    // bytes behind each terminator. They differ in every address, so a mixture equals neither.
    tagRtcServerAddr b[RTC_SERVER_LIST_MAX] = {};
    for (u32 i = 0; i < RTC_SERVER_LIST_MAX; ++i) {
        snprintf(a[i].ip, sizeof(a[i].ip), "10.0.0.%u", i + 1);
        snprintf(b[i].ip, sizeof(b[i].ip), "192.168.0.%u", i + 1);
        b[i].reachable = 1;
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Even passes write b and odd ones a, so the list keeps changing while the test thread
            // reads.
            RtcConfigSetServerList((i % 2) != 0 ? a : b);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        RtcConfigGetServerList(out);
        bool isA = memcmp(out, a, sizeof(a)) == 0;
        bool isB = memcmp(out, b, sizeof(b)) == 0;
        // Until the writer's first pass the record still holds the earlier list, recognised by its
        // first address.
        bool isIn = strcmp(out[0].ip, "10.1.1.1") == 0;
        ASSERT_TRUE(isA || isB || isIn) << "mixed list at read " << i;
    }
    stop.store(true);
    // The writer ends only after stop is set, and it is joined before the record is released so
    // that it cannot set a list during the release.
    writer.join();
    RtcConfigUninit();
}

} // namespace
