/* SRV lookups: growable lists, the query loop, the reply parser, target
 * completion and the SRV entry points. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "dns_internal.h"

/* ---- list ---- */

/* The element view and capacity after the buffer changed. */
static void dnsListSync(tagDNS_LIST *l)
{
    // Append may move the buffer's storage, so the cached element pointer has to be fetched again
    // after growth. The functions that index ppvElems rely on this and do not ask the buffer
    // themselves.
    l->ppvElems = (void **)l->pstBuf->Data();
    l->ulCapacity = (u32)(l->pstBuf->Capacity() / sizeof(void *));
}

// The list is a counted array of pointers kept inside a YolCappedBuffer that stops growing at
// DNS_LIST_MAX_ELEMS entries. The struct is zeroed before anything can fail, so a failed init
// leaves a null buffer, which Push and InsertAt refuse and Uninit accepts.
u32 DNS_ListInit(tagDNS_LIST *pstList)
{
    if (pstList == nullptr) {
        return DNS_ERR_PARAM;
    }
    memset(pstList, 0, sizeof(*pstList));
    YolCappedBuffer *buf = new (std::nothrow) YolCappedBuffer((size_t)DNS_LIST_MAX_ELEMS * sizeof(void *));
    // Room for ten pointers is reserved up front, so short lists do not have to grow. If the
    // allocation itself failed, buf is null here and the delete below does nothing.
    if (buf == nullptr || !buf->Reserve(10 * sizeof(void *))) {
        delete buf;
        return DNS_ERR_NO_MEM;
    }
    pstList->pstBuf = buf;
    dnsListSync(pstList);
    return 0;
}

// Stores the pointer, not a copy of what it points to. On success the list owns the element and
// DNS_ListUninit frees it; on failure it stays with the caller, who has to free it.
u32 DNS_ListPush(tagDNS_LIST *pstList, void *pvElem)
{
    if (pstList == nullptr || pstList->pstBuf == nullptr) {
        return DNS_ERR_LIST_GROW;
    }
    if (!pstList->pstBuf->Append(&pvElem, sizeof(pvElem))) {
        return DNS_ERR_NO_MEM; /* no memory, or the list is full */
    }
    pstList->ulCount++;
    dnsListSync(pstList);
    return 0;
}

// Inserts before an existing element only: i equal to ulCount is an index error, so appending,
// including into an empty list, has to go through DNS_ListPush. Ownership passes as it does there.
u32 DNS_ListInsertAt(tagDNS_LIST *pstList, u32 i, void *pvElem)
{
    if (pstList == nullptr || pstList->pstBuf == nullptr) {
        return DNS_ERR_LIST_GROW;
    }
    if (i >= pstList->ulCount) {
        return DNS_ERR_LIST_INDEX;
    }
    // This append only makes the buffer one slot longer; the value it writes last is overwritten
    // by the shift below unless the shift ends elsewhere. With 3 elements and i = 1, slot 3 is
    // added, elements 1 and 2 move to 2 and 3, and pvElem goes into slot 1.
    if (!pstList->pstBuf->Append(&pvElem, sizeof(pvElem))) {
        return DNS_ERR_NO_MEM;
    }
    dnsListSync(pstList);
    memmove(&pstList->ppvElems[i + 1], &pstList->ppvElems[i], (size_t)(pstList->ulCount - i) * sizeof(void *));
    pstList->ppvElems[i] = pvElem;
    pstList->ulCount++;
    return 0;
}

// Closes the gap by shifting the tail down one slot. The removed element is not freed, so a caller
// that holds no other pointer to it must fetch it first.
u32 DNS_ListRemoveAt(tagDNS_LIST *pstList, u32 i)
{
    if (pstList == nullptr || i >= pstList->ulCount) {
        return DNS_ERR_LIST_INDEX;
    }
    // With 4 elements and i = 1, two pointers move down. For the last element the length is 0 and
    // nothing moves.
    memmove(&pstList->ppvElems[i], &pstList->ppvElems[i + 1], (size_t)(pstList->ulCount - i - 1) * sizeof(void *));
    pstList->ulCount--;
    pstList->pstBuf->Truncate((size_t)pstList->ulCount * sizeof(void *));
    return 0;
}

// Takes the last element off and hands its ownership to the caller. With a null ppvElem the
// pointer is dropped without being freed.
u32 DNS_ListPop(tagDNS_LIST *pstList, void **ppvElem)
{
    if (pstList == nullptr || pstList->ulCount == 0) {
        return DNS_ERR_LIST_EMPTY;
    }
    pstList->ulCount--;
    if (ppvElem != nullptr) {
        *ppvElem = pstList->ppvElems[pstList->ulCount];
    }
    // The buffer length has to follow ulCount, because the next Append writes at the buffer's end
    // while readers index by ulCount.
    pstList->pstBuf->Truncate((size_t)pstList->ulCount * sizeof(void *));
    return 0;
}

u32 DNS_ListGetElem(const tagDNS_LIST *pstList, u32 i, void **ppvElem)
{
    if (pstList == nullptr || ppvElem == nullptr || i >= pstList->ulCount) {
        return DNS_ERR_LIST_INDEX;
    }
    *ppvElem = pstList->ppvElems[i];
    return 0;
}

// Returns a borrowed pointer: the element stays in the list and is still freed by DNS_ListUninit.
void *DNS_ListGetTop(const tagDNS_LIST *pstList)
{
    if (pstList == nullptr || pstList->ulCount == 0) {
        return nullptr;
    }
    return pstList->ppvElems[pstList->ulCount - 1];
}

u32 DNS_ListGetSize(const tagDNS_LIST *pstList)
{
    return (pstList == nullptr) ? 0 : pstList->ulCount;
}

// Frees the elements as well as the buffer, so each element must come from the QOPA allocator and
// must not be in use elsewhere. The fields are cleared afterwards, which makes a second call
// harmless.
void DNS_ListUninit(tagDNS_LIST *pstList)
{
    if (pstList == nullptr) {
        return;
    }
    for (u32 i = 0; i < pstList->ulCount; i++) {
        QOPA_MemFree(pstList->ppvElems[i]);
    }
    delete pstList->pstBuf;
    pstList->pstBuf = nullptr;
    pstList->ppvElems = nullptr;
    pstList->ulCount = 0;
    pstList->ulCapacity = 0;
}

/* ---- SRV name, messages ---- */

u32 DNS_SrvBuildName(const char *pszService, const char *pszProto, const char *pszDomain, char *pszOut,
                     u32 ulSize)
{
    // Null parts are caught here, before strlen reads them; the asynchronous entry point passes
    // its arguments on unchecked and relies on this test.
    if (pszService == nullptr || pszProto == nullptr || pszDomain == nullptr || pszOut == nullptr ||
        strlen(pszService) > 14 || strlen(pszProto) > 63) {
        return DNS_ERR_SRV_NAME;
    }
    // The 5 covers two underscores, two dots and the terminator. For "sip", "tcp" and "a.org" that
    // gives 3 + 3 + 5 + 5 = 16, which is the 15 characters of "_sip._tcp.a.org" plus the
    // terminator.
    size_t need = strlen(pszService) + strlen(pszProto) + strlen(pszDomain) + 5;
    if (ulSize < need || dnsCheckHostName(pszDomain) != 0) {
        return DNS_ERR_HOST_NAME;
    }
    int n = snprintf(pszOut, ulSize, "_%s._%s.%s", pszService, pszProto, pszDomain);
    if (n < 0 || (u32)n > ulSize - 1) {
        pszOut[0] = '\0';
        return DNS_ERR_SRV_NAME;
    }
    return 0;
}

// Opens a connected socket and sends one query on it. On success the caller owns *plSock and must
// close it; after a failed or short send the socket is closed here and *plSock is set to -1.
u32 DNS_SrvMsgSend(const u8 *pucMsg, u32 ulLen, const tagDNS_IP_ADDR *pstServer, s32 *plSock)
{
    if (pucMsg == nullptr || pstServer == nullptr || plSock == nullptr) {
        return DNS_ERR_PARAM;
    }
    DNS_LOG(DNS_LOG_TRACE, "DNS_Srv DnsSvr: %x", pstServer->uHost.ulIPv4);
    u32 ret = DNS_CreatSocketAndConnect(plSock, pstServer);
    if (ret != 0) {
        return ret;
    }
    if (*plSock == -1) {
        DNS_LOG(DNS_LOG_ERR, "CREATE_SOCKET_FAIL");
        return DNS_ERR_SOCKET;
    }
    // No destination is given because the socket has already been connected to the server.
    s32 sent = QOPA_SendTo(*plSock, pucMsg, ulLen, nullptr, 0);
    if (sent < 0 || (u32)sent != ulLen) {
        QOPA_CloseSocket(*plSock);
        *plSock = -1;
        return DNS_ERR_SEND;
    }
    return 0;
}

// Reads one datagram. An empty one counts as success with *pulLen set to 0; it is
// DNS_SrvParseReply that turns down anything not longer than a header.
u32 DNS_SrvMsgRecv(s32 lSock, u8 *pucBuf, u32 ulSize, u32 *pulLen)
{
    if (lSock < 0 || pucBuf == nullptr || ulSize == 0 || pulLen == nullptr) {
        return DNS_ERR_PARAM;
    }
    s32 got = QOPA_RecvFrom(lSock, pucBuf, ulSize, nullptr, nullptr);
    if (got < 0 || (u32)got > ulSize) {
        return DNS_ERR_RECV;
    }
    *pulLen = (u32)got;
    return 0;
}

// Turns one answer, and optionally one address, into a heap target that the list then owns.
// Without an address the zeroed stAddr stays as it is, and the completion steps later look for
// such entries.
u32 DNS_SrvCreateTarget(const tagDNS_SRV_ANSWER *pstAnswer, const tagDNS_IP_ADDR *pstAddr, tagDNS_LIST *pstList)
{
    tagDNS_SRV_TARGET *t = (tagDNS_SRV_TARGET *)QOPA_MemMallocSetNull(sizeof(tagDNS_SRV_TARGET));
    if (t == nullptr) {
        return DNS_ERR_NO_MEM;
    }
    (void)yol_strcpy_s(t->szName, sizeof(t->szName), pstAnswer->szTarget);
    t->usPriority = pstAnswer->usPriority;
    t->usWeight = pstAnswer->usWeight;
    t->usPort = pstAnswer->usPort;
    if (pstAddr != nullptr) {
        t->stAddr = *pstAddr;
    }
    if (DNS_ListPush(pstList, t) != 0) {
        QOPA_MemFree(t);
        return DNS_ERR_LIST_GROW;
    }
    return 0;
}

/* ---- reply ---- */

static u32 dnsSrvInsertAnswer(tagDNS_LIST *answers, tagDNS_SRV_ANSWER *a)
{
    // Keeps the list sorted by rising priority value and, within one priority, by falling weight.
    // With (10,20) and (10,5) present, a new (10,8) goes between them and a new (20,50) goes to
    // the end. On an exact tie the newer answer is placed in front.
    for (u32 i = 0; i < answers->ulCount; i++) {
        const tagDNS_SRV_ANSWER *o = (const tagDNS_SRV_ANSWER *)answers->ppvElems[i];
        if (o->usPriority > a->usPriority || (o->usPriority == a->usPriority && o->usWeight <= a->usWeight)) {
            u32 r = DNS_ListInsertAt(answers, i, a);
            return (r == DNS_ERR_NO_MEM) ? DNS_ERR_NO_MEM : (r != 0 ? DNS_ERR_LIST_GROW : 0);
        }
    }
    u32 r = DNS_ListPush(answers, a);
    return (r == DNS_ERR_NO_MEM) ? DNS_ERR_NO_MEM : (r != 0 ? DNS_ERR_LIST_GROW : 0);
}

/* Reads the answers of the reply into the sorted answer list. */
static u32 dnsSrvReadAnswers(tagDNS_READER *r, u16 an, tagDNS_LIST *answers)
{
    for (u32 i = 0; i < an; i++) {
        // The record head read moves r past the owner name, so a copy of the reader is kept at the
        // record's start to read that name once the record has been accepted.
        tagDNS_READER at = *r;
        u16 type = 0;
        u16 cls = 0;
        u32 ttl = 0;
        u16 rdlen = 0;
        if (DNS_ReadRecordHead(r, &type, &cls, &ttl, &rdlen) != DNS_RD_OK) {
            return DNS_ERR_MALFORMED;
        }
        // One answer of another type or class, a CNAME for instance, rejects the whole reply
        // instead of being skipped.
        if (type != DNS_QTYPE_SRV || cls != DNS_QCLASS_IN) {
            return DNS_ERR_SRV_NOT_SRV;
        }
        /* the target name must lie inside this record's RDATA: it is read
         * through a reader that ends there */
        tagDNS_READER rd;
        if (DNS_ReadSub(r, rdlen, &rd) != DNS_RD_OK) {
            return DNS_ERR_MALFORMED;
        }
        // The minimum is 2 + 2 + 2 bytes for the three numbers plus 1 byte for the shortest name,
        // the root. Skipping is possible because r has already been advanced past this record's
        // data.
        if (rdlen < 7) {
            continue; /* too short for priority, weight, port and a name */
        }
        tagDNS_SRV_ANSWER *a = (tagDNS_SRV_ANSWER *)QOPA_MemMallocSetNull(sizeof(tagDNS_SRV_ANSWER));
        if (a == nullptr) {
            return DNS_ERR_NO_MEM;
        }
        a->ulTtl = ttl;
        u32 ret = DNS_ReadStatusCode(DNS_ReadName(&at, a->szOwner, sizeof(a->szOwner)));
        if (ret == 0 && (DNS_ReadU16(&rd, &a->usPriority) != DNS_RD_OK || DNS_ReadU16(&rd, &a->usWeight) != DNS_RD_OK ||
                         DNS_ReadU16(&rd, &a->usPort) != DNS_RD_OK)) {
            ret = DNS_ERR_MALFORMED;
        }
        if (ret == 0) {
            ret = DNS_ReadStatusCode(DNS_ReadName(&rd, a->szTarget, sizeof(a->szTarget)));
        }
        // Only a successful insert passes ownership to the list. On an error the current answer is
        // freed below, while those inserted earlier stay in the list for DNS_SrvParseReply to
        // release.
        if (ret == 0) {
            ret = dnsSrvInsertAnswer(answers, a);
        }
        if (ret != 0) {
            QOPA_MemFree(a);
            return ret;
        }
    }
    return 0;
}

// Collects the A and AAAA records that may belong to SRV targets. Errors are mostly tolerated: a
// record that cannot be read ends the scan and keeps the addresses found so far. Only a message
// that runs out before the announced count is reported through pulErr.
static void dnsSrvReadAdditional(tagDNS_READER *r, u16 ar, tagDNS_LIST *addrs, u32 *pulErr)
{
    for (u32 i = 0; i < ar; i++) {
        if (DNS_ReaderLeft(r) == 0) {
            *pulErr = DNS_ERR_MALFORMED; /* record start outside the message */
            return;
        }
        tagDNS_READER at = *r;
        u16 type = 0;
        u16 cls = 0;
        u32 ttl = 0;
        u16 rdlen = 0;
        tagDNS_READER rdata;
        if (DNS_ReadRecordHead(r, &type, &cls, &ttl, &rdlen) != DNS_RD_OK ||
            DNS_ReadSub(r, rdlen, &rdata) != DNS_RD_OK) {
            return; /* the answers still count */
        }
        // The length must fit the type exactly, since 4 or 16 bytes are copied below into a fixed
        // field. Other records are passed over without ending the scan.
        u32 isA = (type == DNS_QTYPE_A && rdlen == 4);
        u32 isAAAA = (type == DNS_QTYPE_AAAA && rdlen == 16);
        if (cls != DNS_QCLASS_IN || (!isA && !isAAAA)) {
            continue;
        }
        tagDNS_SRV_ADDRESS *ad = (tagDNS_SRV_ADDRESS *)QOPA_MemMallocSetNull(sizeof(tagDNS_SRV_ADDRESS));
        if (ad == nullptr) {
            return;
        }
        if (DNS_ReadName(&at, ad->szOwner, sizeof(ad->szOwner)) != 0) {
            QOPA_MemFree(ad);
            continue;
        }
        if (isA) {
            ad->stAddr.ulType = DNS_IP_TYPE_V4;
            (void)DNS_ReadBytes(&rdata, (u8 *)&ad->stAddr.uHost.ulIPv4, 4);
            if (ad->stAddr.uHost.ulIPv4 == 0xFFFFFFFFu) {
                QOPA_MemFree(ad);
                continue;
            }
        } else {
            ad->stAddr.ulType = DNS_IP_TYPE_V6;
            (void)DNS_ReadBytes(&rdata, ad->stAddr.uHost.aucIPv6, 16);
        }
        if (DNS_ListPush(addrs, ad) != 0) {
            QOPA_MemFree(ad);
            return;
        }
    }
}

// Checks and parses one reply, then joins the SRV answers with the addresses by name and appends
// the results to pstTargets. *pulCount is the room in pulTtls on entry and the number of targets
// added on success. On an error the targets added here are removed again and *pulCount keeps its
// value.
u32 DNS_SrvParseReply(const u8 *msg, u32 len, u16 usId, const char *pszQName, u32 *pulCount,
                      tagDNS_LIST *pstTargets, u32 *pulTtls)
{
    if (msg == nullptr || pszQName == nullptr || pulCount == nullptr || pstTargets == nullptr || pulTtls == nullptr) {
        return DNS_ERR_PARAM;
    }
    if (len <= DNS_HEADER_LEN) {
        return DNS_ERR_MALFORMED;
    }
    tagDNS_READER r;
    DNS_ReaderInit(&r, msg, len);
    u16 an = 0;
    u16 ns = 0;
    u16 ar = 0;
    // A reply that does not belong to this query keeps its own code, so that DNS_SrvQuery can go
    // on waiting on the same socket. Other failures of this check become DNS_ERR_MALFORMED.
    u32 head = dnsCheckHeadAndQuestion(&r, usId, pszQName, DNS_QTYPE_SRV, 0, &an, &ns, &ar);
    if (head != 0) {
        return (head == DNS_REPLY_NOT_OURS) ? head : DNS_ERR_MALFORMED;
    }
    tagDNS_LIST answers;
    tagDNS_LIST addrs;
    if (DNS_ListInit(&answers) != 0) {
        return DNS_ERR_SRV_LIST_ALLOC;
    }
    if (DNS_ListInit(&addrs) != 0) {
        DNS_ListUninit(&answers);
        return DNS_ERR_SRV_LIST_ALLOC;
    }
    u32 ret = dnsSrvReadAnswers(&r, an, &answers);
    // The authority records are of no use here, but they lie between the answers and the
    // additional records and have to be stepped over to reach the addresses.
    for (u32 i = 0; ret == 0 && i < ns; i++) {
        u16 type = 0;
        u16 cls = 0;
        u32 ttl = 0;
        u16 rdlen = 0;
        if (DNS_ReadRecordHead(&r, &type, &cls, &ttl, &rdlen) != DNS_RD_OK || DNS_ReadSkip(&r, rdlen) != DNS_RD_OK) {
            ret = DNS_ERR_MALFORMED;
        }
    }
    if (ret == 0) {
        dnsSrvReadAdditional(&r, ar, &addrs, &ret);
    }
    // A single SRV record whose target is the root name "." is the standard way to say that the
    // service is not offered at this domain. It is an error of its own, not a target without an
    // address.
    if (ret == 0 && answers.ulCount == 1 && ((tagDNS_SRV_ANSWER *)answers.ppvElems[0])->szTarget[0] == '\0') {
        ret = DNS_ERR_SRV_UNAVAILABLE;
    }
    u32 cap = *pulCount;
    // The list may already hold entries. TTL slots, the capacity check and the rollback all count
    // from this position, so pulTtls[0] belongs to the first target added by this call.
    u32 first = pstTargets->ulCount;
    // An answer yields one target for each matching address, or a single target without address if
    // none matches. With room for 4, an answer with two addresses followed by one with none gives
    // 3 targets; with room for 1, only the first address is kept. The order of the sorted answers
    // carries over.
    for (u32 i = 0; ret == 0 && i < answers.ulCount && pstTargets->ulCount - first < cap; i++) {
        tagDNS_SRV_ANSWER *a = (tagDNS_SRV_ANSWER *)answers.ppvElems[i];
        for (u32 j = 0; ret == 0 && j < addrs.ulCount && pstTargets->ulCount - first < cap; j++) {
            tagDNS_SRV_ADDRESS *ad = (tagDNS_SRV_ADDRESS *)addrs.ppvElems[j];
            if (dnsNameEqual(ad->szOwner, a->szTarget)) {
                // The TTL is written before the target is created because the push raises ulCount,
                // which is the index used here.
                pulTtls[pstTargets->ulCount - first] = a->ulTtl;
                ret = DNS_SrvCreateTarget(a, &ad->stAddr, pstTargets);
                a->ulMatched = 1;
            }
        }
        if (ret == 0 && !a->ulMatched && pstTargets->ulCount - first < cap) {
            pulTtls[pstTargets->ulCount - first] = a->ulTtl;
            ret = DNS_SrvCreateTarget(a, nullptr, pstTargets);
        }
    }
    DNS_ListUninit(&answers);
    DNS_ListUninit(&addrs);
    u32 made = pstTargets->ulCount - first;
    if (ret == 0 && made == 0) {
        ret = DNS_ERR_SRV_NO_TARGET;
    }
    // Rolls the list back to its length on entry and frees the popped targets, so a later query
    // attempt can start with the same list.
    if (ret != 0) {
        while (pstTargets->ulCount > first) {
            void *t = nullptr;
            (void)DNS_ListPop(pstTargets, &t);
            QOPA_MemFree(t);
        }
        return ret;
    }
    *pulCount = made;
    return 0;
}

u32 DNS_SrvRead(s32 lSock, u8 *pucBuf, u32 ulSize, u32 *pulCount, tagDNS_LIST *pstTargets, u32 *pulTtls,
                u16 usId, const char *pszQName)
{
    if (pucBuf == nullptr) {
        return DNS_ERR_PARAM;
    }
    if (lSock < 0 || ulSize == 0) {
        return DNS_ERR_PARAM;
    }
    u32 len = 0;
    u32 ret = DNS_SrvMsgRecv(lSock, pucBuf, ulSize, &len);
    if (ret != 0) {
        return DNS_ERR_RECV;
    }
    return DNS_SrvParseReply(pucBuf, len, usId, pszQName, pulCount, pstTargets, pulTtls);
}

/* ---- query loop ---- */

u32 DNS_SrvQuery(const char *pszName, u32 ulTimeOut, u32 *pulCount, tagDNS_LIST *pstTargets, u32 *pulTtls)
{
    // Tries each usable DNS server in turn, and for each one the plain name followed by the name
    // with each search suffix, until a reply gives targets. Every return after QOPA_InitSocket is
    // paired with QOPA_DInitSocket, and the receive buffer and server list are released on the way
    // out.
    if (pstTargets == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_SrvQuery param is null");
        return DNS_ERR_LIST_GROW;
    }
    if (pszName == nullptr || pulCount == nullptr || pulTtls == nullptr || *pulCount == 0) {
        return DNS_ERR_PARAM;
    }
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_SrvQuery");
    DNS_LOG(DNS_LOG_TRACE, "DNS_SrvQuery pszName: %s", pszName);
    (void)QOPA_InitSocket();
    char name[DNS_NAME_MAX];
    (void)yol_strncpy_s(name, sizeof(name), pszName, sizeof(name) - 1);
    // One id serves all the queries of this call. Each attempt has its own socket and the reply
    // check also gets the queried name, so attempts are not told apart by the id alone.
    u16 id = DNS_NewQueryId();
    tagDNS_SERVER_LIST servers;
    memset(&servers, 0, sizeof(servers));
    // The global lock covers only the search for the server list. It is released before any
    // network wait, so a slow server does not hold up other lookups.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    u32 ret = DNS_LocateDnsServer(&servers);
    if (ret != 0) {
        DNS_LOG(DNS_LOG_STEP, "DNS_SrvQuery DNS_LocateDnsServer lRet: %x ", ret);
        dnsGuard.Unlock();
        DNS_LOG(DNS_LOG_ERR, "locate dns server failed!\r\n");
        (void)QOPA_DInitSocket();
        return ret;
    }
    dnsGuard.Unlock();
    u8 *buf = (u8 *)QOPA_MemMallocSetNull(DNS_RECV_MAX);
    if (buf == nullptr) {
        DNS_FreeLocalServer(&servers);
        (void)QOPA_DInitSocket();
        return DNS_ERR_NO_MEM;
    }
    DNS_LOG(DNS_LOG_TRACE, "DNS_SrvQuery stServer.ulDnsServers : %d ", (int)servers.ulDnsServers);
    // This value is returned if no query could be attempted, for example because no server was
    // usable. Later attempts overwrite it with their own error.
    u32 lastErr = DNS_ERR_NO_SERVER;
    u32 cap = *pulCount;
    for (u32 s = 0; s < servers.ulDnsServers; s++) {
        tagDNS_IP_ADDR server;
        if (DNS_JudgeTheServerIsAvalible(s, &servers, &server) != 0) {
            DNS_LOG(DNS_LOG_STEP, "DNS_JudgeTheServerIsAvalible invalid ulTryServer : %d ", (int)s);
            continue;
        }
        (void)yol_strncpy_s(name, sizeof(name), pszName, sizeof(name) - 1);
        // k = 0 is the name as given; k from 1 on uses apszSuffix[k - 1], and a null entry ends
        // the list. The name was restored just above because the k = 1 step adds a dot to it,
        // which would otherwise show up in the plain query to the next server.
        for (u32 k = 0; k <= DNS_MAX_SUFFIX; k++) {
            char qname[DNS_NAME_MAX];
            if (k == 0) {
                (void)yol_strcpy_s(qname, sizeof(qname), name);
            } else {
                const char *suffix = servers.apszSuffix[k - 1];
                if (suffix == nullptr) {
                    break;
                }
                size_t nl = strlen(name);
                // The joining dot is added once and stays in name for the remaining suffixes.
                // "_sip._tcp.lab" becomes "_sip._tcp.lab." and then gives "_sip._tcp.lab.a.org"
                // and "_sip._tcp.lab.b.org". This comes before the length check, so the dot is
                // there for later suffixes even if the first one is too long.
                if (k == 1 && nl > 0 && name[nl - 1] != '.' && nl + 1 < sizeof(name)) {
                    name[nl] = '.';
                    name[nl + 1] = '\0';
                    nl++;
                }
                // A candidate that would not fit the 255 byte name limit with its terminator is
                // skipped; a shorter suffix later in the list can still be tried.
                if (nl + strlen(suffix) + 1 > 255) {
                    continue;
                }
                (void)snprintf(qname, sizeof(qname), "%s%s", name, suffix);
            }
            u8 query[512];
            memset(query, 0, sizeof(query));
            u32 qlen = 0;
            ret = DNS_SrvBuildMsg(qname, query, sizeof(query), id, &qlen);
            if (ret == DNS_ERR_HOST_NAME) {
                continue; /* this candidate cannot be encoded */
            }
            if (ret != 0) {
                DNS_LOG(DNS_LOG_ERR, "build dns server message failed!\r\n");
                QOPA_MemFree(buf);
                DNS_FreeLocalServer(&servers);
                (void)QOPA_DInitSocket();
                return ret;
            }
            s32 fd = -1;
            ret = DNS_SrvMsgSend(query, qlen, &server, &fd);
            if (ret != 0) {
                lastErr = ret;
                DNS_LOG(DNS_LOG_ERR, "send dns server message failed!\r\n");
                continue;
            }
            // The deadline is fixed once per query sent, so replies that are ignored do not extend
            // it. The whole call can take longer than ulTimeOut when several servers or suffixes
            // are tried.
            u64 deadline = DNS_Deadline(ulTimeOut);
            u32 tryRet = DNS_ERR_TIMEOUT;
            while (DNS_WaitUntil(fd, deadline) == 0) {
                // DNS_SrvRead uses the count as capacity on entry, so each read starts again from
                // the caller's limit. *pulCount itself is changed only on success.
                u32 count = cap;
                u32 r = DNS_SrvRead(fd, buf, DNS_RECV_MAX, &count, pstTargets, pulTtls, id, qname);
                if (r == DNS_REPLY_NOT_OURS) {
                    continue;
                }
                if (r == 0) {
                    QOPA_CloseSocket(fd);
                    QOPA_MemFree(buf);
                    DNS_FreeLocalServer(&servers);
                    *pulCount = count;
                    (void)QOPA_DInitSocket();
                    return 0;
                }
                tryRet = r;
                break;
            }
            QOPA_CloseSocket(fd);
            lastErr = tryRet;
            // After a timeout the remaining suffixes are not tried on this server, as each could
            // cost another full wait. Any other read error means something did arrive, so the next
            // suffix goes to the same server.
            if (tryRet == DNS_ERR_TIMEOUT) {
                break; /* a silent server: next server */
            }
            DNS_LOG(DNS_LOG_ERR, "read dns server message failed!\r\n");
            memset(buf, 0, DNS_RECV_MAX);
        }
    }
    QOPA_MemFree(buf);
    DNS_FreeLocalServer(&servers);
    (void)QOPA_DInitSocket();
    return lastErr;
}

/* ---- target completion ---- */

static u32 dnsTargetNoAddr(const tagDNS_SRV_TARGET *t)
{
    // An entry with an empty name does not count as lacking an address: there is nothing to look
    // up, and DNS_SrvNoIpRemoveTarget keeps it.
    return (t->szName[0] != '\0' && DNS_IsEmptyAddr(&t->stAddr)) ? 1u : 0u;
}

void DNS_SrvTargetIsIp(tagDNS_SRV_TARGET *pstTargets, u32 ulCount)
{
    if (pstTargets == nullptr) {
        return;
    }
    for (u32 i = 0; i < ulCount; i++) {
        tagDNS_SRV_TARGET *t = &pstTargets[i];
        if (t->stAddr.uHost.ulIPv4 != 0 || t->szName[0] == '\0') {
            continue;
        }
        u32 v4 = 0;
        u8 v6[16];
        if (DNS_IsIpv4Literal(t->szName, &v4)) {
            t->stAddr.ulType = DNS_IP_TYPE_V4;
            t->stAddr.uHost.ulIPv4 = v4;
        } else if (QOPA_InetPton(AF_INET6, t->szName, v6) == 1) {
            t->stAddr.ulType = DNS_IP_TYPE_V6;
            memcpy(t->stAddr.uHost.aucIPv6, v6, 16);
        }
    }
}

/* Appends a copy of the target at src with another address, while room. */
static void dnsAppendCopy(tagDNS_SRV_TARGET *targets, u32 *ttls, u32 *count, u32 cap, u32 src,
                          const tagDNS_IP_ADDR *addr)
{
    // Copies beyond the capacity are dropped without an error. The TTL is copied along with the
    // target so that both arrays keep matching indexes.
    if (*count >= cap) {
        return;
    }
    targets[*count] = targets[src];
    targets[*count].stAddr = *addr;
    ttls[*count] = ttls[src];
    (*count)++;
}

// Resolves the name of each target that still has no address. The first address found goes into
// the entry itself and further ones become copies at the end of the array. A target whose lookup
// fails stays as it is and is left for DNS_SrvNoIpRemoveTarget.
void DNS_SrvNoIpGetIp(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity)
{
    if (pstTargets == nullptr || pulTtls == nullptr || pulCount == nullptr) {
        return;
    }
    // The count grows while copies are appended, so the loop is bound to the count on entry and
    // does not visit the new entries.
    u32 start = *pulCount;
    for (u32 i = 0; i < start; i++) {
        if (!dnsTargetNoAddr(&pstTargets[i])) {
            continue;
        }
        tagDNS_IP_ADDR found[DNS_MAX_ADDRS];
        memset(found, 0, sizeof(found));
        u32 n = DNS_MAX_ADDRS;
        if (QUV_NETB_DnsGetIpBySynResolve(pstTargets[i].szName, DNS_SEARCH_BOTH, found, &n) != 0 || n == 0) {
            continue;
        }
        pstTargets[i].stAddr = found[0];
        for (u32 j = 1; j < n; j++) {
            dnsAppendCopy(pstTargets, pulTtls, pulCount, ulCapacity, i, &found[j]);
        }
    }
}

// Looks up IPv4 addresses for one target and appends a copy for each. The source entry is not
// changed, so one without an address remains so and is dropped by the later removal, while its
// copies carry the name, port and priority on.
static void dnsAddIpv4Copies(tagDNS_SRV_TARGET *targets, u32 *ttls, u32 *count, u32 cap, u32 src)
{
    tagDNS_IP_ADDR found[DNS_MAX_ADDRS];
    memset(found, 0, sizeof(found));
    u32 n = DNS_MAX_ADDRS;
    if (QUV_NETB_DnsGetIpBySynResolve(targets[src].szName, DNS_SEARCH_A, found, &n) != 0) {
        return;
    }
    for (u32 j = 0; j < n; j++) {
        if (found[j].ulType == DNS_IP_TYPE_V4) {
            dnsAppendCopy(targets, ttls, count, cap, src, &found[j]);
        }
    }
}

// Makes sure that a target name known only by IPv6, or still without an address, is also looked up
// for IPv4. Neighbouring entries with the same name are treated as one group, and a group that
// already has an IPv4 address is left alone.
void DNS_SrvNoIpv4GetIp(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity)
{
    if (pstTargets == nullptr || pulTtls == nullptr || pulCount == nullptr) {
        return;
    }
    u32 start = *pulCount;
    u32 i = 0;
    while (i < start) {
        // Finds the end of the group, so that [i, j) holds one name. For the names a, a, b the
        // first group is 0 to 2 and the second is 2 to 3.
        u32 j = i + 1;
        while (j < start && strcmp(pstTargets[j].szName, pstTargets[i].szName) == 0) {
            j++;
        }
        u32 hasV4 = 0;
        u32 allV6 = 1;
        for (u32 k = i; k < j; k++) {
            const tagDNS_SRV_TARGET *t = &pstTargets[k];
            if (t->stAddr.ulType == DNS_IP_TYPE_V4 && t->stAddr.uHost.ulIPv4 != 0) {
                hasV4 = 1;
            }
            if (t->stAddr.ulType != DNS_IP_TYPE_V6 || DNS_IsEmptyAddr(&t->stAddr)) {
                allV6 = 0;
            }
        }
        if (!hasV4) {
            // A group made up entirely of IPv6 addresses needs one lookup for the shared name,
            // copied from its last entry. Otherwise the lookup is made for each entry of the group
            // that has a name but no address.
            if (allV6) {
                dnsAddIpv4Copies(pstTargets, pulTtls, pulCount, ulCapacity, j - 1);
            } else {
                for (u32 k = i; k < j; k++) {
                    if (dnsTargetNoAddr(&pstTargets[k])) {
                        dnsAddIpv4Copies(pstTargets, pulTtls, pulCount, ulCapacity, k);
                    }
                }
            }
        }
        i = j;
    }
}

// Compacts both arrays in place, dropping targets that have a name but no address and keeping the
// order of the rest. If the second of 4 entries is dropped, entries 2 and 3 move to 1 and 2, slot
// 3 is cleared and the count becomes 3.
void DNS_SrvNoIpRemoveTarget(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity)
{
    if (pstTargets == nullptr || pulTtls == nullptr || pulCount == nullptr) {
        return;
    }
    u32 out = 0;
    u32 n = (*pulCount < ulCapacity) ? *pulCount : ulCapacity;
    for (u32 i = 0; i < n; i++) {
        if (dnsTargetNoAddr(&pstTargets[i])) {
            continue;
        }
        if (out != i) {
            pstTargets[out] = pstTargets[i];
            pulTtls[out] = pulTtls[i];
        }
        out++;
    }
    for (u32 i = out; i < n; i++) {
        memset(&pstTargets[i], 0, sizeof(pstTargets[i]));
        pulTtls[i] = 0;
    }
    *pulCount = out;
}

// The order matters: literal addresses come first to avoid needless lookups, then missing
// addresses, then the IPv4 additions. Removal has to be last, since the IPv4 step still uses
// entries without an address as the source of its copies.
static void dnsSrvComplete(tagDNS_SRV_TARGET *targets, u32 *ttls, u32 *count, u32 cap)
{
    DNS_SrvTargetIsIp(targets, *count);
    DNS_SrvNoIpGetIp(targets, ttls, count, cap);
    DNS_SrvNoIpv4GetIp(targets, ttls, count, cap);
    DNS_SrvNoIpRemoveTarget(targets, ttls, count, cap);
}

/* ---- asynchronous SRV lookup ---- */

typedef struct tagDNS_SRV_ASYN {
    // The full name as built by DNS_SrvBuildName. It is the cache key, the name queried and the
    // name handed to the callback.
    char szSrvName[DNS_NAME_MAX];
    PFN_DNS_SRV_RESOLVE_CB pfnCallback;
    // The most targets the caller accepts. The worker sizes its arrays with it; it is not the
    // number found.
    u32 ulRRCount;
    u32 ulTimeOut;
    void *pvUserData;
} tagDNS_SRV_ASYN;

// Worker for one lookup: it tries the cache, then the network, completes the addresses, stores a
// fresh result and reports it. Given a request, each path through it calls the callback exactly
// once, which the synchronous wrapper depends on in order to wake up.
static void *DNS_SrvAsynThread(void *pvArg)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern DNS_SrvAsynThread");
    if (pvArg == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "DNS_SrvAsynThread pvArg null");
        return nullptr;
    }
    // The worker owns the request from here on. Copying it to the stack and freeing it at once
    // means the later exits need not release it.
    tagDNS_SRV_ASYN req = *(tagDNS_SRV_ASYN *)pvArg;
    QOPA_MemFree(pvArg);
    // Nobody joins this thread, so it detaches itself to have its resources reclaimed when it
    // ends.
    if (QOPA_PthreadDetach(QOPA_PthreadSelf()) != 0) {
        (void)req.pfnCallback(req.szSrvName, nullptr, 0, req.pvUserData, DNS_ERR_THREAD_DETACH);
        return nullptr;
    }
    u32 cap = req.ulRRCount;
    tagDNS_SRV_TARGET *targets = (tagDNS_SRV_TARGET *)QOPA_MemMallocSetNull((size_t)cap * sizeof(tagDNS_SRV_TARGET));
    u32 *ttls = (u32 *)QOPA_MemMallocSetNull((size_t)cap * sizeof(u32));
    if (targets == nullptr || ttls == nullptr) {
        QOPA_MemFree(targets);
        QOPA_MemFree(ttls);
        (void)req.pfnCallback(req.szSrvName, nullptr, 0, req.pvUserData, DNS_ERR_NO_MEM);
        return nullptr;
    }
    u32 count = cap;
    // The lock is held for the cache access only. It must be free again before DNS_SrvQuery, which
    // takes the same lock itself.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    u32 ret = (pstDNSSRVCache == nullptr) ? DNS_ERR_CACHE_CREATE
                                          : DNS_GetSrvFromCache(req.szSrvName, targets, &count);
    dnsGuard.Unlock();
    DNS_LOG(DNS_LOG_TRACE, "DNS_GetSrvFromCache lRet: %x pstSrvAsyn->ulRRCount: %d", ret, (int)count);
    u32 result = 0;
    if (ret == 0) {
        /* cached targets carry no TTLs back; the copies made here are not stored */
        dnsSrvComplete(targets, ttls, &count, cap);
        result = (count == 0) ? DNS_ERR_SRV_NO_TARGET : 0;
    } else {
        tagDNS_LIST list;
        // The failed cache call may have changed count, so the full capacity is set again before
        // the query.
        count = cap;
        if (DNS_ListInit(&list) != 0) {
            result = DNS_ERR_SRV_LIST_ALLOC;
        } else {
            ret = DNS_SrvQuery(req.szSrvName, req.ulTimeOut, &count, &list, ttls);
            DNS_LOG(DNS_LOG_TRACE, "DNS_SrvQuery lRet: %x pstSrvAsyn->ulRRCount: %d", ret, (int)count);
            if (ret != 0) {
                DNS_LOG(DNS_LOG_ERR, "dns server query failed!\r\n");
                result = ret;
            } else {
                // The targets are copied by value because DNS_ListUninit frees the list's
                // elements. The list started empty, so element i belongs to ttls[i].
                for (u32 i = 0; i < count && result == 0; i++) {
                    void *e = nullptr;
                    u32 r = DNS_ListGetElem(&list, i, &e);
                    if (r != 0) {
                        DNS_LOG(DNS_LOG_STEP, "DNS_ListGetElem i:%d lRet: %x ", (int)i, r);
                        result = DNS_ERR_LIST_INDEX;
                    } else {
                        targets[i] = *(tagDNS_SRV_TARGET *)e;
                    }
                }
                if (result == 0) {
                    dnsSrvComplete(targets, ttls, &count, cap);
                    if (count == 0) {
                        DNS_LOG(DNS_LOG_STEP, "DNS_SrvNoIpRemoveTarget leave no record.");
                        result = DNS_ERR_SRV_NO_TARGET;
                    }
                }
                if (result == 0) {
                    // The cache lookup and this store are separate locked sections, so two workers
                    // asking for the same name at the same time can both query the network and
                    // both store their result.
                    YolLockGuard dnsGuard(DNS_GlobalLock());
                    u32 r = DNS_SetSrvToCache(req.szSrvName, targets, count, ttls);
                    dnsGuard.Unlock();
                    if (r != 0) {
                        DNS_LOG(DNS_LOG_ERR, "set server to cache failed!\r\n");
                        result = r;
                    }
                }
            }
            DNS_ListUninit(&list);
        }
    }
    // The name and the target array belong to this thread and are gone soon after the callback
    // returns, so a callback has to copy what it wants to keep. On an error it gets a null array
    // and a count of 0.
    if (result == 0) {
        (void)req.pfnCallback(req.szSrvName, targets, count, req.pvUserData, 0);
    } else {
        (void)req.pfnCallback(req.szSrvName, nullptr, 0, req.pvUserData, result);
    }
    QOPA_MemFree(targets);
    QOPA_MemFree(ttls);
    return nullptr;
}

// Starts a detached worker and returns at once. A return of 0 means that the result will come
// through pfnCallback on the worker's thread, possibly before this call has returned; any other
// value means that no worker was started and the callback will not be called.
u32 QUV_NETB_DnsGetSrvByAsynResolve(const char *pszService, const char *pszProto, const char *pszDomain,
                                    u32 ulTimeOutSec, u32 ulCapacity, PFN_DNS_SRV_RESOLVE_CB pfnCallback,
                                    void *pvUserData)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_DnsGetSrvByAsynResolve");
    DNS_LOG(DNS_LOG_TRACE, "pszService:%s", pszService == nullptr ? "" : pszService);
    DNS_LOG(DNS_LOG_TRACE, "pszProto:%s", pszProto == nullptr ? "" : pszProto);
    DNS_LOG(DNS_LOG_TRACE, "pszDomain:%s", pszDomain == nullptr ? "" : pszDomain);
    // The cast rejects timeouts above 0x7FFFFFFF. A timeout of 0 is accepted.
    if (ulCapacity == 0 || (s32)ulTimeOutSec < 0 || pfnCallback == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetSrvByAsynResolve param invalid.");
        return DNS_ERR_PARAM;
    }
    if (ulCapacity > 0xFFFFFFu) {
        return DNS_ERR_PARAM; /* bounds the worker's arrays */
    }
    tagDNS_SRV_ASYN *req = (tagDNS_SRV_ASYN *)QOPA_MemMallocSetNull(sizeof(tagDNS_SRV_ASYN));
    if (req == nullptr) {
        return DNS_ERR_NO_MEM;
    }
    u32 ret = DNS_SrvBuildName(pszService, pszProto, pszDomain, req->szSrvName, sizeof(req->szSrvName));
    if (ret != 0) {
        DNS_LOG(DNS_LOG_ERR, "build dns server name failed!\r\n");
        QOPA_MemFree(req);
        return ret;
    }
    req->pfnCallback = pfnCallback;
    req->ulRRCount = ulCapacity;
    req->ulTimeOut = ulTimeOutSec;
    req->pvUserData = pvUserData;
    QOPA_PTHREAD_T th;
    // Once the thread exists it owns req and may already have freed it, so req must not be touched
    // after success. Only if creation fails is it still ours to free.
    if (QOPA_PthreadCreate(&th, nullptr, DNS_SrvAsynThread, req) != 0) {
        QOPA_MemFree(req);
        return DNS_ERR_THREAD_CREATE;
    }
    return 0;
}

// Shared between the waiting caller and the callback on the worker thread. It lives on the
// caller's stack, so the caller must not return before the callback has released the semaphore.
typedef struct tagDNS_SRV_ASYN_RET {
    tagDNS_SRV_TARGET *pstTargets;
    u32 ulCapacity;
    s32 ulRRCount;
    u32 lRet;
    QOPA_SEM_T *pstSem;
} tagDNS_SRV_ASYN_RET;

// Copies the worker's result into the waiting caller's array, cut to its capacity, because the
// worker frees its own array after this returns.
static u32 DNS_SrvCbForSyn(const char *pszSrvName, tagDNS_SRV_TARGET *pstTargets, u32 ulCount, void *pvUserData,
                           u32 ulResult)
{
    (void)pszSrvName;
    tagDNS_SRV_ASYN_RET *res = (tagDNS_SRV_ASYN_RET *)pvUserData;
    if (ulResult != 0 || ulCount == 0 || pstTargets == nullptr) {
        res->ulRRCount = 0;
    } else {
        u32 n = (ulCount < res->ulCapacity) ? ulCount : res->ulCapacity;
        memcpy(res->pstTargets, pstTargets, (size_t)n * sizeof(tagDNS_SRV_TARGET));
        res->ulRRCount = (s32)n;
    }
    // The result code has to be in place before the semaphore is released. From that release on
    // the caller may return, and res with it, so nothing may use res afterwards.
    res->lRet = ulResult;
    (void)DNS_UnLock(res->pstSem);
    return 0;
}

u32 QUV_NETB_DnsGetSrvBySynResolve(const char *pszService, const char *pszProto, const char *pszDomain,
                                   tagDNS_SRV_TARGET *pstTargets, u32 *pulRRCount)
{
    DNS_LOG(DNS_LOG_TRACE, "Entern QUV_NETB_DnsGetSrvBySynResolve");
    DNS_LOG(DNS_LOG_TRACE, "pszService:%s", pszService == nullptr ? "" : pszService);
    DNS_LOG(DNS_LOG_TRACE, "pszProto:%s", pszProto == nullptr ? "" : pszProto);
    DNS_LOG(DNS_LOG_TRACE, "pszDomain:%s", pszDomain == nullptr ? "" : pszDomain);
    if (pulRRCount == nullptr) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetSrvBySynResolve param pulRRCount is null");
        return DNS_ERR_PARAM;
    }
    if (pstTargets == nullptr || *pulRRCount == 0) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetSrvBySynResolve param invalid *pulRRCount :%d", (int)*pulRRCount);
        return DNS_ERR_PARAM;
    }
    QOPA_SEM_T sem;
    if (DNS_InitLock(&sem) != 0) {
        *pulRRCount = 0;
        return DNS_ERR_LOCK;
    }
    tagDNS_SRV_ASYN_RET res;
    res.pstTargets = pstTargets;
    res.ulCapacity = *pulRRCount;
    // Stands for "no result yet"; the callback replaces it with 0 or the number of targets copied.
    res.ulRRCount = -1;
    res.lRet = 0;
    res.pstSem = &sem;
    (void)DNS_Lock(&sem);
    // The semaphore has been taken once above, so the second DNS_Lock after this call blocks until
    // the callback releases it. The timeout of 5 limits each query, not this wait, so the call can
    // block for longer when several servers, suffixes or address lookups are needed.
    u32 ret = QUV_NETB_DnsGetSrvByAsynResolve(pszService, pszProto, pszDomain, 5, *pulRRCount, DNS_SrvCbForSyn, &res);
    // No worker was started, so nobody else will use sem or res and both can be given up without
    // waiting.
    if (ret != 0) {
        DNS_LOG(DNS_LOG_STEP, "QUV_NETB_DnsGetSrvByAsynResolve  lRet: %x", ret);
        (void)DNS_UnLock(&sem);
        (void)DNS_DestoryLock(&sem);
        *pulRRCount = 0;
        return ret;
    }
    (void)DNS_Lock(&sem);
    (void)DNS_UnLock(&sem);
    (void)DNS_DestoryLock(&sem);
    DNS_LOG(DNS_LOG_TRACE, "QUV_NETB_DnsGetSrvByAsynResolve  Success stSrvAsynRet.ulRRCount: %d, stSrvAsynRet.lRet: %x",
            (int)res.ulRRCount, res.lRet);
    *pulRRCount = (res.ulRRCount <= 0 || res.lRet != 0) ? 0 : (u32)res.ulRRCount;
    return res.lRet;
}

// Same lookup as QUV_NETB_DnsGetSrvBySynResolve, but with addresses as text. Bad arguments and a
// failed allocation return 1, other failures return the code of the inner call.
u32 yol_dns_get_srv_resolve_syn(const char *pszService, const char *pszProto, const char *pszDomain,
                                tagDNS_SRV_TARGET_STR *pstTargets, u32 *pulRRCount)
{
    if (pulRRCount == nullptr || *pulRRCount == 0 || pstTargets == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "inputting parameter error!\r\n");
        return 1;
    }
    tagDNS_SRV_TARGET *tmp = (tagDNS_SRV_TARGET *)QOPA_MemMallocSetNull((size_t)*pulRRCount * sizeof(tagDNS_SRV_TARGET));
    if (tmp == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "alloc memory failed!\r\n");
        return 1;
    }
    // The count is passed through a local copy, so *pulRRCount keeps the caller's capacity when
    // the lookup fails and is changed only on success.
    u32 n = *pulRRCount;
    u32 ret = QUV_NETB_DnsGetSrvBySynResolve(pszService, pszProto, pszDomain, tmp, &n);
    if (ret != 0) {
        DNS_LOG(DNS_LOG_ERR, "QUV_NETB_DnsGetSrvBySynResolve failed,lRet = %d", (int)ret);
        QOPA_MemFree(tmp);
        return ret;
    }
    for (u32 i = 0; i < n; i++) {
        tagDNS_SRV_TARGET_STR *o = &pstTargets[i];
        const tagDNS_SRV_TARGET *t = &tmp[i];
        // The type tells the caller which text form to expect. For a type other than IPv4 or IPv6
        // szAddr is not written and keeps what the caller had in it, while the remaining fields
        // are still filled.
        o->ulType = t->stAddr.ulType;
        if (t->stAddr.ulType == DNS_IP_TYPE_V6) {
            (void)QOPA_InetNtop(AF_INET6, t->stAddr.uHost.aucIPv6, o->szAddr, sizeof(o->szAddr));
        } else if (t->stAddr.ulType == DNS_IP_TYPE_V4) {
            (void)QOPA_InetNtop(AF_INET, &t->stAddr.uHost.ulIPv4, o->szAddr, sizeof(o->szAddr));
        } else {
            DNS_LOG(DNS_LOG_ERR, "UNKNOW ip type");
        }
        o->usPort = t->usPort;
        o->usPriority = t->usPriority;
        o->usReserved = t->usReserved;
        o->usWeight = t->usWeight;
        (void)yol_strcpy_s(o->szName, sizeof(o->szName), t->szName);
    }
    QOPA_MemFree(tmp);
    *pulRRCount = n;
    return 0;
}
