// Wire pieces of the audio engine: the one checked reader for received bytes,
// RTP headers, RFC 2198 blocks and RTCP report walking.
#ifndef ZEB_PACKET_H
#define ZEB_PACKET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeb {

// Every fetch checks the remaining length first and fails without reading.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : m_p(p), m_n(n) {}
    size_t Left() const { return m_n - m_off; }
    const uint8_t *Here() const { return m_p + m_off; }
    bool U8(uint8_t &v)
    {
        if (Left() < 1) {
            return false;
        }
        v = m_p[m_off++];
        return true;
    }
    bool U16(uint16_t &v)
    {
        if (Left() < 2) {
            return false;
        }
        v = static_cast<uint16_t>((m_p[m_off] << 8) | m_p[m_off + 1]);
        m_off += 2;
        return true;
    }
    bool U32(uint32_t &v)
    {
        if (Left() < 4) {
            return false;
        }
        v = (static_cast<uint32_t>(m_p[m_off]) << 24) | (static_cast<uint32_t>(m_p[m_off + 1]) << 16) |
            (static_cast<uint32_t>(m_p[m_off + 2]) << 8) | static_cast<uint32_t>(m_p[m_off + 3]);
        m_off += 4;
        return true;
    }
    bool Skip(size_t k)
    {
        if (Left() < k) {
            return false;
        }
        m_off += k;
        return true;
    }
    // A sub-reader over the next k bytes, which this reader then skips.
    bool Sub(size_t k, Reader &out)
    {
        if (Left() < k) {
            return false;
        }
        out = Reader(m_p + m_off, k);
        m_off += k;
        return true;
    }

private:
    const uint8_t *m_p;
    size_t m_n;
    size_t m_off = 0;
};

struct RtpView {
    uint8_t pt = 0;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    const uint8_t *payload = nullptr;
    size_t payloadLen = 0;
};

// RTP header (RFC 3550): version 2, CSRCs, header extension and padding.
bool ParseRtp(const uint8_t *p, size_t n, RtpView &out);

struct RedBlock {
    uint8_t pt;
    uint32_t tsOffset;  // 0 for the primary block
    const uint8_t *data;
    size_t len;
};
// RFC 2198 payload: redundant blocks oldest first, the primary last.
bool ParseRed(const uint8_t *p, size_t n, std::vector<RedBlock> &out);

struct RtcpSenderReport {
    uint32_t sender;
    uint32_t ntpMiddle;  // middle 32 bits of the NTP time stamp
};
struct RtcpReportBlock {
    uint32_t ssrc;      // the source reported on
    uint8_t fractionLost;
    uint32_t lsr;
    uint32_t dlsr;
};
struct RtcpInfo {
    std::vector<RtcpSenderReport> srs;
    std::vector<RtcpReportBlock> blocks;
};
// A compound RTCP packet: sender and receiver reports are read, other packet
// types skipped by their length. False when not one packet is well formed.
bool ParseRtcp(const uint8_t *p, size_t n, RtcpInfo &out);

inline void PutU16(std::vector<uint8_t> &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void PutU32(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

}  // namespace zeb

#endif
