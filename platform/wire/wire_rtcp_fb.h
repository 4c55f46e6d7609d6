// The common part of the feedback messages (RFC 4585 6.1), which the NACK,
// PLI, FIR and TMMBR/TMMBN files read their FCI after.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|   FMT   |  PT=205/206   |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of packet sender                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of media source                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// :            Feedback Control Information (FCI)                 :
#ifndef WIRE_RTCP_FB_H
#define WIRE_RTCP_FB_H

#include <cstddef>
#include <cstdint>

#include "wire_rtcp.h"

namespace wire {

constexpr size_t kFbFixedSize = 12;

struct Feedback {
    uint8_t fmt = 0;
    uint8_t pt = 0;
    uint32_t sender = 0;
    uint32_t media = 0;
    const uint8_t *fci = nullptr;
    size_t fciLen = 0;
};

// An RTPFB or PSFB packet of any FMT; false for
// another type or fewer than 12 bytes.
bool ParseFeedback(const RtcpCommon &c, Feedback *out);
// Header and both SSRCs, length left to FinishRtcp.
bool WriteFeedbackHead(YolByteWriter &w, uint8_t fmt, uint8_t pt, uint32_t sender, uint32_t media);

}  // namespace wire

#endif
