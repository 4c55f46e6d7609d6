// Fuzzes the per-SSRC splitter of received video RTCP (both forms), the ARQ
// check, and the merge of what the splitter produced.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "CVZebMulti.h"
#include "media_global.h"

// The media log stays closed; the session table and threads are not needed.
void MediaGlobalCreateParts(CMediaGlobal &) {}
void MediaGlobalDeleteParts(CMediaGlobal &) {}

static _RTCP_PACKET g_out[20];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    // The first byte picks the maximum of packets, the rest is the compound,
    // copied so that a read past its end is seen.
    uint8_t maxPackets = static_cast<uint8_t>(data[0] % 21);
    size_t len = size - 1;
    uint8_t *pkt = new uint8_t[len > 0 ? len : 1];
    memcpy(pkt, data + 1, len);

    uint8_t n = 0;
    _RTCP_FBTMMBR_INFO tmmbr;
    memset(&tmmbr, 0, sizeof(tmmbr));
    if (ZEB_ParseRtcpToSingleStreamForLayers(pkt, static_cast<u32>(len), g_out, &n, maxPackets,
                                             &tmmbr) == 0) {
        if (n > maxPackets || tmmbr.rtcpTMMBRNum > 25 || tmmbr.rtcpTMMBNNum > 25) {
            __builtin_trap();
        }
        for (uint8_t i = 0; i < n; ++i) {
            if (g_out[i].usLength > RTCP_DATA_MAX) {
                __builtin_trap();
            }
        }
        uint8_t merged[RTCP_DATA_MAX];
        u32 mergedLen = 0;
        _RTCP_TMMBR_INFO table[RTCP_SAVED_TMMBR_MAX];
        memset(table, 0, sizeof(table));
        (void)ZEB_ComposeOneTrackRtcp(g_out, n, merged, &mergedLen, RTCP_DATA_MAX, table);
        if (mergedLen > RTCP_DATA_MAX) {
            __builtin_trap();
        }
    }
    n = 0;
    if (ZEB_ParseRtcpToSingleStream(pkt, static_cast<u32>(len), g_out, &n, maxPackets) == 0 &&
        n > maxPackets) {
        __builtin_trap();
    }
    (void)ZEB_RtcpIsArq(pkt, static_cast<u32>(len));
    delete[] pkt;
    return 0;
}
