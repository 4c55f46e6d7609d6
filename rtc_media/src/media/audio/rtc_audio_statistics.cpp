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
    if (audio == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "audio statistics without owner");
        s->SignalExit();
        return nullptr;
    }
    if (QOPA_PthreadSetName("RTCA-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCA-Inspect fail !");
    }
    u32 ticks = 0;
    while (!s->StopRequested()) {
        QOPA_SleepMs(kTickMs);
        if (++ticks < kReportTicks) {
            continue;
        }
        ticks = 0;
        if (s->StopRequested()) {
            break;
        }
        _AUDIO_DOTDATA_STATISTICS stats = {};
        audio->FillStatistics(&stats);
        CRTCAudio::RaiseEvent(RTC_MEDIA_NTF_A_DOTDATA, audio->SessionId(), &stats, sizeof(stats));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "AudioInspectThread exit");
    s->SignalExit();
    return nullptr;
}
