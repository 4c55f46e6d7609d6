// RTP as the video channels send and read it: the fixed header with CSRCs,
// the 0xBEDE header extension and padding (RFC 3550, RFC 8285), and H.264 in
// single NAL unit, STAP-A and FU-A packets (RFC 6184). The byte reader and
// writers here are the ones the RTCP code uses too.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            CSRCs (CC), extension (X), payload, padding (P)    |
#ifndef ZEB_VIDEO_RTP_H
#define ZEB_VIDEO_RTP_H

#include <cstddef>
#include <utility>
#include <vector>

#include "yol_types.h"

namespace zebv {

// Checked reads: every fetch tests the remaining length.
struct Reader {
    const u8 *p;
    size_t n;
    size_t off = 0;
    Reader(const u8 *data, size_t len) : p(data), n(len) {}
    size_t Left() const { return n - off; }
    bool U8(u8 *v);
    bool U16(u16 *v);
    bool U32(u32 *v);
    bool Skip(size_t k);
};

void Put16(std::vector<u8> &v, u32 x);
void Put32(std::vector<u8> &v, u32 x);

struct RtpHeader {
    bool marker = false;
    u32 payloadType = 0;
    u16 seq = 0;
    u32 timestamp = 0;
    u32 ssrc = 0;
    size_t payload = 0;     // offset of the payload
    size_t payloadLen = 0;  // without the padding
};

// A version 2 header whose CSRCs, extension and padding lie within len.
bool ParseRtp(const u8 *data, size_t len, RtpHeader *h);

// The 0xBEDE extension the encoders add: one element of 11 data bytes.
constexpr u32 kHarqExtLen = 16;
// The header: with harqId != 0 it carries the extension element for frameNo.
void WriteRtpHeader(std::vector<u8> &v, bool marker, u32 payloadType, u16 seq, u32 ts, u32 ssrc, u32 harqId,
                    u32 frameNo);

// One RTP payload of an H.264 access unit: a prefix (the FU indicator and
// header of a fragment) and a run of the NAL unit's bytes.
struct H264Payload {
    u8 prefix[2] = {0, 0};
    size_t prefixLen = 0;
    const u8 *data = nullptr;
    size_t len = 0;
    bool marker = false;  // the access unit's last packet
};
// NAL units (without start codes) into payloads of at most room bytes: a
// single NAL unit packet where it fits, FU-A fragments otherwise.
void PacketizeH264(const std::vector<std::pair<const u8 *, size_t>> &nals, size_t room, std::vector<H264Payload> *out);

// Assembles an access unit in Annex B form from RTP payloads.
struct H264Frame {
    std::vector<u8> bytes;
    bool hasIdr = false;
    bool broken = false;  // a fragment came without its start
    void Clear()
    {
        bytes.clear();
        hasIdr = false;
        broken = false;
    }
};
void DepacketizeH264(const u8 *payload, size_t len, H264Frame *frame);

}  // namespace zebv

#endif
