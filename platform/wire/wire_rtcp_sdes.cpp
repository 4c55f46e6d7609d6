/*
 * Reads source descriptions into chunks of items and writes a chunk holding a single CNAME. Item
 * texts are pointers with lengths, not terminated strings. Parsing stops at the first overrun,
 * leaving the chunks completed before it in the output.
 */
#include "wire_rtcp_sdes.h"

namespace wire {

bool ParseSdes(const RtcpCommon &c, std::vector<SdesChunk> *out)
{
    out->clear();
    if (c.pt != kRtcpSdes) {
        return false;
    }
    YolByteReader r(c.body, c.bodyLen);
    for (uint8_t i = 0; i < c.count; ++i) {
        SdesChunk chunk;
        if (!r.U32(chunk.ssrc)) {
            return false;
        }
        for (;;) {
            uint8_t type = 0;
            if (!r.U8(type)) {
                return false;
            }
            // The end marker is a lone zero without a length byte, so this test comes before the
            // length is read.
            if (type == 0) {
                break;
            }
            uint8_t len = 0;
            const uint8_t *text = nullptr;
            if (!r.U8(len) || !r.Bytes(len, text)) {
                return false;
            }
            chunk.items.push_back({type, text, len});
        }
        // The null byte and the zeros after it fill the chunk to a word.
        size_t used = r.Offset() % 4;
        if (used != 0 && !r.Skip(4 - used)) {
            return false;
        }
        out->push_back(std::move(chunk));
    }
    return true;
}

bool WriteSdesCname(YolByteWriter &w, uint32_t ssrc, const char *text, size_t len)
{
    uint8_t l = static_cast<uint8_t>(len > 255 ? 255 : len);
    size_t start = w.Size();
    WriteRtcpHeader(w, 1, kRtcpSdes);
    w.U32(ssrc);
    w.U8(kSdesCname);
    w.U8(l);
    w.Bytes(reinterpret_cast<const uint8_t *>(text), l);
    w.U8(0);
    // A 5-byte name ends at 16 bytes and needs no more zeros; a 6-byte one ends at 17 and gets
    // three. Testing w.Ok() lets a failed writer end the loop.
    while (w.Ok() && (w.Size() - start) % 4 != 0) {
        w.U8(0);
    }
    return w.Ok() && FinishRtcp(w, start);
}

}  // namespace wire
