// Video source of one session: a camera through the engine's capture, or a
// BMP picture fed every 500 ms by a feeder thread of its own. Also owns the
// process-wide camera map (camera id -> name and unique id). All source
// control runs on the up-stream video thread "rtc_m_vu".
#ifndef RTC_VIDEO_CAPTURE_H
#define RTC_VIDEO_CAPTURE_H

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "media_global.h"
#include "yol_os.h"
#include "yol_types.h"
#include "zeb_media_types.h"
#include "zeb_video.h"

struct tagCAPTURE_CAPABILITY {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
};

struct tagCAPTURE_BMP_INFO {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiBitCount;
};

class CRTCVideoCapture {
public:
    CRTCVideoCapture();
    ~CRTCVideoCapture();
    CRTCVideoCapture(const CRTCVideoCapture &) = delete;
    CRTCVideoCapture &operator=(const CRTCVideoCapture &) = delete;

    // ---- camera map and camera list (any thread) ----
    static u32 GetCameraCount(u32 *count);
    static u32 GetCameraInfo(u32 index, _DeviceInfo *info);
    static u32 GetDeviceIDFromName(const char *text);
    static u32 CRC32(const u8 *data, size_t len);  // register without the final inversion
    static void UpdateDeviceInfo(const char *uniqueId, const char *name);
    // Copies the entry's texts out (bounded); false when the id has none.
    static bool GetDeviceInfoById(u32 id, char *name, size_t nameSize, char *uniqueId, size_t uidSize);
    static void ClearDeviceInfo();
    // The default camera chosen at engine load (one variable with the load's name).
    static u32 &g_uiCameraCRCId;

    // ---- source control (up-stream video thread) ----
    void SetCaptureCapability(const tagCAPTURE_CAPABILITY *cap);
    u32 EnableCapture();
    u32 DisableCapture();
    u32 OpenCapture();
    u32 StartCapture();
    u32 StopCapture();
    u32 CloseCapture();
    u32 OpenCameraCapture(_ZEB_V_CAMERA_INFO *camera);
    u32 OpenPictureCapture();
    // 0 and the chosen mode, or -1 when no mode fits.
    u32 GetCameraCapability(_ZEB_V_CAMERA_CAPABILITY *out);
    u32 SetCaptureParam(const _ZEB_V_CAMERA_CAPABILITY *mode);
    u32 ConnectEncoder(void *encoder);
    u32 DisconnectEncoder(void *encoder);

    // ---- capture info ----
    u32 GetCaptureInfo(tagMEDIA_VIDEO_CAPTURE_INFO *info) const;
    u32 SetCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    u32 ShouldCaptureRestart(const tagMEDIA_VIDEO_CAPTURE_INFO *info) const;
    u32 GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info) const;

    // ---- picture source ----
    static void *RTCVActiveCapture(void *arg);
    // 0 or -1; the header fields are checked against the file before any pixel is read.
    static u32 VideoBmpReader(const char *path, u8 *buffer, u32 bufferSize, tagCAPTURE_BMP_INFO *info);

    void *GetCaptureHandle() const { return m_hCapture; }
    u32 GetCaptureType() const { return m_uiCaptureType; }
    u32 IsCaptureStarted() const { return m_bCaptureStarted; }
    u32 GetCameraCRCId() const { return m_uiCameraCRCId; }
    const tagCAPTURE_CAPABILITY &WantedCapability() const { return m_stWanted; }
    const _ZEB_V_CAMERA_CAPABILITY &ChosenCapability() const { return m_stChosen; }

private:
    struct CameraEntry {
        std::string name;
        std::string uniqueId;
    };
    static std::map<u32, std::unique_ptr<CameraEntry>> &CameraMap();
    static MediaMutex &CameraMapMutex();

    // The current camera's texts: read by the camera-change lookup on an engine thread.
    mutable MediaMutex m_cameraMu;
    char m_acCameraName[256];
    char m_acCameraUid[256];
    void *m_hCapture;
    u32 m_uiCaptureType;
    u32 m_bCaptureStarted;
    u32 m_uiCameraCRCId;
    tagCAPTURE_CAPABILITY m_stWanted;
    char m_acPicturePath[256];
    u32 m_uiRotation;
    _ZEB_V_CAMERA_CAPABILITY m_stChosen;
    std::atomic<u32> m_uiFeederStop;
    QOPA_PTHREAD_T m_hFeeder;
    bool m_bFeederRunning;
};

#endif
