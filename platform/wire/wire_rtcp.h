// The common RTCP header and the walk over a compound packet (RFC 3550 6.1,
// 6.4.1). Each packet's length is in 32-bit words minus one.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| RC/FMT  |      PT       |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  body: (length) 32-bit words                  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | next packet of the compound ...                               |
#ifndef WIRE_RTCP_H
#define WIRE_RTCP_H

#include <cstddef>
#include <cstdint>

#include "yol_bytes.h"

namespace wire {

constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpApp = 204;
constexpr uint8_t kRtcpRtpfb = 205;  // transport feedback: NACK 1, TMMBR 3, TMMBN 4
constexpr uint8_t kRtcpPsfb = 206;   // PSFB: PLI 1, FIR 4
constexpr uint8_t kFmtNack = 1;
constexpr uint8_t kFmtTmmbr = 3;
constexpr uint8_t kFmtTmmbn = 4;
constexpr uint8_t kFmtPli = 1;
constexpr uint8_t kFmtFir = 4;

// One packet of a compound. data and size span the whole packet, header and
// padding included; body is what follows the 4-byte header.
struct RtcpCommon {
    bool padding = false;
    uint8_t count = 0;  // RC, SC or FMT
    uint8_t pt = 0;
    const uint8_t *data = nullptr;
    size_t size = 0;
    const uint8_t *body = nullptr;
    size_t bodyLen = 0;
};

enum class RtcpStatus {
    kOk,
    kShort,    // header or declared length beyond the bytes there
    kVersion,  // not version 2
};

// The packet at the start of [p, p + n).
RtcpStatus ParseRtcpCommon(const uint8_t *p, size_t n, RtcpCommon *out);

// The packet's size without its padding (P set: the last byte counts the
// padding, itself included). False for a count of 0 or one past the packet.
bool RtcpUnpaddedSize(const RtcpCommon &c, size_t *size);

// Steps through a compound: while (walk.Next(&c)) {...}. It stops at fewer
// than 4 bytes left or at the first packet that is not well formed;
// Status() then tells which, Packets() how many were good.
class RtcpWalker {
public:
    RtcpWalker(const uint8_t *p, size_t n) : m_r(p, n) {}
    bool Next(RtcpCommon *out);
    RtcpStatus Status() const { return m_status; }
    size_t Packets() const { return m_packets; }
    size_t Offset() const { return m_r.Offset(); }

private:
    YolByteReader m_r;
    RtcpStatus m_status = RtcpStatus::kOk;
    size_t m_packets = 0;
};

// Writes a header with a length of 0; FinishRtcp sets it once the body is
// written. start is the writer's Size() before WriteRtcpHeader.
bool WriteRtcpHeader(YolByteWriter &w, uint8_t count, uint8_t pt, bool padding = false);
// Length of the packet from start to the writer's end, in words minus one.
bool FinishRtcp(YolByteWriter &w, size_t start);

}  // namespace wire

#endif
