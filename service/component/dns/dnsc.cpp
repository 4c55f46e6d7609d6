/* Memory caches and the host lookup entry points. */
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <string.h>

#include "dns_internal.h"

// Keeps resolved addresses and service targets in in-memory lists, one list per record type, and
// answers host lookups from them before asking the resolver. An asynchronous lookup checks the
// lists under the global lock; what is missing goes to a detached worker thread, which resolves,
// stores the result and calls back. The synchronous lookup is built on the asynchronous one: it
// waits on a semaphore that the callback releases. Lists are created on first store, and expired
// records are dropped when a lookup for their name meets them. The lookup and cleaning paths hold
// the global lock around the shared cache pointers, while each cache has its own semaphore for its
// list.
tagDNS_CACHE *pstDNSCache = nullptr;
tagDNS_CACHE *pstDNSAAAACache = nullptr;
tagDNS_CACHE *pstDNSSRVCache = nullptr;

/* ---- cache records ---- */

static void dnsCacheLock(tagDNS_CACHE *c)
{
    if (QOPA_SemWait(&c->stLock) != 0) {
        DNS_LOG(DNS_LOG_ERR, "wait semaphore failed!\r\n");
    }
}

static void dnsCacheUnlock(tagDNS_CACHE *c)
{
    if (QOPA_SemPost(&c->stLock) != 0) {
        DNS_LOG(DNS_LOG_ERR, "post semaphore failed!\r\n");
    }
}

// Builds an empty cache for type 0, 1 or 2 and returns null for other types or on failure. A zero
// limit or time picks the default, so passing 0, 0 gives a cache with both defaults. The caller
// owns the result.
tagDNS_CACHE *DNS_CreateCache(u32 ulType, u32 ulMaxRecord, u32 ulMaxTime)
{
    if (ulType > 2) {
        return nullptr;
    }
    tagDNS_CACHE *c = (tagDNS_CACHE *)QOPA_MemMallocSetNull(sizeof(tagDNS_CACHE));
    if (c == nullptr) {
        return nullptr;
    }
    // The semaphore starts at 1, so the first wait passes and a second one blocks. It is not
    // recursive: a function that holds the cache must not call another that locks it.
    if (QOPA_SemInit(&c->stLock, 0, 1) != 0) {
        QOPA_MemFree(c);
        return nullptr;
    }
    c->ulType = ulType;
    c->ulMaxRecord = (ulMaxRecord == 0) ? DNS_CACHE_DEFAULT_RECORDS : ulMaxRecord;
    c->ulMaxTime = (ulMaxTime == 0) ? DNS_CACHE_DEFAULT_TIME : ulMaxTime;
    // The head is a sentinel in a circular list. An empty list is a head that points to itself, so
    // linking and unlinking need no null checks and every walk ends on reaching &stHead.
    c->stHead.pstNext = &c->stHead;
    c->stHead.pstPrev = &c->stHead;
    return c;
}

// Unlinks and frees one record. The item must already be linked and the caller must hold the cache
// lock. ulCount is left alone, because a record that failed halfway through being added was never
// counted; callers removing a counted record must lower it themselves.
static void dnsDestoryCacheItem(tagDNS_CACHE_ITEM *it)
{
    it->pstPrev->pstNext = it->pstNext;
    it->pstNext->pstPrev = it->pstPrev;
    QOPA_MemFree(it->pszName);
    // Address records carry no target or TTL arrays, and a failed service record may have only one
    // of them, so these pointers can be null here.
    QOPA_MemFree(it->pstTargets);
    QOPA_MemFree(it->pulTtls);
    QOPA_MemFree(it);
}

static void dnsDestoryCacheItemList(tagDNS_CACHE *c)
{
    while (c->stHead.pstNext != &c->stHead) {
        dnsDestoryCacheItem(c->stHead.pstNext);
    }
    c->ulCount = 0;
}

// Empties and frees a cache and clears the caller's pointer, so the next store finds null and
// creates a new cache. A null pointer or an already cleared one is accepted and does nothing.
void DNS_DestoryCache(tagDNS_CACHE **ppstCache)
{
    if (ppstCache == nullptr || *ppstCache == nullptr) {
        return;
    }
    tagDNS_CACHE *c = *ppstCache;
    dnsCacheLock(c);
    dnsDestoryCacheItemList(c);
    *ppstCache = nullptr;
    dnsCacheUnlock(c);
    (void)QOPA_SemDestroy(&c->stLock);
    QOPA_MemFree(c);
}

// Returns the address of the global pointer rather than the cache, so that a caller can create the
// cache in place. Type 2 gives null here; the service cache is reached through pstDNSSRVCache
// directly.
tagDNS_CACHE **DNS_GetCacheByType(u32 ulType)
{
    if (ulType == 0) {
        return &pstDNSCache;
    }
    if (ulType == 1) {
        return &pstDNSAAAACache;
    }
    return nullptr;
}

tagDNS_CACHE *dnsGetCacheByType(u32 ulType)
{
    tagDNS_CACHE **pp = DNS_GetCacheByType(ulType);
    return (pp == nullptr) ? nullptr : *pp;
}

// Counts stored records, not usable ones: expired records stay in the number until a lookup for
// their name removes them. A cache that does not exist yet counts as 0.
u32 DNS_CacheCount(u32 ulType)
{
    tagDNS_CACHE *c = (ulType == 2) ? pstDNSSRVCache : dnsGetCacheByType(ulType);
    return (c == nullptr) ? 0 : c->ulCount;
}

/* Evicts the oldest records until a store fits under the limit; of records
 * stored in the same second the one stored first goes first. */
static void dnsDelOldestRecord(tagDNS_CACHE *c)
{
    dnsCacheLock(c);
    // Uses >= so that one slot is free afterwards: with a limit of 3 and 3 records, one is evicted
    // and 2 remain. The second test stops the loop on an empty list, where pick would stay null.
    while (c->ulCount >= c->ulMaxRecord && c->stHead.pstPrev != &c->stHead) {
        tagDNS_CACHE_ITEM *pick = nullptr;
        // New records are linked at the head, so the walk starts at the tail, where the first
        // stored are. The strict < keeps the first one met on equal times: with times 100, 100,
        // 105 from the tail, the tail record is picked. Times are compared, not just positions, so
        // a clock that was set back is also handled.
        for (tagDNS_CACHE_ITEM *it = c->stHead.pstPrev; it != &c->stHead; it = it->pstPrev) {
            if (pick == nullptr || it->ulTime < pick->ulTime) {
                pick = it;
            }
        }
        dnsDestoryCacheItem(pick);
        c->ulCount--;
    }
    dnsCacheUnlock(c);
}

// Makes an unlinked record with its own copy of the name, stamped with the current time. Until it
// is linked it must not go to dnsDestoryCacheItem, which follows the neighbour pointers; hence the
// plain free on failure.
static tagDNS_CACHE_ITEM *dnsNewItem(const char *pszName)
{
    tagDNS_CACHE_ITEM *it = (tagDNS_CACHE_ITEM *)QOPA_MemMallocSetNull(sizeof(tagDNS_CACHE_ITEM));
    if (it == nullptr) {
        return nullptr;
    }
    size_t n = strlen(pszName) + 1;
    it->pszName = (char *)QOPA_MemMalloc(n);
    if (it->pszName == nullptr) {
        QOPA_MemFree(it);
        return nullptr;
    }
    memcpy(it->pszName, pszName, n);
    it->ulTime = DNS_Now();
    return it;
}

/* Locks c and links a new item for the name at its head; null, with c
 * unlocked again, when there is no memory. */
static tagDNS_CACHE_ITEM *dnsLockAndAddItem(tagDNS_CACHE *c, const char *pszName)
{
    dnsCacheLock(c);
    tagDNS_CACHE_ITEM *it = dnsNewItem(pszName);
    if (it == nullptr) {
        dnsCacheUnlock(c);
        return nullptr;
    }
    it->pstNext = c->stHead.pstNext;
    it->pstPrev = &c->stHead;
    c->stHead.pstNext->pstPrev = it;
    c->stHead.pstNext = it;
    return it;
}

// Stores one address as a new record without looking for an existing one of the same name. That is
// how a name comes to hold several addresses: one record for each.
static u32 dnsAddIPToCache(tagDNS_CACHE *c, const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr)
{
    tagDNS_CACHE_ITEM *it = dnsLockAndAddItem(c, pszName);
    if (it == nullptr) {
        return DNS_ERR_CACHE_CREATE;
    }
    // The cache's type, not pstAddr->ulType, decides which member of the address union is copied.
    if (c->ulType == 0) {
        it->stAddr.ulType = DNS_IP_TYPE_V4;
        it->stAddr.uHost.ulIPv4 = pstAddr->uHost.ulIPv4;
    } else if (c->ulType == 1) {
        it->stAddr.ulType = DNS_IP_TYPE_V6;
        memcpy(it->stAddr.uHost.aucIPv6, pstAddr->uHost.aucIPv6, 16);
    } else {
        // The item is already linked but not yet counted, so it is destroyed without lowering
        // ulCount.
        dnsDestoryCacheItem(it);
        dnsCacheUnlock(c);
        return DNS_ERR_ADDR_TYPE;
    }
    it->ulTtl = ulTtl;
    c->ulCount++;
    dnsCacheUnlock(c);
    return 0;
}

// Copies only the address bytes. pstAddr->ulType must be set beforehand, since it selects the
// union member to read and write.
u32 dnsSetCacheRecordToHost(const tagDNS_CACHE_ITEM *pstItem, tagDNS_IP_ADDR *pstAddr)
{
    if (pstItem == nullptr || pstAddr == nullptr) {
        return DNS_ERR_PARAM;
    }
    if (pstAddr->ulType == DNS_IP_TYPE_V4) {
        pstAddr->uHost.ulIPv4 = pstItem->stAddr.uHost.ulIPv4;
    } else if (pstAddr->ulType == DNS_IP_TYPE_V6) {
        memcpy(pstAddr->uHost.aucIPv6, pstItem->stAddr.uHost.aucIPv6, 16);
    } else {
        return DNS_ERR_ADDR_TYPE;
    }
    return 0;
}

u32 DNS_SetIpToMemCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr)
{
    if (pszName == nullptr || pstAddr == nullptr) {
        return DNS_ERR_PARAM;
    }
    // The address type doubles as the cache type. Any type other than 0 or 1 gives a null pp and
    // ends in DNS_ERR_ADDR_TYPE below, as does a cache that could not be created.
    tagDNS_CACHE **pp = DNS_GetCacheByType(pstAddr->ulType);
    if (pp != nullptr && *pp == nullptr) {
        *pp = DNS_CreateCache(pstAddr->ulType, 0, 0);
    }
    if (pp == nullptr || *pp == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "open file failed!\r\n");
        return DNS_ERR_ADDR_TYPE;
    }
    // Room is made before adding, because dnsDelOldestRecord and dnsAddIPToCache each take the
    // cache lock themselves.
    if ((*pp)->ulCount >= (*pp)->ulMaxRecord) {
        dnsDelOldestRecord(*pp);
    }
    return dnsAddIPToCache(*pp, pszName, ulTtl, pstAddr);
}

// A record is still good when its age equals its limit: stored at 100 with a TTL of 60, it is
// valid at 160 and expired at 161. maxTime counts only for DNS_TTL_FOREVER.
static u32 dnsExpired(u32 now, u32 stored, u32 ttl, u32 maxTime)
{
    // Unsigned subtraction stays right when the counter wraps. If the clock is set back before the
    // stored time, the age becomes huge and the record counts as expired.
    u32 age = now - stored;
    u32 limit = (ttl == DNS_TTL_FOREVER) ? maxTime : ttl;
    return age > limit ? 1u : 0u;
}

// Collects the live addresses of a name and removes its expired ones on the way.
// pstAddrs[0].ulType is an input that selects the cache, and the array must have room for
// DNS_MAX_ADDRS entries, because *pulCount is only written, not read as a capacity. When nothing
// is found, *pulCount keeps its old value.
u32 DNS_GetIpFromMemCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_GetIpFromMemCache");
    if (pszName == nullptr || pstAddrs == nullptr || pulCount == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetIpFromMemCache param is null");
        return DNS_ERR_PARAM;
    }
    tagDNS_CACHE *c = dnsGetCacheByType(pstAddrs[0].ulType);
    if (c == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "dnsGetCacheByType failed");
        return DNS_ERR_ADDR_TYPE;
    }
    u32 now = DNS_Now();
    u32 n = 0;
    dnsCacheLock(c);
    // Walking from the head returns the newest records first: addresses stored as A then B come
    // back as B, A.
    tagDNS_CACHE_ITEM *it = c->stHead.pstNext;
    while (it != &c->stHead && n < DNS_MAX_ADDRS) {
        // The successor is saved first, because the record may be freed below.
        tagDNS_CACHE_ITEM *next = it->pstNext;
        if (strcmp(it->pszName, pszName) == 0) {
            if (dnsExpired(now, it->ulTime, it->ulTtl, c->ulMaxTime)) {
                dnsDestoryCacheItem(it);
                c->ulCount--;
            } else {
                // This clears the requested type in entry 0 too, so the type is restored from the
                // cache before dnsSetCacheRecordToHost reads it.
                memset(&pstAddrs[n], 0, sizeof(pstAddrs[n]));
                pstAddrs[n].ulType = c->ulType;
                (void)dnsSetCacheRecordToHost(it, &pstAddrs[n]);
                n++;
            }
        }
        it = next;
    }
    dnsCacheUnlock(c);
    if (n == 0) {
        return DNS_ERR_NOT_CACHED;
    }
    *pulCount = n;
    return 0;
}

// Stores all targets of a name as one record, with pulTtls running parallel to pstTargets: entry i
// of one belongs to entry i of the other. Both arrays are copied, so the caller keeps its own.
static u32 dnsAddSRVToCache(tagDNS_CACHE *c, const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum,
                            const u32 *pulTtls)
{
    if (pszName == nullptr || pstTargets == nullptr || pulTtls == nullptr || ulNum == 0) {
        return DNS_ERR_PARAM;
    }
    tagDNS_CACHE_ITEM *it = dnsLockAndAddItem(c, pszName);
    if (it == nullptr) {
        return DNS_ERR_CACHE_CREATE;
    }
    it->pstTargets = (tagDNS_SRV_TARGET *)QOPA_MemMalloc((size_t)ulNum * sizeof(tagDNS_SRV_TARGET));
    it->pulTtls = (u32 *)QOPA_MemMalloc((size_t)ulNum * sizeof(u32));
    // Both allocations are checked together; the destroy call releases whichever succeeded along
    // with the name.
    if (it->pstTargets == nullptr || it->pulTtls == nullptr) {
        dnsDestoryCacheItem(it);
        dnsCacheUnlock(c);
        return DNS_ERR_NO_MEM;
    }
    memcpy(it->pstTargets, pstTargets, (size_t)ulNum * sizeof(tagDNS_SRV_TARGET));
    memcpy(it->pulTtls, pulTtls, (size_t)ulNum * sizeof(u32));
    it->ulTargetNum = ulNum;
    c->ulCount++;
    dnsCacheUnlock(c);
    return 0;
}

u32 DNS_SetSrvToMemCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum, const u32 *pulTtls)
{
    if (pstDNSSRVCache == nullptr) {
        pstDNSSRVCache = DNS_CreateCache(2, 0, 0);
        if (pstDNSSRVCache == nullptr) {
            return DNS_ERR_CACHE_CREATE;
        }
    }
    if (pstDNSSRVCache->ulCount >= pstDNSSRVCache->ulMaxRecord) {
        dnsDelOldestRecord(pstDNSSRVCache);
    }
    return dnsAddSRVToCache(pstDNSSRVCache, pszName, pstTargets, ulNum, pulTtls);
}

// Returns the targets of the newest complete record for the name. Unlike the address lookup,
// *pulCount is an input here, the capacity of pstTargets, and becomes the number copied.
u32 DNS_GetSrvFromMemCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_GetSrvFromMemCache ");
    if (pszName == nullptr || pstTargets == nullptr || pulCount == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromMemCache param is invalid");
        return DNS_ERR_PARAM;
    }
    tagDNS_CACHE *c = pstDNSSRVCache;
    if (c == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_GetSrvFromMemCache pstCacheHead is null");
        return DNS_ERR_CACHE_CREATE;
    }
    u32 now = DNS_Now();
    dnsCacheLock(c);
    tagDNS_CACHE_ITEM *it = c->stHead.pstNext;
    while (it != &c->stHead) {
        tagDNS_CACHE_ITEM *next = it->pstNext;
        if (strcmp(it->pszName, pszName) == 0) {
            u32 valid = 0;
            for (u32 i = 0; i < it->ulTargetNum; i++) {
                if (!dnsExpired(now, it->ulTime, it->pulTtls[i], c->ulMaxTime)) {
                    valid++;
                }
            }
            // A record is used whole or not at all. With TTLs 60, 300 and 300 at age 61, valid is
            // 2 of 3, so the record is dropped and the walk goes on to older records of the same
            // name.
            if (valid == it->ulTargetNum) {
                // Targets beyond the caller's capacity are left out without an error: 5 stored and
                // room for 3 gives 3.
                u32 n = (it->ulTargetNum < *pulCount) ? it->ulTargetNum : *pulCount;
                memcpy(pstTargets, it->pstTargets, (size_t)n * sizeof(tagDNS_SRV_TARGET));
                *pulCount = n;
                dnsCacheUnlock(c);
                return 0;
            }
            dnsDestoryCacheItem(it);
            c->ulCount--;
        }
        it = next;
    }
    dnsCacheUnlock(c);
    return DNS_ERR_SRV_NO_TARGET;
}

// The four functions from here on pass straight through to the memory cache and add no locking, so
// callers that share the caches hold the global lock.
u32 DNS_SetIpToCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr)
{
    return DNS_SetIpToMemCache(pszName, ulTtl, pstAddr);
}

u32 DNS_GetIpFromCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount)
{
    return DNS_GetIpFromMemCache(pszName, pstAddrs, pulCount);
}

u32 DNS_SetSrvToCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum, const u32 *pulTtls)
{
    return DNS_SetSrvToMemCache(pszName, pstTargets, ulNum, pulTtls);
}

u32 DNS_GetSrvFromCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount)
{
    return DNS_GetSrvFromMemCache(pszName, pstTargets, pulCount);
}

void QUV_NETB_DnsCleanBuffer(void)
{
    // The global lock keeps lookups and workers from using a cache pointer while the caches behind
    // it are freed.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    DNS_LOG(DNS_LOG_TRACE, "Entren QUV_NETB_DnsCleanBuffer");
    DNS_DestoryCache(&pstDNSCache);
    DNS_DestoryCache(&pstDNSAAAACache);
    DNS_LOG(DNS_LOG_TRACE, "Out QUV_NETB_DnsCleanBuffer");
    dnsGuard.Unlock();
}

/* ---- asynchronous host lookup ---- */

typedef struct tagDNS_ASYN_RESOLVE {
    tagDNS_HOST_NAME stHostName;
    char szName[DNS_NAME_MAX];
    u32 ulTimeOut;
    PFN_DNS_IP_RESOLVE_CB pfnCallback;
    void *pvUserData;
    // Number of addresses in astPre that the caller already found in the cache for one family,
    // when only the other family still has to be resolved.
    u32 ulPreCount;
    tagDNS_IP_ADDR astPre[DNS_MAX_ADDRS];
} tagDNS_ASYN_RESOLVE;

// Resolves one request, stores the addresses and reports. Each way out calls the callback exactly
// once, failures included; the synchronous lookup relies on this, as it would otherwise wait
// forever.
static void *DNS_AsynResolveThread(void *pvArg)
{
    tagDNS_ASYN_RESOLVE req = *(tagDNS_ASYN_RESOLVE *)pvArg;
    /* the worker owns the request: take a copy and free it before the
     * callback, so the callback is the worker's last touch of shared state */
    QOPA_MemFree(pvArg);
    // The copied pointer still refers to the name inside the freed request, so it is turned to the
    // copy's own buffer.
    req.stHostName.pszName = req.szName;
    DNS_LOG(DNS_LOG_TRACE, "Entren DNS_AsynResolveThread");
    // No thread joins the worker, so it detaches itself to have its resources released when it
    // ends.
    if (QOPA_PthreadDetach(QOPA_PthreadSelf()) != 0) {
        DNS_LOG(DNS_LOG_ERR, "set thread to be detached failed!\r\n");
        (void)req.pfnCallback(DNS_ERR_THREAD_DETACH, req.szName, nullptr, 0, req.pvUserData);
        return nullptr;
    }
    DNS_LOG(DNS_LOG_TRACE, "pstAsynResolve->stHostName.ulType: %d", (int)req.stHostName.ulType);
    tagDNS_IP_ADDR addrs[DNS_MAX_ADDRS];
    u32 ttls[DNS_MAX_ADDRS];
    memset(addrs, 0, sizeof(addrs));
    memset(ttls, 0, sizeof(ttls));
    u32 count = 0;
    u32 ret = 0;
    if (req.stHostName.ulType == DNS_SEARCH_BOTH) {
        tagDNS_HOST_NAME q = {DNS_SEARCH_A, req.szName};
        u32 c4 = DNS_MAX_ADDRS;
        u32 r4 = DNS_Resolve(&q, addrs, &c4, req.ulTimeOut, ttls);
        DNS_LOG(DNS_LOG_TRACE, "DNS_Resolve ulIpv4Ret: %d ulIpv4Count: %d", (int)r4, (int)c4);
        // A failed query may leave any count behind, so it is set to 0 before it is used as an
        // offset and in the sum.
        if (r4 != 0) {
            c4 = 0;
        }
        // IPv6 answers go right behind the IPv4 ones and get only the slots left over. If IPv4
        // filled the array, the second query is skipped; r6 then keeps its error, which does no
        // harm because r4 is 0.
        u32 c6 = DNS_MAX_ADDRS - c4;
        u32 r6 = DNS_ERR_PARAM;
        if (c6 > 0) {
            q.ulType = DNS_SEARCH_AAAA;
            r6 = DNS_Resolve(&q, addrs + c4, &c6, req.ulTimeOut, ttls + c4);
            DNS_LOG(DNS_LOG_TRACE, "DNS_Resolve ulIpv6Ret: %d ulIpv6Count: %d", (int)r6, (int)c6);
        }
        if (r6 != 0) {
            c6 = 0;
        }
        count = c4 + c6;
        // One family is enough for success. Only when both fail is an error reported, and it is
        // the IPv4 one.
        ret = (r4 != 0 && r6 != 0) ? r4 : 0;
    } else {
        count = DNS_MAX_ADDRS;
        ret = DNS_Resolve(&req.stHostName, addrs, &count, req.ulTimeOut, ttls);
        DNS_LOG(DNS_LOG_TRACE, "DNS_Resolve ulRet: %d ulIpCount: %d", (int)ret, (int)count);
    }
    if (ret != 0 || count == 0) {
        // Addresses already taken from the cache still make the lookup a success, even though the
        // other family gave nothing.
        if (req.ulPreCount > 0) {
            (void)req.pfnCallback(0, req.szName, req.astPre, req.ulPreCount, req.pvUserData);
        } else {
            (void)req.pfnCallback(ret != 0 ? ret : DNS_ERR_PARSE, req.szName, nullptr, 0, req.pvUserData);
        }
        return nullptr;
    }
    // All addresses of one answer share the smallest TTL, so they expire together: TTLs of 300 and
    // 60 are both stored as 60. With separate TTLs a later lookup could return only part of the
    // set as if it were complete.
    u32 minTtl = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; i++) {
        if (ttls[i] < minTtl) {
            minTtl = ttls[i];
        }
    }
    YolLockGuard dnsGuard(DNS_GlobalLock());
    for (u32 i = 0; i < count; i++) {
        u32 r = DNS_SetIpToMemCache(req.szName, minTtl, &addrs[i]);
        if (r != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_AsynResolveThread  DNS_SetIpToCache failed");
            dnsGuard.Unlock();
            (void)req.pfnCallback(r, req.szName, nullptr, 0, req.pvUserData);
            return nullptr;
        }
    }
    // The lock is released before the callback runs, so the callback can start another lookup,
    // which takes the same lock.
    dnsGuard.Unlock();
    u32 total = req.ulPreCount;
    // Fresh addresses follow the cached ones, and those that no longer fit are left out.
    for (u32 i = 0; i < count && total < DNS_MAX_ADDRS; i++) {
        req.astPre[total++] = addrs[i];
    }
    (void)req.pfnCallback(0, req.szName, req.astPre, total, req.pvUserData);
    return nullptr;
}

// Looks a name up and reports through pfnCallback. A return of 0 means the callback is called
// once: on this thread before returning if the cache had the answer, else later on the worker. Any
// other return means it is not called. The address array passed to it lives on a stack, so the
// callback must copy what it wants to keep.
u32 QUV_NETB_DnsGetIpByAsynResolve(const char *pszHostName, u32 ulSearchType, u32 ulTimeOutSec,
                                   PFN_DNS_IP_RESOLVE_CB pfnCallback, void *pvUserData)
{
    DNS_LOG(DNS_LOG_TRACE, "Entren QUV_NETB_DnsGetIpByAsynResolve");
    DNS_LOG(DNS_LOG_TRACE, "pszHostName: %s", pszHostName == nullptr ? "" : pszHostName);
    DNS_LOG(DNS_LOG_TRACE, "ulSearchType: %d", (int)ulSearchType);
    DNS_LOG(DNS_LOG_TRACE, "ulTimeOutSec: %d", (int)ulTimeOutSec);
    // The signed cast turns away timeouts of 0x80000000 and above.
    if (ulSearchType > DNS_SEARCH_BOTH || (s32)ulTimeOutSec < 0 || pszHostName == nullptr || pfnCallback == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return DNS_ERR_PARAM;
    }
    if (dnsCheckHostName(pszHostName) != 0) {
        return DNS_ERR_HOST_NAME;
    }
    tagDNS_IP_ADDR found[DNS_MAX_ADDRS];
    u32 preCount = 0;
    u32 askType = ulSearchType;
    YolLockGuard dnsGuard(DNS_GlobalLock());
    if (ulSearchType != DNS_SEARCH_BOTH) {
        memset(found, 0, sizeof(found));
        // For a single family the search type doubles as the cache type that DNS_GetIpFromMemCache
        // reads from entry 0.
        found[0].ulType = ulSearchType;
        u32 n = 0;
        if (DNS_GetIpFromCache(pszHostName, found, &n) == 0) {
            DNS_LOG(DNS_LOG_TRACE, "DNS_GetIpFromCache Success ulFindCount:%d", (int)n);
            dnsGuard.Unlock();
            (void)pfnCallback(0, pszHostName, found, n, pvUserData);
            return 0;
        }
    } else {
        tagDNS_IP_ADDR v4[DNS_MAX_ADDRS];
        tagDNS_IP_ADDR v6[DNS_MAX_ADDRS];
        memset(v4, 0, sizeof(v4));
        memset(v6, 0, sizeof(v6));
        // v4[0].ulType stays 0 from the memset, which selects the IPv4 cache; only the IPv6 array
        // needs its type set.
        v6[0].ulType = DNS_IP_TYPE_V6;
        u32 n4 = 0;
        u32 n6 = 0;
        u32 r4 = DNS_GetIpFromCache(pszHostName, v4, &n4);
        DNS_LOG(DNS_LOG_TRACE, "DNS_GetIpFromCache lRes: %x Count %d", r4, (int)n4);
        u32 r6 = DNS_GetIpFromCache(pszHostName, v6, &n6);
        DNS_LOG(DNS_LOG_TRACE, "DNS_GetIpFromCache ulRetIpv6: %x Count %d", r6, (int)n6);
        if (r4 == 0 && r6 == 0) {
            dnsGuard.Unlock();
            memcpy(found, v4, n4 * sizeof(tagDNS_IP_ADDR));
            u32 total = n4;
            for (u32 i = 0; i < n6 && total < DNS_MAX_ADDRS; i++) {
                found[total++] = v6[i];
            }
            (void)pfnCallback(0, pszHostName, found, total, pvUserData);
            return 0;
        }
        // With just one family cached, its addresses are kept aside and only the other family is
        // asked for. With neither cached, askType stays DNS_SEARCH_BOTH and preCount 0.
        if (r4 == 0) {
            askType = DNS_SEARCH_AAAA;
            memcpy(found, v4, n4 * sizeof(tagDNS_IP_ADDR));
            preCount = n4;
        } else if (r6 == 0) {
            askType = DNS_SEARCH_A;
            memcpy(found, v6, n6 * sizeof(tagDNS_IP_ADDR));
            preCount = n6;
        }
    }
    dnsGuard.Unlock();
    tagDNS_ASYN_RESOLVE *req = (tagDNS_ASYN_RESOLVE *)QOPA_MemMallocSetNull(sizeof(tagDNS_ASYN_RESOLVE));
    if (req == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "alloc memory failed!\r\n");
        return DNS_ERR_CACHE_CREATE;
    }
    req->stHostName.ulType = askType;
    (void)yol_strcpy_s(req->szName, sizeof(req->szName), pszHostName);
    req->stHostName.pszName = req->szName;
    req->ulTimeOut = ulTimeOutSec;
    req->pfnCallback = pfnCallback;
    req->pvUserData = pvUserData;
    req->ulPreCount = preCount;
    if (preCount > 0) {
        memcpy(req->astPre, found, preCount * sizeof(tagDNS_IP_ADDR));
    }
    QOPA_PTHREAD_T th;
    // Once the thread is created, the request belongs to the worker, which frees it; it must not
    // be touched here again. Only a failed create leaves it to be freed here.
    if (QOPA_PthreadCreate(&th, nullptr, DNS_AsynResolveThread, req) != 0) {
        QOPA_MemFree(req);
        DNS_LOG(DNS_LOG_ERR, "create thread failed!\r\n");
        return DNS_ERR_THREAD_CREATE;
    }
    return 0;
}

/* ---- synchronous host lookup ---- */

typedef struct tagDNS_SYN_RESULT {
    tagDNS_IP_ADDR astAddrs[DNS_MAX_ADDRS];
    // -1 while no callback has run, then the number of addresses, 0 on failure.
    s32 lIpNum;
    u32 lRet;
    QOPA_SEM_T *pstSem; /* the call's semaphore, on the caller's stack */
} tagDNS_SYN_RESULT;

// Callback of the synchronous lookup. It copies the addresses, because the array it is given ends
// with the callback, and releases the semaphore last: from then on the waiting thread may return
// and res may no longer exist.
static u32 DNS_AsynCallback(u32 ulResult, const char *pszHostName, tagDNS_IP_ADDR *pstAddrs, u32 ulCount,
                            void *pvUserData)
{
    (void)pszHostName;
    tagDNS_SYN_RESULT *res = (tagDNS_SYN_RESULT *)pvUserData;
    if (ulResult != 0 || ulCount == 0 || pstAddrs == nullptr) {
        res->lIpNum = 0;
        res->lRet = (ulResult != 0) ? ulResult : DNS_ERR_PARSE;
    } else {
        u32 n = (ulCount > DNS_MAX_ADDRS) ? DNS_MAX_ADDRS : ulCount;
        for (u32 i = 0; i < n; i++) {
            DNS_TransferIpAddr(&res->astAddrs[i], &pstAddrs[i]);
        }
        res->lIpNum = (s32)n;
        res->lRet = 0;
    }
    (void)DNS_UnLock(res->pstSem);
    return 0;
}

/* Runs one asynchronous lookup and waits for its callback. */
static u32 dnsSynOne(const char *pszHostName, u32 ulType, tagDNS_SYN_RESULT *res)
{
    // The fields are reset before the lookup starts, because the callback may already run inside
    // the call below.
    memset(res->astAddrs, 0, sizeof(res->astAddrs));
    res->lIpNum = -1;
    res->lRet = 0;
    (void)DNS_Lock(res->pstSem);
    // The semaphore was taken just before, so the wait after this call passes only once the
    // callback has released it. For a cached answer that has already happened. On an error no
    // callback comes, so the semaphore is released here to leave it free for the next use.
    u32 ret = QUV_NETB_DnsGetIpByAsynResolve(pszHostName, ulType, 5, DNS_AsynCallback, res);
    if (ret != 0) {
        (void)DNS_UnLock(res->pstSem);
        return ret;
    }
    (void)DNS_Lock(res->pstSem);
    (void)DNS_UnLock(res->pstSem);
    return 0;
}

// Blocks until the lookup is done. *pulCount is the capacity on entry and the number of addresses
// on return; it must not be 0, and it is set to 0 on failures after the parameter check.
u32 QUV_NETB_DnsGetIpBySynResolve(const char *pszHostName, u32 ulSearchType, tagDNS_IP_ADDR *pstAddrs,
                                  u32 *pulCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_DnsGetIpBySynResolve");
    DNS_LOG(DNS_LOG_TRACE, "pszHostName: %s", pszHostName == nullptr ? "" : pszHostName);
    DNS_LOG(DNS_LOG_TRACE, "ulSearchType: %d", (int)ulSearchType);
    if (pszHostName == nullptr || pstAddrs == nullptr || pulCount == nullptr || *pulCount == 0 ||
        ulSearchType > DNS_SEARCH_BOTH) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return DNS_ERR_PARAM;
    }
    QOPA_SEM_T sem;
    tagDNS_SYN_RESULT res;
    res.pstSem = &sem;
    if (DNS_InitLock(&sem) != 0) {
        *pulCount = 0;
        return DNS_ERR_LOCK;
    }
    u32 ret = 0;
    if (ulSearchType != DNS_SEARCH_BOTH) {
        ret = dnsSynOne(pszHostName, ulSearchType, &res);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetIpByAsynResolve  lRet: %x", ret);
        } else {
            DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetIpByAsynResolve Success stResult.lIpNum: %d", (int)res.lIpNum);
        }
    } else {
        // Both families are asked for one after the other, sharing one semaphore. An A lookup that
        // could not be started ends the call, but one that ran and found nothing only leaves its
        // code in res.lRet, and AAAA is still tried.
        ret = dnsSynOne(pszHostName, DNS_SEARCH_A, &res);
        if (ret != 0) {
            DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetIpByAsynResolve A lRet: %x", ret);
        } else {
            DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetIpByAsynResolve A Success stResult.lIpNum: %d", (int)res.lIpNum);
            tagDNS_SYN_RESULT res6;
            res6.pstSem = &sem;
            ret = dnsSynOne(pszHostName, DNS_SEARCH_AAAA, &res6);
            if (ret != 0) {
                DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetIpByAsynResolve AAAA lRet: %x", ret);
            } else {
                DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetIpByAsynResolve AAAA Success stResultIpv6.lIpNum: %d",
                        (int)res6.lIpNum);
                u32 total = (res.lIpNum > 0) ? (u32)res.lIpNum : 0;
                for (s32 i = 0; i < res6.lIpNum && total < DNS_MAX_ADDRS; i++) {
                    res.astAddrs[total++] = res6.astAddrs[i];
                }
                // IPv4 gave nothing but IPv6 did, so the IPv4 error no longer applies.
                if (res.lIpNum <= 0 && total > 0) {
                    res.lRet = 0;
                }
                res.lIpNum = (s32)total;
            }
        }
    }
    (void)DNS_DestoryLock(&sem);
    if (ret != 0) {
        *pulCount = 0;
        return ret;
    }
    DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetIpBySynResolve stResult.lIpNum: %d", (int)res.lIpNum);
    if (res.lIpNum <= 0) {
        *pulCount = 0;
        return res.lRet;
    }
    // Never writes past the caller's array: 3 addresses found with room for 2 gives 2, and
    // *pulCount becomes 2.
    u32 n = ((u32)res.lIpNum < *pulCount) ? (u32)res.lIpNum : *pulCount;
    for (u32 i = 0; i < n; i++) {
        DNS_TransferIpAddr(&pstAddrs[i], &res.astAddrs[i]);
    }
    *pulCount = n;
    return 0;
}

static void dnsAddrToText(const tagDNS_IP_ADDR *a, char *out, u32 size)
{
    if (a->ulType == DNS_IP_TYPE_V6) {
        (void)QOPA_InetNtop(AF_INET6, a->uHost.aucIPv6, out, size);
    } else if (a->ulType == DNS_IP_TYPE_V4) {
        (void)QOPA_InetNtop(AF_INET, &a->uHost.ulIPv4, out, size);
    } else {
        DNS_LOG(DNS_LOG_ERR, "UNKNOW ip type");
    }
}

// Same lookup with the addresses returned as text. The binary results go to a temporary array of
// the caller's capacity, which is freed on each path after its allocation. Bad parameters and lack
// of memory return 1; lookup errors are passed on unchanged.
u32 yol_dns_get_ip_resolve_syn(const char *pszHostName, u32 ulSearchType, tagDNS_IP_ADDR_STR *pstAddrs,
                               u32 *pulCount)
{
    if (pulCount == nullptr || *pulCount == 0 || pstAddrs == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return 1;
    }
    tagDNS_IP_ADDR *tmp = (tagDNS_IP_ADDR *)QOPA_MemMallocSetNull((size_t)*pulCount * sizeof(tagDNS_IP_ADDR));
    if (tmp == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "alloc memory failed!\r\n");
        return 1;
    }
    // A separate counter keeps the capacity in *pulCount intact until the outcome is known.
    u32 n = *pulCount;
    u32 ret = QUV_NETB_DnsGetIpBySynResolve(pszHostName, ulSearchType, tmp, &n);
    if (ret != 0) {
        DNS_LOG(DNS_LOG_ERR, "QUV_NETB_DnsGetIpBySynResolve Failed!");
        *pulCount = 0;
        QOPA_MemFree(tmp);
        return ret;
    }
    for (u32 i = 0; i < n; i++) {
        pstAddrs[i].ulType = tmp[i].ulType;
        dnsAddrToText(&tmp[i], pstAddrs[i].szAddr, sizeof(pstAddrs[i].szAddr));
    }
    *pulCount = n;
    QOPA_MemFree(tmp);
    return 0;
}

/* ---- small services ---- */

u32 QUV_NETB_DNS_GetVersion(char *pszBuf, u32 ulSize)
{
    static const char kVersion[] = "quvdns 1.0.0";
    if (pszBuf == nullptr || ulSize == 0) {
        return DNS_ERR_PARAM;
    }
    (void)yol_strncpy_s(pszBuf, ulSize, kVersion, ulSize - 1);
    return 0;
}

u32 QUV_NETB_DnsSemUnLink(void)
{
    /* the resolver never creates the named lock; an absent one is not an error */
    if (sem_unlink("/dns_lock_sem") != 0 && errno != ENOENT) {
        DNS_LOG(DNS_LOG_ERR, "remove named semaphore failed!\r\n");
        return DNS_ERR_LOCK;
    }
    return 0;
}
