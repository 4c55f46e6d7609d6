// Fuzzes received SRTCP and SRTP input of the layered video streams: MKI
// removal, slot choice and unprotect with a fixed receive key.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "CVZebMulti.h"
#include "media_global.h"

void MediaGlobalCreateParts(CMediaGlobal &) {}
void MediaGlobalDeleteParts(CMediaGlobal &) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    (void)ZEB_SvcSrtpInit();
    (void)ZEB_SvcSrtpLockInit();
    _ZEB_V_SRTP_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.uiCipherType = 1;  // AES counter mode, 128 bits
    p.uiCipherKeyLen = 30;
    p.uiAuthType = 3;  // HMAC-SHA1
    p.uiAuthKeyLen = 20;
    p.uiAuthTagLen = 10;
    for (u32 i = 0; i < 30; ++i) {
        p.aucKey[i] = static_cast<u8>(i * 11 + 1);
    }
    p.uiMkiLen = 1;
    p.aucMki[0] = 1;
    p.uiWindowSize = 4096;
    (void)ZEB_EnableSvcSrtp(&p, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receive path hands over at most 2000 bytes.
    if (size < 1 || size > 2001) {
        return 0;
    }
    size_t len = size - 1;
    uint8_t *pkt = new uint8_t[len > 0 ? len : 1];
    memcpy(pkt, data + 1, len);
    s32 l = static_cast<s32>(len);
    if (data[0] & 1) {
        if (ZEB_SrtpUnprotectRtcp(pkt, &l) == 0 && (l < 0 || static_cast<size_t>(l) > len)) {
            __builtin_trap();
        }
    } else {
        u32 ssrc = len >= 12 ? (static_cast<u32>(pkt[8]) << 24 | pkt[9] << 16 | pkt[10] << 8 | pkt[11]) : 0;
        u32 slot = (data[0] & 2) ? ZEB_SrtpGetRecv(ssrc) : static_cast<u32>(data[0] >> 2);
        if (ZEB_SrtpUnprotectById(slot, pkt, &l) == 0 && (l < 0 || static_cast<size_t>(l) > len)) {
            __builtin_trap();
        }
        (void)ZEB_SrtpCalcRocValue(slot);
    }
    delete[] pkt;
    return 0;
}
