/*
 * Splits H.264 NAL units into RTP payloads and joins received payloads back into one frame.
 * Packetizing makes descriptors that point into the caller's unit, so the unit must stay alive
 * until they are written. On the receiving side Push appends to a single buffer, so payloads must
 * come in order, with a Reset between frames.
 */
#include "wire_h264.h"

namespace wire {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

bool H264Packetize(const uint8_t *nal, size_t len, size_t room, std::vector<H264Fragment> *out)
{
    out->clear();
    if (len == 0 || room < 3) {
        return false;
    }
    if (len <= room) {
        out->push_back({{0, 0}, 0, nal, len, true});
        return true;
    }
    uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kH264FuA);
    uint8_t type = static_cast<uint8_t>(nal[0] & 0x1F);
    // The unit's header byte isn't sent as data: its top three bits travel in the indicator and
    // its type in each FU header. For 0x65 the indicator is 0x7C, the first FU header 0x85 and the
    // last 0x45.
    size_t pos = 1;
    while (pos < len) {
        size_t chunk = room - 2 < len - pos ? room - 2 : len - pos;
        // len is above room here, so at least two fragments result and S and E never meet in one.
        // With len 10 and room 5 the 9 data bytes go as 3, 3 and 3.
        bool first = pos == 1;
        bool last = pos + chunk == len;
        uint8_t fu = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
        out->push_back({{indicator, fu}, 2, nal + pos, chunk, last});
        pos += chunk;
    }
    return true;
}

bool WriteH264Fragment(YolByteWriter &w, const H264Fragment &f)
{
    w.Bytes(f.head, f.headLen);
    w.Bytes(f.data, f.len);
    return w.Ok();
}

bool WriteH264StapA(YolByteWriter &w, const uint8_t *const *nals, const size_t *lens, size_t n)
{
    uint8_t f = 0;
    uint8_t nri = 0;
    // The sizes are checked before the first write, so a bad one leaves w untouched. Headers 0x67
    // and 0x06 give the aggregate header 0x78.
    for (size_t i = 0; i < n; ++i) {
        if (lens[i] == 0 || lens[i] > 0xFFFF) {
            return false;
        }
        f = static_cast<uint8_t>(f | (nals[i][0] & 0x80));
        uint8_t r = static_cast<uint8_t>(nals[i][0] & 0x60);
        nri = r > nri ? r : nri;
    }
    w.U8(static_cast<uint8_t>(f | nri | kH264StapA));
    for (size_t i = 0; i < n; ++i) {
        w.U16(static_cast<uint16_t>(lens[i]));
        w.Bytes(nals[i], lens[i]);
    }
    return w.Ok();
}

void H264Depacketizer::Unit(const uint8_t *nal, size_t len)
{
    m_frame.insert(m_frame.end(), kStartCode, kStartCode + 4);
    m_frame.insert(m_frame.end(), nal, nal + len);
    m_idr = m_idr || (nal[0] & 0x1F) == kH264Idr;
}

void H264Depacketizer::Push(const uint8_t *payload, size_t len)
{
    if (len < 1) {
        return;
    }
    uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        Unit(payload, len);
    } else if (type == kH264StapA) {
        YolByteReader a(payload + 1, len - 1);
        uint16_t n = 0;
        const uint8_t *nal = nullptr;
        // A zero size or a unit past the end ends the aggregate.
        while (a.U16(n) && n > 0 && a.Bytes(n, nal)) {
            // n is at least 1 here, which Unit needs as it reads nal[0].
            Unit(nal, n);
        }
    } else if (type == kH264FuA && len >= 2) {
        uint8_t fu = payload[1];
        if ((fu & 0x80) != 0) {
            // Rebuilds the header byte that the split left out: 0x7C and 0x85 give 0x65 again.
            uint8_t real = static_cast<uint8_t>((payload[0] & 0xE0) | (fu & 0x1F));
            m_frame.insert(m_frame.end(), kStartCode, kStartCode + 4);
            m_frame.push_back(real);
            m_idr = m_idr || (fu & 0x1F) == kH264Idr;
        } else if (m_frame.empty()) {
            m_broken = true;  // a fragment without its start
        }
        m_frame.insert(m_frame.end(), payload + 2, payload + len);
    }
}

}  // namespace wire
