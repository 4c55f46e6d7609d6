/* File caches: A, AAAA and SRV results kept in text files that start with
 * their limits. Every change writes a complete new file and renames it over
 * the old one, so a reader sees either version whole. Every byte read back is
 * treated as outside input: a line that does not parse is dropped. */
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/types.h>

#include "dns_internal.h"

// Stores DNS answers by name and looks them up again, pruning while it reads. Both kinds of cache
// work in two passes over one open stream: the first parses everything, counts what is valid and
// finds what has to go, then the stream is rewound past the header and the second copies the
// survivors into a rewrite. Positions counted in the first pass are used in the second, so both
// must skip exactly the same entries. Address records are single lines, while an SRV entry is a
// head line plus its target lines, handled as one group. A lookup changes the file only when it
// met something to drop.
#define DNS_NO_INDEX 0xFFFFFFFFu

// A record that never expires by its own TTL is still bounded by the file's maxtime; any other TTL
// is used as it stands, even when it is larger than maxtime.
static u32 dnsAgeLimit(u32 ulTtl, u32 ulMaxTime)
{
    return (ulTtl == DNS_TTL_FOREVER) ? ulMaxTime : ulTtl;
}

/* Opens a cache file and reads its header. DNS_CACHE_FILE_EMPTY when the file
 * does not exist or is empty (fp null then). */
static u32 dnsOpenCache(const char *pszPath, FILE **pfp, u32 *pulNum, u32 *pulTime)
{
    *pfp = fopen(pszPath, "r");
    if (*pfp == nullptr) {
        // Only a missing file counts as empty, which lets the setter create it. Any other failure,
        // such as a lack of permission, must not lead to a fresh file replacing the old one.
        return (errno == ENOENT) ? DNS_CACHE_FILE_EMPTY : DNS_ERR_FILE_OPEN;
    }
    // On success the stream is left at the first record and the caller has to close it. On any
    // other result, the empty file included, it is closed here and the caller gets null.
    u32 ret = DNS_CacheReadHeader(*pfp, pulNum, pulTime);
    if (ret != 0) {
        fclose(*pfp);
        *pfp = nullptr;
    }
    return ret;
}

/* Back to the first record: the start, then past the header again. */
static u32 dnsRewindPastHeader(FILE *fp)
{
    u32 num = 0;
    u32 time = 0;
    // The seek also clears the end-of-file state left by the first pass; without that the second
    // pass could stop at once.
    if (fseek(fp, 0, SEEK_SET) != 0) {
        return DNS_ERR_FILE_REWIND;
    }
    // The limits are read into locals and thrown away, since the callers already hold them from
    // the first read. Any header failure at this point is reported as a failed rewind.
    return (DNS_CacheReadHeader(fp, &num, &time) == 0) ? 0u : DNS_ERR_FILE_REWIND;
}

static u32 dnsWriteHeader(tagDNS_REWRITE *w, u32 ulNum, u32 ulTime)
{
    char head[DNS_LINE_MAX];
    // With two ten-digit numbers this is 40 characters plus the terminator. The returned length
    // leaves the terminator out, so no zero byte gets into the file.
    int n = yol_sprintf_s(head, sizeof(head), "maxnumber %u\nmaxtime %u\n", ulNum, ulTime);
    return DNS_RewriteWrite(w, head, (u32)n);
}

static u32 dnsCommitLogged(tagDNS_REWRITE *w)
{
    u32 ret = DNS_RewriteCommit(w);
    // Other commit results pass through unlogged. DNS_GetSrvFromFileCache logs
    // DNS_ERR_FILE_REPLACE itself.
    if (ret == DNS_ERR_FILE_WRITE) {
        DNS_LOG(DNS_LOG_ERR, "write cache file failed!\r\n");
    }
    return ret;
}

/* Ends a rewrite: aborted when ret tells of a failure, else committed. */
static u32 dnsFinishRewrite(tagDNS_REWRITE *w, u32 ret)
{
    // Every rewrite that was begun has to end here, also after a failed write or read, so callers
    // carry their error along in ret instead of returning early.
    if (ret != 0) {
        DNS_RewriteAbort(w);
        DNS_LOG(DNS_LOG_ERR, "write cache file failed!\r\n");
        return ret;
    }
    return dnsCommitLogged(w);
}

/* Starts a rewrite of the file; DNS_ERR_FILE_OPEN (logged) when it cannot. */
static u32 dnsBeginLogged(tagDNS_REWRITE *w, const char *pszPath, u32 ulTempKind)
{
    if (DNS_RewriteBegin(w, pszPath, ulTempKind) != 0) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    return 0;
}

/* The record to evict from a full file: the oldest stored before this
 * second, the first of equal ones. */
typedef struct tagDNS_OLDEST {
    u32 ulCount; /* records seen */
    u32 ulIdx;   /* DNS_NO_INDEX while none qualifies */
    u32 ulTime;
} tagDNS_OLDEST;

// Has to be called once for every valid record, in file order, because ulIdx is a position among
// valid records only. With now = 60 and times 50, 40, 40 it ends with ulIdx 1 and ulCount 3. A
// time equal to now or later never qualifies, but is still counted.
static void dnsOldestSee(tagDNS_OLDEST *o, u32 ulTime, u32 ulNow)
{
    if (ulTime < ulNow && (o->ulIdx == DNS_NO_INDEX || ulTime < o->ulTime)) {
        o->ulIdx = o->ulCount;
        o->ulTime = ulTime;
    }
    o->ulCount++;
}

/* ---- A and AAAA files ---- */

typedef struct tagDNS_FILE_RECORD {
    char szName[DNS_NAME_MAX];
    tagDNS_IP_ADDR stAddr;
    u32 ulTime;
    u32 ulTtl;
} tagDNS_FILE_RECORD;

/* "name address time ttl": 0, or 1 for a line of any other form. */
static u32 dnsParseIpRecord(const tagDNS_FILE_LINE *l, u32 ulType, tagDNS_FILE_RECORD *rec)
{
    /* a line without its LF was cut short: its last number cannot be trusted */
    if (l->ulLong || l->ulHasNul || !l->ulNewline) {
        return 1;
    }
    // The address is later handed to the caller as a whole structure, so nothing from the
    // previously parsed line may remain in it.
    memset(rec, 0, sizeof(*rec));
    tagDNS_TEXT_READER r;
    DNS_TextInit(&r, l->szText, l->ulLen);
    if (DNS_TextStr(&r, rec->szName, sizeof(rec->szName)) != 0) {
        return 1;
    }
    rec->stAddr.ulType = ulType;
    if (ulType == DNS_IP_TYPE_V4) {
        if (DNS_TextU32(&r, &rec->stAddr.uHost.ulIPv4) != 0) {
            return 1;
        }
    } else {
        char text[INET6_ADDRSTRLEN];
        if (DNS_TextStr(&r, text, sizeof(text)) != 0 ||
            QOPA_InetPton(AF_INET6, text, rec->stAddr.uHost.aucIPv6) != 1) {
            return 1;
        }
    }
    // The line must end after the TTL; extra fields make it invalid, and the next rewrite then
    // leaves it out.
    if (DNS_TextU32(&r, &rec->ulTime) != 0 || DNS_TextU32(&r, &rec->ulTtl) != 0 || DNS_TextDone(&r) != 0) {
        return 1;
    }
    return 0;
}

// pszLine must have room for DNS_LINE_MAX bytes. The current time is stamped here, and a record's
// age is later measured from it. The field order has to match dnsParseIpRecord.
u32 DNS_CreateCacheRecord(const char *pszName, char *pszLine, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr)
{
    if (pszLine == nullptr || pstAddr == nullptr || !DNS_CacheNameOk(pszName)) {
        return DNS_ERR_PARAM;
    }
    int n = -1;
    if (pstAddr->ulType == DNS_IP_TYPE_V4) {
        n = yol_sprintf_s(pszLine, DNS_LINE_MAX, "%s %u %u %u\n", pszName, pstAddr->uHost.ulIPv4, DNS_Now(), ulTtl);
    } else if (pstAddr->ulType == DNS_IP_TYPE_V6) {
        char text[INET6_ADDRSTRLEN];
        if (QOPA_InetNtop(AF_INET6, pstAddr->uHost.aucIPv6, text, sizeof(text)) == nullptr) {
            return DNS_ERR_ADDR_TO_TEXT;
        }
        n = yol_sprintf_s(pszLine, DNS_LINE_MAX, "%s %s %u %u\n", pszName, text, DNS_Now(), ulTtl);
    } else {
        return DNS_ERR_PARAM;
    }
    return (n < 0) ? DNS_ERR_LINE_TOO_LONG : 0u;
}

/* A new file: default limits and the first record. */
static u32 dnsCreateCacheFile(const char *pszPath, u32 ulTempKind, const char *pszFirst, u32 ulFirstLen)
{
    tagDNS_REWRITE w;
    if (dnsBeginLogged(&w, pszPath, ulTempKind) != 0) {
        return DNS_ERR_FILE_OPEN;
    }
    u32 ret = dnsWriteHeader(&w, DNS_CACHE_DEFAULT_RECORDS, DNS_CACHE_DEFAULT_TIME);
    if (ret == 0) {
        ret = DNS_RewriteWrite(&w, pszFirst, ulFirstLen);
    }
    return dnsFinishRewrite(&w, ret);
}

// Appends a record and evicts at most one. A record already stored for the same name is not
// replaced: a name may own several lines, and DNS_GetIpFromFileCache collects them all up to its
// limit.
u32 DNS_SetIpToFileCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr)
{
    if (pstAddr == nullptr || (pstAddr->ulType != DNS_IP_TYPE_V4 && pstAddr->ulType != DNS_IP_TYPE_V6)) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    char rec[DNS_LINE_MAX];
    // The line is built before any file is opened, so a bad name or address leaves the cache
    // untouched.
    u32 ret = DNS_CreateCacheRecord(pszName, rec, ulTtl, pstAddr);
    if (ret != 0) {
        return ret;
    }
    u32 type = pstAddr->ulType;
    const char *path = DNS_CacheFilePath(type);
    FILE *fp = nullptr;
    u32 num = 0;
    u32 maxTime = 0;
    ret = dnsOpenCache(path, &fp, &num, &maxTime);
    if (ret == DNS_CACHE_FILE_EMPTY) {
        return dnsCreateCacheFile(path, DNS_TEMP_FILE_RESOLV, rec, (u32)strlen(rec));
    }
    if (ret != 0) {
        if (ret == DNS_ERR_FILE_OPEN) {
            DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        }
        return ret;
    }
    /* count the records and find the one to evict should the file be full */
    u32 now = DNS_Now();
    tagDNS_OLDEST oldest = {0, DNS_NO_INDEX, 0};
    tagDNS_FILE_LINE l;
    tagDNS_FILE_RECORD r;
    while ((ret = DNS_FileReadWholeLine(fp, &l)) == 0) {
        if (dnsParseIpRecord(&l, type, &r) != 0) {
            continue;
        }
        dnsOldestSee(&oldest, r.ulTime, now);
    }
    // The read loop ends with 1 at the end of the file; any other value is a read error, and
    // rewriting from a partial count could lose records.
    if (ret != 1) {
        fclose(fp);
        return ret;
    }
    // More records than maxnumber are refused here. A later DNS_GetIpFromFileCache for the same
    // address type trims the surplus from the front, after which storing works again.
    if (oldest.ulCount > num) {
        fclose(fp);
        return DNS_ERR_FILE_FORMAT;
    }
    // DNS_NO_INDEX matches no position, so nothing is evicted while there is still room.
    u32 drop = DNS_NO_INDEX;
    if (oldest.ulCount == num) {
        if (oldest.ulIdx == DNS_NO_INDEX) {
            fclose(fp);
            return 0; /* all stored this second: nothing to make room with */
        }
        drop = oldest.ulIdx;
    }
    ret = dnsRewindPastHeader(fp);
    if (ret != 0) {
        fclose(fp);
        return ret;
    }
    tagDNS_REWRITE w;
    if (dnsBeginLogged(&w, path, DNS_TEMP_FILE_RESOLV) != 0) {
        fclose(fp);
        return DNS_ERR_FILE_OPEN;
    }
    // The limits found in the file are written back, so values set there survive each rewrite.
    ret = dnsWriteHeader(&w, num, maxTime);
    u32 idx = 0;
    u32 rd;
    while (ret == 0 && (rd = DNS_FileReadWholeLine(fp, &l)) == 0) {
        if (dnsParseIpRecord(&l, type, &r) != 0) {
            continue;
        }
        // idx advances only for lines that parse, as ulCount did in the first pass. With drop = 1
        // the lines at 0, 2, 3 and on are copied byte for byte and the one at 1 is left out.
        if (idx++ != drop) {
            ret = DNS_RewriteWrite(&w, l.szText, l.ulLen);
        }
    }
    // rd is looked at only when ret is 0, which means that the loop condition has set it. A read
    // error then aborts the rewrite, and the old file stays.
    if (ret == 0 && rd != 1) {
        ret = rd;
    }
    fclose(fp);
    if (ret == 0) {
        // The new record goes last. This keeps the file in order of storing, which the lookup
        // relies on when it trims surplus from the front.
        ret = DNS_RewriteWrite(&w, rec, (u32)strlen(rec));
    }
    return dnsFinishRewrite(&w, ret);
}

// The caller selects the file through pstAddrs[0].ulType and must provide room for DNS_MAX_ADDRS
// entries; pulCount is output only. It stays 0 on every failure after the parameter check, even if
// some entries of pstAddrs were already overwritten.
u32 DNS_GetIpFromFileCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_GetIpFromFileCache");
    if (pszName == nullptr || pstAddrs == nullptr || pulCount == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetIpFromFileCache param is null");
        return DNS_ERR_PARAM;
    }
    *pulCount = 0;
    // Saved now because the first address found overwrites pstAddrs[0].
    u32 type = pstAddrs[0].ulType;
    FILE *fp = nullptr;
    u32 num = 0;
    u32 maxTime = 0;
    u32 ret = (type == DNS_IP_TYPE_V4 || type == DNS_IP_TYPE_V6)
                  ? dnsOpenCache(DNS_CacheFilePath(type), &fp, &num, &maxTime)
                  : DNS_ERR_FILE_OPEN;
    if (ret == DNS_CACHE_FILE_EMPTY || ret == DNS_ERR_FILE_OPEN) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetIpFromFileCache DNS_OpenCacheFile failed");
        return DNS_ERR_FILE_OPEN;
    }
    if (ret != 0) {
        return ret;
    }
    u32 now = DNS_Now();
    u32 valid = 0;
    u32 bad = 0;
    u32 expired = 0;
    tagDNS_FILE_LINE l;
    tagDNS_FILE_RECORD r;
    while ((ret = DNS_FileReadWholeLine(fp, &l)) == 0) {
        if (dnsParseIpRecord(&l, type, &r) != 0) {
            bad++;
            continue;
        }
        valid++;
        // A record whose age equals its limit has expired: with TTL 300 it is served at age 299
        // and dropped at 300. The subtraction is unsigned, so a stored time ahead of the clock
        // gives a huge age. Only records of the requested name are checked; stale ones of other
        // names stay until they are looked up or evicted.
        if (strcmp(r.szName, pszName) == 0 && now - r.ulTime >= dnsAgeLimit(r.ulTtl, maxTime)) {
            expired++;
        }
    }
    if (ret != 1) {
        fclose(fp);
        return ret;
    }
    /* records beyond the limit (an edited file) go from the front, the oldest */
    u32 surplus = (valid > num) ? valid - num : 0;
    u32 changed = (bad != 0 || surplus != 0 || expired != 0) ? 1u : 0u;
    ret = dnsRewindPastHeader(fp);
    if (ret != 0) {
        fclose(fp);
        return ret;
    }
    tagDNS_REWRITE w;
    // w is set up only when something has to go; otherwise the second pass just collects addresses
    // and the file is not written.
    if (changed) {
        if (dnsBeginLogged(&w, DNS_CacheFilePath(type), DNS_TEMP_FILE_RESOLV) != 0) {
            fclose(fp);
            return DNS_ERR_FILE_OPEN;
        }
        ret = dnsWriteHeader(&w, num, maxTime);
    }
    u32 idx = 0;
    u32 n = 0;
    u32 sawExpired = 0;
    u32 rd;
    while (ret == 0 && (rd = DNS_FileReadWholeLine(fp, &l)) == 0) {
        if (dnsParseIpRecord(&l, type, &r) != 0) {
            continue;
        }
        // Surplus records are neither returned nor copied, even if they match the name and are
        // still fresh.
        u32 keep = (idx++ >= surplus) ? 1u : 0u;
        if (keep && strcmp(r.szName, pszName) == 0) {
            if (now - r.ulTime >= dnsAgeLimit(r.ulTtl, maxTime)) {
                keep = 0;
                sawExpired = 1;
            } else if (n < DNS_MAX_ADDRS) {
                pstAddrs[n++] = r.stAddr;
            }
        }
        if (keep && changed) {
            ret = DNS_RewriteWrite(&w, l.szText, l.ulLen);
        }
    }
    if (ret == 0 && rd != 1) {
        ret = rd;
    }
    fclose(fp);
    // Runs for a failed pass too, so that the rewrite is aborted. If the rewrite fails the lookup
    // fails with it, even when addresses were found.
    if (changed) {
        ret = dnsFinishRewrite(&w, ret);
    }
    if (ret != 0) {
        return ret;
    }
    if (n == 0) {
        // Tells a name whose records ran out from one that is not there. An expired record inside
        // the trimmed surplus does not count as seen.
        return sawExpired ? DNS_ERR_FILE_EXPIRED : DNS_ERR_NOT_IN_FILE;
    }
    *pulCount = n;
    DNS_LOG(DNS_LOG_TRACE, "get ip from cache success!!!\r\n");
    return 0;
}

/* ---- SRV file ---- */

u32 DNS_SrvTargetToStr(const tagDNS_SRV_TARGET *pstTarget, char *pszLine, u32 ulTtl)
{
    if (pstTarget == nullptr || pszLine == nullptr) {
        return DNS_ERR_PARAM;
    }
    /* the name comes from a reply: it must stay one token of one line */
    if (memchr(pstTarget->szName, '\0', sizeof(pstTarget->szName)) == nullptr ||
        !DNS_CacheNameOk(pstTarget->szName)) {
        return DNS_ERR_PARAM;
    }
    char text[INET6_ADDRSTRLEN];
    const char *ok = nullptr;
    if (pstTarget->stAddr.ulType == DNS_IP_TYPE_V6) {
        ok = QOPA_InetNtop(AF_INET6, pstTarget->stAddr.uHost.aucIPv6, text, sizeof(text));
    } else if (pstTarget->stAddr.ulType == DNS_IP_TYPE_V4) {
        ok = QOPA_InetNtop(AF_INET, &pstTarget->stAddr.uHost.ulIPv4, text, sizeof(text));
    }
    // The 39 covers everything but name and address: 4 for "tn: ", 15 for three 16-bit numbers, 1
    // for the type digit, 10 for the TTL, 7 separating spaces, the LF and the terminator. The null
    // test must come first, since text is not filled in otherwise.
    if (ok == nullptr || strlen(pstTarget->szName) + strlen(text) + 39u > DNS_LINE_MAX) {
        return DNS_ERR_LINE_TOO_LONG;
    }
    int n = yol_sprintf_s(pszLine, DNS_LINE_MAX, "tn: %s %u %u %u %u %s %u \n", pstTarget->szName,
                          (u32)pstTarget->usPriority, (u32)pstTarget->usWeight, (u32)pstTarget->usPort,
                          pstTarget->stAddr.ulType, text, ulTtl);
    return (n < 0) ? DNS_ERR_LINE_TOO_LONG : 0u;
}

static u32 dnsTextU16(tagDNS_TEXT_READER *r, u16 *out)
{
    u32 v = 0;
    // Out-of-range numbers are refused rather than cut down: 65536 would otherwise turn into 0.
    if (DNS_TextU32(r, &v) != 0 || v > 0xFFFFu) {
        return 1;
    }
    *out = (u16)v;
    return 0;
}

// Parses into a local and copies out only at the end, so the outputs are untouched on failure.
// Either output may be null, but a null pulTtl also changes the rule: the TTL is then optional,
// while a caller that asks for it needs it to be present.
static u32 dnsSrvParseTarget(const char *text, u32 len, tagDNS_SRV_TARGET *pstTarget, u32 *pulTtl)
{
    tagDNS_SRV_TARGET t;
    memset(&t, 0, sizeof(t));
    tagDNS_TEXT_READER r;
    DNS_TextInit(&r, text, len);
    u32 type = 0;
    char addr[INET6_ADDRSTRLEN];
    // Every type above DNS_IP_TYPE_V6 is refused here, as the code below treats whatever is not V4
    // as IPv6.
    if (DNS_TextKey(&r, "tn:") != 0 || DNS_TextStr(&r, t.szName, sizeof(t.szName)) != 0 ||
        dnsTextU16(&r, &t.usPriority) != 0 || dnsTextU16(&r, &t.usWeight) != 0 || dnsTextU16(&r, &t.usPort) != 0 ||
        DNS_TextU32(&r, &type) != 0 || type > DNS_IP_TYPE_V6 || DNS_TextStr(&r, addr, sizeof(addr)) != 0) {
        return DNS_ERR_FILE_FORMAT;
    }
    t.stAddr.ulType = type;
    s32 ok = (type == DNS_IP_TYPE_V4) ? QOPA_InetPton(AF_INET, addr, &t.stAddr.uHost.ulIPv4)
                                      : QOPA_InetPton(AF_INET6, addr, t.stAddr.uHost.aucIPv6);
    if (ok != 1) {
        return DNS_ERR_TEXT_TO_ADDR;
    }
    u32 ttl = 0;
    if (pulTtl != nullptr && DNS_TextU32(&r, &ttl) != 0) {
        return DNS_ERR_FILE_FORMAT;
    }
    // Without pulTtl the line may end after the address; if anything follows, it must be a number,
    // which is read and discarded.
    if (pulTtl == nullptr && DNS_TextDone(&r) != 0 && DNS_TextU32(&r, &ttl) != 0) {
        return DNS_ERR_FILE_FORMAT;
    }
    if (DNS_TextDone(&r) != 0) {
        return DNS_ERR_FILE_FORMAT;
    }
    if (pstTarget != nullptr) {
        *pstTarget = t;
    }
    if (pulTtl != nullptr) {
        *pulTtl = ttl;
    }
    return 0;
}

u32 DNS_SrvStrToTarget(const char *pszLine, tagDNS_SRV_TARGET *pstTarget, u32 *pulTtl)
{
    if (pszLine == nullptr) {
        return DNS_ERR_PARAM;
    }
    return dnsSrvParseTarget(pszLine, (u32)strlen(pszLine), pstTarget, pulTtl);
}

// Looks at the key alone, so a damaged or overlong target line still belongs to its group and
// makes that group invalid instead of being taken for a new head.
static u32 dnsIsTargetLine(const tagDNS_FILE_LINE *l)
{
    tagDNS_TEXT_READER r;
    DNS_TextInit(&r, l->szText, l->ulLen);
    return (DNS_TextKey(&r, "tn:") == 0) ? 1u : 0u;
}

/* One head line and the target lines after it, as found in the file. */
typedef struct tagDNS_SRV_GROUP {
    // lStart and lEnd are byte offsets in the stream the group was read from, with lEnd just past
    // its last target line. They mean nothing in a rewritten file.
    off_t lStart;
    off_t lEnd;
    char szName[DNS_NAME_MAX];
    u32 ulTime;
    u32 ulNum;
    u32 ulValid;
    u32 ulLimit; /* the group is valid while its age is at most this */
} tagDNS_SRV_GROUP;

/* Reads the group at the position: 0 (ulValid tells whether it parsed), 1 at
 * the end of the file, or a read error. Target lines without a head form an
 * invalid group of their own. */
static u32 dnsSrvReadGroup(FILE *fp, u32 ulMaxTime, tagDNS_SRV_GROUP *g)
{
    memset(g, 0, sizeof(*g));
    g->lStart = ftello(fp);
    if (g->lStart < 0) {
        return DNS_ERR_FILE_OPEN;
    }
    tagDNS_FILE_LINE l;
    u32 ret = DNS_FileReadWholeLine(fp, &l);
    if (ret != 0) {
        return ret;
    }
    u32 ok = 0;
    u32 count = 0;
    // A leading target line has no head, so ok stays 0 and the group can never be valid; the
    // target lines after it are swallowed as well.
    if (dnsIsTargetLine(&l)) {
        count = 1;
    } else if (!l.ulLong && !l.ulHasNul && l.ulNewline) {
        tagDNS_TEXT_READER r;
        DNS_TextInit(&r, l.szText, l.ulLen);
        ok = (DNS_TextStr(&r, g->szName, sizeof(g->szName)) == 0 && DNS_TextU32(&r, &g->ulTime) == 0 &&
              DNS_TextU32(&r, &g->ulNum) == 0 && DNS_TextDone(&r) == 0 && g->ulNum > 0)
                 ? 1u
                 : 0u;
    }
    // Start value for a minimum: the group lives only as long as its shortest-lived target. TTLs
    // of 300, 60 and 120 give a limit of 60.
    g->ulLimit = 0xFFFFFFFFu;
    for (;;) {
        // Remembered before each read because the end of a group shows only when the next head has
        // been read; the stream then goes back to that line for the next call.
        off_t pos = ftello(fp);
        if (pos < 0) {
            return DNS_ERR_FILE_OPEN;
        }
        ret = DNS_FileReadWholeLine(fp, &l);
        if (ret == 1) {
            break;
        }
        if (ret != 0) {
            return ret;
        }
        if (!dnsIsTargetLine(&l)) {
            if (fseeko(fp, pos, SEEK_SET) != 0) {
                return DNS_ERR_FILE_REWIND;
            }
            break;
        }
        count++;
        u32 ttl = 0;
        if (l.ulLong || l.ulHasNul || !l.ulNewline || dnsSrvParseTarget(l.szText, l.ulLen, nullptr, &ttl) != 0) {
            ok = 0;
        } else if (dnsAgeLimit(ttl, ulMaxTime) < g->ulLimit) {
            g->ulLimit = dnsAgeLimit(ttl, ulMaxTime);
        }
    }
    g->lEnd = ftello(fp);
    if (g->lEnd < 0) {
        return DNS_ERR_FILE_OPEN;
    }
    // The number in the head must match the target lines found. A head that says 3 followed by 2
    // targets, as after a cut-off file, makes the whole group invalid.
    g->ulValid = (ok && count == g->ulNum) ? 1u : 0u;
    return 0;
}

static u32 dnsSrvCopyGroup(tagDNS_REWRITE *w, FILE *fp, const tagDNS_SRV_GROUP *g)
{
    if (fseeko(fp, g->lStart, SEEK_SET) != 0) {
        return DNS_ERR_FILE_REWIND;
    }
    // The copy leaves the stream at lEnd, so the next dnsSrvReadGroup goes on with the following
    // group and needs no seek.
    return DNS_RewriteCopy(w, fp, (u64)(g->lEnd - g->lStart));
}

// Expects the stream at the start of the file and leaves it at the end, so callers rewind before
// reading groups again. A group count of -2 means an empty file, unlike 0, which means a header
// without valid groups.
u32 DNS_SrvCacheGetInfo(FILE *fp, u32 *pulMaxNumber, u32 *pulMaxTime, s32 *plGroups)
{
    if (fp == nullptr || pulMaxNumber == nullptr || pulMaxTime == nullptr || plGroups == nullptr) {
        return DNS_ERR_PARAM;
    }
    u32 ret = DNS_CacheReadHeader(fp, pulMaxNumber, pulMaxTime);
    if (ret == DNS_CACHE_FILE_EMPTY) {
        *plGroups = -2;
        return 0;
    }
    if (ret != 0) {
        return ret;
    }
    s32 groups = 0;
    tagDNS_SRV_GROUP g;
    while ((ret = dnsSrvReadGroup(fp, *pulMaxTime, &g)) == 0) {
        if (g.ulValid && groups < 0x7FFFFFFF) {
            groups++;
        }
    }
    if (ret != 1) {
        return ret;
    }
    *plGroups = groups;
    return 0;
}

static u32 dnsSrvWriteGroup(tagDNS_REWRITE *w, const char *pszHead, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum,
                            const u32 *pulTtls)
{
    u32 ret = DNS_RewriteWrite(w, pszHead, (u32)strlen(pszHead));
    for (u32 i = 0; ret == 0 && i < ulNum; i++) {
        char line[DNS_LINE_MAX];
        ret = DNS_SrvTargetToStr(&pstTargets[i], line, pulTtls[i]);
        if (ret == 0) {
            ret = DNS_RewriteWrite(w, line, (u32)strlen(line));
        }
    }
    return ret;
}

// Stores all targets of a name as one group, added at the end. Older groups of the same name are
// left alone; DNS_GetSrvFromFileCache takes the last one that is still fresh.
u32 DNS_SetSrvToFileCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum, const u32 *pulTtls)
{
    if (pstTargets == nullptr || pulTtls == nullptr || ulNum == 0 || !DNS_CacheNameOk(pszName)) {
        return DNS_ERR_PARAM;
    }
    /* every line must be writable before the file is touched */
    char line[DNS_LINE_MAX];
    for (u32 i = 0; i < ulNum; i++) {
        u32 r = DNS_SrvTargetToStr(&pstTargets[i], line, pulTtls[i]);
        if (r != 0) {
            return r;
        }
    }
    u32 now = DNS_Now();
    char head[DNS_LINE_MAX];
    if (yol_sprintf_s(head, sizeof(head), "%s %u %u\n", pszName, now, ulNum) < 0) {
        return DNS_ERR_LINE_TOO_LONG;
    }
    const char *path = DNS_CacheFilePath(DNS_CACHE_FILE_SRV);
    tagDNS_REWRITE w;
    // Opened directly and not through dnsOpenCache, because DNS_SrvCacheGetInfo reads the header
    // itself.
    FILE *fp = fopen(path, "r");
    if (fp == nullptr && errno != ENOENT) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    u32 num = 0;
    u32 maxTime = 0;
    // The same value that DNS_SrvCacheGetInfo gives for an empty file, so a missing file takes the
    // same path below.
    s32 groups = -2;
    u32 ret = 0;
    if (fp != nullptr) {
        ret = DNS_SrvCacheGetInfo(fp, &num, &maxTime, &groups);
        if (ret != 0) {
            fclose(fp);
            return ret;
        }
    }
    if (groups < 0) { /* no file, or one that lost everything */
        if (fp != nullptr) {
            fclose(fp);
        }
        if (dnsBeginLogged(&w, path, DNS_TEMP_FILE_SRV) != 0) {
            return DNS_ERR_FILE_OPEN;
        }
        ret = dnsWriteHeader(&w, DNS_CACHE_DEFAULT_RECORDS, DNS_CACHE_DEFAULT_TIME);
        if (ret == 0) {
            ret = dnsSrvWriteGroup(&w, head, pstTargets, ulNum, pulTtls);
        }
        return dnsFinishRewrite(&w, ret);
    }
    // As with addresses, an overfull file is refused here and trimmed by the next successful
    // lookup.
    if ((u32)groups > num) {
        fclose(fp);
        return DNS_ERR_SRV_FILE_FULL;
    }
    tagDNS_SRV_GROUP g;
    u32 drop = DNS_NO_INDEX;
    // The eviction pass runs only for a file that is exactly full, since the count above does not
    // remember which group is oldest.
    if ((u32)groups == num) {
        tagDNS_OLDEST oldest = {0, DNS_NO_INDEX, 0};
        ret = dnsRewindPastHeader(fp);
        while (ret == 0 && (ret = dnsSrvReadGroup(fp, maxTime, &g)) == 0) {
            if (g.ulValid) {
                dnsOldestSee(&oldest, g.ulTime, now);
            }
        }
        if (ret != 1) {
            fclose(fp);
            return ret;
        }
        if (oldest.ulIdx == DNS_NO_INDEX) {
            fclose(fp);
            return 0; /* every group stored this second: this one is not kept */
        }
        drop = oldest.ulIdx;
    }
    ret = dnsRewindPastHeader(fp);
    if (ret != 0) {
        fclose(fp);
        return ret;
    }
    if (dnsBeginLogged(&w, path, DNS_TEMP_FILE_SRV) != 0) {
        fclose(fp);
        return DNS_ERR_FILE_OPEN;
    }
    ret = dnsWriteHeader(&w, num, maxTime);
    u32 idx = 0;
    u32 rd = 1;
    while (ret == 0 && (rd = dnsSrvReadGroup(fp, maxTime, &g)) == 0) {
        // The validity test comes first so that idx counts valid groups only, just as dnsOldestSee
        // did. Invalid groups are dropped from the file along the way.
        if (g.ulValid && idx++ != drop) {
            ret = dnsSrvCopyGroup(&w, fp, &g);
        }
    }
    if (ret == 0 && rd != 1) {
        ret = rd;
    }
    fclose(fp);
    if (ret == 0) {
        ret = dnsSrvWriteGroup(&w, head, pstTargets, ulNum, pulTtls);
    }
    return dnsFinishRewrite(&w, ret);
}

// On entry pulCount holds the room in pstTargets and must not be 0; on success it holds the number
// filled in. Extra targets of the group are cut off without an error.
u32 DNS_GetSrvFromFileCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_GetSrvFromFileCache ");
    if (pszName == nullptr || pstTargets == nullptr || pulCount == nullptr || *pulCount == 0) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache param is null");
        return DNS_ERR_PARAM;
    }
    const char *path = DNS_CacheFilePath(DNS_CACHE_FILE_SRV);
    FILE *fp = fopen(path, "r");
    if (fp == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache open file: %s failed", path);
        return DNS_ERR_FILE_OPEN;
    }
    u32 num = 0;
    u32 maxTime = 0;
    s32 groups = 0;
    u32 ret = DNS_SrvCacheGetInfo(fp, &num, &maxTime, &groups);
    if (ret != 0) {
        fclose(fp);
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache DNS_SrvCacheGetInfo lRet: %x", ret);
        return ret;
    }
    if (groups < 0) {
        fclose(fp);
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache open file: %s failed", path);
        return DNS_ERR_FILE_OPEN;
    }
    u32 now = DNS_Now();
    u32 surplus = ((u32)groups > num) ? (u32)groups - num : 0;
    u32 changed = (surplus != 0) ? 1u : 0u;
    u32 found = 0;
    tagDNS_SRV_GROUP chosen;
    memset(&chosen, 0, sizeof(chosen));
    tagDNS_SRV_GROUP g;
    u32 idx = 0;
    ret = dnsRewindPastHeader(fp);
    while (ret == 0 && (ret = dnsSrvReadGroup(fp, maxTime, &g)) == 0) {
        if (!g.ulValid) {
            changed = 1;
            continue;
        }
        // idx has to advance for every valid group, whatever its name, so it is tested before the
        // name. With a surplus of 2, the groups at 0 and 1 are never candidates.
        if (idx++ < surplus || strcmp(g.szName, pszName) != 0) {
            continue;
        }
        // Here an age equal to the limit is still valid, unlike in the address files: with a limit
        // of 60 the group is served at age 60 and dropped at 61.
        if (now - g.ulTime > g.ulLimit) {
            changed = 1;
        } else {
            chosen = g; /* the newest valid group wins */
            found = 1;
        }
    }
    if (ret != 1) {
        fclose(fp);
        return ret;
    }
    if (changed) {
        tagDNS_REWRITE w;
        ret = dnsRewindPastHeader(fp);
        // A failed rewind skips the begin, so the plain return below has no rewrite to abort.
        if (ret == 0 && DNS_RewriteBegin(&w, path, DNS_TEMP_FILE_SRV) != 0) {
            fclose(fp);
            DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache open file: %s failed", DNS_TempFilePath(DNS_TEMP_FILE_SRV));
            return DNS_ERR_FILE_OPEN;
        }
        if (ret != 0) {
            fclose(fp);
            return ret;
        }
        ret = dnsWriteHeader(&w, num, maxTime);
        idx = 0;
        u32 rd = 1;
        while (ret == 0 && (rd = dnsSrvReadGroup(fp, maxTime, &g)) == 0) {
            if (!g.ulValid) {
                continue;
            }
            u32 keep = (idx++ >= surplus) ? 1u : 0u;
            // The same test as in the first pass with the same now, so the chosen group cannot be
            // judged expired here.
            if (keep && strcmp(g.szName, pszName) == 0 && now - g.ulTime > g.ulLimit) {
                keep = 0;
            }
            if (keep) {
                ret = dnsSrvCopyGroup(&w, fp, &g);
            }
        }
        if (ret == 0 && rd != 1) {
            ret = rd;
        }
        /* only the commit gives DNS_ERR_FILE_REPLACE */
        ret = dnsFinishRewrite(&w, ret);
        if (ret == DNS_ERR_FILE_REPLACE) {
            DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromFileCache DNS_CopyOneFileToAnother failed");
        }
        if (ret != 0) {
            fclose(fp);
            return ret;
        }
    }
    if (!found) {
        fclose(fp);
        *pulCount = 0;
        return DNS_ERR_NOT_IN_FILE;
    }
    /* the open stream still reads the version that was parsed above */
    u32 n = (chosen.ulNum < *pulCount) ? chosen.ulNum : *pulCount;
    tagDNS_FILE_LINE l;
    // Reads the head line only to step over it; the target lines follow directly.
    ret = (fseeko(fp, chosen.lStart, SEEK_SET) == 0) ? DNS_FileReadWholeLine(fp, &l) : DNS_ERR_FILE_REWIND;
    for (u32 i = 0; ret == 0 && i < n; i++) {
        ret = DNS_FileReadWholeLine(fp, &l);
        if (ret == 0) {
            // The TTL is not needed any more, as the group's age was checked through ulLimit.
            ret = dnsSrvParseTarget(l.szText, l.ulLen, &pstTargets[i], nullptr);
        }
    }
    fclose(fp);
    if (ret != 0) {
        *pulCount = 0;
        // A 1 is only the reader's end-of-file mark; inside a group that was counted before, it
        // means the data no longer fits.
        return (ret == 1) ? DNS_ERR_FILE_FORMAT : ret;
    }
    *pulCount = n;
    return 0;
}
