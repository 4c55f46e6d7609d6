// One decoder channel of the video engine; for a layer the feedback kind (2)
// that takes the peer's RTCP about the layer and steers the connected encoder.
#ifndef RTC_VIDEO_DECODER_H
#define RTC_VIDEO_DECODER_H

#include <atomic>

#include "yol_types.h"
#include "zeb_video.h"

class CRTCVideoDecoder {
public:
    static CRTCVideoDecoder *CreateDecoder(_ZEB_V_CHANNEL_DATATYPE type);
    ~CRTCVideoDecoder() = default;  // no engine call: the owner deletes first
    CRTCVideoDecoder(const CRTCVideoDecoder &) = delete;
    CRTCVideoDecoder &operator=(const CRTCVideoDecoder &) = delete;

    u32 SetArqParams(u32 value);
    u32 Start();
    u32 Stop();
    u32 Delete();
    u32 SetAssignedTMMBR(u32 kbps);
    u32 InputPacket(const u8 *data, s32 length, u32 kind);

    void *GetHandle() const { return m_hDecoder; }
    u32 IsStarted() const { return m_bDecStart.load(); }

private:
    CRTCVideoDecoder(void *handle, _ZEB_V_CHANNEL_DATATYPE type) : m_hDecoder(handle), m_enType(type) {}

    void *m_hDecoder;
    _ZEB_V_CHANNEL_DATATYPE m_enType;
    std::atomic<u32> m_bDecStart{0};
};

#endif
