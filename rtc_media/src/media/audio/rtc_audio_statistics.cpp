#include "rtc_audio_statistics.h"

#include "media_global.h"
#include "rtc_audio.h"

namespace {
const u32 kTickMs = 100;
const u32 kReportTicks = 51;
}  // namespace

CRTCAudioStatistcs::CRTCAudioStatistcs(CRTCAudio *owner)
    : m_stBase(static_cast<u64>(reinterpret_cast<uintptr_t>(owner)), AudioInspectThread)
{
}

CRTCAudioStatistcs::~CRTCAudioStatistcs()
{
    m_stBase.Stop();
}

void *CRTCAudioStatistcs::AudioInspectThread(void *arg)
{
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    if (s == nullptr) {
        return nullptr;
    }
    CRTCAudio *audio = reinterpret_cast<CRTCAudio *>(static_cast<uintptr_t>(s->m_ulOwner));
    // Read instead of s from here on: a delete from inside our own event
    // destroys s and the owner while we are in the host's callback.
    std::shared_ptr<CRTCStatistcs::WorkerState> st = s->State();
    if (audio == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "audio statistics without owner");
        CRTCStatistcs::WorkerExit(s, *st);
        return nullptr;
    }
    if (QOPA_PthreadSetName("RTCA-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCA-Inspect fail !");
    }
    u32 ticks = 0;
    while (st->stop.load(std::memory_order_acquire) == 0) {
        QOPA_SleepMs(kTickMs);
        if (++ticks < kReportTicks) {
            continue;
        }
        ticks = 0;
        if (st->stop.load(std::memory_order_acquire) != 0) {
            break;
        }
        _AUDIO_DOTDATA_STATISTICS stats = {};
        audio->FillStatistics(&stats);
        CRTCAudio::RaiseEvent(RTC_MEDIA_NTF_A_DOTDATA, audio->SessionId(), &stats, sizeof(stats));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "AudioInspectThread exit");
    CRTCStatistcs::WorkerExit(s, *st);
    return nullptr;
}
