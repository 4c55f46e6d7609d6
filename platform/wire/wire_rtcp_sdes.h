// Source description (RFC 3550 6.5): chunks of an SSRC and its items, each
// chunk's item list ended by at least one zero byte and padded to a word.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    SC   |  PT=SDES=202  |             length            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                          SSRC/CSRC_1                          |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |    CNAME=1    |     length    | user and domain name        ...
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  ... 0 (end)  |  0 to a word  |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
#ifndef WIRE_RTCP_SDES_H
#define WIRE_RTCP_SDES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtcp.h"

namespace wire {

constexpr uint8_t kSdesCname = 1;

struct SdesItem {
    uint8_t type;
    const uint8_t *text;
    uint8_t len;
};
struct SdesChunk {
    uint32_t ssrc;
    std::vector<SdesItem> items;
};

// All SC chunks; false when a chunk or item runs past the packet or the
// packet is not an SDES.
bool ParseSdes(const RtcpCommon &c, std::vector<SdesChunk> *out);
// One chunk with one CNAME (text cut to 255 bytes), length set.
bool WriteSdesCname(YolByteWriter &w, uint32_t ssrc, const char *text, size_t len);

}  // namespace wire

#endif
