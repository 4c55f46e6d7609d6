// The RTP headers the video channels take and write.
#include "zeb_video_rtp.h"

namespace zebv {

bool ReadRtp(const u8 *data, size_t len, wire::RtpHeader *h)
{
    wire::RtpStatus st = wire::ParseRtp(data, len, h);
    return st == wire::RtpStatus::kOk || st == wire::RtpStatus::kZeroPadding;
}

bool WriteRtpHeader(YolByteWriter &w, bool marker, u32 payloadType, u16 seq, u32 ts, u32 ssrc, u32 harqId,
                    u32 frameNo)
{
    wire::RtpFixed f;
    f.extension = harqId != 0;
    f.marker = marker;
    f.pt = static_cast<u8>(payloadType & 0x7F);
    f.seq = seq;
    f.ts = ts;
    f.ssrc = ssrc;
    if (!wire::WriteRtpFixed(w, f)) {
        return false;
    }
    if (harqId == 0) {
        return true;
    }
    // Flags, sequence and byte total are stamped by the sender.
    u8 element[12] = {wire::RtpOneByteElementHead(static_cast<u8>(harqId), 11)};
    YolStoreU32(element + 4, frameNo);
    return wire::WriteRtpExtension(w, wire::kRtpOneByteProfile, element, sizeof(element));
}

}  // namespace zebv
