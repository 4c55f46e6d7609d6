/*
 * Runs one receiving engine channel for a remote audio stream. UpdateStream creates the channel
 * when needed, then sets codecs, transport and SRTP before it starts sending and receiving.
 * Packets from the network enter through RecvPacket and go to the engine, while the engine hands
 * its own packets to AudioDecoderSendProc, which passes on RTCP alone. All steps share the channel
 * number, so the channel has to exist first and is deleted last.
 */
#include "rtc_audio_downstream.h"

#include "media_global.h"

namespace {
// Shared by all down streams of the process, so the packet numbers in the log are not per stream.
tagAudioPktLog g_recvDownLog;
tagAudioPktLog g_sendDownLog;
}  // namespace

CRTCAudioDownStream::CRTCAudioDownStream(u32 sessionId, u32 ssrc, u32 upSsrc, PFN_MEDIA_SEND_PKT_CB cb,
                                         std::shared_ptr<CRTCAudioCoder> coder)
    : CRTCAudioStream(AUDIO_STREAM_DOWN, sessionId, ssrc, cb, std::move(coder)), m_uiUpStreamSsrc(upSsrc)
{
}

// A channel number of -1 means none exists. That makes repeated updates reuse the channel, and a
// failed creation leaves -1 so the next update tries again.
void CRTCAudioDownStream::CreateChannel()
{
    if (m_iChannel != -1) {
        return;
    }
    int ch = -1;
    // The down channel's RTCP goes out under the local up-stream SSRC.
    int ret = ZEB_CreateChannel(&ch, m_uiUpStreamSsrc);
    if (ret == 0) {
        m_iChannel = ch;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_CreateChannel ok. channel(%d), m_uiUpStreamSsrc(%d)", m_iChannel,
                  static_cast<int>(m_uiUpStreamSsrc));
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_CreateChannel");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_CreateChannel err");
    }
}

void CRTCAudioDownStream::UpdateStream(u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp)
{
    CreateChannel();
    SetupCodec(ENCODER_DOWN);
    SetupCodec(DECODER_DOWN);
    // Registers this object as the callback's user pointer, so it must outlive the channel's use
    // of it.
    int ret = ZEB_SetSendTransport(m_iChannel, AudioDecoderSendProc, this);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSendTransport ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSendTransport");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetSendTransport err");
    }
    SetSrtp(srtpOn, &srtp);
    ret = ZEB_SetChannelDataType(m_iChannel, 1);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetChannelDataType ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetChannelDataType");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetChannelDataType err");
    }
    SetRedundantInfo(m_pCoder.get());
    // Started last, so that no packet passes before codecs, transport and SRTP have been set.
    StartSend();
    StartRecv();
}

// Stops listening and playout before the delete, which makes the channel number invalid.
void CRTCAudioDownStream::CloseStream()
{
    int ret = ZEB_StopListen(m_iChannel);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StopListen channel(%d) ret(%d)", m_iChannel, ret);
    SetSrtp(0, nullptr);
    ret = ZEB_StopPlayout(m_iChannel);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StopPlayout channel(%d) ret(%d)", m_iChannel, ret);
    ret = ZEB_DeleteChannel(m_iChannel);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DeleteChannel channel(%d) ret(%d)", m_iChannel, ret);
}

void CRTCAudioDownStream::RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    u32 num = 0;
    bool log = g_recvDownLog.Tick(num);
    if (log) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "recv down: channel(%d) Ssrc(0x%x) pktNum(%d) pktType(%d) uiLen(%d)",
                  m_iChannel, m_uiStreamSSrc, static_cast<int>(num), static_cast<int>(type),
                  static_cast<int>(length));
    }
    // Stays -1 for packet types other than RTP and RTCP, which are dropped.
    int ret = -1;
    if (type == RTC_MEDIA_PKT_AUDIO_RTP || type == RTC_MEDIA_PKT_AUDIO_RTCP) {
        ret = ZEB_PacketRecvEX(m_iChannel, data, static_cast<int>(length), static_cast<int>(type));
    }
    // Errors are logged only for packets the counter picked, so a steady failure can't flood the
    // log.
    if (ret != 0 && log) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_PacketRecvEX(%d)", ret);
    }
}

int CRTCAudioDownStream::AudioDecoderSendProc(void *user, int channel, const void *data, int length,
                                              _ZEB_PACK_TYPE_ENUM kind)
{
    CRTCAudioDownStream *s = static_cast<CRTCAudioDownStream *>(user);
    if (s == nullptr || !s->EngineSendReady(g_sendDownLog, __func__, channel, length, kind)) {
        return -1;
    }
    // Returning 0 instead of -1 tells the engine the packet was handled.
    if (kind == ZEB_PACK_RTP) {
        return 0;  // a down channel's RTP never leaves
    }
    return s->m_pCallback(s->m_uiSessionId, RTC_MEDIA_PKT_AUDIO_RTCP, static_cast<const char *>(data),
                          static_cast<u32>(length));
}
