// The RTCP the video channels send and read (RFC 3550, RFC 4585, RFC 5104):
// SR and RR with one report block, SDES with a CNAME, generic NACK, PLI and
// FIR, in compound packets.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  count  |      PT       |      length (words - 1)       |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                     SSRC of the sender                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef ZEB_VIDEO_RTCP_H
#define ZEB_VIDEO_RTCP_H

#include <string>
#include <vector>

#include "zeb_video_rtp.h"

namespace zebv {

struct ReportBlock {
    u32 ssrc = 0;
    u8 fraction = 0;
    u32 cumLost = 0;
    u32 highest = 0;
    u32 jitter = 0;
    u32 lsr = 0;
    u32 dlsr = 0;
};

// Builders: each appends one packet to v.
void AddSenderReport(std::vector<u8> &v, u32 ssrc, u32 ntpSec, u32 ntpFrac, u32 rtpTs, u32 packets, u32 octets);
void AddReceiverReport(std::vector<u8> &v, u32 ssrc, const ReportBlock *block);  // block may be null
void AddSdes(std::vector<u8> &v, u32 ssrc, const std::string &cname);
// Generic NACK for the sequence numbers (sorted and made unique here), as
// many as fit in about 1000 bytes.
void AddNack(std::vector<u8> &v, u32 sender, u32 media, std::vector<u16> &lost);
void AddPli(std::vector<u8> &v, u32 sender, u32 media);
void AddFir(std::vector<u8> &v, u32 sender, u32 media, u8 seqNr);

// One packet of a compound, its length checked against what is left.
struct RtcpPacket {
    u8 count = 0;  // the count or feedback format field
    u8 type = 0;
    const u8 *body = nullptr;  // after the 4-byte header
    size_t bodyLen = 0;
};
// Walks a compound packet; stops at the first malformed header or length.
template <class F>
void WalkRtcp(const u8 *data, size_t len, F &&each)
{
    Reader r(data, len);
    while (r.Left() >= 4) {
        size_t start = r.off;
        u8 b0 = 0;
        u8 pt = 0;
        u16 words = 0;
        if (!(r.U8(&b0) && r.U8(&pt) && r.U16(&words)) || (b0 >> 6) != 2) {
            return;
        }
        size_t body = static_cast<size_t>(words) * 4;
        if (r.Left() < body) {
            return;
        }
        RtcpPacket p;
        p.count = static_cast<u8>(b0 & 0x1F);
        p.type = pt;
        p.body = data + r.off;
        p.bodyLen = body;
        each(p);
        r.off = start + 4 + body;
    }
}

// Readers of a packet's body; each gives false when the body is short.
bool ReadSrNtp(const RtcpPacket &p, u32 *sec, u32 *frac);
// The report blocks of an SR or RR, up to the first short one.
std::vector<ReportBlock> ReadReportBlocks(const RtcpPacket &p);
// Generic NACK: the media SSRC and every lost sequence number.
void ReadNack(const RtcpPacket &p, u32 *media, std::vector<u16> *lost);
// PLI (format 1) or FIR (format 4): whether it asks ssrc (0: anyone) for a key frame.
bool AsksKeyFrame(const RtcpPacket &p, u32 ssrc);

}  // namespace zebv

#endif
