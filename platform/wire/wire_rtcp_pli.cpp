/*
 * Recognises and builds picture loss requests, which consist of the feedback head alone.
 */
#include "wire_rtcp_pli.h"

namespace wire {

bool ParsePli(const RtcpCommon &c, uint32_t *sender, uint32_t *media)
{
    Feedback fb;
    if (c.pt != kRtcpPsfb || c.count != kFmtPli || !ParseFeedback(c, &fb)) {
        return false;
    }
    *sender = fb.sender;
    *media = fb.media;
    return true;
}

bool WritePli(YolByteWriter &w, uint32_t sender, uint32_t media)
{
    size_t start = w.Size();
    // The length is patched only if the head was written, giving 12 / 4 - 1 = 2.
    return WriteFeedbackHead(w, kFmtPli, kRtcpPsfb, sender, media) && FinishRtcp(w, start);
}

}  // namespace wire
