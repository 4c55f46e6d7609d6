// The exported encoder and decoder calls: each checks its arguments, finds
// its channel and hands the work to it.
#include <algorithm>
#include <cstring>

#include "zeb_video_channels.h"

namespace zebv {

// The shared_ptr keeps the encoder in memory for the rest of the call, even if another thread
// deletes its handle meanwhile. An empty result means that the handle names no registered encoder.
std::shared_ptr<Encoder> GetEncoder(void *h)
{
    return FindAs<Encoder>(h, Kind::Encoder);
}

// The kind is part of the lookup, so an encoder's handle finds nothing here. CodecObjectInfo
// relies on that when it tries one handle as both kinds in turn.
std::shared_ptr<Decoder> GetDecoder(void *h)
{
    return FindAs<Decoder>(h, Kind::Decoder);
}

namespace {

// A new encoder or decoder of the asked data type, registered, its handle given out.
template <class T>
u32 CreateChannel(void **ph, u32 version, u32 type)
{
    // On refusal nothing is created and *ph is left as it was, so the caller has to look at the
    // return code before using the handle.
    if (ph == nullptr || version != 1 || (type != ZEB_V_CHANNEL_MEDIA && type != ZEB_V_CHANNEL_RECEIVER)) {
        return ZEB_V_ERR_PARAM;
    }
    auto o = std::make_shared<T>();
    // Set before Register makes the object findable, so no other thread can come upon a channel
    // whose data type is not decided yet.
    o->dataType = type;
    Register(o);
    *ph = o->Handle();
    return ZEB_V_OK;
}

// Channels of the other kind linked to a deleted one forget it.
template <class T>
void DropLinksTo(void *h, Kind kind, void *T::*link)
{
    // Peers are locked one at a time. h is only compared, not followed, so it may belong to an
    // object already shut down, and a peer that is linked to some other channel keeps its link.
    for (const std::shared_ptr<Obj> &o : All(kind)) {
        std::lock_guard<std::mutex> lk(o->mu);
        T *peer = static_cast<T *>(o.get());
        if (peer->*link == h) {
            peer->*link = nullptr;
        }
    }
}

// Common body of the setters that hand their record to KeepRecord and change no channel field
// themselves. The handle is checked before the pointer, so a bad handle with a null record gives
// ZEB_V_ERR_HANDLE. T decides how many bytes are kept, so p must point to a whole T.
template <class T>
u32 KeepAndCheck(void *h, const char *fn, const T *rec, Kind kind)
{
    if (!Find(h, kind)) {
        return ZEB_V_ERR_HANDLE;
    }
    if (rec == nullptr) {
        return ZEB_V_ERR_PARAM;
    }
    KeepRecord(h, fn, rec, sizeof(T));
    return ZEB_V_OK;
}

}  // namespace

// Tries the handle as an encoder, then as a decoder; false means it is neither, and info is then
// untouched. info must not be null. The decoder branch leaves uiSenderSsrc, uiFrameRate,
// uiCodecType, uiTargetKbps and ulUser unwritten, so they hold whatever the caller put there.
bool CodecObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    if (auto e = GetEncoder(h)) {
        std::lock_guard<std::mutex> lk(e->mu);
        info->uiKind = ZEB_V_OBJ_ENCODER;
        info->uiDataType = e->dataType;
        info->uiStarted = e->started ? 1 : 0;
        info->uiSsrc = e->ssrc;
        info->uiSenderSsrc = e->senderSsrc;
        info->uiWidth = e->params.uiWidth;
        info->uiHeight = e->params.uiHeight;
        // The fraction is cut off, not rounded: 29.97 is reported as 29.
        info->uiFrameRate = static_cast<u32>(e->params.fFrameRate);
        info->uiCodecType = e->params.uiCodecType;
        info->uiHarqId = e->harqId;
        info->uiAssignedKbps = e->assignedKbps;
        // TargetKbps is asked only once SetParams has succeeded; until then the target reads 0, as
        // it does in ZEB_V_Encoder_GetStatistics.
        info->uiTargetKbps = e->paramsSet ? e->TargetKbps() : 0;
        info->hPeer = e->decoder;
        info->ulUser = e->user;
        info->uiMsgCallbacks = MsgRegistrationsOn(h);
        return true;
    }
    if (auto d = GetDecoder(h)) {
        std::lock_guard<std::mutex> lk(d->mu);
        info->uiKind = ZEB_V_OBJ_DECODER;
        info->uiDataType = d->dataType;
        info->uiStarted = d->started ? 1 : 0;
        info->uiSsrc = d->ssrc;
        // The size as the codec last reported it. The pictures handed out may be one pixel smaller
        // on a side, because Decode rounds odd sizes down.
        info->uiWidth = d->lastW;
        info->uiHeight = d->lastH;
        info->uiHarqId = d->harqId;
        info->uiAssignedKbps = d->assignedKbps;
        info->hPeer = d->encoder;
        info->uiMsgCallbacks = MsgRegistrationsOn(h);
        return true;
    }
    return false;
}

}  // namespace zebv

using namespace zebv;

extern "C" {

// ---------------------------------------------------------------- encoder calls

u32 ZEB_V_Encoder_Create(void **ph, u32 version, u32 type)
{
    // Taken outside the lambda on purpose: inside it, __func__ would name the lambda's own
    // operator instead of the exported call. The other calls that go through Call do the same.
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return CreateChannel<Encoder>(ph, version, type); });
}

// Unregister comes first, so new lookups of the handle fail while the returned reference keeps the
// object alive for Shutdown. A second delete of the same handle finds nothing and gives
// ZEB_V_ERR_HANDLE.
u32 ZEB_V_Encoder_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        std::shared_ptr<Obj> o = Unregister(h, Kind::Encoder);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        CaptureForgetEncoder(h);
        o->Shutdown();
        // A decoder left with the old handle could not be linked again: Connect refuses one whose
        // encoder is set and differs from the new one.
        DropLinksTo(h, Kind::Decoder, &Decoder::encoder);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [](Encoder *e) -> u32 { return e->Start(); });
    });
}

u32 ZEB_V_Encoder_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [](Encoder *e) -> u32 { return e->Stop(); });
    });
}

u32 ZEB_V_Encoder_SetPktCallBack(void *h, u64 user, PFN_ZEB_V_PKT_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // Function and user value change in one locked step, so a reader under the same lock
            // cannot pair the new function with the old value. The value also reaches the linked
            // decoder's messages, through Decoder::SourceUser.
            e->pktCb = cb;
            e->user = user;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetUnsentPktCallBack(void *h, u64 user, PFN_ZEB_V_UNSENT_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // unsentUser is separate from user, so setting this callback does not alter the value
            // that messages and CodecObjectInfo carry.
            e->unsentCb = cb;
            e->unsentUser = user;
            return ZEB_V_OK;
        });
    });
}

// Links both sides by handle; neither owns the other. The decoder's side goes first because it can
// refuse: if it already serves another encoder the result is ZEB_V_ERR_STATE and the encoder is
// unchanged. Connecting the same pair again succeeds.
u32 ZEB_V_Encoder_Connect(void *h, void *dec)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto e = GetEncoder(h);
        auto d = GetDecoder(dec);
        if (!e || !d) {
            return ZEB_V_ERR_HANDLE;
        }
        {
            // This lock ends with the block, before the encoder's is taken. Decoder::InputRtcp
            // takes an encoder's lock while holding its decoder's, so code that holds an encoder's
            // lock must not wait for a decoder's.
            std::lock_guard<std::mutex> lk(d->mu);
            if (d->encoder != nullptr && d->encoder != h) {
                return ZEB_V_ERR_STATE;
            }
            d->encoder = h;
        }
        std::lock_guard<std::mutex> lk(e->mu);
        e->decoder = dec;
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_Disconnect(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto e = GetEncoder(h);
        if (!e) {
            return ZEB_V_ERR_HANDLE;
        }
        void *dec;
        {
            // The link is read and cleared in one step, then the encoder's lock is released before
            // the decoder's is taken, which keeps to the order InputRtcp needs.
            std::lock_guard<std::mutex> lk(e->mu);
            dec = e->decoder;
            e->decoder = nullptr;
        }
        // Disconnecting an encoder that has no link is reported as a state error, so a second call
        // in a row fails.
        if (dec == nullptr) {
            return ZEB_V_ERR_STATE;
        }
        // A decoder deleted in the meantime is simply not found and the call still succeeds. The
        // comparison below spares a link that no longer points to this encoder.
        if (auto d = GetDecoder(dec)) {
            std::lock_guard<std::mutex> lk(d->mu);
            if (d->encoder == h) {
                d->encoder = nullptr;
            }
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_SetParams(void *h, const ZEB_V_ENCODER_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // Sides from 16 to 4096 and a rate above 0 up to 120 pass. The rate is tested as a
            // negated range so that NaN, for which both comparisons are false, is refused too.
            if (p == nullptr || p->uiWidth < 16 || p->uiHeight < 16 || p->uiWidth > 4096 || p->uiHeight > 4096 ||
                !(p->fFrameRate > 0.0f && p->fFrameRate <= 120.0f) || p->uiConfigCount > ZEB_V_ENC_CONFIG_MAX) {
                return ZEB_V_ERR_PARAM;
            }
            if (p->uiCodecType != ZEB_V_CODEC_H264_SW_ENC && p->uiCodecType != ZEB_V_CODEC_H264_HW_ENC) {
                return ZEB_V_ERR_CODEC;
            }
            // Gives the same code as an unknown codec type, so a caller that wants to fall back to
            // the software encoder has to try it explicitly.
            if (p->uiCodecType == ZEB_V_CODEC_H264_HW_ENC && !HardwareEncoderAllowed()) {
                return ZEB_V_ERR_CODEC;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            if (e->started && e->params.uiCodecType != p->uiCodecType) {
                return ZEB_V_ERR_STATE;  // the codec kind changes only while stopped
            }
            e->params = *p;
            // 4:2:0 needs even sizes.
            e->params.uiWidth &= ~1u;
            // Clearing the lowest bit rounds down: 1279 x 719 is stored as 1278 x 718. With 16 as
            // the smallest accepted side, neither can become 0.
            e->params.uiHeight &= ~1u;
            e->paramsSet = true;
            // Switching the flag off also clears an id given through SetHighExtAttribute. With the
            // flag on, the id stays as it was and has to be set by that call.
            if (p->uiHarqFlag == 0) {
                e->harqId = 0;
            }
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetQulityModeParams(void *h, u32 mode, const ZEB_V_QUALITY_MODE_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        // Runs before the handle is looked up, so too large a count gives ZEB_V_ERR_PARAM even on
        // a bad handle. A null record passes here and is refused in KeepAndCheck.
        if (p != nullptr && p->usCount > ZEB_V_ENC_CONFIG_MAX) {
            return ZEB_V_ERR_PARAM;
        }
        (void)mode;
        return KeepAndCheck(h, fn, p, Kind::Encoder);
    });
}

// This call and the CHR, H.264 and pre-process setters below look at no field: a non-null record
// on a valid encoder is kept whole.
u32 ZEB_V_Encoder_SetFecParams(void *h, const ZEB_V_FEC_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetChrParams(void *h, const ZEB_V_CHR_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetH264Params(void *h, const ZEB_V_H264_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetPreProcessParams(void *h, const _ZEB_V_PRE_PROCESS_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetArsParams(void *h, u32 enable, const ZEB_V_ARS_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        // An inverted range is refused while equal ends pass: 500 to 500 kbps is accepted, 501 to
        // 500 is not.
        if (p != nullptr && (p->uiMinKbps > p->uiMaxKbps || p->uiMinFrameRate > p->uiMaxFrameRate)) {
            return ZEB_V_ERR_PARAM;
        }
        (void)enable;
        return KeepAndCheck(h, fn, p, Kind::Encoder);
    });
}

u32 ZEB_V_Encoder_SetRtcpParams(void *h, const ZEB_V_RTCP_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (p == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            e->rtcp = *p;
            // Ends the stored name inside its array even when the caller filled every byte. The
            // record handed to KeepRecord above still has the caller's bytes unchanged.
            e->rtcp.acCname[sizeof(e->rtcp.acCname) - 1] = '\0';
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetArqParams(void *h, u32 value)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            e->arq = value;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetLocalSSRC(void *h, const _ZEB_V_SSRC_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (p == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            // A media channel needs a non-zero SSRC; a receiver channel may have 0. In
            // Decoder::InputRtcp an encoder SSRC of 0 switches off the match of report blocks and
            // NACKs against it.
            if (e->dataType == ZEB_V_CHANNEL_MEDIA && p->uiSsrc == 0) {
                return ZEB_V_ERR_PARAM;
            }
            e->ssrc = p->uiSsrc;
            e->senderSsrc = p->uiSenderSsrc;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetFirResponseInterval(void *h, u32 ms)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // Accepts 1 ms to one minute. Zero is refused, not taken as "no limit".
            if (ms == 0 || ms > 60000) {
                return ZEB_V_ERR_PARAM;
            }
            e->firIntervalMs = ms;
            return ZEB_V_OK;
        });
    });
}

// attr decides how value is read, and len must match it exactly: one byte for the id, two for the
// sequence number. Other combinations are refused before anything is changed or kept.
u32 ZEB_V_Encoder_SetHighExtAttribute(void *h, u32 attr, const void *value, u32 len)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (value == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            if (attr == ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID && len == 1) {
                u8 id = *static_cast<const u8 *>(value);
                // One-byte RTP header extensions have ids 1 to 14, with 15 reserved. Zero passes
                // as well and is what SetParams writes when the flag is off.
                if (id > 14) {
                    return ZEB_V_ERR_PARAM;
                }
                e->harqId = id;
            } else if (attr == ZEB_V_ENCODER_RTP_SEQ_EXT && len == 2) {
                u16 s;
                // Copied because value need not be aligned for a u16. The two bytes are read in
                // the host's byte order, not network order.
                std::memcpy(&s, value, 2);
                e->nextSeq = s;
                // Zero is a valid sequence number, so nextSeq alone could not show that the caller
                // chose it.
                e->seqSet = true;
            } else {
                return ZEB_V_ERR_PARAM;
            }
            // Reached only after the value was accepted. Each attribute has a name of its own, so
            // the two records can be told apart.
            KeepRecord(h,
                       attr == ZEB_V_ENCODER_RTP_SEQ_EXT ? "ZEB_V_Encoder_SetHighExtAttribute(104)"
                                                         : "ZEB_V_Encoder_SetHighExtAttribute(101)",
                       value, len);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_GetStatistics(void *h, u32 index, ZEB_V_ENC_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            // Fields not filled below then read 0 instead of what the caller's memory held.
            std::memset(s, 0, sizeof(*s));
            s->uiFramesEncoded = e->chr.uiFramesEncoded;
            s->uiKeyFrames = e->chr.uiKeyFrames;
            s->uiPacketsSent = e->chr.uiPacketsSent;
            s->fFrameRate = e->fps;
            s->uiBitRate = e->kbps;
            s->uiTargetKbps = e->paramsSet ? e->TargetKbps() : 0;
            s->uiRetransmitted = e->chr.uiRetransmitted;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_GetChrStatistics(void *h, _ZEB_V_ENC_CHR_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (s == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *s = e->chr;
            // Size and codec come from the current parameters and overwrite what the copy brought
            // along. The size is therefore the even one SetParams stored.
            s->uiWidth = e->params.uiWidth;
            s->uiHeight = e->params.uiHeight;
            s->uiCodecType = e->params.uiCodecType;
            return ZEB_V_OK;
        });
    });
}

// ---------------------------------------------------------------- decoder calls

u32 ZEB_V_Decoder_Create(void **ph, u32 version, u32 type)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return CreateChannel<Decoder>(ph, version, type); });
}

// Shutdown waits for cbMu, so an Input or Tick running on another thread finishes its hooks and
// rendering before the renders are detached. A thread that looked the decoder up earlier and gets
// in afterwards finds started false and delivers nothing.
u32 ZEB_V_Decoder_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        std::shared_ptr<Obj> o = Unregister(h, Kind::Decoder);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        o->Shutdown();
        DetachRenders(h);
        // Clears the handle from encoders still linked to this decoder; a later Disconnect on such
        // an encoder then gives ZEB_V_ERR_STATE.
        DropLinksTo(h, Kind::Encoder, &Encoder::decoder);
        return ZEB_V_OK;
    });
}

// Decoder::Start and Decoder::Stop lock nothing themselves although they change started, the codec
// and the jitter buffer, so the locking has to be done around them here.
u32 ZEB_V_Decoder_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetDecoder(h), [](Decoder *d) -> u32 { return d->Start(); });
    });
}

u32 ZEB_V_Decoder_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetDecoder(h), [](Decoder *d) -> u32 { return d->Stop(); });
    });
}

namespace {
// Decoder sink of the benchmarks: input is counted, not decoded.
std::atomic<u32> g_decoderSink{0};
// Counts packets, RTP and RTCP alike, in one total for all decoders of the process.
std::atomic<u64> g_decoderSinkCount{0};
}  // namespace

// The count restarts at 0 whether the sink is switched on or off, so read it before switching off.
u32 ZEB_V_DFX_SetDecoderSink(u32 on)
{
    g_decoderSink.store(on != 0 ? 1u : 0u);
    g_decoderSinkCount.store(0);
    return ZEB_V_OK;
}

u64 ZEB_V_DFX_GetDecoderSinkCount(void)
{
    return g_decoderSinkCount.load();
}

// Works on the shared_ptr directly, without WithLocked, because Decoder::Input takes the decoder's
// two locks itself and releases one of them before it runs callbacks.
u32 ZEB_V_Decoder_InputPacket(void *h, const u8 *data, u32 len, u32 kind)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto d = GetDecoder(h);
        if (!d) {
            return ZEB_V_ERR_HANDLE;
        }
        // kind 1 is RTCP and 0 is RTP. The length limit is the largest value a 16-bit length can
        // hold.
        if (data == nullptr || len == 0 || len > 65535 || kind > 1) {
            return ZEB_V_ERR_PARAM;
        }
        // Comes after the checks, so refused input is not counted. The decoder's state is not
        // looked at: packets for a stopped decoder count too. Relaxed order is enough, as no other
        // data depends on these two values.
        if (g_decoderSink.load(std::memory_order_relaxed) != 0) {
            g_decoderSinkCount.fetch_add(1, std::memory_order_relaxed);
            return ZEB_V_OK;
        }
        return d->Input(data, len, kind);
    });
}

u32 ZEB_V_Decoder_SetParams(void *h, const ZEB_V_DECODER_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // The RTP payload type is a 7-bit field, hence 127.
            if (p == nullptr || p->uiPayloadType > 127) {
                return ZEB_V_ERR_PARAM;
            }
            if (p->uiCodecType != ZEB_V_CODEC_H264_SW_DEC && p->uiCodecType != ZEB_V_CODEC_H264_SW_DEC_ALT) {
                return ZEB_V_ERR_CODEC;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            // One entry per payload type; setting a type again replaces it. With no entry InputRtp
            // takes every type, but from the first entry on it refuses types that are not listed.
            d->params[p->uiPayloadType] = *p;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetSTGParam(void *h, u32 index, const ZEB_V_STG_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        (void)index;
        return KeepAndCheck(h, fn, p, Kind::Decoder);
    });
}

u32 ZEB_V_Decoder_SetJBParam(void *h, const ZEB_V_JB_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (p != nullptr && p->uiMinDepth > p->uiMaxDepth) {
            return ZEB_V_ERR_PARAM;
        }
        // Settles a bad handle and a null record, so p can be read without a test in the lambda
        // below.
        u32 r = KeepAndCheck(h, fn, p, Kind::Decoder);
        if (r != ZEB_V_OK) {
            return r;
        }
        // The depth bounds the wait for late packets; it never stretches it
        // past what a live picture can afford.
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            d->jb.SetWaitLimits(p->uiMinDepth, std::min<u32>(p->uiMaxDepth, kMaxJitterWaitMs));
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetChrParams(void *h, const ZEB_V_CHR_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Decoder); });
}

u32 ZEB_V_Decoder_SetFirParams(void *h, u32 method)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // Not used for decoding: TakeFeedback hands it out together with the pending requests.
            d->firMethod = method;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetHighExtAttribute(void *h, u32 attr, const void *value, u32 len)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // The order of the tests matters: value is read only after it is known to be non-null
            // and one byte long.
            if (value == nullptr || attr != ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID || len != 1 ||
                *static_cast<const u8 *>(value) > 14) {
                return ZEB_V_ERR_PARAM;
            }
            d->harqId = *static_cast<const u8 *>(value);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetArqParams(void *h, u32 value)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            d->arq = value;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetAssignedTMMBR(void *h, u32 kbps)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto d = GetDecoder(h);
        if (!d) {
            return ZEB_V_ERR_HANDLE;
        }
        void *enc;
        {
            // The encoder's handle is copied under the decoder's lock and looked up after release.
            // With no encoder linked, or one already deleted, the rate is still stored here and
            // the call succeeds.
            std::lock_guard<std::mutex> lk(d->mu);
            d->assignedKbps = kbps;
            enc = d->encoder;
        }
        // The feedback decoder steers its encoder's target rate.
        if (auto e = GetEncoder(enc)) {
            std::lock_guard<std::mutex> lk(e->mu);
            e->assignedKbps = kbps;
            // Tells an assigned rate of 0 from none assigned at all.
            e->assigned = true;
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Decoder_GetSendStatistics(void *h, u32 index, _ZEB_V_DEC_SEND_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // Index 0 is the only one accepted. The figures themselves are gathered by InputRtcp
            // from the reports it reads.
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->send;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_GetRecvStatistics(void *h, u32 index, _ZEB_V_DEC_RECV_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->recv;
            // The rates in recv come from RateWindow's last full window, while the running totals
            // are kept in chr and laid over the copy here.
            s->uiPacketsReceived = d->chr.uiPacketsReceived;
            s->uiFramesDecoded = d->chr.uiFramesDecoded;
            s->uiKeyFrames = d->chr.uiKeyFrames;
            s->uiPacketsLost = d->chr.uiPacketsLost;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_GetChrStatistics(void *h, _ZEB_V_DEC_CHR_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (s == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->chr;
            // Video RTP clocks tick 90 times a millisecond, so a jitter of 450 ticks is reported
            // as 5 ms.
            s->uiJitter = d->jb.Jitter() / 90;
            s->uiRtt = d->send.uiRtt;
            return ZEB_V_OK;
        });
    });
}

}  // extern "C"
