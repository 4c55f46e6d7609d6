// The exported MEDIA_ functions: argument checks, result codes, and the hand
// over to the session table and the audio and video parts.
#include "media_api.h"

#include <cstring>

#include "media.h"
#include "media_boundary.h"
#include "media_callout.h"
#include "media_log.h"
#include "media_msg.h"

namespace {
// One lock covers g_bInitial and g_bStopping, and is held while sessions enter or leave the table.
// Code that joins threads or destroys sessions must let it go first.
MediaMutex &GlobalLock()
{
    return CMediaGlobal::GetMediaGlobalVar().m_globalLock;
}

// Set while MEDIA_Uninit tears down outside the global lock.
bool g_bStopping = false;

// One match among the three media threads is enough. MEDIA_Uninit asks this before it touches any
// flag, so a refusal leaves the library initialised and usable.
bool OnMediaThread()
{
    return CMediaMsg::IsMainAudioThread() || CMediaMsg::IsMainVideoThread() ||
           CMediaMsg::IsUpStreamVideoThread();
}

// The lock is released on return, so the answer is a snapshot: an uninit on another thread may
// follow at once. Callers that go on to use a session must still look it up and handle a null.
bool Initialised()
{
    MediaLocker lock(GlobalLock());
    if (!g_bInitial) {
        MEDIA_LOG(MEDIA_LOG_ERR, "media has not init!");
    }
    return g_bInitial;
}
}  // namespace

extern "C" {

// Returns 0 on success and also when already initialised, 3 for a null argument, and 1 while an
// uninit is running or when the threads fail to start. The initialised check comes first, so a
// repeated call returns 0 even with a null argument.
MEDIA_API unsigned MEDIA_Init(const _MediaInit *pstMediaInit)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    // Declared after the scope, so it is released before the scope ends. Whatever the scope then
    // delivers, host callbacks included, runs without this lock held by the call. The other
    // exports keep the same order.
    MediaLocker lock(GlobalLock());
    if (g_bInitial) {
        return 0;
    }
    // MEDIA_Uninit has already cleared g_bInitial but is still joining threads without the lock.
    // Starting here would set up the very services it is about to take down.
    if (g_bStopping) {
        MEDIA_LOG(MEDIA_LOG_ERR, "media is being uninitialised");
        return 1;
    }
    if (pstMediaInit == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstMediaInit is null!");
        return 3;
    }
    if (CMedia::SetMediaGlobalConfigs(pstMediaInit) != 0) {
        // A media thread did not start: nothing may run half started.
        MEDIA_LOG(MEDIA_LOG_ERR, "media threads failed to start");
        // g_bInitial is still false at this point, so after this unload a later MEDIA_Init goes
        // through the whole start again.
        CRTCVideo::UnloadVideo();
        CRTCAudio::RTCUnloadAudio();
        return 1;
    }
    // Set last and under the lock, so another thread that reads true under it knows that the
    // configuration has succeeded.
    g_bInitial = true;
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

// Works in three steps: flags and table under the lock, teardown without it, then the lock again
// to end the stopping state. Returns 0xFFFFFFFF when not initialised or already stopping, 1 when
// refused or not queued, and otherwise the result of UninitMediaService. A queued request returns
// 0 before anything is torn down.
MEDIA_API unsigned MEDIA_Uninit(void)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_LOG(MEDIA_LOG_INFO, "Enter");
    // The scope above has already counted this call, so a direct call sees depth 1. If
    // MEDIA_OpenStream is running on this thread and a callback from it calls here, the depth is 2
    // and the request is queued.
    if (MediaCallDepth() > 1) {
        // Asked from a callback made during a library call of this thread:
        // carried out when that call returns.
        return MediaCallQueueUninit() ? 0u : 1u;
    }
    if (OnMediaThread()) {
        MEDIA_LOG(MEDIA_LOG_ERR, "refused on a media thread: it would have to join itself");
        return 1;
    }
    CMediaManager::SessionMap left;
    {
        MediaLocker lock(GlobalLock());
        if (!g_bInitial || g_bStopping) {
            return 0xFFFFFFFFu;
        }
        // Both flags change under one lock. The first makes MEDIA_CreateSession refuse, the second
        // keeps MEDIA_Init out until the teardown has ended.
        g_bInitial = false;
        g_bStopping = true;
        // The local map keeps the sessions alive past the end of the lock. No session can be
        // created behind it, since MEDIA_CreateSession checks g_bInitial under this same lock.
        left = MediaSessionTable()->TakeAll();
    }
    // Sessions left behind go first, while their threads still drain. The
    // waits and joins run without the global lock: a worker being joined may
    // be in the host's callback, calling an export that takes it.
    CMediaManager::DestroyAll(std::move(left));
    MEDIA_LOG(MEDIA_LOG_INFO, "Leave");
    u32 ret = CMedia::UninitMediaService();
    MediaLocker lock(GlobalLock());
    // Cleared only after the service is down; from here MEDIA_Init is accepted again.
    g_bStopping = false;
    return ret;
    MEDIA_API_BOUNDARY_END(1u)
}

// Needs no earlier MEDIA_Init. The path is checked for mode 0 and the function for mode 1, and
// neither is checked when logging is being switched off.
MEDIA_API unsigned MEDIA_SetMediaLog(const _tagMediaFullLogInfo *pstLogInfo)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_LOG(MEDIA_LOG_INFO, "Enter");
    MediaLocker lock(GlobalLock());
    if (pstLogInfo == nullptr) {
        return 3;
    }
    if (pstLogInfo->uiEnable != 0) {
        // strnlen stops at the end of the array, so a path without a terminator is not read beyond
        // it. A length of 255 passes, 256 is refused.
        if (pstLogInfo->ucMode == 0 &&
            strnlen(pstLogInfo->acLogPath, sizeof(pstLogInfo->acLogPath)) > 255) {
            return 3;
        }
        if (pstLogInfo->ucMode == 1 && pstLogInfo->pfnLogFunc == nullptr) {
            return 3;
        }
    }
    u32 ret = CMedia::SetMediaLogParams(pstLogInfo);
    MEDIA_LOG(MEDIA_LOG_INFO, "Leave");
    return ret;
    MEDIA_API_BOUNDARY_END(1u)
}

// May be called before MEDIA_Init, and a null callback stops delivery. An event already being
// delivered works on its own copy of the old pair, so the old instance must outlive any callback
// still running.
MEDIA_API unsigned MEDIA_SetCallback(PFN_MEDIA_NOTIFY_CB pfnCallback, void *pvInstance)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    MediaLocker lock(GlobalLock());
    CRTCMediaCallback::SetMediaCallback(pfnCallback, pvInstance);
    MEDIA_LOG(MEDIA_LOG_INFO, "MEDIA_SetCallback(%p, %p)", reinterpret_cast<void *>(pfnCallback),
              pvInstance);
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

// Holds the lock from the initialised check until the session is entered, so MEDIA_Uninit cannot
// empty the table in between. The caller's id is written only on success.
MEDIA_API unsigned MEDIA_CreateSession(unsigned *puiSessionId)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    MediaLocker lock(GlobalLock());
    if (!g_bInitial) {
        MEDIA_LOG(MEDIA_LOG_ERR, "media has not init!");
        return 2;
    }
    if (puiSessionId == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "puiSessionId is null!");
        return 3;
    }
    u32 id = 0;
    if (CMedia::CreateMediaObject(id) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "CreateSession fail");
        return 1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "success. sessionId(%u)", id);
    *puiSessionId = id;
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

// Returns 0 for an unknown id too; the 0xFFFFFFFF computed below goes only to the log, where %d
// shows it as -1. A queued delete returns 0 while the session still exists.
MEDIA_API unsigned MEDIA_DeleteSession(unsigned uiSessionId)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    if (MediaCallDepth() > 1) {
        // From a callback made during a library call of this thread, which may
        // hold the session: carried out when that call returns.
        return MediaCallQueueDelete(uiSessionId) ? 0u : 1u;
    }
    std::shared_ptr<CMedia> media;
    {
        MediaLocker lock(GlobalLock());
        if (!g_bInitial) {
            MEDIA_LOG(MEDIA_LOG_ERR, "media has not init!");
            return 2;
        }
        // Taking the session out under the lock settles who destroys it: a second delete of the
        // same id finds nothing in the table.
        media = MediaSessionTable()->TakeMedia(uiSessionId);
    }
    // Waiting for the session's last user and joining its workers happen
    // without the global lock.
    u32 ret = media ? 0u : 0xFFFFFFFFu;
    CMediaManager::Destroy(std::move(media));
    MEDIA_LOG(MEDIA_LOG_INFO, "Delete media sessionId(%u) ret(%d)", uiSessionId, (int)ret);
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_OpenStream(unsigned uiSessionId, const tagMEDIA_STREAM_PARAMS *pstChanParam)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    MEDIA_LOG(MEDIA_LOG_INFO, "sessionId(%d) pstChanParam(%p)", (int)uiSessionId,
              static_cast<const void *>(pstChanParam));
    // Declared after the scope, so this reference is dropped before the scope runs a queued
    // delete. In the other order, MEDIA_DeleteSession would wait on a session this same thread
    // still holds.
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(uiSessionId);
    if (!media || pstChanParam == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "sessionId(%d) invalid or pstChanParam(%p) is null\n", (int)uiSessionId,
                  static_cast<const void *>(pstChanParam));
        return 0xFFFFFFFFu;
    }
    return media->OpenStream(pstChanParam);
    MEDIA_API_BOUNDARY_END(0xFFFFFFFFu)
}

// The session's own result is not passed on: 0 means that the update was handed over, not that it
// succeeded.
MEDIA_API unsigned MEDIA_UpdateStream(unsigned uiSessionId, tagMEDIA_S_SVC_STREAM *pstMediaStream)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(uiSessionId);
    if (!media || pstMediaStream == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "sessionId(%d) invalid or pstChanParam(%p) is null\n", (int)uiSessionId,
                  static_cast<const void *>(pstMediaStream));
        return 0xFFFFFFFFu;
    }
    (void)media->UpdateStream(pstMediaStream);
    return 0;
    MEDIA_API_BOUNDARY_END(0xFFFFFFFFu)
}

// An unknown id counts as success, which agrees with MEDIA_IsStreamClosed reporting its streams as
// closed.
MEDIA_API unsigned MEDIA_CloseStream(unsigned uiSessionId, _MEDIA_STREAM_TYPE_E enMediaType)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(uiSessionId);
    if (media) {
        media->CloseStream(static_cast<u32>(enMediaType));
    }
    return 0;
    MEDIA_API_BOUNDARY_END(0xFFFFFFFFu)
}

// Returns 1 for closed when the session is gone, so a host polling after a delete does not wait
// forever. An exception gives 1 as well and reads the same way.
MEDIA_API unsigned MEDIA_IsStreamClosed(unsigned uiSessionId, _MEDIA_STREAM_TYPE_E enMediaType)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(uiSessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "uiSessionId(%d) invalid, implicity the stream has been closed",
                  (int)uiSessionId);
        return 1;
    }
    return media->IsStreamClosed(static_cast<u32>(enMediaType));
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_RecvPacket(unsigned uiSessionId, _tagRtcMediaPktType enPktType,
                                    const char *pcData, unsigned uiLength)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    // Held for the call: a session deleted meanwhile goes after we return.
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(uiSessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "sessionId(%d) invalid or pstChanParam(%p) is null\n", (int)uiSessionId,
                  static_cast<const void *>(pcData));
        return 0xFFFFFFFFu;
    }
    media->MediaRecvPacket(static_cast<u32>(enPktType), pcData, uiLength);
    return 0;
    MEDIA_API_BOUNDARY_END(0xFFFFFFFFu)
}

MEDIA_API unsigned MEDIA_GetAudioCaps(_AudioCapsInfo *pstAudioCapsInfo)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    if (!Initialised()) {
        return 2;
    }
    if (pstAudioCapsInfo == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstAudioCapsInfo is null!");
        return 3;
    }
    (void)CMedia::MediaGetAudioCaps(pstAudioCapsInfo);
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_SetAudioCaps(const _AudioCaps *pstAudioCaps)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    if (!Initialised()) {
        return 2;
    }
    if (pstAudioCaps == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstAudioCaps is null!");
        return 3;
    }
    return CMedia::MediaSetAudioCaps(pstAudioCaps);
    MEDIA_API_BOUNDARY_END(1u)
}

// uiSessionId is an input: 0 asks for the general capabilities alone, any other id adds that
// session's resolution table.
MEDIA_API unsigned MEDIA_GetVideoCaps(_VideoCapsInfo *pstVideoCapsInfo)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    if (!Initialised()) {
        return 2;
    }
    if (pstVideoCapsInfo == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstVideoCapsInfo is null!");
        return 3;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "pstVideoCapsInfo(%p) sessionId(%u)",
              static_cast<void *>(pstVideoCapsInfo), pstVideoCapsInfo->uiSessionId);
    {
        MediaLocker lock(GlobalLock());
        if (CRTCVideo::GetVideoCaps(pstVideoCapsInfo) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "GetVideoCaps fail");
            return 1;
        }
    }
    // The id is read from the struct that GetVideoCaps has just been given, so that function must
    // leave the field as the host set it.
    if (pstVideoCapsInfo->uiSessionId == 0) {
        return 0;
    }
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(pstVideoCapsInfo->uiSessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "sessionId(%d) invalid\n", (int)pstVideoCapsInfo->uiSessionId);
        return 0xFFFFFFFFu;
    }
    tagVideoResolutionTbl &t = pstVideoCapsInfo->stResolution;
    if (media->GetVideoResolutionTable(&t) == 0) {
        // The limit applies to this loop only and keeps the log within astRow; the count handed to
        // the host is unchanged. A failed table lookup skips the log and still returns 0.
        u32 n = t.usCount > MEDIA_VIDEO_RESOLUTION_ROW_MAX ? MEDIA_VIDEO_RESOLUTION_ROW_MAX : t.usCount;
        for (u32 i = 0; i < n; ++i) {
            const tagVideoResolutionRow &r = t.astRow[i];
            MEDIA_LOG(MEDIA_LOG_INFO, "i:%u, w(%u)*h(%u),minF(%u),maxF(%u), minBW(%u), maxBW(%u)", i,
                      r.usWidth, r.usHeight, r.ucMinFrameRate, r.ucMaxFrameRate, r.usMinKbps,
                      r.usMaxKbps);
        }
    }
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_SetVideoCaps(const _VideoCaps *pstVideoCaps)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    if (!Initialised()) {
        return 2;
    }
    if (pstVideoCaps == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstVideoCaps is null!");
        return 3;
    }
    // Initialised() has released the lock, so an uninit may have run in between; the lookup below
    // then decides. Held to the end, it also keeps MEDIA_DeleteSession from taking the session
    // during the update.
    MediaLocker lock(GlobalLock());
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(pstVideoCaps->uiSessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "uiSessionId(%d) invalid\n", (int)pstVideoCaps->uiSessionId);
        return 0xFFFFFFFFu;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "sessionId(%u) pstVideoCaps->uiParamMask(0x%x)", pstVideoCaps->uiSessionId,
              pstVideoCaps->uiMask);
    // Both parts are tried even if the first fails, and the later failure wins. With mask 0x3,
    // capture failing with 5 and render with 7 returns 7; if render succeeds, 5 is returned.
    u32 result = 0;
    if (pstVideoCaps->uiMask & 0x1u) {
        const tagMEDIA_VIDEO_CAPTURE_INFO &c = pstVideoCaps->stCapture;
        MEDIA_LOG(MEDIA_LOG_INFO, "mask(0x%x) type(%u) position(%u) camera(%u) rotation(%u) picture(%.256s)",
                  c.uiMask, c.uiCaptureType, c.uiCameraPosition, c.uiCameraId, c.ucRotation,
                  c.acPicturePath);
        u32 ret = media->SetVideoCaptureInfo(&c);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetVideoCaptureInfo failed, ret(%d)\n", (int)ret);
            result = ret;
        }
    }
    if (pstVideoCaps->uiMask & 0x2u) {
        const tagMEDIA_VIDEO_RENDER_INFO &src = pstVideoCaps->stRender;
        MEDIA_LOG(MEDIA_LOG_TRACE, "render mask(0x%x)", src.uiMask);
        tagMEDIA_VIDEO_RENDER_INFO r;
        std::memset(&r, 0, sizeof(r));
        r.uiMask = src.uiMask;
        r.ulWindow = src.ulWindow;
        r.ucDisplayType = src.ucDisplayType;
        r.ucMirrorType = src.ucMirrorType;
        r.ucRotateType = src.ucRotateType;
        r.ucOrientation = src.ucOrientation;
        // At most 254 characters go into the zeroed copy, so a longer name is cut and the byte
        // after it stays zero as terminator.
        size_t len = strnlen(src.acStartImage, 254);
        std::memcpy(r.acStartImage, src.acStartImage, len);
        MEDIA_LOG(MEDIA_LOG_INFO, "window(%p) display(%u) mirror(%u) rotate(%u) orientation(%u)",
                  reinterpret_cast<void *>(static_cast<uintptr_t>(r.ulWindow)), r.ucDisplayType,
                  r.ucMirrorType, r.ucRotateType, r.ucOrientation);
        // A zero window is logged but not refused; it still reaches SetVideoLclRenderInfo.
        if (r.ulWindow == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "Render is wrong:%p", reinterpret_cast<void *>(0));
        }
        u32 ret = media->SetVideoLclRenderInfo(&r);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetVideoLclRenderInfo failed, ret(%d)", (int)ret);
            result = ret;
        }
    }
    return result;
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_ReleaseMem(void *pFreeMem, unsigned eFreeType)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    MEDIA_LOG(MEDIA_LOG_INFO,
              "MEDIA_ReleaseMem: freeMem(%p) freeType(%x)(1:ENUM_FREE_AUDIO_CAPS, 2:ENUM_FREE_VIDEO_CAPS)",
              pFreeMem, eFreeType);
    if (pFreeMem == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pFreeMem is null!");
        return 3;
    }
    // The pointer is cast on the strength of eFreeType alone, so the host must pass the type that
    // matches the struct. There is no initialised check, so release is also accepted after
    // MEDIA_Uninit.
    if (eFreeType == ENUM_FREE_AUDIO_CAPS) {
        CRTCAudio::RTCAudioFreeAudioCaps(static_cast<_AudioCapsInfo *>(pFreeMem));
    } else if (eFreeType == ENUM_FREE_VIDEO_CAPS) {
        CRTCVideo::FreeVideoCaps(static_cast<_VideoCapsInfo *>(pFreeMem));
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "eFreeType is invalid!");
        return 3;
    }
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

MEDIA_API unsigned MEDIA_SetAndroidObjects(void *pvJavaVm, void *pvContext)
{
    MEDIA_API_BOUNDARY_BEGIN
    MediaCallScope scope;
    MEDIA_FUNC_TRACE();
    (void)pvJavaVm;
    (void)pvContext;
    return 0;
    MEDIA_API_BOUNDARY_END(1u)
}

}  // extern "C"
