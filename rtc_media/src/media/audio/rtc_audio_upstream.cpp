/*
 * Runs the sending channel of a session in the ZEB engine. UpdateStream creates the channel,
 * configures it step by step and then starts it. Encoded packets come back from the engine through
 * a static callback, which receives the stream as its user pointer and passes them to the
 * session's send callback. In the other direction, only RTCP is handed to the engine. CloseStream
 * stops and deletes the channel and must run before the object is destroyed.
 */
#include "rtc_audio_upstream.h"

#include "media_global.h"

namespace {
// Packet counters for logging, one per direction, shared by all up streams of the process rather
// than kept per stream.
tagAudioPktLog g_recvUpLog;
tagAudioPktLog g_sendUpLog;
}  // namespace

CRTCAudioUpStream::CRTCAudioUpStream(u32 sessionId, u32 ssrc, PFN_MEDIA_SEND_PKT_CB cb,
                                     std::shared_ptr<CRTCAudioCoder> coder, u32 rtcpOnly)
    : CRTCAudioStream(AUDIO_STREAM_UP, sessionId, ssrc, cb, std::move(coder)), m_bRtcpOnly(rtcpOnly)
{
}

void CRTCAudioUpStream::CreateChannel()
{
    // An existing channel is kept. If creation fails, m_iChannel stays -1, which the manager reads
    // as no channel when it applies caps.
    if (m_iChannel != -1) {
        return;
    }
    int ch = -1;
    int ret = ZEB_CreateChannel(&ch, m_uiStreamSSrc);
    if (ret == 0) {
        m_iChannel = ch;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_CreateChannel ok. channel(%d), m_uiStreamSSrc(%d)", m_iChannel,
                  static_cast<int>(m_uiStreamSSrc));
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_CreateChannel");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_CreateChannel err");
    }
}

void CRTCAudioUpStream::SetSendTransport()
{
    // The engine keeps this as the user pointer, so the stream must outlive its channel.
    int ret = ZEB_SetSendTransport(m_iChannel, AudioEncoderSendProc, this);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSendTransport ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSendTransport");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetSendTransport err");
    }
}

void CRTCAudioUpStream::SetChannelDataType()
{
    int ret = ZEB_SetChannelDataType(m_iChannel, m_bRtcpOnly == 1 ? 1 : 0);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetChannelDataType ok. channel(%d), m_bRtcpOnly(%d)", m_iChannel,
                  static_cast<int>(m_bRtcpOnly));
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetChannelDataType");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetChannelDataType err");
    }
}

void CRTCAudioUpStream::EnableRtpExtension()
{
    int ret = ZEB_EnableRtpExtension(m_iChannel, 1);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_EnableRtpExtension ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_EnableRtpExtension");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_EnableRtpExtension err");
    }
}

// The channel comes first because the other steps use its number. Sending and receiving start
// last, so that transport, codec, SRTP and data type are set before packets flow. Failures in the
// steps of this class are logged and do not stop the sequence.
void CRTCAudioUpStream::UpdateStream(u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp)
{
    CreateChannel();
    SetSendTransport();
    SetupCodec(ENCODER_UP);
    SetSrtp(srtpOn, &srtp);
    SetChannelDataType();
    EnableRtpExtension();
    SetRedundantInfo(m_pCoder.get());
    StartSend();
    StartRecv();
}

// Sending stops first and SRTP is removed while the channel still exists; deletion comes last.
// m_iChannel keeps its number, so the stream is meant to be destroyed afterwards, as the manager
// does.
void CRTCAudioUpStream::CloseStream()
{
    int ret = ZEB_StopSend(m_iChannel);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StopSend channel(%d) ret(%d)", m_iChannel, ret);
    SetSrtp(0, nullptr);
    ret = ZEB_DeleteChannel(m_iChannel);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DeleteChannel channel(%d) ret(%d)", m_iChannel, ret);
}

void CRTCAudioUpStream::RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    u32 num = 0;
    bool log = g_recvUpLog.Tick(num);
    if (log) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "recv up: channel(%d) Ssrc(0x%x) pktNum(%d) pktType(%d) uiLen(%d)", m_iChannel,
                  m_uiStreamSSrc, static_cast<int>(num), static_cast<int>(type), static_cast<int>(length));
    }
    // Starts as a failure, so a packet that is not RTCP is reported as an error without reaching
    // the engine. The error is logged just for packets picked by Tick, which bounds the log
    // volume.
    int ret = -1;
    if (type == RTC_MEDIA_PKT_AUDIO_RTCP) {
        ret = ZEB_PacketRecvEX(m_iChannel, data, static_cast<int>(length), 1);
    }
    if (ret != 0 && log) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_PacketRecvEX(%d)", ret);
    }
}

// Called by the engine with the pointer given to SetSendTransport. It returns -1 when the stream
// is missing or not ready to send; otherwise the result of the session's callback goes back to the
// engine. Any kind other than ZEB_PACK_RTP is passed on as RTCP.
int CRTCAudioUpStream::AudioEncoderSendProc(void *user, int channel, const void *data, int length,
                                            _ZEB_PACK_TYPE_ENUM kind)
{
    CRTCAudioUpStream *s = static_cast<CRTCAudioUpStream *>(user);
    if (s == nullptr || !s->EngineSendReady(g_sendUpLog, __func__, channel, length, kind)) {
        return -1;
    }
    return s->m_pCallback(s->m_uiSessionId, kind == ZEB_PACK_RTP ? RTC_MEDIA_PKT_AUDIO_RTP : RTC_MEDIA_PKT_AUDIO_RTCP,
                          static_cast<const char *>(data), static_cast<u32>(length));
}
