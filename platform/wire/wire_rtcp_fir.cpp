/*
 * Translates between FIR packets and lists of stream and sequence number pairs, on top of the
 * common feedback head.
 */
#include "wire_rtcp_fir.h"

namespace wire {

bool ParseFir(const RtcpCommon &c, uint32_t *sender, std::vector<FirEntry> *entries)
{
    entries->clear();
    Feedback fb;
    if (c.pt != kRtcpPsfb || c.count != kFmtFir || !ParseFeedback(c, &fb)) {
        return false;
    }
    *sender = fb.sender;
    // A tail shorter than 8 bytes is ignored: 20 bytes of FCI give two entries.
    for (size_t off = 0; off + kFirEntrySize <= fb.fciLen; off += kFirEntrySize) {
        entries->push_back({YolLoadU32(fb.fci + off), fb.fci[off + 4]});
    }
    return true;
}

bool WriteFir(YolByteWriter &w, uint32_t sender, const FirEntry *entries, size_t n)
{
    size_t start = w.Size();
    WriteFeedbackHead(w, kFmtFir, kRtcpPsfb, sender, 0);
    for (size_t i = 0; i < n; ++i) {
        w.U32(entries[i].ssrc);
        w.U8(entries[i].seq);
        w.U24(0);
    }
    // Write results above are unchecked, as w.Ok() is tested here.
    return w.Ok() && FinishRtcp(w, start);
}

}  // namespace wire
