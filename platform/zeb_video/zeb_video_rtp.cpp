// RTP header and H.264 payloads.
#include "zeb_video_rtp.h"

#include <algorithm>

namespace zebv {

bool Reader::U8(u8 *v)
{
    if (Left() < 1) {
        return false;
    }
    *v = p[off++];
    return true;
}

bool Reader::U16(u16 *v)
{
    if (Left() < 2) {
        return false;
    }
    *v = static_cast<u16>((p[off] << 8) | p[off + 1]);
    off += 2;
    return true;
}

bool Reader::U32(u32 *v)
{
    if (Left() < 4) {
        return false;
    }
    *v = (static_cast<u32>(p[off]) << 24) | (static_cast<u32>(p[off + 1]) << 16) | (static_cast<u32>(p[off + 2]) << 8) |
         p[off + 3];
    off += 4;
    return true;
}

bool Reader::Skip(size_t k)
{
    if (Left() < k) {
        return false;
    }
    off += k;
    return true;
}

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

bool ParseRtp(const u8 *data, size_t len, RtpHeader *h)
{
    Reader r(data, len);
    u8 b0 = 0;
    u8 b1 = 0;
    if (!(r.U8(&b0) && r.U8(&b1) && r.U16(&h->seq) && r.U32(&h->timestamp) && r.U32(&h->ssrc)) || (b0 >> 6) != 2 ||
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
    if (pad > r.Left()) {
        return false;
    }
    h->marker = (b1 & 0x80) != 0;
    h->payloadType = b1 & 0x7F;
    h->payload = r.off;
    h->payloadLen = r.Left() - pad;
    return true;
}

void WriteRtpHeader(std::vector<u8> &v, bool marker, u32 payloadType, u16 seq, u32 ts, u32 ssrc, u32 harqId,
                    u32 frameNo)
{
    v.push_back(static_cast<u8>(0x80 | (harqId != 0 ? 0x10 : 0)));
    v.push_back(static_cast<u8>((marker ? 0x80 : 0) | (payloadType & 0x7F)));
    Put16(v, seq);
    Put32(v, ts);
    Put32(v, ssrc);
    if (harqId != 0) {
        // One element of 11 data bytes: flags, sequence (2), frame number (4),
        // byte total (4). The sender stamps flags, sequence and total.
        v.push_back(0xBE);
        v.push_back(0xDE);
        Put16(v, 3);
        v.push_back(static_cast<u8>((harqId << 4) | 10));
        v.push_back(0);
        Put16(v, 0);
        Put32(v, frameNo);
        Put32(v, 0);
    }
}

void PacketizeH264(const std::vector<std::pair<const u8 *, size_t>> &nals, size_t room, std::vector<H264Payload> *out)
{
    for (size_t i = 0; i < nals.size(); ++i) {
        const u8 *nal = nals[i].first;
        size_t len = nals[i].second;
        bool lastNal = i + 1 == nals.size();
        if (len <= room) {
            H264Payload p;
            p.data = nal;
            p.len = len;
            p.marker = lastNal;
            out->push_back(p);
            continue;
        }
        //  FU indicator    FU header
        // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
        // |F|NRI| 28      |S|E|R| Type    |
        // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
        u8 indicator = static_cast<u8>((nal[0] & 0xE0) | 28);
        u8 type = static_cast<u8>(nal[0] & 0x1F);
        size_t pos = 1;
        while (pos < len) {
            size_t chunk = std::min(room - 2, len - pos);
            bool first = pos == 1;
            bool last = pos + chunk == len;
            H264Payload p;
            p.prefix[0] = indicator;
            p.prefix[1] = static_cast<u8>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
            p.prefixLen = 2;
            p.data = nal + pos;
            p.len = chunk;
            p.marker = last && lastNal;
            out->push_back(p);
            pos += chunk;
        }
    }
}

void DepacketizeH264(const u8 *pl, size_t len, H264Frame *frame)
{
    static const u8 sc[4] = {0, 0, 0, 1};
    std::vector<u8> &out = frame->bytes;
    if (len < 1) {
        return;
    }
    u8 type = pl[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        out.insert(out.end(), sc, sc + 4);
        out.insert(out.end(), pl, pl + len);
        frame->hasIdr = frame->hasIdr || type == 5;
    } else if (type == 24) {  // STAP-A: (size, NAL unit)...
        Reader a(pl + 1, len - 1);
        u16 n = 0;
        while (a.U16(&n) && n > 0 && a.Left() >= n) {
            const u8 *nal = pl + 1 + a.off;
            out.insert(out.end(), sc, sc + 4);
            out.insert(out.end(), nal, nal + n);
            frame->hasIdr = frame->hasIdr || (nal[0] & 0x1F) == 5;
            (void)a.Skip(n);
        }
    } else if (type == 28 && len >= 2) {  // FU-A
        u8 fu = pl[1];
        u8 real = static_cast<u8>((pl[0] & 0xE0) | (fu & 0x1F));
        if ((fu & 0x80) != 0) {
            out.insert(out.end(), sc, sc + 4);
            out.push_back(real);
            frame->hasIdr = frame->hasIdr || (fu & 0x1F) == 5;
        } else if (out.empty()) {
            frame->broken = true;
        }
        out.insert(out.end(), pl + 2, pl + len);
    }
}

}  // namespace zebv
