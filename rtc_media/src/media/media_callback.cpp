#include <mutex>

#include "media.h"

namespace {
// The registration pair is swapped as one under this lock and copied out
// before the call, so a late re-registration never splits the pair.
std::mutex g_cbLock;
PFN_MEDIA_NOTIFY_CB g_pfnCallback = nullptr;
void *g_pvInstance = nullptr;
}  // namespace

void CRTCMediaCallback::SetMediaCallback(PFN_MEDIA_NOTIFY_CB cb, void *instance)
{
    std::lock_guard<std::mutex> g(g_cbLock);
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
        std::lock_guard<std::mutex> g(g_cbLock);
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
    std::shared_ptr<CMedia> media = CMedia::GetMediaObjectById(sessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pMedia is null !");
    }
    if (eventId < 2000) {
        media.reset();  // the host's callback runs without holding the session
        HandleExternalEvent(eventId, sessionId, data, length);
        return 0;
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
