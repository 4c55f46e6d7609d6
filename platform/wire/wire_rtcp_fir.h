// Full intra request (RFC 5104 4.3.1): PSFB (206) FMT 4. The
// media source field is 0; the streams are named in the FCI entries.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| FMT=4   |   PT=206      |          length               |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source (0)                     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                              SSRC                             |  (repeated)
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | Seq nr.       |    Reserved                                   |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef WIRE_RTCP_FIR_H
#define WIRE_RTCP_FIR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtcp_fb.h"

namespace wire {

constexpr size_t kFirEntrySize = 8;

struct FirEntry {
    uint32_t ssrc;
    uint8_t seq;
};

// The whole entries; false unless PSFB FMT 4 of 12 bytes or more.
bool ParseFir(const RtcpCommon &c, uint32_t *sender, std::vector<FirEntry> *entries);
bool WriteFir(YolByteWriter &w, uint32_t sender, const FirEntry *entries, size_t n);

}  // namespace wire

#endif
