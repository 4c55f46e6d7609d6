/*
 * Splits RTP packets, RED payloads and RTCP compounds into fields and payload views. Each parser
 * walks the bytes once through a Reader, whose reads fail when too little is left, and keeps no
 * state between calls. Payload pointers lead into the caller's buffer, which must outlive them.
 * After a false return the output may be partly filled and is not to be used.
 */
#include "zeb_packet.h"

namespace zeb {

bool ParseRtp(const uint8_t *p, size_t n, RtpView &out)
{
    Reader r(p, n);
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    if (!r.U8(b0) || !r.U8(b1) || (b0 >> 6) != 2) {
        return false;
    }
    if (!r.U16(out.seq) || !r.U32(out.ts) || !r.U32(out.ssrc)) {
        return false;
    }
    out.marker = (b1 & 0x80) != 0;
    out.pt = b1 & 0x7F;
    // Skips the CSRC list, whose count is the low four bits: up to 15 entries of 4 bytes.
    if (!r.Skip(4u * (b0 & 0x0F))) {
        return false;
    }
    if (b0 & 0x10) {
        uint16_t profile = 0;
        uint16_t words = 0;
        if (!r.U16(profile) || !r.U16(words) || !r.Skip(4u * words)) {
            return false;
        }
    }
    size_t len = r.Left();
    if (b0 & 0x20) {
        if (len == 0) {
            return false;
        }
        // The last byte counts the padding including itself, so 0 is malformed, and a count above
        // len would make the subtraction wrap.
        uint8_t pad = r.Here()[len - 1];
        if (pad == 0 || pad > len) {
            return false;
        }
        len -= pad;
    }
    out.payload = r.Here();
    out.payloadLen = len;
    return true;
}

bool ParseRed(const uint8_t *p, size_t n, std::vector<RedBlock> &out)
{
    out.clear();
    Reader r(p, n);
    struct Head {
        uint8_t pt;
        uint32_t off;
        size_t len;
    };
    std::vector<Head> heads;
    for (;;) {
        uint8_t b = 0;
        if (!r.U8(b)) {
            return false;
        }
        if ((b & 0x80) == 0) {
            heads.push_back({static_cast<uint8_t>(b & 0x7F), 0, 0});
            break;
        }
        uint8_t x[3];
        if (!r.U8(x[0]) || !r.U8(x[1]) || !r.U8(x[2])) {
            return false;
        }
        // A 14-bit timestamp offset and a 10-bit length share three bytes: 0F 00 50 give offset
        // 960 and length 80.
        uint32_t off = (static_cast<uint32_t>(x[0]) << 6) | (x[1] >> 2);
        size_t len = (static_cast<size_t>(x[1] & 0x03) << 8) | x[2];
        heads.push_back({static_cast<uint8_t>(b & 0x7F), off, len});
        if (heads.size() > 16) {
            return false;
        }
    }
    // All headers come before all data, so the blocks can be cut only now, in header order. The
    // last header carries no length: its block takes whatever remains.
    for (size_t i = 0; i + 1 < heads.size(); ++i) {
        Reader blk(nullptr, 0);
        if (!r.Sub(heads[i].len, blk)) {
            return false;
        }
        out.push_back({heads[i].pt, heads[i].off, blk.Here(), heads[i].len});
    }
    out.push_back({heads.back().pt, 0, r.Here(), r.Left()});
    return true;
}

bool ParseRtcp(const uint8_t *p, size_t n, RtcpInfo &out)
{
    out.srs.clear();
    out.blocks.clear();
    Reader r(p, n);
    bool any = false;
    while (r.Left() >= 4) {
        uint8_t b0 = 0;
        uint8_t pt = 0;
        uint16_t words = 0;
        Reader body(nullptr, 0);
        // The length field counts 32-bit words after the 4-byte header. A bad header ends the
        // walk, but packets already read are kept.
        if (!r.U8(b0) || !r.U8(pt) || !r.U16(words) || (b0 >> 6) != 2 || !r.Sub(4u * words, body)) {
            break;
        }
        any = true;
        uint8_t rc = b0 & 0x1F;
        uint32_t sender = 0;
        if ((pt != 200 && pt != 201) || !body.U32(sender)) {
            continue;
        }
        if (pt == 200) {
            uint32_t ntpS = 0;
            uint32_t ntpF = 0;
            if (!body.U32(ntpS) || !body.U32(ntpF) || !body.Skip(12)) {
                continue;
            }
            // The middle 32 bits of the NTP time, the form in which a report block returns it as
            // LSR.
            out.srs.push_back({sender, (ntpS << 16) | (ntpF >> 16)});
        }
        for (uint8_t i = 0; i < rc; ++i) {
            uint32_t ssrc = 0;
            uint32_t lost = 0;
            uint32_t ext = 0;
            uint32_t jit = 0;
            uint32_t lsr = 0;
            uint32_t dlsr = 0;
            if (!body.U32(ssrc) || !body.U32(lost) || !body.U32(ext) || !body.U32(jit) || !body.U32(lsr) ||
                !body.U32(dlsr)) {
                // A truncated block ends only this packet's list; the outer loop goes on with the
                // next packet.
                break;
            }
            // The top byte of this word is the fraction lost; the cumulative count in the lower 24
            // bits is dropped.
            out.blocks.push_back({ssrc, static_cast<uint8_t>(lost >> 24), lsr, dlsr});
        }
    }
    return any;
}

}  // namespace zeb
