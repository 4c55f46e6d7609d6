/*
 * Reads and writes the RTCP header shared by all packet types. The walker parses at its current
 * position and advances by the declared size, so one bad length ends the walk. Writing takes two
 * steps: a header with a placeholder length, then a patch once the body's size is known.
 */
#include "wire_rtcp.h"

namespace wire {

RtcpStatus ParseRtcpCommon(const uint8_t *p, size_t n, RtcpCommon *out)
{
    YolByteReader r(p, n);
    uint16_t words = 0;
    // Reading the length field first also proves that bytes 0 to 3 exist, so the direct p[0] and
    // p[1] reads below need no check.
    if (!r.U16At(2, words)) {
        return RtcpStatus::kShort;
    }
    if ((p[0] >> 6) != 2) {
        return RtcpStatus::kVersion;
    }
    size_t size = 4u * (static_cast<size_t>(words) + 1);
    if (!r.Fits(0, size)) {
        return RtcpStatus::kShort;
    }
    out->padding = (p[0] & 0x20) != 0;
    out->count = p[0] & 0x1F;
    out->pt = p[1];
    out->data = p;
    out->size = size;
    out->body = p + 4;
    out->bodyLen = size - 4;
    return RtcpStatus::kOk;
}

bool RtcpUnpaddedSize(const RtcpCommon &c, size_t *size)
{
    if (!c.padding) {
        *size = c.size;
        return true;
    }
    uint8_t pad = c.data[c.size - 1];
    if (pad == 0 || pad > c.size) {
        return false;
    }
    *size = c.size - pad;
    return true;
}

bool RtcpWalker::Next(RtcpCommon *out)
{
    // A failed status sticks, so later calls keep returning false.
    if (m_status != RtcpStatus::kOk || m_r.Left() < 4) {
        return false;
    }
    m_status = ParseRtcpCommon(m_r.Here(), m_r.Left(), out);
    if (m_status != RtcpStatus::kOk) {
        return false;
    }
    m_r.Skip(out->size);
    ++m_packets;
    return true;
}

bool WriteRtcpHeader(YolByteWriter &w, uint8_t count, uint8_t pt, bool padding)
{
    w.U8(static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (count & 0x1F)));
    w.U8(pt);
    w.U16(0);
    return w.Ok();
}

bool FinishRtcp(YolByteWriter &w, size_t start)
{
    size_t size = w.Size() - start;
    // A 28-byte packet stores 6; a body not padded to whole words is refused.
    if (size < 4 || size % 4 != 0 || size / 4 - 1 > 0xFFFF) {
        return false;
    }
    return w.U16At(start + 2, static_cast<uint16_t>(size / 4 - 1));
}

}  // namespace wire
