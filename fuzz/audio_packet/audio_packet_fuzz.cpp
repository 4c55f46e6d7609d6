// Received audio bytes through the engine's readers: RTP headers, RFC 2198
// blocks and compound RTCP.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeb_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zeb::RtpView v;
    if (zeb::ParseRtp(data, size, v)) {
        std::vector<zeb::RedBlock> blocks;
        if (zeb::ParseRed(v.payload, v.payloadLen, blocks)) {
            size_t total = 0;
            for (const zeb::RedBlock &b : blocks) {
                total += b.len;
            }
            if (total > v.payloadLen) {
                __builtin_trap();  // blocks never reach past the payload
            }
        }
    }
    zeb::RtcpInfo info;
    (void)zeb::ParseRtcp(data, size, info);
    return 0;
}
