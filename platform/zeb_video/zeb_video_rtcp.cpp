// RTCP packets of the video channels.
#include "zeb_video_rtcp.h"

#include <algorithm>
#include <cstring>

namespace zebv {

namespace {

void SetLen(std::vector<u8> &v, size_t start)
{
    size_t words = (v.size() - start) / 4 - 1;
    v[start + 2] = static_cast<u8>(words >> 8);
    v[start + 3] = static_cast<u8>(words);
}

void AddReportBlock(std::vector<u8> &v, const ReportBlock &b)
{
    Put32(v, b.ssrc);
    v.push_back(b.fraction);
    v.push_back(static_cast<u8>(b.cumLost >> 16));
    v.push_back(static_cast<u8>(b.cumLost >> 8));
    v.push_back(static_cast<u8>(b.cumLost));
    Put32(v, b.highest);
    Put32(v, b.jitter);
    Put32(v, b.lsr);
    Put32(v, b.dlsr);
}

}  // namespace

void AddSenderReport(std::vector<u8> &v, u32 ssrc, u32 ntpSec, u32 ntpFrac, u32 rtpTs, u32 packets, u32 octets)
{
    v.push_back(0x80);
    v.push_back(200);
    Put16(v, 6);
    Put32(v, ssrc);
    Put32(v, ntpSec);
    Put32(v, ntpFrac);
    Put32(v, rtpTs);
    Put32(v, packets);
    Put32(v, octets);
}

void AddReceiverReport(std::vector<u8> &v, u32 ssrc, const ReportBlock *block)
{
    size_t start = v.size();
    v.push_back(static_cast<u8>(0x80 | (block != nullptr ? 1 : 0)));
    v.push_back(201);
    Put16(v, 0);
    Put32(v, ssrc);
    if (block != nullptr) {
        AddReportBlock(v, *block);
    }
    SetLen(v, start);
}

void AddSdes(std::vector<u8> &v, u32 ssrc, const std::string &cname)
{
    size_t start = v.size();
    v.push_back(0x81);
    v.push_back(202);
    Put16(v, 0);
    Put32(v, ssrc);
    v.push_back(1);
    size_t len = std::min<size_t>(cname.size(), 255);
    v.push_back(static_cast<u8>(len));
    v.insert(v.end(), cname.begin(), cname.begin() + static_cast<long>(len));
    v.push_back(0);
    while ((v.size() - start) % 4 != 0) {
        v.push_back(0);
    }
    SetLen(v, start);
}

void AddNack(std::vector<u8> &v, u32 sender, u32 media, std::vector<u16> &lost)
{
    size_t start = v.size();
    v.push_back(0x81);
    v.push_back(205);
    Put16(v, 0);
    Put32(v, sender);
    Put32(v, media);
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    // | PID | BLP |: the first lost number and a bit for each of the next 16.
    size_t i = 0;
    while (i < lost.size() && v.size() - start < 1000) {
        u16 pid = lost[i++];
        u16 blp = 0;
        while (i < lost.size() && static_cast<u16>(lost[i] - pid) <= 16) {
            blp |= static_cast<u16>(1u << (static_cast<u16>(lost[i] - pid) - 1));
            ++i;
        }
        Put16(v, pid);
        Put16(v, blp);
    }
    SetLen(v, start);
}

void AddPli(std::vector<u8> &v, u32 sender, u32 media)
{
    v.push_back(0x81);
    v.push_back(206);
    Put16(v, 2);
    Put32(v, sender);
    Put32(v, media);
}

void AddFir(std::vector<u8> &v, u32 sender, u32 media, u8 seqNr)
{
    v.push_back(0x84);
    v.push_back(206);
    Put16(v, 4);
    Put32(v, sender);
    Put32(v, 0);
    Put32(v, media);
    v.push_back(seqNr);
    v.push_back(0);
    v.push_back(0);
    v.push_back(0);
}

bool ReadSrNtp(const RtcpPacket &p, u32 *sec, u32 *frac)
{
    Reader b(p.body, p.bodyLen);
    u32 sender = 0;
    return b.U32(&sender) && b.U32(sec) && b.U32(frac);
}

std::vector<ReportBlock> ReadReportBlocks(const RtcpPacket &p)
{
    std::vector<ReportBlock> out;
    Reader b(p.body, p.bodyLen);
    u32 sender = 0;
    (void)b.U32(&sender);
    if (p.type == 200) {
        (void)b.Skip(20);  // NTP time, RTP time, packet and octet counts
    }
    for (u32 i = 0; i < p.count; ++i) {
        ReportBlock rb;
        u32 lostWord = 0;
        if (!(b.U32(&rb.ssrc) && b.U32(&lostWord) && b.U32(&rb.highest) && b.U32(&rb.jitter) && b.U32(&rb.lsr) &&
              b.U32(&rb.dlsr))) {
            break;
        }
        rb.fraction = static_cast<u8>(lostWord >> 24);
        rb.cumLost = lostWord & 0xFFFFFF;
        out.push_back(rb);
    }
    return out;
}

void ReadNack(const RtcpPacket &p, u32 *media, std::vector<u16> *lost)
{
    Reader b(p.body, p.bodyLen);
    u32 sender = 0;
    (void)b.U32(&sender);
    (void)b.U32(media);
    u16 pid = 0;
    u16 blp = 0;
    while (b.U16(&pid) && b.U16(&blp)) {
        lost->push_back(pid);
        for (u32 k = 0; k < 16; ++k) {
            if ((blp >> k) & 1u) {
                lost->push_back(static_cast<u16>(pid + k + 1));
            }
        }
    }
}

bool AsksKeyFrame(const RtcpPacket &p, u32 ssrc)
{
    Reader b(p.body, p.bodyLen);
    u32 sender = 0;
    u32 media = 0;
    (void)b.U32(&sender);
    (void)b.U32(&media);
    if (p.count == 1) {
        return ssrc == 0 || media == ssrc;
    }
    bool forUs = false;
    if (p.count == 4) {
        // FCI entries: SSRC, sequence number and reserved bytes.
        u32 target = 0;
        while (b.U32(&target) && b.Skip(4)) {
            forUs = forUs || ssrc == 0 || target == ssrc;
        }
    }
    return forUs;
}

}  // namespace zebv
