// Encoder channel: which engine calls a layer's encoder gets, in which order,
// with which records.
#include "rtc_video_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media_global.h"
#include "rtc_video_error.h"

namespace {
// Translates a layer's settings into engine records for one encoder handle and runs that handle's
// life cycle. SetEncoderParams does the largest part: it picks the codec and writes the resolution
// ladder, the target rates and the bitrate range of each ladder step. The other setters fill
// smaller records for error protection, rate adaptation, RTCP and identity. A caller creates the
// channel, sets callbacks and parameters, starts it, and later stops and deletes it. A refused
// Start already takes the handle away, so the handle is the sign of whether an engine channel
// still exists.
constexpr u32 kMaxTargetKbps = 1536;
// Retransmission value for the encoder side, sent by SetRtcpParams. The layer gives its decoder a
// separate value.
constexpr u32 kRetransmitValue = 1000;
}  // namespace

CRTCVideoEncoder *CRTCVideoEncoder::CreateEncoder(_ZEB_V_CHANNEL_DATATYPE type)
{
    void *h = nullptr;
    u32 ret = ZEB_V_Encoder_Create(&h, 1, type);
    if (ret != 0 || h == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "CreateEncoder failed. ret:%d", ret);
        return nullptr;
    }
    CRTCVideoEncoder *e = new (std::nothrow) CRTCVideoEncoder(h, type);
    if (e == nullptr) {
        (void)ZEB_V_Encoder_Delete(h);
    }
    return e;
}

// Both callbacks get the same user value. It is stored because Delete needs it again to take the
// unsent-packet callback off. When the packet callback is refused, the second one is not tried.
u32 CRTCVideoEncoder::SetEncoderCallBack(u64 user, PFN_ZEB_V_PKT_CB pktCb, PFN_ZEB_V_UNSENT_CB unsentCb)
{
    u32 ret = ZEB_V_Encoder_SetPktCallBack(m_hEncoder, user, pktCb);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetPktCallBack:ret(%d)", ret);
        return ret;
    }
    m_ulUser = user;
    ret = ZEB_V_Encoder_SetUnsentPktCallBack(m_hEncoder, user, unsentCb);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetUnsentPktCallBack:ret(%d)", ret);
    }
    return ret;
}

u32 CRTCVideoEncoder::ConnectDecoder(void *decoder)
{
    u32 ret = ZEB_V_Encoder_Connect(m_hEncoder, decoder);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_Connect ok hEncoder:%p, hDecoder:%p", m_hEncoder, decoder);
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Connect:ret(%d)", ret);
    }
    return ret;
}

// Hardware needs three things at once: codec flag 0, a hardware request, and a size other than
// 160x90. With flag 0 and bHardEncoder 1, 1280x720 gets the hardware codec while 160x90 falls back
// to software. The test is on the exact pair, so 90x160 still gets hardware.
u32 CRTCVideoEncoder::ChooseEncoderType(const _RTC_VIDEO_ENCODER_PARAMS &p)
{
    u32 type = ZEB_V_CODEC_H264_SW_ENC;
    if (p.uiCodecFlag == 0 && p.bHardEncoder != 0 && !(p.uiWidth == 160 && p.uiHeight == 90)) {
        type = ZEB_V_CODEC_H264_HW_ENC;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "CODEC_TYPE:%d", type);
    return type;
}

u32 CRTCVideoEncoder::SetEncoderParams(const _RTC_VIDEO_ENCODER_PARAMS &p)
{
    // Holds the request, not the outcome: a 160x90 layer that asked for hardware runs in software,
    // yet IsHardEncoder still returns 1.
    m_bHardEncoder = p.bHardEncoder;
    ZEB_V_ENCODER_PARAMS rec;
    // Fields not filled below reach the engine as zero.
    memset(&rec, 0, sizeof(rec));
    // 1 to 14 are the ids a one-byte RTP header extension can use; 0 is padding and 15 is
    // reserved. A refused attribute is only logged and the setup goes on.
    if (p.uiHarqId >= 1 && p.uiHarqId <= 14 && p.uiCodecFlag == 0) {
        rec.uiHarqFlag = 1;
        u8 id = static_cast<u8>(p.uiHarqId);
        u32 r = ZEB_V_Encoder_SetHighExtAttribute(m_hEncoder, ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID, &id, 1);
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "OpenEncoder failed. ret:%d", r);
        }
    }
    rec.uiCodecType = ChooseEncoderType(p);
    // The set supplies both the ladder and the rates, so no parameter record is sent without it.
    if (p.pResSet == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "OpenEncoder failed. pResSet is null");
        return RTCV_UP_PART_FAILED;
    }
    const tagMEDIA_S_SVC_RESOLUTION_SET &set = *p.pResSet;
    rec.auiWord1[0] = 2;
    rec.auiWord1[1] = 2;
    rec.uiPayloadType = p.uiPayloadType;
    rec.auiWord7[0] = 2;
    rec.auiWord7[1] = 1;
    // The count comes from the caller and may exceed the table, so it is bounded before any row is
    // read.
    u32 rows = std::min<u32>(set.ulDataRateNum, STRATEGY_MAX_RATE_ROW_NUM);
    // A second bound for the engine record. Three rows fill slots 0, 1, 2 from rows 2, 1, 0. When
    // this limit cuts, the rows from index n onward are left out.
    u32 n = std::min<u32>(rows, ZEB_V_ENC_CONFIG_MAX);
    rec.uiConfigCount = n;
    for (u32 i = 0; i < n; ++i) {
        // Slot 1 takes row n-1: the engine reads the smallest size first.
        const tagMEDIA_S_SVC_RESOLUTION_DATARATE &r = set.astDataRate[n - 1 - i];
        rec.astConfig[i] = {r.usWidth, r.usHeight, r.usMinFrameRate, r.usMaxFrameRate};
        MEDIA_LOG(MEDIA_LOG_INFO, "index:%d uiHeight:%u, uiWidth:%u, uiMaxFrameRate:%u, uiMinFrameRate:%u", i,
                  r.usHeight, r.usWidth, r.usMaxFrameRate, r.usMinFrameRate);
    }
    rec.uiKeyFrameInterval = p.uiKeyFrameInterval;
    rec.uiWidth = p.uiWidth;
    rec.uiHeight = p.uiHeight;
    rec.fFrameRate = p.fFrameRate;
    // Only the target is capped; the maximum and send rates keep the set's full value. A
    // usDataRate of 2000 gives 1536, 2000 and 2000, while 800 gives 800 for all three.
    rec.uiBitRate = std::min<u32>(set.usDataRate, kMaxTargetKbps);
    rec.uiMaxBitRate = set.usDataRate;
    rec.uiSendBitRate = set.usDataRate;
    rec.uiMtu = p.uiMTU;
    rec.uiWord27 = 30;
    MEDIA_LOG(MEDIA_LOG_INFO, "uiWidth:%u, uiHeight:%u, fFrameRate:%f, uiMaxBitRate:%u, uiBitRate:%u, uiSendBitRate:%u",
              rec.uiWidth, rec.uiHeight, static_cast<double>(rec.fFrameRate), rec.uiMaxBitRate, rec.uiBitRate,
              rec.uiSendBitRate);
    u32 ret = ZEB_V_Encoder_SetParams(m_hEncoder, &rec);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetParams:ret(%d)", ret);
        return ret;
    }
    ZEB_V_QUALITY_MODE_PARAMS q;
    memset(&q, 0, sizeof(q));
    u32 qn = rows < 8 ? rows : ZEB_V_ENC_CONFIG_MAX;
    q.usCount = static_cast<u16>(qn);
    for (u32 i = 0; i < qn; ++i) {
        // Also read from the last row to the first, so the bitrate ranges run in the same
        // direction as the ladder above: with three rows, entry 0 holds the range of row 2.
        const tagMEDIA_S_SVC_RESOLUTION_DATARATE &r = set.astDataRate[qn - 1 - i];
        q.astEntry[i] = {r.usMinDataRate, r.usMaxDataRate};
    }
    ret = ZEB_V_Encoder_SetQulityModeParams(m_hEncoder, 1, &q);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetQulityModeParams:ret(%d)", ret);
    }
    return ret;
}

u32 CRTCVideoEncoder::SetFecParams()
{
    ZEB_V_FEC_PARAMS fec{5.0f, 1};
    u32 ret = ZEB_V_Encoder_SetFecParams(m_hEncoder, &fec);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetFecParams:ret(%d)", ret);
    }
    return ret;
}

u32 CRTCVideoEncoder::SetChrParams()
{
    ZEB_V_CHR_PARAMS chr{{33, 5, 18}};
    u32 ret = ZEB_V_Encoder_SetChrParams(m_hEncoder, &chr);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetChrParams:ret(%d)", ret);
    }
    return ret;
}

u32 CRTCVideoEncoder::SetEncoder264Params()
{
    ZEB_V_H264_PARAMS h{{1, 1, 100, 1, 0, 4, 0, 0, 0, 1, 0}};
    u32 ret = ZEB_V_Encoder_SetH264Params(m_hEncoder, &h);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetH264Params:ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    return 0;
}

u32 CRTCVideoEncoder::SetPreProcessParams(_ZEB_V_PRE_PROCESS_PARAMS &params)
{
    u32 ret = ZEB_V_Encoder_SetPreProcessParams(m_hEncoder, &params);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetPreProcessParams:ret(%d)", ret);
    }
    return ret;
}

// Gives the engine one envelope around all rows: the highest maximum and the lowest minimum, for
// bitrate and for frame rate. Rows of 800 to 2000 kbps and 100 to 400 kbps yield 100 to 2000 kbps,
// so adaptation can move across the whole ladder and not just within one step.
u32 CRTCVideoEncoder::SetArsParams(const tagMEDIA_S_SVC_RESOLUTION_SET &set)
{
    ZEB_V_ARS_PARAMS a;
    memset(&a, 0, sizeof(a));
    a.bCtrlResolution = 1;
    a.bMotiondetect = 1;
    a.bCtrlFrameRate = 1;
    a.bCtrlFec = 1;
    a.bDataShaping = 0;
    u32 rows = std::min<u32>(set.ulDataRateNum, STRATEGY_MAX_RATE_ROW_NUM);
    // Row 0 starts the limits even for an empty set (all zero then).
    a.uiMaxKbps = set.astDataRate[0].usMaxDataRate;
    a.uiMinKbps = set.astDataRate[0].usMinDataRate;
    a.uiMaxFrameRate = set.astDataRate[0].usMaxFrameRate;
    a.uiMinFrameRate = set.astDataRate[0].usMinFrameRate;
    // Starts at 1 because row 0 is already in the limits; with one row or none they stay as row 0
    // gave them.
    for (u32 i = 1; i < rows; ++i) {
        const tagMEDIA_S_SVC_RESOLUTION_DATARATE &r = set.astDataRate[i];
        a.uiMaxKbps = std::max<u32>(a.uiMaxKbps, r.usMaxDataRate);
        a.uiMinKbps = std::min<u32>(a.uiMinKbps, r.usMinDataRate);
        a.uiMaxFrameRate = std::max<u32>(a.uiMaxFrameRate, r.usMaxFrameRate);
        a.uiMinFrameRate = std::min<u32>(a.uiMinFrameRate, r.usMinFrameRate);
    }
    MEDIA_LOG(MEDIA_LOG_INFO,
              "ZEB_V_Encoder_SetArsParams, hEncChannel:%p, bEnableArs:%d, bCtrlResolution:%d, bCtrlFrameRate:%d, "
              "bCtrlFec:%d, bitrate scope[%u, %u], framerate scope[%u, %u], bDataShaping:%d, bMotiondetect:%d",
              m_hEncoder, 1, a.bCtrlResolution, a.bCtrlFrameRate, a.bCtrlFec, a.uiMinKbps, a.uiMaxKbps,
              a.uiMinFrameRate, a.uiMaxFrameRate, a.bDataShaping, a.bMotiondetect);
    u32 ret = ZEB_V_Encoder_SetArsParams(m_hEncoder, 1, &a);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetArsParams:ret(%d)", ret);
    }
    return ret;
}

// Two engine settings behind one result: RTCP first, then retransmission. Either refusal returns
// RTCV_UP_PART_FAILED, and an RTCP setting already made is not undone when the second one fails.
u32 CRTCVideoEncoder::SetRtcpParams(u32 bEnableTmmbr)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_SetRtcpParams hEncoder:%p, bEnableTmmbr:%d", m_hEncoder, bEnableTmmbr);
    ZEB_V_RTCP_PARAMS r;
    memset(&r, 0, sizeof(r));
    r.uiRtcpEnable = 1;
    r.bEnableTmmbr = bEnableTmmbr;
    u32 ret = ZEB_V_Encoder_SetRtcpParams(m_hEncoder, &r);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetRtcpParams:ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    ret = ZEB_V_Encoder_SetArqParams(m_hEncoder, kRetransmitValue);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetArqParams:ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    return 0;
}

// The SSRC is remembered only after the engine took it, so GetLocalSsrc does not report a refused
// one. params is read here as well and must not be null.
u32 CRTCVideoEncoder::SetLocalSSRC(const _ZEB_V_SSRC_PARAMS *params)
{
    u32 ret = ZEB_V_Encoder_SetLocalSSRC(m_hEncoder, params);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetLocalSSRC:ret(%d)", ret);
        return ret;
    }
    m_uiLocalSsrc = params->uiSsrc;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_SetLocalSSRC ok, ssrc(%u)", m_uiLocalSsrc);
    return 0;
}

u32 CRTCVideoEncoder::SetFirResponseInterval(u32 ms)
{
    if (ms == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SetFirResponseInterval 0");
        return RTCV_UP_PART_FAILED;
    }
    u32 ret = ZEB_V_Encoder_SetFirResponseInterval(m_hEncoder, ms);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetFirResponseInterval:ret(%d)", ret);
    }
    return ret;
}

u32 CRTCVideoEncoder::SetHighExtAttribute(u32 attr, const void *value, u32 len)
{
    return ZEB_V_Encoder_SetHighExtAttribute(m_hEncoder, attr, value, len);
}

// A refused start ends the channel: the handle is deleted and cleared, and the object cannot be
// started again. Code that closes it later has to test GetHandle before calling Delete.
u32 CRTCVideoEncoder::Start()
{
    u32 ret = ZEB_V_Encoder_Start(m_hEncoder);
    if (ret == 0) {
        m_bStarted = 1;
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Start ret(%d)", ret);
    u32 del = ZEB_V_Encoder_Delete(m_hEncoder);
    if (del != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Delete ret(%d)", del);
    }
    m_hEncoder = nullptr;
    return RTCV_UP_PART_FAILED;
}

u32 CRTCVideoEncoder::Stop()
{
    // Reported as success so that a layer whose start failed can still go through the normal
    // close.
    if (m_bStarted == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Stop not start");
        return 0;
    }
    u32 ret = ZEB_V_Encoder_Stop(m_hEncoder);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Stop ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    // Cleared only after the engine agreed; a failed stop leaves the channel marked as started.
    m_bStarted = 0;
    return 0;
}

// The unsent-packet callback is taken off first, with the user value it was registered under, so
// it is no longer set while the channel goes down. If the engine refuses the delete, handle and
// started flag stay as they were and the call can be repeated.
u32 CRTCVideoEncoder::Delete()
{
    (void)ZEB_V_Encoder_SetUnsentPktCallBack(m_hEncoder, m_ulUser, nullptr);
    u32 ret = ZEB_V_Encoder_Delete(m_hEncoder);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Delete ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_Delete ok ssrc(%u) hEncoder(%p)", m_uiLocalSsrc, m_hEncoder);
    m_hEncoder = nullptr;
    m_bStarted = 0;
    return 0;
}
