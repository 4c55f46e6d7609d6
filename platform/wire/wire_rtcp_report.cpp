/*
 * Decodes sender and receiver reports into one structure and encodes them from the same parts. The
 * packet type decides whether the sender words are present, and so where the blocks begin. Parsing
 * copies the fields out but also keeps a pointer to the raw blocks, which is usable only while the
 * packet's buffer lives.
 */
#include "wire_rtcp_report.h"

namespace wire {

void ReadReportBlock(const uint8_t *p, ReportBlock *out)
{
    out->ssrc = YolLoadU32(p);
    out->fractionLost = p[4];
    out->cumulativeLost = YolLoadU24(p + 5);
    out->highestSeq = YolLoadU32(p + 8);
    out->jitter = YolLoadU32(p + 12);
    out->lsr = YolLoadU32(p + 16);
    out->dlsr = YolLoadU32(p + 20);
}

bool ParseReport(const RtcpCommon &c, Report *out)
{
    if (c.pt != kRtcpSr && c.pt != kRtcpRr) {
        return false;
    }
    out->sender = c.pt == kRtcpSr;
    size_t fixed = out->sender ? kSrFixedSize : kRrFixedSize;
    // Must precede the loads below, which reach byte 27 of an SR.
    if (c.size < fixed) {
        return false;
    }
    const uint8_t *p = c.data;
    out->ssrc = YolLoadU32(p + 4);
    if (out->sender) {
        out->info.ntpSec = YolLoadU32(p + 8);
        out->info.ntpFrac = YolLoadU32(p + 12);
        out->info.rtpTs = YolLoadU32(p + 16);
        out->info.packets = YolLoadU32(p + 20);
        out->info.octets = YolLoadU32(p + 24);
    } else {
        // Clears sender values left in a reused Report by an earlier SR.
        out->info = SenderInfo();
    }
    size_t room = (c.size - fixed) / kReportBlockSize;
    // Takes the smaller of the declared and the available count. An RR of 60 bytes has room for
    // (60 - 8) / 24 = 2 blocks, so an RC of 3 gives 2 and sets truncated.
    uint8_t n = c.count <= room ? c.count : static_cast<uint8_t>(room);
    out->blockCount = n;
    out->truncated = n < c.count;
    out->blockData = p + fixed;
    // Entries past blockCount are not reset and may hold an earlier packet's blocks.
    for (uint8_t i = 0; i < n; ++i) {
        ReadReportBlock(p + fixed + i * kReportBlockSize, &out->blocks[i]);
    }
    return true;
}

bool WriteReportBlock(YolByteWriter &w, const ReportBlock &b)
{
    w.U32(b.ssrc);
    w.U8(b.fractionLost);
    w.U24(b.cumulativeLost);
    w.U32(b.highestSeq);
    w.U32(b.jitter);
    w.U32(b.lsr);
    w.U32(b.dlsr);
    return w.Ok();
}

bool WriteSenderInfo(YolByteWriter &w, const SenderInfo &info)
{
    w.U32(info.ntpSec);
    w.U32(info.ntpFrac);
    w.U32(info.rtpTs);
    w.U32(info.packets);
    w.U32(info.octets);
    return w.Ok();
}

bool WriteReport(YolByteWriter &w, uint32_t ssrc, const SenderInfo *info, const ReportBlock *blocks, uint8_t n)
{
    // The header keeps just 5 bits of the count, so 32 would be sent as 0.
    if (n > kMaxReportBlocks) {
        return false;
    }
    size_t start = w.Size();
    WriteRtcpHeader(w, n, info != nullptr ? kRtcpSr : kRtcpRr);
    w.U32(ssrc);
    if (info != nullptr) {
        WriteSenderInfo(w, *info);
    }
    for (uint8_t i = 0; i < n; ++i) {
        WriteReportBlock(w, blocks[i]);
    }
    return w.Ok() && FinishRtcp(w, start);
}

}  // namespace wire
