// The decoder channel: RTP through the jitter buffer, H.264 depacketizing and
// openh264 decoding into pictures; the RTCP a receiver decoder reads for its
// encoder (reports, NACK, PLI, FIR).
#include <algorithm>
#include <cstring>

#include "wire_rtcp_nack.h"
#include "zeb_video_channels.h"
#include "zeb_video_color.h"

namespace zebv {

namespace {

constexpr u32 kKeyRequestGapMs = 300;        // between two key-frame requests
constexpr size_t kMaxFrameBytes = 8u << 20;  // far above any picture we decode
constexpr size_t kMaxNackQueue = 1024;       // retransmissions waiting for the encoder

}  // namespace

// Does nothing when no codec is open, so Stop, Shutdown and OpenCodec may call it in any state.
// The null left behind tells Decode to open a new codec.
void Decoder::FreeCodec()
{
    if (codec != nullptr) {
        codec->Uninitialize();
        WelsDestroyDecoder(codec);
        codec = nullptr;
    }
}

// Ends with a codec that is fully initialised or with null, never with one half set up.
bool Decoder::OpenCodec()
{
    FreeCodec();
    if (WelsCreateDecoder(&codec) != 0 || codec == nullptr) {
        codec = nullptr;
        return false;
    }
    int quiet = WELS_LOG_QUIET;
    codec->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam p;
    std::memset(&p, 0, sizeof(p));
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // With concealment off a damaged frame comes back as an error and not as a patched picture.
    // Decode's recovery through a key frame depends on seeing that error.
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    if (codec->Initialize(&p) != 0) {
        FreeCodec();
        return false;
    }
    return true;
}

u32 Decoder::Start()
{
    if (started) {
        return ZEB_V_ERR_STATE;
    }
    // A receiver channel gets no codec, since Input accepts nothing but RTCP on it.
    if (dataType == ZEB_V_CHANNEL_MEDIA && !OpenCodec()) {
        return ZEB_V_ERR_CODEC;
    }
    started = true;
    // Decoding can only begin at an IDR frame; until one arrives Decode drops the others and asks
    // for it.
    needKey = true;
    jb.Reset();
    return ZEB_V_OK;
}

u32 Decoder::Stop()
{
    if (!started) {
        return ZEB_V_ERR_STATE;
    }
    started = false;
    // Otherwise ReceiveRateOfAll would go on adding the last rate of a stopped decoder.
    windowKbps.store(0);
    FreeCodec();
    jb.Reset();
    return ZEB_V_OK;
}

// Gives 0 when no encoder is linked or the linked one is gone. It takes the encoder's lock, so it
// must not be called with that lock held.
u64 Decoder::SourceUser()
{
    std::shared_ptr<Encoder> e = GetEncoder(encoder);
    if (!e) {
        return 0;
    }
    std::lock_guard<std::mutex> lk(e->mu);
    return e->user;
}

void Decoder::AskKey(u64 now, std::vector<PendingMsg> &msgs)
{
    // Limits requests to one per 300 ms; 0 stands for "none yet". After a request at 1000, one at
    // 1200 is swallowed and one at 1300 goes out. A request leaves by two ways: keyOut for
    // TakeFeedback and a message for the callbacks.
    if (now - lastKeyReqMs < kKeyRequestGapMs && lastKeyReqMs != 0) {
        return;
    }
    lastKeyReqMs = now;
    keyOut = true;
    ++chr.uiKeyRequests;
    PendingMsg m;
    m.source = Handle();
    m.type = ZEB_V_MSG_IDR_REQUEST;
    msgs.push_back(std::move(m));
}

// Called by Consume with mu held, once a frame is whole. Pictures go into out and messages into
// msgs, because hooks and callbacks must wait for Deliver, which runs after mu is released.
void Decoder::Decode(u64 now, std::vector<PendingMsg> &msgs)
{
    if (frame.Frame().empty()) {
        return;
    }
    if (needKey && !frame.HasIdr()) {
        ++chr.uiFramesDropped;
        AskKey(now, msgs);
        return;
    }
    if (codec == nullptr && !OpenCodec()) {
        ++chr.uiDecodeErrors;
        return;
    }
    u8 *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo bi;
    std::memset(&bi, 0, sizeof(bi));
    u64 t0 = NowMs();
    DECODING_STATE st =
        codec->DecodeFrameNoDelay(frame.Frame().data(), static_cast<int>(frame.Frame().size()), planes, &bi);
    if (NowMs() - t0 > 200) {
        ++chr.ulDecodeOver200ms;
    }
    // Later frames are predicted from earlier ones, so after an error nothing is decoded until the
    // next IDR frame.
    if (st != dsErrorFree) {
        ++chr.uiDecodeErrors;
        needKey = true;
        AskKey(now, msgs);
        return;
    }
    // The codec took the data but has no picture to give, which is not an error.
    if (bi.iBufferStatus != 1) {
        return;
    }
    u32 w = static_cast<u32>(bi.UsrData.sSystemBuffer.iWidth);
    u32 h = static_cast<u32>(bi.UsrData.sSystemBuffer.iHeight);
    ++chr.uiFramesDecoded;
    ++winFrames;
    if (w != lastW || h != lastH) {
        lastW = w;
        lastH = h;
        chr.uiWidth = w;
        chr.uiHeight = h;
        PendingMsg m;
        m.source = Handle();
        m.type = ZEB_V_MSG_DECODE_SIZE_CHANGED;
        // Width in the low half, height in the high half: 640 x 480 becomes 0x01E00280. The four
        // bytes are sent in the host's order.
        u32 word = (w & 0xFFFF) | (h << 16);
        m.data.assign(reinterpret_cast<u8 *>(&word), reinterpret_cast<u8 *>(&word) + 4);
        msgs.push_back(std::move(m));
    }
    // Cleared only here, after the IDR frame has really decoded; one that fails leaves needKey
    // set.
    if (frame.HasIdr()) {
        needKey = false;
        ++chr.uiKeyFrames;
        PendingMsg m;
        m.source = Handle();
        m.type = ZEB_V_MSG_IDR_RECIEVE;
        msgs.push_back(std::move(m));
    }
    // The codec's planes hold until its next frame: the picture is a copy, in
    // a buffer kept from frame to frame.
    if (ready == out.size()) {
        out.emplace_back();
    }
    Picture &pic = out[ready];
    // On failure ready does not advance, so the slot is used again for the next picture.
    if (!PictureFromPlanes(planes, bi.UsrData.sSystemBuffer.iStride, w & ~1u, h & ~1u, &pic)) {
        return;
    }
    pic.timestamp = frameTs;
    pic.key = frame.HasIdr();
    ++ready;
}

void Decoder::EndFrame()
{
    frame.Reset();
    frameActive = false;
}

// Packets must arrive in sequence order. Those with one timestamp are collected into a frame,
// which ends at the marker bit or, incomplete, when the timestamp changes.
void Decoder::Consume(const u8 *pkt, size_t pktLen, u64 now, std::vector<PendingMsg> &msgs)
{
    wire::RtpHeader h;
    if (!ReadRtp(pkt, pktLen, &h)) {
        return;  // checked at input
    }
    if (frameActive && h.ts != frameTs) {
        // The last frame never saw its marker: it is incomplete.
        ++chr.uiFramesDropped;
        needKey = true;
        EndFrame();
    }
    if (!frameActive) {
        frameActive = true;
        frameTs = h.ts;
    }
    frame.Push(h.payload, h.payloadLen);
    if (frame.Frame().size() > kMaxFrameBytes) {
        // A frame that never ends: give it up rather than grow without bound.
        frame.Drop();
    }
    if (h.marker) {
        if (!frame.Broken()) {
            Decode(now, msgs);
        } else {
            ++chr.uiFramesDropped;
            needKey = true;
            AskKey(now, msgs);
        }
        EndFrame();
    }
}

// The jitter buffer's counters keep running, so only the growth since the last call is added: 120
// received after 100 adds 20. Late packets are counted as duplicates.
void Decoder::CountStream()
{
    const JitterStats &now = jb.Stats();
    chr.uiPacketsReceived += now.received - counted.received;
    chr.uiDuplicates += (now.duplicates - counted.duplicates) + (now.late - counted.late);
    chr.uiReordered += now.reordered - counted.reordered;
    chr.uiPacketsLost += now.lost - counted.lost;
    winLost += now.gaps - counted.gaps;
    counted = now;
}

// A new stream in the jitter buffer (another source, or a believed jump):
// what was being assembled belongs to the old one.
void Decoder::FollowEpoch()
{
    if (jb.Epoch() == epoch) {
        return;
    }
    epoch = jb.Epoch();
    ssrc = jb.Ssrc();
    // Report works with differences from these values, and the old stream's totals would distort
    // the new one's first interval.
    expectedPrior = receivedPrior = 0;
    EndFrame();
    needKey = true;
}

// Hands on what the jitter buffer has ready; a hole given up breaks the
// frame it fell in, and the decoder asks for a key frame and moves on.
void Decoder::Drain(u64 now, std::vector<PendingMsg> &msgs)
{
    JitterItem item;
    while (jb.Next(&item)) {
        if (item.gap) {
            Log(3, "decoder %p: gave up %u rtp packets before seq %u after %u ms (jitter %u, nack after %u ms)",
                Handle(), item.lost, (item.ext + item.lost) & 0xFFFF, jb.WaitMs(), jb.Jitter() / 90, jb.NackAfterMs());
            if (frameActive) {
                frame.Drop();  // what came of it is never decoded
            }
            needKey = true;
            AskKey(now, msgs);
            continue;
        }
        Consume(item.data.data(), item.data.size(), now, msgs);
    }
    // Taken after the loop and added to those still waiting for TakeFeedback.
    std::vector<u16> n = jb.TakeNacks();
    nackOut.insert(nackOut.end(), n.begin(), n.end());
    CountStream();
}

// False means the packet is not RTP or has a payload type that is not listed, and Input turns it
// into ZEB_V_ERR_PARAM. Packets the jitter buffer rejects still give true.
bool Decoder::InputRtp(const u8 *data, u32 len, std::vector<PendingMsg> &msgs)
{
    wire::RtpHeader h;
    if (!ReadRtp(data, len, &h)) {
        return false;
    }
    if (!params.empty() && params.find(h.pt) == params.end()) {
        return false;
    }
    u32 before = jb.Epoch();
    JitterVerdict v = jb.Input(h.ssrc, h.seq, h.ts, data, len);
    // Only the first stray and every hundredth is logged, so a steady flow of them cannot flood
    // the log.
    if (v == JitterVerdict::Stray && (jb.Stats().strays == 1 || jb.Stats().strays % 100 == 0)) {
        Log(2, "decoder %p: rtp ssrc %u seq %u is far off the stream's (ssrc %u, %u), not believed (%u so far)",
            Handle(), h.ssrc, h.seq, jb.Ssrc(), (jb.HighestExt() & 0xFFFF), jb.Stats().strays);
    } else if (jb.Epoch() != before && before != 0) {
        Log(2, "decoder %p: rtp stream moved to ssrc %u seq %u, followed", Handle(), h.ssrc, h.seq);
    }
    // Has to run before Consume, or the new stream's first packet would be added to the old one's
    // unfinished frame.
    FollowEpoch();
    u64 now = NowMs();
    if (v == JitterVerdict::Now || v == JitterVerdict::Queued) {
        ++winPackets;
        chr.ulBytesReceived += len;
        winBytes += len;
    }
    if (v == JitterVerdict::Now) {
        // In order with nothing waiting: assembled straight from the caller's bytes.
        Consume(data, len, now, msgs);
    }
    Drain(now, msgs);
    return true;
}

void Decoder::InputRtcp(const u8 *data, u32 len)
{
    ++chr.uiRtcpReceived;
    if (IsArq(data, len)) {
        ++arqPackets;
        return;
    }
    u32 encSsrc = 0;
    std::shared_ptr<Encoder> enc = GetEncoder(encoder);
    if (enc) {
        // The SSRC is copied and the lock released, because the loop below locks the same mutex
        // again and it is not recursive.
        std::lock_guard<std::mutex> lk(enc->mu);
        encSsrc = enc->ssrc;
    }
    wire::RtcpWalker walk(data, len);
    wire::RtcpCommon p;
    wire::Report report;
    while (walk.Next(&p)) {
        u32 sr = 0;
        if (dataType == ZEB_V_CHANNEL_MEDIA && SrLsr(p, &sr)) {
            // Report sends this back with the time passed since, from which the other side can
            // work out the round trip.
            lsr = sr;
            lsrAt = NowMs();
        }
        if (dataType == ZEB_V_CHANNEL_RECEIVER && wire::ParseReport(p, &report)) {
            for (u8 i = 0; i < report.blockCount; ++i) {
                const wire::ReportBlock &rb = report.blocks[i];
                if (encSsrc != 0 && rb.ssrc != encSsrc) {
                    continue;
                }
                // The field counts in 256ths: 64 means 25 percent.
                send.fLossRate = static_cast<float>(rb.fractionLost) * 100.0f / 256.0f;
                send.uiPacketsLost = rb.cumulativeLost;
                send.uiJitter = rb.jitter / 90;
                ++send.uiReports;
                u32 rtt = 0;
                if (RoundTripMs(rb, wire::NtpCompact(NtpNow()), &rtt)) {
                    send.uiRtt = rtt;
                }
            }
        }
        u32 media = 0;
        std::vector<u16> lost;
        if (dataType == ZEB_V_CHANNEL_RECEIVER && enc && wire::ParseNack(p, &media, &lost) &&
            (encSsrc == 0 || media == encSsrc)) {
            std::lock_guard<std::mutex> lk(enc->reqMu);
            // Room left in the encoder's queue: with 1000 waiting and 40 new ones, the first 24
            // are added and the rest dropped. The inner min keeps the unsigned subtraction from
            // wrapping.
            size_t room = kMaxNackQueue - std::min(kMaxNackQueue, enc->nackQueue.size());
            enc->nackQueue.insert(enc->nackQueue.end(), lost.begin(),
                                  lost.begin() + static_cast<long>(std::min(room, lost.size())));
        }
        if (p.pt == wire::kRtcpPsfb && dataType == ZEB_V_CHANNEL_RECEIVER && enc && AsksKeyFrame(p, encSsrc)) {
            enc->keyRequest = true;
            ++send.uiKeyRequests;
            std::lock_guard<std::mutex> lk(enc->mu);
            ++enc->chr.uiKeyFrameRequests;
        }
    }
}

// The first call only starts a window; a later one closes it once at least a second has passed.
// Bits per millisecond equal kbit/s: 125000 bytes in 1000 ms give 1000.
void Decoder::RateWindow(u64 now, std::vector<PendingMsg> &msgs)
{
    if (winStart == 0) {
        winStart = now;
        return;
    }
    if (now - winStart < 1000) {
        return;
    }
    u64 span = now - winStart;
    u32 k = static_cast<u32>(winBytes * 8 / span);
    recv.uiBitRate = k;
    recv.fFrameRate = static_cast<float>(winFrames) * 1000.0f / static_cast<float>(span);
    // Loss is the share of all packets expected: 5 lost and 95 received give 5 percent. An empty
    // window gives 0 and avoids dividing by zero.
    recv.fLossRate = winPackets + winLost == 0
                         ? 0.0f
                         : static_cast<float>(winLost) * 100.0f / static_cast<float>(winPackets + winLost);
    windowKbps.store(dataType == ZEB_V_CHANNEL_MEDIA ? k : 0);
    // A window without data raises no message, though the rates above still fall to 0.
    if (dataType == ZEB_V_CHANNEL_MEDIA && started && winBytes != 0) {
        // The estimate is what all remote videos arrive at together, not this stream alone.
        u32 total = ReceiveRateOfAll();
        PendingMsg m;
        m.source = Handle();
        m.type = ZEB_V_MSG_BITRATE_REPORT;
        m.data.assign(reinterpret_cast<u8 *>(&total), reinterpret_cast<u8 *>(&total) + 4);
        msgs.push_back(std::move(m));
    }
    winStart = now;
    winBytes = 0;
    winFrames = 0;
    winPackets = 0;
    winLost = 0;
}

// The registry lock is a leaf: taken here under this decoder's lock, it
// never waits for another decoder's.
u32 Decoder::ReceiveRateOfAll()
{
    // windowKbps is atomic, so other decoders' values are read without their mu. The sum is 64
    // bits wide and is capped, not wrapped, on return.
    u64 sum =
        SumOver(Kind::Decoder, [](const Obj &o) -> u64 { return static_cast<const Decoder &>(o).windowKbps.load(); });
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(sum);
}

// Needs cbMu held and mu free, since hooks, renders and callbacks run from here. Resetting ready
// keeps the pictures in out, so their buffers serve the next frames.
void Decoder::Deliver(std::vector<PendingMsg> &msgs)
{
    for (size_t i = 0; i < ready; ++i) {
        RunHooks(ZEB_V_HOOK_DECODER_OUTPUT, out[i], out[i].key);
        ShowOnRenders(Handle(), out[i]);
    }
    ready = 0;
    if (!msgs.empty()) {
        u64 su = SourceUser();
        for (PendingMsg &m : msgs) {
            m.sourceUser = su;
        }
        RaiseMsgs(msgs);
    }
}

// Lock order is cbMu, then mu, as in Tick and Shutdown. mu is released before Deliver, but cbMu
// stays held, so no other thread's Input or Tick can touch out or overtake this delivery. cbMu is
// recursive, which lets a callback re-enter on the same thread.
u32 Decoder::Input(const u8 *data, u32 len, u32 kind)
{
    std::lock_guard<std::recursive_mutex> cb(cbMu);
    std::vector<PendingMsg> msgs;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!started) {
            return ZEB_V_ERR_STATE;
        }
        if (kind == 1) {
            InputRtcp(data, len);
        } else if (dataType != ZEB_V_CHANNEL_MEDIA) {
            return ZEB_V_ERR_PARAM;
        } else if (!InputRtp(data, len, msgs)) {
            return ZEB_V_ERR_PARAM;
        }
        RateWindow(NowMs(), msgs);
    }
    Deliver(msgs);
    return ZEB_V_OK;
}

bool Decoder::Report(wire::ReportBlock *rb, u32 *remote)
{
    std::lock_guard<std::mutex> lk(mu);
    if (!jb.HaveStream()) {
        return false;
    }
    // Both ends count: from 10 to 109 is 100 packets, so 98 received means 2 lost.
    u32 expected = jb.HighestExt() - jb.BaseExt() + 1;
    u32 received = jb.Received();
    u32 lost = expected > received ? expected - received : 0;
    u32 expInt = expected - expectedPrior;
    u32 recInt = received - receivedPrior;
    // Each call closes the interval that fractionLost covers, so calling this without sending the
    // report loses that interval.
    expectedPrior = expected;
    receivedPrior = received;
    u32 lostInt = expInt > recInt ? expInt - recInt : 0;
    rb->ssrc = ssrc;
    // In 256ths: 5 lost of 100 gives 1280 / 100 = 12.
    rb->fractionLost = expInt == 0 ? 0 : static_cast<u8>((lostInt << 8) / expInt);
    // The report's field is a signed 24-bit number, and this is its largest value.
    rb->cumulativeLost = std::min<u32>(lost, 0x7FFFFF);
    rb->highestSeq = jb.HighestExt() - 0x10000u;
    rb->jitter = jb.Jitter();
    rb->lsr = lsr;
    rb->dlsr = lsrAt == 0 ? 0 : wire::CompactFromMs(NowMs() - lsrAt);
    *remote = ssrc;
    return true;
}

// Empties what it returns: the NACK list is swapped with an empty one and the key request cleared,
// so each is handed out once.
Feedback Decoder::TakeFeedback(u32 *firMethodOut)
{
    Feedback fb;
    std::lock_guard<std::mutex> lk(mu);
    fb.nacks.swap(nackOut);
    fb.keyFrame = keyOut;
    keyOut = false;
    *firMethodOut = firMethod;
    return fb;
}

void Decoder::Tick(u64)
{
    std::lock_guard<std::recursive_mutex> cb(cbMu);
    std::vector<PendingMsg> msgs;
    {
        std::lock_guard<std::mutex> lk(mu);
        if (!started || dead) {
            return;
        }
        // The time is read once the locks are held: the ticker's reading is
        // stale by however long it waited for them.
        u64 now = NowMs();
        // A hole is given up after a wait, and if no more packets came, nothing but this would
        // notice that the time had passed.
        if (dataType == ZEB_V_CHANNEL_MEDIA && jb.Waiting()) {
            Drain(now, msgs);
        }
        RateWindow(now, msgs);
    }
    Deliver(msgs);
}

// Holding both locks means no decoding is under way when the codec is freed.
void Decoder::Shutdown()
{
    std::lock_guard<std::recursive_mutex> cb(cbMu);
    std::lock_guard<std::mutex> lk(mu);
    started = false;
    FreeCodec();
}

}  // namespace zebv
