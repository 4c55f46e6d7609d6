// Builders of RTCP sub-packets for the RTCP and SRTP suites.
#ifndef RTCP_TEST_UTIL_H
#define RTCP_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

namespace rtcptest {

using Bytes = std::vector<uint8_t>;

// Appends v in network byte order, most significant byte first: 0x5151 becomes 00 00 51 51.
inline void Be32(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void Be16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Copies n bytes starting at offset from. Nothing is checked, so from + n must not exceed
// b.size().
inline Bytes Slice(const Bytes &b, size_t from, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Sets the length field from the size.
inline void FixLength(Bytes &b)
{
    // RTCP counts its length in 32-bit words minus one, so a 32-byte packet gets 32 / 4 - 1 = 7.
    // The packet must already be complete, hold at least its four header bytes and end on a word
    // boundary, since the division drops a remainder.
    uint16_t words = static_cast<uint16_t>(b.size() / 4 - 1);
    b[2] = static_cast<uint8_t>(words >> 8);
    b[3] = static_cast<uint8_t>(words);
}

// A report block whose bytes after the SSRC carry the given fill.
inline Bytes ReportBlock(uint32_t ssrc, uint8_t fill)
{
    Bytes b;
    Be32(b, ssrc);
    // With the SSRC this makes 24 bytes. A fill of 0x40 gives 0x40 to 0x53, so the next block of
    // the same report, which starts 0x20 higher, shares none of these values.
    for (int i = 0; i < 20; ++i) {
        b.push_back(static_cast<uint8_t>(fill + i));
    }
    return b;
}

// The count is passed apart from the blocks, so a caller can build a header that disagrees with
// the body. Above 31 it would spill into the padding bit.
inline Bytes Sr(uint32_t sender, const std::vector<uint32_t> &blocks, uint8_t count)
{
    Bytes b = {static_cast<uint8_t>(0x80 | count), 200, 0, 0};
    Be32(b, sender);
    for (int i = 0; i < 20; ++i) {
        b.push_back(static_cast<uint8_t>(0x10 + i));  // NTP, RTP time, counts
    }
    uint8_t fill = 0x40;
    for (uint32_t s : blocks) {
        Bytes rb = ReportBlock(s, fill);
        b.insert(b.end(), rb.begin(), rb.end());
        fill = static_cast<uint8_t>(fill + 0x20);
    }
    FixLength(b);
    return b;
}

inline Bytes Rr(uint32_t sender, const std::vector<uint32_t> &blocks)
{
    // Here the count follows the list, which may hold at most 31 blocks for the five-bit field.
    Bytes b = {static_cast<uint8_t>(0x80 | blocks.size()), 201, 0, 0};
    Be32(b, sender);
    uint8_t fill = 0x60;
    for (uint32_t s : blocks) {
        Bytes rb = ReportBlock(s, fill);
        b.insert(b.end(), rb.begin(), rb.end());
        fill = static_cast<uint8_t>(fill + 0x20);
    }
    FixLength(b);
    return b;
}

inline Bytes Sdes(uint32_t ssrc, const std::string &cname)
{
    Bytes b = {0x81, 202, 0, 0};
    Be32(b, ssrc);
    b.push_back(1);
    b.push_back(static_cast<uint8_t>(cname.size()));
    b.insert(b.end(), cname.begin(), cname.end());
    // The item list needs at least one zero byte even when it already ends on a word boundary.
    // "ZEB" ends at byte 13 and gets three zeros, while a two-letter name ends at 12 and gets
    // four; both come to 16 bytes.
    do {
        b.push_back(0);
    } while (b.size() % 4 != 0);
    FixLength(b);
    return b;
}

inline Bytes Bye(uint32_t ssrc)
{
    Bytes b = {0x81, 203, 0, 1};
    Be32(b, ssrc);
    return b;
}

inline Bytes Nack(uint32_t sender, uint32_t media, uint16_t pid)
{
    Bytes b = {0x81, 205, 0, 0};
    Be32(b, sender);
    Be32(b, media);
    Be16(b, pid);
    // A zero bitmask reports pid alone as lost.
    Be16(b, 0);
    FixLength(b);
    return b;
}

// RTPFB FMT 3 (TMMBR) or 4 (TMMBN) with raw FCI bytes 4-7 per entry.
inline Bytes Tmmb(uint8_t fmt, uint32_t sender,
                  const std::vector<std::pair<uint32_t, Bytes>> &entries)
{
    Bytes b = {static_cast<uint8_t>(0x80 | fmt), 205, 0, 0};
    Be32(b, sender);
    // The media SSRC is zero because each entry names its own SSRC. The Bytes of an entry must be
    // four long for the length field to fit.
    Be32(b, 0);
    for (const auto &e : entries) {
        Be32(b, e.first);
        b.insert(b.end(), e.second.begin(), e.second.end());
    }
    FixLength(b);
    return b;
}

inline Bytes Fir(uint32_t sender, const std::vector<uint32_t> &targets)
{
    Bytes b = {0x84, 206, 0, 0};
    Be32(b, sender);
    Be32(b, 0);
    // The command sequence restarts at 1 in each call, so two calls with the same arguments give
    // identical packets.
    uint8_t seq = 1;
    for (uint32_t t : targets) {
        Be32(b, t);
        b.push_back(seq++);
        b.push_back(0);
        b.push_back(0);
        b.push_back(0);
    }
    FixLength(b);
    return b;
}

// The private ARQ in its lettered form: 01 'A' 'R' 'Q', a byte length, the
// SSRC it concerns at bytes 40-43.
inline Bytes Arq(uint32_t ssrc, uint16_t byteLen = 48)
{
    Bytes b = {0x01, 'A', 'R', 'Q'};
    Be16(b, byteLen);
    // Filler bytes hold their own offset, 6 to 39, which puts the SSRC at byte 40. A byteLen below
    // 44 is still written to the header, but the packet does not get shorter than 44 bytes.
    while (b.size() < 40) {
        b.push_back(static_cast<uint8_t>(b.size()));
    }
    Be32(b, ssrc);
    while (b.size() < byteLen) {
        b.push_back(0xEE);
    }
    return b;
}

}  // namespace rtcptest

#endif
