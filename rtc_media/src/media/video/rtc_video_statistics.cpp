/*
 * Samples a video session once a second on its own thread and reports to the host once per period.
 * Each sample is merged into a running record that keeps the peaks of loss, round-trip time and
 * jitter; when Tick says so, those peaks are merged back into the newest sample, which is sent
 * through the owner's RaiseEvent. The owner must outlive the worker, which is why the destructor
 * stops it.
 */
#include "rtc_video_statistics.h"

#include <cstring>

#include "media_global.h"
#include "rtc_video.h"

namespace {
// 100 polls of 10 ms make one second, so a stop request is noticed after about 10 ms instead of a
// full second.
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
    MEDIA_LOG(MEDIA_LOG_INFO, "Step in CVideoStatistcs::InspectThread");
    // The two records live as long as the thread: no allocation per sample.
    _VIDEO_DOTDATA_STATISTICS sample = {};
    _VIDEO_DOTDATA_STATISTICS period = {};
    u32 ticks = 0;
    bool stopped = false;
    while (!stopped) {
        for (u32 polls = 0; polls < kPollsPerSecond; ++polls) {
            QOPA_SleepMs(kPollMs);
            // Tested through st before s or video is touched again, since both may be gone after
            // an event.
            if (st->stop.load(std::memory_order_acquire) != 0) {
                stopped = true;
                break;
            }
        }
        // With a period of 0 the thread keeps running but takes no samples. When stopped, continue
        // ends the loop through its condition.
        if (stopped || s->m_uiPeriod == 0) {
            continue;
        }
        std::memset(&sample, 0, sizeof(sample));
        video->FillStatistics(&sample);
        ReProcessDotdataStatistic(&period, &sample);
        if (!Tick(&ticks, s->m_uiPeriod)) {
            continue;
        }
        // The report has SSRCs, sizes and counts of the latest second but the peaks of the whole
        // period.
        ReProcessDotdataStatistic(&sample, &period);
        for (u32 i = 0; i < sample.uiDecCount && i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
            const _VIDEO_DEC_DOTDATA_STATISTICS &d = sample.astDec[i];
            MEDIA_LOG(MEDIA_LOG_INFO, "DecDotDataStatistics[%d]: ssrc:%u w:%u h:%u bitrate:%u fps:%u loss:%u RTT:%u Jitter:%u",
                      static_cast<int>(i), d.uiSsrc, d.uiWidth, d.uiHeight, d.uiBitRate, d.usFrameRate, d.usPacketLoss,
                      d.uiRTT, d.uiJitter);
        }
        // The host gets a pointer to this thread's local record, which the next sample overwrites,
        // so it is valid only during the callback. Afterwards only locals are used until the stop
        // flag is read again.
        video->RaiseEvent(RTC_MEDIA_NTF_V_DOTDATA, &sample, sizeof(sample));
        std::memset(&period, 0, sizeof(period));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "VideoInspectThread exit");
    CRTCStatistcs::WorkerExit(s, *st);
    return nullptr;
}

bool CRTCVideoStatistcs::Tick(u32 *counter, u32 period)
{
    // With period 5 the counter goes 1 to 5 on samples 1 to 5 and sample 6 reports. The restart at
    // 1 counts the reporting sample, so the next report is sample 11.
    if (*counter < period) {
        ++*counter;
        return false;
    }
    *counter = 1;
    return true;
}

void CRTCVideoStatistcs::ReProcessDotdataStatistic(_VIDEO_DOTDATA_STATISTICS *target,
                                                   const _VIDEO_DOTDATA_STATISTICS *source)
{
    if (target == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstLastStat is NULL");
        return;
    }
    if (source == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstSvcVideoChr is NULL");
        return;
    }
    for (u32 i = 0; i < 4; ++i) {
        _VIDEO_ENC_DOTDATA_STATISTICS &t = target->astEnc[i];
        const _VIDEO_ENC_DOTDATA_STATISTICS &f = source->astEnc[i];
        // Keeps the maximum, so jitters of 4, 9 and 6 merge to 9. Entries pair up by index,
        // without comparing SSRCs.
        t.usSendLossRate = f.usSendLossRate > t.usSendLossRate ? f.usSendLossRate : t.usSendLossRate;
        t.uiRTT = f.uiRTT > t.uiRTT ? f.uiRTT : t.uiRTT;
        t.uiJitter = f.uiJitter > t.uiJitter ? f.uiJitter : t.uiJitter;
    }
    for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        _VIDEO_DEC_DOTDATA_STATISTICS &t = target->astDec[i];
        const _VIDEO_DEC_DOTDATA_STATISTICS &f = source->astDec[i];
        t.usPacketLoss = f.usPacketLoss > t.usPacketLoss ? f.usPacketLoss : t.usPacketLoss;
        t.uiRTT = f.uiRTT > t.uiRTT ? f.uiRTT : t.uiRTT;
        t.uiJitter = f.uiJitter > t.uiJitter ? f.uiJitter : t.uiJitter;
    }
}
