// Start-up and shutdown of the client library: threads, states, failed starts.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "core_test_util.h"
#include "rtc_config.h"
#include "rtc_domain_query.h"
#include "rtc_service_main.h"
#include "yol_os.h"

using namespace core_test;

namespace {

class ServiceLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
        // ThreadSanitizer starts a helper thread of its own with the first
        // thread of the process: have it running before the count. A joined
        // thread is still listed for a moment after the join returns: the
        // count is taken once this one is gone.
        pid_t helper = 0;
        std::thread([&helper] { helper = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
        const std::string task = "/proc/self/task/" + std::to_string(helper);
        ASSERT_TRUE(WaitUntil([&task] { return access(task.c_str(), F_OK) != 0; }));
        baseThreads_ = ThreadCount();
    }
    void TearDown() override { (void)XQ_RTC_UnInit(); }

    std::string Log() const { return ReadServiceLog(dir_.Path()); }
    ::testing::AssertionResult BackToBaseline() const
    {
        if (WaitUntil([this] { return ThreadCount() == baseThreads_; })) {
            return ::testing::AssertionSuccess();
        }
        std::string names;
        for (const std::string &n : ThreadNames()) {
            names += " " + n;
        }
        return ::testing::AssertionFailure() << baseThreads_ << " threads before, now:" << names;
    }

    TempDir dir_;
    size_t baseThreads_ = 0;
};

bool HasThread(const std::string &name)
{
    std::vector<std::string> names = ThreadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ServiceLifecycle, InitRunsServiceThreadsAndUnInitStopsThem)
{
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app-1", NotifyRecorder::Callback));
    EXPECT_EQ(RTC_SERVICE_STATE_INITIALIZED, RtcServiceGetState());
    EXPECT_EQ(RTC_THREAD_STATUS_RUNNING, RtcServiceGetMainThreadStatus());
    EXPECT_EQ(RTC_THREAD_STATUS_RUNNING, RtcServiceGetNotifyThreadStatus());
    // Names above 15 characters are cut by the OS layer.
    EXPECT_TRUE(HasThread("RtcServiceMsgpI"));
    EXPECT_TRUE(HasThread("RtcServiceMainR"));
    EXPECT_TRUE(HasThread("RtcServiceNotif"));
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    ASSERT_NE(nullptr, cfg);
    EXPECT_STREQ("127.0.0.1", cfg->domain);
    EXPECT_STREQ("app-1", cfg->appId);
    // An IPv4 service address needs no domain query.
    EXPECT_EQ(0u, RtcDomainQueryThreadHasInit());

    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(RTC_SERVICE_STATE_NONE, RtcServiceGetState());
    EXPECT_EQ(nullptr, RtcConfigGetGlobalCfg());
    EXPECT_TRUE(BackToBaseline());
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("PARLEY VERSION:"));
    EXPECT_NE(std::string::npos, log.find("RtcInit OK"));
    EXPECT_NE(std::string::npos, log.find("RtcServiceInit ok!"));
    EXPECT_NE(std::string::npos, log.find("mainMsgThread exit OK"));
    EXPECT_NE(std::string::npos, log.find("RtcUnInit leave"));
}

TEST_F(ServiceLifecycle, SecondInitReturnsZeroWithoutNewThreads)
{
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    size_t running = ThreadCount();
    EXPECT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    EXPECT_EQ(running, ThreadCount());
    EXPECT_NE(std::string::npos, Log().find("PARLEY has already inited"));
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(0u, XQ_RTC_UnInit());
}

TEST_F(ServiceLifecycle, UnInitWithoutInitReturnsZero)
{
    LogCapture::Install();
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_TRUE(LogCapture::Contains("has not init"));
    EXPECT_EQ(RTC_SERVICE_STATE_NONE, RtcServiceGetState());
}

TEST_F(ServiceLifecycle, RestartAfterShutdownWorksAndLeaksNothing)
{
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    ASSERT_EQ(0u, XQ_RTC_UnInit());
    ASSERT_TRUE(BackToBaseline());
    u64 heap = QOPA_MemLiveCount();
    for (int i = 0; i < 3; ++i) {
        NotifyRecorder::Clear();
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
        ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
        ASSERT_EQ(0u, XQ_RTC_UnInit());
    }
    EXPECT_TRUE(BackToBaseline());
    EXPECT_EQ(heap, QOPA_MemLiveCount());
}

// Without a callback the notification thread cannot start: the main thread,
// already running, ends by itself and cleans up; nothing is left behind.
TEST_F(ServiceLifecycle, NullCallbackEndsCleanAndNextInitSucceeds)
{
    u64 heap = QOPA_MemLiveCount();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
        EXPECT_EQ(static_cast<u32>(RTC_ERR_SYSTEM), XQ_RTC_Init("127.0.0.1", "app", nullptr));
        ASSERT_TRUE(WaitUntil([] { return RtcServiceGetState() == RTC_SERVICE_STATE_NONE; }));
        EXPECT_TRUE(BackToBaseline()) << "round " << i;
    }
    EXPECT_EQ(heap, QOPA_MemLiveCount());
    EXPECT_NE(std::string::npos, Log().find("callBackFun null"));
    EXPECT_NE(std::string::npos, Log().find("g_rtcServiceManager set 0 !"));

    ASSERT_EQ(0u, SetLogDir(dir_.Path()));
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback)) << Log();
    EXPECT_EQ(RTC_THREAD_STATUS_RUNNING, RtcServiceGetNotifyThreadStatus());
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_TRUE(BackToBaseline());
}

struct ConcurrentCase {
    const char *name;
    PFN_RTC_NOTIFY_CB callback;
    u32 initResult;
};

void PrintTo(const ConcurrentCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnInitDuringInit : public ServiceLifecycle, public ::testing::WithParamInterface<ConcurrentCase> {};

// The shutdown waits for a start-up running on another thread and then stops
// it, or finds it already cleaned up after a failure; either way it ends at none.
TEST_P(UnInitDuringInit, EndsStopped)
{
    const ConcurrentCase &c = GetParam();
    std::future<u32> init = std::async(std::launch::async, [&c] {
        return XQ_RTC_Init("127.0.0.1", "app", c.callback);
    });
    ASSERT_TRUE(WaitUntil([] { return RtcServiceGetState() != RTC_SERVICE_STATE_NONE; }, 5000) ||
                init.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(c.initResult, init.get());
    ASSERT_TRUE(WaitUntil([] { return RtcServiceGetState() == RTC_SERVICE_STATE_NONE; }));
    // A start-up that succeeded after the shutdown looked is stopped here.
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_TRUE(BackToBaseline());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnInitDuringInit,
                         ::testing::Values(ConcurrentCase{"StartSucceeds", NotifyRecorder::Callback, 0},
                                           ConcurrentCase{"StartFails", nullptr, RTC_ERR_SYSTEM}),
                         [](const ::testing::TestParamInfo<ConcurrentCase> &i) { return std::string(i.param.name); });

TEST_F(ServiceLifecycle, HostNameStartsDomainQueryThreadThatShutdownJoins)
{
    ASSERT_EQ(0u, XQ_RTC_Init("rtc.example.invalid", "app", NotifyRecorder::Callback));
    EXPECT_EQ(1u, RtcDomainQueryThreadHasInit());
    EXPECT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(0u, RtcDomainQueryThreadHasInit());
    EXPECT_TRUE(BackToBaseline());
}

} // namespace
