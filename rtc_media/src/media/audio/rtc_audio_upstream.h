// The session's up stream: sends the local audio (or only RTCP) under the
// local SSRC.
#ifndef RTC_AUDIO_UPSTREAM_H
#define RTC_AUDIO_UPSTREAM_H

#include "rtc_audio_stream.h"

// Construction just stores its arguments; the engine channel appears with UpdateStream and goes
// with CloseStream.
class CRTCAudioUpStream : public CRTCAudioStream {
public:
    CRTCAudioUpStream(u32 sessionId, u32 ssrc, PFN_MEDIA_SEND_PKT_CB cb, std::shared_ptr<CRTCAudioCoder> coder,
                      u32 rtcpOnly);
    void UpdateStream(u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp) override;
    void CloseStream() override;
    void RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length) override;
    u32 IsRtcpOnly() const override { return m_bRtcpOnly; }

    // Static because the engine calls it as a plain function and passes the stream in user.
    static int AudioEncoderSendProc(void *user, int channel, const void *data, int length,
                                    _ZEB_PACK_TYPE_ENUM kind);

private:
    void CreateChannel();
    void SetSendTransport();
    void SetChannelDataType();
    void EnableRtpExtension();

    // Set at construction with no later change; the value 1 makes SetChannelDataType choose the
    // RTCP-only type.
    u32 m_bRtcpOnly;
};

#endif
