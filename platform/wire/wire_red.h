// Redundant audio data (RFC 2198): a header per redundant block, a last
// one-byte header for the primary, then the blocks' data in that order.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |F=1| block PT  |  timestamp offset         |   block length    |  (redundant)
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |F=0| block PT  |  (primary: its length is what is left)
// +-+-+-+-+-+-+-+-+
//  offset 14 bits, length 10 bits
#ifndef WIRE_RED_H
#define WIRE_RED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yol_bytes.h"

namespace wire {

constexpr uint32_t kRedMaxOffset = 0x3FFF;
constexpr size_t kRedMaxBlockLen = 0x3FF;
constexpr size_t kRedMaxRedundant = 16;  // more is taken for a malformed payload

struct RedBlock {
    uint8_t pt;
    uint32_t tsOffset;  // 0 for the primary
    const uint8_t *data;
    size_t len;
};

// Redundant blocks oldest first, the primary last; false when a header or a
// block runs past the payload or there are more than kRedMaxRedundant.
bool ParseRed(const uint8_t *p, size_t n, std::vector<RedBlock> *out);
// Headers and data of the redundant blocks (tsOffset and len within their
// fields, or nothing is written and false comes back), then the primary.
bool WriteRed(YolByteWriter &w, const RedBlock *redundant, size_t n, uint8_t primaryPt, const uint8_t *primary,
              size_t primaryLen);

}  // namespace wire

#endif
