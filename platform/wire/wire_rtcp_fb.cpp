/*
 * Handles the 12 bytes common to feedback messages, leaving the FCI to the per-message parsers,
 * which receive it as a pointer into the packet.
 */
#include "wire_rtcp_fb.h"

namespace wire {

bool ParseFeedback(const RtcpCommon &c, Feedback *out)
{
    if ((c.pt != kRtcpRtpfb && c.pt != kRtcpPsfb) || c.size < kFbFixedSize) {
        return false;
    }
    // The header's count bits carry the FMT here.
    out->fmt = c.count;
    out->pt = c.pt;
    out->sender = YolLoadU32(c.data + 4);
    out->media = YolLoadU32(c.data + 8);
    out->fci = c.data + kFbFixedSize;
    out->fciLen = c.size - kFbFixedSize;
    return true;
}

bool WriteFeedbackHead(YolByteWriter &w, uint8_t fmt, uint8_t pt, uint32_t sender, uint32_t media)
{
    WriteRtcpHeader(w, fmt, pt);
    w.U32(sender);
    w.U32(media);
    return w.Ok();
}

}  // namespace wire
