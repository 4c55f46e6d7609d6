// Generic NACK (RFC 4585 6.2.1): transport feedback FMT 1, each FCI entry a
// lost packet ID and a bitmask of the 16 packets after it.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| FMT=1   |   PT=205      |          length               |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |            PID                |             BLP               |  (repeated)
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef WIRE_RTCP_NACK_H
#define WIRE_RTCP_NACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtcp_fb.h"

namespace wire {

// The lost sequence numbers, each PID followed by those its BLP marks, in
// the packet's order; false unless RTPFB FMT 1 of 12 bytes or more. A
// trailing part-entry is not read.
bool ParseNack(const RtcpCommon &c, uint32_t *media, std::vector<uint16_t> *lost);
// A NACK for seqs, which are sorted (by 16-bit distance) and distinct:
// entries are added while the packet is below maxBytes. Returns how many of
// seqs were covered, or 0 when the writer failed.
size_t WriteNack(YolByteWriter &w, uint32_t sender, uint32_t media, const uint16_t *seqs, size_t n,
                 size_t maxBytes = 1000);

}  // namespace wire

#endif
