// Media session: one per room, owning its audio and video objects and its
// strategy facade, and the session table that hands out their ids.
#ifndef MEDIA_H
#define MEDIA_H

#include <map>
#include <memory>

#include "StrategyInterface.h"
#include "audio/rtc_audio.h"
#include "media_global.h"
#include "video/core/rtc_video.h"
#include "zeb_media_types.h"

class CMedia {
public:
    CMedia();
    virtual ~CMedia();
    CMedia(const CMedia &) = delete;
    CMedia &operator=(const CMedia &) = delete;

    // ---- process-wide entry points ----
    static u32 SetMediaGlobalConfigs(const _MediaInit *init);
    static u32 UninitMediaService();
    static u32 SetMediaLogParams(const _tagMediaFullLogInfo *info);
    static u32 CreateMediaObject(u32 &id);
    static u32 DeleteMediaObject(u32 id);
    static std::shared_ptr<CMedia> GetMediaObjectById(u32 id);
    static std::shared_ptr<CMedia> GetMediaObjectByCameraInfo(const MEDIA_V_CAMERA_INFO *info);
    // The session whose current camera is camera takes info; 0 when one did.
    static u32 SwitchCaptureOfCamera(const MEDIA_V_CAMERA_INFO *camera, const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    static u32 MediaSetAudioCaps(const _AudioCaps *caps);
    static u32 MediaGetAudioCaps(_AudioCapsInfo *info);
    // Strategy callback; the context is the session id, looked up per call.
    static void MediaStrategyCbProcess(void *ctx, u32 cbType, tagSTRATEGY_CB_MSG_INFO *msg);

    // ---- per session ----
    u32 OpenStream(const tagMEDIA_STREAM_PARAMS *params);
    u32 UpdateStream(tagMEDIA_S_SVC_STREAM *stream);
    u32 CloseStream(u32 mediaType);
    u32 IsStreamClosed(u32 mediaType);
    void MediaRecvPacket(u32 pktType, const char *data, u32 length);
    u32 SetVideoCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    u32 SetVideoLclRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info);
    u32 GetVideoResolutionTable(tagVideoResolutionTbl *table);
    u32 GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info);
    u32 SetVideoTmmbr(u32 direction, u32 kbps);
    u32 MediaSetAudioCapsByMediaId(const _AudioCaps *caps);
    u32 MediaSessionUpdataSvcDownStreamCb(u32 a, u32 b, const tagMEDIA_S_DOWN_STREAM_INFO *list);
    u32 MediaRegisterStragyCb();
    u32 MediaSetAndroidObjects(void *a, void *b);

    u32 HandleStrategyUpdateUpVideoStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    u32 HandleStrategyUpdateUpStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *rates);
    u32 HandleStrategyGetMaxHDEncoderCount(u32 *count);
    u32 HandleStrategyReportUpVideoStream(const tagSTRATEGY_S_UP_STREAM_INFO *rsp);
    u32 HandleStrategyUpdateDownStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *rates);

    u32 SessionId() const { return m_uiSessionId; }
    void SetSessionId(u32 id);
    CRTCAudio *Audio() { return m_pAudio.get(); }
    CRTCVideo *Video() { return m_pVideo.get(); }

private:
    u32 MediaSetStrategyParams(const tagMEDIA_STREAM_PARAMS *params);
    u32 MediaSetAllUpStream(const tagMEDIA_S_UP_STREAM_INFO *info);
    u32 MediaSetAllDownStream(const tagMEDIA_S_DOWN_STREAM_INFO *info);

    u32 m_uiSessionId;
    std::shared_ptr<CRTCVideo> m_pVideo;
    std::shared_ptr<CRTCAudio> m_pAudio;
    std::unique_ptr<Strategy> m_pStrategy;
};

class CMediaManager {
public:
    typedef std::map<u32, std::shared_ptr<CMedia>> SessionMap;

    CMediaManager();
    virtual ~CMediaManager();

    // Enters a new session (built here unless given); its id, or 0 when none
    // was entered.
    u32 CreatMedia(std::shared_ptr<CMedia> *media);
    void DeleteMedia(u32 id);
    std::shared_ptr<CMedia> GetMediaById(u32 id);
    std::shared_ptr<CMedia> GetMediaObjectByCameraInfo(const MEDIA_V_CAMERA_INFO *info);
    // Removes and destroys every session (outside the table's lock).
    void DeleteAll();
    // Removes a session from the table, or null when the id names none; the
    // caller destroys it (outside the global lock).
    std::shared_ptr<CMedia> TakeMedia(u32 id);
    SessionMap TakeAll();
    // Waits until no other thread uses the session, then destroys it (its
    // statistics workers are stopped and joined).
    static void Destroy(std::shared_ptr<CMedia> media);
    static void DestroyAll(SessionMap all);
    // Test seam: the next id handed out follows this one.
    void SetLastIdForTest(u32 id);

private:
    SessionMap m_mapMedia;
    u32 m_uiLastId;
    MediaMutex m_lock;
};

class CRTCMediaCallback {
public:
    static void SetMediaCallback(PFN_MEDIA_NOTIFY_CB cb, void *instance);
    static unsigned OnAudioCallBack(u32 eventId, u32 sessionId, void *data, u32 length);
    static unsigned OnVideoCallBack(u32 eventId, u32 sessionId, void *data, u32 length);
    static void HandleExternalEvent(u32 eventId, u32 sessionId, void *data, u32 length);
    static CRTCMediaCallback *GetMediaCallBackInstance();
};

extern bool g_bInitial;

// The session table (null before the library is loaded or after unload).
CMediaManager *MediaSessionTable();

#endif
