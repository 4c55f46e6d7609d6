/*
 * Converts bandwidth limit entries between kbps and the wire's 6-bit exponent, 17-bit mantissa and
 * 9-bit overhead. The caller's fmt selects request or notification, as both share one layout. A
 * kbps counts as 1024 bits per second in both directions, so the two conversions match.
 */
#include "wire_rtcp_tmmb.h"

namespace wire {

uint32_t TmmbDecodeKbps(const uint8_t *fci4)
{
    uint32_t mantissa = (static_cast<uint32_t>(fci4[0] & 0x03u) << 15) | (static_cast<uint32_t>(fci4[1]) << 7) |
                        (static_cast<uint32_t>(fci4[2]) >> 1);
    uint32_t exponent = fci4[0] >> 2;
    // 64 bits: a 17-bit mantissa shifted by up to 46 still fits.
    if (mantissa == 0) {
        // Zero is settled before the exponent test, so a large exponent cannot turn it into the
        // maximum.
        return 0;
    }
    // Even a mantissa of 1 at exponent 47 means 2^37 kbps, beyond the 32-bit result.
    if (exponent > 46) {
        return 0xFFFFFFFFu;
    }
    uint64_t kbps = (static_cast<uint64_t>(mantissa) << exponent) >> 10;
    return kbps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(kbps);
}

void TmmbEncodeKbps(uint32_t kbps, uint8_t *fci4)
{
    uint32_t b = kbps * 1024u;  // 32-bit, as the peers we talk to compute it
    uint32_t e = 0;
    // Finds the smallest exponent whose mantissa fits 17 bits, which drops the fewest low bits.
    // For 1000 kbps, b is 1024000, e becomes 3 and m 128000; decoding gives 1000 again.
    while (e < 15 && static_cast<uint64_t>(b) > (131071ull << e)) {
        ++e;
    }
    uint32_t m = b >> e;
    if (m > 131071u) {
        m = 131071u;
    }
    fci4[0] = static_cast<uint8_t>((e << 2) | ((m >> 15) & 0x03u));
    fci4[1] = static_cast<uint8_t>(m >> 7);
    fci4[2] = static_cast<uint8_t>((m & 0x7Fu) << 1);
    fci4[3] = 0;
}

bool ParseTmmb(const RtcpCommon &c, uint8_t fmt, uint32_t *sender, std::vector<TmmbEntry> *entries)
{
    entries->clear();
    Feedback fb;
    if (c.pt != kRtcpRtpfb || c.count != fmt || !ParseFeedback(c, &fb)) {
        return false;
    }
    *sender = fb.sender;
    for (size_t off = 0; off + kTmmbEntrySize <= fb.fciLen; off += kTmmbEntrySize) {
        const uint8_t *e = fb.fci + off;
        uint16_t overhead = static_cast<uint16_t>(((e[6] & 0x01u) << 8) | e[7]);
        entries->push_back({YolLoadU32(e), TmmbDecodeKbps(e + 4), overhead});
    }
    return true;
}

bool WriteTmmb(YolByteWriter &w, uint8_t fmt, uint32_t sender, const TmmbEntry *entries, size_t n)
{
    size_t start = w.Size();
    WriteFeedbackHead(w, fmt, kRtcpRtpfb, sender, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t fci[4];
        TmmbEncodeKbps(entries[i].kbps, fci);
        // The encoder leaves the lowest bit of fci[2] and all of fci[3] clear for the overhead. An
        // overhead of 300 sets that bit and stores 44.
        fci[2] = static_cast<uint8_t>(fci[2] | ((entries[i].overhead >> 8) & 0x01u));
        fci[3] = static_cast<uint8_t>(entries[i].overhead);
        w.U32(entries[i].ssrc);
        w.Bytes(fci, 4);
    }
    return w.Ok() && FinishRtcp(w, start);
}

}  // namespace wire
