// Test hooks: call counts, injected failures, the records setters received,
// frame hooks, the object lists and the test pattern.
#include <algorithm>
#include <cstring>

#include "safestr.h"
#include "zeb_video_color.h"
#include "zeb_video_internal.h"
#include "zeb_video_pattern.h"

namespace zebv {

namespace {

// A stored entry has a count of at least 1: FailCall erases rather than stores a 0, and Refused
// removes the entry when its last failure is used up.
struct Injection {
    u32 count;
    u32 result;
};

std::mutex g_dfxMu;  // injections, counts, records
// Keyed for lookups by the caller's name without building a string each call.
std::map<std::string, Injection, std::less<>> g_inject;
// Nothing here resets these, so a test should compare counts before and after rather than expect
// to start at 0.
std::map<std::string, u32, std::less<>> g_calls;
// Handle, then function name, then the bytes of the latest record.
std::map<void *, std::map<std::string, std::vector<u8>>> g_records;

}  // namespace

// Counts the call first, then applies an injected failure, then the init check. Refused calls are
// therefore counted too, and an injection wins over ZEB_V_ERR_NOT_INIT. The result is written only
// when this returns true.
bool Refused(const char *fn, bool needInit, u32 *result)
{
    {
        std::lock_guard<std::mutex> lk(g_dfxMu);
        auto c = g_calls.find(fn);
        // Looked up before inserting, so the key string is built only on a function's first call.
        if (c == g_calls.end()) {
            c = g_calls.emplace(fn, 0).first;
        }
        ++c->second;
        auto it = g_inject.find(fn);
        if (it != g_inject.end() && it->second.count > 0) {
            *result = it->second.result;
            // An entry with count 2 refuses two calls and is gone by the third.
            if (--it->second.count == 0) {
                g_inject.erase(it);
            }
            return true;
        }
    }
    // Runs after g_dfxMu is released, so the engine's state is not asked for with this lock held.
    if (needInit && !EngineInited()) {
        *result = ZEB_V_ERR_NOT_INIT;
        return true;
    }
    return false;
}

// One record is kept per handle and function; a later one replaces it, whatever its length.
void KeepRecord(void *handle, const char *fn, const void *rec, size_t len)
{
    std::lock_guard<std::mutex> lk(g_dfxMu);
    const u8 *p = static_cast<const u8 *>(rec);
    g_records[handle][fn].assign(p, p + len);
}

// Without this, records would outlive their object and show up under a later one given the same
// handle value. An unknown handle is no error.
void DropRecords(void *handle)
{
    std::lock_guard<std::mutex> lk(g_dfxMu);
    g_records.erase(handle);
}

}  // namespace zebv

using namespace zebv;

extern "C" {

// The hook point decides which kind of object the handle must be, so an encoder handle with the
// capture hook gives ZEB_V_ERR_HANDLE.
u32 ZEB_V_DFX_SetHookCallback(void *channel, u64 user, u32 pid, PFN_ZEB_V_HOOK_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        Kind kind;
        if (pid == ZEB_V_HOOK_CAPTURE_OUTPUT) {
            kind = Kind::Capture;
        } else if (pid == ZEB_V_HOOK_ENCODER_INPUT) {
            kind = Kind::Encoder;
        } else if (pid == ZEB_V_HOOK_DECODER_OUTPUT) {
            kind = Kind::Decoder;
        } else {
            return ZEB_V_ERR_PARAM;
        }
        std::shared_ptr<Obj> o = Find(channel, kind);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        // EncoderFeedPicture holds this lock while it runs hooks, so a change from another thread
        // waits for the picture in progress.
        std::lock_guard<std::recursive_mutex> cbl(o->cbMu);
        auto &v = o->hooks;
        // Leaves at most one hook per hook point. A null cb stops here and so just removes the old
        // one.
        v.erase(std::remove_if(v.begin(), v.end(), [&](const Hook &x) { return x.pid == pid; }), v.end());
        if (cb != nullptr) {
            v.push_back({user, pid, cb});
        }
        return ZEB_V_OK;
    });
}

// A null fn lifts all injections and a count of 0 lifts one. A result of 0 is stored as
// ZEB_V_ERR_INJECTED.
u32 ZEB_V_DFX_FailCall(const char *fn, u32 count, u32 result)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        std::lock_guard<std::mutex> lk(g_dfxMu);
        if (fn == nullptr) {
            g_inject.clear();
        } else if (count == 0) {
            g_inject.erase(fn);
        } else {
            g_inject[fn] = {count, result != 0 ? result : ZEB_V_ERR_INJECTED};
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_GetCallCount(const char *fn)
{
    return Guarded(0, [&]() -> u32 {
        if (fn == nullptr) {
            return 0;
        }
        std::lock_guard<std::mutex> lk(g_dfxMu);
        auto it = g_calls.find(fn);
        return it == g_calls.end() ? 0 : it->second;
    });
}

// The full size is reported even when less is copied: a 40-byte record read with len 16 copies 16
// bytes and reports 40. A null buf asks for the size alone.
u32 ZEB_V_DFX_GetLastRecord(void *h, const char *fn, void *buf, u32 len, u32 *got)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (fn == nullptr || got == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::mutex> lk(g_dfxMu);
        auto it = g_records.find(h);
        if (it == g_records.end()) {
            return ZEB_V_ERR_NOT_FOUND;
        }
        auto rec = it->second.find(fn);
        if (rec == it->second.end()) {
            return ZEB_V_ERR_NOT_FOUND;
        }
        *got = static_cast<u32>(rec->second.size());
        if (buf != nullptr) {
            std::memcpy(buf, rec->second.data(), std::min<size_t>(len, rec->second.size()));
        }
        return ZEB_V_OK;
    });
}

// The count is the total, not the number written: with 5 objects and max 3, three handles are
// stored and the count is 5.
u32 ZEB_V_DFX_ListObjects(u32 kind, void **out, u32 max, u32 *count)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (count == nullptr || (out == nullptr && max != 0) || kind < 1 || kind > 4) {
            return ZEB_V_ERR_PARAM;
        }
        auto v = All(static_cast<Kind>(kind));
        *count = static_cast<u32>(v.size());
        for (u32 i = 0; i < max && i < v.size(); ++i) {
            out[i] = v[i]->Handle();
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_GetObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (info == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        // Cleared before the lookups, so an unknown handle leaves a zeroed record and not old
        // data.
        std::memset(info, 0, sizeof(*info));
        if (CaptureObjectInfo(h, info) || RenderObjectInfo(h, info)) {
            return ZEB_V_OK;
        }
        return CodecObjectInfo(h, info) ? ZEB_V_OK : ZEB_V_ERR_HANDLE;
    });
}

// The pattern is drawn in I420 like a camera's and made BGR for the caller.
u32 ZEB_V_DFX_DrawPattern(u8 *bgr, u32 w, u32 h, u32 counter)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        // No buffer length is passed, so the caller must provide room for the whole BGR picture of
        // w by h.
        if (bgr == nullptr || w < 16 || h < 16 || w > kMaxPictureSide || h > kMaxPictureSide) {
            return ZEB_V_ERR_PARAM;
        }
        PatternPainter painter;
        Picture pic;
        // The low 24 bits of the counter are drawn: 0x1000005 gives the same picture as 5, and a
        // reader should compare modulo 2^24.
        painter.Draw(w, h, counter & 0xFFFFFFu, &pic);
        return PictureToBgr(pic, bgr, pic.BgrSize()) ? ZEB_V_OK : ZEB_V_ERR_PARAM;
    });
}

// A picture without a readable pattern gives the same error as a null pointer.
u32 ZEB_V_DFX_ReadPatternCounter(const u8 *bgr, u32 w, u32 h, u32 *counter)
{
    if (bgr == nullptr || counter == nullptr) {
        return ZEB_V_ERR_PARAM;
    }
    return ReadPattern(bgr, w, h, counter) ? ZEB_V_OK : ZEB_V_ERR_PARAM;
}

}  // extern "C"
