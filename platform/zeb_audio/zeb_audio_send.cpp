// The send side (media thread, channel locked): capture into the codec's
// frame, Opus encoding, RTP with the audio level extension and RED
// (RFC 2198), SRTP.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wire_red.h"
#include "wire_rtp.h"
#include "yol_bytes.h"
#include "zeb_audio_internal.h"

namespace zeb_audio {

// With SRTP on, a packet that can't be protected is dropped and never leaves in plain form. On
// success pkt is moved from, so the caller must not use it afterwards.
void Finish(Channel &c, std::vector<uint8_t> &pkt, _ZEB_PACK_TYPE_ENUM kind, std::vector<Outgoing> &out)
{
    if (c.srtpSend.on) {
        std::shared_ptr<SrtpShared> sh = c.srtpSend.shared;
        if (!sh || !ProtectOutgoing(*sh, pkt, kind == ZEB_PACK_RTP)) {
            ++c.dropped;
            return;
        }
    }
    out.push_back({std::move(pkt), kind});
}

void Transmit(Channel &c, std::vector<Outgoing> &out)
{
    if (out.empty()) {
        return;
    }
    // Held over the whole batch so that batches of one channel don't interleave. The transport
    // callback runs under it and must not re-enter Transmit for this channel.
    std::lock_guard<std::mutex> s(c.sendLock);
    if (c.transport != nullptr && !c.deleted) {
        for (Outgoing &o : out) {
            c.transport(c.user, c.id, o.data.data(), static_cast<int>(o.data.size()), o.kind);
        }
    }
}

namespace {

// Redundancy depth for the next packet: 0 sends the plain payload type.
int RedDepth(const Channel &c)
{
    if (c.redPt < 0) {
        return 0;
    }
    // The configured depth is forced into 1 to 3: 0 becomes 1 and 7 becomes 3.
    int cap = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(c.netate.auiWord[6], 1u), 3u));
    if (c.netate.auiWord[0] == 0) {
        return cap;  // manual: always the full depth
    }
    // Loss of 1 percent gives depth 0, 5 percent gives 1 and 10 percent gives 2, so depth 3 is
    // reached only in manual mode.
    int d = c.remoteLoss < 2 ? 0 : (c.remoteLoss < 10 ? 1 : 2);
    return std::min(d, cap);
}

void SendRtp(Channel &c, const uint8_t *payload, size_t len, uint32_t tsStep, uint32_t level,
             std::vector<Outgoing> &out)
{
    std::vector<uint8_t> pkt;
    YolByteWriter w(pkt);
    int depth = RedDepth(c);
    bool red = c.redPt >= 0 && (depth > 0 || c.netate.auiWord[0] == 0);
    wire::RtpFixed h;
    h.extension = c.rtpExt;
    h.pt = static_cast<uint8_t>(red ? c.redPt : c.send.iPayloadType);
    h.seq = c.seq;
    h.ts = c.ts;
    h.ssrc = c.ssrc;
    wire::WriteRtpFixed(w, h);
    if (c.rtpExt) {
        // one-byte header extension (RFC 8285), id 1: audio level (RFC 6464)
        double dbov = level == 0 ? 127.0 : -20.0 * std::log10(level / 32767.0);
        // The level is sent as dB below full scale, 0 to 127: an RMS of 1000 is 30.3 dB down and
        // goes out as 30. Zero is handled apart because its logarithm is infinite.
        uint8_t lv = static_cast<uint8_t>(std::min(127.0, std::max(0.0, dbov)));
        // The top bit is the voice flag, so level 1000 gives 0x80 | 30 = 0x9E. The two zeros pad
        // the element to a 32-bit word.
        const uint8_t ext[4] = {wire::RtpOneByteElementHead(1, 1), static_cast<uint8_t>((level > 300 ? 0x80 : 0) | lv),
                                0, 0};
        wire::WriteRtpExtension(w, wire::kRtpOneByteProfile, ext, sizeof(ext));
    }
    if (red) {
        // The newest blocks that fit the RFC 2198 header's fields, oldest first.
        wire::RedBlock blocks[3];
        size_t nb = 0;
        // Walks from the newest frame back and stops at the first that doesn't fit, so the copies
        // have no gap between them. The blocks point into the history, which must not change until
        // WriteRed is done.
        for (auto it = c.history.rbegin(); it != c.history.rend() && nb < 3 && static_cast<int>(nb) < depth; ++it) {
            uint32_t off = c.ts - it->first;
            if (off > wire::kRedMaxOffset || it->second.size() > wire::kRedMaxBlockLen) {
                break;
            }
            blocks[nb++] = {static_cast<uint8_t>(c.send.iPayloadType), off, it->second.data(), it->second.size()};
        }
        std::reverse(blocks, blocks + nb);
        wire::WriteRed(w, blocks, nb, static_cast<uint8_t>(c.send.iPayloadType), payload, len);
    } else {
        w.Bytes(payload, len);
    }
    // Stored after writing, so a packet never carries itself as redundancy, and stored for plain
    // packets too, so copies are ready once loss rises.
    c.history.emplace_back(c.ts, std::vector<uint8_t>(payload, payload + len));
    while (c.history.size() > 3) {
        c.history.pop_front();
    }
    // Sequence and timestamp move on even if Finish then drops the packet, which the receiver sees
    // as an ordinary loss.
    ++c.seq;
    c.ts += tsStep;
    ++c.packetsSent;
    c.bytesSent += static_cast<uint32_t>(len);
    c.sentSinceReport = true;
    Finish(c, pkt, ZEB_PACK_RTP, out);
}

}  // namespace

void CaptureAndSend(Channel &c, const int16_t *cap48, double capSq, bool haveIn, std::vector<Outgoing> &out)
{
    int rate = c.send.iSampleFreq;
    int step = kPlayRate / rate;
    int16_t frame[kFrame48];
    int k = kFrame48 / step;
    const double scale = static_cast<double>(c.inScale);
    for (int i = 0; i < k; ++i) {
        // Lower rates take every step-th sample without filtering: at 16000 Hz the step is 3 and
        // 960 samples become 320. The rate has to divide 48000 evenly for the timing to hold.
        frame[i] = Clip(cap48[i * step] * scale);
    }
    if (!haveIn) {
        ++c.capErr;
    }
    // The capture level uses the caller's sum over the raw input, so neither the scale nor mute
    // affects it.
    c.capLevel.AddSum(capSq, kFrame48);
    // Mute sends encoded silence and doesn't stop the stream, so sequence and timestamps keep
    // running.
    if (c.mute) {
        std::memset(frame, 0, sizeof(frame));
    }
    c.capBuf.insert(c.capBuf.end(), frame, frame + k);
    size_t ps = static_cast<size_t>(c.send.iPacketSize);
    size_t used = 0;
    // Packet size and capture frame are independent: at 16 kHz a 640-sample packet needs two calls
    // of 320. What is left over waits in capBuf.
    while (c.capBuf.size() - used >= ps) {
        const int16_t *pcm = c.capBuf.data() + used;
        uint8_t enc[1500];
        uint32_t lv = c.sndLevel.Add(pcm, ps);
        opus_int32 len = opus_encode(c.enc, pcm, static_cast<int>(ps), enc, sizeof(enc));
        // Counted as used before the error check, or a frame that fails to encode would be tried
        // again forever.
        used += ps;
        if (len < 0) {
            ++c.capErr;
            continue;
        }
        // Format 0 counts in 48 kHz ticks whatever the codec rate, so 320 samples at 16 kHz step
        // by 960; other formats step by 320.
        uint32_t tsStep =
            c.tsFormat == 0 ? static_cast<uint32_t>(ps) * (kPlayRate / rate) : static_cast<uint32_t>(ps);
        SendRtp(c, enc, static_cast<size_t>(len), tsStep, lv, out);
    }
    // Erased once after the loop, since pcm points into capBuf while packets are made.
    c.capBuf.erase(c.capBuf.begin(), c.capBuf.begin() + static_cast<long>(used));
}

}  // namespace zeb_audio
