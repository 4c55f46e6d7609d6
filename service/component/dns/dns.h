/* Stub resolver of the client library: A, AAAA and SRV lookups over UDP with
 * memory and file caches. Internal to libparley (not exported from the .so). */
#ifndef QUV_DNS_H
#define QUV_DNS_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* ---- result codes (0 is success) ---- */
#define DNS_ERR_PARAM            0x26040001u
#define DNS_ERR_FILE_OPEN        0x26040002u
#define DNS_ERR_CACHE_CREATE     0x26040003u
#define DNS_ERR_THREAD_CREATE    0x26040004u
#define DNS_ERR_SRV_LIST_ALLOC   0x26040005u
#define DNS_ERR_LIST_EMPTY       0x26040006u
#define DNS_ERR_LIST_INDEX       0x26040007u
#define DNS_ERR_LIST_GROW        0x26040008u
#define DNS_ERR_LOCK             0x26040009u
#define DNS_ERR_NO_SERVER        0x2604000Au
#define DNS_ERR_FILE_WRITE       0x2604000Bu
#define DNS_ERR_FILE_FORMAT      0x2604000Cu
#define DNS_ERR_FILE_REPLACE     0x2604000Du
#define DNS_ERR_FILE_REWIND      0x2604000Eu
#define DNS_ERR_SRV_FILE_FULL    0x2604000Fu
#define DNS_ERR_SRV_NAME         0x26040010u
#define DNS_ERR_SRV_BUF_SMALL    0x26040011u
#define DNS_ERR_SRV_UNAVAILABLE  0x26040012u
#define DNS_ERR_SRV_NO_TARGET    0x26040013u
#define DNS_ERR_SRV_NOT_SRV      0x26040014u
#define DNS_ERR_MALFORMED        0x26040016u
#define DNS_ERR_LINE_TOO_LONG    0x26040017u
#define DNS_ERR_NAME_TOO_LONG    0x26040018u
#define DNS_ERR_SEND             0x26040019u
#define DNS_ERR_RECV             0x2604001Au
#define DNS_ERR_NO_MEM           0x2604001Bu
#define DNS_ERR_TIMEOUT          0x2604001Cu
#define DNS_ERR_THREAD_DETACH    0x2604001Eu
#define DNS_ERR_NOT_IN_FILE      0x26040020u
#define DNS_ERR_ADDR_TO_TEXT     0x26040021u
#define DNS_ERR_TEXT_TO_ADDR     0x26040022u
#define DNS_ERR_SOCKET           0x26040023u
#define DNS_ERR_CONNECT          0x26040024u
#define DNS_ERR_ADDR_TYPE        0x26040025u
#define DNS_ERR_HOST_NAME        0x26040026u
#define DNS_ERR_NOT_CACHED       0x26040027u
#define DNS_ERR_PARSE            0x26040028u
#define DNS_ERR_FILE_EXPIRED     0x26040029u

#define DNS_IP_TYPE_V4 0u
#define DNS_IP_TYPE_V6 1u
#define DNS_IP_TYPE_V4_IN 3u /* accepted on input, written as 0 */
#define DNS_IP_TYPE_V6_IN 4u /* accepted on input, written as 1 */

#define DNS_SEARCH_A 0u
#define DNS_SEARCH_AAAA 1u
#define DNS_SEARCH_BOTH 2u

#define DNS_MAX_ADDRS 10u
#define DNS_NAME_MAX 256u /* 255 characters and the terminator */

typedef struct tagDNS_IP_ADDR {
    u32 ulType;
    union {
        u32 ulIPv4;      /* network byte order */
        u8 aucIPv6[16];  /* network byte order */
    } uHost;
} tagDNS_IP_ADDR;

typedef struct tagDNS_IP_ADDR_STR {
    u32 ulType;
    char szAddr[40];
} tagDNS_IP_ADDR_STR;

typedef struct tagDNS_SRV_TARGET {
    char szName[DNS_NAME_MAX];
    u16 usPriority;
    u16 usWeight;
    tagDNS_IP_ADDR stAddr;
    u16 usPort;
    u16 usReserved;
} tagDNS_SRV_TARGET;

typedef struct tagDNS_SRV_TARGET_STR {
    char szName[DNS_NAME_MAX];
    u16 usPriority;
    u16 usWeight;
    u32 ulType;
    char szAddr[40];
    u16 usPort;
    u16 usReserved;
} tagDNS_SRV_TARGET_STR;

typedef u32 (*PFN_DNS_IP_RESOLVE_CB)(u32 ulResult, const char *pszHostName, tagDNS_IP_ADDR *pstAddrs,
                                     u32 ulCount, void *pvUserData);
typedef u32 (*PFN_DNS_SRV_RESOLVE_CB)(const char *pszSrvName, tagDNS_SRV_TARGET *pstTargets, u32 ulCount,
                                      void *pvUserData, u32 ulResult);
typedef void (*PFN_DNS_LOG_FUNC)(const char *pszText);
typedef u32 (*PFN_DNS_TIME_FUNC)(void);

/* ---- host lookups ---- */
u32 QUV_NETB_DnsGetIpByAsynResolve(const char *pszHostName, u32 ulSearchType, u32 ulTimeOutSec,
                                   PFN_DNS_IP_RESOLVE_CB pfnCallback, void *pvUserData);
u32 QUV_NETB_DnsGetIpBySynResolve(const char *pszHostName, u32 ulSearchType, tagDNS_IP_ADDR *pstAddrs,
                                  u32 *pulCount);
u32 yol_dns_get_ip_resolve_syn(const char *pszHostName, u32 ulSearchType, tagDNS_IP_ADDR_STR *pstAddrs,
                               u32 *pulCount);

/* ---- SRV lookups ---- */
u32 QUV_NETB_DnsGetSrvByAsynResolve(const char *pszService, const char *pszProto, const char *pszDomain,
                                    u32 ulTimeOutSec, u32 ulCapacity, PFN_DNS_SRV_RESOLVE_CB pfnCallback,
                                    void *pvUserData);
u32 QUV_NETB_DnsGetSrvBySynResolve(const char *pszService, const char *pszProto, const char *pszDomain,
                                   tagDNS_SRV_TARGET *pstTargets, u32 *pulRRCount);
u32 yol_dns_get_srv_resolve_syn(const char *pszService, const char *pszProto, const char *pszDomain,
                                tagDNS_SRV_TARGET_STR *pstTargets, u32 *pulRRCount);

/* ---- services ---- */
void QUV_NETB_DnsSetLogLevel(u32 ulLevel);
void yol_dns_set_log_level(u32 ulLevel);
void QUV_NETB_DnsRegisterLogFunc(PFN_DNS_LOG_FUNC pfnLog);
void yol_dns_register_log_func(PFN_DNS_LOG_FUNC pfnLog);
u32 QUV_NETB_DNS_GetVersion(char *pszBuf, u32 ulSize);
u32 QUV_NETB_DnsSemUnLink(void);
void QUV_NETB_DnsCleanBuffer(void);

/* ---- configuration: name servers of the resolver configuration and the
 * limits heading the cache files. Each call runs under the global lock. ---- */
#define DNS_CONFIG_FIRST_SERVER 0x2u
#define DNS_CONFIG_SECOND_SERVER 0x4u
#define DNS_CONFIG_MAX_NUMBER 0x8u
#define DNS_CONFIG_MAX_TIME 0x10u
u32 QUV_NETB_DnsSetConfig(u32 ulMask, const tagDNS_IP_ADDR *pstFirstServer, const tagDNS_IP_ADDR *pstSecondServer,
                          u32 ulMaxNumber, u32 ulMaxTime);
u32 QUV_NETB_DnsGetConfig(u32 ulMask, tagDNS_IP_ADDR *pstFirstServer, tagDNS_IP_ADDR *pstSecondServer,
                          u32 *pulRecordNum, u32 *pulTime);
u32 QUV_NETB_SetServer(const tagDNS_IP_ADDR *pstServers, u32 ulNum);
u32 QUV_NETB_GetServer(tagDNS_IP_ADDR *pstServers, u32 ulNum, u32 *pulServerCount);

/* ---- file caches. They take no lock: callers on several threads hold the
 * global lock (DNS_SemWait / DNS_SemPost) around them. ---- */
u32 DNS_SetIpToFileCache(const char *pszName, u32 ulTtl, const tagDNS_IP_ADDR *pstAddr);
/* pstAddrs holds 10 entries; the first ulType picks the A (0) or AAAA (1) file. */
u32 DNS_GetIpFromFileCache(const char *pszName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount);
u32 DNS_SetSrvToFileCache(const char *pszName, const tagDNS_SRV_TARGET *pstTargets, u32 ulNum,
                          const u32 *pulTtls);
/* *pulCount: capacity in, targets out. */
u32 DNS_GetSrvFromFileCache(const char *pszName, tagDNS_SRV_TARGET *pstTargets, u32 *pulCount);

/* ---- settings (defaults: the system paths, port 53, the platform clock).
 * Set them before lookups start; tests point them at their own files. ---- */
#define DNS_CACHE_FILE_A 0u
#define DNS_CACHE_FILE_AAAA 1u
#define DNS_CACHE_FILE_SRV 2u
u32 DNS_SetResolvConfPath(const char *pszPath);        /* null restores "/etc/resolv.conf" */
u32 DNS_SetCacheFilePath(u32 ulKind, const char *pszPath); /* null restores the default */
/* Rewrites write a temporary file next to their target (mkstemp in the
 * target's directory, then rename over it); this names its stem. */
#define DNS_TEMP_FILE_RESOLV 0u /* "/var/dnsresolv.tmp": resolver configuration, A and AAAA files, headers */
#define DNS_TEMP_FILE_SRV 1u    /* "/var/dnssrv.tmp": SRV file */
u32 DNS_SetTempFilePath(u32 ulKind, const char *pszPath); /* null restores the default */
void DNS_SetServerPort(u16 usPort);                       /* 0 restores 53 */
void DNS_SetTimeFunc(PFN_DNS_TIME_FUNC pfnNow);           /* null restores QOPA_GetSysTimeSec */

YOL_EXTERN_C_END

#endif
