// A down stream: receives one remote SSRC; its channel sends RTCP only, under
// the local up-stream SSRC.
#ifndef RTC_AUDIO_DOWNSTREAM_H
#define RTC_AUDIO_DOWNSTREAM_H

#include "rtc_audio_stream.h"

class CRTCAudioDownStream : public CRTCAudioStream {
public:
    CRTCAudioDownStream(u32 sessionId, u32 ssrc, u32 upSsrc, PFN_MEDIA_SEND_PKT_CB cb,
                        std::shared_ptr<CRTCAudioCoder> coder);
    void UpdateStream(u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp) override;
    void CloseStream() override;
    void RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length) override;

    static int AudioDecoderSendProc(void *user, int channel, const void *data, int length,
                                    _ZEB_PACK_TYPE_ENUM kind);

private:
    void CreateChannel();
    u32 m_uiUpStreamSsrc;
};

#endif
