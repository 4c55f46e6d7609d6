// RTCP parsers and the per-SSRC splitter of received compound packets.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "CVZebMulti.h"
#include "CVZebMultiReader.h"
#include "media_global.h"
#include "safestr.h"
#include "wire_rtcp.h"
#include "wire_rtcp_fb.h"
#include "wire_rtcp_fir.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_tmmb.h"

namespace {

const u32 kSrFixed = wire::kSrFixedSize;
const u32 kRrFixed = wire::kRrFixedSize;
const u32 kFbFixed = wire::kFbFixedSize;
const u32 kArqFixed = 44;  // the private ARQ's fixed part
const u32 kReportBlock = wire::kReportBlockSize;
// TMMBR, TMMBN and FIR entries are all 8 bytes and start with an SSRC, so one size and one copying
// loop serve the three.
const u32 kFciEntry = wire::kTmmbEntrySize;

// Hands out the next free block and counts it at once, so the caller must fill it. The packet type
// and aucData keep what they held before; only the first usLength bytes mean anything. Null means
// the list is full, and the parsers then drop the entry but still report success.
_RTCP_BLOCK *NextBlock(_RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks)
{
    if (*count >= maxBlocks) {
        return nullptr;
    }
    _RTCP_BLOCK *b = &blocks[*count];
    ++*count;
    b->ucFmt = 0;
    b->uiSsrc = 0;
    b->uiTmmbrKbps = 0;
    b->usLength = 0;
    return b;
}

bool ArgsOk(const u8 *pkt, const u16 *consumed, const void *blocks, const u8 *count)
{
    return pkt != nullptr && consumed != nullptr && blocks != nullptr && count != nullptr;
}

}  // namespace

u32 RtcpFixedSize(u8 type)
{
    switch (type) {
    case RTCP_PT_SR:
        return kSrFixed;
    case RTCP_PT_RR:
        return kRrFixed;
    case RTCP_PT_RTPFB:
    case RTCP_PT_PSFB:
        return kFbFixed;
    case RTCP_PT_ARQ:
        return kArqFixed;
    // SDES, BYE, APP and unknown types are only required to have the common header.
    default:
        return 4;
    }
}

// The one check that the parsers, the merge steps and both packet walks go through. It tests form,
// length and fixed size in that order, because each test relies on the one before. After
// RTCP_CHECK_OK the fixed part of the type can be read without further checks. A null func keeps
// it silent, which the walks use to look ahead.
EN_RTCP_CHECK RtcpReadSub(const YolByteReader &r, bool checkPadding, tagRTCP_SUB *sub, const char *func)
{
    // Callers read fields after a failure too: Gather looks at ucByte0 when the form is wrong.
    std::memset(sub, 0, sizeof(*sub));
    u8 b0 = 0;
    if (!r.U8At(0, b0)) {
        if (func != nullptr) {
            MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", 4u, static_cast<u32>(r.Size()));
        }
        return RTCP_CHECK_BEYOND;
    }
    sub->ucByte0 = b0;
    sub->ucCount = static_cast<u8>(b0 & 0x1Fu);
    // Two starts are accepted: the top bit set, as in RTCP version 2, or the value 1 that opens
    // the lettered form of the ARQ. Anything else is not RTCP, and its length must not be used.
    if (b0 != 1 && (b0 & 0x80u) == 0) {
        return RTCP_CHECK_FORM;
    }
    if (!r.Fits(0, 4)) {
        if (func != nullptr) {
            MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", 4u, static_cast<u32>(r.Size()));
        }
        return RTCP_CHECK_BEYOND;
    }
    const u8 *h = r.BytesAt(0, 4);
    // The lettered form is the byte 1 followed by A, R, Q. It has no type byte, so bArq and ucType
    // are set from the letters.
    if (b0 == 1) {
        if (h[1] != 'A' || h[2] != 'R' || h[3] != 'Q') {
            return RTCP_CHECK_FORM;
        }
        sub->bArq = true;
    } else {
        sub->bArq = (h[1] == RTCP_PT_ARQ);
    }
    // Both ARQ forms end up as 207, so callers need only one case for them.
    sub->ucType = sub->bArq ? static_cast<u8>(RTCP_PT_ARQ) : h[1];

    u16 len16 = 0;
    if (sub->bArq) {
        // The ARQ counts bytes in bytes 4-5; its word count is not used.
        if (!r.U16At(4, len16)) {
            if (func != nullptr) {
                MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", 6u, static_cast<u32>(r.Size()));
            }
            return RTCP_CHECK_BEYOND;
        }
    } else {
        // Normal sub-packets count words minus one: a field of 6 means 28 bytes.
        u16 words = YolLoadU16(h + 2);
        len16 = static_cast<u16>(words * 4u + 4u);  // 16383 words wraps to 0
    }
    // Kept apart from the other failures because Gather throws away all its results on a zero
    // length, but keeps them when a sub-packet is merely too long or too short.
    if (len16 == 0) {
        return RTCP_CHECK_ZERO;
    }
    sub->uiLength = len16;
    sub->uiValid = len16;
    // Has to precede the padding rule, which reads the last byte of the sub-packet.
    if (sub->uiLength > static_cast<u32>(r.Size())) {
        if (func != nullptr) {
            MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", sub->uiLength,
                         static_cast<u32>(r.Size()));
        }
        return RTCP_CHECK_BEYOND;
    }
    u32 fixed = RtcpFixedSize(sub->ucType);
    if (sub->uiLength < fixed) {
        if (func != nullptr) {
            MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pktLen(%u) below minPktLen(%u) !", sub->uiLength, fixed);
        }
        return RTCP_CHECK_SHORT;
    }
    // Bit 0x20 announces padding. ARQ packets are left out, so that bit has no effect on them.
    if (checkPadding && !sub->bArq && (b0 & 0x20u) != 0) {
        wire::RtcpCommon c;
        c.padding = true;
        c.data = r.Data();
        c.size = sub->uiLength;
        size_t unpadded = 0;
        if (!wire::RtcpUnpaddedSize(c, &unpadded)) {
            // Worked out for the log line only. It wraps at 16 bits: a length of 12 with a last
            // byte of 20 prints 65528.
            u16 valid = static_cast<u16>(len16 - r.Data()[sub->uiLength - 1]);
            if (func != nullptr) {
                MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "vallidPktlen(%u) beyond pktLen(%u) !",
                             static_cast<u32>(valid), sub->uiLength);
            }
            return RTCP_CHECK_PADDING;
        }
        // uiLength still tells how far to step and uiValid how much is content: 32 bytes ending in
        // a padding count of 4 step 32 and leave 28.
        sub->uiValid = static_cast<u32>(unpadded);
        // Padding may not reach into the fixed part. An RR of 12 bytes with 8 of padding leaves 4,
        // below its 8, and is refused.
        if (sub->uiValid < fixed) {
            if (func != nullptr) {
                MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "vallidPktlen(%u) below minPktLen(%u) !",
                             sub->uiValid, fixed);
            }
            return RTCP_CHECK_SHORT;
        }
    }
    return RTCP_CHECK_OK;
}

u32 ZEB_RtcpDecodeTmmbKbps(const u8 *fci4)
{
    return wire::TmmbDecodeKbps(fci4);
}

// The checked sub-packet at pkt as the wire library's view of it, padding
// left out; pt is the type the caller parses it as.
static wire::RtcpCommon SubCommon(const u8 *pkt, const tagRTCP_SUB &s, u8 pt)
{
    // A view without a copy: data and body point into pkt, which has to outlive it. uiValid is at
    // least 4 once RtcpReadSub has accepted the sub-packet, so bodyLen cannot wrap.
    wire::RtcpCommon c;
    c.padding = (s.ucByte0 & 0x20u) != 0;
    c.count = s.ucCount;
    c.pt = pt;
    c.data = pkt;
    c.size = s.uiValid;
    c.body = pkt + 4;
    c.bodyLen = s.uiValid - 4;
    return c;
}

// Each report block after the fixed head becomes a sub-packet of the head plus that one block.
static void ParseReportBlocks(const u8 *pkt, const tagRTCP_SUB &s, const u8 *head, u32 fixed, u8 type,
                              u16 words, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks)
{
    u32 rc = s.ucCount;
    // Blocks are taken only if they fill the rest exactly, for example 32 - 8 = 24 bytes for an RR
    // with one. Otherwise the caller's head block is all that comes of the report.
    if (rc == 0 || s.uiValid - fixed != rc * kReportBlock) {
        return;
    }
    wire::Report rep;
    if (!wire::ParseReport(SubCommon(pkt, s, type), &rep)) {
        return;
    }
    for (u32 i = 0; i < rep.blockCount; ++i) {
        _RTCP_BLOCK *b = NextBlock(blocks, count, maxBlocks);
        if (b == nullptr) {
            break;
        }
        b->ucPacketType = type;
        // The SSRC the block reports on, not the sender's. The splitter groups by it.
        b->uiSsrc = rep.blocks[i].ssrc;
        std::memcpy(b->aucData, head, fixed);
        // Version 2 with a count of one. This also sets the block apart from a bare head, which
        // starts with 0x80.
        b->aucData[0] = 0x81;
        // The length of head plus one block: 28 + 24 = 52 bytes are 12 for an SR, 8 + 24 = 32
        // bytes are 7 for an RR.
        YolStoreU16(b->aucData + 2, words);
        std::memcpy(b->aucData + fixed, rep.blockData + i * kReportBlock, kReportBlock);
        b->usLength = static_cast<u16>(fixed + kReportBlock);
    }
}

// SR and RR differ only in their fixed head: the head becomes one block, then each report block another.
static u32 ParseReportPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                             u32 left, const char *func, u8 type, u32 fixed, u16 headWords, u16 blockWords)
{
    if (!ArgsOk(pkt, consumed, blocks, count)) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, true, &s, func) != RTCP_CHECK_OK) {
        return 1;
    }
    const u8 *head = r.BytesAt(0, fixed);
    // The head comes first and keeps the SSRC 0 from NextBlock. GroupRun depends on this order:
    // the first block of the list becomes the template for streams without a report block.
    if (_RTCP_BLOCK *b = NextBlock(blocks, count, maxBlocks)) {
        b->ucPacketType = type;
        std::memcpy(b->aucData, head, fixed);
        // Count 0, since the report blocks travel separately. GroupRun knows later heads by
        // exactly this value.
        b->aucData[0] = 0x80;
        // 28 bytes are 6 and 8 bytes are 1 in the length field.
        YolStoreU16(b->aucData + 2, headWords);
        b->usLength = static_cast<u16>(fixed);
    }
    ParseReportBlocks(pkt, s, head, fixed, type, blockWords, blocks, count, maxBlocks);
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

u32 ZEB_ParseSRPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left)
{
    return ParseReportPacket(pkt, consumed, blocks, count, maxBlocks, left, __func__, static_cast<u8>(RTCP_PT_SR),
                             kSrFixed, 6, 12);
}

u32 ZEB_ParseRRPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left)
{
    return ParseReportPacket(pkt, consumed, blocks, count, maxBlocks, left, __func__, static_cast<u8>(RTCP_PT_RR),
                             kRrFixed, 1, 7);
}

// FCI entries of 8 bytes from byte 12 (TMMBR/TMMBN or FIR), each made a
// 20-byte sub-packet.
static void ParseFciEntries(const u8 *pkt, const tagRTCP_SUB &s, u8 type, u8 fmt, _RTCP_BLOCK *blocks,
                            u8 *count, u8 maxBlocks)
{
    // Only whole entries are accepted: 28 bytes hold (28 - 12) / 8 = 2, while 24 bytes leave a
    // rest of 4 and yield no block. The calling parser still reports success and steps over the
    // packet.
    if ((s.uiValid - kFbFixed) % kFciEntry != 0) {
        return;
    }
    // Kept per thread so that a packet allocates nothing once they have grown.
    thread_local std::vector<wire::TmmbEntry> tmmb;
    thread_local std::vector<wire::FirEntry> fir;
    wire::RtcpCommon c = SubCommon(pkt, s, type);
    // The wire parser needs somewhere to put the sender SSRC. It is not used further, as the
    // copied head already contains it.
    u32 sender = 0;
    size_t n = 0;
    if (type == RTCP_PT_RTPFB) {
        if (!wire::ParseTmmb(c, s.ucCount, &sender, &tmmb)) {
            return;
        }
        n = tmmb.size();
    } else {
        if (!wire::ParseFir(c, &sender, &fir)) {
            return;
        }
        n = fir.size();
    }
    for (size_t i = 0; i < n; ++i) {
        _RTCP_BLOCK *b = NextBlock(blocks, count, maxBlocks);
        if (b == nullptr) {
            break;
        }
        b->ucPacketType = type;
        b->ucFmt = fmt;
        if (type == RTCP_PT_RTPFB) {
            b->uiSsrc = tmmb[i].ssrc;
            b->uiTmmbrKbps = tmmb[i].kbps;
        } else {
            b->uiSsrc = fir[i].ssrc;
        }
        // Every block gets the original first 12 bytes, so sender, media SSRC and format remain
        // those of the received packet.
        std::memcpy(b->aucData, pkt, kFbFixed);
        // 20 bytes are 5 words, stored as 4.
        YolStoreU16(b->aucData + 2, 4);
        // The bytes come from the packet and the SSRC and rate from the parsed list, so index i
        // must mean the same entry in both.
        std::memcpy(b->aucData + kFbFixed, pkt + kFbFixed + i * kFciEntry, kFciEntry);
        b->usLength = static_cast<u16>(kFbFixed + kFciEntry);
    }
}

// NACKs are kept whole as one block, TMMBR and TMMBN are cut into one block per entry, and other
// formats are stepped over with success and no block.
u32 ZEB_ParseFBPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left)
{
    if (!ArgsOk(pkt, consumed, blocks, count)) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, true, &s, __func__) != RTCP_CHECK_OK) {
        return 1;
    }
    u8 fmt = s.ucCount;
    if (fmt == 1) {
        // A sub-packet may declare far more than the 1500 bytes a block can hold, so this precedes
        // the copy.
        if (s.uiLength > RTCP_DATA_MAX) {
            MEDIA_LOG(MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", s.uiLength, RTCP_DATA_MAX);
            return 1;
        }
        // Bytes 8-11 name the media stream the NACK is about. The fixed size of 12 has already
        // been checked, so the read succeeds.
        u32 media = 0;
        (void)r.U32At(8, media);
        // Needed before NextBlock, whose result is used below without a null test. With the count
        // reset to 0 and room for one block, it cannot be null.
        if (maxBlocks > 0) {
            // A NACK is always the first block of the list.
            *count = 0;
            _RTCP_BLOCK *b = NextBlock(blocks, count, maxBlocks);
            b->ucPacketType = static_cast<u8>(RTCP_PT_RTPFB);
            b->ucFmt = 1;
            b->uiSsrc = media;
            std::memcpy(b->aucData, r.BytesAt(0, s.uiLength), s.uiLength);
            b->usLength = static_cast<u16>(s.uiLength);
        }
    } else if (fmt == 3 || fmt == 4) {
        // These are appended after whatever the list already holds, unlike the NACK, which
        // restarts it.
        ParseFciEntries(pkt, s, static_cast<u8>(RTCP_PT_RTPFB), fmt, blocks, count, maxBlocks);
    }
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

u32 ZEB_ParsePSFBPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                        u32 left)
{
    if (!ArgsOk(pkt, consumed, blocks, count)) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, true, &s, __func__) != RTCP_CHECK_OK) {
        return 1;
    }
    // Only format 4, the FIR, yields blocks. Others, such as a picture loss indication, are
    // consumed without a trace.
    if (s.ucCount == 4) {
        ParseFciEntries(pkt, s, static_cast<u8>(RTCP_PT_PSFB), 0, blocks, count, maxBlocks);
    }
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

// Copies the SDES whole into a single block, with no SSRC since it is attached to every stream. In
// the splitter a second SDES overwrites the first.
u32 ZEB_ParseSDESPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *block, u8 *sdesPresent, u32 left)
{
    if (pkt == nullptr || consumed == nullptr || block == nullptr || sdesPresent == nullptr) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, false, &s, __func__) != RTCP_CHECK_OK) {
        return 1;
    }
    if (s.uiLength > RTCP_DATA_MAX) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", s.uiLength, RTCP_DATA_MAX);
        return 1;
    }
    block->ucPacketType = static_cast<u8>(RTCP_PT_SDES);
    block->ucFmt = 0;
    block->uiSsrc = 0;
    block->uiTmmbrKbps = 0;
    std::memcpy(block->aucData, r.BytesAt(0, s.uiLength), s.uiLength);
    block->usLength = static_cast<u16>(s.uiLength);
    *sdesPresent = 1;
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

// For types of which only the length is wanted: checks the header and reports how far to step.
static u32 ParseSkipped(const u8 *pkt, u16 *consumed, u32 left, const char *func)
{
    if (pkt == nullptr || consumed == nullptr) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, false, &s, func) != RTCP_CHECK_OK) {
        return 1;
    }
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

u32 ZEB_ParseBYEPacket(const u8 *pkt, u16 *consumed, u32 left)
{
    return ParseSkipped(pkt, consumed, left, __func__);
}

u32 ZEB_ParseAPPPacket(const u8 *pkt, u16 *consumed, u32 left)
{
    return ParseSkipped(pkt, consumed, left, __func__);
}

bool ZEB_RtcpIsArq(const u8 *pkt, u32 left)
{
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    return RtcpReadSub(r, false, &s, nullptr) == RTCP_CHECK_OK && s.bArq &&
           s.uiLength <= RTCP_DATA_MAX;
}

u32 ZEB_ParseARQPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                       u32 left)
{
    if (!ArgsOk(pkt, consumed, blocks, count)) {
        return 1;
    }
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    // A well-formed packet of another type is refused too, because the SSRC at byte 40 exists only
    // in the ARQ layout.
    if (RtcpReadSub(r, false, &s, __func__) != RTCP_CHECK_OK || !s.bArq) {
        return 1;
    }
    if (s.uiLength > RTCP_DATA_MAX) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pktLen(%u) beyond maxPktLen(%u) !", s.uiLength, RTCP_DATA_MAX);
        return 1;
    }
    // The last word of the 44-byte fixed part, so the size check already covers this read.
    u32 ssrc = 0;
    (void)r.U32At(40, ssrc);
    if (_RTCP_BLOCK *b = NextBlock(blocks, count, maxBlocks)) {
        b->ucPacketType = static_cast<u8>(RTCP_PT_ARQ);
        b->uiSsrc = ssrc;
        std::memcpy(b->aucData, r.BytesAt(0, s.uiLength), s.uiLength);
        b->usLength = static_cast<u16>(s.uiLength);
    }
    *consumed = static_cast<u16>(s.uiLength);
    return 0;
}

// ---- the splitter ----

namespace {

// Entries from ucNum on hold leftovers and must not be read, since the storage is not zeroed when
// it is allocated.
struct BlockList {
    _RTCP_BLOCK astBlock[RTCP_PARSE_LIST_MAX];
    u8 ucNum;
};

// Everything Gather collects from one compound packet, sorted by kind for GroupRun. Split resets
// the counters before use and wipes the used parts afterwards.
struct SplitWork {
    BlockList sr;
    BlockList rr;
    BlockList nack;  // every RTPFB block in the variant without TMMBR output
    BlockList tmmb;
    BlockList fir;
    BlockList arq;
    BlockList scratch;
    // The fullest the scratch list has been in this call. Its ucNum restarts with each RTPFB
    // packet and so would not tell WipeWork how much to clear.
    u8 ucScratchPeak;
    _RTCP_BLOCK sdes;
    u8 ucSdes;
    // The BYE packets of the compound, one behind the other, added to each stream's packet as one
    // piece.
    u8 aucBye[RTCP_DATA_MAX];
    u32 uiByeLen;
};

// The list W of packets under construction, on memory that it does not own. W[0] is the template
// and each later entry belongs to one SSRC. The array never moves, so references from At stay
// usable across Push.
class WorkingList {
public:
    WorkingList(_RTCP_PACKET *w, u32 cap) : m_w(w), m_cap(cap), m_num(0), m_high(0) {}
    u32 Num() const { return m_num; }
    _RTCP_PACKET &At(u32 i) { return m_w[i]; }
    void Reset() { m_num = 0; }
    // Not lowered by Reset, so after an SR run and an RR run it covers the longer of the two, and
    // Split can wipe all entries that were touched.
    u32 HighWater() const { return m_high; }
    bool Push(u32 ssrc, const u8 *data, u32 len)
    {
        if (m_num >= m_cap || len > RTCP_DATA_MAX) {
            return false;
        }
        _RTCP_PACKET &p = m_w[m_num++];
        if (m_num > m_high) {
            m_high = m_num;
        }
        p.uiSsrc = ssrc;
        std::memcpy(p.aucData, data, len);
        p.usLength = static_cast<u16>(len);
        return true;
    }
    static bool Append(_RTCP_PACKET &p, const u8 *data, u32 len)
    {
        // A part that does not fit is left out whole, and the packet stays valid as it was.
        if (static_cast<u32>(p.usLength) + len > RTCP_DATA_MAX) {
            return false;
        }
        std::memcpy(p.aucData + p.usLength, data, len);
        p.usLength = static_cast<u16>(p.usLength + len);
        return true;
    }

private:
    _RTCP_PACKET *m_w;
    u32 m_cap;
    u32 m_num;
    u32 m_high;
};

// Feedback blocks join the packet of their SSRC (matched against W as it was
// when the step began) or start one of their own after W[0]'s report.
void GroupFeedback(WorkingList &w, const BlockList &list, bool nackOnly, u32 maxPackets)
{
    u32 match[RTCP_PARSE_LIST_MAX];
    // Packets started during this step are not searched. Two entries for the same unknown SSRC
    // therefore start two packets, while the next step can match either of them.
    u32 before = w.Num();
    for (u32 b = 0; b < list.ucNum; ++b) {
        match[b] = 0;
        // Goes from the last packet down to index 1. W[0] is never compared, which frees index 0
        // to mean that nothing matched.
        for (u32 k = before; k > 1; --k) {
            if (w.At(k - 1).uiSsrc == list.astBlock[b].uiSsrc) {
                match[b] = k - 1;
                break;
            }
        }
    }
    for (u32 b = 0; b < list.ucNum; ++b) {
        const _RTCP_BLOCK &blk = list.astBlock[b];
        // The low bits of the first byte hold the format, so this lets only NACKs through.
        if (nackOnly && (blk.aucData[0] & 0x0Fu) != 1) {
            continue;
        }
        if (match[b] != 0) {
            (void)WorkingList::Append(w.At(match[b]), blk.aucData, blk.usLength);
            continue;
        }
        _RTCP_PACKET &head = w.At(0);
        // The template is copied first and the feedback added after it, so both together must fit
        // in 1500 bytes. If they do not, or W is full, the entry is dropped.
        if (w.Num() < maxPackets && static_cast<u32>(head.usLength) + blk.usLength <= RTCP_DATA_MAX) {
            u32 at = w.Num();
            if (w.Push(blk.uiSsrc, head.aucData, head.usLength)) {
                (void)WorkingList::Append(w.At(at), blk.aucData, blk.usLength);
            }
        }
    }
}

// Builds the packets of one report type. Say an RR has blocks for A and B, and a FIR names A and
// C: W becomes head, A, B; A gets its FIR appended; C starts from a copy of the head. The output
// is A, B, C.
void GroupRun(const SplitWork &work, const BlockList &reports, bool nackOnly, WorkingList &w,
              u32 maxPackets, _RTCP_PACKET *out, u8 *outCount)
{
    // The SR and RR runs share this list, so the second must not see the first one's packets.
    w.Reset();
    for (u32 i = 0; i < reports.ucNum; ++i) {
        const _RTCP_BLOCK &b = reports.astBlock[i];
        // The report part of a second report names no stream: only the
        // first one heads W, so a report without blocks yields no packet.
        if (i != 0 && b.aucData[0] == 0x80) {
            continue;
        }
        (void)w.Push(b.uiSsrc, b.aucData, b.usLength);
    }
    if (w.Num() == 0) {
        return;
    }
    // SDES and BYE go to every entry, W[0] included, before any feedback is grouped. Streams
    // started later copy W[0] and so receive them as well; in another order they would lack both.
    if (work.ucSdes != 0) {
        for (u32 i = 0; i < w.Num(); ++i) {
            (void)WorkingList::Append(w.At(i), work.sdes.aucData, work.sdes.usLength);
        }
    }
    if (work.uiByeLen != 0) {
        for (u32 i = 0; i < w.Num(); ++i) {
            (void)WorkingList::Append(w.At(i), work.aucBye, work.uiByeLen);
        }
    }
    GroupFeedback(w, work.nack, nackOnly, maxPackets);
    GroupFeedback(w, work.fir, false, maxPackets);
    GroupFeedback(w, work.arq, false, maxPackets);
    // Starts at 1, as the template itself is not a stream. *outCount carries on from the previous
    // run, so maxPackets limits SR and RR packets together.
    for (u32 i = 1; i < w.Num() && *outCount < maxPackets; ++i) {
        out[*outCount] = w.At(i);
        ++*outCount;
    }
}

void WipeList(BlockList &l, u32 upTo)
{
    (void)memset_s(l.astBlock, sizeof(l.astBlock), 0, sizeof(l.astBlock[0]) * upTo);
    l.ucNum = 0;
}

// Clears only what the counters say was written, so the counters must be valid even if Gather
// stopped early. Split sets them to 0 before it calls Gather.
void WipeWork(SplitWork &w)
{
    WipeList(w.sr, w.sr.ucNum);
    WipeList(w.rr, w.rr.ucNum);
    WipeList(w.nack, w.nack.ucNum);
    WipeList(w.tmmb, w.tmmb.ucNum);
    WipeList(w.fir, w.fir.ucNum);
    WipeList(w.arq, w.arq.ucNum);
    WipeList(w.scratch, w.ucScratchPeak);
    (void)memset_s(&w.sdes, sizeof(w.sdes), 0, sizeof(w.sdes));
    (void)memset_s(w.aucBye, sizeof(w.aucBye), 0, w.uiByeLen);
}

// Copies the blocks whose format lies in the given range, both ends included. Blocks beyond the 30
// entries of the target are dropped.
void MoveBlocks(const BlockList &from, BlockList &to, u8 fmtLow, u8 fmtHigh)
{
    for (u32 i = 0; i < from.ucNum; ++i) {
        const _RTCP_BLOCK &b = from.astBlock[i];
        if (b.ucFmt >= fmtLow && b.ucFmt <= fmtHigh && to.ucNum < RTCP_PARSE_LIST_MAX) {
            to.astBlock[to.ucNum++] = b;
        }
    }
}

// Phase 1. false when a sub-packet declared a length of 0 (nothing is output).
bool Gather(const u8 *pkt, u32 length, bool layers, SplitWork &work)
{
    const u8 max = static_cast<u8>(RTCP_PARSE_LIST_MAX);
    u32 pos = 0;
    while (pos < length) {
        const u8 *p = pkt + pos;
        u32 left = length - pos;
        YolByteReader r(p, left);
        tagRTCP_SUB s;
        // Only a wrong form and a zero length are decided here. Other failures go on to the parser
        // of the type, which repeats the check, logs under its own name and returns 1.
        EN_RTCP_CHECK c = RtcpReadSub(r, false, &s, nullptr);
        if (c == RTCP_CHECK_FORM) {
            if (s.ucByte0 == 1) {
                MEDIA_LOG_IN("ZEB_ParseRtcpToSingleStreamForLayers", MEDIA_LOG_ERR,
                             "RFC Version error too !");
            }
            // Ends the walk but keeps what came before: an RR followed by unreadable bytes is
            // still split.
            return true;
        }
        if (c == RTCP_CHECK_ZERO) {
            MEDIA_LOG_IN("ZEB_ParseRtcpToSingleStreamForLayers", MEDIA_LOG_INFO,
                         "ZEB_ParseARQPacket RecvPacketLen : %u", 0u);
            // Unlike the other stops, this makes Split return 1 without output.
            return false;
        }
        u16 used = 0;
        u32 ret = 0;
        switch (s.ucType) {
        case RTCP_PT_SR:
            ret = ZEB_ParseSRPacket(p, &used, work.sr.astBlock, &work.sr.ucNum, max, left);
            break;
        case RTCP_PT_RR:
            ret = ZEB_ParseRRPacket(p, &used, work.rr.astBlock, &work.rr.ucNum, max, left);
            break;
        case RTCP_PT_SDES:
            ret = ZEB_ParseSDESPacket(p, &used, &work.sdes, &work.ucSdes, left);
            break;
        case RTCP_PT_BYE:
            ret = ZEB_ParseBYEPacket(p, &used, left);
            // A BYE that would take the total over 1500 bytes is skipped, yet the walk still moves
            // past it.
            if (ret == 0 && work.uiByeLen + used <= RTCP_DATA_MAX) {
                std::memcpy(work.aucBye + work.uiByeLen, p, used);
                work.uiByeLen += used;
            }
            break;
        case RTCP_PT_RTPFB:
            // Gives each RTPFB packet an empty list, because ZEB_ParseFBPacket sets the count back
            // to 0 for a NACK and would discard blocks gathered earlier.
            work.scratch.ucNum = 0;
            ret = ZEB_ParseFBPacket(p, &used, work.scratch.astBlock, &work.scratch.ucNum, max, left);
            if (work.scratch.ucNum > work.ucScratchPeak) {
                work.ucScratchPeak = work.scratch.ucNum;
            }
            if (ret == 0) {
                // With layers, TMMBR and TMMBN entries leave through the tmmbr argument and are
                // not put in the stream packets. Without layers all RTPFB blocks go to the nack
                // list and are grouped by SSRC.
                if (layers) {
                    MoveBlocks(work.scratch, work.nack, 1, 1);
                    MoveBlocks(work.scratch, work.tmmb, 3, 4);
                } else {
                    MoveBlocks(work.scratch, work.nack, 0, 0xFF);
                }
            }
            break;
        case RTCP_PT_PSFB:
            ret = ZEB_ParsePSFBPacket(p, &used, work.fir.astBlock, &work.fir.ucNum, max, left);
            break;
        case RTCP_PT_ARQ:
            ret = ZEB_ParseARQPacket(p, &used, work.arq.astBlock, &work.arq.ucNum, max, left);
            break;
        default:
            // APP and types this stack does not read: stepped over by length.
            ret = ZEB_ParseAPPPacket(p, &used, left);
            break;
        }
        if (ret != 0) {
            MEDIA_LOG_IN("ZEB_ParseRtcpToSingleStreamForLayers", MEDIA_LOG_ERR, "1 == ret !");
            // As with a wrong form, the sub-packets already read are still used.
            return true;
        }
        // Each turn must move pos forward, or the loop would not end.
        if (used == 0) {
            MEDIA_LOG_IN("ZEB_ParseRtcpToSingleStreamForLayers", MEDIA_LOG_INFO,
                         "ZEB_ParseARQPacket RecvPacketLen : %u", 0u);
            return false;
        }
        pos += used;
    }
    return true;
}

// The work space of one thread, kept between calls: about 360 KB that a
// fresh allocation per packet would map and fault in each time.
class SplitSpace {
public:
    SplitSpace() = default;
    // Not copyable, since the destructor frees both buffers and a copy would free them again.
    SplitSpace(const SplitSpace &) = delete;
    SplitSpace &operator=(const SplitSpace &) = delete;
    ~SplitSpace()
    {
        QOPA_MemFree(m_work);
        QOPA_MemFree(m_w);
    }
    // Null when an allocation fails; the packets hold at least `cap` entries.
    SplitWork *Get(u32 cap, _RTCP_PACKET **w)
    {
        if (m_work == nullptr) {
            m_work = static_cast<SplitWork *>(QOPA_MemMalloc(sizeof(SplitWork)));
        }
        // Grows only. The old packets are released, not copied, because nothing in them is needed
        // from one call to the next.
        if (m_cap < cap) {
            QOPA_MemFree(m_w);
            m_w = static_cast<_RTCP_PACKET *>(QOPA_MemMalloc(sizeof(_RTCP_PACKET) * cap));
            // Recording 0 after a failed allocation makes the next call try again.
            m_cap = m_w != nullptr ? cap : 0;
        }
        *w = m_w;
        return m_work != nullptr && m_w != nullptr ? m_work : nullptr;
    }

private:
    SplitWork *m_work = nullptr;
    _RTCP_PACKET *m_w = nullptr;
    u32 m_cap = 0;
};

// One work space per thread, so Split needs no lock. It must not be entered again on the same
// thread while a call is running, as both would write to the same buffers.
thread_local SplitSpace t_splitSpace;

// Gather sorts the sub-packets into lists, then GroupRun builds the packets once for the SR list
// and once for the RR list. A compound without any report returns 0 with no packets, though its
// TMMBR and TMMBN entries are still handed out when layers is set.
u32 Split(const u8 *pkt, u32 length, _RTCP_PACKET *out, u8 *outCount, u8 maxPackets,
          _RTCP_FBTMMBR_INFO *tmmbr, bool layers)
{
    if (pkt == nullptr || out == nullptr || outCount == nullptr) {
        return 1;
    }
    // Not zero-filled: the counts say what is there, and only that is wiped.
    u32 cap = maxPackets > RTCP_PARSE_LIST_MAX ? maxPackets : RTCP_PARSE_LIST_MAX;
    _RTCP_PACKET *w = nullptr;
    SplitWork *work = t_splitSpace.Get(cap, &w);
    if (work == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "malloc fail !");
        return 1;
    }
    // The memory comes from malloc or from the previous call, so nothing may be read from it until
    // these counters are reset.
    for (BlockList *l : {&work->sr, &work->rr, &work->nack, &work->tmmb, &work->fir, &work->arq,
                         &work->scratch}) {
        l->ucNum = 0;
    }
    work->ucScratchPeak = 0;
    work->ucSdes = 0;
    work->sdes.usLength = 0;
    work->uiByeLen = 0;
    WorkingList list(w, cap);
    // Stays 1 if Gather returns false; *outCount, `out` and `tmmbr` are then untouched.
    u32 ret = 1;
    if (Gather(pkt, length, layers, *work)) {
        if (layers && tmmbr != nullptr) {
            u8 nr = 0;
            u8 nn = 0;
            _RTCP_TMMBR_INFO r[RTCP_TMMB_ENTRY_MAX];
            _RTCP_TMMBN_INFO n[RTCP_TMMB_ENTRY_MAX];
            // The list holds up to 30 entries of both formats mixed, while the output has 25
            // places for each. Further ones are left out.
            for (u32 i = 0; i < work->tmmb.ucNum; ++i) {
                const _RTCP_BLOCK &b = work->tmmb.astBlock[i];
                if (b.ucFmt == 3 && nr < RTCP_TMMB_ENTRY_MAX) {
                    r[nr++] = {b.uiSsrc, b.uiTmmbrKbps};
                } else if (b.ucFmt == 4 && nn < RTCP_TMMB_ENTRY_MAX) {
                    n[nn++] = {b.uiSsrc, b.uiTmmbrKbps};
                }
            }
            if (nr != 0) {
                tmmbr->rtcpTMMBRNum = nr;
                std::memcpy(tmmbr->astTmmbr, r, sizeof(r[0]) * nr);
            }
            if (nn != 0) {
                tmmbr->rtcpTMMBNNum = nn;
                std::memcpy(tmmbr->astTmmbn, n, sizeof(n[0]) * nn);
            }
        }
        u8 produced = 0;
        // SR comes first, so its packets lead the output and RR gets the places that remain. Both
        // runs read the same SDES, BYE and feedback lists.
        if (work->sr.ucNum != 0) {
            GroupRun(*work, work->sr, layers, list, maxPackets, out, &produced);
        }
        if (work->rr.ucNum != 0) {
            GroupRun(*work, work->rr, layers, list, maxPackets, out, &produced);
        }
        *outCount = produced;
        ret = 0;
    }
    // Runs on success and failure alike: the buffers live on with the thread, and this keeps
    // packet contents from staying in them.
    WipeWork(*work);
    (void)memset_s(w, sizeof(_RTCP_PACKET) * cap, 0, sizeof(_RTCP_PACKET) * list.HighWater());
    return ret;
}

}  // namespace

u32 ZEB_ParseRtcpToSingleStreamForLayers(const u8 *pkt, u32 length, _RTCP_PACKET *out, u8 *outCount,
                                         u8 maxPackets, _RTCP_FBTMMBR_INFO *tmmbr)
{
    return Split(pkt, length, out, outCount, maxPackets, tmmbr, true);
}

u32 ZEB_ParseRtcpToSingleStream(const u8 *pkt, u32 length, _RTCP_PACKET *out, u8 *outCount,
                                u8 maxPackets)
{
    return Split(pkt, length, out, outCount, maxPackets, nullptr, false);
}
