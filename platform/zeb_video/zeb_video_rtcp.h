// The RTCP of the video channels on the wire library (wire_rtcp and its
// packet files): what an encoder puts in its compounds beyond the packets
// themselves, and what a decoder believes of the compounds that come back.
// The decoders take some packets shorter than the wire readers do:
// - an SR of 16 bytes or more gives its LSR (the NTP words are there);
// - a PLI cut short of its media SSRC still asks an encoder that has no
//   SSRC yet for a key frame.
#ifndef ZEB_VIDEO_RTCP_H
#define ZEB_VIDEO_RTCP_H

#include <cstddef>
#include <vector>

#include "wire_rtcp.h"
#include "wire_rtcp_report.h"
#include "yol_bytes.h"
#include "yol_types.h"

namespace zebv {

// Generic NACK for the sequence numbers (sorted and made unique here), as
// many as fit in about 1000 bytes.
bool WriteVideoNack(YolByteWriter &w, u32 sender, u32 media, std::vector<u16> &lost);

// An ARQ packet ('A' 'R' 'Q' after the first byte) on the RTCP path: it is
// counted, not read.
bool IsArq(const u8 *data, size_t len);
// The middle 32 bits of an SR's NTP time.
bool SrLsr(const wire::RtcpCommon &c, u32 *lsr);
// A block's round trip in ms, when it has an LSR and the trip is below 60 s.
bool RoundTripMs(const wire::ReportBlock &rb, u32 nowCompact, u32 *ms);
// PLI or FIR: whether it asks ssrc (0: anyone) for a key frame.
bool AsksKeyFrame(const wire::RtcpCommon &c, u32 ssrc);

}  // namespace zebv

#endif
