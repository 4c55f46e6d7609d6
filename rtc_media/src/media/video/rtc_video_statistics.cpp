#include "rtc_video_statistics.h"

#include "media_global.h"
#include "rtc_video.h"

namespace {
const u32 kPollMs = 10;
const u32 kPollsPerSecond = 100;
}  // namespace

CRTCVideoStatistcs::CRTCVideoStatistcs(CRTCVideo *owner)
    : m_stBase(static_cast<u64>(reinterpret_cast<uintptr_t>(owner)), VideoInspectThread)
{
}

CRTCVideoStatistcs::~CRTCVideoStatistcs()
{
    m_stBase.Stop();
}

void *CRTCVideoStatistcs::VideoInspectThread(void *arg)
{
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    if (s == nullptr) {
        return nullptr;
    }
    CRTCVideo *video = reinterpret_cast<CRTCVideo *>(static_cast<uintptr_t>(s->m_ulOwner));
    // Read instead of s from here on: a delete from inside our own event
    // destroys s and the owner while we are in the host's callback.
    std::shared_ptr<CRTCStatistcs::WorkerState> st = s->State();
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "video statistics without owner");
        CRTCStatistcs::WorkerExit(s, *st);
        return nullptr;
    }
    // Not detached: Stop joins this thread.
    if (QOPA_PthreadSetName("RTCV-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCV-Inspect fail !");
    }
    u32 polls = 0;
    u32 seconds = 0;
    while (st->stop.load(std::memory_order_acquire) == 0) {
        QOPA_SleepMs(kPollMs);
        if (++polls < kPollsPerSecond) {
            continue;
        }
        polls = 0;
        if (++seconds < s->m_uiPeriod) {
            continue;
        }
        seconds = 0;
        if (st->stop.load(std::memory_order_acquire) != 0) {
            break;
        }
        _VIDEO_DOTDATA_STATISTICS stats = {};
        video->FillStatistics(&stats);
        video->RaiseEvent(RTC_MEDIA_NTF_V_DOTDATA, &stats, sizeof(stats));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "VideoInspectThread exit");
    CRTCStatistcs::WorkerExit(s, *st);
    return nullptr;
}
