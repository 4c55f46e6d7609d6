/*
 * Runs a worker thread that gathers the engine's channel figures into one record about every five
 * seconds, logs it and raises it as an event. The thread counts ticks and calls Report, which
 * takes the stream list from the owning CRTCAudio, lets the up and down passes fill their parts,
 * then prints and raises. The record lives on the thread's stack and is reused, so a field that a
 * pass leaves alone keeps its last value. Raising the event has to stay the last step of Report,
 * because the handler may destroy the worker; afterwards the loop reads only the shared
 * WorkerState.
 */
#include "rtc_audio_statistics.h"

#include <cstring>

#include "media_global.h"
#include "rtc_audio.h"
#include "rtc_audio_common.h"

namespace {
const u32 kTickMs = 100;
const u32 kPollMs = 5;

// The record holds the device blocks as raw bytes, so they are copied out with memcpy instead of
// being read through a cast pointer, which could break alignment and aliasing rules. The caller
// gets a copy: changes reach the record only through PutBlocks.
tagAudioDeviceBlocks Blocks(const _AUDIO_DOTDATA_STATISTICS &rec)
{
    tagAudioDeviceBlocks b;
    std::memcpy(&b, rec.aucDeviceBlocks, sizeof(b));
    return b;
}

// Writes the whole struct back, so callers start from Blocks(rec). That way the up pass keeps the
// speaker fields and the down pass keeps the microphone fields.
void PutBlocks(_AUDIO_DOTDATA_STATISTICS &rec, const tagAudioDeviceBlocks &b)
{
    std::memcpy(rec.aucDeviceBlocks, &b, sizeof(b));
}

// The engine's statistics of one channel; all zero when it gives none.
_ZEB_CHANNEL_STATISTICS_STRU ChannelStatistics(s32 channel)
{
    _ZEB_CHANNEL_STATISTICS_STRU r;
    std::memset(&r, 0, sizeof(r));
    int ret = ZEB_GetChannelStatistics(channel, &r);
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetChannelStatistics");
        // Cleared a second time because a failing call may already have written part of the
        // struct.
        std::memset(&r, 0, sizeof(r));
    }
    return r;
}
}  // namespace

// The owner is kept as an integer and cast back in Report. No thread runs until Start is called.
CRTCAudioStatistcs::CRTCAudioStatistcs(CRTCAudio *owner)
    : m_stBase(static_cast<u64>(reinterpret_cast<uintptr_t>(owner)), AudioInspectThread)
{
}

CRTCAudioStatistcs::~CRTCAudioStatistcs()
{
    m_stBase.Stop();
}

void CRTCAudioStatistcs::GetUpDirectionStatistics(_AUDIO_DOTDATA_STATISTICS &rec, const tagAllStreamsInfo &info)
{
    // The up stream is the last listed stream of type 0.
    u32 ssrc = 0;
    s32 channel = -1;
    bool found = false;
    // The list is read up to five entries even if ucCount is larger. There is no break, so a later
    // up stream replaces an earlier one.
    for (u32 i = 0; i < info.ucCount && i < 5; ++i) {
        if (info.astStream[i].uiStreamType == AUDIO_STREAM_UP) {
            ssrc = info.astStream[i].uiSsrc;
            channel = info.astStream[i].iChannel;
            found = true;
        }
    }
    _ZEB_CHANNEL_STATISTICS_STRU r;
    std::memset(&r, 0, sizeof(r));
    // Without a listed up stream the entry reports SSRC 0 and no values.
    if (found) {
        r = ChannelStatistics(channel);
    }
    tagAudioDeviceBlocks b = Blocks(rec);
    b.uiSrcCapVEL = r.uiCapVEL;
    b.uiSrcCapNEL = r.uiCapNEL;
    b.uiMicRecoderErrNum = r.uiCapErrNum;
    u8 vol = 0;
    // A failed query leaves the volume of the previous report in place, unlike the input scale
    // below, which falls back to 0.
    if (ZEB_GetMicVolume(&vol) == 0) {
        b.ucMicVolume = vol;
    }
    PutBlocks(rec, b);
    rec.uiUpCount = 1;
    _AUDIO_ENC_DOTDATA_STATISTICS &e = rec.stEnc;
    e.uiSsrc = ssrc;
    float scale = 0.0f;
    if (found && ZEB_GetChannelInputVolumeScale(channel, &scale) == 0) {
        e.fSrcChanInputVolumeSacle = scale;
    } else {
        e.fSrcChanInputVolumeSacle = 0.0f;
    }
    e.uiSrcSndVEL = r.uiSndVEL;
    e.uiSrcSndNEL = r.uiSndNEL;
    // Clamped before narrowing: 70000 is reported as 65535, where a bare cast would wrap to 4464.
    e.usSrcAudioBitRate = static_cast<u16>(r.uiSndBitRate > 0xFFFF ? 0xFFFF : r.uiSndBitRate);
    e.uiRTT = r.uiRTT;
    e.ulSrcAudioBytesCount = r.uiBytesSent;
    e.ucSrcLossFormRtcp = static_cast<u8>(r.uiLossFromRtcp > 100 ? 100 : r.uiLossFromRtcp);
}

// Packs the down streams into astDec without gaps, in list order. Entries from uiDownCount on are
// not cleared and may hold figures of an earlier report, so readers must stop at the count.
void CRTCAudioStatistcs::GetDownDirectionStatistics(_AUDIO_DOTDATA_STATISTICS &rec, const tagAllStreamsInfo &info)
{
    u32 filled = 0;
    for (u32 i = 0; i < info.ucCount && i < 5; ++i) {
        if (info.astStream[i].uiStreamType != AUDIO_STREAM_DOWN) {
            continue;
        }
        // All five listed entries can be down streams, while four decoder slots are filled; this
        // check keeps the fifth from being written.
        if (filled == 4) {
            break;
        }
        const _ZEB_CHANNEL_STATISTICS_STRU r = ChannelStatistics(info.astStream[i].iChannel);
        // There is one speaker block for all down streams, so each pass overwrites it and the last
        // recorded stream's figures remain.
        tagAudioDeviceBlocks b = Blocks(rec);
        b.uiDstDownVEL = r.uiPlayVEL;
        b.uiDstDownNEL = r.uiPlayNEL;
        b.uiSpeakerPlayErrNum = r.uiPlayErrNum;
        u8 vol = 0;
        if (ZEB_GetSpeakerVolume(&vol) == 0) {
            b.ucSpeakerVolume = vol;
        }
        PutBlocks(rec, b);
        _AUDIO_DEC_DOTDATA_STATISTICS &d = rec.astDec[filled++];
        d.uiSsrc = info.astStream[i].uiSsrc;
        d.uiDstRcvVEL = r.uiRcvVEL;
        d.uiDstRcvNEL = r.uiRcvNEL;
        // The field is a single byte: 300 is reported as 255, not as the 44 a plain cast would
        // give.
        d.ucDstAudioBitRate = static_cast<u8>(r.uiRcvBitRate > 255 ? 255 : r.uiRcvBitRate);
        d.ucDstAudioRealLostRate = static_cast<u8>(r.uiRcvLossRate > 100 ? 100 : r.uiRcvLossRate);
        d.uiRTT = r.uiRTT;
        d.ulDstBytesReceived = r.uiBytesReceived;
    }
    rec.uiDownCount = filled;
}

void CRTCAudioStatistcs::PrintAudioDotData(const _AUDIO_DOTDATA_STATISTICS *rec)
{
    const _AUDIO_ENC_DOTDATA_STATISTICS &e = rec->stEnc;
    MEDIA_LOG(MEDIA_LOG_INFO,
              "enc: uiSsrc(%u) fSrcChanInputVolumeSacle(%f) uiSrcSndVEL(%u) uiSrcSndNEL(%u) usSrcAudioBitRate(%u) "
              "uiRTT(%u) ulSrcAudioBytesCount(%llu) ucSrcLossFormRtcp(%u)",
              e.uiSsrc, static_cast<double>(e.fSrcChanInputVolumeSacle), e.uiSrcSndVEL, e.uiSrcSndNEL,
              e.usSrcAudioBitRate, e.uiRTT, static_cast<unsigned long long>(e.ulSrcAudioBytesCount),
              e.ucSrcLossFormRtcp);
    for (u32 i = 0; i < rec->uiDownCount && i < 4; ++i) {
        const _AUDIO_DEC_DOTDATA_STATISTICS &d = rec->astDec[i];
        MEDIA_LOG(MEDIA_LOG_INFO,
                  "dec[%u]: uiSsrc(%u) uiDstRcvVEL(%u) uiDstRcvNEL(%u) ucDstAudioBitRate(%u) "
                  "ucDstAudioRealLostRate(%u) uiRTT(%u) ulDstBytesReceived(%llu)",
                  i, d.uiSsrc, d.uiDstRcvVEL, d.uiDstRcvNEL, d.ucDstAudioBitRate, d.ucDstAudioRealLostRate, d.uiRTT,
                  static_cast<unsigned long long>(d.ulDstBytesReceived));
    }
    tagAudioDeviceBlocks b = Blocks(*rec);
    MEDIA_LOG(MEDIA_LOG_INFO,
              "mic: uiSrcCapVEL(%u) uiSrcCapNEL(%u) fSrcMicVolumeScale(%f) ucMicVolume(%u) uiMicRecoderErrNum(%u)",
              b.uiSrcCapVEL, b.uiSrcCapNEL, static_cast<double>(b.fSrcMicVolumeScale), b.ucMicVolume,
              b.uiMicRecoderErrNum);
    MEDIA_LOG(MEDIA_LOG_INFO, "spk: uiDstDownVEL(%u) uiDstDownNEL(%u) ucSpeakerVolume(%u) uiSpeakerPlayErrNum(%u)",
              b.uiDstDownVEL, b.uiDstDownNEL, b.ucSpeakerVolume, b.uiSpeakerPlayErrNum);
}

// Needs a non-zero m_ulOwner, which the thread checks before its loop. Both passes work from the
// same stream list, so they agree on which streams exist.
void CRTCAudioStatistcs::Report(_AUDIO_DOTDATA_STATISTICS &rec)
{
    CRTCAudio *audio = reinterpret_cast<CRTCAudio *>(static_cast<uintptr_t>(m_stBase.m_ulOwner));
    tagAllStreamsInfo info;
    std::memset(&info, 0, sizeof(info));
    audio->RTCAudioGetAllStreamInfo(info);
    GetUpDirectionStatistics(rec, info);
    GetDownDirectionStatistics(rec, info);
    MEDIA_LOG(MEDIA_LOG_INFO, "RTC_MEDIA_NTF_A_DOTDATA=%d, user_id=%d", 6, static_cast<int>(audio->SessionId()));
    PrintAudioDotData(&rec);
    // The session id is fetched as an argument, before the handler runs, so neither audio nor this
    // object is touched once the event has been raised.
    CRTCAudio::RaiseEvent(RTC_MEDIA_NTF_A_DOTDATA, audio->SessionId(), &rec, sizeof(rec));
}

void *CRTCAudioStatistcs::AudioInspectThread(void *arg)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Step in InspectThread");
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    if (s == nullptr) {
        return nullptr;
    }
    // Read instead of s from here on: a delete from inside our own event
    // destroys s and the owner while we are in the host's callback.
    std::shared_ptr<CRTCStatistcs::WorkerState> st = s->State();
    if (QOPA_PthreadSetName("RTCA-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCA-Inspect fail !");
    }
    if (s->m_ulOwner == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pAudio is null.");
        CRTCStatistcs::WorkerExit(s, *st);
        return nullptr;
    }
    // The base is the worker's first member.
    CRTCAudioStatistcs *self = reinterpret_cast<CRTCAudioStatistcs *>(s);
    _AUDIO_DOTDATA_STATISTICS rec;
    // Zeroed once, before the loop, and not again between reports.
    std::memset(&rec, 0, sizeof(rec));
    u32 ticks = 0;
    while (st->stop.load(std::memory_order_acquire) == 0) {
        // The first report comes after 50 waits, about 5.0 s. The reporting pass resets the count
        // and then waits as well, so later reports are 51 waits apart, about 5.1 s.
        if (ticks * kTickMs >= 5000) {
            self->Report(rec);  // nothing of self is read after the event
            ticks = 0;
        } else {
            ++ticks;
        }
        // A tick is 100 ms of the timer task's clock, so a test clock drives
        // it; the short polls keep the stop flag answered within 5 ms.
        u64 wake = QOPA_GetTickCountMs() + kTickMs;
        // The deadline is fixed before this flag goes up, so an observer that sees waiting at 1
        // can move the clock without shifting the wake time.
        st->waiting.store(1, std::memory_order_release);
        for (u64 now = QOPA_GetTickCountMs(); now < wake && st->stop.load(std::memory_order_acquire) == 0;
             now = QOPA_GetTickCountMs()) {
            // The loop condition keeps now below wake, so the subtraction cannot wrap. With 3 ms
            // left the thread sleeps 3 ms, not 5.
            u64 left = wake - now;
            QOPA_SleepMs(left < kPollMs ? static_cast<u32>(left) : kPollMs);
        }
        st->waiting.store(0, std::memory_order_release);
        // Counts finished waits, including one cut short by the stop flag.
        st->ticks.fetch_add(1, std::memory_order_acq_rel);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "AudioInspectThread exit");
    // The local shared_ptr still holds the state here, so *st stays valid even if the worker
    // object is already gone.
    CRTCStatistcs::WorkerExit(s, *st);
    return nullptr;
}
