/* DNS message format: the checked reader, query building and the A/AAAA reply. */
#include <string.h>
#include <strings.h>

#include "dns_internal.h"
#include "yol_bytes.h"

/* A name may jump through at most this many pointers; since every pointer
 * must point backwards a loop is impossible anyway, this bounds the work. */
#define DNS_MAX_JUMPS 32u

namespace {

// Both name walkers, DNS_ReadSkipName and DNS_ReadName, sort length bytes through these kinds, so
// they agree on where a name ends and which labels are refused.
enum DnsLabelKind { kLabelEnd, kLabelText, kLabelPointer, kLabelReserved };

/* The one reading of a length byte, for every name walker. */
DnsLabelKind dnsLabelKind(u8 len)
{
    // Zero is tested first because its top two bits are 00 as well, and the switch would take it
    // for an empty text label.
    if (len == 0) {
        return kLabelEnd;
    }
    // The top two bits select the kind and the low six belong to the value: 0x07 is a text label
    // of 7 bytes, 0xC0 starts a pointer. A text label therefore can't be longer than 63 bytes.
    switch (len & 0xC0u) {
    case 0x00u:
        return kLabelText;
    case 0xC0u:
        return kLabelPointer;
    default:
        return kLabelReserved; /* 0x40 and 0x80 label types are not in use */
    }
}

} // namespace

u32 DNS_ReadStatusCode(u32 status)
{
    switch (status) {
    case DNS_RD_OK:
        return 0;
    case DNS_RD_LONG:
        return DNS_ERR_NAME_TOO_LONG;
    default:
        return DNS_ERR_MALFORMED;
    }
}

void DNS_ReaderInit(tagDNS_READER *r, const u8 *msg, u32 len)
{
    r->pucMsg = msg;
    // A null message becomes an empty one, so reading a byte from it ends in DNS_RD_SHORT.
    r->ulLen = (msg == nullptr) ? 0 : len;
    r->ulPos = 0;
}

u32 DNS_ReaderLeft(const tagDNS_READER *r)
{
    // The comparison comes first because the subtraction is unsigned and would wrap to a huge
    // count if the position were past the end.
    return (r->ulPos >= r->ulLen) ? 0 : r->ulLen - r->ulPos;
}

const u8 *DNS_ReaderCursor(const tagDNS_READER *r)
{
    return r->pucMsg + r->ulPos;
}

/* The fetches go through the platform's checked reader over what is left;
 * the position moves only when the whole fetch was there. */
template <typename Fetch>
static u32 dnsFetch(tagDNS_READER *r, Fetch fetch)
{
    YolByteReader b(r->pucMsg + r->ulPos, DNS_ReaderLeft(r));
    if (!fetch(b)) {
        return DNS_RD_SHORT;
    }
    // The temporary reader was built at the current position, so its offset is the number of bytes
    // just consumed and is added, not assigned.
    r->ulPos += (u32)b.Offset();
    return DNS_RD_OK;
}

u32 DNS_ReadU8(tagDNS_READER *r, u8 *out)
{
    return dnsFetch(r, [out](YolByteReader &b) { return b.U8(*out); });
}

u32 DNS_ReadU16(tagDNS_READER *r, u16 *out)
{
    return dnsFetch(r, [out](YolByteReader &b) { return b.U16(*out); });
}

u32 DNS_ReadU32(tagDNS_READER *r, u32 *out)
{
    return dnsFetch(r, [out](YolByteReader &b) { return b.U32(*out); });
}

u32 DNS_ReadBytes(tagDNS_READER *r, u8 *out, u32 n)
{
    return dnsFetch(r, [out, n](YolByteReader &b) { return b.Copy(out, n); });
}

u32 DNS_ReadSkip(tagDNS_READER *r, u32 n)
{
    return dnsFetch(r, [n](YolByteReader &b) { return b.Skip(n); });
}

// The sub-reader keeps the same message start and absolute positions, because name pointers count
// from the start of the message. With r at 40 and n = 16, sub reads from 40 up to its end at 56,
// and r moves on to 56.
u32 DNS_ReadSub(tagDNS_READER *r, u32 n, tagDNS_READER *sub)
{
    // Comparing with what is left, before adding, keeps the position plus n from overflowing or
    // passing the end.
    if (DNS_ReaderLeft(r) < n) {
        return DNS_RD_SHORT;
    }
    sub->pucMsg = r->pucMsg;
    sub->ulPos = r->ulPos;
    sub->ulLen = r->ulPos + n;
    r->ulPos += n;
    return DNS_RD_OK;
}

u32 DNS_ReadSkipName(tagDNS_READER *r)
{
    // All stepping happens on a copy; r is assigned on the two successful exits alone, so a failed
    // call leaves it where it was.
    tagDNS_READER cur = *r;
    u32 used = 0;
    for (;;) {
        u8 len = 0;
        if (DNS_ReadU8(&cur, &len) != DNS_RD_OK) {
            return DNS_RD_SHORT;
        }
        switch (dnsLabelKind(len)) {
        case kLabelEnd:
            *r = cur;
            return DNS_RD_OK;
        case kLabelPointer:
            // A pointer is the last item of a name. Its second byte is stepped over without
            // looking at the target, so success here does not mean that the pointer is valid;
            // DNS_ReadName checks that.
            if (DNS_ReadSkip(&cur, 1) != DNS_RD_OK) {
                return DNS_RD_SHORT;
            }
            *r = cur;
            return DNS_RD_OK;
        case kLabelReserved:
            return DNS_RD_BAD;
        case kLabelText:
            break;
        }
        // Counts each label with its length byte, so "www" adds 4.
        used += (u32)len + 1u;
        if (used > 255u) {
            return DNS_RD_LONG;
        }
        /* labels must leave room for the end of the name */
        if (DNS_ReaderLeft(&cur) <= len) {
            return DNS_RD_SHORT;
        }
        (void)DNS_ReadSkip(&cur, len);
    }
}

// On failure r stays put, but the outputs may already hold some fields, so they must not be used
// unless the status is DNS_RD_OK. On success the caller still has to step over the RDATA, for
// example with DNS_ReadSub.
u32 DNS_ReadRecordHead(tagDNS_READER *r, u16 *pusType, u16 *pusClass, u32 *pulTtl, u16 *pusRdLen)
{
    tagDNS_READER cur = *r;
    u32 st = DNS_ReadSkipName(&cur);
    if (st != DNS_RD_OK) {
        return st;
    }
    if (DNS_ReadU16(&cur, pusType) != DNS_RD_OK || DNS_ReadU16(&cur, pusClass) != DNS_RD_OK ||
        DNS_ReadU32(&cur, pulTtl) != DNS_RD_OK || DNS_ReadU16(&cur, pusRdLen) != DNS_RD_OK) {
        return DNS_RD_SHORT;
    }
    *r = cur;
    return DNS_RD_OK;
}

u32 DNS_ReadName(tagDNS_READER *r, char *out, u32 outSize)
{
    if (out == nullptr || outSize == 0) {
        return DNS_RD_BAD;
    }
    // The output is terminated from the start and again after each label, so it is a valid string
    // even on a later failure, though it may then hold just the first labels.
    out[0] = '\0';
    tagDNS_READER cur = *r;
    tagDNS_READER after = *r; /* where the name's own bytes end */
    u32 jumped = 0;
    u32 jumps = 0;
    u32 used = 0;
    u32 outLen = 0;
    for (;;) {
        // Position of the length byte itself, taken before it is read; a pointer's target is
        // compared with it.
        u32 here = cur.ulPos;
        u8 len = 0;
        if (DNS_ReadU8(&cur, &len) != DNS_RD_OK) {
            return DNS_RD_SHORT;
        }
        DnsLabelKind kind = dnsLabelKind(len);
        if (kind == kLabelEnd) {
            break;
        }
        if (kind == kLabelReserved) {
            return DNS_RD_BAD;
        }
        if (kind == kLabelPointer) {
            u8 low = 0;
            if (DNS_ReadU8(&cur, &low) != DNS_RD_OK) {
                return DNS_RD_SHORT;
            }
            // The low six bits of the first byte and the whole second byte form a 14-bit offset:
            // C0 0C gives 12, the first byte after the header, and C1 05 gives 261.
            u32 target = ((u32)(len & 0x3Fu) << 8) | low;
            // A target equal to the pointer's own position is refused too. The counter goes up for
            // backward jumps, so the 33rd one fails.
            if (target >= here || ++jumps > DNS_MAX_JUMPS) {
                return DNS_RD_BAD;
            }
            // Only the first pointer fixes the end of the name, two bytes after its start. Later
            // pointers are met elsewhere in the message and must not move it.
            if (!jumped) {
                after = cur;
                jumped = 1;
            }
            /* backwards, so inside what this reader covers */
            cur.ulPos = target;
            continue;
        }
        // The sum runs on across jumps, so the limit applies to the expanded name and not to the
        // bytes at the starting position.
        used += (u32)len + 1u;
        if (used > 255u) {
            return DNS_RD_LONG;
        }
        // Makes sure that the copy below can't fail. If exactly len bytes are left, the label is
        // copied and the next length byte then reports DNS_RD_SHORT.
        if (DNS_ReaderLeft(&cur) < len) {
            return DNS_RD_SHORT;
        }
        // Room for a dot unless this is the first label, the label, and the closing NUL. With
        // "www" already written, "example" needs 3 + 1 + 7 + 1 = 12 bytes.
        if (outLen + (outLen ? 1u : 0u) + len + 1u > outSize) {
            return DNS_RD_LONG;
        }
        if (outLen != 0) {
            out[outLen++] = '.';
        }
        (void)DNS_ReadBytes(&cur, (u8 *)out + outLen, len);
        outLen += len;
        out[outLen] = '\0';
    }
    *r = jumped ? after : cur;
    return DNS_RD_OK;
}

// Takes no length, so the caller must know that two bytes are readable.
u16 DNS_Build2Bytes(const u8 *p)
{
    return YolLoadU16(p);
}

u32 DNS_Build4Bytes(const u8 *p)
{
    return YolLoadU32(p);
}

// Returns the position after the value, which lets DNS_BuildQuery chain its writes. The caller
// must have checked the room.
u8 *DNS_Spread2Bytes(u8 *p, u16 v)
{
    YolStoreU16(p, v);
    return p + 2;
}

u16 DNS_SrvBuildOptions(u16 qr, u16 opcode, u16 aa, u16 tc, u16 rd, u16 ra, u16 z, u16 rcode)
{
    // The fields are not masked, so a value wider than its field would spill into the next one.
    // With qr, rd and ra set to 1, rcode 3 and the rest 0, the result is 0x8183.
    return (u16)((qr << 15) | (opcode << 11) | (aa << 10) | (tc << 9) | (rd << 8) | (ra << 7) | (z << 4) | rcode);
}

// Steps over a name and returns the byte after it, or null when the name is cut short or
// malformed. Pointers are not followed, so pucPos need not lie in a complete message.
const u8 *DNS_ParseRecord(const u8 *pucPos, u32 ulLen)
{
    if (pucPos == nullptr) {
        return nullptr;
    }
    tagDNS_READER r;
    DNS_ReaderInit(&r, pucPos, ulLen);
    if (DNS_ReadSkipName(&r) != DNS_RD_OK) {
        return nullptr;
    }
    return DNS_ReaderCursor(&r);
}

void DNS_TransferIpAddr(tagDNS_IP_ADDR *pstDst, const tagDNS_IP_ADDR *pstSrc)
{
    // Clears the destination before the source is read, so the two must not be the same object. It
    // also leaves the unused bytes of the address zero.
    memset(pstDst, 0, sizeof(*pstDst));
    switch (pstSrc->ulType) {
    // The _IN variants are folded into the plain types, so a copied IPv4 or IPv6 address carries
    // one of two type values.
    case DNS_IP_TYPE_V4:
    case DNS_IP_TYPE_V4_IN:
        pstDst->ulType = DNS_IP_TYPE_V4;
        pstDst->uHost.ulIPv4 = pstSrc->uHost.ulIPv4;
        break;
    case DNS_IP_TYPE_V6:
    case DNS_IP_TYPE_V6_IN:
        pstDst->ulType = DNS_IP_TYPE_V6;
        memcpy(pstDst->uHost.aucIPv6, pstSrc->uHost.aucIPv6, 16);
        break;
    default:
        // An unknown type is passed on with an all-zero address.
        pstDst->ulType = pstSrc->ulType;
        break;
    }
}

u32 DNS_IsEmptyAddr(const tagDNS_IP_ADDR *pstAddr)
{
    if (pstAddr->ulType == DNS_IP_TYPE_V6 || pstAddr->ulType == DNS_IP_TYPE_V6_IN) {
        static const u8 zero[16] = {0};
        return memcmp(pstAddr->uHost.aucIPv6, zero, 16) == 0 ? 1u : 0u;
    }
    // Every type other than the two IPv6 ones is judged by its IPv4 field.
    return pstAddr->uHost.ulIPv4 == 0 ? 1u : 0u;
}

u16 DNS_NewQueryId(void)
{
    u16 id = 0;
    if (YOL_RandomBytes(&id, sizeof(id)) != 0) {
        /* the random source is the only safe id; a fixed fallback still gets matched */
        DNS_LOG(DNS_LOG_ERR, "random query id failed!\r\n");
    }
    return id;
}

/* Writes the QNAME of the name (one trailing dot dropped); 0, or 1 when a
 * label is empty or longer than 63 or the name longer than 255. */
static u32 dnsEncodeName(const char *pszName, u8 *out, u32 size, u32 *pulLen)
{
    size_t n = strlen(pszName);
    // "example.com." and "example.com" encode alike. A lone "." becomes empty here and is refused
    // below.
    if (n > 0 && pszName[n - 1] == '.') {
        n--;
    }
    // The encoded form takes two bytes more than the text: each dot turns into a length byte, and
    // the first length byte and the closing zero are added. "ab.c" becomes 02 a b 01 c 00, six
    // bytes for four. This one check covers every write in the loop.
    if (n == 0 || n > 255 || n + 2 > size) {
        return 1;
    }
    u32 pos = 0;
    size_t start = 0;
    // Runs one step past the last character so that the final label, which has no dot after it, is
    // written as well.
    for (size_t i = 0; i <= n; i++) {
        if (i == n || pszName[i] == '.') {
            size_t lab = i - start;
            // An empty label, as in "a..b", would write the zero that ends a name, and a length
            // above 63 would set the bits that mark other label kinds.
            if (lab == 0 || lab > 63) {
                return 1;
            }
            out[pos++] = (u8)lab;
            memcpy(out + pos, pszName + start, lab);
            pos += (u32)lab;
            start = i + 1;
        }
    }
    out[pos++] = 0;
    *pulLen = pos;
    return 0;
}

u32 DNS_BuildQuery(const char *pszName, u16 usQType, u16 usId, u8 *pucBuf, u32 ulSize, u32 *pulLen)
{
    // The minimum of 16 bytes covers the header writes and keeps the size passed to dnsEncodeName
    // from wrapping below zero.
    if (pszName == nullptr || pucBuf == nullptr || pulLen == nullptr || ulSize < DNS_HEADER_LEN + 4) {
        return DNS_ERR_PARAM;
    }
    u8 *p = pucBuf;
    p = DNS_Spread2Bytes(p, usId);
    p = DNS_Spread2Bytes(p, 0x0100); /* RD only */
    // One question, followed by zero answer, authority and additional records.
    p = DNS_Spread2Bytes(p, 1);
    p = DNS_Spread2Bytes(p, 0);
    p = DNS_Spread2Bytes(p, 0);
    p = DNS_Spread2Bytes(p, 0);
    u32 nameLen = 0;
    // Four bytes are held back for the type and class written after the name. For "ab.c" the
    // message is 12 + 6 + 4 = 22 bytes long.
    if (dnsEncodeName(pszName, p, ulSize - DNS_HEADER_LEN - 4, &nameLen) != 0) {
        return DNS_ERR_HOST_NAME;
    }
    p += nameLen;
    p = DNS_Spread2Bytes(p, usQType);
    (void)DNS_Spread2Bytes(p, DNS_QCLASS_IN);
    *pulLen = DNS_HEADER_LEN + nameLen + 4;
    return 0;
}

u32 DNS_SrvBuildMsg(const char *pszName, u8 *pucBuf, u32 ulSize, u16 usId, u32 *pulLen)
{
    // Gives a short buffer its own code before DNS_BuildQuery can refuse it. At the minimum of 272
    // bytes, 256 remain for the encoded name.
    if (ulSize < DNS_SRV_QUERY_MIN) {
        return DNS_ERR_SRV_BUF_SMALL;
    }
    return DNS_BuildQuery(pszName, DNS_QTYPE_SRV, usId, pucBuf, ulSize, pulLen);
}

/* Same name ignoring ASCII case and one trailing dot on either side. */
u32 dnsNameEqual(const char *a, const char *b)
{
    size_t la = strlen(a);
    size_t lb = strlen(b);
    if (la > 0 && a[la - 1] == '.') {
        la--;
    }
    if (lb > 0 && b[lb - 1] == '.') {
        lb--;
    }
    // The lengths must match first; comparing la characters alone would accept "example.com"
    // against "example.com.au".
    return (la == lb && strncasecmp(a, b, la) == 0) ? 1u : 0u;
}

/* Header and question checks shared by both reply parsers. Leaves the reader
 * after the question; fills ANCOUNT, NSCOUNT, ARCOUNT. 0, 1 (bad reply) or
 * DNS_REPLY_NOT_OURS (another id or question: someone else's datagram). */
u32 dnsCheckHeadAndQuestion(tagDNS_READER *r, u16 usId, const char *pszQName, u16 usQType, u32 needQr,
                                   u16 *pusAn, u16 *pusNs, u16 *pusAr)
{
    u16 id = 0;
    u16 flags = 0;
    u16 qd = 0;
    if (DNS_ReadU16(r, &id) != 0 || DNS_ReadU16(r, &flags) != 0 || DNS_ReadU16(r, &qd) != 0 ||
        DNS_ReadU16(r, pusAn) != 0 || DNS_ReadU16(r, pusNs) != 0 || DNS_ReadU16(r, pusAr) != 0) {
        return 1;
    }
    // Comes before the flag checks, so a stray datagram with another id is dropped by the waits
    // even if it reports an error.
    if (id != usId) {
        return DNS_REPLY_NOT_OURS;
    }
    // With the right id, a nonzero response code, such as 3 for a name that does not exist, or an
    // empty answer section is a bad reply; the question is not compared then.
    if ((needQr && (flags & 0x8000u) == 0) || (flags & 0x000Fu) != 0 || *pusAn == 0 || qd != 1) {
        return 1;
    }
    char qname[DNS_NAME_MAX];
    u16 qtype = 0;
    u16 qclass = 0;
    if (DNS_ReadName(r, qname, sizeof(qname)) != 0 || DNS_ReadU16(r, &qtype) != 0 || DNS_ReadU16(r, &qclass) != 0) {
        return 1;
    }
    if (qtype != usQType || qclass != DNS_QCLASS_IN || !dnsNameEqual(qname, pszQName)) {
        return DNS_REPLY_NOT_OURS;
    }
    return 0;
}

// On entry *pulCount is the capacity of both pstAddrs and pulTtls; on success it is the number
// filled, with matching indexes.
u32 DNS_ParseAddrReply(const u8 *msg, u32 len, u16 usId, const char *pszQName, u16 usQType,
                       tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 *pulTtls)
{
    if (msg == nullptr || pszQName == nullptr || pstAddrs == nullptr || pulCount == nullptr || pulTtls == nullptr) {
        return 1;
    }
    tagDNS_READER r;
    DNS_ReaderInit(&r, msg, len);
    u16 an = 0;
    u16 ns = 0;
    u16 ar = 0;
    u32 head = dnsCheckHeadAndQuestion(&r, usId, pszQName, usQType, 1, &an, &ns, &ar);
    if (head != 0) {
        DNS_LOG(DNS_LOG_ERR, "parse head failed!\r\n");
        return head;
    }
    u32 cap = *pulCount;
    u32 n = 0;
    for (u32 i = 0; i < an && n < cap; i++) {
        u16 type = 0;
        u16 cls = 0;
        u32 ttl = 0;
        u16 rdlen = 0;
        tagDNS_READER rdata;
        // DNS_ReadSub moves r past the RDATA whatever the record type is, so a CNAME among the
        // answers is skipped and the next record still starts in the right place. A cut-off record
        // fails the whole reply and leaves *pulCount as it was.
        if (DNS_ReadRecordHead(&r, &type, &cls, &ttl, &rdlen) != DNS_RD_OK ||
            DNS_ReadSub(&r, rdlen, &rdata) != DNS_RD_OK) {
            return 1;
        }
        tagDNS_IP_ADDR *e = &pstAddrs[n];
        if (type == DNS_QTYPE_A && rdlen == 4) {
            // The length test above guarantees the four bytes. They are copied as they stand, so
            // ulIPv4 keeps network byte order.
            memset(e, 0, sizeof(*e));
            e->ulType = DNS_IP_TYPE_V4;
            (void)DNS_ReadBytes(&rdata, (u8 *)&e->uHost.ulIPv4, 4);
            pulTtls[n++] = ttl;
        } else if (type == DNS_QTYPE_AAAA && rdlen == 16) {
            memset(e, 0, sizeof(*e));
            e->ulType = DNS_IP_TYPE_V6;
            (void)DNS_ReadBytes(&rdata, e->uHost.aucIPv6, 16);
            pulTtls[n++] = ttl;
        }
    }
    // The zero count tells the caller that the answers were read without finding an address,
    // unlike the other failures, which do not touch it.
    if (n == 0) {
        *pulCount = 0;
        return 1;
    }
    *pulCount = n;
    return 0;
}

// On success the caller owns the open socket and passes the id on to DNS_Read to recognise the
// reply. Once the arguments are accepted, each failure leaves *plSock at -1 with nothing to close.
u32 DNS_Query(const char *pszName, u32 ulNameLen, const tagDNS_IP_ADDR *pstServer, u32 ulType, s32 *plSock,
              u16 *pusId)
{
    DNS_LOG(DNS_LOG_TRACE, "Entren DNS_Query");
    if (pszName == nullptr || pstServer == nullptr || plSock == nullptr || pusId == nullptr) {
        return DNS_ERR_PARAM;
    }
    *plSock = -1;
    DNS_LOG(DNS_LOG_TRACE, "DNS_Query pszName: %s", pszName);
    DNS_LOG(DNS_LOG_TRACE, "DNS_Query ulType: %d", (int)ulType);
    DNS_LOG(DNS_LOG_TRACE, "DNS_Query DnsSvr: %x", pstServer->uHost.ulIPv4);
    u32 ret = DNS_CreatSocketAndConnect(plSock, pstServer);
    if (ret != 0) {
        DNS_LOG(DNS_LOG_STEP, "DNS_CreatSocketAndConnect failed lRet: %x", ret);
        *plSock = -1;
        return ret;
    }
    // The query needs the name length plus 18: 12 for the header, 4 for type and class, 2 for the
    // encoding. A ulNameLen well below the real length ends in DNS_ERR_HOST_NAME, as
    // DNS_BuildQuery measures the text itself.
    u32 size = ulNameLen + 22u;
    u8 *buf = (u8 *)QOPA_MemMallocSetNull(size);
    if (buf == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "alloc memory failed!\r\n");
        QOPA_CloseSocket(*plSock);
        *plSock = -1;
        return DNS_ERR_NO_MEM;
    }
    u16 id = DNS_NewQueryId();
    u32 len = 0;
    // Any type other than DNS_IP_TYPE_V6 asks for A records.
    ret = DNS_BuildQuery(pszName, ulType == DNS_IP_TYPE_V6 ? DNS_QTYPE_AAAA : DNS_QTYPE_A, id, buf, size, &len);
    if (ret != 0) {
        QOPA_MemFree(buf);
        QOPA_CloseSocket(*plSock);
        *plSock = -1;
        return ret;
    }
    // No destination is given because the server address already went to
    // DNS_CreatSocketAndConnect.
    s32 sent = QOPA_SendTo(*plSock, buf, len, nullptr, 0);
    QOPA_MemFree(buf);
    if (sent < 0) {
        DNS_LOG(DNS_LOG_ERR, "send data failed!\r\n");
        QOPA_CloseSocket(*plSock);
        *plSock = -1;
        return DNS_ERR_SEND;
    }
    *pusId = id;
    return 0;
}

// Takes one datagram and neither waits with a deadline nor closes the socket; both are left to the
// caller, who can call again after DNS_REPLY_NOT_OURS.
u32 DNS_Read(s32 lSock, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 *pulTtls, u16 usId, const char *pszQName,
             u16 usQType)
{
    if (pstAddrs == nullptr || pulCount == nullptr || pulTtls == nullptr || *pulCount == 0) {
        return 1;
    }
    u8 *buf = (u8 *)QOPA_MemMalloc(DNS_RECV_MAX);
    if (buf == nullptr) {
        return 1;
    }
    s32 got = QOPA_RecvFrom(lSock, buf, DNS_RECV_MAX, nullptr, nullptr);
    // Must precede the cast to u32 below, which would turn a negative result into a huge length.
    if (got <= 0) {
        DNS_LOG(DNS_LOG_ERR, "recv data failed!\r\n");
        QOPA_MemFree(buf);
        return 1;
    }
    // The parser works on a copy of the capacity, so the caller's count changes only under the
    // condition below.
    u32 cap = *pulCount;
    u32 ret = DNS_ParseAddrReply(buf, (u32)got, usId, pszQName, usQType, pstAddrs, &cap, pulTtls);
    QOPA_MemFree(buf);
    // A zero capacity was refused at the top, so cap == 0 can only mean that the parser found no
    // address. After other failures *pulCount still holds the capacity, ready for another read.
    if (ret == 0 || (ret == 1 && cap == 0)) {
        *pulCount = cap;
    }
    return ret;
}
