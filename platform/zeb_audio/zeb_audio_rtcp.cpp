// RTCP of a channel: the compound report it sends (SR or RR, SDES with the
// CNAME) and what it reads from received reports.
#include <algorithm>
#include <cstdio>

#include "wire_ntp.h"
#include "wire_rtcp.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_sdes.h"
#include "yol_bytes.h"
#include "zeb_audio_internal.h"

namespace zeb_audio {

namespace {

void BuildRtcp(Channel &c, std::vector<Outgoing> &out)
{
    std::vector<uint8_t> pkt;
    YolByteWriter w(pkt);
    std::vector<Source *> srcs;
    for (auto &kv : c.sources) {
        // Sources beyond the block limit are left out of this report. Their prior counts stay
        // untouched, so their loss interval simply runs on.
        if (kv.second->seqInit && srcs.size() < wire::kMaxReportBlocks) {
            srcs.push_back(kv.second.get());
        }
    }
    // A sender report goes out only if RTP was sent since the last report; otherwise it is a
    // receiver report with no sender info.
    bool sr = c.sentSinceReport && !c.rtcpOnly;
    wire::SenderInfo info;
    if (sr) {
        wire::NtpTime t = NtpNow();
        info.ntpSec = t.sec;
        info.ntpFrac = t.frac;
        info.rtpTs = c.ts;
        info.packets = c.packetsSent;
        info.octets = c.bytesSent;
    }
    uint64_t now = NowMs();
    wire::ReportBlock blocks[wire::kMaxReportBlocks];
    for (size_t i = 0; i < srcs.size(); ++i) {
        Source *s = srcs[i];
        uint32_t expected = s->Expected();
        uint32_t expInt = expected - s->expectedPrior;
        uint32_t recInt = s->received - s->receivedPrior;
        s->expectedPrior = expected;
        s->receivedPrior = s->received;
        // Duplicates or late packets can make the received count exceed the expected one, and the
        // unsigned difference would then wrap, so such an interval counts as no loss.
        uint32_t lostInt = expInt > recInt ? expInt - recInt : 0;
        wire::ReportBlock &b = blocks[i];
        b.ssrc = s->ssrc;
        // Loss is in 1/256 steps: 50 expected and 45 received give 5 * 256 / 50 = 25, about 10
        // percent. A total loss gives 256, which the 8-bit field holds as 255.
        b.fractionLost = expInt == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (lostInt << 8) / expInt));
        // The wire field is a signed 24-bit number, so the count stops at its largest positive
        // value.
        b.cumulativeLost = std::min<uint32_t>(s->Lost(), 0x7FFFFF);
        b.highestSeq = s->ExtMax();
        b.jitter = static_cast<uint32_t>(s->jitter);
        b.lsr = s->lastSrMid;
        uint32_t dlsr = s->lastSrAtMs == 0 ? 0 : wire::CompactFromMs(now - s->lastSrAtMs);
        // Zero in both LSR and DLSR tells the peer that no sender report has come from it yet.
        b.dlsr = s->lastSrMid == 0 ? 0 : dlsr;
    }
    wire::WriteReport(w, c.ssrc, sr ? &info : nullptr, blocks, static_cast<uint8_t>(srcs.size()));
    char cname[32];
    int cl = snprintf(cname, sizeof(cname), "zeb-%08x", c.ssrc);
    wire::WriteSdesCname(w, c.ssrc, cname, static_cast<size_t>(cl));
    c.sentSinceReport = false;
    ++c.rtcpSent;
    Finish(c, pkt, ZEB_PACK_RTCP, out);
}

}  // namespace

void RtcpTick(Channel &c, uint64_t now, std::vector<Outgoing> &out)
{
    // Zero means not scheduled: the first call only sets the time and sends nothing.
    if (c.nextRtcpMs == 0) {
        c.nextRtcpMs = now + kRtcpFirstMs;
    } else if (now >= c.nextRtcpMs) {
        // The next time counts from now and not from the missed due time, so a late tick doesn't
        // cause a burst of reports.
        c.nextRtcpMs = now + kRtcpPeriodMs;
        BuildRtcp(c, out);
    }
}

void HandleRtcp(Channel &c, const uint8_t *p, size_t n, std::vector<BlockNote> &notes)
{
    // Sender reports first, then the report blocks of the whole compound.
    wire::RtcpWalker srs(p, n);
    wire::RtcpCommon pc;
    wire::Report rep;
    while (srs.Next(&pc)) {
        if (!wire::ParseReport(pc, &rep) || !rep.sender) {
            continue;
        }
        // A sender report may arrive before any RTP of its SSRC. The source is made here without a
        // decoder, and HandleRtp adds one later.
        auto it = c.sources.find(rep.ssrc);
        if (it == c.sources.end() && c.sources.size() < kMaxSources) {
            it = c.sources.emplace(rep.ssrc, std::unique_ptr<Source>(new Source)).first;
            it->second->ssrc = rep.ssrc;
        }
        if (it != c.sources.end()) {
            // The middle 32 bits of the NTP time go back to the peer as LSR in BuildRtcp, and the
            // arrival time gives the DLSR beside it.
            it->second->lastSrMid = wire::NtpMiddleOf(rep.info.ntpSec, rep.info.ntpFrac);
            it->second->lastSrAtMs = NowMs();
        }
    }
    if (srs.Packets() == 0) {
        ++c.dropped;  // not one packet well formed
        return;
    }
    ++c.rtcpRecv;
    uint32_t nowMid = wire::NtpCompact(NtpNow());
    wire::RtcpWalker walk(p, n);
    while (walk.Next(&pc)) {
        if (!wire::ParseReport(pc, &rep)) {
            continue;
        }
        for (uint8_t i = 0; i < rep.blockCount; ++i) {
            const wire::ReportBlock &b = rep.blocks[i];
            // The fraction becomes a whole percentage, rounded down: 26 gives 2600 / 256 = 10, and
            // 255 gives 99. The SSRC isn't checked here, since ApplyReportBlocks looks for the
            // sending channel among all channels.
            BlockNote note{b.ssrc, (static_cast<uint32_t>(b.fractionLost) * 100u) / 256u, 0, false};
            // An LSR of zero means the peer has had no sender report to answer, so there is no
            // round trip to work out.
            if (b.lsr != 0) {
                uint32_t d = wire::RttCompact(nowMid, b.lsr, b.dlsr);
                note.rtt = wire::MsFromCompact(d);
                // In unsigned 32-bit arithmetic a difference below zero lands in the upper half of
                // the range, so such a value is not taken as a round trip.
                note.hasRtt = d < 0x7FFFFFFFu;
            }
            notes.push_back(note);
        }
    }
}

}  // namespace zeb_audio
