// The encoder channel: pictures through openh264 into RTP, the SR it sends,
// and the RTCP a receiver encoder sends for its decoder.
#include <algorithm>
#include <cstring>

#include "safestr.h"
#include "wire_rtcp_fir.h"
#include "wire_rtcp_pli.h"
#include "wire_rtcp_sdes.h"
#include "zeb_video_channels.h"
#include "zeb_video_color.h"

namespace zebv {

namespace {

constexpr u32 kRtcpInterval = 1000;    // ms between reports
// A ring: the oldest packet is overwritten, and a NACK for it then goes unanswered.
constexpr u32 kHistory = 512;          // RTP packets kept for retransmission
constexpr size_t kHistorySlot = 1536;  // a packet of the largest MTU with its extension
// The MTU is the network's: an RTP packet leaves room for the IPv4 and UDP
// headers and for an SRTP trailer (tag, key identifier, SRTCP index).
constexpr size_t kIpUdpLen = 28;
constexpr size_t kSecurityRoom = 32;

}  // namespace

// May be called with no codec open. The null left behind is what makes Encode open a new codec.
void Encoder::FreeCodec()
{
    if (codec != nullptr) {
        codec->Uninitialize();
        WelsDestroySVCEncoder(codec);
        codec = nullptr;
    }
}

// In kbit/s. With 800 configured and 300 assigned the result is 300; with 0 assigned it is 32;
// with nothing configured or assigned it is 500.
u32 Encoder::TargetKbps() const
{
    u32 k = params.uiBitRate != 0 ? params.uiBitRate : 500;
    // An assigned 0 is a limit too (the receiver has no room): the floor.
    if (assigned) {
        k = std::min(k, assignedKbps);
    }
    return std::max<u32>(k, 32);
}

// Replaces any open codec. Success records the size, rate and bitrate it was opened with, which
// Encode compares with the parameters to notice changes; failure leaves codec null.
bool Encoder::OpenCodec()
{
    FreeCodec();
    if (WelsCreateSVCEncoder(&codec) != 0 || codec == nullptr) {
        codec = nullptr;
        return false;
    }
    int quiet = WELS_LOG_QUIET;  // the codec's own trace goes to stderr
    codec->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    // Fills in the many fields not set below, so it has to come before the assignments.
    codec->GetDefaultParams(&p);
    float f = params.fFrameRate > 0 ? params.fFrameRate : 30.0f;
    u32 k = TargetKbps();
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(params.uiWidth);
    p.iPicHeight = static_cast<int>(params.uiHeight);
    p.iTargetBitrate = static_cast<int>(k * 1000);
    // Not allowed below the target: with a target of 500 and no maximum set, both are 500000
    // bit/s.
    p.iMaxBitrate = static_cast<int>(std::max(k, params.uiMaxBitRate) * 1000);
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = f;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    // The interval is in seconds and the codec counts frames: 2 seconds at 30 frames a second
    // gives 60. An interval of 0 counts as 1, and a fractional rate is cut, 29.97 to 29.
    p.uiIntraPeriod = std::max<u32>(params.uiKeyFrameInterval, 1) * static_cast<u32>(f);
    p.iMultipleThreadIdc = 1;
    p.bEnableFrameSkip = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // The single spatial layer has its own copy of size, rate and bitrate, which must agree with
    // the picture-wide values above.
    p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
    p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
    p.sSpatialLayers[0].fFrameRate = f;
    p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
    p.sSpatialLayers[0].iMaxSpatialBitrate = p.iMaxBitrate;
    // One slice for the whole picture, so its NAL unit can far exceed the MTU; Packetize splits
    // it.
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (codec->InitializeExt(&p) != 0) {
        FreeCodec();
        return false;
    }
    int fmt = videoFormatI420;
    codec->SetOption(ENCODER_OPTION_DATAFORMAT, &fmt);
    codecW = params.uiWidth;
    codecH = params.uiHeight;
    codecFps = f;
    codecKbps = k;
    // A fresh codec starts with a key frame, so the spacing of requested ones counts from here.
    lastKeyMs = NowMs();
    return true;
}

// A media channel needs its parameters and a nonzero SSRC, and opens a codec. Other channels open
// none and are just marked started.
u32 Encoder::Start()
{
    if (started) {
        return ZEB_V_ERR_STATE;
    }
    if (dataType == ZEB_V_CHANNEL_MEDIA) {
        if (!paramsSet || ssrc == 0) {
            return ZEB_V_ERR_STATE;
        }
        // The hardware type takes one of the counted instances, but encoding still goes through
        // the openh264 codec opened below.
        if (params.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
            if (!AcquireHardwareEncoder()) {
                return ZEB_V_ERR_CODEC;
            }
            hwHeld = true;
        }
        if (!OpenCodec()) {
            // The instance goes back when the codec fails to open; otherwise each failed start
            // would use up one of the limited number.
            if (hwHeld) {
                ReleaseHardwareEncoder();
                hwHeld = false;
            }
            return ZEB_V_ERR_CODEC;
        }
    }
    started = true;
    // Zero turns off the rate check for the first picture after a start.
    lastEncodeMs = 0;
    return ZEB_V_OK;
}

// The sequence number and the packet history are left alone, so a later Start carries on the
// numbering.
u32 Encoder::Stop()
{
    if (!started) {
        return ZEB_V_ERR_STATE;
    }
    started = false;
    if (hwHeld) {
        ReleaseHardwareEncoder();
        hwHeld = false;
    }
    FreeCodec();
    return ZEB_V_OK;
}

void Encoder::AddRtp(Packets &out, std::vector<u8> &&pkt)
{
    // Allocated with the first packet, so a channel that sends no media pays nothing for it.
    if (history.empty()) {
        history.resize(kHistory);
    }
    SentPacket &slot = history[historyNext];
    historyNext = (historyNext + 1) % kHistory;
    // Reserved once at full size so that later packets reuse the slot's memory as the ring goes
    // round.
    if (slot.pkt.capacity() < kHistorySlot) {
        slot.pkt.reserve(std::max(kHistorySlot, pkt.size()));
    }
    slot.pkt.assign(pkt.begin(), pkt.end());
    // Must be the number Packetize has just written into the header, so nextSeq is raised only
    // afterwards. NACKs are matched against this field.
    slot.seq = nextSeq;
    slot.used = true;
    ++nextSeq;
    ++chr.uiPacketsSent;
    // The sender report counts payload only, so the RTP header and the extension are taken off: a
    // 1200-byte packet without extension adds 1188. Resends do not pass through here and are not
    // added.
    octets += static_cast<u32>(pkt.size() - wire::kRtpFixedSize - (harqId != 0 ? kHarqExtLen : 0));
    out.rtp.push_back(std::move(pkt));
}

void Encoder::Packetize(const std::vector<std::pair<const u8 *, size_t>> &nals, Packets &out)
{
    // An MTU outside 200 to 1500 is replaced by 1500, which also keeps the subtraction below from
    // wrapping.
    size_t mtu = params.uiMtu >= 200 && params.uiMtu <= 1500 ? params.uiMtu : 1500;
    // The payload bytes left per packet: 1500 - 28 - 32 - 12 = 1428 without the extension.
    size_t room = mtu - kIpUdpLen - kSecurityRoom - wire::kRtpFixedSize - (harqId != 0 ? kHarqExtLen : 0);
    for (size_t i = 0; i < nals.size(); ++i) {
        // The marker is on the access unit's last packet.
        bool lastNal = i + 1 == nals.size();
        wire::H264Packetize(nals[i].first, nals[i].second, room, &fragments);
        for (const wire::H264Fragment &f : fragments) {
            std::vector<u8> pkt;
            pkt.reserve(1500);
            YolByteWriter w(pkt);
            // The packets of one picture share timestamp and frame number; the sequence number
            // moves on in AddRtp after each.
            WriteRtpHeader(w, f.last && lastNal, params.uiPayloadType, nextSeq, lastRtpTs, ssrc, harqId, frameNo);
            wire::WriteH264Fragment(w, f);
            AddRtp(out, std::move(pkt));
        }
    }
}

// Called with mu held, which covers the history. Packets go out again byte for byte with their old
// sequence number, and numbers no longer in the ring are passed over.
void Encoder::TakeNacks(Packets &out)
{
    std::vector<u16> q;
    {
        std::lock_guard<std::mutex> lk(reqMu);
        // Swapped out so that reqMu is free during the search and new requests are not held up.
        q.swap(nackQueue);
    }
    for (u16 s : q) {
        for (const auto &h : history) {
            // A slot not yet filled has no real sequence number, so the used flag keeps it from
            // matching.
            if (h.used && h.seq == s) {
                out.rtp.push_back(h.pkt);
                ++chr.uiRetransmitted;
                break;
            }
        }
    }
}

// Returns the picture handed to the codec, for the input hook, or null when none was. It may point
// at the scaled member, so it must be used before the next call.
const Picture *Encoder::Encode(const Picture &pic, Packets &out)
{
    std::lock_guard<std::mutex> lk(mu);
    if (!started || dataType != ZEB_V_CHANNEL_MEDIA || !paramsSet) {
        return nullptr;
    }
    u64 now = NowMs();
    float f = params.fFrameRate > 0 ? params.fFrameRate : 30.0f;
    // Allows 20 percent jitter: at 30 frames a second the least gap is about 26.7 ms, so pictures
    // 33 ms apart pass and one arriving after 16 ms is dropped.
    if (lastEncodeMs != 0 && static_cast<float>(now - lastEncodeMs) < 1000.0f / f * 0.8f) {
        return nullptr;  // faster than this layer's rate
    }
    // A new size or frame rate needs a new codec, which begins with a key frame. A bitrate change
    // is applied to the open codec below and avoids that cost.
    if (codec == nullptr || codecW != params.uiWidth || codecH != params.uiHeight || codecFps != f) {
        if (!OpenCodec()) {
            return nullptr;
        }
    }
    u32 k = TargetKbps();
    if (k != codecKbps) {
        SBitrateInfo bi;
        bi.iLayer = SPATIAL_LAYER_ALL;
        bi.iBitrate = static_cast<int>(k * 1000);
        codec->SetOption(ENCODER_OPTION_BITRATE, &bi);
        codecKbps = k;
    }
    const Picture *input = &pic;
    if (pic.width != codecW || pic.height != codecH) {
        if (!ScalePicture(pic, codecW, codecH, &scaled)) {
            return nullptr;
        }
        input = &scaled;
    }
    // A request made too early stays pending, and several collapse into one key frame: with an
    // interval of 1000 ms, a request 300 ms after the last key frame waits about 700 ms more.
    if (keyRequest && now - lastKeyMs >= firIntervalMs) {
        keyRequest = false;
        codec->ForceIntraFrame(true);
        lastKeyMs = now;
    }
    lastEncodeMs = now;
    SSourcePicture src;
    std::memset(&src, 0, sizeof(src));
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = static_cast<int>(codecW);
    src.iPicHeight = static_cast<int>(codecH);
    src.iStride[0] = input->StrideY();
    src.iStride[1] = src.iStride[2] = input->StrideUV();
    src.pData[0] = const_cast<u8 *>(input->Y());
    src.pData[1] = const_cast<u8 *>(input->U());
    src.pData[2] = const_cast<u8 *>(input->V());
    src.uiTimeStamp = static_cast<long long>(now);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    // The codec did get the picture, so the hook still sees it, but no packets follow and the RTP
    // time stays at the previous picture.
    if (codec->EncodeFrame(&src, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) {
        return input;
    }
    // Stored as a pair with the clock time below, from which Tick works out the RTP time for a
    // sender report.
    lastRtpTs = pic.timestamp + tsOffset;
    lastRtpTsMs = now;
    std::vector<std::pair<const u8 *, size_t>> nals;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo &layer = info.sLayerInfo[l];
        const u8 *p = layer.pBsBuf;
        for (int n = 0; n < layer.iNalCount; ++n) {
            size_t len = static_cast<size_t>(layer.pNalLengthInByte[n]);
            // RTP carries NAL units without their start codes. For bytes 0 0 0 1 103 the prefix is
            // 4 long and the unit begins at 103; a unit that is nothing but a start code is
            // dropped.
            size_t sc = (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ? 4
                        : (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)            ? 3
                                                                                       : 0;
            if (len > sc) {
                nals.emplace_back(p + sc, len - sc);
            }
            // The reported length includes the start code, so the full length is needed to reach
            // the next unit.
            p += len;
        }
    }
    if (nals.empty()) {
        return input;
    }
    // Raised only for pictures that gave output, and before Packetize, which writes it into the
    // packets.
    ++frameNo;
    ++chr.uiFramesEncoded;
    ++winFrames;
    if (info.eFrameType == videoFrameTypeIDR) {
        ++chr.uiKeyFrames;
    }
    Packetize(nals, out);
    TakeNacks(out);
    return input;
}

// The configured name may fill its array without a terminator, hence the bounded length. Without
// one, the SSRC makes the name: 0x1a2b gives zebv-00001a2b.
std::string Encoder::Cname() const
{
    if (rtcp.acCname[0] != '\0') {
        return std::string(rtcp.acCname, strnlen(rtcp.acCname, sizeof(rtcp.acCname)));
    }
    char t[32];
    (void)snprintf_s(t, sizeof(t), sizeof(t) - 1, "zebv-%08x", senderSsrc != 0 ? senderSsrc : ssrc);
    return t;
}

// Locks go cbMu first, then mu, as in the feeding path. mu is released while the decoder is asked
// and again before packets are handed out.
void Encoder::Tick(u64)
{
    Packets out;
    std::lock_guard<std::recursive_mutex> cb(cbMu);
    // Read after the callback lock: the capture thread may have held it for a whole encode.
    u64 nowMs = NowMs();
    u32 firMethod = 0;
    Feedback fb;
    wire::ReportBlock rb;
    u32 remote = 0;
    bool haveReport = false;
    void *peer = nullptr;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (winStart == 0) {
            winStart = nowMs;
        }
        if (nowMs - winStart >= 1000) {
            // Bits per millisecond equal kbit/s: 125000 bytes in 1000 ms give 1000. This runs
            // before the started check, so the rates of a stopped channel fall to 0.
            fps = static_cast<float>(winFrames) * 1000.0f / static_cast<float>(nowMs - winStart);
            kbps = static_cast<u32>(winBytes * 8 / (nowMs - winStart));
            winFrames = 0;
            winBytes = 0;
            winStart = nowMs;
        }
        if (!started || dead) {
            return;
        }
        peer = decoder;
        if (dataType == ZEB_V_CHANNEL_MEDIA) {
            TakeNacks(out);
        }
    }
    // The shared pointer keeps the decoder alive for the rest of this call, even if its channel is
    // closed meanwhile.
    std::shared_ptr<Decoder> dec = dataType == ZEB_V_CHANNEL_RECEIVER ? GetDecoder(peer) : nullptr;
    if (dec) {
        fb = dec->TakeFeedback(&firMethod);
    }
    bool due = nowMs - lastRtcpMs >= kRtcpInterval;
    // Losses and key frame requests are reported at once; waiting for the next interval would
    // prolong the damaged picture.
    if (dec && (due || !fb.nacks.empty() || fb.keyFrame)) {
        haveReport = dec->Report(&rb, &remote);
    }
    {
        std::lock_guard<std::mutex> lk(mu);
        u32 me = senderSsrc != 0 ? senderSsrc : ssrc;
        if (dataType == ZEB_V_CHANNEL_MEDIA && due && ssrc != 0 && rtcp.uiRtcpEnable != 0) {
            std::vector<u8> v;
            YolByteWriter w(v);
            wire::NtpTime t = NtpNow();
            wire::SenderInfo info;
            info.ntpSec = t.sec;
            info.ntpFrac = t.frac;
            info.rtpTs = wire::RtpTsAt(lastRtpTs, lastRtpTsMs, nowMs, 90000);
            info.packets = chr.uiPacketsSent;
            info.octets = octets;
            wire::WriteReport(w, ssrc, &info, nullptr, 0);
            std::string cname = Cname();
            wire::WriteSdesCname(w, ssrc, cname.data(), cname.size());
            out.rtcp.push_back(std::move(v));
            ++chr.uiSrSent;
            lastRtcpMs = nowMs;
        }
        // The source the decoder reports on is the one to address; the channel's own SSRC stands
        // in until there is one.
        u32 media = remote != 0 ? remote : ssrc;
        if (dataType == ZEB_V_CHANNEL_RECEIVER && me != 0 && rtcp.uiRtcpEnable != 0 &&
            (due || !fb.nacks.empty() || fb.keyFrame)) {
            std::vector<u8> v;
            YolByteWriter w(v);
            // Without a usable report block an empty receiver report is still written, because a
            // compound RTCP packet has to begin with a report.
            wire::WriteReport(w, me, nullptr, &rb, haveReport && rb.ssrc != 0 ? 1 : 0);
            std::string cname = Cname();
            wire::WriteSdesCname(w, me, cname.data(), cname.size());
            if (!fb.nacks.empty() && media != 0) {
                WriteVideoNack(w, me, media, fb.nacks);
                ++chr.uiNackSent;
            }
            if (fb.keyFrame && media != 0) {
                wire::WritePli(w, me, media);
                ++chr.uiPliSent;
                if (firMethod == 1) {
                    // The command number is the low 8 bits of the FIR count, which is raised
                    // afterwards, so the next request differs from this one; after 255 it returns
                    // to 0.
                    wire::FirEntry fir{media, static_cast<u8>(chr.uiFirSent)};
                    wire::WriteFir(w, me, &fir, 1);
                    ++chr.uiFirSent;
                }
            }
            out.rtcp.push_back(std::move(v));
            ++chr.uiRrSent;
            // An early feedback packet does not move the time, so regular reports keep their
            // schedule.
            if (due) {
                lastRtcpMs = nowMs;
            }
        }
    }
    Emit(out);
}

// Both callers hold cbMu. The callback is copied under mu and called without it, so it can call
// back into the channel on this thread without blocking on mu.
void Encoder::Emit(Packets &out)
{
    PFN_ZEB_V_PKT_CB cbf;
    u64 u;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!started || dead) {
            return;
        }
        cbf = pktCb;
        u = user;
        // Without a callback the packets are dropped and not counted as sent.
        if (cbf == nullptr) {
            return;
        }
        // Bytes sent and the send rate count what leaves, resends included.
        for (const std::vector<u8> &p : out.rtp) {
            chr.ulBytesSent += p.size();
            winBytes += p.size();
        }
    }
    for (std::vector<u8> &p : out.rtp) {
        // The second argument tells the receiver of the packet what it is: 0 for RTP, 1 for RTCP.
        cbf(u, 0, p.data(), static_cast<u32>(p.size()), 0);
    }
    for (std::vector<u8> &p : out.rtcp) {
        cbf(u, 1, p.data(), static_cast<u32>(p.size()), 0);
    }
}

// Taking cbMu first waits for a callback running on another thread; after that, Encode and Emit
// see started as false and do nothing.
void Encoder::Shutdown()
{
    std::lock_guard<std::recursive_mutex> cb(cbMu);
    std::lock_guard<std::mutex> lk(mu);
    started = false;
    if (hwHeld) {
        ReleaseHardwareEncoder();
        hwHeld = false;
    }
    FreeCodec();
}

// The object must be an encoder, as the cast is unchecked. cbMu is held from encoding to sending,
// so Tick cannot slip its packets in between and the scaled picture is not overwritten while hooks
// read it. Hooks run before the packets leave.
void EncoderFeedPicture(const std::shared_ptr<Obj> &obj, const Picture &pic)
{
    Encoder *e = static_cast<Encoder *>(obj.get());
    std::lock_guard<std::recursive_mutex> cb(e->cbMu);
    Packets out;
    const Picture *input = e->Encode(pic, out);
    if (input != nullptr) {
        e->RunHooks(ZEB_V_HOOK_ENCODER_INPUT, *input, false);
    }
    e->Emit(out);
}

}  // namespace zebv
