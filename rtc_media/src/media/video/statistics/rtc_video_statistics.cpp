/*
 * Samples a video session about once a second on a worker thread and raises a statistics event
 * once per configured period. Each sample is taken under the session lock from the capture, the
 * running encoders and the running decoders, then folded into a period record that keeps the peaks
 * of loss, RTT and jitter. When the period is up, those peaks are folded back into the newest
 * sample, which is logged and handed to the owner. The owner has to stay valid while the worker
 * samples, and the worker is stopped through a shared state that it holds itself.
 */
#include "rtc_video_statistics.h"

#include <cstring>

#include "media_global.h"

namespace {
// 100 polls of 10 ms make up one second between samples, while a stop request is noticed after
// about one 10 ms sleep instead of a full second.
const u32 kPollMs = 10;
const u32 kPollsPerSecond = 100;

// Copies the bytes because the block is a plain byte array, so a direct u32 read could break
// alignment and aliasing rules. The value is in host byte order, and offset + 4 must lie within
// the block.
u32 Word(const u8 *block, u32 offset)
{
    u32 v = 0;
    std::memcpy(&v, block + offset, sizeof(v));
    return v;
}

// The capture values are picked by byte offset from the raw engine record, so the offsets depend
// on that record's layout. Without a running camera capture the block is all zeros and zeros are
// logged. Both loops also cap the counts, so a wrong count can't run past the arrays.
void LogReport(const _VIDEO_DOTDATA_STATISTICS &s)
{
    const u8 *c = s.aucCaptureBlock;
    MEDIA_LOG(MEDIA_LOG_INFO,
              "Video Statistics:SetParams(w:%u h:%u fps:%u) OutputParams(w:%u h:%u fps:%u) OvertimeCnt:%u",
              Word(c, 0), Word(c, 4), Word(c, 8), Word(c, 12), Word(c, 16), Word(c, 24), Word(c, 32));
    for (u32 i = 0; i < s.uiEncCount && i < 4; ++i) {
        const _VIDEO_ENC_DOTDATA_STATISTICS &e = s.astEnc[i];
        MEDIA_LOG(MEDIA_LOG_INFO,
                  "EncDotDataStatistics[%d]: ssrc:%u w:%u h:%u fps:%u bitrate:%u sendLostRate:%u RTT:%u "
                  "BytesSent:%llu Jitter:%u",
                  static_cast<int>(i), e.uiSsrc, e.uiWidth, e.uiHeight, e.uiFrameRate, e.uiBitRate,
                  static_cast<u32>(e.usSendLossRate), e.uiRTT, static_cast<unsigned long long>(e.ulBytesSent),
                  e.uiJitter);
    }
    for (u32 i = 0; i < s.uiDecCount && i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        const _VIDEO_DEC_DOTDATA_STATISTICS &d = s.astDec[i];
        MEDIA_LOG(MEDIA_LOG_INFO,
                  "DecDotDataStatistics[%d]: ssrc:%u w:%u h:%u bitrate:%u fps:%u loss:%u RTT:%u Jitter:%u",
                  static_cast<int>(i), d.uiSsrc, d.uiWidth, d.uiHeight, d.uiBitRate, d.usFrameRate, d.usPacketLoss,
                  d.uiRTT, d.uiJitter);
    }
}
}  // namespace

// The owner travels as an integer in the generic base and is cast back to the same pointer type in
// VideoInspectThread; the two casts have to match.
CRTCVideoStatistcs::CRTCVideoStatistcs(IRTCVideoStatisticsSource *owner)
    : m_stBase(static_cast<u64>(reinterpret_cast<uintptr_t>(owner)), VideoInspectThread)
{
}

// Stop comes first, while m_stBase and the owner still exist, because the worker uses both.
CRTCVideoStatistcs::~CRTCVideoStatistcs()
{
    m_stBase.Stop();
}

void *CRTCVideoStatistcs::VideoInspectThread(void *arg)
{
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    // Without s there is no shared state to hand to WorkerExit, so this path just returns; the
    // later exits all go through WorkerExit.
    if (s == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input error:null pointer");
        return nullptr;
    }
    IRTCVideoStatisticsSource *video = reinterpret_cast<IRTCVideoStatisticsSource *>(static_cast<uintptr_t>(s->m_ulOwner));
    // Read instead of s from here on: a delete from inside our own event
    // destroys s and the owner while we are in the host's callback.
    std::shared_ptr<CRTCStatistcs::WorkerState> st = s->State();
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input error:null pointer");
        CRTCStatistcs::WorkerExit(s, *st);
        return nullptr;
    }
    // Not detached: Stop joins this thread.
    if (QOPA_PthreadSetName("RTCV-Inspect") != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName RTCV-Inspect fail !");
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Step in CVideoStatistcs::InspectThread");
    // The sink is checked once, at thread start. Without one the worker ends at once, and a sink
    // set later does not bring it back.
    if (!video->HasEventSink()) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input error:pfnCallback");
        CRTCStatistcs::WorkerExit(s, *st);
        return nullptr;
    }
    // The two records live as long as the thread: no allocation per sample.
    _VIDEO_DOTDATA_STATISTICS sample = {};
    _VIDEO_DOTDATA_STATISTICS period = {};
    u32 ticks = 0;
    bool stopped = false;
    while (!stopped) {
        // Waits one second in short sleeps. The time spent on sampling and in the event comes on
        // top, so the spacing is slightly longer than a second.
        for (u32 polls = 0; polls < kPollsPerSecond; ++polls) {
            QOPA_SleepMs(kPollMs);
            if (st->stop.load(std::memory_order_acquire) != 0) {
                stopped = true;
                break;
            }
        }
        // stopped is tested before m_uiPeriod so that s is not read after a stop, when it may
        // already be destroyed. A period of 0 pauses sampling while the thread keeps polling, and
        // a new value is picked up a second later at most.
        if (stopped || s->m_uiPeriod == 0) {
            continue;
        }
        // The session lock is taken and released inside SampleSession, so the event below is
        // raised without this thread holding it.
        SampleSession(video, &sample);
        ReProcessDotdataStatistic(&period, &sample);
        if (!Tick(&ticks, s->m_uiPeriod)) {
            continue;
        }
        // Folds the peaks back into the newest sample: the report carries this second's SSRCs,
        // sizes and bitrates, but the highest loss, RTT and jitter of the whole period.
        ReProcessDotdataStatistic(&sample, &period);
        LogReport(sample);
        video->RaiseEvent(RTC_MEDIA_NTF_V_DOTDATA, &sample, sizeof(sample));
        // Cleared after each report, or an old peak would show up in every later one.
        std::memset(&period, 0, sizeof(period));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "VideoInspectThread exit");
    CRTCStatistcs::WorkerExit(s, *st);
    return nullptr;
}

// Fills one sample from zeros, so whatever is not running or can't be read is reported as 0.
// Entries are packed: with encoders running in slots 0 and 2, they land in astEnc[0] and astEnc[1]
// and uiEncCount is 2. A reader therefore has to identify a stream by its SSRC, not by its index.
void CRTCVideoStatistcs::SampleSession(IRTCVideoStatisticsSource *video, _VIDEO_DOTDATA_STATISTICS *sample)
{
    std::memset(sample, 0, sizeof(*sample));
    // Capture, layers and down-streams change under the session lock on their
    // own threads: their handles stay valid while it is held here.
    MediaLocker lock(video->UpStreamLock());
    CRTCVideoCapture *cap = video->UpStreamCapture();
    // Only a started camera capture has its engine record read; for other capture types the block
    // stays zero.
    if (cap != nullptr && cap->GetCaptureType() == MEDIA_VIDEO_CAPTURE_CAMERA && cap->IsCaptureStarted() != 0 &&
        cap->GetCaptureHandle() != nullptr) {
        ZEB_V_CAPTURE_CHR_STATISTICS c;
        std::memset(&c, 0, sizeof(c));
        u32 ret = ZEB_V_Capture_GetChrStatistics(cap->GetCaptureHandle(), &c);
        if (ret == 0) {
            static_assert(sizeof(c) == sizeof(sample->aucCaptureBlock), "the engine's capture record is the block");
            std::memcpy(sample->aucCaptureBlock, &c, sizeof(c));
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>>ZEB_V_Capture_GetChrStatistics:ret(%d)", static_cast<int>(ret));
        }
    }
    CRTCVideoUpStreamSet *layers = video->UpStreams();
    u32 n = 0;
    for (u32 i = 0; i < RTCV_MAX_SVC_UP_STREAM_NUM && layers != nullptr; ++i) {
        CRTCVideoUpStream *slot = layers->Slot(i);
        if (slot == nullptr || slot->GetEncoder() == nullptr || slot->GetEncoder()->IsStarted() == 0) {
            continue;
        }
        // Every layer starts from zeros: a failed read contributes nothing of another's.
        _ZEB_V_ENC_CHR_STATISTICS chr;
        _VIDEO_DOTDATA_EXTEND_STATICS ext;
        std::memset(&chr, 0, sizeof(chr));
        std::memset(&ext, 0, sizeof(ext));
        // i selects the slot to read and n the entry to write. A failure is only logged: the entry
        // is still added, with its SSRC and zeros.
        if (GetEncoderDotdataStatisticsInfo(video, &chr, &ext, i) != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "GetEncoderDotdataStatisticsInfo ERROR");
        }
        (void)ProcessEncoderDotdataStatisticsInfo(slot->GetSsrc(), &chr, &ext, &sample->astEnc[n++]);
    }
    sample->uiEncCount = n;
    CRTCVideoDownStreamSet *downs = video->DownStreams();
    n = 0;
    for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX && downs != nullptr; ++i) {
        CRTCVideoDownStream *ds = downs->Slot(i);
        // A window with no SSRC is skipped as well, so each entry that is written names a stream.
        if (ds == nullptr || ds->GetSsrc() == 0 || ds->IsDecStart() == 0 || ds->GetDecoder() == nullptr) {
            continue;
        }
        _ZEB_V_DEC_CHR_STATISTICS chr;
        _ZEB_V_DEC_RECV_STATISTICS recv;
        std::memset(&chr, 0, sizeof(chr));
        std::memset(&recv, 0, sizeof(recv));
        if (GetDecoderDotdataStatisticsInfo(video, &chr, &recv, i) != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "GetDecoderDotdataStatisticsInfo ERROR");
        }
        (void)ProcessDecoderDotdataStatisticsInfo(ds->GetSsrc(), &chr, &recv, &sample->astDec[n++]);
    }
    sample->uiDecCount = n;
}

// Reads the two engine records of one layer; either pointer may be null to skip its part. It
// returns 1 only when the slot has no started encoder. A failing engine call is logged and still
// gives 0, so the caller has to zero the records beforehand. The caller also holds the session
// lock, which keeps the handle valid.
u32 CRTCVideoStatistcs::GetEncoderDotdataStatisticsInfo(IRTCVideoStatisticsSource *video, _ZEB_V_ENC_CHR_STATISTICS *chr,
                                                        _VIDEO_DOTDATA_EXTEND_STATICS *ext, u32 svcIndex)
{
    CRTCVideoUpStream *slot = video != nullptr && video->UpStreams() != nullptr ? video->UpStreams()->Slot(svcIndex)
                                                                                 : nullptr;
    if (slot == nullptr || slot->GetEncoder() == nullptr || slot->GetEncoder()->IsStarted() == 0) {
        return 1;
    }
    void *enc = slot->GetEncoder()->GetHandle();
    if (chr != nullptr) {
        u32 ret = ZEB_V_Encoder_GetChrStatistics(enc, chr);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_GetChrStatistics:ret(%d)", static_cast<int>(ret));
        }
    }
    if (ext != nullptr) {
        u32 ret = ZEB_V_Encoder_GetStatistics(enc, 0, &ext->stEnc);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_GetStatistics:ret(%d)", static_cast<int>(ret));
        }
        // Loss, RTT and jitter of the send direction come from the decoder object in the up-stream
        // slot, not from its encoder.
        ret = GetEncoderSendNetStatus(video, &ext->stSend, svcIndex);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "GetEncoderSendLostRate:ret(%d)", static_cast<int>(ret));
        }
    }
    return 0;
}

// On failure this function does not write to *send itself, so a layer whose decoder is not started
// reports zero loss, RTT and jitter.
u32 CRTCVideoStatistcs::GetEncoderSendNetStatus(IRTCVideoStatisticsSource *video, _ZEB_V_DEC_SEND_STATISTICS *send, u32 svcIndex)
{
    CRTCVideoUpStream *slot = video != nullptr && video->UpStreams() != nullptr ? video->UpStreams()->Slot(svcIndex)
                                                                                 : nullptr;
    if (slot == nullptr || slot->GetDecoder() == nullptr || slot->GetDecoder()->IsStarted() == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "bDecStart not started, svcIndex:%u", svcIndex);
        return 1;
    }
    u32 ret = ZEB_V_Decoder_GetSendStatistics(slot->GetDecoder()->GetHandle(), 0, send);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_GetSendStatistics:ret(%d)", static_cast<int>(ret));
        return 1;
    }
    return 0;
}

// Works like the encoder read: 1 only for a slot without a running decoder, while engine failures
// are logged and leave the result at 0.
u32 CRTCVideoStatistcs::GetDecoderDotdataStatisticsInfo(IRTCVideoStatisticsSource *video, _ZEB_V_DEC_CHR_STATISTICS *chr,
                                                        _ZEB_V_DEC_RECV_STATISTICS *recv, u32 slot)
{
    CRTCVideoDownStream *ds =
        video != nullptr && video->DownStreams() != nullptr ? video->DownStreams()->Slot(slot) : nullptr;
    if (ds == nullptr || ds->IsDecStart() == 0 || ds->GetDecoder() == nullptr) {
        return 1;
    }
    if (chr != nullptr) {
        u32 ret = ZEB_V_Decoder_GetChrStatistics(ds->GetDecoder(), chr);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_GetChrStatistics:ret(%d)", static_cast<int>(ret));
        }
    }
    if (recv != nullptr) {
        u32 ret = ZEB_V_Decoder_GetRecvStatistics(ds->GetDecoder(), 0, recv);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_GetRecvStatistics:ret(%d)", static_cast<int>(ret));
        }
    }
    return 0;
}

u32 CRTCVideoStatistcs::ProcessEncoderDotdataStatisticsInfo(u32 ssrc, const _ZEB_V_ENC_CHR_STATISTICS *chr,
                                                            const _VIDEO_DOTDATA_EXTEND_STATICS *ext,
                                                            _VIDEO_ENC_DOTDATA_STATISTICS *entry)
{
    if (chr == nullptr || ext == nullptr || entry == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input error:null pointer");
        return 1;
    }
    entry->uiSsrc = ssrc;
    entry->uiWidth = chr->uiWidth;
    entry->uiHeight = chr->uiHeight;
    // The casts to integer drop the fraction: 29.97 frames per second is reported as 29, and a
    // loss rate of 2.9 as 2.
    entry->uiFrameRate = static_cast<u32>(ext->stEnc.fFrameRate);
    entry->uiBitRate = ext->stEnc.uiBitRate;
    entry->usSendLossRate = static_cast<u16>(ext->stSend.fLossRate);
    entry->uiRTT = ext->stSend.uiRtt;
    entry->ulBytesSent = chr->ulBytesSent;
    entry->uiJitter = ext->stSend.uiJitter;
    return 0;
}

u32 CRTCVideoStatistcs::ProcessDecoderDotdataStatisticsInfo(u32 ssrc, const _ZEB_V_DEC_CHR_STATISTICS *chr,
                                                            const _ZEB_V_DEC_RECV_STATISTICS *recv,
                                                            _VIDEO_DEC_DOTDATA_STATISTICS *entry)
{
    if (chr == nullptr || recv == nullptr || entry == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input error:null pointer");
        return 1;
    }
    entry->uiSsrc = ssrc;
    entry->uiWidth = chr->uiWidth;
    entry->uiHeight = chr->uiHeight;
    entry->ulDecodeCount200ms = chr->ulDecodeOver200ms;
    entry->uiBitRate = recv->uiBitRate;
    entry->usFrameRate = static_cast<u16>(recv->fFrameRate);
    entry->usPacketLoss = static_cast<u16>(recv->fLossRate);
    // Here RTT and jitter come from the chr record, while bitrate, frame rate and loss come from
    // recv.
    entry->uiRTT = chr->uiRtt;
    entry->uiJitter = chr->uiJitter;
    entry->ulBytesReceived = chr->ulBytesReceived;
    return 0;
}

// Counts samples up to a report. With period 5 and a counter of 0, five calls return false and the
// sixth returns true; the counter then restarts at 1, so each later report takes five calls. If
// the period is lowered below the counter, the next call reports. The caller has already ruled out
// period 0, which would report on every call.
bool CRTCVideoStatistcs::Tick(u32 *counter, u32 period)
{
    if (*counter < period) {
        ++*counter;
        return false;
    }
    *counter = 1;
    return true;
}

// Raises the target's loss, RTT and jitter to the source's where those are higher, and leaves its
// other fields alone. With RTTs of 40, 90 and 60 in three samples, the period record ends at 90;
// folded into the last sample, it replaces the 60.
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
    // The loops cover whole arrays without looking at the counts: unfilled entries are zero and
    // can't raise a peak.
    for (u32 i = 0; i < 4; ++i) {
        _VIDEO_ENC_DOTDATA_STATISTICS &t = target->astEnc[i];
        const _VIDEO_ENC_DOTDATA_STATISTICS &f = source->astEnc[i];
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
