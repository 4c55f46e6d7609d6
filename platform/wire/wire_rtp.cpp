/*
 * Reads and writes RTP packets over memory the caller owns. ParseRtp starts with ParseRtpFixed and
 * walks CSRCs, extension and padding from there; the results point into the input, so the packet
 * must outlive them. The extension block it finds, with its profile, is what ParseRtpExtensions
 * splits into elements. The writers append in wire order, so the fixed part with its CSRCs goes
 * before the extension.
 */
#include "wire_rtp.h"

namespace wire {

RtpStatus ParseRtpFixed(const uint8_t *p, size_t n, RtpFixed *out)
{
    YolByteReader r(p, n);
    if (!r.Fits(0, kRtpFixedSize)) {
        return RtpStatus::kShort;
    }
    uint8_t b0 = p[0];
    uint8_t b1 = p[1];
    if ((b0 >> 6) != 2) {
        return RtpStatus::kVersion;
    }
    out->padding = (b0 & 0x20) != 0;
    out->extension = (b0 & 0x10) != 0;
    out->csrcCount = b0 & 0x0F;
    out->marker = (b1 & 0x80) != 0;
    out->pt = b1 & 0x7F;
    out->seq = YolLoadU16(p + 2);
    out->ts = YolLoadU32(p + 4);
    out->ssrc = YolLoadU32(p + 8);
    return RtpStatus::kOk;
}

RtpStatus ParseRtp(const uint8_t *p, size_t n, RtpHeader *out)
{
    RtpStatus st = ParseRtpFixed(p, n, out);
    if (st != RtpStatus::kOk) {
        return st;
    }
    YolByteReader r(p, n);
    r.Skip(kRtpFixedSize);
    for (uint8_t i = 0; i < out->csrcCount; ++i) {
        if (!r.U32(out->csrcs[i])) {
            return RtpStatus::kShort;
        }
    }
    // Set even without X, so a reused header shows no extension of an earlier packet.
    out->extProfile = 0;
    out->extData = nullptr;
    out->extLen = 0;
    if (out->extension) {
        uint16_t words = 0;
        const uint8_t *data = nullptr;
        if (!r.U16(out->extProfile) || !r.U16(words) || !r.Bytes(4u * words, data)) {
            return RtpStatus::kShort;
        }
        out->extData = data;
        out->extLen = 4u * words;
    }
    out->headerLen = r.Offset();
    out->payload = r.Here();
    out->payloadLen = r.Left();
    out->paddingLen = 0;
    if (out->padding) {
        // The count is the packet's last byte and counts itself.
        uint8_t pad = n > 0 ? p[n - 1] : 0;
        // Left() is payload plus padding, so a count reaching into the header is refused. With 20
        // bytes left and a count of 4, payloadLen becomes 16.
        if (pad > r.Left()) {
            return RtpStatus::kPadding;
        }
        if (pad == 0) {
            return RtpStatus::kZeroPadding;
        }
        out->paddingLen = pad;
        out->payloadLen -= pad;
    }
    return RtpStatus::kOk;
}

bool ParseRtpExtensions(uint16_t profile, const uint8_t *data, size_t len, std::vector<RtpExtElement> *out)
{
    out->clear();
    bool one = profile == kRtpOneByteProfile;
    if (!one && (profile & 0xFFF0) != kRtpTwoByteProfile) {
        return false;
    }
    YolByteReader r(data, len);
    while (r.Left() > 0) {
        uint8_t head = 0;
        r.U8(head);
        if (head == 0) {
            continue;  // padding between elements
        }
        uint8_t id = 0;
        uint8_t n = 0;
        if (one) {
            id = head >> 4;
            if (id == 15) {
                return true;  // reserved: the rest is not read
            }
            // The field holds the length minus one: head 0x32 is id 3 with 3 data bytes. The
            // two-byte form holds the length itself, so 0 is possible there.
            n = static_cast<uint8_t>((head & 0x0F) + 1);
        } else {
            id = head;
            if (!r.U8(n)) {
                return false;
            }
        }
        const uint8_t *d = nullptr;
        if (!r.Bytes(n, d)) {
            return false;
        }
        out->push_back({id, d, n});
    }
    return true;
}

bool WriteRtpFixed(YolByteWriter &w, const RtpFixed &h, const uint32_t *csrcs)
{
    // Without a list the count is written as 0, whatever h says, so the field and the words that
    // follow agree.
    uint8_t cc = csrcs != nullptr ? (h.csrcCount & 0x0F) : 0;
    w.U8(static_cast<uint8_t>(0x80 | (h.padding ? 0x20 : 0) | (h.extension ? 0x10 : 0) | cc));
    w.U8(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.pt & 0x7F)));
    w.U16(h.seq);
    w.U32(h.ts);
    w.U32(h.ssrc);
    for (uint8_t i = 0; i < cc; ++i) {
        w.U32(csrcs[i]);
    }
    return w.Ok();
}

bool WriteRtpExtension(YolByteWriter &w, uint16_t profile, const uint8_t *data, size_t len)
{
    // The length field counts 32-bit words in 16 bits; other sizes are refused before a byte is
    // written.
    if (len % 4 != 0 || len / 4 > 0xFFFF) {
        return false;
    }
    w.U16(profile);
    w.U16(static_cast<uint16_t>(len / 4));
    w.Bytes(data, len);
    return w.Ok();
}

}  // namespace wire
