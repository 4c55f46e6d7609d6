// What the video channels write into their RTCP and believe of what comes back.
#include "zeb_video_rtcp.h"

#include <algorithm>

#include "wire_ntp.h"
#include "wire_rtcp_fir.h"
#include "wire_rtcp_nack.h"
#include "wire_rtcp_pli.h"

namespace zebv {

bool WriteVideoNack(YolByteWriter &w, u32 sender, u32 media, std::vector<u16> &lost)
{
    // std::unique drops only neighbouring repeats, so the sort must come first: {7, 5, 7} becomes
    // {5, 7}. The caller's vector is left changed.
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    return wire::WriteNack(w, sender, media, lost.data(), lost.size()) != 0;
}

bool IsArq(const u8 *data, size_t len)
{
    return len >= 4 && data[1] == 'A' && data[2] == 'R' && data[3] == 'Q';
}

bool SrLsr(const wire::RtcpCommon &c, u32 *lsr)
{
    YolByteReader body(c.body, c.bodyLen);
    u32 sec = 0;
    u32 frac = 0;
    // Offset 0 of the body is the sender SSRC, so the NTP seconds are at 4 and the fraction at 8.
    if (c.pt != wire::kRtcpSr || !body.U32At(4, sec) || !body.U32At(8, frac)) {
        return false;
    }
    *lsr = wire::NtpCompact({sec, frac});
    return true;
}

bool RoundTripMs(const wire::ReportBlock &rb, u32 nowCompact, u32 *ms)
{
    if (rb.lsr == 0) {
        return false;
    }
    u32 rtt = wire::RttCompact(nowCompact, rb.lsr, rb.dlsr);
    // Compact time counts 1/65536 s, so the limit is 60 s, and exactly 60 s is refused.
    if (rtt >= (60u << 16)) {
        return false;
    }
    *ms = wire::MsFromCompact(rtt);
    return true;
}

bool AsksKeyFrame(const wire::RtcpCommon &c, u32 ssrc)
{
    u32 sender = 0;
    // In feedback packets the count field carries the FMT.
    if (c.count == wire::kFmtPli) {
        u32 media = 0;
        if (!wire::ParsePli(c, &sender, &media)) {
            return c.pt == wire::kRtcpPsfb && ssrc == 0;
        }
        return ssrc == 0 || media == ssrc;
    }
    std::vector<wire::FirEntry> entries;
    if (!wire::ParseFir(c, &sender, &entries)) {
        return false;
    }
    // A FIR names its targets in its entries, so one match is enough; an empty list asks nobody,
    // even when ssrc is 0.
    return std::any_of(entries.begin(), entries.end(),
                       [ssrc](const wire::FirEntry &e) { return ssrc == 0 || e.ssrc == ssrc; });
}

}  // namespace zebv
