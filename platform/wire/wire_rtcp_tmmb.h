// Temporary maximum media stream bit rate request and notification (RFC 5104
// 4.2.1, 4.2.2): transport feedback FMT 3 (TMMBR) and 4 (TMMBN). The media
// source field is 0; each FCI entry names a stream and its bound.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| FMT=3/4 |   PT=205      |          length               |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source (0)                     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                              SSRC                             |  (repeated)
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | MxTBR Exp |  MxTBR Mantissa                 |Measured Overhead|
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef WIRE_RTCP_TMMB_H
#define WIRE_RTCP_TMMB_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtcp_fb.h"

namespace wire {

constexpr size_t kTmmbEntrySize = 8;

struct TmmbEntry {
    uint32_t ssrc;
    uint32_t kbps;      // the bound, a kilobit being 1024 bits
    uint16_t overhead;  // 9 bits
};

// The bound in the 4 bytes after an entry's SSRC, as kbps; saturates at
// 0xFFFFFFFF instead of wrapping.
uint32_t TmmbDecodeKbps(const uint8_t *fci4);
// The bound written as the smallest exponent that holds it (overhead 0).
void TmmbEncodeKbps(uint32_t kbps, uint8_t *fci4);

// The whole entries of a TMMBR (fmt 3) or TMMBN (fmt 4); false for another
// packet or fewer than 12 bytes.
bool ParseTmmb(const RtcpCommon &c, uint8_t fmt, uint32_t *sender, std::vector<TmmbEntry> *entries);
bool WriteTmmb(YolByteWriter &w, uint8_t fmt, uint32_t sender, const TmmbEntry *entries, size_t n);

}  // namespace wire

#endif
