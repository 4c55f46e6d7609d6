// Video engine loading and unloading, the capability questions, and the
// engine error report of the video modules.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "CVZebMulti.h"
#include "media_global.h"
#include "rtc_video.h"
#include "rtc_video_capture.h"
#include "rtc_video_error.h"
#include "safestr.h"
#include "zeb_video.h"

// Brings one engine up and down for the whole process and keeps what its enumeration reported in
// the globals below. LoadVideo fills them, GetMaxHDEncoderCount reads them back, and UnloadVideo
// tears down SRTP, the camera callback and the engine in that order. One lock spans load, unload
// and EngineLoaded, so none of the three sees a half-finished change. Camera messages take another
// path: NotifyMsgProcCallback copies the engine's record and ProcessCaptureChange updates the
// device list, then calls the sinks. Those sinks belong in place before LoadVideo, which registers
// the callback.
u32 g_bVideoLoaded = 0;
u32 g_bSupportH264HdEncoder = 0;
u32 g_uiH264HdEncoderMaxCount = 0;
u32 g_uiMaxScalePNum = 0;
u32 g_enCodecPerformanceLevel = 0;
u32 g_uiDefaultCameraCRCId = 0;

namespace {

// A function-local static is built on first use with thread-safe initialisation, so callers on
// several threads get the same finished mutex. The order of the two statics matters: the probe
// runs first, and since statics are destroyed in reverse, m goes before a static the probe built.
MediaMutex &LoadLock()
{
    // Built with the media global (which asks EngineLoaded first): the
    // capture's camera list lock is made then too, not at the first load.
    static const bool cameraListMade =
        (static_cast<void>(CRTCVideoCapture::GetDeviceInfoById(0, nullptr, 0, nullptr, 0)), true);
    static MediaMutex m;
    (void)cameraListMade;
    return m;
}

// The scale is not a plain shift: 0 and 1 share level 2, 2 gives 3, 3 gives 4, and values outside
// 0 to 3, negative ones included, fall to 1.
u32 EngineLogLevel(s32 mediaLevel)
{
    switch (mediaLevel) {
    case 0:
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        return 4;
    default:
        return 1;
    }
}

// Where camera changes go; set by the framework before the engine is loaded.
std::atomic<PFN_MEDIA_EVENT_CB> g_pfnCameraEvent{nullptr};
std::atomic<CRTCVideo::PFN_RTCV_CAMERA_SWITCH> g_pfnCameraSwitch{nullptr};

}  // namespace

// Joins a function and line prefix with the caller's message and logs them as one error. A value
// of 0 means success and logs nothing, so results can be passed in untested. fmt is used as a
// format string with value as its sole argument, so it may hold at most one conversion, and that
// for an int.
u32 RTCReportZebInterfaceError(EN_MEDIA_LOG_INDEX channel, const char *fmt, s32 value, const char *func,
                               u32 line)
{
    (void)channel;
    if (value == 0) {
        return 0;
    }
    char text[2048];
    int n = snprintf_s(text, sizeof(text), sizeof(text) - 1, "[%s:%u]", func != nullptr ? func : "", line);
    if (n < 0) {
        n = 0;
    }
    if (fmt != nullptr) {
        (void)snprintf_s(text + n, sizeof(text) - static_cast<size_t>(n), sizeof(text) - static_cast<size_t>(n) - 1,
                         fmt, value);
    }
    MEDIA_LOG_IN("RTCReportZebInterfaceError", MEDIA_LOG_ERR, "%s", text);
    return 0;
}

void RtcvBuildInitRecord(const tagRTCVINITPARAMS *params, ZEB_V_INIT_PARAMS *init)
{
    std::memset(init, 0, sizeof(*init));
    MEDIA_LOG(MEDIA_LOG_INFO, "Log level for ZEB:%d, size:%d", params->iLogLevel, params->iLogSize);
    init->uiLogLevel = EngineLogLevel(params->iLogLevel);
    // The size sits from bit 20 up and bit 0 is set: 5 becomes 5 * 1048576 + 1 = 5242881. Sizes of
    // 4096 and more lose their upper bits in the 32-bit shift.
    init->uiLogSize = (static_cast<u32>(params->iLogSize) << 20) | 1u;
    // The capped scan returns 260 when it finds no terminator, which the test below refuses along
    // with an empty or null path (0). The slash counts too: 234 characters without one just fit as
    // 235, and 235 fit if the last is already a slash. A refused path leaves acLogPath empty.
    size_t dirLen = params->pcLogDir != nullptr ? strnlen(params->pcLogDir, 260) : 0;
    bool slash = dirLen > 0 && params->pcLogDir[dirLen - 1] == '/';
    // The record holds 235 characters: a longer directory is refused, not cut.
    if (dirLen >= 1 && dirLen <= 259 && dirLen + (slash ? 0 : 1) <= sizeof(init->acLogPath) - 1) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB log path ok(%s)", params->pcLogDir);
        (void)strncpy_s(init->acLogPath, sizeof(init->acLogPath), params->pcLogDir, dirLen);
        if (!slash) {
            (void)strcat_s(init->acLogPath, sizeof(init->acLogPath), "/");
        }
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB log path err");
    }
    init->uiLogKeep = 95;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB log level:%d,size:%d", static_cast<int>(init->uiLogLevel),
              static_cast<int>(init->uiLogSize));
}

// The caller gets 0 on success and 0xFFFFFFFF otherwise, a second load included. Past the engine's
// init no step is fatal: failures of the callback, codecs, camera or SRTP are logged and the load
// still succeeds.
u32 CRTCVideo::LoadVideo(const tagRTCVINITPARAMS *params)
{
    MediaLocker g(LoadLock());
    if (g_bVideoLoaded != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Video has been loaded!");
        return 0xFFFFFFFFu;
    }
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstInitParams is null!");
        return 0xFFFFFFFFu;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "RTC Video,built at %s,%s", __DATE__, __TIME__);
    char version[100] = {};
    u32 ret = ZEB_V_Engine_GetVersion(version, sizeof(version));
    if (ret != 0) {
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_GetVersion err! ret(%d)", ret);
    } else {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Engine_GetVersion:%d", 0);
    }

    ZEB_V_INIT_PARAMS init;
    RtcvBuildInitRecord(params, &init);
    ret = ZEB_V_Engine_Init(&init);
    if (ret != 0) {
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_Init:%d", ret);
        MEDIA_LOG(MEDIA_LOG_ERR, "err>RTCInitZEBV:ret(%d)", static_cast<int>(ret));
        return 0xFFFFFFFFu;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Engine_Init ok");
    (void)ZEB_V_Engine_SetNetATEMode(1);
    ret = ZEB_V_Engine_SetMsgCallback(0, ZEB_V_MSG_CAMERA_CHANGED, nullptr, NotifyMsgProcCallback);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_SetMsgCallback ZEB_V_MSG_CAMERA_CHANGED failed iRet:%d ",
                  static_cast<int>(ret));
    }

    u32 codecs = 0;
    ret = ZEB_V_Engine_GetCodecCount(&codecs);
    if (ret != 0 || codecs == 0) {
        // An engine that answers 0 but lists no codec counts as an error too. The error report
        // ignores a 0, so 0xFFFFFFFF, which is -1 as s32, is reported in its place.
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_GetCodecCount:ret(%d)", ret != 0 ? ret : 0xFFFFFFFFu);
    } else {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Engine_GetCodecCount:%d", static_cast<int>(codecs));
        for (u32 i = 0; i < codecs; ++i) {
            ZEB_V_CODEC_INFO c;
            std::memset(&c, 0, sizeof(c));
            ret = ZEB_V_Engine_EnumCodec(i, &c);
            if (ret != 0) {
                RTCREPORT_ZEB_ERROR("err>ZEB_V_Engine_EnumCodec:ret(%d)", ret);
                continue;
            }
            MEDIA_LOG(MEDIA_LOG_INFO,
                      "ZEB_V_Engine_EnumCodec(%u) ok, type:%d, max:%u x %u @ %u fps HdEncoder(%d) "
                      "HierarchicalLayer(%d)",
                      i, static_cast<int>(c.uiCodecType), c.uiMaxWidth, c.uiMaxHeight, c.uiMaxFrameRate,
                      static_cast<int>(c.uiHdEncoderCount), static_cast<int>(c.uiHierarchicalLayer));
            if (c.uiCodecType == ZEB_V_CODEC_H264_HW_DEC || c.uiCodecType == ZEB_V_CODEC_H264_HW_DEC2) {
                MEDIA_LOG(MEDIA_LOG_INFO, "This is H264 Hard-Decoder");
            } else if (c.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
                MEDIA_LOG(MEDIA_LOG_INFO, "This is H264 Hard-Encoder");
                g_bSupportH264HdEncoder = 1;
                g_uiH264HdEncoderMaxCount = c.uiHdEncoderCount;
                g_uiMaxScalePNum = c.uiHierarchicalLayer;
            }
        }
        g_enCodecPerformanceLevel = 1;
        MEDIA_LOG(MEDIA_LOG_INFO, "Set enCodecPerformanceLevel = %d", static_cast<int>(g_enCodecPerformanceLevel));
    }

    u32 cameras = 0;
    if (CRTCVideoCapture::GetCameraCount(&cameras) == 0 && cameras > 0) {
        _DeviceInfo cam;
        std::memset(&cam, 0, sizeof(cam));
        if (CRTCVideoCapture::GetCameraInfo(0, &cam) == 0) {
            g_uiDefaultCameraCRCId = cam.uiCrcId;
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "Get default camera failed, index (%d) is invalid.", 0);
            g_uiDefaultCameraCRCId = 0;
        }
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "Get default camera failed, uiDefaultIndex:%d", 0);
    }
    if (ZEB_V_Engine_SetNetATEMode(1) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_SetNetATEMode fail !");
    }
    if (ZEB_SvcSrtpInit() != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SvcSrtpInit fail !");
    }
    if (ZEB_SvcSrtpLockInit() != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SvcSrtpLockInit fail !");
    }
    g_bVideoLoaded = 1;
    return 0;
}

// Undoes LoadVideo: the SRTP lock goes before SRTP itself, the reverse of their setup, and the
// camera callback is withdrawn before the engine exits. A failure in the last two steps returns
// the engine's own code, unlike the 0xFFFFFFFF given when nothing is loaded.
u32 CRTCVideo::UnloadVideo()
{
    MediaLocker g(LoadLock());
    if (g_bVideoLoaded == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Video has been unloaded!");
        return 0xFFFFFFFFu;
    }
    CRTCVideoCapture::ClearDeviceInfo();
    ZEB_SvcSrtpLockUninit();
    (void)ZEB_SvcSrtpUninit();
    u32 ret = ZEB_V_Engine_SetMsgCallback(0, ZEB_V_MSG_CAMERA_CHANGED, nullptr, nullptr);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_SetMsgCallback null failed !");
        return ret;
    }
    ret = ZEB_V_Engine_Exit();
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_Exit failed !");
        return ret;
    }
    // Reached once the engine has exited; after either early return above the flag stays 1 and
    // LoadVideo goes on refusing.
    g_bVideoLoaded = 0;
    g_bSupportH264HdEncoder = 0;
    g_uiH264HdEncoderMaxCount = 0;
    g_uiMaxScalePNum = 0;
    return 0;
}

bool CRTCVideo::EngineLoaded()
{
    MediaLocker g(LoadLock());
    return g_bVideoLoaded != 0;
}

// Hands out a new array that the caller owns and gives back through FreeVideoCaps. The fields are
// overwritten without freeing, so an info still holding an array must be freed first. Finding no
// camera is a success with count 0 and a null array.
u32 CRTCVideo::GetVideoCaps(_VideoCapsInfo *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "GetVideoCaps fail, pstVideoCapsInfo is null");
        return 0xFFFFFFFFu;
    }
    // The caller's count is 0 and its array null unless cameras are found.
    info->uiCameraCount = 0;
    info->pstCameras = nullptr;
    u32 count = 0;
    u32 ret = CRTCVideoCapture::GetCameraCount(&count);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "GetVideoCaps fail, pstVideoCapsInfo is null");
        MEDIA_LOG(MEDIA_LOG_ERR, "GetVideoCaps fail, GetCameraCaps faile %d", static_cast<int>(ret));
        return 0xFFFFFFFFu;
    }
    std::vector<_DeviceInfo> found;
    for (u32 i = 0; i < count; ++i) {
        _DeviceInfo d;
        std::memset(&d, 0, sizeof(d));
        if (CRTCVideoCapture::GetCameraInfo(i, &d) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "GetCameraInfo fail, index(%d)", static_cast<int>(i));
            // A camera that cannot be read is left out, so array positions may differ from camera
            // indexes: with 3 cameras and index 1 failing, the array has 2 entries, for cameras 0
            // and 2.
            continue;
        }
        found.push_back(d);
    }
    if (found.empty()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Get no camera.");
        return 0;
    }
    _DeviceInfo *arr = new (std::nothrow) _DeviceInfo[found.size()]();
    if (arr == nullptr) {
        return 0xFFFFFFFFu;
    }
    std::memcpy(arr, found.data(), sizeof(_DeviceInfo) * found.size());
    info->pstCameras = arr;
    info->uiCameraCount = static_cast<u32>(found.size());
    return 0;
}

// Either pointer may be null to switch that sink off. The stores are atomic one by one, not as a
// pair, so a camera message arriving between them could see one new and one old sink.
void CRTCVideo::SetCameraChangeSinks(PFN_MEDIA_EVENT_CB eventCb, PFN_RTCV_CAMERA_SWITCH switchCb)
{
    g_pfnCameraEvent.store(eventCb);
    g_pfnCameraSwitch.store(switchCb);
}

// Engine-wide registration (user 0): only camera messages come here.
void CRTCVideo::NotifyMsgProcCallback(u64 user, _ZEB_V_MSG_TYPE type, void *data)
{
    MEDIA_LOG(MEDIA_LOG_TRACE, "NotifyMsgProcCallback: uiUserID:%llu  msgType:%d",
              static_cast<unsigned long long>(user), static_cast<int>(type));
    if (type != ZEB_V_MSG_CAMERA_CHANGED) {
        MEDIA_LOG(MEDIA_LOG_INFO, "unknown:%d", static_cast<int>(type));
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_MSG_CAMERA_CHANGED");
    if (data == nullptr) {
        return;
    }
    // The record is the engine's, valid only during the call.
    _ZEB_V_CAMERA_INFO camera;
    std::memcpy(&camera, data, sizeof(camera));
    camera.acName[sizeof(camera.acName) - 1] = '\0';
    camera.acUniqueId[sizeof(camera.acUniqueId) - 1] = '\0';
    MEDIA_LOG(MEDIA_LOG_INFO, "Capture Name:%s, ID:%s", camera.acName, camera.acUniqueId);
    ProcessCaptureChange(user, &camera);
}

// A decoder-output hook; no down-stream is given one, so it only tells it ran.
void CRTCVideo::VideoFrame_CallbackFun(u64 user, _ZEB_V_DATA_HOOK_PID pid, _ZEB_V_FRAME *frame)
{
    (void)user;
    (void)pid;
    (void)frame;
    MEDIA_LOG(MEDIA_LOG_INFO, "step in VideoFrame_CallbackFun");
}

// For platforms whose engine needs the host's runtime objects; nothing here calls it.
u32 CRTCVideo::SetAndroidObjectsForVideo(void *jvm, void *context)
{
    return ZEB_V_Engine_SetAndroidObjects(jvm, context);
}

// Runs inside the engine's callback, so a slow sink holds up the engine's call. The switch sink is
// called for state 2 and before the event sink, which hears of each state. change is a local, so
// the event sink must copy what it wants to keep.
void CRTCVideo::ProcessCaptureChange(u64 user, const _ZEB_V_CAMERA_INFO *camera)
{
    (void)user;
    MEDIA_LOG(MEDIA_LOG_INFO, "Notify Camera Changed. State:%d", static_cast<int>(camera->uiState));
    CRTCVideoCapture::UpdateDeviceInfo(camera->acUniqueId, camera->acName);
    tagMEDIA_V_CAMERA_CHANGE_INFO change;
    std::memcpy(change.acName, camera->acName, sizeof(change.acName));
    // The lookup key is the unique id, not the display name, which two cameras of one model can
    // share.
    change.uiCrcId = CRTCVideoCapture::GetDeviceIDFromName(camera->acUniqueId);
    change.uiState = camera->uiState;
    PFN_RTCV_CAMERA_SWITCH switchCb = g_pfnCameraSwitch.load();
    if (camera->uiState == 2 && switchCb != nullptr) {
        MEDIA_V_CAMERA_INFO key;
        std::memset(&key, 0, sizeof(key));
        (void)strncpy_s(key.acName, sizeof(key.acName), camera->acName, sizeof(key.acName) - 1);
        (void)strncpy_s(key.acUniqueId, sizeof(key.acUniqueId), camera->acUniqueId, sizeof(key.acUniqueId) - 1);
        // The session that captured from it goes on with the picture source.
        tagMEDIA_VIDEO_CAPTURE_INFO picture;
        std::memset(&picture, 0, sizeof(picture));
        picture.uiMask = 0x8u;
        picture.uiCaptureType = MEDIA_VIDEO_CAPTURE_PICTURE;
        (void)switchCb(&key, &picture);
    }
    PFN_MEDIA_EVENT_CB eventCb = g_pfnCameraEvent.load();
    if (eventCb != nullptr) {
        (void)eventCb(RTC_MEDIA_NTF_V_CAMERA_CHANGE, 0, &change, sizeof(change));
    }
}

// Counterpart of GetVideoCaps: the array has to come from new[]. Clearing the fields makes a
// second call harmless, as delete[] accepts null.
void CRTCVideo::FreeVideoCaps(_VideoCapsInfo *info)
{
    if (info == nullptr) {
        return;
    }
    delete[] info->pstCameras;
    info->pstCameras = nullptr;
    info->uiCameraCount = 0;
}

// Without a hardware encoder the answer is 0. count may be null, which leaves just the log line,
// and the return is 0 on each path.
u32 CRTCVideo::GetMaxHDEncoderCount(u32 *count)
{
    u32 n = g_bSupportH264HdEncoder != 0 ? g_uiH264HdEncoderMaxCount : 0;
    if (count != nullptr) {
        *count = n;
    }
    MEDIA_LOG(MEDIA_LOG_INFO,
              "uiH264HdEncoderMaxCount(%u) g_bSupportH264HdEncoder(%u) g_uiH264HdEncoderMaxCount(%u) "
              "g_uiMaxScalePNum(%u)",
              n, g_bSupportH264HdEncoder, g_uiH264HdEncoderMaxCount, g_uiMaxScalePNum);
    return 0;
}

u32 CRTCVideo::SetBWEParam(u32 bandwidth)
{
    if (bandwidth == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiBandwidth(%u)", bandwidth);
        return 0;
    }
    // Holds back 64 and never goes below 64: 1000 gives 936, 129 gives 65, 128 and less give 64.
    // The test also keeps the unsigned subtraction from wrapping for values under 64.
    u32 rate = bandwidth > 128 ? bandwidth - 64 : 64;
    ZEB_V_BWE_PARAMS p = {0, rate, 64, rate, 0};
    MEDIA_LOG(MEDIA_LOG_INFO, "bweBitRate(%u), bweMaxBiteRate(%u), bweMinBitRate(%u), stgMode(%d)", rate, rate,
              64u, 0);
    u32 ret = ZEB_V_Engine_SetBWEParam(&p);
    RTCREPORT_ZEB_ERROR("err>>ZEB_V_Engine_SetBWEParam;ret(%d)", ret);
    return ret;
}
