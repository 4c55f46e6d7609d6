/* Resolver internals shared by the message, loop, cache, SRV, configuration
 * and file-cache sources. */
#ifndef QUV_DNS_INTERNAL_H
#define QUV_DNS_INTERNAL_H

#include <stdio.h>

#include "dns.h"
#include "yol_guard.h"
#include "yol_os.h"

YOL_EXTERN_C_BEGIN

#define DNS_LOG_ERR 2u
#define DNS_LOG_STEP 3u
#define DNS_LOG_SKIP 4u
#define DNS_LOG_TRACE 5u

#define DNS_QTYPE_A 1u
#define DNS_QTYPE_AAAA 28u
#define DNS_QTYPE_SRV 33u
#define DNS_QCLASS_IN 1u

#define DNS_HEADER_LEN 12u
#define DNS_RECV_MAX 2048u
#define DNS_SRV_QUERY_MIN 272u
#define DNS_MAX_SUFFIX 6u
#define DNS_SUFFIX_STORE 256u
#define DNS_PATH_MAX 257u
#define DNS_LINE_MAX 128u

void DNS_LOG(u32 ulLevel, const char *pszFmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- checked reader over one received message ---- */
typedef struct tagDNS_READER {
    const u8 *pucMsg; /* whole message: pointers are offsets into it */
    u32 ulLen;        /* end of what this reader may read (a record's data for a sub-reader) */
    u32 ulPos;
} tagDNS_READER;

/* The one status every reader function reports; the entry points turn it
 * into their fixed result codes (DNS_ReadStatusCode). */
typedef enum {
    DNS_RD_OK = 0,
    DNS_RD_SHORT = 1, /* the bytes are not there (position kept) */
    DNS_RD_BAD = 2,   /* a name with a reserved label type or a bad pointer */
    DNS_RD_LONG = 3,  /* a name longer than 255 bytes or than the output */
} DNS_RD_STATUS_E;
/* DNS_RD_OK 0, DNS_RD_LONG DNS_ERR_NAME_TOO_LONG, else DNS_ERR_MALFORMED. */
u32 DNS_ReadStatusCode(u32 status);

void DNS_ReaderInit(tagDNS_READER *r, const u8 *msg, u32 len);
u32 DNS_ReaderLeft(const tagDNS_READER *r);
/* Where the reader stands in the message. */
const u8 *DNS_ReaderCursor(const tagDNS_READER *r);
u32 DNS_ReadU8(tagDNS_READER *r, u8 *out);
u32 DNS_ReadU16(tagDNS_READER *r, u16 *out);
u32 DNS_ReadU32(tagDNS_READER *r, u32 *out);
u32 DNS_ReadBytes(tagDNS_READER *r, u8 *out, u32 n);
u32 DNS_ReadSkip(tagDNS_READER *r, u32 n);
/* A reader over the next n bytes (a record's data), and r past them. Names
 * read through it may point back into the message but never read past its
 * end. */
u32 DNS_ReadSub(tagDNS_READER *r, u32 n, tagDNS_READER *sub);
/* Steps over one encoded name without following pointers. */
u32 DNS_ReadSkipName(tagDNS_READER *r);
/* Steps over a record's owner name and reads its type, class, TTL and RDATA
 * length; the reader then stands at the RDATA (OK), or where it was. */
u32 DNS_ReadRecordHead(tagDNS_READER *r, u16 *pusType, u16 *pusClass, u32 *pulTtl, u16 *pusRdLen);
/* Decodes the name at the position into text (labels joined by ".", root is
 * ""), following backward pointers; the reader ends after the name's bytes
 * at the position. DNS_RD_OK, DNS_RD_SHORT, DNS_RD_BAD or DNS_RD_LONG
 * (DNS_RD_BAD also for a missing output). */
u32 DNS_ReadName(tagDNS_READER *r, char *out, u32 outSize);

/* ---- message building and the A/AAAA reply ---- */
u16 DNS_NewQueryId(void);
u32 DNS_BuildQuery(const char *pszName, u16 usQType, u16 usId, u8 *pucBuf, u32 ulSize, u32 *pulLen);
/* Internal only: a datagram with another id or question, which the waits
 * drop while they go on waiting for the reply. */
#define DNS_REPLY_NOT_OURS 0x2604F001u
u32 dnsNameEqual(const char *a, const char *b);
u32 dnsCheckHeadAndQuestion(tagDNS_READER *r, u16 usId, const char *pszQName, u16 usQType, u32 needQr,
                            u16 *pusAn, u16 *pusNs, u16 *pusAr);
/* Parses one A/AAAA reply to the query (id, name, type); 0, 1, or
 * DNS_REPLY_NOT_OURS. */
u32 DNS_ParseAddrReply(const u8 *msg, u32 len, u16 usId, const char *pszQName, u16 usQType,
                       tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 *pulTtls);
u32 DNS_Query(const char *pszName, u32 ulNameLen, const tagDNS_IP_ADDR *pstServer, u32 ulType, s32 *plSock,
              u16 *pusId);
/* 0, 1 (the caller reports DNS_ERR_PARSE) or DNS_REPLY_NOT_OURS. */
u32 DNS_Read(s32 lSock, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 *pulTtls, u16 usId, const char *pszQName,
             u16 usQType);
u32 DNS_SrvBuildMsg(const char *pszName, u8 *pucBuf, u32 ulSize, u16 usId, u32 *pulLen);
u16 DNS_SrvBuildOptions(u16 qr, u16 opcode, u16 aa, u16 tc, u16 rd, u16 ra, u16 z, u16 rcode);
const u8 *DNS_ParseRecord(const u8 *pucPos, u32 ulLen);
u16 DNS_Build2Bytes(const u8 *p);
u32 DNS_Build4Bytes(const u8 *p);
u8 *DNS_Spread2Bytes(u8 *p, u16 v);
void DNS_TransferIpAddr(tagDNS_IP_ADDR *pstDst, const tagDNS_IP_ADDR *pstSrc);
u32 DNS_IsEmptyAddr(const tagDNS_IP_ADDR *pstAddr);

/* ---- resolver loop and servers ---- */
typedef struct tagDNS_HOST_NAME {
    u32 ulType;
    const char *pszName;
} tagDNS_HOST_NAME;

typedef struct tagDNS_SERVER_LIST {
    u32 ulDnsServers;
    tagDNS_IP_ADDR *pstServers;
    char szSuffixStore[DNS_SUFFIX_STORE];
    char *apszSuffix[DNS_MAX_SUFFIX];
} tagDNS_SERVER_LIST;

u32 DNS_Resolve(const tagDNS_HOST_NAME *pstHostName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 ulTimeOut,
                u32 *pulTtls);
u32 DNS_LocateDnsServer(tagDNS_SERVER_LIST *pstList);
void DNS_FreeLocalServer(tagDNS_SERVER_LIST *pstList);
u32 dnsAddLocalServer(const char *pszAddr, tagDNS_SERVER_LIST *pstList);
u32 DNS_GetServerIpAndIpType(const char *pszText, tagDNS_IP_ADDR *pstAddr);
u32 DNS_JudgeTheServerIsAvalible(u32 ulIndex, const tagDNS_SERVER_LIST *pstList, tagDNS_IP_ADDR *pstOut);
u32 DNS_CreatSocketAndConnect(s32 *plSock, const tagDNS_IP_ADDR *pstServer);
/* Waits with poll until the socket is readable: 0 readable, DNS_ERR_TIMEOUT
 * otherwise. Deadlines are monotonic milliseconds. */
u32 DNS_WaitReadable(s32 lSock, u32 ulTimeOutSec);
u64 DNS_Deadline(u32 ulTimeOutSec);
u32 DNS_WaitUntil(s32 lSock, u64 deadline);
u32 DNS_SemOpen(void *pvLock);
u32 DNS_SemClose(void *pvLock);
u32 DNS_SemWait(void);
u32 DNS_SemPost(void);
/* The resolver's global lock, for YolLockGuard in the module's own code. */
QOPA_MUTEX_T *DNS_GlobalLock(void);
u32 DNS_InitLock(QOPA_SEM_T *pstSem);
u32 DNS_Lock(QOPA_SEM_T *pstSem);
u32 DNS_UnLock(QOPA_SEM_T *pstSem);
u32 DNS_DestoryLock(QOPA_SEM_T *pstSem);
u32 dnsCheckHostName(const char *pszName);
/* inet_addr's reading of a literal; 1 when it is one of at most 16 characters. */
u32 DNS_IsIpv4Literal(const char *pszName, u32 *pulAddr);

u32 DNS_Now(void);
u16 DNS_ServerPort(void);
const char *DNS_ResolvConfPath(void);
const char *DNS_CacheFilePath(u32 ulKind);
const char *DNS_TempFilePath(u32 ulKind);

#define DNS_CACHE_DEFAULT_RECORDS 32u
#define DNS_CACHE_DEFAULT_TIME 86400u
#define DNS_TTL_FOREVER 0xFFFFFFFFu

/* ---- checked reader over one text line (configuration and cache files).
 * Tokens are separated by spaces, tabs, CR and LF; every fetch returns 0, or 1
 * when the token is missing or does not have the asked form. ---- */
typedef struct tagDNS_TEXT_READER {
    const char *pcText;
    u32 ulLen;
    u32 ulPos;
} tagDNS_TEXT_READER;

void DNS_TextInit(tagDNS_TEXT_READER *r, const char *text, u32 len);
u32 DNS_TextToken(tagDNS_TEXT_READER *r, const char **ppTok, u32 *pulLen);
/* Decimal without sign, within u32. */
u32 DNS_TextU32(tagDNS_TEXT_READER *r, u32 *out);
/* Copies the token; 1 when it holds a NUL byte or does not fit in size - 1. */
u32 DNS_TextStr(tagDNS_TEXT_READER *r, char *out, u32 size);
/* 0 when the next token is exactly key. */
u32 DNS_TextKey(tagDNS_TEXT_READER *r, const char *key);
/* 0 when no token is left. */
u32 DNS_TextDone(tagDNS_TEXT_READER *r);

/* ---- one physical line of a file ---- */
typedef struct tagDNS_FILE_LINE {
    char szText[DNS_LINE_MAX]; /* the first bytes of the line, NUL-terminated */
    u32 ulLen;                 /* bytes in szText, NUL bytes of the file included */
    u32 ulLong;                /* more bytes of this line are still unread */
    u32 ulHasNul;
    u32 ulNewline;             /* szText ends with the line's LF */
} tagDNS_FILE_LINE;

/* Reads the first up to 127 bytes of the next line; 0, 1 at the end of the
 * file, DNS_ERR_FILE_OPEN on a read error. */
u32 DNS_FileReadLine(FILE *fp, tagDNS_FILE_LINE *l);
/* Consumes the unread rest of a long line, writing it to out when given. */
u32 DNS_FileLineRest(FILE *fp, tagDNS_FILE_LINE *l, FILE *out);
/* Reads a whole line; a longer one is consumed and left marked ulLong. */
u32 DNS_FileReadWholeLine(FILE *fp, tagDNS_FILE_LINE *l);

/* ---- atomic replacement: a temporary file made next to the target (the
 * target's symlink resolved), renamed over it once completely written ---- */
typedef struct tagDNS_REWRITE {
    FILE *pfTmp;
    u32 ulFailed;
    char szTarget[4096];
    char szTmp[4096];
} tagDNS_REWRITE;

/* 0, or DNS_ERR_FILE_OPEN when the temporary file cannot be made. */
u32 DNS_RewriteBegin(tagDNS_REWRITE *w, const char *pszTarget, u32 ulTempKind);
u32 DNS_RewriteWrite(tagDNS_REWRITE *w, const void *data, u32 len);
/* Copies len bytes from fp's position. */
u32 DNS_RewriteCopy(tagDNS_REWRITE *w, FILE *fp, u64 len);
/* 0, DNS_ERR_FILE_WRITE (nothing replaced) or DNS_ERR_FILE_REPLACE; the
 * temporary file is gone afterwards in every case. */
u32 DNS_RewriteCommit(tagDNS_REWRITE *w);
void DNS_RewriteAbort(tagDNS_REWRITE *w);

/* ---- configuration ---- */
u32 DNS_SetServer(u32 ulPos, const tagDNS_IP_ADDR *pstServer);
u32 DNS_GetServer(u32 ulPos, tagDNS_IP_ADDR *pstServer);
u32 DNS_SetCache(u32 ulMaxNumber, u32 ulMaxTime, const char *pszPath);
u32 DNS_GetCache(u32 *pulMaxNumber, u32 *pulMaxTime);
u32 DNS_CopyOneFileToAnother(const char *pszSrc, const char *pszDst);
/* 0 a "nameserver" line with a readable address, 1 another line, 2 a
 * "nameserver" line that does not parse. */
u32 DNS_ParseNameserverLine(const tagDNS_FILE_LINE *l, tagDNS_IP_ADDR *pstAddr);
/* A file that exists but is empty lost its header: treated as absent. */
#define DNS_CACHE_FILE_EMPTY 0x2604F002u
/* Reads "maxnumber" and "maxtime" from the first two lines (either order):
 * 0, DNS_ERR_FILE_FORMAT, DNS_CACHE_FILE_EMPTY or a read error. */
u32 DNS_CacheReadHeader(FILE *fp, u32 *pulMaxNumber, u32 *pulMaxTime);
/* 1 when the name can be written as one token of a cache line. */
u32 DNS_CacheNameOk(const char *pszName);

/* ---- file caches ---- */
u32 DNS_CreateCacheRecord(const char *pszName, char *pszLine, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr);
u32 DNS_SrvCacheGetInfo(FILE *fp, u32 *pulMaxNumber, u32 *pulMaxTime, s32 *plGroups);
u32 DNS_SrvTargetToStr(const tagDNS_SRV_TARGET *pstTarget, char *pszLine, u32 ulTtl);
u32 DNS_SrvStrToTarget(const char *pszLine, tagDNS_SRV_TARGET *pstTarget, u32 *pulTtl);

/* ---- memory caches ---- */
typedef struct tagDNS_CACHE_ITEM {
    struct tagDNS_CACHE_ITEM *pstNext;
    struct tagDNS_CACHE_ITEM *pstPrev;
    char *pszName;
    u32 ulTime;
    tagDNS_IP_ADDR stAddr;
    u32 ulTtl;
    u32 ulTargetNum;
    tagDNS_SRV_TARGET *pstTargets;
    u32 *pulTtls;
} tagDNS_CACHE_ITEM;

typedef struct tagDNS_CACHE {
    u32 ulType;
    u32 ulMaxRecord;
    u32 ulMaxTime;
    u32 ulCount;
    QOPA_SEM_T stLock;
    tagDNS_CACHE_ITEM stHead; /* sentinel */
} tagDNS_CACHE;

extern tagDNS_CACHE *pstDNSCache;
extern tagDNS_CACHE *pstDNSAAAACache;
extern tagDNS_CACHE *pstDNSSRVCache;

tagDNS_CACHE *DNS_CreateCache(u32 ulType, u32 ulMaxRecord, u32 ulMaxTime);
void DNS_DestoryCache(tagDNS_CACHE **ppstCache);
tagDNS_CACHE *dnsGetCacheByType(u32 ulType);
tagDNS_CACHE **DNS_GetCacheByType(u32 ulType);
u32 DNS_SetIpToMemCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr);
u32 DNS_GetIpFromMemCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount);
u32 DNS_SetSrvToMemCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum, const u32 *pulTtls);
u32 DNS_GetSrvFromMemCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount);
u32 DNS_SetIpToCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr);
u32 DNS_GetIpFromCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount);
u32 DNS_SetSrvToCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum, const u32 *pulTtls);
u32 DNS_GetSrvFromCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount);
u32 dnsSetCacheRecordToHost(const tagDNS_CACHE_ITEM *pstItem, tagDNS_IP_ADDR *pstAddr);
u32 DNS_CacheCount(u32 ulType); /* records held (test and log use) */

/* ---- SRV ---- */
/* At most this many elements: more than the records of any reply. */
#define DNS_LIST_MAX_ELEMS 65536u

typedef struct tagDNS_LIST {
    void **ppvElems;   /* the elements, in the capped buffer below */
    u32 ulCapacity;
    u32 ulCount;
    YolCappedBuffer *pstBuf;
} tagDNS_LIST;

u32 DNS_ListInit(tagDNS_LIST *pstList);
u32 DNS_ListPush(tagDNS_LIST *pstList, void *pvElem);
u32 DNS_ListInsertAt(tagDNS_LIST *pstList, u32 i, void *pvElem);
u32 DNS_ListRemoveAt(tagDNS_LIST *pstList, u32 i);
u32 DNS_ListPop(tagDNS_LIST *pstList, void **ppvElem);
u32 DNS_ListGetElem(const tagDNS_LIST *pstList, u32 i, void **ppvElem);
void *DNS_ListGetTop(const tagDNS_LIST *pstList);
u32 DNS_ListGetSize(const tagDNS_LIST *pstList);
void DNS_ListUninit(tagDNS_LIST *pstList);

typedef struct tagDNS_SRV_ANSWER {
    char szOwner[DNS_NAME_MAX];
    u16 usPriority;
    u16 usWeight;
    u16 usPort;
    char szTarget[DNS_NAME_MAX];
    u32 ulTtl;
    u32 ulMatched;
} tagDNS_SRV_ANSWER;

typedef struct tagDNS_SRV_ADDRESS {
    char szOwner[DNS_NAME_MAX];
    tagDNS_IP_ADDR stAddr;
} tagDNS_SRV_ADDRESS;

u32 DNS_SrvBuildName(const char *pszService, const char *pszProto, const char *pszDomain, char *pszOut,
                     u32 ulSize);
u32 DNS_SrvQuery(const char *pszName, u32 ulTimeOut, u32 *pulCount, tagDNS_LIST *pstTargets, u32 *pulTtls);
u32 DNS_SrvRead(s32 lSock, u8 *pucBuf, u32 ulSize, u32 *pulCount, tagDNS_LIST *pstTargets, u32 *pulTtls,
                u16 usId, const char *pszQName);
/* Parses one SRV reply: targets appended to the list (at most *pulCount), one TTL
 * each; 0 or a code. */
u32 DNS_SrvParseReply(const u8 *msg, u32 len, u16 usId, const char *pszQName, u32 *pulCount,
                      tagDNS_LIST *pstTargets, u32 *pulTtls);
u32 DNS_SrvCreateTarget(const tagDNS_SRV_ANSWER *pstAnswer, const tagDNS_IP_ADDR *pstAddr, tagDNS_LIST *pstList);
u32 DNS_SrvMsgSend(const u8 *pucMsg, u32 ulLen, const tagDNS_IP_ADDR *pstServer, s32 *plSock);
u32 DNS_SrvMsgRecv(s32 lSock, u8 *pucBuf, u32 ulSize, u32 *pulLen);
void DNS_SrvTargetIsIp(tagDNS_SRV_TARGET *pstTargets, u32 ulCount);
void DNS_SrvNoIpGetIp(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity);
void DNS_SrvNoIpv4GetIp(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity);
void DNS_SrvNoIpRemoveTarget(tagDNS_SRV_TARGET *pstTargets, u32 *pulTtls, u32 *pulCount, u32 ulCapacity);

YOL_EXTERN_C_END

#endif
