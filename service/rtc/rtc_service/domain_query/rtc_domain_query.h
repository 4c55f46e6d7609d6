/* Resolution of the service host name into IPv4 addresses, the TCP
 * reachability probe, and the domain-query thread that refreshes the
 * configuration's server list. */
#ifndef RTC_DOMAIN_QUERY_H
#define RTC_DOMAIN_QUERY_H

#include "rtc_config.h"
#include "yol_os.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_DOMAIN_REFRESH_MS 1800000u
#define RTC_IP_DETECT_MAX 5u
#define RTC_IP_DETECT_PASSES 6u
#define RTC_IP_DETECT_WAIT_MS 500
#define RTC_IP_TEXT_MAX 129u

#define RTC_IP_DETECT_MODE_JOIN 0u
#define RTC_IP_DETECT_MODE_DOMAIN 1u

u32 RtcDomainQueryCheckIsDomain(const char *addr);
u32 RtcDomainQueryGetIp(const char *domain, tagRtcServerAddr *list, u32 count);

u32 RtcIpDetect(tagRtcServerAddr *list, u32 count, u32 mode);
u32 RtcIpDetectIpv4(s32 *sock, const char *ip, u32 maxLen);
/* Examines the polled sockets (fds/revents from one poll, index = list index;
 * -1 for no socket). Closes and drops (sets -1) every examined socket. */
u32 RtcIpDetectIsSuccess(const s16 *revents, s32 *sockets, tagRtcServerAddr *list, u32 count, u32 mode);
/* The probe's ports: TLS on (443 by default) and off (80 by default); 0
 * restores the default. */
void RtcIpDetectSetPorts(u16 tlsPort, u16 plainPort);

void *RtcDomainQueryThread(void *arg);
void RtcDomainQueryTimeOut(QOPA_TIMER_H timer, uintptr_t param);
u32 RtcDomainQueryGetFirstFinFlag(void);
/* 1 while the 30-minute refresh timer is armed, i.e. the thread waits between cycles. */
u32 RtcDomainQueryRefreshArmed(void);
/* 1 from the moment the thread was created (RtcDomainQueryThreadCreate, or
 * the thread's first step) until it has ended, so that shutdown always joins
 * a thread that exists. */
u32 RtcDomainQueryThreadHasInit(void);
/* Asks the thread to end; safe at any time, also before the thread has run. */
void RtcDomainQueryExitThread(void);
/* Creates the domain-query thread and marks it created; 0 or the platform's
 * error. Start-up may use this in place of creating the thread itself. */
u32 RtcDomainQueryThreadCreate(QOPA_PTHREAD_T *thread);

YOL_EXTERN_C_END

#endif
