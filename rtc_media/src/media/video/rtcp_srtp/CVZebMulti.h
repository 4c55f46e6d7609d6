// RTCP parse and compose for the layered video streams, and SRTP/SRTCP for
// them on libsrtp. Plain functions; the RTCP ones keep no state, the SRTP ones
// share one process-wide state with its own locks.
#ifndef CV_ZEB_MULTI_H
#define CV_ZEB_MULTI_H

#include "yol_types.h"

#define RTCP_DATA_MAX 1500u
#define RTCP_TMMB_ENTRY_MAX 25u
#define RTCP_PARSE_LIST_MAX 30u
#define RTCP_SAVED_TMMBR_MAX 24u

#define RTCP_PT_SR 200u
#define RTCP_PT_RR 201u
#define RTCP_PT_SDES 202u
#define RTCP_PT_BYE 203u
#define RTCP_PT_APP 204u
#define RTCP_PT_RTPFB 205u
#define RTCP_PT_PSFB 206u
#define RTCP_PT_ARQ 207u

// One whole sub-packet, or one report block / FCI entry of it, made
// self-contained in wire format.
struct _RTCP_BLOCK {
    u8 ucPacketType;
    u8 ucFmt;         // 1, 3 or 4 for RTPFB blocks, else 0
    u32 uiSsrc;       // grouping SSRC, 0 for blocks of no single stream
    u32 uiTmmbrKbps;  // TMMBR/TMMBN blocks only (1 kbps = 1024 bit/s)
    u16 usLength;
    u8 aucData[RTCP_DATA_MAX];
};

// One per-SSRC compound packet of the splitter's output.
struct _RTCP_PACKET {
    u32 uiSsrc;
    u16 usLength;
    u8 aucData[RTCP_DATA_MAX];
};

struct _RTCP_TMMBR_INFO {
    u32 uiSsrc;
    u32 uiKbps;
};

struct _RTCP_TMMBN_INFO {
    u32 uiSsrc;
    u32 uiKbps;
};

// Zero-filled by the caller; a count and its entries are written only when
// the count is nonzero.
struct _RTCP_FBTMMBR_INFO {
    u8 rtcpTMMBRNum;
    u8 rtcpTMMBNNum;
    _RTCP_TMMBR_INFO astTmmbr[RTCP_TMMB_ENTRY_MAX];
    _RTCP_TMMBN_INFO astTmmbn[RTCP_TMMB_ENTRY_MAX];
};

// ---- parsing: 0 on success, 1 on failure ----
// `left` is the number of bytes from pkt to the end of the compound packet.
u32 ZEB_ParseSRPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left);
u32 ZEB_ParseRRPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left);
u32 ZEB_ParseFBPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                      u32 left);
u32 ZEB_ParsePSFBPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                        u32 left);
u32 ZEB_ParseSDESPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *block, u8 *sdesPresent, u32 left);
u32 ZEB_ParseBYEPacket(const u8 *pkt, u16 *consumed, u32 left);
u32 ZEB_ParseAPPPacket(const u8 *pkt, u16 *consumed, u32 left);
u32 ZEB_ParseARQPacket(const u8 *pkt, u16 *consumed, _RTCP_BLOCK *blocks, u8 *count, u8 maxBlocks,
                       u32 left);

// True for the private ARQ packet in one of its two exact forms, with a byte
// length (bytes 4-5) that holds its SSRC and fits both `left` and 1500.
bool ZEB_RtcpIsArq(const u8 *pkt, u32 left);

// Regroups a compound packet into one compound packet per SSRC and extracts
// the TMMBR/TMMBN entries. 0, or 1 (nothing written).
u32 ZEB_ParseRtcpToSingleStreamForLayers(const u8 *pkt, u32 length, _RTCP_PACKET *out, u8 *outCount,
                                         u8 maxPackets, _RTCP_FBTMMBR_INFO *tmmbr);
u32 ZEB_ParseRtcpToSingleStream(const u8 *pkt, u32 length, _RTCP_PACKET *out, u8 *outCount,
                                u8 maxPackets);

// TMMBR/TMMBN bit rate of FCI bytes 4-7, in kbps of 1024 bit/s.
u32 ZEB_RtcpDecodeTmmbKbps(const u8 *fci4);
// Exponent and mantissa of a rate in kbps, as FCI bytes 4-7.
void ZEB_RtcpEncodeTmmbKbps(u32 kbps, u8 *fci4);

// ---- composing ----
// The output buffer holds 36 + 8 * count bytes. 0, or 1 for a count above 25
// (nothing written).
u32 ZEB_ComposeTMMBRStream(u32 senderSsrc, const _RTCP_TMMBR_INFO *entries, u8 count, u8 *out,
                           u32 *outLen);
u32 ZEB_ComposeTMMBNStream(u32 senderSsrc, const _RTCP_TMMBN_INFO *entries, u8 count, u8 *out,
                           u32 *outLen);
void buildRR(u8 *buf, u32 *len, u32 ssrc);
void buildSDES(u8 *buf, u32 *len, u32 ssrc, const char *text);
void buildTMMBR(u8 *buf, u32 *len, u32 senderSsrc, const _RTCP_TMMBR_INFO *entries, u8 count);
void buildTMMBN(u8 *buf, u32 *len, u32 senderSsrc, const _RTCP_TMMBN_INFO *entries, u8 count);

// Records the first FCI entry of a TMMBR sub-packet (at least 20 bytes) in the
// caller's 24-entry table; returns its kbps.
u32 saveTmmbrInfo(const u8 *tmmbr, _RTCP_TMMBR_INFO *table, u32 ssrc);

// Merges per-SSRC packets into one compound packet of at most `limit` bytes
// (and at most 1500). The caller sets *outLen to 0.
u32 ZEB_ComposeOneTrackRtcp(const _RTCP_PACKET *pkts, u8 count, u8 *out, u32 *outLen, u32 limit,
                            _RTCP_TMMBR_INFO *tmmbrTable);

// Single-type merge steps: (sub-packet, bytes left in its packet, consumed
// length out, merge buffer, merge length in/out, buffer limit). Each returns 0;
// a sub-packet that does not pass the checks consumes 0.
u32 ZEB_ComposeSRPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposeRRPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposeSDESPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposeBYEPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposeAPPPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposePSFBPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);
u32 ZEB_ComposeARQPacket(const u8 *pkt, u32 left, u16 *consumed, u8 *buf, u32 *bufLen, u32 limit);

// Merge buffers of the RTPFB step: NACK, TMMBR and TMMBN with their SSRC lists.
#define RTCP_MERGE_SSRC_MAX 10u
struct tagRTCP_FB_MERGE {
    u8 aucNack[500];
    u32 uiNackLen;
    u8 aucTmmbr[500];
    u32 uiTmmbrLen;
    u8 aucTmmbn[500];
    u32 uiTmmbnLen;
    u32 auiTmmbrSsrc[RTCP_MERGE_SSRC_MAX];
    u32 uiTmmbrSsrcNum;
    u32 auiTmmbnSsrc[RTCP_MERGE_SSRC_MAX];
    u32 uiTmmbnSsrcNum;
};
u32 ZEB_ComposeFBPacket(const u8 *pkt, u32 left, u16 *consumed, tagRTCP_FB_MERGE *merge,
                        _RTCP_TMMBR_INFO *tmmbrTable);

// ---- SRTP for layered video ----
#define SVC_SRTP_SEND_SLOTS 4u
#define SVC_SRTP_RECV_SLOTS 24u
#define SVC_SRTP_NO_SN 0x10000u
#define SVC_SRTP_MKI_MAX 16u
#define SVC_SRTP_FAIL 1u

struct _ZEB_V_SRTP_PARAMS {
    u32 uiCipherType;     // libsrtp cipher id, 0 = no encryption
    u32 uiCipherKeyLen;   // key plus salt
    u32 uiAuthType;       // libsrtp auth id, 0 = no tag
    u32 uiAuthKeyLen;
    u32 uiAuthTagLen;     // bytes
    u8 aucKey[32];        // key and salt
    u32 uiReserved;
    u32 uiMkiLen;         // bytes, at most 16
    u8 aucMki[SVC_SRTP_MKI_MAX];
    u32 uiWindowSize;
};

u32 ZEB_SvcSrtpInit();
u32 ZEB_SvcSrtpLockInit();
void ZEB_SvcSrtpLockUninit();
u32 ZEB_SvcSrtpUninit();

// Direction: nonzero send, 0 receive.
u32 ZEB_EnableSvcSrtp(const _ZEB_V_SRTP_PARAMS *params, u32 send);
u32 ZEB_DisableSvcSrtp(u32 send);

// A send slot 0-3 (assigning the lowest free one), or 4.
u32 ZEB_SrtpGetSend(u32 ssrc);
// The receive slot holding the SSRC, else the lowest free slot as a
// candidate that the SSRC keeps only once one of its packets authenticates;
// 24 when every slot is held.
u32 ZEB_SrtpGetRecv(u32 ssrc);
// Gives an expected SSRC (a listed down-stream) its receive slot at once, or
// frees it when its down-stream goes. 0, or 1 (no slot / not held).
u32 ZEB_SrtpExpectRecv(u32 ssrc);
u32 ZEB_SrtpReleaseRecv(u32 ssrc);

// The packet buffer has room for the tag and the MKI. 0 or 1.
u32 ZEB_SrtpProtectById(u32 slot, u8 *pkt, s32 *len);
// 0, 1 or the srtp_unprotect status; pass the packet as received on every call.
u32 ZEB_SrtpUnprotectById(u32 slot, u8 *pkt, s32 *len);
u32 ZEB_SrtpProtectRtcp(u8 *pkt, s32 *len);
u32 ZEB_SrtpUnprotectRtcp(u8 *pkt, s32 *len);
u32 ZEB_SrtpGetLastSendSn(u32 ssrc);
u32 ZEB_GetSrtpStreamRoc(u32 send, u32 ssrc, u32 *roc);
u32 ZEB_SetSrtpStreamRoc(u32 send, u32 ssrc, u32 roc);
u32 ZEB_SrtpReinitSendSession(u32 ssrc);
u32 ZEB_SrtpCalcRocValue(u32 slot);
u32 ZEB_SrtpResetRecvStat(u32 slot);
u32 ZEB_SrtpPrintRecvStat(u32 slot, s32 value, const char *tag);

// Copy of a receive slot's statistics (tests and the statistics line).
struct tagSVC_SRTP_RECV_STAT {
    u32 uiSsrc;
    u16 ausSn[25];
    u16 ausTs[25];
    u32 uiPos;
    u32 uiLastSn;
    u32 uiLastTs;
    u32 uiPkts;
    u32 uiErrPkts;
    u32 uiErr7;
    u32 uiErr9;
    u32 uiErr10;
    u32 uiMaxSn;
    u32 uiRoc;
    u64 ulMaxIndex;
    u32 uiRemade;  // the context made anew after failures past a jump
};
u32 ZEB_SrtpGetRecvStat(u32 slot, tagSVC_SRTP_RECV_STAT *out);
// SSRC held by a slot, 0 when free (tests).
u32 ZEB_SrtpSlotSsrc(u32 send, u32 slot);

#endif
