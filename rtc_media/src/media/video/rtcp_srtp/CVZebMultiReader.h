// The one checked reader of received RTCP (and RTP headers): it knows how many
// bytes it may read and every fetch checks that first.
#ifndef CV_ZEB_MULTI_READER_H
#define CV_ZEB_MULTI_READER_H

#include "yol_types.h"

class RtcpReader {
public:
    RtcpReader(const u8 *data, u32 len) : m_data(data), m_len(data != nullptr ? len : 0) {}

    u32 Size() const { return m_len; }
    bool Fits(u32 off, u32 n) const { return off <= m_len && n <= m_len - off; }
    bool U8(u32 off, u8 *v) const
    {
        if (!Fits(off, 1)) {
            return false;
        }
        *v = m_data[off];
        return true;
    }
    bool U16(u32 off, u16 *v) const
    {
        if (!Fits(off, 2)) {
            return false;
        }
        *v = static_cast<u16>((m_data[off] << 8) | m_data[off + 1]);
        return true;
    }
    bool U32(u32 off, u32 *v) const
    {
        if (!Fits(off, 4)) {
            return false;
        }
        *v = (static_cast<u32>(m_data[off]) << 24) | (static_cast<u32>(m_data[off + 1]) << 16) |
             (static_cast<u32>(m_data[off + 2]) << 8) | static_cast<u32>(m_data[off + 3]);
        return true;
    }
    // n bytes from off, or null when they are not all there.
    const u8 *Bytes(u32 off, u32 n) const { return Fits(off, n) ? m_data + off : nullptr; }
    // The n bytes from off as a reader of their own (empty when they do not fit).
    RtcpReader Sub(u32 off, u32 n) const
    {
        return Fits(off, n) ? RtcpReader(m_data + off, n) : RtcpReader(nullptr, 0);
    }

private:
    const u8 *m_data;
    u32 m_len;
};

// The common header of one sub-packet, checked against the bytes left.
struct tagRTCP_SUB {
    u8 ucByte0;
    u8 ucType;     // 207 for either form of the ARQ
    u8 ucCount;    // report count or FMT
    bool bArq;
    u32 uiLength;  // bytes, padding included
    u32 uiValid;   // bytes without padding
};

enum EN_RTCP_CHECK {
    RTCP_CHECK_OK = 0,
    RTCP_CHECK_ZERO,     // a declared length of 0 (or one that wraps 16 bits)
    RTCP_CHECK_BEYOND,   // longer than the bytes left, or than 1500 where copied
    RTCP_CHECK_SHORT,    // shorter than the fixed part of its type
    RTCP_CHECK_PADDING,  // impossible padding count
    RTCP_CHECK_FORM      // not an RTCP sub-packet (version bit, ARQ letters)
};

// Fixed part of each type: SR 28, RR 8, feedback 12, ARQ 44, others 4.
u32 RtcpFixedSize(u8 type);

// Reads and checks the sub-packet at the start of r (r spans the bytes left).
// checkPadding applies the padding rule; the failure is logged under func.
EN_RTCP_CHECK RtcpReadSub(const RtcpReader &r, bool checkPadding, tagRTCP_SUB *sub,
                          const char *func);

#endif
