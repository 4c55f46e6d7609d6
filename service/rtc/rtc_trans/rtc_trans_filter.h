/* Log text filters: keep the local address of the signalling connection and
 * secret values out of the log. They only ever work on copies made for
 * logging; what is sent is never changed. They never log. */
#ifndef RTC_TRANS_FILTER_H
#define RTC_TRANS_FILTER_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Size of an address text buffer (the remembered address and a mask output). */
#define RTC_TRANS_IP_STR_LEN 46u
/* Longest address text RTC_TRANS_Filter_setIP_str accepts. */
#define RTC_TRANS_IP_STR_MAX 44u

/* Remembers the local address of the connection just established (WebSocket
 * service thread). 0, or 1 for a NULL text or one longer than 44 characters.
 * An empty text forgets the address. */
u32 RTC_TRANS_Filter_setIP_str(const char *ip);
/* Copies the remembered address into buf (bounded); 0, or 1 on bad arguments
 * or a buffer that is too small (buf emptied). */
u32 RTC_TRANS_Filter_getIP_str(char *buf, u32 size);

/* Masks one address: 192.168.1.20 -> 192.**.**.20; a full IPv6 text of 8 (or
 * 10) groups keeps groups 1, 2 and the last two (four), the others become
 * "****". buf must hold at least RTC_TRANS_IP_STR_LEN bytes. 0 with the
 * masked text in buf, or 1 with buf zero-filled. */
u32 RTC_TRANS_Filter_ipaddr_str(const char *addr, char *buf, u32 bufSize);

/* New heap text (released with QOPA_MemFreeD) in which every occurrence of
 * the remembered address is masked; a text without it comes back unchanged.
 * 0 with *outText and *outLen set, or 1 (*outText NULL) for NULL arguments,
 * an empty text, or no usable remembered address. */
u32 RTC_TRANS_Replace_ipaddr_str(const char *text, char **outText, u32 *outLen);

/* Stars in place the value after every occurrence of key (matched ignoring
 * ASCII letter case) up to, not including, endMark; a value without a
 * following endMark is starred to the end of the text. includeKey != 0 stars
 * the key as well. NULL text, key or endMark, or an empty key or endMark,
 * does nothing. Returns 0. */
u32 RTC_TRANS_FilterKeyWord(char *text, const char *key, const char *endMark, u32 includeKey);

/* The WebSocket path: stars the values of "signature=" and "sessionid=" up to
 * the next '&' (or the end). Returns 0. */
u32 RTC_TRANS_FilterWsPath(char *path);

/* A JSON text: stars each "key" member from its colon to the line end (the
 * end of the text when no line feed follows). Returns 0. */
u32 RTC_TRANS_FilterJsonKey(char *text);

/* Longest JSON text put into one log line, before the cut marker. */
#define RTC_TRANS_LOG_TEXT_MAX 4096u

/* The one filter for every JSON text that goes to a log: a new heap text
 * (released with QOPA_MemFreeZeroD) with the remembered local address masked,
 * the values of the "sessionid", "signature", "key" and "token" members
 * (letter case ignored) starred, and, when longer than RTC_TRANS_LOG_TEXT_MAX,
 * cut there with " ...[N bytes]" giving the whole length. Reads at most
 * length bytes. NULL for a NULL text or when memory runs out. */
char *RTC_TRANS_FilterJsonForLog(const char *text, u32 length);

YOL_EXTERN_C_END

#endif
