// RTP as the video channels send and read it, on the wire library (wire_rtp,
// wire_h264): which headers a decoder takes, and the 0xBEDE extension
// element the encoders add after the fixed header.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      0xBE     |      0xDE     |           length=3            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  ID   | L=10  |     flags     |           sequence            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                          frame number                         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                          byte total                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef ZEB_VIDEO_RTP_H
#define ZEB_VIDEO_RTP_H

#include <cstddef>

#include "wire_h264.h"
#include "wire_rtp.h"
#include "yol_bytes.h"
#include "yol_types.h"

namespace zebv {

// A version 2 header whose CSRCs, extension and padding lie within len. A
// padding count of 0 is taken, as no padding.
bool ReadRtp(const u8 *data, size_t len, wire::RtpHeader *h);

// The extension the encoders add: one element of 11 data bytes.
constexpr u32 kHarqExtLen = 16;
// The header: with harqId != 0 it carries the extension element for frameNo.
bool WriteRtpHeader(YolByteWriter &w, bool marker, u32 payloadType, u16 seq, u32 ts, u32 ssrc, u32 harqId,
                    u32 frameNo);

}  // namespace zebv

#endif
