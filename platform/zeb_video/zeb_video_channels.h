// The encoder and decoder channels. An encoder of the media data type encodes
// the pictures of its captures and sends RTP and SR; one of the receiver data
// type sends the RTCP of a connected decoder (RR, NACK, PLI, FIR). A media
// decoder reorders, depacketizes and decodes RTP; a receiver decoder reads the
// RTCP that comes back to its connected encoder.
#ifndef ZEB_VIDEO_CHANNELS_H
#define ZEB_VIDEO_CHANNELS_H

#include <wels/codec_api.h>

#include "zeb_video_internal.h"
#include "zeb_video_jitter.h"
#include "zeb_video_rtcp.h"
#include "zeb_video_rtp.h"

namespace zebv {

constexpr u32 kMaxJitterWaitMs = 400;  // the longest a hole waits for a late packet

struct Packets {
    std::vector<std::vector<u8>> rtp;
    std::vector<std::vector<u8>> rtcp;
};

struct Feedback {
    std::vector<u16> nacks;
    bool keyFrame = false;
};

struct Encoder : Obj {
    Encoder() : Obj(Kind::Encoder) { rtcp.uiRtcpEnable = 1; }
    ~Encoder() override { FreeCodec(); }
    u32 dataType = 0;
    ZEB_V_ENCODER_PARAMS params{};
    bool paramsSet = false;
    u32 harqId = 0;
    bool seqSet = false;
    u16 nextSeq = static_cast<u16>(Random32());
    u32 tsOffset = Random32();
    u32 ssrc = 0;
    u32 senderSsrc = 0;
    PFN_ZEB_V_PKT_CB pktCb = nullptr;
    u64 user = 0;
    PFN_ZEB_V_UNSENT_CB unsentCb = nullptr;
    u64 unsentUser = 0;
    void *decoder = nullptr;
    ZEB_V_RTCP_PARAMS rtcp{};
    u32 arq = 0;
    u32 firIntervalMs = 1000;
    bool started = false;
    bool hwHeld = false;
    ISVCEncoder *codec = nullptr;
    u32 codecW = 0;
    u32 codecH = 0;
    float codecFps = 0;
    u32 codecKbps = 0;
    u64 lastKeyMs = 0;
    u64 lastEncodeMs = 0;
    u32 assignedKbps = 0;
    bool assigned = false;  // set once a feedback decoder assigned a rate
    u32 frameNo = 0;
    u32 lastRtpTs = 0;
    u64 lastRtpTsMs = 0;
    u64 lastRtcpMs = 0;
    // Sent packets for retransmission: a ring of slots whose buffers are kept
    // and refilled, so a long call does not interleave seconds-lived packet
    // copies with the short-lived allocations of every frame.
    struct SentPacket {
        u16 seq = 0;
        bool used = false;
        std::vector<u8> pkt;
    };
    std::vector<SentPacket> history;
    size_t historyNext = 0;
    // The picture at the codec's size when the source differs, reused frame to
    // frame (under cbMu), and the payloads of a NAL unit (under mu).
    Picture scaled;
    std::vector<wire::H264Fragment> fragments;
    _ZEB_V_ENC_CHR_STATISTICS chr{};
    u32 octets = 0;
    u32 winFrames = 0;
    u64 winBytes = 0;
    u64 winStart = 0;
    float fps = 0;
    u32 kbps = 0;
    // Requests from the connected feedback decoder, taken by this encoder.
    std::mutex reqMu;
    std::vector<u16> nackQueue;
    std::atomic<bool> keyRequest{false};

    void FreeCodec();
    u32 TargetKbps() const;
    bool OpenCodec();  // mu held
    u32 Start();       // cbMu and mu held
    u32 Stop();        // cbMu and mu held
    // Encodes one picture (capture thread); cbMu held by the caller. Gives the
    // picture the codec was handed (pic, or pic scaled into `scaled`), or null.
    const Picture *Encode(const Picture &pic, Packets &out);
    void Emit(Packets &out);  // cbMu held
    void Tick(u64) override;
    void Shutdown() override;

private:
    void AddRtp(Packets &out, std::vector<u8> &&pkt);                                      // mu held
    void Packetize(const std::vector<std::pair<const u8 *, size_t>> &nals, Packets &out);  // mu held
    void TakeNacks(Packets &out);                                                          // mu held
    std::string Cname() const;
};

struct Decoder : Obj {
    Decoder() : Obj(Kind::Decoder) {}
    ~Decoder() override { FreeCodec(); }
    u32 dataType = 0;
    bool started = false;
    std::map<u32, ZEB_V_DECODER_PARAMS> params;  // by payload type
    ISVCDecoder *codec = nullptr;
    u32 harqId = 0;
    u32 firMethod = 0;
    u32 arq = 0;
    u32 assignedKbps = 0;
    void *encoder = nullptr;
    // media stream state: sequence order and the wait for late packets
    JitterBuffer jb{[] { return NowMs(); }};
    u32 ssrc = 0;
    u32 epoch = 0;  // the jitter buffer's stream this decoder assembles
    u32 expectedPrior = 0;
    u32 receivedPrior = 0;
    JitterStats counted{};  // what of jb's counts is already in chr
    std::vector<u16> nackOut;
    bool keyOut = false;
    bool needKey = true;
    u64 lastKeyReqMs = 0;
    wire::H264Depacketizer frame;
    bool frameActive = false;
    u32 frameTs = 0;
    u32 lastW = 0;
    u32 lastH = 0;
    u32 lsr = 0;
    u64 lsrAt = 0;
    _ZEB_V_DEC_CHR_STATISTICS chr{};
    _ZEB_V_DEC_RECV_STATISTICS recv{};
    u64 winStart = 0;
    u64 winBytes = 0;
    u32 winFrames = 0;
    u32 winPackets = 0;
    u32 winLost = 0;
    // Rate of the last whole window, read by the other decoders' reports.
    std::atomic<u32> windowKbps{0};
    // feedback kind
    _ZEB_V_DEC_SEND_STATISTICS send{};
    u32 arqPackets = 0;
    // Decoded pictures on their way out: the first `ready` of them (under
    // cbMu; their buffers are kept from frame to frame).
    std::vector<Picture> out;
    size_t ready = 0;

    void FreeCodec();
    bool OpenCodec();
    u32 Start();  // cbMu and mu held
    u32 Stop();   // cbMu and mu held
    // One packet from the network (kind 0 RTP, 1 RTCP): cbMu taken here.
    u32 Input(const u8 *data, u32 len, u32 kind);
    // Reception figures for the receiver encoder's RR.
    bool Report(wire::ReportBlock *rb, u32 *remote);
    // What a media decoder asks its peer for (NACK, key frame), taken once.
    Feedback TakeFeedback(u32 *firMethodOut);
    void Tick(u64) override;
    void Shutdown() override;

private:
    u64 SourceUser();
    void AskKey(u64 now, std::vector<PendingMsg> &msgs);  // mu held
    void Decode(u64 now, std::vector<PendingMsg> &msgs);  // mu held
    void EndFrame();
    void Consume(const u8 *pkt, size_t pktLen, u64 now, std::vector<PendingMsg> &msgs);
    void CountStream();                                                     // mu held
    void FollowEpoch();                                                     // mu held
    void Drain(u64 now, std::vector<PendingMsg> &msgs);                     // mu held
    bool InputRtp(const u8 *data, u32 len, std::vector<PendingMsg> &msgs);  // mu held
    void InputRtcp(const u8 *data, u32 len);                                // mu held
    void RateWindow(u64 now, std::vector<PendingMsg> &msgs);                // mu held
    static u32 ReceiveRateOfAll();
    void Deliver(std::vector<PendingMsg> &msgs);  // cbMu held
};

std::shared_ptr<Encoder> GetEncoder(void *h);
std::shared_ptr<Decoder> GetDecoder(void *h);

}  // namespace zebv

#endif
