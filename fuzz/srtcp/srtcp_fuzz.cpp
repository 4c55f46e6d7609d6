// Fuzzes received SRTP and SRTCP of the layered video streams: MKI removal,
// slot choice and take-over, unprotect, the receive counters and the ROC.
// Each input starts from freshly enabled receive sessions. It is a run of
// records {u8 op, u16 length, bytes}; the low 3 bits of op say what to do:
//   0 RTP, protected here with the receive key, then received
//   1 RTCP, protected here with the receive key, then received
//   2 RTP as written        3 RTCP as written
//   4 expect the SSRC of the first 4 bytes   5 release it
//   6 ROC and statistics calls on the slot of that SSRC
//   7 RTP protected, one byte then flipped (byte 0 of the record names it)
// For RTP, op bit 3 takes the slot from the SSRC lookup, else op >> 4.
#include <srtp2/srtp.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "CVZebMulti.h"
#include "media_global.h"

void MediaGlobalCreateParts(CMediaGlobal &) {}
void MediaGlobalDeleteParts(CMediaGlobal &) {}

namespace {

const u32 kMkiLen = 1;
const u8 kMki = 1;
const u32 kTagLen = 10;
const size_t kMaxPacket = 2000;  // what the receive path hands over

u8 g_key[30];
_ZEB_V_SRTP_PARAMS g_params;

srtp_t NewSender()
{
    srtp_policy_t pol;
    memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    pol.ssrc.type = ssrc_any_outbound;
    pol.key = g_key;
    pol.window_size = 4096;
    pol.allow_repeat_tx = 1;
    srtp_t s = nullptr;
    return srtp_create(&s, &pol) == srtp_err_status_ok ? s : nullptr;
}

// The MKI goes where the tag began, as the sender of the room puts it.
void AddMki(u8 *pkt, int *len)
{
    memmove(pkt + *len - kTagLen + kMkiLen, pkt + *len - kTagLen, kTagLen);
    pkt[*len - kTagLen] = kMki;
    *len += static_cast<int>(kMkiLen);
}

u32 SsrcAt(const u8 *p, size_t len, size_t at)
{
    if (len < at + 4) {
        return 0;
    }
    return static_cast<u32>(p[at]) << 24 | static_cast<u32>(p[at + 1]) << 16 |
           static_cast<u32>(p[at + 2]) << 8 | p[at + 3];
}

void Receive(u8 op, const u8 *data, size_t len, srtp_t sender)
{
    u8 kind = op & 7u;
    bool rtcp = kind == 1 || kind == 3;
    bool protect = kind == 0 || kind == 1 || kind == 7;
    size_t flip = 0;
    if (kind == 7) {
        if (len == 0) {
            return;
        }
        flip = data[0];
        ++data;
        --len;
    }
    // Room for the tag, the MKI and the SRTCP index.
    u8 *pkt = new u8[len + 32];
    memcpy(pkt, data, len);
    int l = static_cast<int>(len);
    bool ok = true;
    if (protect && sender != nullptr) {
        if (rtcp) {
            ok = l >= 8 && srtp_protect_rtcp(sender, pkt, &l) == srtp_err_status_ok;
        } else {
            ok = l >= 12 && srtp_protect(sender, pkt, &l) == srtp_err_status_ok;
        }
        if (ok) {
            AddMki(pkt, &l);
            if (kind == 7) {
                pkt[flip % static_cast<size_t>(l)] ^= 0x40;
            }
        }
    }
    if (ok) {
        // A private copy of exactly the packet: reads past it are caught.
        u8 *in = new u8[l > 0 ? l : 1];
        memcpy(in, pkt, static_cast<size_t>(l));
        s32 got = l;
        if (rtcp) {
            if (ZEB_SrtpUnprotectRtcp(in, &got) == 0 && (got < 0 || got > l)) {
                __builtin_trap();
            }
        } else {
            u32 ssrc = SsrcAt(in, static_cast<size_t>(l), 8);
            u32 slot = (op & 8u) != 0 ? ZEB_SrtpGetRecv(ssrc) : static_cast<u32>(op >> 4);
            if (ZEB_SrtpUnprotectById(slot, in, &got) == 0) {
                if (got < 0 || got > l) {
                    __builtin_trap();
                }
                // What authenticated holds its slot from now on.
                if (slot < SVC_SRTP_RECV_SLOTS && ZEB_SrtpSlotSsrc(0, slot) != ssrc) {
                    __builtin_trap();
                }
            }
        }
        delete[] in;
    }
    delete[] pkt;
}

void Control(u8 op, const u8 *data, size_t len)
{
    u32 ssrc = SsrcAt(data, len, 0);
    switch (op & 7u) {
    case 4:
        (void)ZEB_SrtpExpectRecv(ssrc);
        break;
    case 5:
        (void)ZEB_SrtpReleaseRecv(ssrc);
        break;
    default: {
        u32 slot = ZEB_SrtpGetRecv(ssrc);
        u32 roc = 0;
        if (ZEB_GetSrtpStreamRoc(0, ssrc, &roc) == 0 && len >= 8) {
            (void)ZEB_SetSrtpStreamRoc(0, ssrc, SsrcAt(data, len, 4));
        }
        (void)ZEB_SrtpCalcRocValue(slot);
        tagSVC_SRTP_RECV_STAT st;
        // Every failure counted is one of the packets counted.
        if (ZEB_SrtpGetRecvStat(slot, &st) == 0 &&
            (st.uiErrPkts > st.uiPkts || st.uiErr7 + st.uiErr9 + st.uiErr10 > st.uiErrPkts)) {
            __builtin_trap();
        }
        (void)ZEB_SrtpPrintRecvStat(slot, 0, "FUZZ");
        if ((op & 8u) != 0) {
            (void)ZEB_SrtpResetRecvStat(slot);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    (void)ZEB_SvcSrtpInit();
    (void)ZEB_SvcSrtpLockInit();
    memset(&g_params, 0, sizeof(g_params));
    g_params.uiCipherType = 1;  // AES counter mode, 128 bits
    g_params.uiCipherKeyLen = 30;
    g_params.uiAuthType = 3;  // HMAC-SHA1
    g_params.uiAuthKeyLen = 20;
    g_params.uiAuthTagLen = kTagLen;
    for (u32 i = 0; i < 30; ++i) {
        g_key[i] = static_cast<u8>(i * 11 + 1);
        g_params.aucKey[i] = g_key[i];
    }
    g_params.uiMkiLen = kMkiLen;
    g_params.aucMki[0] = kMki;
    g_params.uiWindowSize = 4096;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Fresh receive sessions, table and counters for every input.
    if (ZEB_EnableSvcSrtp(&g_params, 0) != 0) {
        return 0;
    }
    srtp_t sender = NewSender();
    size_t off = 0;
    while (off + 3 <= size) {
        u8 op = data[off];
        size_t len = static_cast<size_t>(data[off + 1] << 8 | data[off + 2]);
        off += 3;
        if (len > size - off) {
            len = size - off;
        }
        if (len > kMaxPacket) {
            len = kMaxPacket;
        }
        u8 kind = op & 7u;
        if (kind >= 4 && kind <= 6) {
            Control(op, data + off, len);
        } else {
            Receive(op, data + off, len, sender);
        }
        off += len;
    }
    if (sender != nullptr) {
        (void)srtp_dealloc(sender);
    }
    return 0;
}
