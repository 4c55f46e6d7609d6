// Inner objects of the video engine. Every object lives in one registry keyed by
// its handle; a call looks the handle up and holds a reference for the call, so
// a handle deleted by another thread is refused, never used after free.
// Locking: an object's `mu` guards its state; `cbMu` (recursive) is held while
// the object hands packets, frames or messages out, so that Stop and Delete
// return only after the last callback. Work that one object asks of another
// (key frames, retransmissions) is queued and done by the other on its own
// turn, never under the asker's locks.
#ifndef ZEB_VIDEO_INTERNAL_H
#define ZEB_VIDEO_INTERNAL_H

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "wire_ntp.h"
#include "zeb_video.h"
#include "zeb_video_picture.h"

namespace zebv {

enum class Kind : u32 {
    Capture = ZEB_V_OBJ_CAPTURE,
    Encoder = ZEB_V_OBJ_ENCODER,
    Decoder = ZEB_V_OBJ_DECODER,
    Render = ZEB_V_OBJ_RENDER
};

struct Hook {
    u64 user = 0;
    u32 pid = 0;
    PFN_ZEB_V_HOOK_CB cb = nullptr;
};

struct Obj {
    explicit Obj(Kind k) : kind(k) {}
    virtual ~Obj() = default;
    Kind kind;
    u64 serial = 0;
    std::mutex mu;
    std::recursive_mutex cbMu;
    std::atomic<bool> dead{false};
    std::vector<Hook> hooks;  // under cbMu
    std::vector<u8> hookBgr;  // the picture a hook is handed, under cbMu
    void *Handle() { return this; }
    // Periodic work on the engine's ticker thread (RTCP timers, rate windows).
    virtual void Tick(u64 nowMs) { (void)nowMs; }
    virtual void Shutdown() {}
    // Hands pic to the hooks on pid as BGR24, converted only when one is set;
    // cbMu held.
    void RunHooks(u32 pid, const Picture &pic, bool key);
    bool Hooked(u32 pid) const;  // cbMu held
    // The same with the BGR24 of pic already made (into hookBgr).
    void CallHooks(u32 pid, const Picture &pic, bool key);
};

// The engine's one clock (zeb_video_clock.cpp): every reading of time goes
// through it, so the test clock stands for all of them.
u64 NowMs();
bool ManualClockOn();
// The NTP time now: the wall time at the first reading moved on by NowMs's clock.
wire::NtpTime NtpNow();
// The channels' periodic work at now (the ticker, or the test clock's advance).
void TickAll(u64 now);
void Log(u32 level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
u32 Random32();

// Registry.
void Register(const std::shared_ptr<Obj> &obj);
std::shared_ptr<Obj> Find(void *handle, Kind kind);
template <class T>
std::shared_ptr<T> FindAs(void *handle, Kind kind)
{
    return std::static_pointer_cast<T>(Find(handle, kind));
}
std::shared_ptr<Obj> Unregister(void *handle, Kind kind);

// Runs body on a live object with its state lock held; an unknown handle gives ZEB_V_ERR_HANDLE.
template <class T, class F>
u32 WithLocked(const std::shared_ptr<T> &o, F &&body)
{
    if (!o) {
        return ZEB_V_ERR_HANDLE;
    }
    std::lock_guard<std::mutex> lk(o->mu);
    return body(o.get());
}

// The same with the callback lock taken first, so no callback runs across the change.
template <class T, class F>
u32 WithCallbacksLocked(const std::shared_ptr<T> &o, F &&body)
{
    if (!o) {
        return ZEB_V_ERR_HANDLE;
    }
    std::lock_guard<std::recursive_mutex> cb(o->cbMu);
    std::lock_guard<std::mutex> lk(o->mu);
    return body(o.get());
}
std::vector<std::shared_ptr<Obj>> All(Kind kind);
// A sum over the live objects of a kind, taken under the registry lock without
// copying the list; value only reads the object.
u64 SumOver(Kind kind, u64 (*value)(const Obj &));

// Messages: collected under locks, raised with none held.
struct PendingMsg {
    void *source = nullptr;  // channel; null: the engine (camera messages)
    u64 sourceUser = 0;      // the channel's packet-callback user
    u32 type = 0;
    std::vector<u8> data;
};
void RaiseMsgs(std::vector<PendingMsg> &msgs);
u32 MsgRegistrationsOn(void *channel);
void DropMsgRegistrationsOn(void *channel);

// Records that setters received, kept for tests.
void KeepRecord(void *handle, const char *fn, const void *rec, size_t len);
void DropRecords(void *handle);

// Renders showing a source (capture or decoder) get each of its pictures. The
// caller is done with pic: the last render takes its buffers in exchange for
// its own old ones, the others copy it.
void ShowOnRenders(void *source, Picture &pic);
void DetachRenders(void *source);

// Hardware encoder instances in use (codec type 1001).
bool HardwareEncoderAllowed();
bool AcquireHardwareEncoder();
void ReleaseHardwareEncoder();

// Encoders (defined with the codecs).
void EncoderFeedPicture(const std::shared_ptr<Obj> &enc, const Picture &pic);
void EncoderDetachedFromCaptures(void *enc);
void CaptureForgetEncoder(void *enc);

// Devices (zeb_video_devices.cpp).
void EnsureDeviceDefaults();
// The camera an info names: its unique id, name and first mode; false when unknown.
bool FindCameraFor(const _ZEB_V_CAMERA_INFO *cam, std::string *uid, std::string *name, ZEB_V_CAPTURE_PARAMS *mode);
bool CameraPlugged(const std::string &uid);
// Captures on an unplugged camera stop producing (zeb_video_capture.cpp).
void StopCapturesOn(const std::string &uid);
// Messages the ticker raises on its own thread (camera changes).
void QueueEngineMsg(PendingMsg &&m);

// Object info of each kind, for ZEB_V_DFX_GetObjectInfo; false: not of that kind.
bool CaptureObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info);
bool RenderObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info);
bool CodecObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info);

// Counts a call and applies an injected failure; true, with *result, when the
// call is refused (injected, or needInit before Engine_Init).
bool Refused(const char *fn, bool needInit, u32 *result);
bool EngineInited();

// Test hooks are neither counted nor failed on demand: they only keep exceptions in.
template <class F>
u32 Guarded(u32 onThrow, F &&body)
{
    try {
        return body();
    } catch (...) {
        return onThrow;
    }
}

// Exported entry: counts the call, applies an injected failure, catches
// everything. needInit refuses the call before Engine_Init.
template <class F>
u32 Call(const char *fn, bool needInit, F &&body)
{
    try {
        u32 result = ZEB_V_OK;
        if (Refused(fn, needInit, &result)) {
            return result;
        }
        return body();
    } catch (const std::bad_alloc &) {
        return ZEB_V_ERR_NOMEM;
    } catch (...) {
        return ZEB_V_ERR_STATE;
    }
}

}  // namespace zebv

#endif
