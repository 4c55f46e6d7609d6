// Received audio bytes through what the engine reads: RTP headers by its
// rule, RFC 2198 blocks and the reports of a compound RTCP.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_red.h"
#include "wire_rtcp.h"
#include "wire_rtcp_report.h"
#include "wire_rtp.h"
#include "zeb_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wire::RtpHeader v;
    if (zeb::AcceptRtp(data, size, &v)) {
        std::vector<wire::RedBlock> blocks;
        if (wire::ParseRed(v.payload, v.payloadLen, &blocks)) {
            size_t total = 0;
            for (const wire::RedBlock &b : blocks) {
                total += b.len;
            }
            if (total > v.payloadLen) {
                __builtin_trap();  // blocks never reach past the payload
            }
        }
    }
    wire::RtcpWalker walk(data, size);
    wire::RtcpCommon c;
    wire::Report r;
    while (walk.Next(&c)) {
        (void)wire::ParseReport(c, &r);
    }
    return 0;
}
