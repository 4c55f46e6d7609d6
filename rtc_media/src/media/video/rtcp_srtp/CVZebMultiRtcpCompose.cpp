// TMMBR/TMMBN compound packets and the merge of per-SSRC packets into one.
#include <cstring>

#include "CVZebMulti.h"
#include "CVZebMultiReader.h"
#include "media_global.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_sdes.h"
#include "wire_rtcp_tmmb.h"

namespace {

// With three letters the SDES packet built from this name is 16 bytes, so RR (8), SDES (16) and
// the fixed feedback part (12) make up the 36 bytes that callers are told to reserve. A longer
// name can raise that figure.
const char kCname[] = "ZEB";

// The length field of a packet of `bytes` bytes, in words minus one.
void SetLengthWords(u8 *data, u32 bytes)
{
    // `bytes` must be a multiple of 4 and at least 4: 28 bytes store 6, 52 bytes store 12.
    YolStoreU16(data + 2, static_cast<u16>(bytes / 4 - 1));
}

// Appends the feedback packet at buf + *len and moves *len past it. The buffer itself is not
// checked here: the caller must have 12 + 8 * count bytes free, so 28 bytes for two entries.
template <typename Entry>
void BuildTmmb(u8 fmt, u8 *buf, u32 *len, u32 senderSsrc, const Entry *entries, u8 count)
{
    // Sized for the highest value a u8 count can hold, because buildTMMBR and buildTMMBN reach
    // this code without the limit of 25.
    wire::TmmbEntry e[255];
    for (u32 i = 0; i < count; ++i) {
        e[i] = {entries[i].uiSsrc, entries[i].uiKbps, 0};
    }
    YolByteWriter w(buf + *len, wire::kFbFixedSize + wire::kTmmbEntrySize * count);
    (void)wire::WriteTmmb(w, fmt, senderSsrc, e, count);
    *len += static_cast<u32>(w.Size());
}

// Puts RR, SDES and the TMMBR or TMMBN packet one after the other in `out`. The local length links
// the steps, and *outLen is set only at the end, so a refused call leaves both outputs as they
// were.
template <typename Entry>
u32 ComposeTmmb(u8 fmt, u32 senderSsrc, const Entry *entries, u8 count, u8 *out, u32 *outLen)
{
    // These checks come before the first write. A count of 0 may come with null entries and gives
    // a compound of 36 bytes; the highest count, 25, gives 36 + 200 = 236.
    if (count > RTCP_TMMB_ENTRY_MAX || out == nullptr || outLen == nullptr ||
        (count != 0 && entries == nullptr)) {
        return 1;
    }
    u32 len = 0;
    // Has to come first, since it writes at the start of the buffer and sets the length, while the
    // two steps after it add to that length.
    buildRR(out, &len, senderSsrc);
    buildSDES(out, &len, senderSsrc, kCname);
    BuildTmmb(fmt, out, &len, senderSsrc, entries, count);
    *outLen = len;
    return 0;
}

}  // namespace

void ZEB_RtcpEncodeTmmbKbps(u32 kbps, u8 *fci4)
{
    wire::TmmbEncodeKbps(kbps, fci4);
}

// Writes a receiver report without blocks (8 bytes) at buf[0] and overwrites *len instead of
// adding to it. Anything already in the buffer is lost.
void buildRR(u8 *buf, u32 *len, u32 ssrc)
{
    YolByteWriter w(buf, wire::kRrFixedSize);
    (void)wire::WriteReport(w, ssrc, nullptr, nullptr, 0);
    *len = static_cast<u32>(w.Size());
}

// Appends at buf + *len, so *len must already be valid. A null text is written as an empty name.
void buildSDES(u8 *buf, u32 *len, u32 ssrc, const char *text)
{
    size_t n = text != nullptr ? std::strlen(text) : 0;
    // The item stores its text length in one byte, hence the cut at 255. The size below counts 10
    // bytes before the text (header 4, SSRC 4, item type and length 2): 3 letters give (13 / 4 +
    // 1) * 4 = 16, and 2 letters also give 16, because a full last word still needs a zero after
    // it.
    size_t l = n > 255 ? 255 : n;
    // The item list ends in at least one zero, then pads to a word.
    YolByteWriter w(buf + *len, ((10 + l) / 4 + 1) * 4);
    (void)wire::WriteSdesCname(w, ssrc, text, l);
    *len += static_cast<u32>(w.Size());
}

void buildTMMBR(u8 *buf, u32 *len, u32 senderSsrc, const _RTCP_TMMBR_INFO *entries, u8 count)
{
    BuildTmmb(wire::kFmtTmmbr, buf, len, senderSsrc, entries, count);
}

void buildTMMBN(u8 *buf, u32 *len, u32 senderSsrc, const _RTCP_TMMBN_INFO *entries, u8 count)
{
    BuildTmmb(wire::kFmtTmmbn, buf, len, senderSsrc, entries, count);
}

u32 ZEB_ComposeTMMBRStream(u32 senderSsrc, const _RTCP_TMMBR_INFO *entries, u8 count, u8 *out,
                           u32 *outLen)
{
    return ComposeTmmb(wire::kFmtTmmbr, senderSsrc, entries, count, out, outLen);
}

u32 ZEB_ComposeTMMBNStream(u32 senderSsrc, const _RTCP_TMMBN_INFO *entries, u8 count, u8 *out,
                           u32 *outLen)
{
    return ComposeTmmb(wire::kFmtTmmbn, senderSsrc, entries, count, out, outLen);
}

// Looks for the SSRC from the front of the table and stops at the first entry whose SSRC is 0,
// which marks a free one. Used entries must therefore stay together at the front. When all 24
// belong to other SSRCs nothing is stored, but the rate is still returned.
u32 saveTmmbrInfo(const u8 *tmmbr, _RTCP_TMMBR_INFO *table, u32 ssrc)
{
    if (tmmbr == nullptr || table == nullptr) {
        return 0;
    }
    // The entry begins at byte 12 with its SSRC, so its rate word is bytes 16-19. This is why the
    // sub-packet needs at least 20 bytes.
    u32 kbps = ZEB_RtcpDecodeTmmbKbps(tmmbr + 16);
    for (u32 i = 0; i < RTCP_SAVED_TMMBR_MAX; ++i) {
        if (table[i].uiSsrc == 0) {
            table[i].uiSsrc = ssrc;
            table[i].uiKbps = kbps;
            break;
        }
        if (table[i].uiSsrc == ssrc) {
            if (table[i].uiKbps != kbps) {
                table[i].uiKbps = kbps;
            }
            break;
        }
    }
    return kbps;
}

// ---- merging ----

namespace {

struct MergeBuf {
    u8 *data;
    u32 *len;
    u32 size;
};

bool Fits(u32 have, u32 add, u32 cap)
{
    // Written without have + add, which could wrap. Testing add first keeps cap - add from going
    // below zero. With cap 500 and have 480, 20 more bytes fit and 24 do not.
    return add <= cap && have <= cap - add;
}

// All or nothing: when the bytes do not fit, neither the buffer nor its length changes, so a
// sub-packet is never cut in the middle.
bool Append(u8 *buf, u32 *len, u32 cap, const u8 *src, u32 n)
{
    if (!Fits(*len, n, cap)) {
        return false;
    }
    std::memcpy(buf + *len, src, n);
    *len += n;
    return true;
}

bool SsrcListed(const u32 *list, u32 num, u32 ssrc)
{
    for (u32 i = 0; i < num; ++i) {
        if (list[i] == ssrc) {
            return true;
        }
    }
    return false;
}

// The report merge of SR and RR: the first report's fixed part, then every
// well-formed report's blocks while they fit.
u32 ComposeReport(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit, u32 fixed,
                  const char *func)
{
    *consumed = 0;
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    // Leaving *consumed at 0 is the failure signal. ZEB_ComposeOneTrackRtcp gives up the whole
    // merge on it.
    if (RtcpReadSub(r, true, &s, func) != RTCP_CHECK_OK) {
        return 0;
    }
    *consumed = static_cast<u16>(s.uiLength);
    // 500 is the size of the sr and rr arrays in the Merge struct, so a larger limit cannot push
    // the writes past them.
    u32 cap = limit < 500u ? limit : 500u;
    // An empty buffer means this is the first report. Its fixed part supplies the sender SSRC, and
    // for an SR the sender info, of the merged report; later reports add only blocks.
    if (*bufLen == 0) {
        if (fixed > cap) {
            return 0;
        }
        std::memcpy(buf, r.BytesAt(0, fixed), fixed);
        // Version 2, no padding, count 0. The count grows again below as blocks are really added,
        // so it never covers one that did not fit.
        buf[0] = 0x80;
        SetLengthWords(buf, fixed);
        *bufLen = fixed;
    }
    u32 rc = s.ucCount;
    // The bytes after the fixed part must be exactly the announced blocks: an SR with two blocks
    // has 76 - 28 = 48 bytes there. Otherwise no block is taken, though the sub-packet still
    // counts as consumed.
    if (rc != 0 && s.uiValid - fixed == rc * 24u) {
        for (u32 i = 0; i < rc; ++i) {
            u32 have = (buf[0] & 0x1Fu);
            // The count field has 5 bits, so 31 is its highest value. The cap of 500 is reached
            // sooner: 19 blocks after an SR head of 28 bytes, 20 after an RR head of 8.
            if (have >= 31 || !Append(buf, bufLen, cap, r.BytesAt(fixed + 24 * i, 24), 24)) {
                break;
            }
            // Count and length are renewed after each block, so the buffer is a complete packet
            // whenever the loop stops.
            buf[0] = static_cast<u8>(0x80u | (have + 1));
            SetLengthWords(buf, *bufLen);
        }
    }
    return 0;
}

// The first sub-packet of a kind kept whole when it fits.
u32 ComposeKeepFirst(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit,
                     u32 bufSize, const char *func)
{
    *consumed = 0;
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    // The padding is not looked at, because the sub-packet is copied as it stands, padding and
    // header included.
    if (RtcpReadSub(r, false, &s, func) != RTCP_CHECK_OK) {
        return 0;
    }
    *consumed = static_cast<u16>(s.uiLength);
    u32 cap = limit < bufSize ? limit : bufSize;
    // Once one is stored, later ones are consumed and dropped. One that is too long leaves the
    // buffer empty, so the next that fits takes its place.
    if (*bufLen == 0) {
        (void)Append(buf, bufLen, cap, r.BytesAt(0, s.uiLength), s.uiLength);
    }
    return 0;
}

// A later FCI sub-packet merged by its entries after the first 12 bytes.
bool MergeFci(const YolByteReader &r, const tagRTCP_SUB &s, u8 *buf, u32 *bufLen, u32 cap)
{
    // The first one is copied with its header, and its sender SSRC then stands for the whole
    // merged packet.
    if (*bufLen == 0) {
        return Append(buf, bufLen, cap, r.BytesAt(0, s.uiLength), s.uiLength);
    }
    // Skips the 12 bytes of header, sender SSRC and media SSRC. A 20-byte packet adds its one
    // 8-byte entry: 20 + 8 = 28 bytes, length field 6.
    if (!Append(buf, bufLen, cap, r.BytesAt(12, s.uiLength - 12), s.uiLength - 12)) {
        return false;
    }
    SetLengthWords(buf, *bufLen);
    return true;
}

}  // namespace

u32 ZEB_ComposeSRPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    // 28 bytes are the header, the sender SSRC and 20 bytes of sender info.
    return ComposeReport(pkt, left, consumed, buf, bufLen, limit, 28, __func__);
}

u32 ZEB_ComposeRRPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    return ComposeReport(pkt, left, consumed, buf, bufLen, limit, 8, __func__);
}

u32 ZEB_ComposeSDESPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    return ComposeKeepFirst(pkt, left, consumed, buf, bufLen, limit, 200, __func__);
}

u32 ZEB_ComposeBYEPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    return ComposeKeepFirst(pkt, left, consumed, buf, bufLen, limit, 200, __func__);
}

u32 ZEB_ComposeAPPPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    // With a limit of 0, as the merge passes it, the cap is 0: the sub-packet is stepped over and
    // nothing is stored.
    return ComposeKeepFirst(pkt, left, consumed, buf, bufLen, limit, 200, __func__);
}

u32 ZEB_ComposePSFBPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    *consumed = 0;
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, true, &s, __func__) != RTCP_CHECK_OK) {
        return 0;
    }
    *consumed = static_cast<u16>(s.uiLength);
    u32 cap = limit < 500u ? limit : 500u;
    // Format 4 is the FIR. The first may have any length that fits; later ones join only when they
    // are 20 or 24 bytes. Other formats are consumed without being merged.
    if (s.ucCount == 4 && (*bufLen == 0 || s.uiLength == 20 || s.uiLength == 24)) {
        (void)MergeFci(r, s, buf, bufLen, cap);
    }
    return 0;
}

u32 ZEB_ComposeARQPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit)
{
    *consumed = 0;
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (RtcpReadSub(r, false, &s, __func__) != RTCP_CHECK_OK || !s.bArq) {
        return 0;
    }
    *consumed = static_cast<u16>(s.uiLength);
    // ARQ packets are not merged by entries. Each is appended whole with its own header, up to the
    // 1000 bytes of the arq array.
    u32 cap = limit < 1000u ? limit : 1000u;
    (void)Append(buf, bufLen, cap, r.BytesAt(0, s.uiLength), s.uiLength);
    return 0;
}

// Sorts one RTPFB sub-packet into the NACK, TMMBR or TMMBN buffer by its format. The SSRC lists in
// `m` keep an SSRC from being merged twice, so `m` must start zeroed and be the same for all
// packets of one merge.
u32 ZEB_ComposeFBPacket(const u8 *pkt, u32 left, u16 *consumed, tagRTCP_FB_MERGE *m,
                        _RTCP_TMMBR_INFO *tmmbrTable)
{
    *consumed = 0;
    YolByteReader r(pkt, left);
    tagRTCP_SUB s;
    if (m == nullptr || RtcpReadSub(r, true, &s, __func__) != RTCP_CHECK_OK) {
        return 0;
    }
    *consumed = static_cast<u16>(s.uiLength);
    // The size of each of the three byte arrays in tagRTCP_FB_MERGE; change them together.
    const u32 cap = 500;
    u32 fciSsrc = 0;
    bool hasFci = r.U32At(12, fciSsrc);
    switch (s.ucCount) {
    case 1:
        // Only one NACK is carried; later ones are consumed and left out.
        if (m->uiNackLen == 0) {
            (void)Append(m->aucNack, &m->uiNackLen, cap, r.BytesAt(0, s.uiLength), s.uiLength);
        }
        break;
    case 3:
        // TMMBRs of one entry (with or without 4 bytes more) only.
        if ((s.uiLength != 20 && s.uiLength != 24) || !hasFci ||
            SsrcListed(m->auiTmmbrSsrc, m->uiTmmbrSsrcNum, fciSsrc) ||
            m->uiTmmbrSsrcNum >= RTCP_MERGE_SSRC_MAX) {
            break;
        }
        if (MergeFci(r, s, m->aucTmmbr, &m->uiTmmbrLen, cap)) {
            // The SSRC is listed, and its rate saved, only after the entry is in the buffer. One
            // that did not fit stays unlisted.
            m->auiTmmbrSsrc[m->uiTmmbrSsrcNum++] = fciSsrc;
            if (tmmbrTable != nullptr) {
                (void)saveTmmbrInfo(r.BytesAt(0, 20), tmmbrTable, fciSsrc);
            }
        }
        break;
    case 4:
        if (m->uiTmmbnLen == 0) {
            // The first TMMBN is kept whole, whatever its length.
            if (Append(m->aucTmmbn, &m->uiTmmbnLen, cap, r.BytesAt(0, s.uiLength), s.uiLength) &&
                hasFci) {
                m->auiTmmbnSsrc[m->uiTmmbnSsrcNum++] = fciSsrc;
            }
            break;
        }
        // Later TMMBNs follow the rule of the TMMBRs: one entry, a new SSRC and at most ten SSRCs
        // in the list.
        if (!hasFci || (s.uiLength != 20 && s.uiLength != 24) ||
            m->uiTmmbnSsrcNum >= RTCP_MERGE_SSRC_MAX ||
            SsrcListed(m->auiTmmbnSsrc, m->uiTmmbnSsrcNum, fciSsrc)) {
            break;
        }
        if (MergeFci(r, s, m->aucTmmbn, &m->uiTmmbnLen, cap)) {
            m->auiTmmbnSsrc[m->uiTmmbnSsrcNum++] = fciSsrc;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Walks every sub-packet of every input packet, hands each to the step for its type, and joins the
// collected buffers at the end. The return value is 0 on each path; a merge that was given up
// shows only in *outLen keeping the 0 the caller put there.
u32 ZEB_ComposeOneTrackRtcp(const _RTCP_PACKET *pkts, u8 count, u8 *out, u32 *outLen, u32 limit,
                            _RTCP_TMMBR_INFO *tmmbrTable)
{
    if (pkts == nullptr || out == nullptr || outLen == nullptr) {
        return 0;
    }
    // These array sizes are repeated as caps inside the compose steps and as limits in the calls
    // below. Change one and the others must follow.
    struct Merge {
        u8 sr[500];
        u32 srLen;
        u8 rr[500];
        u32 rrLen;
        u8 sdes[200];
        u32 sdesLen;
        u8 bye[200];
        u32 byeLen;
        u8 app[200];
        u32 appLen;
        tagRTCP_FB_MERGE fb;
        u8 fir[500];
        u32 firLen;
        u8 arq[1000];
        u32 arqLen;
    };
    // The zero fill matters: each length and SSRC count starts at 0, which the steps take to mean
    // that nothing has been stored yet.
    Merge *m = static_cast<Merge *>(QOPA_MemMallocSetNull(sizeof(Merge)));
    if (m == nullptr) {
        return 0;
    }
    bool ok = true;
    // Runs from the last packet to the first. Where a step keeps the first it sees (SDES, NACK,
    // the head of a report, a TMMBR per SSRC), the packet nearest the end of the list therefore
    // wins.
    for (u32 i = count; i > 0 && ok; --i) {
        const _RTCP_PACKET &pk = pkts[i - 1];
        // Keeps the walk inside aucData if usLength says more than the array holds.
        u32 plen = pk.usLength > RTCP_DATA_MAX ? RTCP_DATA_MAX : pk.usLength;
        u32 pos = 0;
        while (pos < plen) {
            const u8 *p = pk.aucData + pos;
            u32 left = plen - pos;
            YolByteReader r(p, left);
            tagRTCP_SUB s;
            // A silent look at the type only. The step chosen below checks the sub-packet again,
            // with its own padding rule, and logs the failure.
            EN_RTCP_CHECK c = RtcpReadSub(r, false, &s, nullptr);
            if (c == RTCP_CHECK_FORM) {
                ok = false;
                break;
            }
            u16 used = 0;
            if (c == RTCP_CHECK_OK) {
                switch (s.ucType) {
                case RTCP_PT_SR:
                    (void)ZEB_ComposeSRPacket(p, left, &used, m->sr, &m->srLen, 500);
                    break;
                case RTCP_PT_RR:
                    (void)ZEB_ComposeRRPacket(p, left, &used, m->rr, &m->rrLen, 500);
                    break;
                case RTCP_PT_SDES:
                    (void)ZEB_ComposeSDESPacket(p, left, &used, m->sdes, &m->sdesLen, 200);
                    break;
                case RTCP_PT_BYE:
                    (void)ZEB_ComposeBYEPacket(p, left, &used, m->bye, &m->byeLen, 200);
                    break;
                case RTCP_PT_RTPFB:
                    (void)ZEB_ComposeFBPacket(p, left, &used, &m->fb, tmmbrTable);
                    break;
                case RTCP_PT_PSFB:
                    (void)ZEB_ComposePSFBPacket(p, left, &used, m->fir, &m->firLen, 500);
                    break;
                case RTCP_PT_ARQ:
                    (void)ZEB_ComposeARQPacket(p, left, &used, m->arq, &m->arqLen, 1000);
                    break;
                default:
                    // APP is not carried into the merged packet.
                    (void)ZEB_ComposeAPPPacket(p, left, &used, m->app, &m->appLen, 0);
                    break;
                }
            }
            // Reached when a check fails here or in the step. Without progress the loop would
            // never end, so the whole merge is given up.
            if (used == 0) {
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_ComposeARQPacket remainLen : %u", left);
                ok = false;
                break;
            }
            pos += used;
        }
    }
    if (ok) {
        u32 cap = limit < RTCP_DATA_MAX ? limit : RTCP_DATA_MAX;
        // The length coming in is also the write position: output is added after *outLen bytes,
        // which is why the caller sets it to 0.
        u32 len = *outLen > cap ? cap : *outLen;
        // The order of the output. The reports stand first because a compound RTCP packet has to
        // begin with an SR or RR.
        const struct {
            const u8 *data;
            u32 len;
        } parts[] = {{m->sr, m->srLen},         {m->rr, m->rrLen},
                     {m->sdes, m->sdesLen},     {m->bye, m->byeLen},
                     {m->fb.aucNack, m->fb.uiNackLen}, {m->fb.aucTmmbr, m->fb.uiTmmbrLen},
                     {m->fb.aucTmmbn, m->fb.uiTmmbnLen}, {m->fir, m->firLen},
                     {m->arq, m->arqLen}};
        for (const auto &part : parts) {
            if (part.len == 0) {
                continue;
            }
            // The first part that does not fit ends the output, even if a shorter one after it
            // would fit.
            if (!Append(out, &len, cap, part.data, part.len)) {
                break;
            }
        }
        *outLen = len;
    }
    QOPA_MemFreeZeroD(m);
    return 0;
}
