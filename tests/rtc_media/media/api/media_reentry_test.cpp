// Host callbacks that call back into the library: a delete or uninit from the
// session's own events, and exports taking the global lock from each callback
// while other threads create, delete or uninitialise. Each case must end in a
// few seconds; ASan and ThreadSanitizer builds catch what a hang does not.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "../media_test_util.h"
#include "media.h"
#include "media_api.h"
#include "rtc_video_statistics.h"

using namespace mediatest;

namespace {

enum class Act {
    DeleteOwn,      // the callback deletes the session that raised the event
    Uninit,         // the callback uninitialises the library
    GlobalExports,  // the callback calls exports that take the global lock
};

enum class Other {
    None,
    CreateSession,  // the test thread creates a session while the callback runs
    Churn,          // another thread creates and deletes sessions meanwhile
    DeleteSession,  // the test thread deletes the session while the callback runs
    UninitLibrary,  // the test thread uninitialises while the callback runs
};

struct Mode {
    const char *name;
    u32 event;  // 1001 result of a watch request, 6 audio or 1003 video statistics
    Act act;
    Other other;
};

struct Host {
    const Mode *mode = nullptr;
    std::atomic<bool> acted{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    std::atomic<u32> result{0xDEADu};
    std::atomic<u32> session{0};
};
Host g_host;

void OnEvent(void *instance, _tagRtcMediaCallBackParams *p)
{
    Host *h = static_cast<Host *>(instance);
    if (h->mode == nullptr || p->uiEventId != h->mode->event || h->acted.exchange(true)) {
        return;
    }
    h->entered.store(true);
    switch (h->mode->act) {
    case Act::DeleteOwn:
        h->result.store(MEDIA_DeleteSession(p->uiSessionId));
        break;
    case Act::Uninit:
        h->result.store(MEDIA_Uninit());
        break;
    case Act::GlobalExports: {
        // Long enough for the other thread to be inside its create, delete
        // or uninit when these take the global lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        _AudioCapsInfo caps = {};
        u32 r = MEDIA_GetAudioCaps(&caps);
        if (r == 0) {
            (void)MEDIA_ReleaseMem(&caps, ENUM_FREE_AUDIO_CAPS);
        }
        (void)MEDIA_SetCallback(OnEvent, h);
        _VideoCapsInfo vcaps = {};
        if (MEDIA_GetVideoCaps(&vcaps) == 0) {
            (void)MEDIA_ReleaseMem(&vcaps, ENUM_FREE_VIDEO_CAPS);
        }
        h->result.store(r);
        break;
    }
    }
    h->done.store(true);
}

// Runs body on its own thread; a body that has not ended after the limit is a
// hang, and the process ends with the case's name rather than waiting for ctest.
void WithinSeconds(const char *name, int seconds, const std::function<void()> &body)
{
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread t([&] {
        body();
        std::lock_guard<std::mutex> g(m);
        finished = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return finished; })) {
        std::fprintf(stderr, "case \"%s\" hangs\n", name);
        std::fflush(stderr);
        std::abort();
    }
    lk.unlock();
    t.join();
}

_MediaInit InitRecord()
{
    _MediaInit mi = {};
    mi.uiLoadAudio = 1;
    mi.uiLoadVideo = 1;
    return mi;
}

tagMEDIA_STREAM_PARAMS VideoParams()
{
    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiBandwidth = 2000;
    v.u.stVideo.uiSsrcFirst = 500;
    v.u.stVideo.uiSsrcLast = 503;
    return v;
}

void WatchRequest(u32 sid)
{
    tagMEDIA_S_UP_STREAM_INFO req = {};
    std::snprintf(req.acRequestTag, sizeof(req.acRequestTag), "watch-1");
    req.uiCount = 1;
    req.astRow[0] = {500, 360, 640, 0, 0};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_VIDEO, &req};
    EXPECT_EQ(0u, MEDIA_UpdateStream(sid, &s));
}

// A session whose event of the mode will come: video opened for 1001 and
// 1003 (statistics every second), audio down-stream for 6.
u32 PrepareSession(u32 event)
{
    unsigned sid = 0;
    EXPECT_EQ(0u, MEDIA_CreateSession(&sid));
    if (event == RTC_MEDIA_NTF_A_DOTDATA) {
        tagMEDIA_STREAM_PARAMS a = {};
        a.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
        EXPECT_EQ(0u, MEDIA_OpenStream(sid, &a));
        tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {1, {7, 0, 0, 0}};
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
        EXPECT_EQ(0u, MEDIA_UpdateStream(sid, &s));
        return sid;
    }
    if (event == RTC_MEDIA_NTF_V_DOTDATA) {
        std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
        m->Video()->Statistics()->SetPeriod(1);
    }
    tagMEDIA_STREAM_PARAMS v = VideoParams();
    EXPECT_EQ(0u, MEDIA_OpenStream(sid, &v));
    return sid;
}

class MediaReentry : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        _MediaInit mi = InitRecord();
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        g_host.mode = &GetParam();
        ASSERT_EQ(0u, MEDIA_SetCallback(OnEvent, &g_host));
    }
    void TearDown() override
    {
        MEDIA_SetCallback(nullptr, nullptr);
        MEDIA_Uninit();
        g_host.mode = nullptr;
        // A worker that deleted its own session leaves once its callback has
        // returned; give it that moment before the process ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_P(MediaReentry, EndsWithoutHangOrUseAfterFree)
{
    const Mode &mode = GetParam();
    WithinSeconds(mode.name, 20, [&] {
        u32 sid = PrepareSession(mode.event);
        g_host.session.store(sid);
        std::atomic<bool> stopChurn{false};
        std::thread churn;
        if (mode.other == Other::Churn) {
            churn = std::thread([&] {
                while (!stopChurn.load()) {
                    unsigned id = 0;
                    if (MEDIA_CreateSession(&id) == 0) {
                        (void)MEDIA_DeleteSession(id);
                    }
                }
            });
        }
        std::thread trigger;
        if (mode.event == RTC_MEDIA_NTF_V_UPSTREAM_RSP) {
            // From another thread, so that the test thread stays free to act.
            trigger = std::thread([sid] { WatchRequest(sid); });
        }
        ASSERT_TRUE(WaitFor([] { return g_host.entered.load(); }, 12000)) << mode.name;
        if (mode.other == Other::CreateSession) {
            unsigned id = 0;
            EXPECT_EQ(0u, MEDIA_CreateSession(&id));
        } else if (mode.other == Other::DeleteSession) {
            EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        } else if (mode.other == Other::UninitLibrary) {
            EXPECT_EQ(0u, MEDIA_Uninit());
        }
        EXPECT_TRUE(WaitFor([] { return g_host.done.load(); }, 5000)) << mode.name;
        if (trigger.joinable()) {
            trigger.join();
        }
        stopChurn.store(true);
        if (churn.joinable()) {
            churn.join();
        }
        switch (mode.act) {
        case Act::DeleteOwn:
            EXPECT_EQ(0u, g_host.result.load()) << mode.name;
            EXPECT_TRUE(WaitFor([sid] { return !CMedia::GetMediaObjectById(sid); })) << mode.name;
            break;
        case Act::Uninit: {
            EXPECT_EQ(0u, g_host.result.load()) << mode.name;
            unsigned id = 0;
            EXPECT_EQ(2u, MEDIA_CreateSession(&id)) << mode.name;
            break;
        }
        case Act::GlobalExports:
            // 0 while initialised, 2 once the test thread's uninit went first.
            EXPECT_TRUE(g_host.result.load() == 0u || g_host.result.load() == 2u) << mode.name;
            break;
        }
    });
    g_host.acted.store(false);
    g_host.entered.store(false);
    g_host.done.store(false);
}

const Mode kModes[] = {
    {"delete from the watch result", RTC_MEDIA_NTF_V_UPSTREAM_RSP, Act::DeleteOwn, Other::None},
    {"uninit from the watch result", RTC_MEDIA_NTF_V_UPSTREAM_RSP, Act::Uninit, Other::None},
    // A second session takes the global lock, then the strategy lock.
    {"exports from the watch result while a session is created", RTC_MEDIA_NTF_V_UPSTREAM_RSP,
     Act::GlobalExports, Other::CreateSession},
    {"exports from the watch result while it is deleted", RTC_MEDIA_NTF_V_UPSTREAM_RSP,
     Act::GlobalExports, Other::DeleteSession},
    {"delete from audio statistics", RTC_MEDIA_NTF_A_DOTDATA, Act::DeleteOwn, Other::None},
    {"uninit from audio statistics", RTC_MEDIA_NTF_A_DOTDATA, Act::Uninit, Other::None},
    {"exports from audio statistics while it is deleted", RTC_MEDIA_NTF_A_DOTDATA, Act::GlobalExports,
     Other::DeleteSession},
    {"delete from video statistics", RTC_MEDIA_NTF_V_DOTDATA, Act::DeleteOwn, Other::None},
    {"uninit from video statistics", RTC_MEDIA_NTF_V_DOTDATA, Act::Uninit, Other::None},
    {"exports from video statistics while sessions come and go", RTC_MEDIA_NTF_V_DOTDATA,
     Act::GlobalExports, Other::Churn},
    {"exports from video statistics while it is deleted", RTC_MEDIA_NTF_V_DOTDATA, Act::GlobalExports,
     Other::DeleteSession},
    {"exports from video statistics while the library ends", RTC_MEDIA_NTF_V_DOTDATA,
     Act::GlobalExports, Other::UninitLibrary},
};

// Cases print as their names.
void PrintTo(const Mode &m, std::ostream *os)
{
    *os << m.name;
}

std::string ModeName(const ::testing::TestParamInfo<Mode> &info)
{
    std::string n;
    for (const char *c = info.param.name; *c != '\0'; ++c) {
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(CallbackModes, MediaReentry, ::testing::ValuesIn(kModes), ModeName);

}  // namespace

namespace {

// An audio object whose handled message asks for the uninit, on the audio
// thread that the uninit would have to join.
class UninitOnAudioThread : public CRTCAudio {
public:
    explicit UninitOnAudioThread(u32 sid) : CRTCAudio(sid) {}
    std::atomic<u32> result{0xDEADu};

protected:
    void OnMsgHandled(u32) override { result.store(MEDIA_Uninit()); }
};

TEST(MediaReentryThreads, UninitOnAMediaThreadIsRefused)
{
    _MediaInit mi = InitRecord();
    ASSERT_EQ(0u, MEDIA_Init(&mi));
    WithinSeconds("uninit on the audio thread", 10, [] {
        std::shared_ptr<UninitOnAudioThread> a = MediaMakeTarget<UninitOnAudioThread>(0u);
        EXPECT_EQ(0u, a->RTCAudioCloseStream());  // posted to the audio thread
        ASSERT_TRUE(WaitFor([&] { return a->result.load() != 0xDEADu; }));
        EXPECT_EQ(1u, a->result.load());
        unsigned id = 0;
        EXPECT_EQ(0u, MEDIA_CreateSession(&id));  // still initialised
        EXPECT_EQ(0u, MEDIA_Uninit());
    });
}

}  // namespace
