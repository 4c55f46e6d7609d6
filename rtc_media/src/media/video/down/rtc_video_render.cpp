/*
 * Drives one engine render through its life: create on the stored window, attach the source, set
 * parameters, start, and later stop, detach and delete. SetRenderInfo only stores the host's
 * settings, and EnableRender uses them when it builds the render; while one is running,
 * SetRenderInfo also pushes the parameters at once. A new window cannot be applied that way, so
 * ShouldRenderRestart has to be asked before SetRenderInfo overwrites the stored window. m_hRender
 * and m_bRenderStarted are separate because a handle can exist without running.
 */
#include "rtc_video_render.h"

#include <cstdio>
#include <cstring>

#include "media_global.h"
#include "safestr.h"
#include "yol_os.h"
#include "zeb_video.h"

namespace {

// The start-image path is copied bounded to this many characters.
const size_t kStartImagePathMax = 254;

// Only changes the representation of the window value; no reference is taken or released here.
void *WindowObject(u64 window)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(window));
}

// Closes the file on every path out.
class CFileCloser {
public:
    // Takes over the file, so nobody else may close it. The object must be declared after the null
    // check or any other step that still returns without a file.
    explicit CFileCloser(FILE *f) : m_f(f) {}
    ~CFileCloser()
    {
        if (m_f != nullptr) {
            (void)std::fclose(m_f);
        }
    }
    CFileCloser(const CFileCloser &) = delete;
    CFileCloser &operator=(const CFileCloser &) = delete;

private:
    FILE *m_f;
};

}  // namespace

CRTCVideoRender::CRTCVideoRender()
    : m_hRender(nullptr), m_ulWindow(0), m_uiDisplayType(0), m_uiMirrorType(0), m_uiRotateType(0),
      m_uiOrientation(0), m_acStartImage(), m_bRenderStarted(0)
{
}

// DisableRender does nothing for a render that never started and keeps the handle when the
// engine's delete fails, hence the second look at m_hRender afterwards.
CRTCVideoRender::~CRTCVideoRender()
{
    if (m_hRender != nullptr) {
        (void)DisableRender();
        if (m_hRender != nullptr) {
            // Never started (or its stop failed): the engine object still goes.
            (void)ZEB_V_Render_Delete(m_hRender);
            m_hRender = nullptr;
        }
    }
}

// Types 1 to 3 are quarter turns, so 2 gives 180. Zero and anything above 3 give 0 instead of an
// angle past 270.
u32 CRTCVideoRender::RotationDegrees(u32 rotateType)
{
    return (rotateType >= 1 && rotateType <= 3) ? 90u * rotateType : 0u;
}

// Needs a non-null m_hRender. Errors are logged but never stop the sequence, and the handle is
// forgotten even if the delete fails, unlike in DisableRender, because EnableRender is about to
// store a new one.
void CRTCVideoRender::DropRender(void *source)
{
    u32 ret = ZEB_V_Render_Stop(m_hRender);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Stop:ret(%d)", static_cast<int>(ret));
    }
    ret = ZEB_V_Render_RemoveStream(m_hRender, source);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_RemoveStream:ret(%d)", static_cast<int>(ret));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Render_Delete:render=%p, reopen render", m_hRender);
    ret = ZEB_V_Render_Delete(m_hRender);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Delete:ret(%d)", static_cast<int>(ret));
    }
    m_hRender = nullptr;
    m_bRenderStarted = 0;
}

// Any existing render is dropped first, so calling this again is how a restart is done. Each later
// failure undoes the steps already taken and leaves m_hRender null, so after -1 there is no
// half-built render to clean up.
s32 CRTCVideoRender::EnableRender(void *source)
{
    if (m_hRender != nullptr) {
        DropRender(nullptr);
    }
    void *render = nullptr;
    u32 ret = ZEB_V_Render_Create(&render, WindowObject(m_ulWindow), 0);
    if (ret != 0 || render == nullptr) {
        // Nothing is shown: the owner is told.
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Create(local render):ret(%d)", static_cast<int>(ret));
        return -1;
    }
    // Stored before the setup continues, because SetStartImage and SetRenderParams work on the
    // member and not on the local.
    m_hRender = render;
    // The start image is optional: a missing path or unreadable file is only logged and the render
    // still starts.
    if (SetStartImage() != 0) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "no start image for render %p", m_hRender);
    }
    ret = ZEB_V_Render_AddStream(m_hRender, source);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_AddStream:ret(%d)", static_cast<int>(ret));
        (void)ZEB_V_Render_Delete(m_hRender);
        m_hRender = nullptr;
        return -1;
    }
    if (SetRenderParams() != 0) {
        (void)ZEB_V_Render_RemoveStream(m_hRender, source);
        (void)ZEB_V_Render_Delete(m_hRender);
        m_hRender = nullptr;
        return -1;
    }
    ret = ZEB_V_Render_Start(m_hRender);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Start:ret(%d)", static_cast<int>(ret));
        (void)ZEB_V_Render_RemoveStream(m_hRender, source);
        u32 del = ZEB_V_Render_Delete(m_hRender);
        if (del != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Delete:ret(%d)", static_cast<int>(del));
        }
        m_hRender = nullptr;
        return -1;
    }
    // Set only after a successful start; from here on SetRenderInfo applies changes immediately
    // and DisableRender has work to do.
    m_bRenderStarted = 1;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Render_Start ok");
    return 0;
}

// Returns 0 in every case, also when engine calls fail, so the result doesn't tell whether the
// render is gone; GetRenderHandle does.
s32 CRTCVideoRender::DisableRender()
{
    if (m_hRender == nullptr || m_bRenderStarted == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO,
                  "Render is not enabled, don't need to disable.(m_hRender<%p>, m_bRenderStarted<%d>)", m_hRender,
                  static_cast<int>(m_bRenderStarted));
        return 0;
    }
    u32 ret = ZEB_V_Render_Stop(m_hRender);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Stop:ret(%d)", static_cast<int>(ret));
    }
    ret = ZEB_V_Render_RemoveStream(m_hRender, nullptr);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_RemoveStream:ret(%d)", static_cast<int>(ret));
    }
    ret = ZEB_V_Render_Delete(m_hRender);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_Delete:ret(%d)", static_cast<int>(ret));
    } else {
        // Cleared only when the delete succeeded. After a failure both members stay as they are,
        // so another call or the destructor can try again.
        m_hRender = nullptr;
        m_bRenderStarted = 0;
    }
    return 0;
}

s32 CRTCVideoRender::SetRenderParams()
{
    ZEB_V_RENDER_PARAMS p{};
    p.uiDisplayType = m_uiDisplayType;
    p.uiRotation = RotationDegrees(m_uiRotateType);
    p.auiMirror[0] = 0;
    p.auiMirror[1] = 0;
    p.uiFrameRate = RTCV_RENDER_FRAME_RATE;
    MEDIA_LOG(MEDIA_LOG_INFO, "local default no mirror");
    MEDIA_LOG(MEDIA_LOG_INFO, "PC ZEB_V_Render_SetParams uiFrameRate(%ufps)", p.uiFrameRate);
    // Without a render this is a success, not an error: the stored values are used when
    // EnableRender creates one.
    if (m_hRender == nullptr) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "ZEB_V_Render_SetParams, but render is null");
        return 0;
    }
    u32 ret = ZEB_V_Render_SetParams(m_hRender, &p);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_SetParams:ret(%d)", static_cast<int>(ret));
        return -1;
    }
    return 0;
}

// Loads the whole file into memory and hands it to the engine. It needs an existing render and a
// path stored earlier by SetRenderInfo, and every failure gives -1.
s32 CRTCVideoRender::SetStartImage()
{
    if (m_hRender == nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO, "m_hRender is null!");
        return -1;
    }
    if (m_acStartImage[0] == '\0') {
        MEDIA_LOG(MEDIA_LOG_INFO, "m_acStartImage is null!");
        return -1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "image file:%s", m_acStartImage);
    FILE *f = std::fopen(m_acStartImage, "rb");
    if (f == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>open file err");
        return -1;
    }
    // From here on every return closes the file.
    CFileCloser closer(f);
    if (std::fseek(f, 0, SEEK_END) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>fseek error");
        return -1;
    }
    long length = std::ftell(f);
    MEDIA_LOG(MEDIA_LOG_INFO, "file length:%d", static_cast<int>(length));
    // ftell gives -1 on failure and 0 for an empty file, and both are refused. The upper bound
    // keeps the later cast to the 32-bit uiLen from cutting the length.
    if (length <= 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul) {
        return -1;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>fseek error");
        return -1;
    }
    u8 *buf = static_cast<u8 *>(QOPA_MemMalloc(static_cast<size_t>(length)));
    if (buf == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>no memory for a start image of %d bytes", static_cast<int>(length));
        return -1;
    }
    size_t got = std::fread(buf, 1, static_cast<size_t>(length), f);
    // A short read is treated as a failure, so the engine never gets a partly filled buffer.
    if (got != static_cast<size_t>(length)) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>fread num(%d) != want num(%d)", static_cast<int>(got),
                  static_cast<int>(length));
        QOPA_MemFree(buf);
        return -1;
    }
    ZEB_V_START_IMAGE img{};
    img.uiKind = RTCV_START_IMAGE_KIND;
    img.pucData = buf;
    img.uiLen = static_cast<u32>(length);
    u32 ret = ZEB_V_Render_SetStartImage(m_hRender, &img);
    // Freed before the result is looked at, so the success and failure paths share one release.
    QOPA_MemFree(buf);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Render_SetStartImage:%d", static_cast<int>(ret));
        return -1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Render_SetStartImage ok");
    return 0;
}

s32 CRTCVideoRender::SetRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info)
{
    if (info == nullptr) {
        return -1;
    }
    m_ulWindow = info->ulWindow;
    m_uiDisplayType = info->ucDisplayType;
    m_uiMirrorType = info->ucMirrorType;
    m_uiRotateType = info->ucRotateType;
    m_uiOrientation = info->ucOrientation;
    // The caller's text need not be terminated within its field.
    char path[RTCV_START_IMAGE_LEN] = {};
    size_t n = 0;
    // Stops at the terminator, at the end of the source field or at 254 characters, whichever
    // comes first. A 300-character path in a large enough field is cut to 254, and path[254] still
    // fits the 256-byte buffer for the terminator.
    while (n < kStartImagePathMax && n < sizeof(info->acStartImage) && info->acStartImage[n] != '\0') {
        ++n;
    }
    if (n > 0) {
        (void)memcpy_s(path, sizeof(path), info->acStartImage, n);
    }
    path[n] = '\0';
    (void)strcpy_s(m_acStartImage, sizeof(m_acStartImage), path);
    // Only a running render needs the parameters now. A changed window is stored but does not move
    // that render, which stays on the old one until EnableRender runs again.
    if (m_bRenderStarted != 0) {
        return SetRenderParams();
    }
    return 0;
}

// The values were widened from these same fields in SetRenderInfo, or are still the initial 0, so
// the casts to u8 lose nothing. The structure is cleared first and its previous content is lost.
s32 CRTCVideoRender::GetRenderInfo(tagMEDIA_VIDEO_RENDER_INFO *info) const
{
    if (info == nullptr) {
        return -1;
    }
    std::memset(info, 0, sizeof(*info));
    info->uiMask = 0xFFFFFFFFu;
    info->ulWindow = m_ulWindow;
    info->ucDisplayType = static_cast<u8>(m_uiDisplayType);
    info->ucMirrorType = static_cast<u8>(m_uiMirrorType);
    info->ucRotateType = static_cast<u8>(m_uiRotateType);
    info->ucOrientation = static_cast<u8>(m_uiOrientation);
    (void)strcpy_s(info->acStartImage, sizeof(info->acStartImage), m_acStartImage);
    return 0;
}

// Only a different window asks for a restart; changes of display or rotation type can be applied
// to the running render. A null info means no restart.
u32 CRTCVideoRender::ShouldRenderRestart(const tagMEDIA_VIDEO_RENDER_INFO *info) const
{
    if (info != nullptr && info->ulWindow != m_ulWindow) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Need to restart render, m_hWindow change from (%d) to (%d)",
                  static_cast<int>(m_ulWindow), static_cast<int>(info->ulWindow));
        return 1;
    }
    return 0;
}
