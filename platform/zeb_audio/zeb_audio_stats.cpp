// A channel's statistics: levels of the period, rates since the last
// reading, RFC 3550 loss and jitter of its sources.
#include <algorithm>
#include <cstring>

#include "zeb_audio_internal.h"

namespace zeb_audio {

// Taking a reading also ends the period: the stat* baselines are moved up to the current totals,
// so two readers of one channel would each see only part of the traffic.
void TakeStatistics(Channel &c, _ZEB_CHANNEL_STATISTICS_STRU *report)
{
    // The zeroing is needed beyond tidiness: the loop below adds to uiPacketsLost and takes a
    // maximum with uiJitter.
    std::memset(report, 0, sizeof(*report));
    uint64_t now = NowMs();
    // At least 1, so two readings within the same millisecond do not divide by zero.
    uint64_t ms = std::max<uint64_t>(1, now - c.statAtMs);
    c.capLevel.Take(report->uiCapVEL, report->uiCapNEL);
    c.sndLevel.Take(report->uiSndVEL, report->uiSndNEL);
    c.rcvLevel.Take(report->uiRcvVEL, report->uiRcvNEL);
    c.playLevel.Take(report->uiPlayVEL, report->uiPlayNEL);
    report->uiCapErrNum = c.capErr;
    report->uiPlayErrNum = c.playErr;
    // Bits per millisecond are kbit/s: 8000 bytes in 1000 ms give 64000 / 1000 = 64.
    report->uiSndBitRate = static_cast<u32>(((c.bytesSent - c.statBytesSent) * 8u) / ms);
    report->uiRcvBitRate = static_cast<u32>(((c.bytesRecv - c.statBytesRecv) * 8u) / ms);
    c.statBytesSent = c.bytesSent;
    c.statBytesRecv = c.bytesRecv;
    c.statAtMs = now;
    report->uiRTT = c.rtt;
    report->uiBytesSent = c.bytesSent;
    report->uiPacketsSent = c.packetsSent;
    report->uiLossFromRtcp = c.remoteLoss;
    report->uiBytesReceived = static_cast<u32>(c.bytesRecv);
    report->uiPacketsReceived = c.packetsRecv;
    uint32_t expInt = 0;
    uint32_t recInt = 0;
    for (auto &kv : c.sources) {
        Source &s = *kv.second;
        if (!s.seqInit) {
            continue;
        }
        report->uiPacketsLost += s.Lost();
        report->uiJitter = std::max(report->uiJitter, static_cast<u32>(s.jitter));
        // Loss and jitter above cover the source's whole life, while these sums cover only the
        // time since the last reading.
        expInt += s.Expected() - s.statExpectedPrior;
        recInt += s.received - s.statReceivedPrior;
        s.statExpectedPrior = s.Expected();
        s.statReceivedPrior = s.received;
    }
    // With 200 expected and 190 received the rate is 5 percent. Duplicates or late packets can
    // make recInt exceed expInt, and the unsigned subtraction would then wrap, so that case reads
    // as 0.
    report->uiRcvLossRate = expInt == 0 || recInt >= expInt ? 0 : ((expInt - recInt) * 100u) / expInt;
    report->uiPacketsDropped = c.dropped;
    report->uiRtcpSent = c.rtcpSent;
    report->uiRtcpReceived = c.rtcpRecv;
    report->uiRedPacketsReceived = c.redRecv;
    report->uiRecoveredFrames = c.recovered;
}

}  // namespace zeb_audio
