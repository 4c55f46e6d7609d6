// The receive side: a packet on the caller's thread through SRTP into RTP
// (receive statistics, RED, the jitter buffer) or RTCP; and playout of the
// channel's sources on the media thread.
#include <cstdlib>

#include "scribo.h"
#include "wire_red.h"
#include "wire_rtp.h"
#include "zeb_audio_internal.h"
#include "zeb_packet.h"

namespace zeb_audio {

namespace {

// Channel locked.
void HandleRtp(Channel &c, const uint8_t *p, size_t n)
{
    // Packets that fail a check in here only raise c.dropped or c.playErr. ReceiveLocked still
    // returns 0, so the caller learns of them from the counters alone.
    wire::RtpHeader v;
    if (!zeb::AcceptRtp(p, n, &v)) {
        ++c.dropped;
        return;
    }
    if (!c.hasRecv) {
        ++c.dropped;
        return;
    }
    std::vector<wire::RedBlock> blocks;
    // A negative redPt means RED is off, and then only the plain codec payload type gets through.
    bool isRed = c.redPt >= 0 && v.pt == c.redPt;
    if (isRed) {
        if (!wire::ParseRed(v.payload, v.payloadLen, &blocks)) {
            ++c.dropped;
            return;
        }
        ++c.redRecv;
    } else if (v.pt == c.recv.iPayloadType) {
        blocks.push_back({v.pt, 0, v.payload, v.payloadLen});
    } else {
        ++c.dropped;
        return;
    }
    // RFC 2198 puts the primary block last, so back() is the packet's own frame and the blocks
    // before it are older copies. A RED packet refused here has already been counted in redRecv.
    if (blocks.back().pt != c.recv.iPayloadType || !ContainsNoCase(c.recv.cCodecName, "opus")) {
        ++c.dropped;  // a payload this engine cannot decode
        return;
    }
    auto it = c.sources.find(v.ssrc);
    if (it == c.sources.end()) {
        // The cap bounds what a sender that keeps changing its SSRC can make the map hold. Sources
        // already known go on when it is full.
        if (c.sources.size() >= kMaxSources) {
            ++c.dropped;
            return;
        }
        it = c.sources.emplace(v.ssrc, std::unique_ptr<Source>(new Source)).first;
        it->second->ssrc = v.ssrc;
    }
    Source &s = *it->second;
    // The decoder is made at the first RTP packet and not with the Source, because HandleRtcp also
    // adds sources, from sender reports alone. If creation fails, the source stays and the next
    // packet tries again.
    if (s.dec == nullptr) {
        int err = 0;
        s.dec = opus_decoder_create(kPlayRate, 1, &err);
        if (s.dec == nullptr) {
            ++c.playErr;
            return;
        }
    }
    s.UpdateSeq(v.seq);
    // Arrival time is turned into 48 kHz ticks to match RTP timestamps on that clock: 20 ms become
    // 960.
    s.UpdateJitter(static_cast<int64_t>(NowMs() * (kPlayRate / 1000)), v.ts);
    ++c.packetsRecv;
    c.bytesRecv += v.payloadLen;
    c.recovered += JitterInsert(s, v.ts, blocks, c.recv.iPayloadType);
}

// Logged after the channel lock is left, on every way out.
struct ResumeLog {
    SrtpResume r;
    int channel;
    ~ResumeLog()
    {
        if (!r.madeAnew && !r.resumed) {
            return;
        }
        std::lock_guard<std::mutex> e(E().m);
        if (r.madeAnew) {
            ZLog(1, "ZEB_PacketRecvEX", "channel(%d) srtp ssrc(0x%x) made anew after %u failures past a jump", channel,
                 r.ssrc, srtpguard::kResetRun);
        }
        if (r.resumed) {
            ZLog(2, "ZEB_PacketRecvEX", "channel(%d) srtp ssrc(0x%x) resumed at roc(%u) sn(%u)", channel, r.ssrc,
                 r.roc, static_cast<uint32_t>(r.seq));
        }
    }
};

// Unprotects (if SRTP is on) and hands the packet on; channel locked.
int ReceiveLocked(Channel &c, const void *data, int length, bool rtcp, SrtpResume &resume,
                  std::vector<BlockNote> &notes)
{
    if (c.deleted) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    if (!c.listening) {
        return Fail(ZEB_ERR_STATE);
    }
    // A private copy is needed because unprotecting works in place and the caller's buffer is
    // const.
    std::vector<uint8_t> buf(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    if (c.srtpRecv.on) {
        int len = length;
        srtp_err_status_t st = srtp_err_status_fail;
        std::shared_ptr<SrtpShared> sh = c.srtpRecv.shared;
        // With SRTP on but no context, st keeps its failure value, so the packet is dropped and
        // not parsed as plain RTP.
        if (sh) {
            st = UnprotectIncoming(*sh, buf, &len, rtcp, resume);
        }
        if (st != srtp_err_status_ok) {
            ++c.dropped;
            return Fail(ZEB_ERR_SRTP);
        }
        buf.resize(static_cast<size_t>(len));
    }
    if (rtcp) {
        HandleRtcp(c, buf.data(), buf.size(), notes);
    } else {
        HandleRtp(c, buf.data(), buf.size());
    }
    return 0;
}

}  // namespace

int ReceivePacket(int channel, const void *data, int length, int isRtcp)
{
    if (data == nullptr || length <= 0 || length > 4096) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // The shared pointer keeps the channel alive through the call. It may still be deleted before
    // its lock is taken, which is why ReceiveLocked checks c.deleted again.
    std::shared_ptr<Channel> c = Find(channel);
    if (!c) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    std::vector<BlockNote> notes;
    // Declared outside the lock's scope so that the destructor, which takes E().m, runs with the
    // channel unlocked, on the early return too.
    ResumeLog resumeLog{{}, channel};
    {
        std::lock_guard<std::mutex> g(c->m);
        int rc = ReceiveLocked(*c, data, length, isRtcp != 0, resumeLog.r, notes);
        if (rc != 0) {
            return rc;
        }
    }
    // This locks the channels one by one, this one included, so running it with c->m still held
    // would deadlock.
    ApplyReportBlocks(notes);
    return 0;
}

void PlayChannel(Channel &c, int32_t *mix)
{
    int32_t chMix[kFrame48] = {};
    int16_t buf[kFrame48];
    for (auto &kv : c.sources) {
        // A source known only from a sender report has no decoder yet and nothing to play.
        if (kv.second->dec == nullptr) {
            continue;
        }
        PullSource(*kv.second, buf, c.playErr);
        c.rcvLevel.Add(buf, kFrame48);
        for (int i = 0; i < kFrame48; ++i) {
            chMix[i] += buf[i];
        }
    }
    int16_t played[kFrame48];
    const double scale = static_cast<double>(c.outScale);
    for (int i = 0; i < kFrame48; ++i) {
        // Sources are summed in 32 bits and clipped once, after scaling: two samples of 20000 give
        // 40000, which plays as 32767 at scale 1.0 but as an exact 20000 at 0.5. The rcvLevel
        // meter has taken each source before the scale; playLevel takes the clipped result.
        played[i] = Clip(chMix[i] * scale);
        mix[i] += played[i];
    }
    c.playLevel.Add(played, kFrame48);
    c.sink.Push(played, kFrame48);
}

}  // namespace zeb_audio
