// Sender and receiver reports with their report blocks (RFC 3550 6.4).
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|    RC   |   PT=SR=200   |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         SSRC of sender                        |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+  SR only:
// |              NTP timestamp, most significant word             |
// |             NTP timestamp, least significant word             |
// |                         RTP timestamp                         |
// |                     sender's packet count                     |
// |                      sender's octet count                     |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+  RC blocks:
// |                 SSRC_1 (SSRC of first source)                 |
// | fraction lost |       cumulative number of packets lost       |
// |           extended highest sequence number received           |
// |                      interarrival jitter                      |
// |                         last SR (LSR)                         |
// |                   delay since last SR (DLSR)                  |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// (RR, PT=201: the same without the five sender words)
#ifndef WIRE_RTCP_REPORT_H
#define WIRE_RTCP_REPORT_H

#include <cstddef>
#include <cstdint>

#include "wire_rtcp.h"

namespace wire {

constexpr size_t kReportBlockSize = 24;
constexpr size_t kSrFixedSize = 28;  // header, sender SSRC, sender info
constexpr size_t kRrFixedSize = 8;
constexpr uint8_t kMaxReportBlocks = 31;

struct SenderInfo {
    uint32_t ntpSec = 0;
    uint32_t ntpFrac = 0;
    uint32_t rtpTs = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};

struct ReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    uint32_t cumulativeLost = 0;  // 24 bits
    uint32_t highestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lsr = 0;
    uint32_t dlsr = 0;
};

struct Report {
    bool sender = false;  // an SR
    uint32_t ssrc = 0;
    SenderInfo info;  // SR only
    // The blocks that are wholly there, at most RC of them; fewer than RC
    // when the packet ends early (truncated is then set).
    uint8_t blockCount = 0;
    bool truncated = false;
    ReportBlock blocks[kMaxReportBlocks];
    const uint8_t *blockData = nullptr;  // the first block's bytes
};

// An SR or RR walked out of a compound; false for another type or a packet
// shorter than its fixed part.
bool ParseReport(const RtcpCommon &c, Report *out);
// The block at p (24 bytes there).
void ReadReportBlock(const uint8_t *p, ReportBlock *out);
// The middle 32 bits of a 64-bit NTP time (the LSR of a block).
inline uint32_t NtpMiddleOf(uint32_t sec, uint32_t frac)
{
    return (sec << 16) | (frac >> 16);
}

// A whole SR (info non-null) or RR with n blocks, length set.
bool WriteReport(YolByteWriter &w, uint32_t ssrc, const SenderInfo *info, const ReportBlock *blocks, uint8_t n);
bool WriteReportBlock(YolByteWriter &w, const ReportBlock &b);
// The five sender words of an SR.
bool WriteSenderInfo(YolByteWriter &w, const SenderInfo &info);

}  // namespace wire

#endif
