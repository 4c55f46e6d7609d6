/*
 * Builds, feeds and tears down the receiving side of one remote video stream. Adding a stream
 * stores its SSRC and size, creates a receiver encoder and a decoder, connects and starts them,
 * and then puts a render on the decoder. The callbacks must be set before that, because they are
 * handed to the engine while the coders are created. Packets reach the decoder through InputPacket
 * once the started flag is set. Removal runs the other way: the slot is closed to packets first,
 * then the render stops, and the coders are deleted last. One lock keeps feeding and decoder
 * deletion apart.
 */
#include "rtc_video_downstream.h"

#include <cstring>

#include "rtc_video_error.h"

namespace {

// A step that fails returns RTCV_DOWN_STREAM_FAILED.
const u32 kMaxJbDepthMs = 2500;
const u32 kFirMethod = 1;
const u32 kAntiLossMode = 30;
const u32 kHarqAttr = ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID;  // 101
// Registering and deregistering both walk this list, so an id added here is covered in both
// directions.
const u32 kDecoderMsgs[] = {ZEB_V_MSG_DECODE_SIZE_CHANGED, ZEB_V_MSG_IDR_RECIEVE, ZEB_V_MSG_IDR_REQUEST};

// The engine hands this value back in its callbacks, so the object must stay alive at the same
// address while anything is registered.
u64 UserOf(CRTCVideoDownStream *ds)
{
    return static_cast<u64>(reinterpret_cast<uintptr_t>(ds));
}

}  // namespace

CRTCVideoDownStream::CRTCVideoDownStream(void *owner)
    : m_bDecodeSizeReported(0), m_ulRtpFed(0), m_ulRtcpFed(0), m_ulNotStarted(0), m_ulRtcpDiscarded(0),
      m_uiSrtpFailures(0), m_uiLastRoc(0), m_ulKeyRequests(0), m_uiSsrc(0), m_uiWidth(0), m_uiHeight(0),
      m_uiWord20(0), m_hEncoder(nullptr), m_bEncStart(0), m_bEncConnect(0), m_hDecoder(nullptr), m_bDecStart(0),
      m_render(), m_pOwner(owner), m_stCallbacks()
{
}

CRTCVideoDownStream::~CRTCVideoDownStream() = default;  // the render stops itself

// The struct is copied, so the caller's may go away. A later change reaches the engine only when
// the callbacks are registered again, not on coders already running.
u32 CRTCVideoDownStream::RTCSetDownStreamCallBackFunc(const tagRTCV_CALLBACK_FUNC *funcs)
{
    if (funcs == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "in_pfnCallBackFunc is null!");
        return RTCV_DOWN_STREAM_FAILED;
    }
    m_stCallbacks = *funcs;
    return 0;
}

// The SSRC decides how much is done: a new one creates the coders, while the one already held goes
// straight to the render part, where a changed view can be applied to the running stream.
u32 CRTCVideoDownStream::RTCAddDownStream(const tagMEDIA_DOWN_STREAM_WND *wnd, const tagRTCV_DEC_PARAM *dec)
{
    if (wnd == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "in_pDownStreamParam is null!");
        return RTCV_DOWN_STREAM_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "create down stream(%u) Enter", wnd->uiSsrc);
    if (wnd->uiSsrc == 0 || wnd->uiWidth == 0 || wnd->uiHeight == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Fields of in_pDownStreamParam error, %d %u*%u!", static_cast<int>(wnd->uiSsrc),
                  wnd->uiWidth, wnd->uiHeight);
        return RTCV_DOWN_STREAM_FAILED;
    }
    // For an SSRC already held, the size in wnd and the whole of dec are ignored;
    // RTCUpdateDownStream is the way to change the size.
    if (wnd->uiSsrc != GetSsrc()) {
        m_uiWidth = wnd->uiWidth;
        m_uiHeight = wnd->uiHeight;
        m_uiWord20 = wnd->uiWord20;
        // Size and SSRC have to be stored before the coders are created, since those steps read
        // them from the members. In an empty slot, packets are still refused at this point because
        // the decoder is not marked as started.
        m_uiSsrc.store(wnd->uiSsrc, std::memory_order_release);
        // Without dec no payload types are set and the main SSRC is 0; creation still goes on.
        u16 count = dec != nullptr ? dec->usCount : 0;
        if (count > MEDIA_VIDEO_DECODER_MAX) {
            count = MEDIA_VIDEO_DECODER_MAX;
        }
        if (CreateDownStreamCoder(dec != nullptr ? dec->uiMainSsrc : 0, count,
                                  dec != nullptr ? dec->pusPayloadTypes : nullptr,
                                  dec != nullptr ? dec->pusProtocols : nullptr) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "create down stream coder failed");
            return RTCV_DOWN_STREAM_FAILED;
        }
    }
    // All three conditions are needed: the same view with a stopped render or decoder still has
    // work to do below.
    if (wnd->ulView == m_render.getWindowHandle() && m_render.IsRenderStarted() != 0 && IsDecStart() != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "render is not changed, do nothing for downstream(%u)", wnd->uiSsrc);
        return 0;
    }
    // A zero view means no render is set up, yet the stream is still received and decoded.
    if (wnd->ulView != 0) {
        tagMEDIA_VIDEO_RENDER_INFO info{};
        info.ulWindow = wnd->ulView;
        info.ucDisplayType = static_cast<u8>(wnd->uiDisplayType);
        info.ucMirrorType = static_cast<u8>(wnd->uiMirrorType);
        info.ucRotateType = static_cast<u8>(wnd->uiRotateType);
        (void)m_render.SetRenderInfo(&info);
        // A render that fails to start is only logged, so packets keep flowing into the decoder
        // and a later call can start the render again.
        if (m_render.EnableRender(m_hDecoder) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>render of downstream(%u) not started", wnd->uiSsrc);
        }
    }
    if (IsDecStart() == 0 && m_hDecoder != nullptr) {
        u32 del = StartDecoder(__func__);
        if (del != 0) {
            return del;
        }
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "add down stream ok");
    return 0;
}

// Handles and a connection left by an earlier attempt are reused, so each step first tests what
// already exists. A running decoder ends the call at once with success, leaving its parameters as
// they are.
u32 CRTCVideoDownStream::CreateDownStreamCoder(u32 mainSsrc, u16 count, const u16 *payloadTypes,
                                               const u16 *protocols)
{
    if (IsDecStart() != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "stream working....");
        return 0;
    }
    u32 ret = 0;
    if (m_hEncoder == nullptr) {
        ret = ZEB_V_Encoder_Create(&m_hEncoder, 1, ZEB_V_CHANNEL_RECEIVER);
        if (ret != 0 || m_hEncoder == nullptr) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>>ZEB_V_Encoder_Create:ret(%d)!", static_cast<int>(ret));
            // The handle is cleared even if the engine wrote something to it, since later code
            // takes non-null as a usable encoder.
            m_hEncoder = nullptr;
            return RTCV_DOWN_STREAM_FAILED;
        }
    }
    ret = ZEB_V_Encoder_SetPktCallBack(m_hEncoder, UserOf(this), m_stCallbacks.pfnPktCb);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_SetPktCallBack:ret(%d)", ret);
    (void)RegisterLocalTmmbrCallback();
    // The result can be ignored because a decoder that was not created leaves a null handle, which
    // the connect step or the FIR step below turns into a failure. Settings or messages refused by
    // the engine do not stop the stream.
    if (m_hDecoder == nullptr) {
        (void)CreateRTPDecoder();
    }
    (void)RegisterSVCFrameCallbak();
    if (EngineEncoderConnect() != 0) {
        return RTCV_DOWN_STREAM_FAILED;
    }
    (void)DecoderSetRtcpParams();
    // The null test is not covered by the connect step: that one returns early when the connected
    // flag is already set, without looking at the decoder.
    if (m_hDecoder == nullptr || ZEB_V_Decoder_SetFirParams(m_hDecoder, kFirMethod) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "fail to  set rtcp params for downstream(%u)!", GetSsrc());
        return RTCV_DOWN_STREAM_FAILED;
    }
    if (SetRemoteVideoParams(count, payloadTypes, protocols) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "SetRemoteVideoParamsNew for downstream(%u)!", GetSsrc());
        return RTCV_DOWN_STREAM_FAILED;
    }
    const u8 harqId = 1;
    ret = ZEB_V_Decoder_SetHighExtAttribute(m_hDecoder, kHarqAttr, &harqId, sizeof(harqId));
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_SetHighExtAttribute:ret(%d)", ret);
    // The encoder gets two SSRCs: that of the received stream and that of our largest up-stream
    // layer, which is 0 when no layer is open or dec was null.
    _ZEB_V_SSRC_PARAMS ssrc{};
    ssrc.uiSsrc = GetSsrc();
    ssrc.uiSenderSsrc = mainSsrc;
    ret = ZEB_V_Encoder_SetLocalSSRC(m_hEncoder, &ssrc);
    if (ret != 0) {
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_SetLocalSSRC:ret(%d)", ret);
        return RTCV_DOWN_STREAM_FAILED;
    }
    // Success sets the started flag, so socket threads can feed packets from here on, even before
    // the encoder has started.
    ret = StartDecoder(__func__);
    if (ret != 0) {
        return ret;
    }
    ret = ZEB_V_Encoder_Start(m_hEncoder);
    if (ret != 0) {
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_Start:ret(%d)", ret);
        // The connection is undone while the encoder still exists. Clearing the flag and the
        // handle keeps ReleaseDownStreamCoder from using the deleted encoder.
        if (m_bEncConnect != 0) {
            (void)ZEB_V_Encoder_Disconnect(m_hEncoder);
            m_bEncConnect = 0;
        }
        (void)ZEB_V_Encoder_Delete(m_hEncoder);
        m_hEncoder = nullptr;
        return RTCV_DOWN_STREAM_FAILED;
    }
    // Set only after a successful start, because ReleaseDownStreamCoder stops the encoder only
    // when this is 1.
    m_bEncStart = 1;
    MEDIA_LOG(MEDIA_LOG_INFO, "<<<<create down coder(%u) Leave", GetSsrc());
    return 0;
}

u32 CRTCVideoDownStream::StartDecoder(const char *func)
{
    u32 ret = ZEB_V_Decoder_Start(m_hDecoder);
    if (ret == 0) {
        // The release store comes after the handle was written, so a thread that reads 1 with
        // acquire also sees the handle.
        m_bDecStart.store(1, std::memory_order_release);
        return 0;
    }
    (void)RTCReportZebInterfaceError(MEDIA_LOG_INDEX_VIDEO, "err>ZEB_V_Decoder_Start:ret(%d)", static_cast<s32>(ret),
                                     func, static_cast<u32>(__LINE__));
    // InputPacket uses the handle under this lock, so the delete waits for a packet being fed, and
    // the next one finds null.
    MediaLocker lock(m_slotLock);
    u32 del = ZEB_V_Decoder_Delete(m_hDecoder);
    m_hDecoder = nullptr;
    return del;
}

// Only a failed creation or a refused message registration is returned as an error; refused
// settings are reported and the decoder is kept. The messages are registered last because they are
// bound to the decoder handle.
u32 CRTCVideoDownStream::CreateRTPDecoder()
{
    u32 ret = ZEB_V_Decoder_Create(&m_hDecoder, 1, ZEB_V_CHANNEL_MEDIA);
    if (ret != 0 || m_hDecoder == nullptr) {
        // The engine may return 0 and still give no handle; the report then shows the failure code
        // instead of a misleading 0.
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_Create:ret(%d)", ret != 0 ? ret : RTCV_DOWN_STREAM_FAILED);
        m_hDecoder = nullptr;
        return RTCV_DOWN_STREAM_FAILED;
    }
    ZEB_V_STG_PARAMS stg{0, 0};
    ret = ZEB_V_Decoder_SetSTGParam(m_hDecoder, 0, &stg);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_SetSTGParam:ret(%d)", ret);
    ZEB_V_JB_PARAMS jb{0, kMaxJbDepthMs};
    ret = ZEB_V_Decoder_SetJBParam(m_hDecoder, &jb);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_SetJBParam:ret(%d)", ret);
    ZEB_V_CHR_PARAMS chr{{33, 5, 25}};
    ret = ZEB_V_Decoder_SetChrParams(m_hDecoder, &chr);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_SetChrParams:ret(%d)", ret);
    MEDIA_LOG(MEDIA_LOG_INFO, "set hDecChannel(%p) stgEnable(%d) uiFrameBuildDelay(%d) uiMaxJbDepth(%d)", m_hDecoder,
              static_cast<int>(stg.uiEnable), static_cast<int>(stg.uiDelay), static_cast<int>(jb.uiMaxDepth));
    return RegisterSVCZebMsgCallback();
}

// The bitrate report is registered with a null channel, not with the decoder. It can therefore be
// set before a decoder exists and removed when there is none.
u32 CRTCVideoDownStream::RegisterLocalTmmbrCallback()
{
    u32 ret = ZEB_V_Engine_SetMsgCallback(UserOf(this), ZEB_V_MSG_BITRATE_REPORT, nullptr, m_stCallbacks.pfnMsgCb);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_SetMsgCallback(bitrate report):ret(%d)", ret);
    return ret;
}

u32 CRTCVideoDownStream::DeRegisterLocalTmmbrCallback()
{
    u32 ret = ZEB_V_Engine_SetMsgCallback(UserOf(this), ZEB_V_MSG_BITRATE_REPORT, nullptr, nullptr);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_SetMsgCallback(bitrate report off):ret(%d)", ret);
    return ret;
}

// These messages are bound to the decoder handle, so the decoder must exist. The first refusal
// ends the loop, and ids registered before it stay registered.
u32 CRTCVideoDownStream::RegisterSVCZebMsgCallback()
{
    for (u32 id : kDecoderMsgs) {
        u32 ret = ZEB_V_Engine_SetMsgCallback(UserOf(this), id, m_hDecoder, m_stCallbacks.pfnMsgCb);
        if (ret != 0) {
            RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_SetMsgCallback:ret(%d)", ret);
            return RTCV_DOWN_STREAM_FAILED;
        }
    }
    return 0;
}

// A null callback switches a message off. It needs the live handle, so it has to run before the
// decoder is deleted.
u32 CRTCVideoDownStream::DeRegisterSVCZebMsgCallback()
{
    for (u32 id : kDecoderMsgs) {
        u32 ret = ZEB_V_Engine_SetMsgCallback(UserOf(this), id, m_hDecoder, nullptr);
        if (ret != 0) {
            RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_SetMsgCallback(off):ret(%d)", ret);
            return RTCV_DOWN_STREAM_FAILED;
        }
    }
    return 0;
}

u32 CRTCVideoDownStream::RegisterSVCFrameCallbak()
{
    // The output hook is optional: without a callback there is nothing to do, and that counts as
    // success.
    if (m_stCallbacks.pfnOutputCb == nullptr || m_hDecoder == nullptr) {
        return 0;
    }
    u32 ret = ZEB_V_DFX_SetHookCallback(m_hDecoder, GetSsrc(), ZEB_V_HOOK_DECODER_OUTPUT, m_stCallbacks.pfnOutputCb);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_DFX_SetHookCallback:ret(%d)", ret);
    return ret;
}

u32 CRTCVideoDownStream::DeRegisterSVCFrameCallbak()
{
    if (m_stCallbacks.pfnOutputCb == nullptr || m_hDecoder == nullptr) {
        return 0;
    }
    u32 ret = ZEB_V_DFX_SetHookCallback(m_hDecoder, GetSsrc(), ZEB_V_HOOK_DECODER_OUTPUT, nullptr);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_DFX_SetHookCallback(off):ret(%d)", ret);
    return ret;
}

// The flag makes a repeated call harmless, and it tells the release code whether there is a
// connection to undo.
u32 CRTCVideoDownStream::EngineEncoderConnect()
{
    if (m_bEncConnect != 0) {
        return 0;
    }
    if (m_hDecoder == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>no decoder to connect for downstream(%u)", GetSsrc());
        return RTCV_DOWN_STREAM_FAILED;
    }
    u32 ret = ZEB_V_Encoder_Connect(m_hEncoder, m_hDecoder);
    if (ret != 0) {
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_Connect:ret(%d)", ret);
        return RTCV_DOWN_STREAM_FAILED;
    }
    m_bEncConnect = 1;
    return 0;
}

// The caller ignores this result, so a stream whose RTCP settings are refused still starts.
u32 CRTCVideoDownStream::DecoderSetRtcpParams()
{
    ZEB_V_RTCP_PARAMS p{};
    p.uiRtcpEnable = 1;
    p.bEnableTmmbr = 1;
    u32 ret = ZEB_V_Encoder_SetRtcpParams(m_hEncoder, &p);
    RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_SetRtcpParams:ret(%d)", ret);
    return ret;
}

u32 CRTCVideoDownStream::SetRemoteVideoParams(u16 count, const u16 *payloadTypes, const u16 *protocols)
{
    // A count of 0 succeeds before the arrays are looked at, so null pointers are fine in that
    // case only.
    if (count == 0) {
        return 0;
    }
    if (payloadTypes == nullptr || protocols == nullptr) {
        return RTCV_DOWN_STREAM_FAILED;
    }
    // Each entry pairs a payload type with a protocol, where only 0 and 2 are known. Payload types
    // 96, 97 with protocols 0, 2 make two engine calls; with protocols 0, 1 the first is set and
    // the second fails the whole call.
    for (u16 i = 0; i < count; ++i) {
        u32 codec;
        if (protocols[i] == 0) {
            codec = ZEB_V_CODEC_H264_SW_DEC;
        } else if (protocols[i] == 2) {
            codec = ZEB_V_CODEC_H264_SW_DEC_ALT;
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>SetRemoteVideoParams fail, decode protocol is invalid: %d %d",
                      static_cast<int>(i), static_cast<int>(protocols[i]));
            return RTCV_DOWN_STREAM_FAILED;
        }
        ZEB_V_DECODER_PARAMS p{};
        p.uiIndex = 0;
        p.uiWord2 = 2;
        p.uiCodecType = codec;
        p.uiWord4 = 0;
        p.uiPayloadType = payloadTypes[i];
        // This is the size stored by RTCAddDownStream, the same for every payload type.
        p.uiWidth = m_uiWidth;
        p.uiHeight = m_uiHeight;
        p.auiWord11[0] = 1;
        p.auiWord11[1] = 1;
        p.uiAntiLossMode = kAntiLossMode;
        u32 ret = ZEB_V_Decoder_SetParams(m_hDecoder, &p);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_SetParams:ret(%d)", static_cast<int>(ret));
            return RTCV_DOWN_STREAM_FAILED;
        }
    }
    return 0;
}

// Changes the render only; the coders are not rebuilt and the decoder keeps the parameters it was
// created with. An unchanged window also returns RTCV_DOWN_STREAM_FAILED, so that value does not
// by itself mean that the stream broke.
u32 CRTCVideoDownStream::RTCUpdateDownStream(const tagMEDIA_DOWN_STREAM_WND *wnd)
{
    if (wnd == nullptr) {
        return RTCV_DOWN_STREAM_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Update Remote Render(window: %u, ssrc: %u, %u*%u %u) start",
              static_cast<u32>(wnd->ulView), wnd->uiSsrc, wnd->uiWidth, wnd->uiHeight, wnd->uiWord20);
    // Filled from the render's current settings first, so that fields not overwritten below keep
    // their values.
    tagMEDIA_VIDEO_RENDER_INFO info{};
    (void)m_render.GetRenderInfo(&info);
    // Display settings count as a change too: a new display type alone would be lost otherwise.
    if (wnd->uiWidth == m_uiWidth && wnd->uiHeight == m_uiHeight && wnd->ulView == m_render.getWindowHandle() &&
        wnd->uiSsrc == GetSsrc() && wnd->uiWord20 == m_uiWord20 && wnd->uiDisplayType == info.ucDisplayType &&
        wnd->uiRotateType == info.ucRotateType && wnd->uiMirrorType == info.ucMirrorType) {
        MEDIA_LOG(MEDIA_LOG_INFO, "not change, nothing to do for ssrc(%u)", wnd->uiSsrc);
        return RTCV_DOWN_STREAM_FAILED;
    }
    m_uiWidth = wnd->uiWidth;
    m_uiHeight = wnd->uiHeight;
    m_uiWord20 = wnd->uiWord20;
    info.ulWindow = wnd->ulView;
    info.ucDisplayType = static_cast<u8>(wnd->uiDisplayType);
    info.ucMirrorType = static_cast<u8>(wnd->uiMirrorType);
    info.ucRotateType = static_cast<u8>(wnd->uiRotateType);
    if (m_render.IsRenderStarted() != 0) {
        // When a restart is needed, the new settings are applied between stop and start, so the
        // render comes up with them. Otherwise they are set on the running render without an
        // interruption.
        if (m_render.ShouldRenderRestart(&info) != 0) {
            (void)m_render.DisableRender();
            (void)m_render.SetRenderInfo(&info);
            return static_cast<u32>(m_render.EnableRender(m_hDecoder));
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "render don't need restarted, just do set param");
        return static_cast<u32>(m_render.SetRenderInfo(&info));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "render is not started, set param and start");
    (void)m_render.SetRenderInfo(&info);
    return static_cast<u32>(m_render.EnableRender(m_hDecoder));
}

// Leaves the slot ready for another RTCAddDownStream: with the SSRC at 0, any valid one counts as
// new. The callbacks stay set. Failures on the way are not returned; the result is 0 in every
// case.
u32 CRTCVideoDownStream::RTCRemoveDownStream()
{
    {
        // From here on the receive path no longer finds or feeds this slot.
        MediaLocker lock(m_slotLock);
        // Getting the lock also means that a packet being fed has finished. It is released before
        // ReleaseDownStreamCoder, which takes it again for the delete.
        m_uiSsrc.store(0, std::memory_order_release);
        m_bDecStart.store(0, std::memory_order_release);
    }
    (void)DeRegisterLocalTmmbrCallback();
    (void)m_render.DisableRender();
    // The render was started on the decoder handle, so it is disabled before that handle is
    // deleted here.
    ReleaseDownStreamCoder();
    m_uiWord20 = 0;
    m_uiWidth = 0;
    m_uiHeight = 0;
    m_hEncoder = nullptr;
    m_hDecoder = nullptr;
    m_bEncStart = 0;
    m_bEncConnect = 0;
    // Reset so that the next stream in this slot reports its first decoded size again. The fed,
    // discarded and key request counters are not cleared and run on across streams.
    m_bDecodeSizeReported.store(0);
    m_uiSrtpFailures.store(0);
    m_uiLastRoc.store(0);
    return 0;
}

// Both coders are stopped and disconnected before either is deleted. Each step tests its handle or
// flag and clears it afterwards, so a half-built pair is handled and a second call does nothing.
void CRTCVideoDownStream::ReleaseDownStreamCoder()
{
    u32 ret;
    if (m_bEncStart != 0 && m_hEncoder != nullptr) {
        ret = ZEB_V_Encoder_Stop(m_hEncoder);
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_Stop:ret(%d)", ret);
        m_bEncStart = 0;
    }
    if (m_hDecoder != nullptr) {
        ret = ZEB_V_Decoder_Stop(m_hDecoder);
        // A decoder that never started refuses the stop: nothing to report.
        (void)ret;
        // The flag goes down first so that new packets are turned away; the callbacks are then
        // removed while the decoder handle is still valid.
        m_bDecStart.store(0, std::memory_order_release);
        (void)DeRegisterSVCFrameCallbak();
        (void)DeRegisterSVCZebMsgCallback();
    }
    if (m_bEncConnect != 0 && m_hEncoder != nullptr) {
        ret = ZEB_V_Encoder_Disconnect(m_hEncoder);
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_Disconnect:ret(%d)", ret);
        m_bEncConnect = 0;
    }
    if (m_hEncoder != nullptr) {
        ret = ZEB_V_Encoder_Delete(m_hEncoder);
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_Delete:ret(%d)", ret);
        m_hEncoder = nullptr;
    }
    if (m_hDecoder != nullptr) {
        // The lock is needed only for the decoder, since InputPacket never touches the encoder.
        MediaLocker lock(m_slotLock);
        ret = ZEB_V_Decoder_Delete(m_hDecoder);
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_Delete:ret(%d)", ret);
        m_hDecoder = nullptr;
    }
}

// The lock is held through the engine call, so the decoder cannot be deleted while it takes the
// packet. If the slot holds SSRC 500, packets given with 500 or 0 are fed and those with 600 are
// refused, which covers a slot reused between lookup and feed.
u32 CRTCVideoDownStream::InputPacket(u32 ssrc, const u8 *data, u32 length, u32 kind)
{
    MediaLocker lock(m_slotLock);
    u32 held = m_uiSsrc.load(std::memory_order_acquire);
    // The started flag is published after the handle (release): read it first.
    if (held == 0 || (ssrc != 0 && ssrc != held) || m_bDecStart.load(std::memory_order_acquire) == 0 ||
        m_hDecoder == nullptr) {
        return RTCV_DOWN_STREAM_FAILED;
    }
    return ZEB_V_Decoder_InputPacket(m_hDecoder, data, length, kind);
}
