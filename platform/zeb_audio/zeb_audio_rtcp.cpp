// RTCP of a channel: the compound report it sends (SR or RR, SDES with the
// CNAME) and what it reads from received reports.
#include <algorithm>
#include <cstdio>

#include "zeb_audio_internal.h"
#include "zeb_packet.h"

namespace zeb_audio {

using zeb::PutU16;
using zeb::PutU32;

namespace {

void BuildRtcp(Channel &c, std::vector<Outgoing> &out)
{
    std::vector<uint8_t> pkt;
    std::vector<Source *> srcs;
    for (auto &kv : c.sources) {
        if (kv.second->seqInit && srcs.size() < 31) {
            srcs.push_back(kv.second.get());
        }
    }
    bool sr = c.sentSinceReport && !c.rtcpOnly;
    pkt.push_back(static_cast<uint8_t>(0x80 | srcs.size()));
    pkt.push_back(sr ? 200 : 201);
    size_t words = (sr ? 6 : 1) + 6 * srcs.size();
    PutU16(pkt, static_cast<uint16_t>(words));
    PutU32(pkt, c.ssrc);
    if (sr) {
        uint32_t s = 0;
        uint32_t f = 0;
        NtpNow(s, f);
        PutU32(pkt, s);
        PutU32(pkt, f);
        PutU32(pkt, c.ts);
        PutU32(pkt, c.packetsSent);
        PutU32(pkt, c.bytesSent);
    }
    uint64_t now = NowMs();
    for (Source *s : srcs) {
        uint32_t expected = s->Expected();
        uint32_t expInt = expected - s->expectedPrior;
        uint32_t recInt = s->received - s->receivedPrior;
        s->expectedPrior = expected;
        s->receivedPrior = s->received;
        uint32_t lostInt = expInt > recInt ? expInt - recInt : 0;
        uint8_t fraction = expInt == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (lostInt << 8) / expInt));
        uint32_t cum = std::min<uint32_t>(s->Lost(), 0x7FFFFF);
        PutU32(pkt, s->ssrc);
        PutU32(pkt, (static_cast<uint32_t>(fraction) << 24) | cum);
        PutU32(pkt, s->ExtMax());
        PutU32(pkt, static_cast<uint32_t>(s->jitter));
        PutU32(pkt, s->lastSrMid);
        uint32_t dlsr = s->lastSrAtMs == 0 ? 0 : static_cast<uint32_t>(((now - s->lastSrAtMs) * 65536u) / 1000u);
        PutU32(pkt, s->lastSrMid == 0 ? 0 : dlsr);
    }
    // SDES with the CNAME
    char cname[32];
    int cl = snprintf(cname, sizeof(cname), "zeb-%08x", c.ssrc);
    size_t sdesStart = pkt.size();
    pkt.push_back(0x81);
    pkt.push_back(202);
    PutU16(pkt, 0);
    PutU32(pkt, c.ssrc);
    pkt.push_back(1);
    pkt.push_back(static_cast<uint8_t>(cl));
    pkt.insert(pkt.end(), cname, cname + cl);
    pkt.push_back(0);
    while ((pkt.size() - sdesStart) % 4 != 0) {
        pkt.push_back(0);
    }
    uint16_t sdesWords = static_cast<uint16_t>((pkt.size() - sdesStart) / 4 - 1);
    pkt[sdesStart + 2] = static_cast<uint8_t>(sdesWords >> 8);
    pkt[sdesStart + 3] = static_cast<uint8_t>(sdesWords);
    c.sentSinceReport = false;
    ++c.rtcpSent;
    Finish(c, pkt, ZEB_PACK_RTCP, out);
}

}  // namespace

void RtcpTick(Channel &c, uint64_t now, std::vector<Outgoing> &out)
{
    if (c.nextRtcpMs == 0) {
        c.nextRtcpMs = now + kRtcpFirstMs;
    } else if (now >= c.nextRtcpMs) {
        c.nextRtcpMs = now + kRtcpPeriodMs;
        BuildRtcp(c, out);
    }
}

void HandleRtcp(Channel &c, const uint8_t *p, size_t n, std::vector<BlockNote> &notes)
{
    zeb::RtcpInfo info;
    if (!zeb::ParseRtcp(p, n, info)) {
        ++c.dropped;
        return;
    }
    ++c.rtcpRecv;
    for (const zeb::RtcpSenderReport &sr : info.srs) {
        auto it = c.sources.find(sr.sender);
        if (it == c.sources.end() && c.sources.size() < kMaxSources) {
            it = c.sources.emplace(sr.sender, std::unique_ptr<Source>(new Source)).first;
            it->second->ssrc = sr.sender;
        }
        if (it != c.sources.end()) {
            it->second->lastSrMid = sr.ntpMiddle;
            it->second->lastSrAtMs = NowMs();
        }
    }
    uint32_t nowMid = NtpMiddle();
    for (const zeb::RtcpReportBlock &b : info.blocks) {
        BlockNote note{b.ssrc, (static_cast<uint32_t>(b.fractionLost) * 100u) / 256u, 0, false};
        if (b.lsr != 0) {
            uint32_t d = nowMid - b.lsr - b.dlsr;
            note.rtt = static_cast<uint32_t>((static_cast<uint64_t>(d) * 1000u) >> 16);
            note.hasRtt = d < 0x7FFFFFFFu;
        }
        notes.push_back(note);
    }
}

}  // namespace zeb_audio
