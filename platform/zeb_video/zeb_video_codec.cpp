// Encoder and decoder channels: H.264 on openh264, RTP per RFC 6184 (single
// NAL unit and FU-A packets), the 0xBEDE header extension, and the RTCP each
// channel kind sends and understands (SR, RR, SDES, NACK, PLI, FIR).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include <wels/codec_api.h>

#include "safestr.h"
#include "zeb_video_internal.h"
#include "zeb_video_jitter.h"

namespace zebv {

namespace {

constexpr u32 kRtcpInterval = 1000;   // ms between reports
constexpr u32 kHistory = 512;         // RTP packets kept for retransmission
constexpr size_t kHistorySlot = 1536; // a packet of the largest MTU with its extension
constexpr u32 kKeyRequestGapMs = 300; // between two key-frame requests
constexpr u32 kMaxJitterWaitMs = 400; // the longest a hole waits for a late packet
constexpr u32 kExtLen = 16;           // 0xBEDE, length 3, one 12-byte element
// The MTU is the network's: an RTP packet leaves room for the IPv4 and UDP
// headers and for an SRTP trailer (tag, key identifier, SRTCP index).
constexpr size_t kIpUdpLen = 28;
constexpr size_t kSecurityRoom = 32;
constexpr size_t kMaxFrameBytes = 8u << 20;  // far above any picture we decode
constexpr size_t kMaxNackQueue = 1024;       // retransmissions waiting for the encoder

// One checked reader for RTP and RTCP bytes: every fetch tests the remaining length.
struct Reader {
    const u8 *p;
    size_t n;
    // off never exceeds n, because each fetch tests Left() before it moves on; that is what keeps
    // n - off from wrapping around. A fetch that fails leaves both off and the caller's variable
    // untouched, so callers initialise their variables and chain fetches with &&.
    size_t off = 0;
    Reader(const u8 *data, size_t len) : p(data), n(len) {}
    size_t Left() const { return n - off; }
    bool U8(u8 *v)
    {
        if (Left() < 1) {
            return false;
        }
        *v = p[off++];
        return true;
    }
    bool U16(u16 *v)
    {
        if (Left() < 2) {
            return false;
        }
        *v = static_cast<u16>((p[off] << 8) | p[off + 1]);
        off += 2;
        return true;
    }
    bool U32(u32 *v)
    {
        if (Left() < 4) {
            return false;
        }
        *v = (static_cast<u32>(p[off]) << 24) | (static_cast<u32>(p[off + 1]) << 16) |
             (static_cast<u32>(p[off + 2]) << 8) | p[off + 3];
        off += 4;
        return true;
    }
    bool Skip(size_t k)
    {
        // Compares against what is left instead of computing off + k, so a huge k taken from a
        // packet cannot overflow the sum and slip past the test.
        if (Left() < k) {
            return false;
        }
        off += k;
        return true;
    }
};

void Put16(std::vector<u8> &v, u32 x)
{
    v.push_back(static_cast<u8>(x >> 8));
    v.push_back(static_cast<u8>(x));
}
void Put32(std::vector<u8> &v, u32 x)
{
    v.push_back(static_cast<u8>(x >> 24));
    v.push_back(static_cast<u8>(x >> 16));
    v.push_back(static_cast<u8>(x >> 8));
    v.push_back(static_cast<u8>(x));
}
// Fills in the RTCP length field once a packet is complete. RTCP counts 32-bit words less one, so
// the 24-byte SDES packet gets 24 / 4 - 1 = 5. Everything from start to the end of v must belong
// to that one packet and be a multiple of 4 bytes long.
void SetLen(std::vector<u8> &v, size_t start)
{
    size_t words = (v.size() - start) / 4 - 1;
    v[start + 2] = static_cast<u8>(words >> 8);
    v[start + 3] = static_cast<u8>(words);
}

// Appends an SDES packet with one chunk holding one CNAME item, which makes the RTCP it follows a
// proper compound packet. The length field is written as 0 and patched by SetLen at the end, since
// the padding is not known before then.
void AddSdes(std::vector<u8> &v, u32 ssrc, const std::string &cname)
{
    size_t start = v.size();
    v.push_back(0x81);
    v.push_back(202);
    Put16(v, 0);
    Put32(v, ssrc);
    v.push_back(1);
    // The item's length is a single byte, so a longer name is cut at 255 bytes.
    size_t len = std::min<size_t>(cname.size(), 255);
    v.push_back(static_cast<u8>(len));
    v.insert(v.end(), cname.begin(), cname.begin() + static_cast<long>(len));
    // At least one zero byte must end the item list, even when the data already stops on a word
    // boundary; the loop then pads to the boundary. A 13-character name gives 8 + 2 + 13 = 23
    // bytes, the terminator makes 24, and no padding is added.
    v.push_back(0);
    while ((v.size() - start) % 4 != 0) {
        v.push_back(0);
    }
    SetLen(v, start);
}

// One RR report block in host order. DecoderReport fills it from the linked decoder and
// AddReportBlock writes it out as 24 bytes. cumLost has only 24 bits on the wire, so its value has
// to be limited before it gets here. lsr and dlsr are in units of 1/65536 s.
struct ReportBlock {
    u32 ssrc = 0;
    u8 fraction = 0;
    u32 cumLost = 0;
    u32 highest = 0;
    u32 jitter = 0;
    u32 lsr = 0;
    u32 dlsr = 0;
};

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

// BT.601 limited range, BGR bottom-up <-> I420 top-down.
void BgrToI420(const u8 *bgr, u32 w, u32 h, std::vector<u8> &yuv)
{
    // Width and height must be even: the chroma planes hold w/2 by h/2 samples each, and the total
    // of w * h * 3 / 2 only matches the three planes then. Encode passes the codec's size, which
    // ZEB_V_Encoder_SetParams has rounded down to even.
    yuv.resize(static_cast<size_t>(w) * h * 3 / 2);
    u8 *Y = yuv.data();
    u8 *U = Y + static_cast<size_t>(w) * h;
    u8 *V = U + static_cast<size_t>(w / 2) * (h / 2);
    for (u32 y = 0; y < h; ++y) {
        // The source's first row in memory is the bottom of the picture, so output row y reads
        // input row h - 1 - y.
        const u8 *row = bgr + static_cast<size_t>(h - 1 - y) * w * 3;
        for (u32 x = 0; x < w; ++x) {
            int b = row[x * 3];
            int g = row[x * 3 + 1];
            int r = row[x * 3 + 2];
            // Integer form of the BT.601 weights scaled by 256, with 128 added to round. White
            // gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16. The result stays
            // inside 16..235, so no clipping is needed.
            Y[static_cast<size_t>(y) * w + x] = static_cast<u8>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    for (u32 y = 0; y < h / 2; ++y) {
        for (u32 x = 0; x < w / 2; ++x) {
            int b = 0;
            int g = 0;
            int r = 0;
            // Each chroma sample is taken from the average of a 2x2 block: k / 2 picks the row and
            // k % 2 the column. Averaging the colours first means one U and one V computation for
            // each block.
            for (u32 k = 0; k < 4; ++k) {
                u32 yy = y * 2 + k / 2;
                u32 xx = x * 2 + k % 2;
                const u8 *p = bgr + (static_cast<size_t>(h - 1 - yy) * w + xx) * 3;
                b += p[0];
                g += p[1];
                r += p[2];
            }
            b /= 4;
            g /= 4;
            r /= 4;
            // The sum can be negative, so the shift comes before the offset of 128 that brings it
            // back into byte range. Pure blue gives (112 * 255 + 128) >> 8 = 112, plus 128 is 240,
            // the top of the limited range.
            U[static_cast<size_t>(y) * (w / 2) + x] = static_cast<u8>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            V[static_cast<size_t>(y) * (w / 2) + x] = static_cast<u8>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

inline u8 Clip(int v)
{
    return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The reverse of BgrToI420, reading the planes through the decoder's strides, which may be wider
// than the picture. strides[0] belongs to luma and strides[1] to both chroma planes. Decode passes
// even sizes, so x / 2 and y / 2 pair each chroma sample with exactly four pixels.
void I420ToBgr(u8 *const planes[3], const int strides[2], u32 w, u32 h, std::vector<u8> &bgr)
{
    bgr.resize(static_cast<size_t>(w) * h * 3);
    for (u32 y = 0; y < h; ++y) {
        u8 *row = bgr.data() + static_cast<size_t>(h - 1 - y) * w * 3;
        const u8 *Y = planes[0] + static_cast<size_t>(y) * strides[0];
        const u8 *U = planes[1] + static_cast<size_t>(y / 2) * strides[1];
        const u8 *V = planes[2] + static_cast<size_t>(y / 2) * strides[1];
        for (u32 x = 0; x < w; ++x) {
            int c = Y[x] - 16;
            int d = U[x / 2] - 128;
            int e = V[x / 2] - 128;
            // The 298 factor stretches limited range back to full: luma 235 gives c = 219 and (298
            // * 219 + 128) >> 8 = 255. Strong colours can land outside 0..255, so every channel
            // goes through Clip.
            row[x * 3 + 2] = Clip((298 * c + 409 * e + 128) >> 8);
            row[x * 3 + 1] = Clip((298 * c - 100 * d - 208 * e + 128) >> 8);
            row[x * 3] = Clip((298 * c + 516 * d + 128) >> 8);
        }
    }
}

// Packets collected while mu is held, to be handed to the application by Emit after mu is
// released.
struct Packets {
    std::vector<std::vector<u8>> rtp;
    std::vector<std::vector<u8>> rtcp;
};

struct Feedback {
    std::vector<u16> nacks;
    bool keyFrame = false;
};

// The two structs refer to each other through handles only, looked up again at each use, so
// neither keeps the other alive. These declarations let Encoder::Tick call the decoder side, which
// is defined further down.
struct Encoder;
struct Decoder;
std::shared_ptr<Encoder> GetEncoder(void *h);
std::shared_ptr<Decoder> GetDecoder(void *h);

// Reception figures of a decoder for its receiver encoder's RR.
bool DecoderReport(void *dec, ReportBlock *rb, u32 *remoteSsrc);
// What a media decoder asks its peer for (NACK, key frame), taken once.
Feedback DecoderTakeFeedback(void *dec, u32 *firMethod);

// A MEDIA encoder turns pictures into RTP and sends sender reports; a RECEIVER encoder has no
// codec open and reports for its linked decoder (RR, NACK, PLI, FIR). Lock order is cbMu, then mu,
// then reqMu. cbMu spans a whole encode or tick including the callbacks, mu guards the fields, and
// reqMu guards nackQueue.
struct Encoder : Obj {
    Encoder() : Obj(Kind::Encoder) { rtcp.uiRtcpEnable = 1; }
    ~Encoder() override { FreeCodec(); }
    u32 dataType = 0;
    ZEB_V_ENCODER_PARAMS params{};
    bool paramsSet = false;
    u32 harqId = 0;
    bool seqSet = false;
    // Sequence numbers and timestamps start at random values, as RTP asks. The application can
    // replace the sequence start through ZEB_V_Encoder_SetHighExtAttribute.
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
    // True while this encoder owes a ReleaseHardwareEncoder. A failed start, a stop and Shutdown
    // each test and clear it, so a slot is given back once however the encoder ends.
    bool hwHeld = false;
    ISVCEncoder *codec = nullptr;
    // The settings the open codec was given, kept apart from params. Encode compares the two: a
    // different size or frame rate reopens the codec, a different rate is only passed on as an
    // option.
    u32 codecW = 0;
    u32 codecH = 0;
    float codecFps = 0;
    u32 codecKbps = 0;
    // When the codec was last opened or last forced to a key frame. Key frames the codec makes by
    // its own interval do not move it.
    u64 lastKeyMs = 0;
    u64 lastEncodeMs = 0;
    u32 assignedKbps = 0;
    bool assigned = false;  // set once a feedback decoder assigned a rate
    u32 frameNo = 0;
    u32 lastRtpTs = 0;
    u64 lastRtpTsMs = 0;
    u64 lastRtcpMs = 0;
    // Sent packets for retransmission: a ring of kHistory slots whose buffers
    // are kept and refilled, so a long call does not interleave seconds-lived
    // packet copies with the short-lived allocations of every frame.
    struct SentPacket {
        u16 seq = 0;
        bool used = false;
        std::vector<u8> pkt;
    };
    std::vector<SentPacket> history;
    size_t historyNext = 0;
    // The codec's input, reused frame to frame: the picture at the codec's size
    // when the source differs (under cbMu), and its 4:2:0 form (under mu).
    Picture scaled;
    std::vector<u8> yuv;
    _ZEB_V_ENC_CHR_STATISTICS chr{};
    // Payload bytes for the sender report, without RTP headers and header extension, and without
    // resends. It wraps at 32 bits, like the field it is written to.
    u32 octets = 0;
    u32 winFrames = 0;
    u64 winBytes = 0;
    u64 winStart = 0;
    float fps = 0;
    u32 kbps = 0;
    // Requests from the connected feedback decoder, taken by this encoder.
    std::mutex reqMu;
    // Filled by the connected decoder's InputRtcp, which stops at kMaxNackQueue entries, and
    // emptied by TakeNacks.
    std::vector<u16> nackQueue;
    std::atomic<bool> keyRequest{false};

    void FreeCodec()
    {
        if (codec != nullptr) {
            codec->Uninitialize();
            WelsDestroySVCEncoder(codec);
            codec = nullptr;
        }
    }

    // The rate in kbit/s that the codec should run at now: the configured one, or 500 if none is
    // set, lowered by an assigned limit and then raised to at least 32. Configured 2000 and
    // assigned 300 gives 300; assigned 0 gives 32. An assignment can lower the rate but not lift
    // it above the configured one.
    u32 TargetKbps() const
    {
        u32 k = params.uiBitRate != 0 ? params.uiBitRate : 500;
        // An assigned 0 is a limit too (the receiver has no room): the floor.
        if (assigned) {
            k = std::min(k, assignedKbps);
        }
        return std::max<u32>(k, 32);
    }

    bool OpenCodec()  // mu held
    {
        // Opening starts with a close, so this also serves to reopen with new settings. On any
        // failure codec is left null, and Encode then tries again with the next picture.
        FreeCodec();
        if (WelsCreateSVCEncoder(&codec) != 0 || codec == nullptr) {
            codec = nullptr;
            return false;
        }
        int quiet = WELS_LOG_QUIET;  // the codec's own trace goes to stderr
        codec->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt p;
        // Takes the library's defaults first and overrides only what matters here, so fields not
        // named below keep usable values.
        codec->GetDefaultParams(&p);
        float f = params.fFrameRate > 0 ? params.fFrameRate : 30.0f;
        u32 k = TargetKbps();
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = static_cast<int>(params.uiWidth);
        p.iPicHeight = static_cast<int>(params.uiHeight);
        p.iTargetBitrate = static_cast<int>(k * 1000);
        // The peak must not lie below the target, so a smaller or unset uiMaxBitRate is raised to
        // k.
        p.iMaxBitrate = static_cast<int>(std::max(k, params.uiMaxBitRate) * 1000);
        p.iRCMode = RC_BITRATE_MODE;
        p.fMaxFrameRate = f;
        p.iSpatialLayerNum = 1;
        p.iTemporalLayerNum = 1;
        // The interval is configured in seconds and the codec wants frames: 2 s at 30 fps is 60.
        // An interval of 0 counts as 1 s.
        p.uiIntraPeriod = std::max<u32>(params.uiKeyFrameInterval, 1) * static_cast<u32>(f);
        p.iMultipleThreadIdc = 1;
        // The codec may not skip frames to hold its rate; Encode does its own thinning by time
        // before it calls the codec.
        p.bEnableFrameSkip = false;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        // With one spatial layer, the layer's size, frame rate and bit rates have to repeat the
        // overall ones.
        p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
        p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
        p.sSpatialLayers[0].fFrameRate = f;
        p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
        p.sSpatialLayers[0].iMaxSpatialBitrate = p.iMaxBitrate;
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
        // A freshly opened codec starts with an IDR, so the spacing of requested key frames counts
        // from here.
        lastKeyMs = NowMs();
        return true;
    }

    // Builds the 12-byte RTP header, plus the 16-byte extension when harqId is set, for the packet
    // that will carry nextSeq. AddRtp must follow before the next header is built, since it is
    // what stores the packet under that number and advances it.
    std::vector<u8> RtpHeader(bool marker)  // mu held
    {
        std::vector<u8> v;
        v.reserve(1500);
        // Version 2 in the top bits; 0x10 is the X bit, which tells the receiver that an extension
        // follows the header. It must agree with the block below.
        v.push_back(static_cast<u8>(0x80 | (harqId != 0 ? 0x10 : 0)));
        v.push_back(static_cast<u8>((marker ? 0x80 : 0) | (params.uiPayloadType & 0x7F)));
        Put16(v, nextSeq);
        Put32(v, lastRtpTs);
        Put32(v, ssrc);
        if (harqId != 0) {
            // One element of 11 data bytes: flags, sequence (2), frame number (4),
            // byte total (4). The sender stamps flags, sequence and total.
            v.push_back(0xBE);
            v.push_back(0xDE);
            Put16(v, 3);
            // One-byte element header: the id in the upper four bits, the data length less one in
            // the lower. 10 stands for 11 bytes, so id 3 gives 0x3A. With its header byte the
            // element fills 12 bytes, which are the 3 words announced above.
            v.push_back(static_cast<u8>((harqId << 4) | 10));
            v.push_back(0);
            Put16(v, 0);
            Put32(v, frameNo);
            Put32(v, 0);
        }
        return v;
    }

    // Stores a copy of the packet in the history ring, counts it and queues it for sending. The
    // ring holds the last 512 packets; the oldest slot is overwritten next, so a NACK for anything
    // older finds nothing. The copy comes first because pkt is moved from at the end.
    void AddRtp(Packets &out, std::vector<u8> &&pkt)  // mu held
    {
        if (history.empty()) {
            history.resize(kHistory);
        }
        SentPacket &slot = history[historyNext];
        historyNext = (historyNext + 1) % kHistory;
        // Reserves the full slot size on first use, so that later and larger packets fit without a
        // new allocation.
        if (slot.pkt.capacity() < kHistorySlot) {
            slot.pkt.reserve(std::max(kHistorySlot, pkt.size()));
        }
        slot.pkt.assign(pkt.begin(), pkt.end());
        slot.seq = nextSeq;
        slot.used = true;
        ++nextSeq;
        ++chr.uiPacketsSent;
        // Relies on RtpHeader having used the same harqId, which holds because mu is kept from
        // building the header to this line.
        octets += static_cast<u32>(pkt.size() - 12 - (harqId != 0 ? kExtLen : 0));
        out.rtp.push_back(std::move(pkt));
    }

    // Splits one encoded frame into RTP packets. A NAL unit that fits goes out whole, a longer one
    // as FU-A fragments. The marker bit is set on the very last packet of the frame only, which is
    // how the receiving side's Consume knows the frame is complete.
    void Packetize(const std::vector<std::pair<const u8 *, size_t>> &nals, Packets &out)  // mu held
    {
        // A value outside 200..1500 falls back to 1500. The lower bound also protects the
        // subtraction below: the smallest room is 200 - 28 - 32 - 12 - 16 = 112 bytes, so neither
        // room nor room - 2 can wrap.
        size_t mtu = params.uiMtu >= 200 && params.uiMtu <= 1500 ? params.uiMtu : 1500;
        size_t room = mtu - kIpUdpLen - kSecurityRoom - 12 - (harqId != 0 ? kExtLen : 0);
        for (size_t i = 0; i < nals.size(); ++i) {
            const u8 *nal = nals[i].first;
            size_t len = nals[i].second;
            bool lastNal = i + 1 == nals.size();
            if (len <= room) {
                std::vector<u8> pkt = RtpHeader(lastNal);
                pkt.insert(pkt.end(), nal, nal + len);
                AddRtp(out, std::move(pkt));
                continue;
            }
            // The NAL header byte is not sent as such but spread over two: its upper three bits go
            // into the indicator along with type 28, its type into the FU header. An IDR slice
            // 0x65 gives indicator 0x7C, and FU headers 0x85 for the first, 0x05 for a middle and
            // 0x45 for the last fragment.
            u8 indicator = static_cast<u8>((nal[0] & 0xE0) | 28);
            u8 type = static_cast<u8>(nal[0] & 0x1F);
            // Starts after the NAL header byte, which the receiver rebuilds from the two FU bytes.
            size_t pos = 1;
            while (pos < len) {
                // The two FU bytes come out of the packet's room. With room 1428, a NAL of 3000
                // bytes has 2999 to send, as 1426, 1426 and 147. A NAL that reaches this loop is
                // longer than room, so it makes at least two fragments and the start and end bits
                // never meet in one packet.
                size_t chunk = std::min(room - 2, len - pos);
                bool first = pos == 1;
                bool last = pos + chunk == len;
                std::vector<u8> pkt = RtpHeader(last && lastNal);
                pkt.push_back(indicator);
                pkt.push_back(static_cast<u8>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
                pkt.insert(pkt.end(), nal + pos, nal + pos + chunk);
                AddRtp(out, std::move(pkt));
                pos += chunk;
            }
        }
    }

    // Answers the requests collected by the feedback decoder: each number still in the history is
    // sent again with the same header and sequence number. A number no longer held is passed over.
    // Resends go into uiRetransmitted, not uiPacketsSent, so the sender report's packet count
    // leaves them out.
    void TakeNacks(Packets &out)  // mu held
    {
        std::vector<u16> q;
        {
            std::lock_guard<std::mutex> lk(reqMu);
            // Swapped out so that reqMu is not held during the search, which walks up to 512 slots
            // for each request.
            q.swap(nackQueue);
        }
        for (u16 s : q) {
            for (const auto &h : history) {
                // The used flag is needed because an unfilled slot has seq 0, which is also a
                // valid sequence number.
                if (h.used && h.seq == s) {
                    out.rtp.push_back(h.pkt);
                    ++chr.uiRetransmitted;
                    break;
                }
            }
        }
    }

    // Encodes one picture (capture thread); cbMu held by the caller. Gives the
    // picture the codec was handed (pic, or pic scaled into `scaled`), or null.
    const Picture *Encode(const Picture &pic, Packets &out)
    {
        // Checks state and frame pacing, opens or adjusts the codec, converts the picture, encodes
        // it and packs the result. The returned pointer may refer to scaled, so it is good only
        // while the caller keeps cbMu. A null return means the codec was not called; a non-null
        // one can still come with no packets.
        std::lock_guard<std::mutex> lk(mu);
        if (!started || dataType != ZEB_V_CHANNEL_MEDIA || !paramsSet) {
            return nullptr;
        }
        u64 now = NowMs();
        float f = params.fFrameRate > 0 ? params.fFrameRate : 30.0f;
        // Pictures may come from a source faster than this encoder's rate. The 0.8 leaves room for
        // jitter: at 30 fps the period is 33.3 ms, so a picture 27 ms after the last is taken and
        // one after 26 ms is dropped. lastEncodeMs of 0 lets the first picture through.
        if (lastEncodeMs != 0 && static_cast<float>(now - lastEncodeMs) < 1000.0f / f * 0.8f) {
            return nullptr;  // faster than this layer's rate
        }
        if (codec == nullptr || codecW != params.uiWidth || codecH != params.uiHeight || codecFps != f) {
            if (!OpenCodec()) {
                return nullptr;
            }
        }
        // Rate changes reach the codec here, at the next picture, whether they came from new
        // parameters or from an assigned limit. Changing the option keeps the codec open, so no
        // new key frame is needed for it.
        u32 k = TargetKbps();
        if (k != codecKbps) {
            SBitrateInfo bi;
            bi.iLayer = SPATIAL_LAYER_ALL;
            bi.iBitrate = static_cast<int>(k * 1000);
            codec->SetOption(ENCODER_OPTION_BITRATE, &bi);
            codecKbps = k;
        }
        // A request that comes too soon stays pending instead of being dropped, and is served by
        // the first picture after the interval has passed. Several requests in that time cost a
        // single key frame.
        if (keyRequest && now - lastKeyMs >= firIntervalMs) {
            keyRequest = false;
            codec->ForceIntraFrame(true);
            lastKeyMs = now;
        }
        lastEncodeMs = now;
        const Picture *input = &pic;
        if (pic.width != codecW || pic.height != codecH) {
            scaled.width = codecW;
            scaled.height = codecH;
            scaled.timestamp = pic.timestamp;
            // resize keeps the buffer from the frame before, so a steady size allocates only once.
            scaled.bgr.resize(static_cast<size_t>(codecW) * codecH * 3);
            ScaleBgr(pic.bgr.data(), pic.width, pic.height, scaled.bgr.data(), codecW, codecH);
            input = &scaled;
        }
        BgrToI420(input->bgr.data(), codecW, codecH, yuv);
        SSourcePicture src;
        std::memset(&src, 0, sizeof(src));
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = static_cast<int>(codecW);
        src.iPicHeight = static_cast<int>(codecH);
        // The planes lie in yuv without padding, in the layout BgrToI420 writes: Y, then U, then
        // V, each chroma row half the width.
        src.iStride[0] = static_cast<int>(codecW);
        src.iStride[1] = src.iStride[2] = static_cast<int>(codecW / 2);
        src.pData[0] = yuv.data();
        src.pData[1] = yuv.data() + static_cast<size_t>(codecW) * codecH;
        src.pData[2] = src.pData[1] + static_cast<size_t>(codecW / 2) * (codecH / 2);
        src.uiTimeStamp = static_cast<long long>(now);
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        // A failed or skipped encode gives no packets, but the picture did reach the codec, so the
        // input hook still gets to see it.
        if (codec->EncodeFrame(&src, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) {
            return input;
        }
        // Every packet of this frame carries this one timestamp. Its time is noted beside it, so
        // that a sender report can work out the timestamp for its own moment.
        lastRtpTs = pic.timestamp + tsOffset;
        lastRtpTsMs = now;
        std::vector<std::pair<const u8 *, size_t>> nals;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo &layer = info.sLayerInfo[l];
            const u8 *p = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n) {
                size_t len = static_cast<size_t>(layer.pNalLengthInByte[n]);
                // The codec puts a start code of four or three bytes before each NAL unit, and RTP
                // carries the unit without it. The lengths in pNalLengthInByte include the start
                // code, which is why p advances by the full len while len - sc is kept.
                size_t sc = (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ? 4
                            : (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)             ? 3
                                                                                             : 0;
                if (len > sc) {
                    // These pointers lead into the codec's own output buffer. They are used up by
                    // Packetize below, before another encode can overwrite it.
                    nals.emplace_back(p + sc, len - sc);
                }
                p += len;
            }
        }
        if (nals.empty()) {
            return input;
        }
        ++frameNo;
        ++chr.uiFramesEncoded;
        ++winFrames;
        if (info.eFrameType == videoFrameTypeIDR) {
            ++chr.uiKeyFrames;
        }
        Packetize(nals, out);
        // Resends go out behind the new frame. Tick also takes them, so they do not have to wait
        // for the next picture.
        TakeNacks(out);
        return input;
    }

    // The name sent in SDES: the configured one, or one made from the SSRC so that it stays the
    // same while the SSRC does.
    std::string Cname() const
    {
        if (rtcp.acCname[0] != '\0') {
            return std::string(rtcp.acCname, strnlen(rtcp.acCname, sizeof(rtcp.acCname)));
        }
        char t[32];
        (void)snprintf_s(t, sizeof(t), sizeof(t) - 1, "zebv-%08x", senderSsrc != 0 ? senderSsrc : ssrc);
        return t;
    }

    // Periodic work in three steps: close the statistics window, take feedback from the linked
    // decoder, then build and send RTCP. A RECEIVER encoder does not wait for the report interval
    // when there are lost packets or a key frame to ask for.
    void Tick(u64) override
    {
        Packets out;
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        // Read after the callback lock: the capture thread may have held it for a whole encode.
        u64 nowMs = NowMs();
        u32 firMethod = 0;
        Feedback fb;
        ReportBlock rb;
        u32 remote = 0;
        bool haveReport = false;
        void *dec = nullptr;
        {
            std::lock_guard<std::mutex> lk(mu);
            if (winStart == 0) {
                winStart = nowMs;
            }
            // Bytes times 8 over milliseconds gives kbit/s directly: 125000 bytes in 1000 ms is
            // 1000. Dividing by the real span keeps the figures right when a tick comes late. The
            // window is closed before the test for started, so on a stopped encoder the figures
            // fall to 0.
            if (nowMs - winStart >= 1000) {
                fps = static_cast<float>(winFrames) * 1000.0f / static_cast<float>(nowMs - winStart);
                kbps = static_cast<u32>(winBytes * 8 / (nowMs - winStart));
                winFrames = 0;
                winBytes = 0;
                winStart = nowMs;
            }
            if (!started || dead) {
                return;
            }
            // The handle is copied and mu released before the decoder is asked. The decoder's
            // InputRtcp takes this encoder's mu while holding its own, so holding mu here while
            // locking the decoder could deadlock.
            dec = decoder;
            if (dataType == ZEB_V_CHANNEL_MEDIA) {
                TakeNacks(out);
            }
        }
        if (dataType == ZEB_V_CHANNEL_RECEIVER && dec != nullptr) {
            fb = DecoderTakeFeedback(dec, &firMethod);
        }
        // The report is fetched only when an RR will go out, because DecoderReport starts a new
        // loss interval each time it is called.
        bool due = nowMs - lastRtcpMs >= kRtcpInterval;
        if (dataType == ZEB_V_CHANNEL_RECEIVER && dec != nullptr && (due || !fb.nacks.empty() || fb.keyFrame)) {
            haveReport = DecoderReport(dec, &rb, &remote);
        }
        {
            std::lock_guard<std::mutex> lk(mu);
            u32 me = senderSsrc != 0 ? senderSsrc : ssrc;
            if (dataType == ZEB_V_CHANNEL_MEDIA && due && ssrc != 0 && rtcp.uiRtcpEnable != 0) {
                std::vector<u8> v;
                v.push_back(0x80);
                v.push_back(200);
                // Length 6: the sender report is 7 words, with no report blocks.
                Put16(v, 6);
                Put32(v, ssrc);
                u32 sec = 0;
                u32 frac = 0;
                NtpNow(&sec, &frac);
                Put32(v, sec);
                Put32(v, frac);
                // The report must pair the NTP time with the RTP time of the same instant, so the
                // last frame's timestamp is carried forward at 90 ticks a millisecond. A report
                // 500 ms after the last frame adds 45000.
                Put32(v, lastRtpTs + static_cast<u32>((nowMs - lastRtpTsMs) * 90));
                Put32(v, chr.uiPacketsSent);
                Put32(v, octets);
                AddSdes(v, ssrc, Cname());
                out.rtcp.push_back(std::move(v));
                ++chr.uiSrSent;
                lastRtcpMs = nowMs;
            }
            // The SSRC that the feedback is about: the stream the decoder really receives, or else
            // the configured one.
            u32 media = remote != 0 ? remote : ssrc;
            if (dataType == ZEB_V_CHANNEL_RECEIVER && me != 0 && rtcp.uiRtcpEnable != 0 &&
                (due || !fb.nacks.empty() || fb.keyFrame)) {
                std::vector<u8> v;
                // The low bits count report blocks and must agree with whether one is appended
                // below.
                v.push_back(static_cast<u8>(0x80 | (haveReport && rb.ssrc != 0 ? 1 : 0)));
                v.push_back(201);
                Put16(v, 0);
                Put32(v, me);
                if (haveReport && rb.ssrc != 0) {
                    AddReportBlock(v, rb);
                }
                SetLen(v, 0);
                AddSdes(v, me, Cname());
                if (!fb.nacks.empty() && media != 0) {
                    size_t start = v.size();
                    v.push_back(0x81);
                    v.push_back(205);
                    Put16(v, 0);
                    Put32(v, me);
                    Put32(v, media);
                    // Sorted and without duplicates, so that neighbours can share an entry and the
                    // difference from pid is at least 1; a duplicate would make the shift below go
                    // wrong.
                    std::sort(fb.nacks.begin(), fb.nacks.end());
                    fb.nacks.erase(std::unique(fb.nacks.begin(), fb.nacks.end()), fb.nacks.end());
                    size_t i = 0;
                    // Each entry is 4 bytes after a 12-byte head, so the limit allows 247 of them
                    // and keeps the compound packet below a usual MTU.
                    while (i < fb.nacks.size() && v.size() - start < 1000) {
                        u16 pid = fb.nacks[i++];
                        u16 blp = 0;
                        while (i < fb.nacks.size() && static_cast<u16>(fb.nacks[i] - pid) <= 16) {
                            // Bit n of the mask stands for pid + n + 1. Losses 100, 101, 116 and
                            // 117 become pid 100 with mask 0x8001, and a second entry for 117,
                            // which is 17 away.
                            blp |= static_cast<u16>(1u << (static_cast<u16>(fb.nacks[i] - pid) - 1));
                            ++i;
                        }
                        Put16(v, pid);
                        Put16(v, blp);
                    }
                    SetLen(v, start);
                    ++chr.uiNackSent;
                }
                if (fb.keyFrame && media != 0) {
                    v.push_back(0x81);
                    v.push_back(206);
                    Put16(v, 2);
                    Put32(v, me);
                    Put32(v, media);
                    ++chr.uiPliSent;
                    // The FIR is sent in addition to the PLI, not in its place. Its media field is
                    // 0 because the target stands in the entry itself.
                    if (firMethod == 1) {
                        v.push_back(0x84);
                        v.push_back(206);
                        Put16(v, 4);
                        Put32(v, me);
                        Put32(v, 0);
                        Put32(v, media);
                        // The command's sequence number. A FIR has to carry a new one for each new
                        // request, so the count of those sent so far serves, cut to 8 bits.
                        v.push_back(static_cast<u8>(chr.uiFirSent));
                        v.push_back(0);
                        v.push_back(0);
                        v.push_back(0);
                        ++chr.uiFirSent;
                    }
                }
                out.rtcp.push_back(std::move(v));
                ++chr.uiRrSent;
                // A report sent early for feedback does not move the schedule, so regular reports
                // keep their interval.
                if (due) {
                    lastRtcpMs = nowMs;
                }
            }
        }
        Emit(out);
    }

    // Hands the packets to the application. Callback and user value are copied under mu and the
    // calls are made without it, so a callback may call functions that lock mu. cbMu stays held
    // throughout, which keeps packets of a tick and of an encode from mixing.
    void Emit(Packets &out)  // cbMu held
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
            cbf(u, 0, p.data(), static_cast<u32>(p.size()), 0);
        }
        for (std::vector<u8> &p : out.rtcp) {
            cbf(u, 1, p.data(), static_cast<u32>(p.size()), 0);
        }
    }

    void Shutdown() override
    {
        // Taking cbMu first makes this wait for an encode or callback running on another thread
        // before the codec is destroyed.
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        std::lock_guard<std::mutex> lk(mu);
        started = false;
        if (hwHeld) {
            ReleaseHardwareEncoder();
            hwHeld = false;
        }
        FreeCodec();
    }
};

// A MEDIA decoder takes RTP through InputRtp, the jitter buffer, Consume and Decode to pictures; a
// RECEIVER decoder only reads the RTCP that comes back for its linked encoder. As in Encoder, cbMu
// is taken before mu. Work under mu collects messages and pictures in lists, and Deliver hands
// them out once mu is released.
struct Decoder : Obj {
    Decoder() : Obj(Kind::Decoder) {}
    ~Decoder() override { FreeCodec(); }
    u32 dataType = 0;
    bool started = false;
    // While this is empty any payload type is accepted; the first entry turns it into a filter.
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
    // nackOut and keyOut wait here until the linked RECEIVER encoder takes them in its tick
    // through DecoderTakeFeedback.
    std::vector<u16> nackOut;
    bool keyOut = false;
    // While set, frames without an IDR are dropped instead of decoded, because the pictures they
    // refer to are missing or damaged. It is cleared only when an IDR has given a picture.
    bool needKey = true;
    u64 lastKeyReqMs = 0;
    // The frame being assembled, as NAL units each behind a 4-byte start code, the form the codec
    // reads.
    std::vector<u8> frame;
    bool frameActive = false;
    u32 frameTs = 0;
    // Something of this frame is missing or was given up. At the marker it is dropped instead of
    // decoded.
    bool frameBroken = false;
    bool frameHasIdr = false;
    u32 lastW = 0;
    u32 lastH = 0;
    // The middle 32 bits of the last sender report's NTP time, and when it came in. Together they
    // let the peer work out the round-trip time from our RR.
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

    void FreeCodec()
    {
        if (codec != nullptr) {
            codec->Uninitialize();
            WelsDestroyDecoder(codec);
            codec = nullptr;
        }
    }

    bool OpenCodec()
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
        // Concealment is off, so a damaged frame comes back as an error. Decode then asks for a
        // key frame instead of showing a patched picture.
        p.eEcActiveIdc = ERROR_CON_DISABLE;
        if (codec->Initialize(&p) != 0) {
            FreeCodec();
            return false;
        }
        return true;
    }

    // The user value for this decoder's messages is that of the linked encoder, or 0 when there is
    // none. It locks the encoder's mu, and Deliver calls it after this decoder's mu is released.
    u64 SourceUser()
    {
        std::shared_ptr<Encoder> e = GetEncoder(encoder);
        if (!e) {
            return 0;
        }
        std::lock_guard<std::mutex> lk(e->mu);
        return e->user;
    }

    // Asks for a key frame in two ways: a flag that the linked encoder turns into PLI and FIR, and
    // a message to the application. Calls within 300 ms of the last request do nothing: after one
    // at 1000, one at 1200 is dropped and one at 1300 goes out. Frames that keep being dropped
    // call this again, so an unanswered request is repeated.
    void AskKey(u64 now, std::vector<PendingMsg> &msgs)  // mu held
    {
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

    // Decodes the assembled frame and appends the picture to pics. It is called only for frames
    // that reached their marker unbroken; the caller clears the frame afterwards, whatever the
    // result.
    void Decode(u64 now, std::vector<PendingMsg> &msgs, std::vector<Picture> &pics)  // mu held
    {
        if (frame.empty()) {
            return;
        }
        // Checked before the codec is touched, so it is not fed frames whose references were lost.
        // Each frame dropped here may repeat the request.
        if (needKey && !frameHasIdr) {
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
        DECODING_STATE st = codec->DecodeFrameNoDelay(frame.data(), static_cast<int>(frame.size()), planes, &bi);
        if (NowMs() - t0 > 200) {
            ++chr.ulDecodeOver200ms;
        }
        if (st != dsErrorFree) {
            ++chr.uiDecodeErrors;
            needKey = true;
            AskKey(now, msgs);
            return;
        }
        // No error but also no picture; needKey is left as it was, even if the frame was an IDR.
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
            // Width in the low 16 bits and height in the high 16: 640 x 480 is sent as 0x01E00280.
            // The bytes are in the machine's own order.
            u32 word = (w & 0xFFFF) | (h << 16);
            m.data.assign(reinterpret_cast<u8 *>(&word), reinterpret_cast<u8 *>(&word) + 4);
            msgs.push_back(std::move(m));
        }
        if (frameHasIdr) {
            needKey = false;
            ++chr.uiKeyFrames;
            PendingMsg m;
            m.source = Handle();
            m.type = ZEB_V_MSG_IDR_RECIEVE;
            msgs.push_back(std::move(m));
        }
        Picture pic;
        // Rounded down to even, since the colour conversion pairs pixels two by two. The size
        // reported in the message and the statistics is the unrounded one.
        pic.width = w & ~1u;
        pic.height = h & ~1u;
        pic.timestamp = frameTs;
        pic.key = frameHasIdr;
        // Converted while mu is held, because the planes belong to the codec and its next call may
        // reuse them.
        I420ToBgr(planes, bi.UsrData.sSystemBuffer.iStride, pic.width, pic.height, pic.bgr);
        pics.push_back(std::move(pic));
    }

    void EndFrame()
    {
        frame.clear();
        frameActive = false;
        frameBroken = false;
        frameHasIdr = false;
    }

    // Adds one packet, in sequence order, to the frame being assembled, and decodes the frame when
    // the marker arrives. The header is parsed again without tests: InputRtp checked the lengths,
    // the extension and the padding before the packet reached the jitter buffer.
    void Consume(const u8 *pkt, size_t pktLen, u64 now, std::vector<PendingMsg> &msgs, std::vector<Picture> &pics)
    {
        Reader r(pkt, pktLen);
        u8 b0 = 0;
        u8 b1 = 0;
        u16 seq = 0;
        u32 ts = 0;
        u32 s = 0;
        (void)(r.U8(&b0) && r.U8(&b1) && r.U16(&seq) && r.U32(&ts) && r.U32(&s));  // checked at input
        (void)r.Skip(static_cast<size_t>(b0 & 0x0F) * 4);
        if ((b0 & 0x10) != 0) {
            u16 profile = 0;
            u16 words = 0;
            (void)(r.U16(&profile) && r.U16(&words) && r.Skip(static_cast<size_t>(words) * 4));
        }
        size_t end = pktLen;
        if ((b0 & 0x20) != 0) {
            // The last byte of a padded packet says how many bytes of padding there are, itself
            // included.
            end -= pkt[pktLen - 1];
        }
        const u8 *pl = pkt + r.off;
        size_t len = end - r.off;
        bool marker = (b1 & 0x80) != 0;
        if (frameActive && ts != frameTs) {
            // The last frame never saw its marker: it is incomplete.
            ++chr.uiFramesDropped;
            // Later frames may refer to the incomplete one, so they are held back until the next
            // IDR.
            needKey = true;
            EndFrame();
        }
        if (!frameActive) {
            frameActive = true;
            frameTs = ts;
        }
        static const u8 sc[4] = {0, 0, 0, 1};
        if (len >= 1) {
            u8 type = pl[0] & 0x1F;
            // Single NAL unit: it goes in whole behind a start code. Parameter sets pass this way
            // too; only type 5 marks the frame as a key frame.
            if (type >= 1 && type <= 23) {
                frame.insert(frame.end(), sc, sc + 4);
                frame.insert(frame.end(), pl, pl + len);
                frameHasIdr = frameHasIdr || type == 5;
            } else if (type == 24) {  // STAP-A
                Reader a(pl + 1, len - 1);
                u16 n = 0;
                // Each unit is preceded by its 16-bit size. The walk stops at a size of 0 or one
                // that runs past the packet, and keeps the units before it.
                while (a.U16(&n) && n > 0 && a.Left() >= n) {
                    const u8 *nal = pl + 1 + a.off;
                    frame.insert(frame.end(), sc, sc + 4);
                    frame.insert(frame.end(), nal, nal + n);
                    frameHasIdr = frameHasIdr || (nal[0] & 0x1F) == 5;
                    (void)a.Skip(n);
                }
            } else if (type == 28 && len >= 2) {  // FU-A
                u8 fu = pl[1];
                // Rebuilds the NAL header that the sender spread over two bytes: indicator 0x7C
                // with FU header 0x85 gives 0x65. It is written once, with the start fragment;
                // later fragments add only their data.
                u8 real = static_cast<u8>((pl[0] & 0xE0) | (fu & 0x1F));
                if ((fu & 0x80) != 0) {
                    frame.insert(frame.end(), sc, sc + 4);
                    frame.push_back(real);
                    frameHasIdr = frameHasIdr || (fu & 0x1F) == 5;
                } else if (frame.empty()) {
                    frameBroken = true;  // a fragment without its start
                }
                frame.insert(frame.end(), pl + 2, pl + len);
            }
        }
        if (frame.size() > kMaxFrameBytes) {
            // A frame that never ends: give it up rather than grow without bound.
            frame.clear();
            frameBroken = true;
        }
        // Also reached by a packet that brought no usable payload, so an empty packet with the
        // marker still ends its frame.
        if (marker) {
            if (!frameBroken) {
                Decode(now, msgs, pics);
            } else {
                ++chr.uiFramesDropped;
                needKey = true;
                AskKey(now, msgs);
            }
            EndFrame();
        }
    }

    // Folds the jitter buffer's counts into the decoder's figures.
    void CountStream()  // mu held
    {
        // The jitter buffer's counts are running totals, so only the growth since the last call is
        // added and the new totals are remembered. Late packets count as duplicates here, and
        // winLost takes the gaps count where uiPacketsLost takes the lost count.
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
    void FollowEpoch()  // mu held
    {
        if (jb.Epoch() == epoch) {
            return;
        }
        epoch = jb.Epoch();
        ssrc = jb.Ssrc();
        // The report intervals must start afresh, because the prior totals belong to the old
        // stream's numbering.
        expectedPrior = receivedPrior = 0;
        EndFrame();
        needKey = true;
    }

    // Hands on what the jitter buffer has ready; a hole given up breaks the
    // frame it fell in, and the decoder asks for a key frame and moves on.
    void Drain(u64 now, std::vector<PendingMsg> &msgs, std::vector<Picture> &pics)  // mu held
    {
        JitterItem item;
        // An item is either a packet or a gap. Gaps come in their place in the order, so
        // frameActive tells whether the hole fell inside a frame already begun.
        while (jb.Next(&item)) {
            if (item.gap) {
                Log(3, "decoder %p: gave up %u rtp packets before seq %u after %u ms (jitter %u, nack after %u ms)",
                    Handle(), item.lost, (item.ext + item.lost) & 0xFFFF, jb.WaitMs(), jb.Jitter() / 90,
                    jb.NackAfterMs());
                if (frameActive) {
                    frameBroken = true;
                }
                // Set even when no frame was begun: the hole may have held a whole frame that
                // later ones refer to.
                needKey = true;
                AskKey(now, msgs);
                continue;
            }
            Consume(item.data.data(), item.data.size(), now, msgs, pics);
        }
        std::vector<u16> n = jb.TakeNacks();
        nackOut.insert(nackOut.end(), n.begin(), n.end());
        CountStream();
    }

    // Checks a packet, gives it to the jitter buffer, and assembles whatever is in order by then.
    // False means that the packet was malformed or of an unknown payload type, and nothing has
    // changed at that point. A duplicate, late or stray packet still returns true.
    bool InputRtp(const u8 *data, u32 len, std::vector<PendingMsg> &msgs, std::vector<Picture> &pics)  // mu held
    {
        Reader r(data, len);
        u8 b0 = 0;
        u8 b1 = 0;
        u16 seq = 0;
        u32 ts = 0;
        u32 s = 0;
        if (!(r.U8(&b0) && r.U8(&b1) && r.U16(&seq) && r.U32(&ts) && r.U32(&s)) || (b0 >> 6) != 2 ||
            !r.Skip(static_cast<size_t>(b0 & 0x0F) * 4)) {
            return false;
        }
        if ((b0 & 0x10) != 0) {
            u16 profile = 0;
            u16 words = 0;
            if (!(r.U16(&profile) && r.U16(&words) && r.Skip(static_cast<size_t>(words) * 4))) {
                return false;
            }
        }
        size_t pad = (b0 & 0x20) != 0 && len > 0 ? data[len - 1] : 0;
        // Padding larger than what follows the headers would make the payload length in Consume
        // wrap around.
        if (pad > r.Left()) {
            return false;
        }
        u32 pt = b1 & 0x7F;
        if (!params.empty() && params.find(pt) == params.end()) {
            return false;
        }
        u32 before = jb.Epoch();
        JitterVerdict v = jb.Input(s, seq, ts, data, len);
        if (v == JitterVerdict::Stray && (jb.Stats().strays == 1 || jb.Stats().strays % 100 == 0)) {
            Log(2, "decoder %p: rtp ssrc %u seq %u is far off the stream's (ssrc %u, %u), not believed (%u so far)",
                Handle(), s, seq, jb.Ssrc(), (jb.HighestExt() & 0xFFFF), jb.Stats().strays);
        } else if (jb.Epoch() != before && before != 0) {
            Log(2, "decoder %p: rtp stream moved to ssrc %u seq %u, followed", Handle(), s, seq);
        }
        // Must come before any Consume: it clears the frame under assembly, and after it would
        // throw away the new stream's first packet.
        FollowEpoch();
        u64 now = NowMs();
        // Only packets that the buffer accepted count towards the rates; duplicates and strays
        // would inflate them.
        if (v == JitterVerdict::Now || v == JitterVerdict::Queued) {
            ++winPackets;
            chr.ulBytesReceived += len;
            winBytes += len;
        }
        if (v == JitterVerdict::Now) {
            // In order with nothing waiting: assembled straight from the caller's bytes.
            Consume(data, len, now, msgs, pics);
        }
        // Also needed after a packet taken directly, as it may have closed the hole that queued
        // ones were waiting for, and it collects new NACKs and counts.
        Drain(now, msgs, pics);
        return true;
    }

    // Walks a compound RTCP packet. A MEDIA decoder keeps the time of sender reports; a RECEIVER
    // decoder reads report blocks, NACKs and key-frame requests aimed at its linked encoder. A
    // part with a bad version or length ends the walk, while what came before it stays in effect.
    void InputRtcp(const u8 *data, u32 len)  // mu held
    {
        ++chr.uiRtcpReceived;
        if (len >= 4 && data[1] == 'A' && data[2] == 'R' && data[3] == 'Q') {
            ++arqPackets;
            return;
        }
        u32 encSsrc = 0;
        std::shared_ptr<Encoder> enc = GetEncoder(encoder);
        // Read once and released, so the encoder's lock is not held while parsing. Without a
        // linked encoder, or before its SSRC is set, the value is 0 and the SSRC tests below let
        // everything match.
        if (enc) {
            std::lock_guard<std::mutex> lk(enc->mu);
            encSsrc = enc->ssrc;
        }
        Reader r(data, len);
        while (r.Left() >= 4) {
            size_t start = r.off;
            u8 b0 = 0;
            u8 pt = 0;
            u16 words = 0;
            if (!(r.U8(&b0) && r.U8(&pt) && r.U16(&words)) || (b0 >> 6) != 2) {
                return;
            }
            size_t body = static_cast<size_t>(words) * 4;
            if (r.Left() < body) {
                return;
            }
            // A reader limited to this one packet's body, so a false count inside it cannot run
            // into the next packet.
            Reader b(data + r.off, body);
            u32 sender = 0;
            (void)b.U32(&sender);
            u32 count = b0 & 0x1F;
            if (pt == 200 && dataType == ZEB_V_CHANNEL_MEDIA) {
                u32 sec = 0;
                u32 frac = 0;
                if (b.U32(&sec) && b.U32(&frac)) {
                    // Seconds 0x12345678 with fraction 0x9ABCDEF0 give 0x56789ABC.
                    lsr = (sec << 16) | (frac >> 16);
                    lsrAt = NowMs();
                }
            }
            if ((pt == 200 || pt == 201) && dataType == ZEB_V_CHANNEL_RECEIVER) {
                if (pt == 200) {
                    (void)b.Skip(20);
                }
                // A count larger than the body can hold ends at the first incomplete block. In a
                // sender report the 20 bytes of sender information were passed over first.
                for (u32 i = 0; i < count; ++i) {
                    u32 bs = 0;
                    u32 lostWord = 0;
                    u32 hi = 0;
                    u32 jit = 0;
                    u32 l = 0;
                    u32 dl = 0;
                    if (!(b.U32(&bs) && b.U32(&lostWord) && b.U32(&hi) && b.U32(&jit) && b.U32(&l) && b.U32(&dl))) {
                        break;
                    }
                    if (encSsrc != 0 && bs != encSsrc) {
                        continue;
                    }
                    // The top byte is the lost share in 1/256 since the peer's previous report: 64
                    // is 25 percent. The other three bytes are the running total.
                    send.fLossRate = static_cast<float>(lostWord >> 24) * 100.0f / 256.0f;
                    send.uiPacketsLost = lostWord & 0xFFFFFF;
                    send.uiJitter = jit / 90;
                    ++send.uiReports;
                    // A zero means that the peer has not yet seen a sender report from us, so
                    // there is nothing to measure.
                    if (l != 0) {
                        // Now, less the time our report was sent, less how long the peer held it.
                        // 32768 units are 500 ms. If clock rounding pushes the result below zero
                        // it wraps to a huge value, and the limit of 60 s drops it along with
                        // other nonsense.
                        u32 rtt = NtpMiddle() - l - dl;  // 1/65536 s
                        if (rtt < (60u << 16)) {
                            send.uiRtt = static_cast<u32>((static_cast<u64>(rtt) * 1000) >> 16);
                        }
                    }
                }
            }
            if (pt == 205 && (b0 & 0x1F) == 1 && dataType == ZEB_V_CHANNEL_RECEIVER && enc) {
                u32 media = 0;
                (void)b.U32(&media);
                std::vector<u16> lost;
                u16 pid = 0;
                u16 blp = 0;
                while (b.U16(&pid) && b.U16(&blp)) {
                    lost.push_back(pid);
                    // The reverse of the packing in Encoder::Tick: pid 100 with mask 0x8001 gives
                    // 100, 101 and 116.
                    for (u32 k = 0; k < 16; ++k) {
                        if ((blp >> k) & 1u) {
                            lost.push_back(static_cast<u16>(pid + k + 1));
                        }
                    }
                }
                if (encSsrc == 0 || media == encSsrc) {
                    std::lock_guard<std::mutex> lk(enc->reqMu);
                    // Takes only as many as fit, so a flood of NACKs cannot make the queue grow
                    // without bound. The rest of the list is dropped.
                    size_t room = kMaxNackQueue - std::min(kMaxNackQueue, enc->nackQueue.size());
                    enc->nackQueue.insert(enc->nackQueue.end(), lost.begin(),
                                          lost.begin() + static_cast<long>(std::min(room, lost.size())));
                }
            }
            if (pt == 206 && dataType == ZEB_V_CHANNEL_RECEIVER && enc) {
                u32 fmt = b0 & 0x1F;
                u32 media = 0;
                (void)b.U32(&media);
                bool forUs = false;
                // A PLI names its stream in the media field. A FIR carries a list of 8-byte
                // entries with a target each, and one match is enough.
                if (fmt == 1) {
                    forUs = encSsrc == 0 || media == encSsrc;
                } else if (fmt == 4) {
                    u32 target = 0;
                    while (b.U32(&target) && b.Skip(4)) {
                        forUs = forUs || encSsrc == 0 || target == encSsrc;
                    }
                }
                if (forUs) {
                    // Only raises a flag, which Encode serves subject to the configured interval;
                    // the flag is atomic, so the encoder's mu is not needed for it.
                    enc->keyRequest = true;
                    ++send.uiKeyRequests;
                    std::lock_guard<std::mutex> lk(enc->mu);
                    ++enc->chr.uiKeyFrameRequests;
                }
            }
            // Goes to the next packet by the length field, whatever the branches above have read.
            r.off = start + 4 + body;
        }
    }

    // Closes the statistics window once at least a second has passed. Both Tick and incoming
    // packets call it, so whichever comes first after that second does the work; Tick alone brings
    // the figures down once packets stop.
    void RateWindow(u64 now, std::vector<PendingMsg> &msgs)  // mu held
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
        // With 95 packets in and 5 missing the loss is 5 percent. An empty window counts as no
        // loss, which avoids dividing by zero.
        recv.fLossRate = winPackets + winLost == 0 ? 0.0f
                                                   : static_cast<float>(winLost) * 100.0f /
                                                         static_cast<float>(winPackets + winLost);
        // Stored before the total is taken, so the sum includes this stream's newest figure. It is
        // atomic because other decoders read it without this decoder's mu.
        windowKbps.store(dataType == ZEB_V_CHANNEL_MEDIA ? k : 0);
        // A window without data sends no report, so a stream that has gone quiet raises no
        // estimate of its own.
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
    static u32 ReceiveRateOfAll()
    {
        u64 sum = SumOver(Kind::Decoder,
                          [](const Obj &o) -> u64 { return static_cast<const Decoder &>(o).windowKbps.load(); });
        return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(sum);
    }

    // Runs hooks, renders and message callbacks without mu, so they can call functions that lock
    // it. Holding cbMu keeps pictures in the order they were decoded. All pictures go out before
    // the messages gathered with them.
    void Deliver(std::vector<PendingMsg> &msgs, std::vector<Picture> &pics)  // cbMu held
    {
        for (Picture &p : pics) {
            // The hook gets a pointer to the picture's own bytes, so whatever it writes there is
            // what the renders show next.
            _ZEB_V_FRAME f{ZEB_V_PIXEL_BGR24, p.width, p.height, p.bgr.data(), static_cast<u32>(p.bgr.size()),
                           p.timestamp, p.key ? 1u : 0u};
            RunHooks(ZEB_V_HOOK_DECODER_OUTPUT, &f);
            ShowOnRenders(Handle(), p);
        }
        if (!msgs.empty()) {
            u64 su = SourceUser();
            for (PendingMsg &m : msgs) {
                m.sourceUser = su;
            }
            RaiseMsgs(msgs);
        }
    }

    void Tick(u64) override
    {
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        std::vector<PendingMsg> msgs;
        std::vector<Picture> pics;
        {
            std::lock_guard<std::mutex> lk(mu);
            if (!started || dead) {
                return;
            }
            // The time is read once the locks are held: the ticker's reading is
            // stale by however long it waited for them.
            u64 now = NowMs();
            // A hole can time out while no packet arrives, so the wait is checked here too;
            // otherwise a stream that pauses after a loss would stay stuck until its next packet.
            if (dataType == ZEB_V_CHANNEL_MEDIA && jb.Waiting()) {
                Drain(now, msgs, pics);
            }
            RateWindow(now, msgs);
        }
        Deliver(msgs, pics);
    }

    void Shutdown() override
    {
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        std::lock_guard<std::mutex> lk(mu);
        started = false;
        FreeCodec();
    }
};

std::shared_ptr<Encoder> GetEncoder(void *h)
{
    return FindAs<Encoder>(h, Kind::Encoder);
}
std::shared_ptr<Decoder> GetDecoder(void *h)
{
    return FindAs<Decoder>(h, Kind::Decoder);
}

// Fills a report block from the linked decoder's stream; false if the decoder is gone or has had
// no packet yet. Each call starts a new interval for the loss fraction, so it should be called
// only for a report that will be sent.
bool DecoderReport(void *dec, ReportBlock *rb, u32 *remote)
{
    std::shared_ptr<Decoder> d = GetDecoder(dec);
    if (!d) {
        return false;
    }
    std::lock_guard<std::mutex> lk(d->mu);
    if (!d->jb.HaveStream()) {
        return false;
    }
    u32 expected = d->jb.HighestExt() - d->jb.BaseExt() + 1;
    u32 received = d->jb.Received();
    u32 lost = expected > received ? expected - received : 0;
    // The growth since the last report. If expected went from 900 to 1000 and received from 890 to
    // 980, 100 were due and 90 came, so 10 are lost and the fraction is 10 * 256 / 100 = 25.
    u32 expInt = expected - d->expectedPrior;
    u32 recInt = received - d->receivedPrior;
    d->expectedPrior = expected;
    d->receivedPrior = received;
    u32 lostInt = expInt > recInt ? expInt - recInt : 0;
    rb->ssrc = d->ssrc;
    rb->fraction = expInt == 0 ? 0 : static_cast<u8>((lostInt << 8) / expInt);
    // The field is a signed 24-bit number, so the largest positive value is the limit. Duplicates
    // can bring received above expected, in which case lost was set to 0.
    rb->cumLost = std::min<u32>(lost, 0x7FFFFF);
    rb->highest = d->jb.HighestExt() - 0x10000u;
    rb->jitter = d->jb.Jitter();
    rb->lsr = d->lsr;
    // The delay since the last sender report, from milliseconds to 1/65536 s: 500 ms is 32768.
    rb->dlsr = d->lsrAt == 0 ? 0 : static_cast<u32>(((NowMs() - d->lsrAt) << 16) / 1000);
    *remote = d->ssrc;
    return true;
}

Feedback DecoderTakeFeedback(void *dec, u32 *firMethod)
{
    Feedback fb;
    std::shared_ptr<Decoder> d = GetDecoder(dec);
    if (!d) {
        return fb;
    }
    std::lock_guard<std::mutex> lk(d->mu);
    // The swap empties the decoder's list, so each request is handed out once. This relies on a
    // decoder having a single linked encoder, which ZEB_V_Encoder_Connect sees to.
    fb.nacks.swap(d->nackOut);
    fb.keyFrame = d->keyOut;
    d->keyOut = false;
    *firMethod = d->firMethod;
    return fb;
}

// A new encoder or decoder of the asked data type, registered, its handle given out.
template <class T>
u32 CreateChannel(void **ph, u32 version, u32 type)
{
    // Only interface version 1 and the two channel types are accepted, and *ph is written on
    // success only.
    if (ph == nullptr || version != 1 || (type != ZEB_V_CHANNEL_MEDIA && type != ZEB_V_CHANNEL_RECEIVER)) {
        return ZEB_V_ERR_PARAM;
    }
    auto o = std::make_shared<T>();
    // Set before Register makes the object reachable. The type does not change afterwards, which
    // is why Tick may read it without mu.
    o->dataType = type;
    Register(o);
    *ph = o->Handle();
    return ZEB_V_OK;
}

// Channels of the other kind linked to a deleted one forget it.
template <class T>
void DropLinksTo(void *h, Kind kind, void *T::*link)
{
    // Goes through the objects one at a time, each under its own mu. The link is cleared only if
    // it still points to h, so a peer that has been linked elsewhere keeps its new link.
    for (const std::shared_ptr<Obj> &o : All(kind)) {
        std::lock_guard<std::mutex> lk(o->mu);
        T *peer = static_cast<T *>(o.get());
        if (peer->*link == h) {
            peer->*link = nullptr;
        }
    }
}

template <class T>
u32 KeepAndCheck(void *h, const char *fn, const T *rec, Kind kind)
{
    // For parameter records that are checked and kept but change no field of the object here. The
    // handle is tested first, so a bad handle with a null record reports the handle.
    if (!Find(h, kind)) {
        return ZEB_V_ERR_HANDLE;
    }
    if (rec == nullptr) {
        return ZEB_V_ERR_PARAM;
    }
    KeepRecord(h, fn, rec, sizeof(T));
    return ZEB_V_OK;
}

}  // namespace

// Entry point for a new picture; obj must be an Encoder. cbMu is held over encoding, hook and
// sending, which keeps input valid if it points to the encoder's scaled picture and sends frames
// in order. The hook runs after the encode, so it can look at the picture but not alter what was
// encoded.
void EncoderFeedPicture(const std::shared_ptr<Obj> &obj, const Picture &pic)
{
    Encoder *e = static_cast<Encoder *>(obj.get());
    std::lock_guard<std::recursive_mutex> cb(e->cbMu);
    Packets out;
    const Picture *input = e->Encode(pic, out);
    if (input != nullptr) {
        _ZEB_V_FRAME f{ZEB_V_PIXEL_BGR24, input->width, input->height, const_cast<u8 *>(input->bgr.data()),
                       static_cast<u32>(input->bgr.size()), input->timestamp, 0};
        e->RunHooks(ZEB_V_HOOK_ENCODER_INPUT, &f);
    }
    e->Emit(out);
}

// Tries the handle as an encoder and then as a decoder, and gives false if it is neither. Fields
// that one kind does not have are left as the caller passed them, so info should be zeroed
// beforehand. A decoder's size is that of its last decoded picture.
bool CodecObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    if (auto e = GetEncoder(h)) {
        std::lock_guard<std::mutex> lk(e->mu);
        info->uiKind = ZEB_V_OBJ_ENCODER;
        info->uiDataType = e->dataType;
        info->uiStarted = e->started ? 1 : 0;
        info->uiSsrc = e->ssrc;
        info->uiSenderSsrc = e->senderSsrc;
        info->uiWidth = e->params.uiWidth;
        info->uiHeight = e->params.uiHeight;
        info->uiFrameRate = static_cast<u32>(e->params.fFrameRate);
        info->uiCodecType = e->params.uiCodecType;
        info->uiHarqId = e->harqId;
        info->uiAssignedKbps = e->assignedKbps;
        info->uiTargetKbps = e->paramsSet ? e->TargetKbps() : 0;
        info->hPeer = e->decoder;
        info->ulUser = e->user;
        info->uiMsgCallbacks = MsgRegistrationsOn(h);
        return true;
    }
    if (auto d = GetDecoder(h)) {
        std::lock_guard<std::mutex> lk(d->mu);
        info->uiKind = ZEB_V_OBJ_DECODER;
        info->uiDataType = d->dataType;
        info->uiStarted = d->started ? 1 : 0;
        info->uiSsrc = d->ssrc;
        info->uiWidth = d->lastW;
        info->uiHeight = d->lastH;
        info->uiHarqId = d->harqId;
        info->uiAssignedKbps = d->assignedKbps;
        info->hPeer = d->encoder;
        info->uiMsgCallbacks = MsgRegistrationsOn(h);
        return true;
    }
    return false;
}

}  // namespace zebv

using namespace zebv;

extern "C" {

// ---------------------------------------------------------------- encoder calls

u32 ZEB_V_Encoder_Create(void **ph, u32 version, u32 type)
{
    // Taken outside the lambda, since inside it __func__ would name the lambda's own call
    // operator. The setters also use it as the name under which KeepRecord stores their
    // parameters.
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return CreateChannel<Encoder>(ph, version, type); });
}

u32 ZEB_V_Encoder_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        // The returned pointer keeps the object alive for the steps below, after the registry has
        // let it go. Links to it are dropped last, from every decoder that names it.
        std::shared_ptr<Obj> o = Unregister(h, Kind::Encoder);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        CaptureForgetEncoder(h);
        o->Shutdown();
        DropLinksTo(h, Kind::Decoder, &Decoder::encoder);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (e->started) {
                return ZEB_V_ERR_STATE;
            }
            if (e->dataType == ZEB_V_CHANNEL_MEDIA) {
                // A media stream cannot start without parameters for the codec or an SSRC for its
                // packets. A RECEIVER encoder has no such conditions and opens no codec.
                if (!e->paramsSet || e->ssrc == 0) {
                    return ZEB_V_ERR_STATE;
                }
                if (e->params.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
                    // The slot is taken before the codec is opened and given back if opening
                    // fails, so a failed start holds nothing.
                    if (!AcquireHardwareEncoder()) {
                        return ZEB_V_ERR_CODEC;
                    }
                    e->hwHeld = true;
                }
                if (!e->OpenCodec()) {
                    if (e->hwHeld) {
                        ReleaseHardwareEncoder();
                        e->hwHeld = false;
                    }
                    return ZEB_V_ERR_CODEC;
                }
            }
            e->started = true;
            // Clears the pacing, so the first picture after a restart is not dropped as too early.
            e->lastEncodeMs = 0;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (!e->started) {
                return ZEB_V_ERR_STATE;
            }
            e->started = false;
            if (e->hwHeld) {
                ReleaseHardwareEncoder();
                e->hwHeld = false;
            }
            e->FreeCodec();
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetPktCallBack(void *h, u64 user, PFN_ZEB_V_PKT_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // Callback and user value change together, as Emit copies them as a pair. A null
            // callback is allowed: packets are then neither sent nor counted in the bytes sent.
            e->pktCb = cb;
            e->user = user;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetUnsentPktCallBack(void *h, u64 user, PFN_ZEB_V_UNSENT_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            e->unsentCb = cb;
            e->unsentUser = user;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_Connect(void *h, void *dec)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto e = GetEncoder(h);
        auto d = GetDecoder(dec);
        if (!e || !d) {
            return ZEB_V_ERR_HANDLE;
        }
        {
            // The two locks are taken one after the other and never together, so this cannot
            // deadlock with InputRtcp, which holds the decoder's mu while it takes the encoder's.
            std::lock_guard<std::mutex> lk(d->mu);
            // A decoder serves one encoder. A second one is refused, while connecting the same
            // pair again succeeds.
            if (d->encoder != nullptr && d->encoder != h) {
                return ZEB_V_ERR_STATE;
            }
            d->encoder = h;
        }
        std::lock_guard<std::mutex> lk(e->mu);
        e->decoder = dec;
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_Disconnect(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto e = GetEncoder(h);
        if (!e) {
            return ZEB_V_ERR_HANDLE;
        }
        void *dec;
        {
            std::lock_guard<std::mutex> lk(e->mu);
            dec = e->decoder;
            e->decoder = nullptr;
        }
        if (dec == nullptr) {
            return ZEB_V_ERR_STATE;
        }
        if (auto d = GetDecoder(dec)) {
            std::lock_guard<std::mutex> lk(d->mu);
            // The decoder's link is cleared only if it still names this encoder.
            if (d->encoder == h) {
                d->encoder = nullptr;
            }
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Encoder_SetParams(void *h, const ZEB_V_ENCODER_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // The frame rate test is written as a negated range so that a NaN, which fails every
            // comparison, is refused as well.
            if (p == nullptr || p->uiWidth < 16 || p->uiHeight < 16 || p->uiWidth > 4096 || p->uiHeight > 4096 ||
                !(p->fFrameRate > 0.0f && p->fFrameRate <= 120.0f) || p->uiConfigCount > ZEB_V_ENC_CONFIG_MAX) {
                return ZEB_V_ERR_PARAM;
            }
            if (p->uiCodecType != ZEB_V_CODEC_H264_SW_ENC && p->uiCodecType != ZEB_V_CODEC_H264_HW_ENC) {
                return ZEB_V_ERR_CODEC;
            }
            if (p->uiCodecType == ZEB_V_CODEC_H264_HW_ENC && !HardwareEncoderAllowed()) {
                return ZEB_V_ERR_CODEC;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            if (e->started && e->params.uiCodecType != p->uiCodecType) {
                return ZEB_V_ERR_STATE;  // the codec kind changes only while stopped
            }
            // May be called while running: Encode compares size and frame rate with the open codec
            // at the next picture and reopens it if they differ.
            e->params = *p;
            // 4:2:0 needs even sizes.
            e->params.uiWidth &= ~1u;
            e->params.uiHeight &= ~1u;
            e->paramsSet = true;
            // Turning the flag off also clears the id, and with it the header extension. Turning
            // it on does not set an id; that takes ZEB_V_Encoder_SetHighExtAttribute.
            if (p->uiHarqFlag == 0) {
                e->harqId = 0;
            }
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetQulityModeParams(void *h, u32 mode, const ZEB_V_QUALITY_MODE_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (p != nullptr && p->usCount > ZEB_V_ENC_CONFIG_MAX) {
            return ZEB_V_ERR_PARAM;
        }
        (void)mode;
        return KeepAndCheck(h, fn, p, Kind::Encoder);
    });
}

u32 ZEB_V_Encoder_SetFecParams(void *h, const ZEB_V_FEC_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetChrParams(void *h, const ZEB_V_CHR_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetH264Params(void *h, const ZEB_V_H264_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetPreProcessParams(void *h, const _ZEB_V_PRE_PROCESS_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Encoder); });
}

u32 ZEB_V_Encoder_SetArsParams(void *h, u32 enable, const ZEB_V_ARS_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (p != nullptr && (p->uiMinKbps > p->uiMaxKbps || p->uiMinFrameRate > p->uiMaxFrameRate)) {
            return ZEB_V_ERR_PARAM;
        }
        (void)enable;
        return KeepAndCheck(h, fn, p, Kind::Encoder);
    });
}

u32 ZEB_V_Encoder_SetRtcpParams(void *h, const ZEB_V_RTCP_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (p == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            e->rtcp = *p;
            // The caller's name may fill the whole array, so the last byte is forced to zero.
            e->rtcp.acCname[sizeof(e->rtcp.acCname) - 1] = '\0';
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetArqParams(void *h, u32 value)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            e->arq = value;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetLocalSSRC(void *h, const _ZEB_V_SSRC_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (p == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            // A MEDIA encoder needs an SSRC of its own. For a RECEIVER encoder 0 is fine: it
            // reports under uiSenderSsrc, and uiSsrc serves as a fallback for either address in
            // its feedback.
            if (e->dataType == ZEB_V_CHANNEL_MEDIA && p->uiSsrc == 0) {
                return ZEB_V_ERR_PARAM;
            }
            e->ssrc = p->uiSsrc;
            e->senderSsrc = p->uiSenderSsrc;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetFirResponseInterval(void *h, u32 ms)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            // Limits how often requested key frames are made, from 1 ms to one minute. Zero is
            // refused.
            if (ms == 0 || ms > 60000) {
                return ZEB_V_ERR_PARAM;
            }
            e->firIntervalMs = ms;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_SetHighExtAttribute(void *h, u32 attr, const void *value, u32 len)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (value == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            if (attr == ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID && len == 1) {
                u8 id = *static_cast<const u8 *>(value);
                // The id shares a byte with the length, so it has four bits, and 15 is reserved in
                // the one-byte form. An id of 0 turns the extension off.
                if (id > 14) {
                    return ZEB_V_ERR_PARAM;
                }
                e->harqId = id;
            } else if (attr == ZEB_V_ENCODER_RTP_SEQ_EXT && len == 2) {
                u16 s;
                // Copied bytewise because the caller's pointer need not be aligned for a 16-bit
                // read. The next packet built carries this number.
                std::memcpy(&s, value, 2);
                e->nextSeq = s;
                e->seqSet = true;
            } else {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, attr == ZEB_V_ENCODER_RTP_SEQ_EXT ? "ZEB_V_Encoder_SetHighExtAttribute(104)"
                                                            : "ZEB_V_Encoder_SetHighExtAttribute(101)",
                       value, len);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_GetStatistics(void *h, u32 index, ZEB_V_ENC_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            std::memset(s, 0, sizeof(*s));
            s->uiFramesEncoded = e->chr.uiFramesEncoded;
            s->uiKeyFrames = e->chr.uiKeyFrames;
            s->uiPacketsSent = e->chr.uiPacketsSent;
            s->fFrameRate = e->fps;
            s->uiBitRate = e->kbps;
            // Worked out afresh instead of read from codecKbps, so a new limit shows at once,
            // before the next picture applies it.
            s->uiTargetKbps = e->paramsSet ? e->TargetKbps() : 0;
            s->uiRetransmitted = e->chr.uiRetransmitted;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Encoder_GetChrStatistics(void *h, _ZEB_V_ENC_CHR_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetEncoder(h), [&](Encoder *e) -> u32 {
            if (s == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *s = e->chr;
            s->uiWidth = e->params.uiWidth;
            s->uiHeight = e->params.uiHeight;
            s->uiCodecType = e->params.uiCodecType;
            return ZEB_V_OK;
        });
    });
}

// ---------------------------------------------------------------- decoder calls

u32 ZEB_V_Decoder_Create(void **ph, u32 version, u32 type)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return CreateChannel<Decoder>(ph, version, type); });
}

u32 ZEB_V_Decoder_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        std::shared_ptr<Obj> o = Unregister(h, Kind::Decoder);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        // Shutdown ends decoding and waits for a running delivery before the renders are detached
        // and the encoders' links dropped.
        o->Shutdown();
        DetachRenders(h);
        DropLinksTo(h, Kind::Encoder, &Encoder::decoder);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Decoder_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (d->started) {
                return ZEB_V_ERR_STATE;
            }
            if (d->dataType == ZEB_V_CHANNEL_MEDIA && !d->OpenCodec()) {
                return ZEB_V_ERR_CODEC;
            }
            // A restart begins with an empty jitter buffer and waits for an IDR, since the newly
            // opened codec has no reference pictures.
            d->started = true;
            d->needKey = true;
            d->jb.Reset();
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithCallbacksLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (!d->started) {
                return ZEB_V_ERR_STATE;
            }
            d->started = false;
            // Takes this stream out of the sum that other decoders report. Tick does nothing on a
            // stopped decoder, so the old figure would otherwise stay in it.
            d->windowKbps.store(0);
            d->FreeCodec();
            d->jb.Reset();
            return ZEB_V_OK;
        });
    });
}

namespace {
// Decoder sink of the benchmarks: input is counted, not decoded.
std::atomic<u32> g_decoderSink{0};
std::atomic<u64> g_decoderSinkCount{0};
}  // namespace

u32 ZEB_V_DFX_SetDecoderSink(u32 on)
{
    g_decoderSink.store(on != 0 ? 1u : 0u);
    // Switching the sink either way restarts the count at 0.
    g_decoderSinkCount.store(0);
    return ZEB_V_OK;
}

u64 ZEB_V_DFX_GetDecoderSinkCount(void)
{
    return g_decoderSinkCount.load();
}

// Entry point for received packets: kind 0 is RTP, which only a MEDIA decoder takes, and kind 1 is
// RTCP, which both types take. Decoding happens on the caller's thread, and so do the hooks,
// renders and messages that follow from it.
u32 ZEB_V_Decoder_InputPacket(void *h, const u8 *data, u32 len, u32 kind)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto d = GetDecoder(h);
        if (!d) {
            return ZEB_V_ERR_HANDLE;
        }
        if (data == nullptr || len == 0 || len > 65535 || kind > 1) {
            return ZEB_V_ERR_PARAM;
        }
        // Comes after the argument checks but before any lock and the test for started, so with
        // the sink on even a stopped decoder accepts and counts packets.
        if (g_decoderSink.load(std::memory_order_relaxed) != 0) {
            g_decoderSinkCount.fetch_add(1, std::memory_order_relaxed);
            return ZEB_V_OK;
        }
        std::lock_guard<std::recursive_mutex> cb(d->cbMu);
        std::vector<PendingMsg> msgs;
        std::vector<Picture> pics;
        {
            std::lock_guard<std::mutex> lk(d->mu);
            if (!d->started) {
                return ZEB_V_ERR_STATE;
            }
            if (kind == 1) {
                d->InputRtcp(data, len);
            } else if (d->dataType != ZEB_V_CHANNEL_MEDIA) {
                return ZEB_V_ERR_PARAM;
            } else if (!d->InputRtp(data, len, msgs, pics)) {
                // InputRtp refuses a packet before it adds to msgs or pics, so returning without
                // Deliver loses nothing.
                return ZEB_V_ERR_PARAM;
            }
            d->RateWindow(NowMs(), msgs);
        }
        d->Deliver(msgs, pics);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Decoder_SetParams(void *h, const ZEB_V_DECODER_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (p == nullptr || p->uiPayloadType > 127) {
                return ZEB_V_ERR_PARAM;
            }
            if (p->uiCodecType != ZEB_V_CODEC_H264_SW_DEC && p->uiCodecType != ZEB_V_CODEC_H264_SW_DEC_ALT) {
                return ZEB_V_ERR_CODEC;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            // One record for each payload type; setting the same type again replaces it. From the
            // first record on, InputRtp refuses types that are not listed.
            d->params[p->uiPayloadType] = *p;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetSTGParam(void *h, u32 index, const ZEB_V_STG_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        (void)index;
        return KeepAndCheck(h, fn, p, Kind::Decoder);
    });
}

u32 ZEB_V_Decoder_SetJBParam(void *h, const ZEB_V_JB_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (p != nullptr && p->uiMinDepth > p->uiMaxDepth) {
            return ZEB_V_ERR_PARAM;
        }
        // This also settles the null case: a null record comes back as an error here, so the
        // lambda below can read through p.
        u32 r = KeepAndCheck(h, fn, p, Kind::Decoder);
        if (r != ZEB_V_OK) {
            return r;
        }
        // The depth bounds the wait for late packets; it never stretches it
        // past what a live picture can afford.
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // A maximum depth of 800 ms is used as 400, while one of 200 stays 200.
            d->jb.SetWaitLimits(p->uiMinDepth, std::min<u32>(p->uiMaxDepth, kMaxJitterWaitMs));
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetChrParams(void *h, const ZEB_V_CHR_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return KeepAndCheck(h, fn, p, Kind::Decoder); });
}

u32 ZEB_V_Decoder_SetFirParams(void *h, u32 method)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // With 1 the linked encoder sends a FIR along with each PLI; any other value leaves
            // the PLI alone.
            d->firMethod = method;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetHighExtAttribute(void *h, u32 attr, const void *value, u32 len)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            // The order of the tests matters: the pointer and the length are checked before the
            // byte is read.
            if (value == nullptr || attr != ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID || len != 1 ||
                *static_cast<const u8 *>(value) > 14) {
                return ZEB_V_ERR_PARAM;
            }
            d->harqId = *static_cast<const u8 *>(value);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetArqParams(void *h, u32 value)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            d->arq = value;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_SetAssignedTMMBR(void *h, u32 kbps)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto d = GetDecoder(h);
        if (!d) {
            return ZEB_V_ERR_HANDLE;
        }
        void *enc;
        {
            // Each lock is released before the next is taken. The encoder uses the new limit at
            // its next picture, through TargetKbps.
            std::lock_guard<std::mutex> lk(d->mu);
            d->assignedKbps = kbps;
            enc = d->encoder;
        }
        // The feedback decoder steers its encoder's target rate.
        if (auto e = GetEncoder(enc)) {
            std::lock_guard<std::mutex> lk(e->mu);
            e->assignedKbps = kbps;
            // Needed beside the value because 0 is a real limit. Nothing here clears it, so once a
            // rate is assigned the limit stays until another replaces it.
            e->assigned = true;
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Decoder_GetSendStatistics(void *h, u32 index, _ZEB_V_DEC_SEND_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->send;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_GetRecvStatistics(void *h, u32 index, _ZEB_V_DEC_RECV_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (s == nullptr || index != 0) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->recv;
            // The rates come from the last closed window; the totals are overlaid from chr, which
            // counts since the decoder was created.
            s->uiPacketsReceived = d->chr.uiPacketsReceived;
            s->uiFramesDecoded = d->chr.uiFramesDecoded;
            s->uiKeyFrames = d->chr.uiKeyFrames;
            s->uiPacketsLost = d->chr.uiPacketsLost;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Decoder_GetChrStatistics(void *h, _ZEB_V_DEC_CHR_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetDecoder(h), [&](Decoder *d) -> u32 {
            if (s == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *s = d->chr;
            // Jitter is kept in 90 kHz ticks and given out in milliseconds: 900 becomes 10.
            s->uiJitter = d->jb.Jitter() / 90;
            s->uiRtt = d->send.uiRtt;
            return ZEB_V_OK;
        });
    });
}

}  // extern "C"
