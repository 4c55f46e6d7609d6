/* Exported interface of the media library. Plain C: every record is defined
 * in zeb_media_types.h; results are 0 success, 1 failure, 2 not initialised,
 * 3 bad argument, 0xFFFFFFFF no such session. */
#ifndef MEDIA_API_H
#define MEDIA_API_H

#include "zeb_media_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the library's C entry points: MEDIA_CreateSession hands back an id through its pointer,
   and the stream and packet calls take that id to name their session. Default visibility keeps the
   symbols exported even under -fvisibility=hidden. */
#define MEDIA_API __attribute__((visibility("default")))

MEDIA_API unsigned MEDIA_Init(const _MediaInit *pstMediaInit);
MEDIA_API unsigned MEDIA_Uninit(void);
MEDIA_API unsigned MEDIA_SetMediaLog(const _tagMediaFullLogInfo *pstLogInfo);
MEDIA_API unsigned MEDIA_SetCallback(PFN_MEDIA_NOTIFY_CB pfnCallback, void *pvInstance);
MEDIA_API unsigned MEDIA_CreateSession(unsigned *puiSessionId);
MEDIA_API unsigned MEDIA_DeleteSession(unsigned uiSessionId);
MEDIA_API unsigned MEDIA_OpenStream(unsigned uiSessionId, const tagMEDIA_STREAM_PARAMS *pstChanParam);
/* The record is not const, unlike the one for MEDIA_OpenStream, so callers must not rely on it
   staying unchanged. */
MEDIA_API unsigned MEDIA_UpdateStream(unsigned uiSessionId, tagMEDIA_S_SVC_STREAM *pstMediaStream);
MEDIA_API unsigned MEDIA_CloseStream(unsigned uiSessionId, _MEDIA_STREAM_TYPE_E enMediaType);
MEDIA_API unsigned MEDIA_IsStreamClosed(unsigned uiSessionId, _MEDIA_STREAM_TYPE_E enMediaType);
/* Packet bytes are binary and may contain zeros, so the length is passed separately. */
MEDIA_API unsigned MEDIA_RecvPacket(unsigned uiSessionId, _tagRtcMediaPktType enPktType,
                                    const char *pcData, unsigned uiLength);
MEDIA_API unsigned MEDIA_GetAudioCaps(_AudioCapsInfo *pstAudioCapsInfo);
MEDIA_API unsigned MEDIA_SetAudioCaps(const _AudioCaps *pstAudioCaps);
MEDIA_API unsigned MEDIA_GetVideoCaps(_VideoCapsInfo *pstVideoCapsInfo);
MEDIA_API unsigned MEDIA_SetVideoCaps(const _VideoCaps *pstVideoCaps);
MEDIA_API unsigned MEDIA_ReleaseMem(void *pFreeMem, unsigned eFreeType);
/* Both handles are void *, which avoids needing JNI headers here, but the compiler will accept
   them swapped. */
MEDIA_API unsigned MEDIA_SetAndroidObjects(void *pvJavaVm, void *pvContext);

#ifdef __cplusplus
}
#endif

#endif
