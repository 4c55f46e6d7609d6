// Picture loss indication (RFC 4585 6.3.1): PSFB (206) FMT 1
// without FCI.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| FMT=1   |   PT=206      |          length=2             |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of packet sender                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  SSRC of media source                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef WIRE_RTCP_PLI_H
#define WIRE_RTCP_PLI_H

#include <cstdint>

#include "wire_rtcp_fb.h"

namespace wire {

// False unless PSFB FMT 1 of 12 bytes or more (extra bytes are ignored).
bool ParsePli(const RtcpCommon &c, uint32_t *sender, uint32_t *media);
bool WritePli(YolByteWriter &w, uint32_t sender, uint32_t media);

}  // namespace wire

#endif
