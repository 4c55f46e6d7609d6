// The sub-packet check of received RTCP, on the checked reader of the
// platform (YolByteReader: every fetch checks the bytes left first).
#ifndef CV_ZEB_MULTI_READER_H
#define CV_ZEB_MULTI_READER_H

#include "yol_bytes.h"
#include "yol_types.h"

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
EN_RTCP_CHECK RtcpReadSub(const YolByteReader &r, bool checkPadding, tagRTCP_SUB *sub,
                          const char *func);

#endif
