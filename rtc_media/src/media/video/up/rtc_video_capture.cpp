// Camera or picture capture of a video session, and the process-wide camera map.
#include "rtc_video_capture.h"

#include <cstdio>
#include <cstring>

#include "safestr.h"

// Opens one engine capture handle per object, fed either by a camera or by a thread that pushes a
// BMP picture. EnableCapture runs close, open and start in that order; DisableCapture runs stop,
// then close. Opening looks the camera up by CRC id in a shared, mutex-guarded map that
// GetCameraInfo fills, so a camera that was not enumerated first makes the open fall back to the
// picture source. For a camera, the wanted size and rate choose one of its modes. A null
// m_hCapture means no source is open, and the encoder connections depend on it.
extern u32 g_uiDefaultCameraCRCId;
// Another name for the global defined elsewhere, not a copy. The constructor takes its starting
// camera id from here, so the default should be set before a session's capture is created.
u32 &CRTCVideoCapture::g_uiCameraCRCId = g_uiDefaultCameraCRCId;

namespace {

constexpr u32 kMaxCaps = 300;
constexpr u32 kPictureFormat = ZEB_V_PIXEL_BGR24;
constexpr u32 kBlackWidth = 1280;
constexpr u32 kBlackHeight = 720;
constexpr u32 kFeedIntervalMs = 500;
constexpr u32 kEngineNotSet = 0xF0000006u;  // parameter read before any set: not an error

// Builds the value byte by byte, so the offset needs no alignment and the host's byte order does
// not matter. Each byte is widened to u32 before its shift: left as a promoted int, a byte of 0x80
// or more shifted by 24 would run into the sign bit.
u32 Le32(const u8 *p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
u16 Le16(const u8 *p)
{
    return static_cast<u16>(p[0] | (p[1] << 8));
}

const u32 *CrcTable()
{
    // The table is filled by the initialiser of a function-local static, which C++ runs once even
    // when several threads arrive together. For entry 128, seven plain shifts bring the value to 1
    // and the eighth step XORs the polynomial in, giving 0xEDB88320.
    static u32 table[256];
    static bool built = [] {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
        return true;
    }();
    (void)built;
    return table;
}

}  // namespace

// ---------------------------------------------------------------- camera map


std::map<u32, std::unique_ptr<CRTCVideoCapture::CameraEntry>> &CRTCVideoCapture::CameraMap()
{
    // Callers hold CameraMapMutex for as long as they use the returned reference or an entry in
    // it. They take the lock before the first call here, so the mutex is constructed before the
    // map and is destroyed after it at exit.
    static std::map<u32, std::unique_ptr<CameraEntry>> map;
    return map;
}

MediaMutex &CRTCVideoCapture::CameraMapMutex()
{
    // Made on first use, which may come from another file's static
    // initialiser (the media global's); then it outlives the media global,
    // which stops every engine thread before it goes.
    static MediaMutex m;
    return m;
}

namespace {
// Made when the library is loaded, so no heap count moves on first use.
const bool g_cameraMapMutexMade = (static_cast<void>(CRTCVideoCapture::GetDeviceInfoById(0, nullptr, 0, nullptr, 0)), true);
}  // namespace

// Table-driven reflected CRC-32 that starts from all ones but leaves out the usual final
// inversion, so results are the complement of the common CRC-32. For the text 123456789 the common
// value is 0xCBF43926 and this returns 0x340BC6D9. Adding the inversion would change every camera
// id.
u32 CRTCVideoCapture::CRC32(const u8 *data, size_t len)
{
    const u32 *t = CrcTable();
    u32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        c = t[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    }
    return c;
}

// The id is the CRC of the text with the top bit cleared, so it fits in 31 bits. Null or empty
// text gives 0. Real text could also hash to 0, which is only logged, so 0 does not prove that the
// text was missing. Different texts can share an id.
u32 CRTCVideoCapture::GetDeviceIDFromName(const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        MEDIA_LOG(MEDIA_LOG_WARN, "GetDeviceIDFromName, DeviceName=NULL");
        return 0;
    }
    u32 id = CRC32(reinterpret_cast<const u8 *>(text), strlen(text)) & 0x7FFFFFFFu;
    if (id == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "GetDeviceIDFromName, iDeviceID = 0");
    }
    return id;
}

// The count is zeroed before the engine is asked, so a failed call that writes nothing reads as no
// cameras. The engine's own code is returned unchanged.
u32 CRTCVideoCapture::GetCameraCount(u32 *count)
{
    if (count == nullptr) {
        return static_cast<u32>(-1);
    }
    *count = 0;
    u32 ret = ZEB_V_Engine_GetCameraCount(count);
    MEDIA_LOG(MEDIA_LOG_INFO, "GetCameraCount:%d", *count);
    return ret;
}

// Besides filling info, this registers the camera in the shared map, and OpenCapture can only find
// cameras registered there. The index is a position in the engine's present list and is checked
// against a fresh count, while the id comes from the unique id text and does not depend on that
// position.
u32 CRTCVideoCapture::GetCameraInfo(u32 index, _DeviceInfo *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pDeviceInfo is null!");
        return static_cast<u32>(-1);
    }
    u32 count = 0;
    u32 ret = ZEB_V_Engine_GetCameraCount(&count);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_GetCameraCount fail! ret(%d)", ret);
        return static_cast<u32>(-1);
    }
    if (index >= count) {
        MEDIA_LOG(MEDIA_LOG_ERR, "uiCameraId is invalid!");
        return static_cast<u32>(-1);
    }
    _ZEB_V_CAMERA_INFO cam;
    memset(&cam, 0, sizeof(cam));
    ret = ZEB_V_Engine_EnumCamera(index, &cam);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_V_Engine_EnumCamera fail! ret(%d)", ret);
        return static_cast<u32>(-1);
    }
    // Both texts are terminated by force before they are hashed, copied and logged as C strings,
    // whatever the engine left in the last byte.
    cam.acUniqueId[sizeof(cam.acUniqueId) - 1] = '\0';
    cam.acName[sizeof(cam.acName) - 1] = '\0';
    (void)strncpy_s(info->acName, sizeof(info->acName), cam.acName, sizeof(info->acName) - 1);
    info->uiCrcId = GetDeviceIDFromName(cam.acUniqueId);
    info->uiIndex = index;
    info->uiReserved = 0;
    UpdateDeviceInfo(cam.acUniqueId, cam.acName);
    MEDIA_LOG(MEDIA_LOG_INFO, "index(%u)name(%s)ID(%u)", index, info->acName, info->uiCrcId);
    return 0;
}

// Adds the camera under the id hashed from its unique id, or replaces the entry already there, so
// enumerating the same camera twice leaves one entry. The entry is built before the lock is taken
// to keep the locked part short. An allocation failure is caught and logged here, so callers see
// no exception and no result.
void CRTCVideoCapture::UpdateDeviceInfo(const char *uniqueId, const char *name)
{
    if (uniqueId == nullptr || name == nullptr) {
        return;
    }
    u32 id = GetDeviceIDFromName(uniqueId);
    try {
        auto entry = std::make_unique<CameraEntry>();
        entry->name = name;
        entry->uniqueId = uniqueId;
        MediaLocker lock(CameraMapMutex());
        CameraMap()[id] = std::move(entry);
    } catch (...) {
        MEDIA_LOG(MEDIA_LOG_ERR, "UpdateDeviceInfo no memory");
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "[Stub]UpdateDeviceInfo uiDeviceCRCId:%u, strDeviceID:%s", id, uniqueId);
}

// Copies the texts out while the lock is held, because another thread may replace or clear the
// entry as soon as it is released. A null or zero-sized buffer is skipped, so the call also works
// as a plain existence test. The count of size minus one makes strncpy_s cut a long text instead
// of rejecting it.
bool CRTCVideoCapture::GetDeviceInfoById(u32 id, char *name, size_t nameSize, char *uniqueId, size_t uidSize)
{
    MediaLocker lock(CameraMapMutex());
    auto it = CameraMap().find(id);
    if (it == CameraMap().end()) {
        return false;
    }
    if (name != nullptr && nameSize != 0) {
        (void)strncpy_s(name, nameSize, it->second->name.c_str(), nameSize - 1);
    }
    if (uniqueId != nullptr && uidSize != 0) {
        (void)strncpy_s(uniqueId, uidSize, it->second->uniqueId.c_str(), uidSize - 1);
    }
    return true;
}

// Until GetCameraInfo registers the cameras again, opening a camera source finds no entry and
// falls back to the picture. The name and unique id that an open capture copied for itself are not
// touched.
void CRTCVideoCapture::ClearDeviceInfo()
{
    {
        MediaLocker lock(CameraMapMutex());
        CameraMap().clear();
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ClearDeviceInfo success");
}

// ---------------------------------------------------------------- object

CRTCVideoCapture::CRTCVideoCapture()
    : m_hCapture(nullptr),
      m_uiCaptureType(MEDIA_VIDEO_CAPTURE_CAMERA),
      m_bCaptureStarted(0),
      m_uiCameraCRCId(g_uiCameraCRCId),
      m_stWanted{1080, 720, 30},  // 1080 wide: the historical default
      m_uiRotation(0),
      m_stChosen{},
      m_uiFeederStop(1),
      m_hFeeder(),
      m_bFeederRunning(false)
{
    memset(m_acCameraName, 0, sizeof(m_acCameraName));
    memset(m_acCameraUid, 0, sizeof(m_acCameraUid));
    memset(m_acPicturePath, 0, sizeof(m_acPicturePath));
}

CRTCVideoCapture::~CRTCVideoCapture()
{
    if (m_hCapture != nullptr) {
        (void)DisableCapture();
    }
    if (m_bFeederRunning) {  // a feeder whose source is gone: stop it all the same
        // The flag has to be raised before the join, since the feeder's loop ends only when it
        // sees it. The join has to finish before the object goes, because the thread works on this
        // object's members.
        m_uiFeederStop = 1;
        (void)QOPA_PthreadJoin(m_hFeeder, nullptr);
        m_bFeederRunning = false;
    }
}

// Only stores the wish. It is read when a camera is next opened, where GetCameraCapability matches
// it against the camera's modes; a running capture keeps its mode.
void CRTCVideoCapture::SetCaptureCapability(const tagCAPTURE_CAPABILITY *cap)
{
    if (cap == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstCaptureCap is null.");
        return;
    }
    m_stWanted = *cap;
}

// A second call while started succeeds without doing anything. Each step runs only if the one
// before it returned 0, and the started flag is set last, so a failed enable can simply be called
// again.
u32 CRTCVideoCapture::EnableCapture()
{
    if (m_bCaptureStarted != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Capture has been started.");
        return 0;
    }
    // A source left open by a failed close is closed first, never overwritten.
    u32 ret = CloseCapture();
    if (ret == 0) {
        ret = OpenCapture();
    }
    if (ret == 0) {
        ret = StartCapture();
    }
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "StartCapture failed.");
        return ret;
    }
    m_bCaptureStarted = 1;
    return 0;
}

u32 CRTCVideoCapture::DisableCapture()
{
    if (m_hCapture == nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO,
                  "Capture is not enabled, don't need to disable.(m_hCapture<%p>, m_bCaptureStarted<%d>)",
                  m_hCapture, m_bCaptureStarted);
        return 0;
    }
    // The flag is cleared as soon as the stop succeeds, so a retry after a failed close goes
    // straight to the close. If the stop itself fails, the flag and the handle both stay and the
    // next call begins with the stop again.
    if (m_bCaptureStarted != 0) {
        u32 ret = StopCapture();
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "StopCapture failed.");
            return ret;
        }
        m_bCaptureStarted = 0;
    }
    // A failed close keeps the handle (not started) for the next disable to retry.
    return CloseCapture();
}

u32 CRTCVideoCapture::OpenCapture()
{
    _ZEB_V_CAMERA_INFO cam;
    memset(&cam, 0, sizeof(cam));
    if (m_uiCaptureType == MEDIA_VIDEO_CAPTURE_CAMERA) {
        char name[256] = {};
        char uid[1024] = {};
        if (!GetDeviceInfoById(m_uiCameraCRCId, name, sizeof(name), uid, sizeof(uid))) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>GetDeviceInfoById :ret(%d) m_uiCameraCRCId(%u)", -1, m_uiCameraCRCId);
            MEDIA_LOG(MEDIA_LOG_ERR, "err>>ZEB_V_Engine_EnumCamera:ret(%d) capture change:from %d to %d ", -1,
                      m_uiCaptureType, MEDIA_VIDEO_CAPTURE_PICTURE);
            // Changing the type here makes the picture test below true, so this same call goes on
            // to open the picture source. The change lasts: later enables use the picture until
            // SetCaptureInfo sets the camera type again.
            m_uiCaptureType = MEDIA_VIDEO_CAPTURE_PICTURE;
        } else {
            (void)strncpy_s(cam.acUniqueId, sizeof(cam.acUniqueId), uid, sizeof(cam.acUniqueId) - 1);
            (void)strncpy_s(cam.acName, sizeof(cam.acName), name, sizeof(cam.acName) - 1);
            {
                // GetCurrentCameraInfo reads these two buffers under the same lock, so a reader
                // gets the name and unique id of one camera, not a mix.
                MediaLocker g(m_cameraMu);
                (void)strncpy_s(m_acCameraUid, sizeof(m_acCameraUid), uid, sizeof(m_acCameraUid) - 1);
                (void)strncpy_s(m_acCameraName, sizeof(m_acCameraName), name, sizeof(m_acCameraName) - 1);
            }
            // A failed camera open is the caller's failure (the type is picture now,
            // so the next enable opens the picture source).
            return OpenCameraCapture(&cam);
        }
    }
    if (m_uiCaptureType == MEDIA_VIDEO_CAPTURE_PICTURE) {
        return OpenPictureCapture();
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "capture type:unknown");
    return static_cast<u32>(-1);
}

// Created without a camera record; its frames come from the feeder thread that StartCapture
// launches. The handle is put back to null on failure because the other methods take any non-null
// handle as an open source.
u32 CRTCVideoCapture::OpenPictureCapture()
{
    u32 ret = ZEB_V_Capture_Create(&m_hCapture, nullptr, 0);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Create:ret(%d)", ret);
        m_hCapture = nullptr;
    }
    return ret;
}

// Creates the source, picks the mode and applies it. A refused create switches the type to picture
// and still returns the error. With no usable mode the new source is deleted again. If only
// SetCaptureParam fails, the handle stays open and the next EnableCapture closes it first.
u32 CRTCVideoCapture::OpenCameraCapture(_ZEB_V_CAMERA_INFO *camera)
{
    memset(&m_stChosen, 0, sizeof(m_stChosen));
    u32 ret = ZEB_V_Capture_Create(&m_hCapture, camera, 0);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>ZEB_V_Capture_Create:ret(%d), capture change:from %d to %d", ret,
                  m_uiCaptureType, MEDIA_VIDEO_CAPTURE_PICTURE);
        m_hCapture = nullptr;
        m_uiCaptureType = MEDIA_VIDEO_CAPTURE_PICTURE;
        return ret;
    }
    if (GetCameraCapability(&m_stChosen) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>no capture capability for camera %u", m_uiCameraCRCId);
        u32 del = ZEB_V_Capture_Delete(m_hCapture);
        if (del != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Delete:ret(%d)", del);
        }
        m_hCapture = nullptr;
        return static_cast<u32>(-1);
    }
    return SetCaptureParam(&m_stChosen);
}

// Sorts the camera's usable modes into eight classes, keeps the best of each and returns the best
// of the first class that has one. Wanting 1280x720 at 30 with modes 1920x1080, 1280x720 and
// 640x360, all at 30, the first two fall in class 1 and the third in class 5; within class 1 the
// smaller area, 921600, wins, so 1280x720 is chosen.
u32 CRTCVideoCapture::GetCameraCapability(_ZEB_V_CAMERA_CAPABILITY *out)
{
    if (out == nullptr) {
        return static_cast<u32>(-1);
    }
    // The wanted rate is raised to at least 5 in the member itself, in line with the loop below,
    // which drops modes of 4 fps or less.
    if (m_stWanted.uiFrameRate < 5) {
        m_stWanted.uiFrameRate = 5;
    }
    const u32 W = m_stWanted.uiWidth;
    const u32 H = m_stWanted.uiHeight;
    const u32 F = m_stWanted.uiFrameRate;
    _ZEB_V_CAMERA_INFO cam;
    memset(&cam, 0, sizeof(cam));
    if (!GetDeviceInfoById(m_uiCameraCRCId, cam.acName, sizeof(cam.acName), cam.acUniqueId,
                           sizeof(cam.acUniqueId))) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>GetDeviceInfoById :ret(%d) m_uiCameraCRCId(%u)", -1, m_uiCameraCRCId);
        return static_cast<u32>(-1);
    }
    u32 n = 0;
    u32 ret = ZEB_V_Engine_GetCapabilityCount(&cam, &n);
    if (ret != 0 || n == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Engine_GetCapabilityCount:ret(%d) num(%u)", ret, n);
        return static_cast<u32>(-1);
    }
    if (n > kMaxCaps) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>camera caps num change:%d to %d", n, kMaxCaps);
        n = kMaxCaps;
    }
    struct Best {
        bool found;
        u32 index;
        u32 area;
        u32 rate;
    };
    Best best[8];
    for (u32 c = 0; c < 8; ++c) {
        // Classes 1-4 look for the smallest covering area, 5-8 for the largest below.
        best[c] = {false, 0, c < 4 ? 0xFFFFFFFFu : 0u, 0};
    }
    for (u32 i = 0; i < n; ++i) {
        _ZEB_V_CAMERA_CAPABILITY e{};
        ret = ZEB_V_Engine_EnumCapability(&cam, i, &e);
        if (ret != 0 || e.uiFrameRate <= 4) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Engine_EnumCapability:ret(%d)", ret);
            continue;
        }
        if (e.uiWidth < 96 || e.uiWidth > 1920 || e.uiHeight < 96 || e.uiHeight > 1200) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>wrong params");
            continue;
        }
        if (e.uiFrameRate > 60) {
            e.uiFrameRate = 60;
        }
        // The size limits above keep the area at or below 1920 * 1200 = 2304000, so the product
        // cannot overflow and stays below the 0xFFFFFFFF starting value of the covering classes.
        const u32 A = e.uiWidth * e.uiHeight;
        const bool large = e.uiWidth >= W && e.uiHeight >= H;
        const bool rate = e.uiFrameRate >= F;
        // Compares the aspect ratios by cross-multiplying, which avoids division and rounding. For
        // 1280x720 against 1920x1080 both products are 1382400, so the shapes match; the default
        // 1080x720 against 1280x720 gives 777600 and 921600, so they do not.
        const bool shape = W * e.uiHeight == H * e.uiWidth;  // 32-bit unsigned, as the cameras report
        // Size weighs 4, rate 2 and shape 1, so covering the wanted size matters more than
        // reaching the rate, and the rate more than the shape. A mode that is large and fast
        // enough but of another shape gets 0 + 0 + 1 = 1, logged as class 2.
        const u32 cls = (large ? 0u : 4u) + (rate ? 0u : 2u) + (shape ? 0u : 1u);
        Best &b = best[cls];
        const bool smaller = cls < 4;
        const bool better = smaller ? A < b.area : A > b.area;
        // Between modes of equal area the rate nearest the wanted one wins. Wanting 30, a 30 fps
        // mode beats a 60 fps one because both reach it, while 25 beats 15 because neither does.
        const bool tieWins = A == b.area && (rate ? e.uiFrameRate < b.rate : e.uiFrameRate > b.rate);
        if (better || !b.found) {
            b = {true, i, A, e.uiFrameRate};
        } else if (tieWins) {
            b.index = i;
            b.rate = e.uiFrameRate;
        }
    }
    for (u32 c = 0; c < 8; ++c) {
        if (!best[c].found) {
            continue;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "found capability from ZEB, index class:%u", c + 1);
        ret = ZEB_V_Engine_EnumCapability(&cam, best[c].index, out);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Engine_EnumCapability:ret(%d)", ret);
        }
        // The record was read again by index, so it carries the camera's own rate. The result is
        // held to 30 fps even when a higher rate was wanted, although the matching above used the
        // uncapped wish.
        if (out->uiFrameRate > 30) {
            out->uiFrameRate = 30;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "[output]%u x %u @ %ufps, type:%u", out->uiWidth, out->uiHeight,
                  out->uiFrameRate, out->uiType);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "err to find capability from capability list");
    return static_cast<u32>(-1);
}

// Applies size, rate and rotation to the open source. OpenCameraCapture calls it before the start,
// and SetCaptureInfo calls it with the remembered mode to turn a running camera.
u32 CRTCVideoCapture::SetCaptureParam(const _ZEB_V_CAMERA_CAPABILITY *mode)
{
    if (mode == nullptr) {
        return static_cast<u32>(-1);
    }
    ZEB_V_CAPTURE_PARAMS p{};
    p.uiWidth = mode->uiWidth < 96 ? 96 : (mode->uiWidth > 1920 ? 1920 : mode->uiWidth);
    p.uiHeight = mode->uiHeight < 96 ? 96 : (mode->uiHeight > 1200 ? 1200 : mode->uiHeight);
    p.uiFrameRate = mode->uiFrameRate;
    p.uiSource = 0;
    if (m_uiCaptureType == MEDIA_VIDEO_CAPTURE_CAMERA) {
        // Values 0 to 3 are quarter turns, so 3 becomes 270 degrees; anything larger is handed to
        // the engine as it is. For a picture source the rotation stays 0.
        if (m_uiRotation <= 3) {
            p.uiRotation = m_uiRotation * 90;
        } else {
            MEDIA_LOG(MEDIA_LOG_INFO, "use camera orient nego result");
            p.uiRotation = m_uiRotation;
        }
    }
    ZEB_V_CAPTURE_PARAMS old{};
    u32 ret = ZEB_V_Capture_GetParams(m_hCapture, &old);
    if (ret != 0 && ret != kEngineNotSet) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_GetParams:%d", ret);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "old resolution is %ux%u@%ufps", old.uiWidth, old.uiHeight, old.uiFrameRate);
    bool restarted = false;
    // A running source is stopped only when width, height or rate grows; an equal or smaller mode
    // is set while it runs. Since old starts zeroed, parameters the engine could not report count
    // as 0 and lead to the restart.
    if (m_bCaptureStarted != 0 &&
        (p.uiHeight > old.uiHeight || p.uiWidth > old.uiWidth || p.uiFrameRate > old.uiFrameRate)) {
        MEDIA_LOG(MEDIA_LOG_INFO, "resolution change bigger! need restart");
        ret = ZEB_V_Capture_Stop(m_hCapture);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Stop:%d", ret);
            return static_cast<u32>(-1);
        }
        restarted = true;
    }
    ret = ZEB_V_Capture_SetParams(m_hCapture, &p);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_SetParams:%d", ret);
        return static_cast<u32>(-1);
    }
    ZEB_V_CAPTURE_CHR_PARAMS chr{33};
    ret = ZEB_V_Capture_SetChrParams(m_hCapture, &chr);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_SetChrParams:%d", ret);
    }
    if (restarted) {
        ret = ZEB_V_Capture_Start(m_hCapture);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Start:%d", ret);
            if (ZEB_V_Capture_Delete(m_hCapture) == 0) {
                m_hCapture = nullptr;
            }
            return static_cast<u32>(-1);
        }
    }
    return 0;
}

// A failed start deletes the source, so the caller is left with no half-started handle. If the
// delete fails too, the handle is kept and the next EnableCapture tries to close it again.
u32 CRTCVideoCapture::StartCapture()
{
    u32 ret = ZEB_V_Capture_Start(m_hCapture);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Start:ret(%d)", ret);
        if (m_hCapture != nullptr && ZEB_V_Capture_Delete(m_hCapture) == 0) {
            m_hCapture = nullptr;
        }
        return static_cast<u32>(-1);
    }
    if (m_uiCaptureType != MEDIA_VIDEO_CAPTURE_CAMERA) {
        // Cleared before the thread is created, because the feeder would otherwise find the stop
        // flag still set and leave its loop without sending a frame.
        m_uiFeederStop = 0;
        if (QOPA_PthreadCreate(&m_hFeeder, nullptr, RTCVActiveCapture, this) != 0) {
            // No feeder: the source would stay silent, so the start fails whole.
            MEDIA_LOG(MEDIA_LOG_ERR, "err>create picture feeder failed");
            m_uiFeederStop = 1;
            (void)ZEB_V_Capture_Stop(m_hCapture);
            if (ZEB_V_Capture_Delete(m_hCapture) == 0) {
                m_hCapture = nullptr;
            }
            return static_cast<u32>(-1);
        }
        m_bFeederRunning = true;
    }
    return 0;
}

u32 CRTCVideoCapture::StopCapture()
{
    if (m_hCapture == nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Capture handle is null, don't need to stop");
        return 0;
    }
    u32 ret = ZEB_V_Capture_Stop(m_hCapture);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Capture_Stop ret(%d)", ret);
    if (m_uiCaptureType != MEDIA_VIDEO_CAPTURE_CAMERA) {
        // The feeder is joined even if the engine's stop failed, and before CloseCapture can
        // delete the handle it feeds. Clearing m_bFeederRunning keeps a repeated stop from joining
        // the same thread twice.
        if (m_bFeederRunning) {
            m_uiFeederStop = 1;
            (void)QOPA_PthreadJoin(m_hFeeder, nullptr);
            m_bFeederRunning = false;
        }
        return ret;
    }
    // A camera that fails to stop is closed all the same (it may be gone).
    return 0;
}

// With no handle this counts as success, which lets EnableCapture call it unconditionally. The
// handle is cleared only after the engine has deleted the source; on failure it stays so that the
// close can be tried again.
u32 CRTCVideoCapture::CloseCapture()
{
    if (m_hCapture == nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Capture handle is null, don't need to close");
        return 0;
    }
    u32 ret = ZEB_V_Capture_Delete(m_hCapture);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Delete:ret(%d)", ret);
        return ret;
    }
    {
        MediaLocker g(m_cameraMu);
        memset(m_acCameraName, 0, sizeof(m_acCameraName));
        memset(m_acCameraUid, 0, sizeof(m_acCameraUid));
    }
    m_hCapture = nullptr;
    return 0;
}

u32 CRTCVideoCapture::ConnectEncoder(void *encoder)
{
    if (m_hCapture == nullptr || encoder == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_hCapture(%p)or hEncChannel(%p) is null.", m_hCapture, encoder);
        return static_cast<u32>(-1);
    }
    return ZEB_V_Capture_Connect(m_hCapture, encoder);
}

// Has to be called while the source is still open: after CloseCapture the handle is null and this
// only returns -1.
u32 CRTCVideoCapture::DisconnectEncoder(void *encoder)
{
    if (m_hCapture == nullptr || encoder == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_hCapture(%p)or hEncChannel(%p) is null.", m_hCapture, encoder);
        return static_cast<u32>(-1);
    }
    return ZEB_V_Capture_Disconnect(m_hCapture, encoder);
}

// ---------------------------------------------------------------- capture info

u32 CRTCVideoCapture::GetCaptureInfo(tagMEDIA_VIDEO_CAPTURE_INFO *info) const
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>GetCaptureInfo failed, pstCaptureInfo is null");
        return static_cast<u32>(-1);
    }
    info->uiMask = 0xFFFFFFFFu;
    info->uiCameraId = m_uiCameraCRCId;
    info->ucRotation = static_cast<u8>(m_uiRotation);
    info->uiCaptureType = m_uiCaptureType;
    (void)strncpy_s(info->acPicturePath, sizeof(info->acPicturePath), m_acPicturePath,
                    sizeof(info->acPicturePath) - 1);
    return 0;
}

// Stores the new settings, but only a changed rotation of a started camera is applied at once. A
// new type, camera or picture path is used at the next open, so callers should ask
// ShouldCaptureRestart first, while the old values are still there to compare with.
u32 CRTCVideoCapture::SetCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>SetCaptureInfo failed, pstCaptureInfo is null");
        return static_cast<u32>(-1);
    }
    bool rotationChanged = info->ucRotation != m_uiRotation;
    m_uiCameraCRCId = info->uiCameraId;
    m_uiRotation = info->ucRotation;
    m_uiCaptureType = info->uiCaptureType;
    char path[256];
    // The path is terminated in a local copy first, since the caller's array may be full to its
    // last byte without a terminator.
    memcpy(path, info->acPicturePath, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    (void)strncpy_s(m_acPicturePath, sizeof(m_acPicturePath), path, sizeof(m_acPicturePath) - 1);
    if (m_bCaptureStarted != 0 && rotationChanged && m_uiCaptureType == MEDIA_VIDEO_CAPTURE_CAMERA) {
        u32 ret = SetCaptureParam(&m_stChosen);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>>SetCaptureInfo failed, SetCaptureParam ret = %d", ret);
            return ret;
        }
    }
    return 0;
}

// Compares the new settings with the stored ones and looks only at what the current type uses: the
// camera id for a camera, the path for a picture. A different rotation does not ask for a restart,
// because SetCaptureInfo applies it to a running camera.
u32 CRTCVideoCapture::ShouldCaptureRestart(const tagMEDIA_VIDEO_CAPTURE_INFO *info) const
{
    if (info == nullptr) {
        return 0;
    }
    if (info->uiCaptureType != m_uiCaptureType) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Need to restart capture, type change from (%d) to (%d)", m_uiCaptureType,
                  info->uiCaptureType);
        return 1;
    }
    if (m_uiCaptureType == MEDIA_VIDEO_CAPTURE_CAMERA && info->uiCameraId != m_uiCameraCRCId) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Need to restart capture, camera index change from (%u) to (%u)", m_uiCameraCRCId,
                  info->uiCameraId);
        return 1;
    }
    if (m_uiCaptureType == MEDIA_VIDEO_CAPTURE_PICTURE &&
        strncmp(info->acPicturePath, m_acPicturePath, sizeof(m_acPicturePath)) != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Need to restart capture, picture path change from (%s) to (%.255s)",
                  m_acPicturePath, info->acPicturePath);
        return 1;
    }
    return 0;
}

u32 CRTCVideoCapture::GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info) const
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>GetCameraInfo failed, pstCameraInfo is null");
        return static_cast<u32>(-1);
    }
    MediaLocker g(m_cameraMu);
    // The copy length is that of the caller's field, so the member buffers must be at least that
    // long. After a close both texts are empty, and the call still returns 0.
    memcpy(info->acName, m_acCameraName, sizeof(info->acName));
    memcpy(info->acUniqueId, m_acCameraUid, sizeof(info->acUniqueId));
    return 0;
}

// ---------------------------------------------------------------- picture source

u32 CRTCVideoCapture::VideoBmpReader(const char *path, u8 *buffer, u32 bufferSize, tagCAPTURE_BMP_INFO *info)
{
    if (path == nullptr || info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input is null");
        return static_cast<u32>(-1);
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>open file err");
        return static_cast<u32>(-1);
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>fseek err:%d", -1);
        (void)fclose(f);
        return static_cast<u32>(-1);
    }
    long size = ftell(f);
    if (size < 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ftell err:%d", static_cast<int>(size));
        (void)fclose(f);
        return static_cast<u32>(-1);
    }
    if (size <= 80) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>file too short:%d <= sizeof(BITMAPFILEHEADER)(%u) + sizeof(BITMAPINFOHEADER)(%u)",
                  static_cast<int>(size), 16u, 64u);
        (void)fclose(f);
        return static_cast<u32>(-1);
    }
    // The largest picture accepted and its headers; anything longer is not ours.
    const long kMaxFile = 1920L * 1200L * 3L + 1200L * 3L + 4096L;
    if (size > kMaxFile || fseek(f, 0, SEEK_SET) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>file too long or fseek err:%ld", size);
        (void)fclose(f);
        return static_cast<u32>(-1);
    }
    u8 *file = static_cast<u8 *>(QOPA_MemMalloc(static_cast<size_t>(size)));
    if (file == nullptr) {
        (void)fclose(f);
        return static_cast<u32>(-1);
    }
    size_t got = fread(file, 1, static_cast<size_t>(size), f);
    (void)fclose(f);
    if (got != static_cast<size_t>(size)) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>fread num(%d) != want num(%d)", static_cast<int>(got), static_cast<int>(size));
        QOPA_MemFree(file);
        return static_cast<u32>(-1);
    }
    const u32 fileSize = static_cast<u32>(size);
    const u16 bfType = Le16(file);
    const u32 bfSize = Le32(file + 2);
    const u32 bfOffBits = Le32(file + 10);
    const u32 biSize = Le32(file + 14);
    const s32 biWidth = static_cast<s32>(Le32(file + 18));
    const s32 biHeight = static_cast<s32>(Le32(file + 22));
    const u16 biPlanes = Le16(file + 26);
    const u16 biBitCount = Le16(file + 28);
    const u32 biCompression = Le32(file + 30);
    const u32 biSizeImage = Le32(file + 34);
    MEDIA_LOG(MEDIA_LOG_INFO,
              "bfType:%x bfSize:%u bfOffBits:%u biSize:%u biWidth:%d biHeight:%d biPlanes:%u biBitCount:%u "
              "biCompression:%u biSizeImage:%u",
              bfType, bfSize, bfOffBits, biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression, biSizeImage);
    // A negative height, which BMP uses for top-down rows, is refused here too. These limits also
    // keep the size calculation below small: at most 5760 * 1200 = 6912000 bytes, far from
    // overflowing 32 bits.
    if (biWidth < 1 || biWidth > 1920 || biHeight < 1 || biHeight > 1200 || biBitCount != 24) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>some param not ok:width(%d), height(%d), bitcount(%d)", biWidth, biHeight,
                  biBitCount);
        QOPA_MemFree(file);
        return static_cast<u32>(-1);
    }
    // Rows are stored bottom-up, each padded to 4 bytes.
    const u32 w = static_cast<u32>(biWidth);
    const u32 h = static_cast<u32>(biHeight);
    // Rounds the row up to a multiple of 4. A width of 97 needs 291 bytes and takes 292 in the
    // file, while a width that is a multiple of 16 needs no padding.
    const u32 stride = (w * 3 + 3) & ~3u;
    const u32 need = stride * h;
    // The order of the tests matters because the arithmetic is unsigned. biSize is bounded by the
    // file size before 14 is added to it, and bfOffBits is known not to exceed the file size
    // before it is subtracted. 0x4D42 is the letters BM read little-endian. A bfSize or
    // biSizeImage of 0 is accepted as not given.
    if (bfType != 0x4D42 || biSize < 40 || biSize > fileSize - 14 || biPlanes != 1 || biCompression != 0 ||
        (bfSize != 0 && bfSize > fileSize) || bfOffBits < 14 + biSize || bfOffBits > fileSize ||
        need > fileSize - bfOffBits || (biSizeImage != 0 && biSizeImage > fileSize - bfOffBits)) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>file too short:%u < minsize(%u)(bmpheader(%u) + bmpsize(%u)", fileSize,
                  bfOffBits + need, bfOffBits, need);
        QOPA_MemFree(file);
        return static_cast<u32>(-1);
    }
    info->uiWidth = w;
    info->uiHeight = h;
    info->uiBitCount = 24;
    if (buffer != nullptr) {
        u32 row = w * 3;
        // Only whole rows that fit are copied, so the buffer is not overrun even if the file has
        // grown since the caller measured it. The product is taken in 64 bits so that it cannot
        // wrap.
        for (u32 y = 0; y < h && static_cast<u64>(y + 1) * row <= bufferSize; ++y) {
            memcpy(buffer + static_cast<size_t>(y) * row, file + bfOffBits + static_cast<size_t>(y) * stride, row);
        }
    }
    QOPA_MemFree(file);
    return 0;
}

// Thread body for the picture source. It loads the picture once and sends the same frame until
// m_uiFeederStop is set, so a changed file or path is seen only after a restart. An unreadable
// picture is replaced by a 1280x720 default frame of 2764800 bytes.
void *CRTCVideoCapture::RTCVActiveCapture(void *arg)
{
    CRTCVideoCapture *self = static_cast<CRTCVideoCapture *>(arg);
    if (self == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>input is null");
        return nullptr;
    }
    if (self->m_uiCaptureType == MEDIA_VIDEO_CAPTURE_CAMERA) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>wrong capture type:%d", self->m_uiCaptureType);
        return nullptr;
    }
    ZEB_V_INPUT_FRAME frame{kPictureFormat, 0, 0, nullptr, 0};
    tagCAPTURE_BMP_INFO bmp{};
    if (VideoBmpReader(self->m_acPicturePath, nullptr, 0, &bmp) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>VideoBmpReader err, use default frame");
        frame.uiWidth = kBlackWidth;
        frame.uiHeight = kBlackHeight;
        frame.uiLen = kBlackWidth * kBlackHeight * 3;
        frame.pucData = static_cast<u8 *>(QOPA_MemMallocSetNull(frame.uiLen));
    } else {
        // The reader accepts any size from 1x1 upwards, but a frame sent to the engine must be at
        // least 96 each way with both sides multiples of 16. 640x480 passes, while 1920x1080 is
        // refused because 1080 leaves 8 over.
        if (bmp.uiWidth < 96 || bmp.uiWidth > 1920 || bmp.uiWidth % 16 != 0 || bmp.uiHeight < 96 ||
            bmp.uiHeight > 1200 || bmp.uiHeight % 16 != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>bmp width or height error:%dx%d", bmp.uiWidth, bmp.uiHeight);
            return nullptr;
        }
        frame.uiWidth = bmp.uiWidth;
        frame.uiHeight = bmp.uiHeight;
        frame.uiLen = bmp.uiWidth * bmp.uiHeight * 3;
        frame.pucData = static_cast<u8 *>(QOPA_MemMalloc(frame.uiLen));
        if (frame.pucData != nullptr && VideoBmpReader(self->m_acPicturePath, frame.pucData, frame.uiLen, &bmp) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>VideoBmpReader err");
            QOPA_MemFreeZeroD(frame.pucData);
            return nullptr;
        }
    }
    if (frame.pucData == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>no memory for the picture");
        return nullptr;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "enter capture loop");
    while (self->m_uiFeederStop == 0) {
        void *h = self->m_hCapture;
        if (h != nullptr) {
            u32 ret = ZEB_V_Capture_InputData(h, &frame);
            if (ret != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_InputData:ret(%d)", ret);
            }
        }
        // Sleep in short steps so that a stop is seen quickly.
        for (u32 t = 0; t < kFeedIntervalMs && self->m_uiFeederStop == 0; t += 10) {
            QOPA_SleepMs(10);
        }
    }
    // Freed by the thread that allocated it, after the last frame has been handed over;
    // StopCapture's join returns only once this is done.
    QOPA_MemFreeZeroD(frame.pucData);
    MEDIA_LOG(MEDIA_LOG_INFO, "[MEMORY]memory mediaDeleted");
    MEDIA_LOG(MEDIA_LOG_INFO, "RTCVActiveCapture leave");
    return nullptr;
}
