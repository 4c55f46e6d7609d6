// RTP fixed header, CSRC list, header extension and padding (RFC 3550 5.1),
// with the one-byte and two-byte extension elements (RFC 8285).
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |           synchronization source (SSRC) identifier            |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |            contributing source (CSRC) identifiers             |
// |                             ....                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      profile (0xBEDE)         |           length              |  X=1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                 extension data (length words)                 |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                payload ...    | padding ...   | pad count     |  P=1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#ifndef WIRE_RTP_H
#define WIRE_RTP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yol_bytes.h"

namespace wire {

constexpr size_t kRtpFixedSize = 12;
constexpr uint16_t kRtpOneByteProfile = 0xBEDE;
constexpr uint16_t kRtpTwoByteProfile = 0x1000;  // low 4 bits: appbits

enum class RtpStatus {
    kOk,
    kShort,        // fewer bytes than the header declares
    kVersion,      // not version 2
    kZeroPadding,  // P set with a count of 0 (all fields are filled in)
    kPadding,      // padding count beyond the bytes after the header
};

// The first 12 bytes.
struct RtpFixed {
    bool padding = false;
    bool extension = false;
    uint8_t csrcCount = 0;
    bool marker = false;
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
};

struct RtpHeader : RtpFixed {
    uint32_t csrcs[15] = {};
    uint16_t extProfile = 0;
    const uint8_t *extData = nullptr;  // the extension's words, without profile and length
    size_t extLen = 0;
    size_t headerLen = 0;  // bytes before the payload
    const uint8_t *payload = nullptr;
    size_t payloadLen = 0;  // padding removed
    uint8_t paddingLen = 0;
};

// Only the fixed header: kShort below 12 bytes, kVersion unless version 2.
RtpStatus ParseRtpFixed(const uint8_t *p, size_t n, RtpFixed *out);
// The whole header; payload and payloadLen lie inside [p, p + n).
RtpStatus ParseRtp(const uint8_t *p, size_t n, RtpHeader *out);

// One element of an RFC 8285 extension block.
struct RtpExtElement {
    uint8_t id;
    const uint8_t *data;
    uint8_t len;
};
// The elements of a one-byte (0xBEDE) or two-byte (0x100X) block, padding
// bytes skipped; false on an element running past the block, an unknown
// profile, or (one-byte form) id 15, which ends the walk per RFC 8285 4.2.
bool ParseRtpExtensions(uint16_t profile, const uint8_t *data, size_t len, std::vector<RtpExtElement> *out);

// Writes the fixed header and CSRCs (csrcCount of them from csrcs). P and X
// are written as given: the caller appends extension and padding.
bool WriteRtpFixed(YolByteWriter &w, const RtpFixed &h, const uint32_t *csrcs = nullptr);
// An extension head (profile, length in words) followed by the element
// bytes; the caller gives data already padded to whole words.
bool WriteRtpExtension(YolByteWriter &w, uint16_t profile, const uint8_t *data, size_t len);
// One-byte element header: id 1-14, 1-16 data bytes.
inline uint8_t RtpOneByteElementHead(uint8_t id, uint8_t dataLen)
{
    return static_cast<uint8_t>((id << 4) | ((dataLen - 1) & 0x0F));
}

}  // namespace wire

#endif
