#include "media.h"
#include "media_callout.h"

namespace {
// The registration pair is swapped as one under this lock and copied out
// before the call, so a late re-registration never splits the pair.
MediaMutex g_cbLock;
PFN_MEDIA_NOTIFY_CB g_pfnCallback = nullptr;
void *g_pvInstance = nullptr;
}  // namespace

void CRTCMediaCallback::SetMediaCallback(PFN_MEDIA_NOTIFY_CB cb, void *instance)
{
    MediaLocker g(g_cbLock);
    g_pfnCallback = cb;
    g_pvInstance = instance;
}

CRTCMediaCallback *CRTCMediaCallback::GetMediaCallBackInstance()
{
    static CRTCMediaCallback instance;
    return &instance;
}

void CRTCMediaCallback::HandleExternalEvent(u32 eventId, u32 sessionId, void *data, u32 length)
{
    if (MediaCallDepth() != 0) {
        // Raised inside a library call: delivered when this thread leaves it.
        (void)MediaCallQueueEvent(eventId, sessionId, data, length);
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Enter uiEventId(%d) uiUserID(%d) uiParamLen(%d)", (int)eventId,
              (int)sessionId, (int)length);
    _tagRtcMediaCallBackParams params = {};
    params.uiEventId = eventId;
    params.uiSessionId = sessionId;
    params.pvData = data;
    params.uiDataLen = length;
    PFN_MEDIA_NOTIFY_CB cb;
    void *inst;
    {
        MediaLocker g(g_cbLock);
        cb = g_pfnCallback;
        inst = g_pvInstance;
    }
    if (cb != nullptr) {
        cb(inst, &params);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Leave");
}

unsigned CRTCMediaCallback::OnAudioCallBack(u32 eventId, u32 sessionId, void *data, u32 length)
{
    (void)GetMediaCallBackInstance();
    if (!CMedia::GetMediaObjectById(sessionId)) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pMedia is null !");
    }
    if (eventId < 2000) {
        HandleExternalEvent(eventId, sessionId, data, length);
    }
    return 0;
}

unsigned CRTCMediaCallback::OnVideoCallBack(u32 eventId, u32 sessionId, void *data, u32 length)
{
    (void)GetMediaCallBackInstance();
    if (eventId < 2000) {
        // The host's callback runs without holding the session.
        if (!CMedia::GetMediaObjectById(sessionId)) {
            MEDIA_LOG(MEDIA_LOG_ERR, "pMedia is null !");
        }
        HandleExternalEvent(eventId, sessionId, data, length);
        return 0;
    }
    // Declared first, left last: a result the strategy raises from here reaches
    // the host after the session and the strategy lock are let go.
    MediaCallScope scope;
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(sessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pMedia is null !");
    }
    if (!media || data == nullptr || length < sizeof(u32)) {
        return 0;
    }
    u32 kbps = *static_cast<const u32 *>(data);
    if (eventId == RTC_MEDIA_NTF_V_REMOTE_TMMBR) {
        media->SetVideoTmmbr(MEDIA_STREAM_DIR_UP, kbps);
    } else if (eventId == RTC_MEDIA_NTF_V_LOCAL_TMMBR) {
        media->SetVideoTmmbr(MEDIA_STREAM_DIR_DOWN, kbps);
    }
    return 0;
}
