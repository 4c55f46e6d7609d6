/*
 * Expands NACK entries into lost sequence numbers and packs such numbers back into entries.
 * Arithmetic is cut to 16 bits both ways, so runs crossing 65535 to 0 work.
 */
#include "wire_rtcp_nack.h"

namespace wire {

bool ParseNack(const RtcpCommon &c, uint32_t *media, std::vector<uint16_t> *lost)
{
    lost->clear();
    Feedback fb;
    if (c.pt != kRtcpRtpfb || c.count != kFmtNack || !ParseFeedback(c, &fb)) {
        return false;
    }
    *media = fb.media;
    YolByteReader r(fb.fci, fb.fciLen);
    uint16_t pid = 0;
    uint16_t blp = 0;
    while (r.U16(pid) && r.U16(blp)) {
        lost->push_back(pid);
        for (uint32_t k = 0; k < 16; ++k) {
            // Bit k stands for PID + k + 1: PID 100 with BLP 5 yields 100, 101 and 103.
            if ((blp >> k) & 1u) {
                lost->push_back(static_cast<uint16_t>(pid + k + 1));
            }
        }
    }
    return true;
}

size_t WriteNack(YolByteWriter &w, uint32_t sender, uint32_t media, const uint16_t *seqs, size_t n,
                 size_t maxBytes)
{
    size_t start = w.Size();
    WriteFeedbackHead(w, kFmtNack, kRtcpRtpfb, sender, media);
    size_t i = 0;
    // Size is tested before each 4-byte entry; the default 1000 allows 247 entries after the
    // 12-byte head.
    while (w.Ok() && i < n && w.Size() - start < maxBytes) {
        uint16_t pid = seqs[i++];
        uint16_t blp = 0;
        // From PID 65534, number 1 is at distance 3 and sets bit 2. A distance over 16 starts a
        // new entry.
        while (i < n && static_cast<uint16_t>(seqs[i] - pid) <= 16) {
            uint16_t d = static_cast<uint16_t>(seqs[i] - pid);
            if (d != 0) {  // a repeat of the PID adds nothing
                blp |= static_cast<uint16_t>(1u << (d - 1));
            }
            ++i;
        }
        w.U16(pid);
        w.U16(blp);
    }
    return w.Ok() && FinishRtcp(w, start) ? i : 0;
}

}  // namespace wire
