/* Media sockets: one RTP/RTCP socket pair for audio and one for video, bound
 * on the local media address, with one receive thread per pair.
 *
 * Creation, close, remote address, thread start/stop and re-bind run on the
 * main service thread; RtcMediaSocketSend runs on the media library's threads;
 * the receive threads call the receive callback. One lock per pair keeps a
 * re-bind or close away from a send or a receive in progress. */
#ifndef RTC_MEDIA_SOCKET_H
#define RTC_MEDIA_SOCKET_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_MEDIA_SOCKET_AUDIO 0u
#define RTC_MEDIA_SOCKET_VIDEO 1u
#define RTC_MEDIA_SOCKET_ERR 0xFFFFFFFFu
#define RTC_MEDIA_PORT_CANDIDATES 10u

typedef u32 (*PFN_RTC_MEDIA_RECV_CB)(u32 sessionId, u32 packetType, const char *data, u32 length);

/* Counters of one pair, indexed by packet type (0 audio RTP ... 3 video RTCP). */
typedef struct tagRtcMediaSocketStats {
    u32 sendOk[4];
    u32 sendFailed[4];
    u32 received[4];
    u32 receiveFailed[4];
    u32 foreignSource[4];
    u32 updateCount;
    u16 localRtpPort;   /* 0 when not bound */
    u16 remoteRtpPort;
    u32 threadRunning;  /* 1 while the pair has a receive thread */
} tagRtcMediaSocketStats;

u32 RtcMediaSocketInit(PFN_RTC_MEDIA_RECV_CB callback);
void RtcMediaSocketUninit(void);
/* Binds the pair of media (0 audio, 1 video) from *port upward (10 candidates,
 * step 2); the RTP port bound is written back. */
u32 RtcMediaCreateSocket(u32 sessionId, u32 media, const char *localIp, u16 *port);
void RtcMediaCloseSocket(u32 sessionId, u32 media);
void RtcMediaSetRemoteAddr(u32 sessionId, u32 media, const char *remoteIp, u16 remotePort);
u32 RtcMediaStartRecvThread(u32 sessionId, u32 media);
void RtcMediaStopRecvThread(u32 sessionId, u32 media);
/* Bytes sent, 0 while re-binding, or a negative value / RTC_MEDIA_SOCKET_ERR. */
s32 RtcMediaSocketSend(u32 sessionId, u32 packetType, const void *data, u32 length);
u32 RtcMediaUpdateLocalAddr(const char *newIp);
/* Diagnostics: the counters and ports of one pair. */
u32 RtcMediaSocketGetStats(u32 media, tagRtcMediaSocketStats *stats);

YOL_EXTERN_C_END

#endif
