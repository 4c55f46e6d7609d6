// Devices: the synthetic cameras, the codec list and the hardware encoder
// instances, with the calls that list them and the test hooks that change them.
#include <algorithm>
#include <cstring>

#include "safestr.h"
#include "zeb_video_internal.h"

namespace zebv {

namespace {

// A camera is known by its uid: PlugCamera refuses an empty or duplicate one, so a lookup has at
// most one match. The name is for display and may repeat.
struct Camera {
    std::string name;
    std::string uid;
    std::vector<_ZEB_V_CAMERA_CAPABILITY> caps;
};

// Not recursive, so code that runs under it, including the bodies given to WithDevices and
// WithCamera, must not call a function here that locks it again.
std::mutex g_devMu;  // cameras, codecs, hardware encoders
std::vector<Camera> g_cameras;
// Kept apart from the list being empty: once the default camera is unplugged, an empty list stays
// empty instead of being filled again.
bool g_camerasInit = false;
std::vector<ZEB_V_CODEC_INFO> g_codecs;
bool g_codecsInit = false;
// Hardware encoder instances handed out. A new codec list does not reset it, so a lowered limit
// holds back new instances until enough old ones are released.
u32 g_hwInUse = 0;

// Order matters: FindCameraFor takes the first entry as the starting mode, so a camera with these
// modes begins at 1920x1080, 30 frames a second. A camera plugged without modes gets this table
// too.
const _ZEB_V_CAMERA_CAPABILITY kDefaultCaps[] = {
    {1920, 1080, 30, 0}, {1280, 720, 30, 0}, {960, 540, 30, 0}, {640, 480, 30, 0},
    {640, 360, 30, 0},   {320, 240, 30, 0},  {320, 180, 15, 0},
};

// Fills each list at most once, on first use. The two flags are separate because SetCodecList can
// settle the codecs before the cameras have been touched.
void EnsureDefaults()  // g_devMu held
{
    if (!g_camerasInit) {
        g_camerasInit = true;
        Camera c;
        c.name = "Test Pattern Camera";
        c.uid = "zebv-pattern-0";
        c.caps.assign(std::begin(kDefaultCaps), std::end(kDefaultCaps));
        g_cameras.push_back(c);
    }
    if (!g_codecsInit) {
        g_codecsInit = true;
        g_codecs.push_back({ZEB_V_CODEC_H264_SW_ENC, 1920, 1200, 60, 0, 0});
        g_codecs.push_back({ZEB_V_CODEC_H264_SW_DEC, 1920, 1200, 60, 0, 0});
    }
}

// The result points into g_cameras, so it is good only while the lock is held and no camera is
// added or erased. The uid must not be null.
const Camera *FindCamera(const char *uid)  // g_devMu held
{
    for (const Camera &c : g_cameras) {
        if (c.uid == uid) {
            return &c;
        }
    }
    return nullptr;
}

// For fixed-size fields that may be full and lack a terminator: reading stops at max bytes, or
// earlier at the first zero.
std::string BoundedText(const char *p, size_t max)
{
    size_t n = 0;
    while (n < max && p[n] != '\0') {
        ++n;
    }
    return std::string(p, n);
}

// The payload is a whole camera record with state 1 for plugged and 2 for unplugged. Both callers
// pass their own copy of the camera, after releasing g_devMu.
void QueueCameraMsg(const Camera &c, u32 state)
{
    PendingMsg m;
    m.type = ZEB_V_MSG_CAMERA_CHANGED;
    m.data.assign(sizeof(_ZEB_V_CAMERA_INFO), 0);
    _ZEB_V_CAMERA_INFO *info = reinterpret_cast<_ZEB_V_CAMERA_INFO *>(m.data.data());
    (void)strncpy_s(info->acName, sizeof(info->acName), c.name.c_str(), sizeof(info->acName) - 1);
    (void)strncpy_s(info->acUniqueId, sizeof(info->acUniqueId), c.uid.c_str(), sizeof(info->acUniqueId) - 1);
    info->uiState = state;
    QueueEngineMsg(std::move(m));
}

// Runs body on the device lists, their defaults in place; a missing out pointer gives ZEB_V_ERR_PARAM.
template <class P, class F>
u32 WithDevices(const P *out, F &&body)
{
    if (out == nullptr) {
        return ZEB_V_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    return body();
}

// Runs body on the camera an info names (null when there is none), the device lists locked.
template <class F>
u32 WithCamera(const _ZEB_V_CAMERA_INFO *cam, F &&body)
{
    // Only the uid is read from the record, never its name. It is dereferenced unchecked, so
    // callers rule out a null record first.
    std::string uid = BoundedText(cam->acUniqueId, sizeof(cam->acUniqueId));
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    return body(FindCamera(uid.c_str()));
}

}  // namespace

void EnsureDeviceDefaults()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
}

// Hands back copies, since the camera may be unplugged as soon as the lock is dropped. When the
// camera is unknown the result is false and the outputs keep their values.
bool FindCameraFor(const _ZEB_V_CAMERA_INFO *cam, std::string *uid, std::string *name, ZEB_V_CAPTURE_PARAMS *mode)
{
    return WithCamera(cam, [&](const Camera *found) -> u32 {
               if (found == nullptr) {
                   return ZEB_V_ERR_NOT_FOUND;
               }
               *uid = found->uid;
               *name = found->name;
               // The camera's first mode until parameters are set.
               if (!found->caps.empty()) {
                   *mode = {found->caps[0].uiWidth, found->caps[0].uiHeight, found->caps[0].uiFrameRate, 0, 0};
               }
               return ZEB_V_OK;
           }) == ZEB_V_OK;
}

// Looks at the list as it stands, without putting the defaults in place. The answer can be out of
// date once the lock is released.
bool CameraPlugged(const std::string &uid)
{
    std::lock_guard<std::mutex> lk(g_devMu);
    return FindCamera(uid.c_str()) != nullptr;
}

// Tells whether the list has a hardware entry at all, not whether an instance is free. The default
// list has software entries only, so this is false until SetCodecList adds one.
bool HardwareEncoderAllowed()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    for (const ZEB_V_CODEC_INFO &c : g_codecs) {
        if (c.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
            return true;
        }
    }
    return false;
}

// The limit is checked and the count raised under one lock, so two callers cannot both take the
// last instance. With a limit of 2 the third call fails until one is released; without a hardware
// entry the limit is 0 and the first call fails.
bool AcquireHardwareEncoder()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    u32 limit = 0;
    for (const ZEB_V_CODEC_INFO &c : g_codecs) {
        if (c.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
            // With several hardware entries the last one sets the limit; they are not added up.
            limit = c.uiHdEncoderCount;
        }
    }
    if (g_hwInUse >= limit) {
        return false;
    }
    ++g_hwInUse;
    return true;
}

// Pairs with one successful AcquireHardwareEncoder. The test for zero keeps the unsigned count
// from wrapping, which would block later acquires.
void ReleaseHardwareEncoder()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    if (g_hwInUse > 0) {
        --g_hwInUse;
    }
}

}  // namespace zebv

using namespace zebv;

extern "C" {

u32 ZEB_V_Engine_GetCodecCount(u32 *count)
{
    // Taken outside the lambda, where __func__ is still the API name; inside it would name the
    // lambda's own call operator.
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(count, [&]() -> u32 {
            *count = static_cast<u32>(g_codecs.size());
            return ZEB_V_OK;
        });
    });
}

// Valid indexes run from 0 to count - 1. The list can be replaced between the count and this call,
// so callers must be ready for ZEB_V_ERR_NOT_FOUND even within the count they read.
u32 ZEB_V_Engine_EnumCodec(u32 index, ZEB_V_CODEC_INFO *info)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(info, [&]() -> u32 {
            if (index >= g_codecs.size()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            *info = g_codecs[index];
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Engine_GetCameraCount(u32 *count)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(count, [&]() -> u32 {
            *count = static_cast<u32>(g_cameras.size());
            return ZEB_V_OK;
        });
    });
}

// Indexes are positions in the list: unplugging a camera moves the later ones down by one.
u32 ZEB_V_Engine_EnumCamera(u32 index, _ZEB_V_CAMERA_INFO *info)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(info, [&]() -> u32 {
            if (index >= g_cameras.size()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            // Leaves the fields not filled below at zero, uiState among them; states 1 and 2
            // appear only in change messages.
            std::memset(info, 0, sizeof(*info));
            (void)strncpy_s(info->acName, sizeof(info->acName), g_cameras[index].name.c_str(),
                            sizeof(info->acName) - 1);
            (void)strncpy_s(info->acUniqueId, sizeof(info->acUniqueId), g_cameras[index].uid.c_str(),
                            sizeof(info->acUniqueId) - 1);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Engine_GetCapabilityCount(const _ZEB_V_CAMERA_INFO *cam, u32 *count)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        // Both pointers are tested here because WithCamera reads cam before the body gets to run.
        if (cam == nullptr || count == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        return WithCamera(cam, [&](const Camera *c) -> u32 {
            if (c == nullptr) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            *count = static_cast<u32>(c->caps.size());
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Engine_EnumCapability(const _ZEB_V_CAMERA_INFO *cam, u32 index, _ZEB_V_CAMERA_CAPABILITY *cap)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (cam == nullptr || cap == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        return WithCamera(cam, [&](const Camera *c) -> u32 {
            // An unknown camera and an index past its last mode give the same result, so a caller
            // cannot tell them apart.
            if (c == nullptr || index >= c->caps.size()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            *cap = c->caps[index];
            return ZEB_V_OK;
        });
    });
}

// Accepts the call and ignores both pointers.
u32 ZEB_V_Engine_SetAndroidObjects(void *, void *)
{
    const char *fn = __func__;
    return Call(fn, true, []() -> u32 { return ZEB_V_OK; });
}

u32 ZEB_V_DFX_PlugCamera(const char *name, const char *uid, const _ZEB_V_CAMERA_CAPABILITY *caps, u32 n)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        // Lengths must be strictly below the limits, which leaves room for the terminator. A null
        // caps is fine with n of 0, which means the default modes.
        if (name == nullptr || uid == nullptr || uid[0] == '\0' || strlen(uid) >= ZEB_V_CAMERA_UID_LEN ||
            strlen(name) >= ZEB_V_CAMERA_NAME_LEN || (caps == nullptr && n != 0) || n > 1000) {
            return ZEB_V_ERR_PARAM;
        }
        // Declared outside the locked block so that the message can be built from this copy after
        // the lock is gone.
        Camera c;
        {
            std::lock_guard<std::mutex> lk(g_devMu);
            EnsureDefaults();
            if (FindCamera(uid) != nullptr) {
                return ZEB_V_ERR_STATE;
            }
            c.name = name;
            c.uid = uid;
            if (n == 0) {
                c.caps.assign(std::begin(kDefaultCaps), std::end(kDefaultCaps));
            } else {
                c.caps.assign(caps, caps + n);
            }
            g_cameras.push_back(c);
        }
        QueueCameraMsg(c, 1);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_UnplugCamera(const char *uid)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if (uid == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        Camera c;
        {
            std::lock_guard<std::mutex> lk(g_devMu);
            EnsureDefaults();
            auto it = std::find_if(g_cameras.begin(), g_cameras.end(), [&](const Camera &x) { return x.uid == uid; });
            if (it == g_cameras.end()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            // Copied before the erase, which destroys the element; the uid and name are still
            // needed to stop captures and fill the message.
            c = *it;
            g_cameras.erase(it);
        }
        // A capture on the camera stops producing; its handle stays valid.
        StopCapturesOn(c.uid);
        QueueCameraMsg(c, 2);
        return ZEB_V_OK;
    });
}

// Replaces the whole list; n of 0 leaves it empty. Hardware encoders already handed out are kept.
u32 ZEB_V_DFX_SetCodecList(const ZEB_V_CODEC_INFO *codecs, u32 n)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if ((codecs == nullptr && n != 0) || n > 64) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::mutex> lk(g_devMu);
        // Without this the next EnsureDefaults would append the two software codecs to the
        // caller's list.
        g_codecsInit = true;
        g_codecs.assign(codecs, codecs + n);
        return ZEB_V_OK;
    });
}

}  // extern "C"
