// The video send path's packet routines: the HARQ header-extension stamp,
// the RTCP send filters, the ARQ test and byte order.
#include "rtc_video_packet.h"

#include <cstring>
#include <random>

#include "CVZebMulti.h"
#include "CVZebMultiReader.h"
#include "media_global.h"

namespace {

// One process-wide pair, shared by every layer and session.
struct HarqCounters {
    // Guards the three fields below. The number and the total have to be changed and written out
    // under one hold, or two threads could stamp the same number.
    MediaMutex lock;
    bool seeded = false;
    u16 seq = 0;
    u32 total = 0;
};

// The static is built on first use, and C++ guarantees a single initialisation even when several
// threads arrive together.
HarqCounters &Harq()
{
    static HarqCounters c;
    return c;
}

// Walks a compound sub-packet by sub-packet; fn(sub, bytes left) returns
// false to end the walk.
template <typename Fn>
void WalkRtcp(const u8 *pkt, u32 length, Fn fn)
{
    u32 pos = 0;
    while (pos < length) {
        const u8 *p = pkt + pos;
        u32 left = length - pos;
        YolByteReader r(p, left);
        tagRTCP_SUB s;
        EN_RTCP_CHECK c = RtcpReadSub(r, false, &s, nullptr);
        // The check result is tested first because s has no initial values and may be unset after
        // a form failure. The second test wants the top bit of the first byte, which RTCP version
        // 2 sets.
        if (c == RTCP_CHECK_FORM || (s.ucByte0 & 0x80u) == 0) {
            return;
        }
        u16 used = 0;
        // A zero length ends the walk even when fn returns true; otherwise pos would stand still
        // and the loop would never finish.
        if (!fn(p, left, s, &used) || used == 0) {
            return;
        }
        pos += used;
    }
}

// Scratch blocks of the send filters, per engine thread: sending allocates nothing.
thread_local _RTCP_BLOCK t_filterBlocks[RTCP_PARSE_LIST_MAX];

// Runs the parser for the type just to learn how many bytes the sub-packet takes; the parsed
// blocks stay in the scratch array and are not read here. A type without a case keeps ret at 1, so
// it counts as failed with length 0.
u16 ParseForLength(const u8 *p, u32 left, u8 type, u8 maxBlocks, bool *failed)
{
    _RTCP_BLOCK *blocks = t_filterBlocks;
    u8 count = 0;
    u16 used = 0;
    u8 sdes = 0;
    u32 ret = 1;
    switch (type) {
    case RTCP_PT_SR:
        ret = ZEB_ParseSRPacket(p, &used, blocks, &count, maxBlocks, left);
        break;
    case RTCP_PT_RR:
        ret = ZEB_ParseRRPacket(p, &used, blocks, &count, maxBlocks, left);
        break;
    case RTCP_PT_SDES:
        ret = ZEB_ParseSDESPacket(p, &used, blocks, &sdes, left);
        break;
    case RTCP_PT_PSFB:
        ret = ZEB_ParsePSFBPacket(p, &used, blocks, &count, maxBlocks, left);
        break;
    default:
        break;
    }
    *failed = ret != 0;
    return ret == 0 ? used : 0;
}

}  // namespace

// ---- byte order ----

u32 MVhtonl(u32 v)
{
    // Swaps on every host, with no endian test: 0x11223344 becomes 0x44332211. Swapping twice
    // restores the value, so MVntohl can reuse it.
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

u32 MVntohl(u32 v)
{
    return MVhtonl(v);
}

u16 MVhtons(u16 v)
{
    // The shifts work on int, so 0x1234 gives 0x123412 and the cast cuts that to 0x3412.
    return static_cast<u16>((v << 8) | (v >> 8));
}

u16 MVntohs(u16 v)
{
    return MVhtons(v);
}

void assignUWord16ToBuf(u8 *buf, u16 v)
{
    YolStoreU16(buf, v);
}

void assignUWord32ToBuf(u8 *buf, u32 v)
{
    YolStoreU32(buf, v);
}

// Returns 0 to 65535. One generator serves all threads, so its state advances under the lock. The
// stamp code calls this while holding the HARQ lock; nothing here takes that lock, so the two
// cannot deadlock.
u32 getRandom()
{
    static MediaMutex lock;
    static std::minstd_rand gen(std::random_device{}());
    MediaLocker g(lock);
    return static_cast<u32>(gen() & 0xFFFFu);
}

u32 MVcheckCPUendian()
{
    return 0;
}

// ---- packet routines ----

void ZEB_ProcessRtpHeader(void *rtp, u32 length, int id)
{
    if (rtp == nullptr) {
        return;
    }
    u8 *pkt = static_cast<u8 *>(rtp);
    YolByteReader r(pkt, length);
    u8 b0 = 0;
    if (!r.U8At(0, b0) || (b0 & 0x10u) == 0) {
        return;
    }
    // The extension follows the 12 fixed bytes and the CSRC list: with two CSRCs it starts at 12 +
    // 4 * 2 = 20.
    u32 ext = 12 + 4u * (b0 & 0x0Fu);
    u16 profile = 0;
    u16 words = 0;
    if (!r.U16At(ext, profile) || profile != 0xBEDE || !r.U16At(ext + 2, words) || words == 0 ||
        !r.Fits(ext + 4, 4u * words)) {
        return;
    }
    u32 pos = ext + 4;
    u32 end = ext + 4 + 4u * words;
    while (pos < end) {
        u8 head = pkt[pos];
        u32 dataLen = (head & 0x0Fu) + 1;
        if (pos + 1 + dataLen > end) {
            return;
        }
        // The stamp reaches data byte 10, hence at least 11 bytes. With words = 3 the extension
        // has 12 bytes, so one head byte with length nibble 10 and its 11 data bytes just fit.
        if ((head >> 4) == static_cast<u32>(id) && dataLen >= 11) {
            u8 *data = pkt + pos + 1;
            HarqCounters &c = Harq();
            MediaLocker g(c.lock);
            if (!c.seeded) {
                c.seq = static_cast<u16>(getRandom());
                c.seeded = true;
            }
            data[0] |= 0x01;
            assignUWord16ToBuf(data + 1, c.seq);
            // The number is written before it steps, while the total is raised before it is
            // written, so a stamped total includes its own packet. Both wrap around at their
            // width.
            c.seq = static_cast<u16>(c.seq + 1);
            c.total += length;
            assignUWord32ToBuf(data + 7, c.total);
        }
        pos += 1 + dataLen;
    }
}

void ZEB_RtpHeaderCounters(u16 *nextSeq, u32 *total)
{
    HarqCounters &c = Harq();
    MediaLocker g(c.lock);
    // Seeding here too makes the reported number the one the next stamp writes, even before the
    // first packet.
    if (!c.seeded) {
        c.seq = static_cast<u16>(getRandom());
        c.seeded = true;
    }
    if (nextSeq != nullptr) {
        *nextSeq = c.seq;
    }
    if (total != nullptr) {
        *total = c.total;
    }
}

bool VideoSvcIsArqPacket(const u8 *pkt, u32 length)
{
    return pkt != nullptr && length >= 4 && pkt[1] == 'A' && pkt[2] == 'R' && pkt[3] == 'Q';
}

u32 CheckTmmbrPacket(const u8 *pkt, u32 length, u32 *firSsrc)
{
    if (pkt == nullptr) {
        return 0;
    }
    u32 drop = 0;
    WalkRtcp(pkt, length, [&](const u8 *p, u32 left, const tagRTCP_SUB &s, u16 *used) {
        bool failed = false;
        switch (s.ucType) {
        case RTCP_PT_SR:
        case RTCP_PT_RR:
        case RTCP_PT_SDES:
            *used = ParseForLength(p, left, s.ucType, 15, &failed);
            if (*used == 0) {
                MEDIA_LOG_IN("CheckTmmbrPacket", MEDIA_LOG_INFO,
                             "ZEB_ParseSRPacket RecvPacketLen : %u, type : %u", 0u,
                             static_cast<u32>(s.ucType));
            }
            return *used != 0;
        case RTCP_PT_RTPFB:
            // An RTPFB of any format ends the walk, but only formats 3 and 4 set the result.
            if (s.ucCount == 3 || s.ucCount == 4) {
                drop = 1;
            }
            return false;
        case RTCP_PT_PSFB: {
            if (s.ucCount == 4) {
                // A FIR cut short reads no SSRC past the bytes there.
                YolByteReader r(p, s.uiLength > left ? left : s.uiLength);
                // Offset 12 is the SSRC in the first FIR entry, behind the 4 header bytes and two
                // SSRCs. If it can't be read, *firSsrc keeps the caller's value.
                u32 ssrc = 0;
                if (firSsrc != nullptr && r.U32At(12, ssrc)) {
                    *firSsrc = ssrc;
                }
                return false;
            }
            *used = ParseForLength(p, left, s.ucType, 15, &failed);
            if (*used == 0) {
                u32 ssrc = 0;
                (void)YolByteReader(p, left).U32At(4, ssrc);
                MEDIA_LOG_IN("CheckTmmbrPacket", MEDIA_LOG_INFO,
                             "ZEB_ParseSRPacket RecvPacketLen : %u, type : %u, ssrc: %u", 0u,
                             static_cast<u32>(s.ucType), ssrc);
            }
            return *used != 0;
        }
        default:
            return false;
        }
    });
    return drop;
}

// *error is set to 1 or left alone, so the caller has to clear it beforehand.
void CheckErrorPacket(const u8 *pkt, u32 length, u32 *error)
{
    if (pkt == nullptr || error == nullptr) {
        return;
    }
    WalkRtcp(pkt, length, [&](const u8 *p, u32 left, const tagRTCP_SUB &s, u16 *used) {
        if (s.uiLength == 0) {
            return false;
        }
        if ((s.ucType == RTCP_PT_SR || s.ucType == RTCP_PT_RR) && s.ucCount >= 1) {
            // The first report block's SSRC, within the sub-packet.
            YolByteReader r(p, s.uiLength > left ? left : s.uiLength);
            u32 ssrc = 1;
            // An RR has 4 header bytes and the sender's SSRC before its first block, 8 in all; an
            // SR adds 20 bytes of sender info, giving 28. A failed read is not reported as an
            // error.
            if (r.U32At(s.ucType == RTCP_PT_SR ? 28 : 8, ssrc) && ssrc == 0) {
                *error = 1;
                return false;
            }
        }
        switch (s.ucType) {
        case RTCP_PT_SR:
        case RTCP_PT_RR:
        case RTCP_PT_SDES:
        case RTCP_PT_PSFB: {
            bool failed = false;
            *used = ParseForLength(p, left, s.ucType, 30, &failed);
            return !failed;
        }
        default:
            return false;
        }
    });
}
