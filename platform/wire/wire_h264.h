// H.264 over RTP (RFC 6184): single NAL unit packets (types 1-23), STAP-A
// (24) and FU-A (28), non-interleaved mode.
//
// NAL unit header, and the FU indicator of an FU-A:
// +---------------+
// |0|1|2|3|4|5|6|7|
// +-+-+-+-+-+-+-+-+
// |F|NRI|  Type   |
// +---------------+
//
// STAP-A (5.7.1):
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |STAP-A NAL HDR |         NALU 1 Size           | NALU 1 HDR    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         NALU 1 Data ...   |  NALU 2 Size  ...
//
// FU-A (5.8):
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | FU indicator  |   FU header   |                               |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+                               |
// |                         FU payload ...                        |
//  FU header: |S|E|R|Type|, S on the first fragment, E on the last.
#ifndef WIRE_H264_H
#define WIRE_H264_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yol_bytes.h"

namespace wire {

constexpr uint8_t kH264StapA = 24;
constexpr uint8_t kH264FuA = 28;
constexpr uint8_t kH264Idr = 5;

// One RTP payload of a NAL unit: head (0 to 2 bytes) then the data.
struct H264Fragment {
    uint8_t head[2];
    uint8_t headLen;
    const uint8_t *data;
    size_t len;
    bool last;  // the NAL unit's last fragment
};

// A NAL unit of at most room bytes travels whole; a longer one as FU-A
// fragments of room - 2 data bytes (the last takes the rest). False for an
// empty unit or room below 3.
bool H264Packetize(const uint8_t *nal, size_t len, size_t room, std::vector<H264Fragment> *out);
bool WriteH264Fragment(YolByteWriter &w, const H264Fragment &f);
// A STAP-A of n units (each at most 0xFFFF bytes); nri is taken as the
// highest NRI and F the OR of the units'.
bool WriteH264StapA(YolByteWriter &w, const uint8_t *const *nals, const size_t *lens, size_t n);

// Builds one access unit in Annex B form (00 00 00 01 before each unit) from
// the payloads of its RTP packets, in order.
class H264Depacketizer {
public:
    // Adds one payload; unknown types and an FU-A below 2 bytes add nothing.
    void Push(const uint8_t *payload, size_t len);
    const std::vector<uint8_t> &Frame() const { return m_frame; }
    bool HasIdr() const { return m_idr; }
    // A fragment came without its start (or the frame was dropped).
    bool Broken() const { return m_broken; }
    // Gives up what was gathered and marks the frame broken.
    void Drop()
    {
        m_frame.clear();
        m_broken = true;
    }
    void Reset()
    {
        m_frame.clear();
        m_broken = false;
        m_idr = false;
    }

private:
    void Unit(const uint8_t *nal, size_t len);

    std::vector<uint8_t> m_frame;
    bool m_idr = false;
    bool m_broken = false;
};

}  // namespace wire

#endif
