// One engine render showing one source (a down-stream's decoder or the local
// capture) in one host view. Runs on the thread that owns its source.
#ifndef RTC_VIDEO_RENDER_H
#define RTC_VIDEO_RENDER_H

#include "yol_types.h"
#include "zeb_media_types.h"

#define RTCV_START_IMAGE_LEN 256u
#define RTCV_RENDER_FRAME_RATE 30u
#define RTCV_START_IMAGE_KIND 300u

class CRTCVideoRender {
public:
    CRTCVideoRender();
    ~CRTCVideoRender();
    CRTCVideoRender(const CRTCVideoRender &) = delete;
    CRTCVideoRender &operator=(const CRTCVideoRender &) = delete;

    // (Re)creates and starts the render on the current window showing the
    // source channel. 0, or -1 when the render could not be started.
    s32 EnableRender(void *source);
    s32 DisableRender();
    s32 SetRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info);
    s32 GetRenderInfo(tagMEDIA_VIDEO_RENDER_INFO *info) const;
    u32 ShouldRenderRestart(const tagMEDIA_VIDEO_RENDER_INFO *info) const;
    s32 SetRenderParams();
    s32 SetStartImage();

    u64 getWindowHandle() const { return m_ulWindow; }
    void *GetRenderHandle() const { return m_hRender; }
    u32 IsRenderStarted() const { return m_bRenderStarted; }
    // Degrees passed to the engine for a rotate type.
    static u32 RotationDegrees(u32 rotateType);

private:
    void DropRender(void *source);

    void *m_hRender;
    u64 m_ulWindow;
    u32 m_uiDisplayType;
    u32 m_uiMirrorType;
    u32 m_uiRotateType;
    u32 m_uiOrientation;
    char m_acStartImage[RTCV_START_IMAGE_LEN];
    u32 m_bRenderStarted;
};

#endif
