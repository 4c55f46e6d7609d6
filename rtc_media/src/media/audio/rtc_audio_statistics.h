// Audio statistics worker "RTCA-Inspect": every ~5 s one record of the up
// stream, the first four down streams and the device levels, raised as
// event 6.
#ifndef RTC_AUDIO_STATISTICS_H
#define RTC_AUDIO_STATISTICS_H

#include "rtc_statistics.h"
#include "zeb_media_types.h"

class CRTCAudio;
struct tagAllStreamsInfo;

// The microphone and speaker blocks at the head of the record.
struct tagAudioDeviceBlocks {
    u32 uiSrcCapVEL;
    u32 uiSrcCapNEL;
    float fSrcMicVolumeScale;
    u8 ucMicVolume;
    u32 uiMicRecoderErrNum;
    u32 uiDstDownVEL;
    u32 uiDstDownNEL;
    u8 ucSpeakerVolume;
    u32 uiSpeakerPlayErrNum;
};
static_assert(sizeof(tagAudioDeviceBlocks) <= 40, "device blocks of the statistics record");

class CRTCAudioStatistcs {
public:
    explicit CRTCAudioStatistcs(CRTCAudio *owner);
    ~CRTCAudioStatistcs();
    void Start() { m_stBase.Start(); }
    void Stop() { m_stBase.Stop(); }
    bool Running() const { return m_stBase.Running(); }
    static void *AudioInspectThread(void *arg);

    void Report(_AUDIO_DOTDATA_STATISTICS &rec);
    void GetUpDirectionStatistics(_AUDIO_DOTDATA_STATISTICS &rec, const tagAllStreamsInfo &info);
    void GetDownDirectionStatistics(_AUDIO_DOTDATA_STATISTICS &rec, const tagAllStreamsInfo &info);
    static void PrintAudioDotData(const _AUDIO_DOTDATA_STATISTICS *rec);

    CRTCStatistcs m_stBase;  // first member: the thread's argument
};

#endif
