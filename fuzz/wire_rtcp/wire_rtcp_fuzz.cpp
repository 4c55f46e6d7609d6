// A compound RTCP packet through the walk and every packet reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtcp.h"
#include "wire_rtcp_fir.h"
#include "wire_rtcp_nack.h"
#include "wire_rtcp_pli.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_sdes.h"
#include "wire_rtcp_tmmb.h"

namespace {

// An end equal to the packet's end passes, so an empty item placed there is accepted.
void Inside(const uint8_t *p, size_t n, const wire::RtcpCommon &c)
{
    if (p < c.data || p + n > c.data + c.size) {
        __builtin_trap();
    }
}

}  // namespace

// Walks the input packet by packet and offers each one to every reader whatever its type, so a
// reader also meets packets meant for the others. Blocks and texts are held to the bounds of their
// own packet, not just those of the input. The walk may stop before the input ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wire::RtcpWalker walk(data, size);
    wire::RtcpCommon c;
    size_t bytes = 0;
    while (walk.Next(&c)) {
        // Packets must follow one another without a gap: after packets of 8 and 12 bytes, the next
        // has to start at offset 20.
        if (c.data != data + bytes || c.size < 4 || c.size % 4 != 0) {
            __builtin_trap();
        }
        bytes += c.size;
        if (bytes > size) {
            __builtin_trap();
        }
        size_t unpadded = 0;
        if (wire::RtcpUnpaddedSize(c, &unpadded) && unpadded > c.size) {
            __builtin_trap();
        }
        wire::Report r;
        if (wire::ParseReport(c, &r) && r.blockCount > 0) {
            Inside(r.blockData, r.blockCount * wire::kReportBlockSize, c);
        }
        std::vector<wire::SdesChunk> chunks;
        if (wire::ParseSdes(c, &chunks)) {
            for (const wire::SdesChunk &ch : chunks) {
                for (const wire::SdesItem &it : ch.items) {
                    Inside(it.text, it.len, c);
                }
            }
        }
        uint32_t media = 0;
        uint32_t sender = 0;
        std::vector<uint16_t> lost;
        // A 4-byte NACK entry names one sequence number and up to 16 more by bitmask. Counting the
        // header words too keeps the bound simple but loose: 68 for a 16-byte packet.
        if (wire::ParseNack(c, &media, &lost) && lost.size() > 17 * (c.size / 4)) {
            __builtin_trap();
        }
        (void)wire::ParsePli(c, &sender, &media);
        std::vector<wire::FirEntry> fir;
        (void)wire::ParseFir(c, &sender, &fir);
        std::vector<wire::TmmbEntry> tmmb;
        (void)wire::ParseTmmb(c, wire::kFmtTmmbr, &sender, &tmmb);
        (void)wire::ParseTmmb(c, wire::kFmtTmmbn, &sender, &tmmb);
        // What was read is written back as the same number of bytes.
        if (!lost.empty()) {
            std::vector<uint8_t> v;
            YolByteWriter w(v);
            (void)wire::WriteNack(w, 1, media, lost.data(), lost.size(), 1u << 20);
        }
    }
    return 0;
}
