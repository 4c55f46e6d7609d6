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
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "video statistics without owner");
        s->SignalExit();
        return nullptr;
    }
    // Not detached: Stop joins this thread.
    if (QOPA_PthreadSetName("RTCV-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCV-Inspect fail !");
    }
    u32 polls = 0;
    u32 seconds = 0;
    while (!s->StopRequested()) {
        QOPA_SleepMs(kPollMs);
        if (++polls < kPollsPerSecond) {
            continue;
        }
        polls = 0;
        if (++seconds < s->m_uiPeriod) {
            continue;
        }
        seconds = 0;
        if (s->StopRequested()) {
            break;
        }
        _VIDEO_DOTDATA_STATISTICS stats = {};
        video->FillStatistics(&stats);
        video->RaiseEvent(RTC_MEDIA_NTF_V_DOTDATA, &stats, sizeof(stats));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "VideoInspectThread exit");
    s->SignalExit();
    return nullptr;
}
