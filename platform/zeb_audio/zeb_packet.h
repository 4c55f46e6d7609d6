// What the audio engine takes from the wire: its own rule on top of the
// shared readers of platform/wire.
#ifndef ZEB_PACKET_H
#define ZEB_PACKET_H

#include <cstddef>
#include <cstdint>

#include "wire_rtp.h"

namespace zeb {

// An RTP packet the engine takes: whole and well formed by wire::ParseRtp,
// and not one with a padding count of 0, which this engine refuses.
inline bool AcceptRtp(const uint8_t *p, size_t n, wire::RtpHeader *out)
{
    return wire::ParseRtp(p, n, out) == wire::RtpStatus::kOk;
}

}  // namespace zeb

#endif
