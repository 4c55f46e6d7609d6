// Feedback decoder channel of an up-stream layer.
#include "rtc_video_decoder.h"

#include <new>

#include "media_global.h"
#include "rtc_video_error.h"

// Wraps one engine decoder handle from creation to deletion and turns engine results into log
// lines and return codes. CreateDecoder yields a handle and its object together or neither. Start
// and Stop keep the started flag in step with the engine, and Delete clears the handle. The
// destructor makes no engine call, so Delete must run before an object that still has a handle is
// destroyed.
CRTCVideoDecoder *CRTCVideoDecoder::CreateDecoder(_ZEB_V_CHANNEL_DATATYPE type)
{
    void *h = nullptr;
    u32 ret = ZEB_V_Decoder_Create(&h, 1, type);
    if (ret != 0 || h == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "CreateDecoder failed. ret:%d", ret);
        return nullptr;
    }
    CRTCVideoDecoder *d = new (std::nothrow) CRTCVideoDecoder(h, type);
    // Without an object nobody would own the engine handle, so it is given back here and the
    // caller gets null.
    if (d == nullptr) {
        (void)ZEB_V_Decoder_Delete(h);
    }
    return d;
}

u32 CRTCVideoDecoder::SetArqParams(u32 value)
{
    u32 ret = ZEB_V_Decoder_SetArqParams(m_hDecoder, value);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_SetArqParams ret(%d)", ret);
    }
    return ret;
}

// A refused start also deletes the engine decoder. GetHandle is null once that delete succeeds,
// and closing code tests it before calling Delete.
u32 CRTCVideoDecoder::Start()
{
    u32 ret = ZEB_V_Decoder_Start(m_hDecoder);
    if (ret == 0) {
        m_bDecStart = 1;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Decoder_Start ok hDecoder(%p)", m_hDecoder);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Start ret(%d)", ret);
    u32 del = ZEB_V_Decoder_Delete(m_hDecoder);
    if (del != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Delete:ret(%d)", del);
        return del;
    }
    m_hDecoder = nullptr;
    // The decoder is gone: the caller learns that the start failed.
    return ret;
}

u32 CRTCVideoDecoder::Stop()
{
    // Stopping a decoder that is not running counts as success, so closing code can call this
    // without checking first.
    if (m_bDecStart == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Stop not start");
        return 0;
    }
    u32 ret = ZEB_V_Decoder_Stop(m_hDecoder);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Stop ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    m_bDecStart = 0;
    return 0;
}

u32 CRTCVideoDecoder::Delete()
{
    u32 ret = ZEB_V_Decoder_Delete(m_hDecoder);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Delete ret(%d)", ret);
        return RTCV_UP_PART_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Decoder_Delete ok hDecoder(%p)", m_hDecoder);
    m_hDecoder = nullptr;
    m_bDecStart = 0;
    return 0;
}

u32 CRTCVideoDecoder::SetAssignedTMMBR(u32 kbps)
{
    u32 ret = ZEB_V_Decoder_SetAssignedTMMBR(m_hDecoder, kbps);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_SetAssignedTMMBR ret(%d) tmmbr:%d", ret, kbps);
        return RTCV_UP_PART_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Decoder_SetAssignedTMMBR ok handle(%p) tmmbr:%d", m_hDecoder, kbps);
    return 0;
}

u32 CRTCVideoDecoder::InputPacket(const u8 *data, s32 length, u32 kind)
{
    // Must come before the cast: a length of -1 would turn into 4294967295.
    if (length <= 0) {
        return RTCV_UP_PART_FAILED;
    }
    u32 ret = ZEB_V_Decoder_InputPacket(m_hDecoder, data, static_cast<u32>(length), kind);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_InputPacket error(ret:%d) for rtcp", ret);
        return RTCV_UP_PART_FAILED;
    }
    return 0;
}
