// Renders: each shows one source (a capture or a decoder), keeping its last
// picture in I420; BGR is made from it only when a host or test reads it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "zeb_video_color.h"
#include "zeb_video_internal.h"

namespace zebv {

namespace {

// A picture reaches a render only while it is started and its stream matches the source. Start and
// AddStream may come in either order, and mu guards the fields that change after creation.
struct Render : Obj {
    Render() : Obj(Kind::Render) {}
    void *window = nullptr;
    bool started = false;
    // Handle of the attached capture or decoder, null when none. It is only compared here and
    // keeps nothing alive, so DetachRenders has to clear it.
    void *stream = nullptr;
    ZEB_V_RENDER_PARAMS params{};
    std::vector<u8> startImage;
    // Pictures taken since creation; stopping or changing the stream does not reset it.
    u32 frames = 0;
    // Empty until the first picture arrives, then kept through Stop and detaching, so it can still
    // be read afterwards.
    Picture last;
};

std::shared_ptr<Render> GetRender(void *h)
{
    return FindAs<Render>(h, Kind::Render);
}

}  // namespace

// Gives pic to each started render of the source, copying for all but the last, which swaps
// buffers instead. The caller must not count on pic's content afterwards: it may hold that
// render's previous picture.
void ShowOnRenders(void *source, Picture &pic)
{
    std::vector<std::shared_ptr<Obj>> renders = All(Kind::Render);
    // One past the end means no match was found; the second loop then still visits every render,
    // but copies only.
    size_t last = renders.size();
    for (size_t i = 0; i < renders.size(); ++i) {
        Render *r = static_cast<Render *>(renders[i].get());
        std::lock_guard<std::mutex> lk(r->mu);
        if (r->started && r->stream == source) {
            last = i;
        }
    }
    // With matches at 0 and 2 of three renders, 0 gets a copy and 2 the swap. Nothing may be
    // served after the swap, since pic then holds an old picture. The state is tested again
    // because the lock was released between the loops, so a render may have stopped or changed
    // stream.
    for (size_t i = 0; i < renders.size() && i <= last; ++i) {
        Render *r = static_cast<Render *>(renders[i].get());
        std::lock_guard<std::mutex> lk(r->mu);
        if (r->started && r->stream == source) {
            ++r->frames;
            if (i == last) {
                std::swap(r->last, pic);
            } else {
                r->last = pic;
            }
        }
    }
}

// Clears the stream whether or not the render is started; it stays started, keeps its last picture
// and can be given a new stream.
void DetachRenders(void *source)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Render)) {
        Render *r = static_cast<Render *>(o.get());
        std::lock_guard<std::mutex> lk(r->mu);
        if (r->stream == source) {
            r->stream = nullptr;
        }
    }
}

// Returns false, leaving info untouched, when h is not a render. info must not be null.
bool RenderObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    auto r = GetRender(h);
    if (!r) {
        return false;
    }
    std::lock_guard<std::mutex> lk(r->mu);
    info->uiKind = ZEB_V_OBJ_RENDER;
    info->uiStarted = r->started ? 1 : 0;
    info->hPeer = r->stream;
    info->pWindow = r->window;
    info->uiWidth = r->last.width;
    info->uiHeight = r->last.height;
    return true;
}

}  // namespace zebv

using namespace zebv;

extern "C" {

// The window is required but only stored as a pointer; mode has no effect. On a parameter error
// *ph is not written.
u32 ZEB_V_Render_Create(void **ph, void *window, u32 mode)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (ph == nullptr || window == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        (void)mode;
        auto r = std::make_shared<Render>();
        r->window = window;
        r->params.uiFrameRate = 30;
        Register(r);
        *ph = r->Handle();
        return ZEB_V_OK;
    });
}

// A ShowOnRenders pass already under way holds its own shared_ptr, so the object outlives this
// call until that pass ends.
u32 ZEB_V_Render_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 { return Unregister(h, Kind::Render) ? ZEB_V_OK : ZEB_V_ERR_HANDLE; });
}

u32 ZEB_V_Render_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (r->started) {
                return ZEB_V_ERR_STATE;
            }
            r->started = true;
            return ZEB_V_OK;
        });
    });
}

// Only the flag changes: the stream stays attached, so a later Start resumes without another
// AddStream.
u32 ZEB_V_Render_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (!r->started) {
                return ZEB_V_ERR_STATE;
            }
            r->started = false;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Render_AddStream(void *h, void *channel)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (!Find(channel, Kind::Capture) && !Find(channel, Kind::Decoder)) {
                return ZEB_V_ERR_HANDLE;
            }
            // One stream at a time: even adding the same channel again is a state error until
            // RemoveStream or DetachRenders clears it.
            if (r->stream != nullptr) {
                return ZEB_V_ERR_STATE;
            }
            r->stream = channel;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Render_RemoveStream(void *h, void *channel)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            // A null channel means whatever is attached; any other value must match the attached
            // handle.
            if (r->stream == nullptr || (channel != nullptr && channel != r->stream)) {
                return ZEB_V_ERR_STATE;
            }
            r->stream = nullptr;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Render_SetParams(void *h, const ZEB_V_RENDER_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            // Leaves 0, 90, 180 and 270: 45 fails the remainder test, while 450 passes it and
            // fails the upper limit.
            if (p == nullptr || p->uiRotation % 90 != 0 || p->uiRotation >= 360) {
                return ZEB_V_ERR_PARAM;
            }
            KeepRecord(h, fn, p, sizeof(*p));
            r->params = *p;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Render_SetStartImage(void *h, const ZEB_V_START_IMAGE *img)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            // The limit is 64 MiB, that size included. The bytes are kept as they come, without
            // looking at their format.
            if (img == nullptr || img->pucData == nullptr || img->uiLen == 0 || img->uiLen > (64u << 20)) {
                return ZEB_V_ERR_PARAM;
            }
            r->startImage.assign(img->pucData, img->pucData + img->uiLen);
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_DFX_GetRenderInfo(void *h, ZEB_V_DFX_RENDER_INFO *info)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (info == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            info->uiStarted = r->started ? 1 : 0;
            info->uiFrames = r->frames;
            info->uiWidth = r->last.width;
            info->uiHeight = r->last.height;
            info->uiStartImageLen = static_cast<u32>(r->startImage.size());
            info->stParams = r->params;
            info->pWindow = r->window;
            info->hStream = r->stream;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_DFX_FindRenderByWindow(void *window, void **ph)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (ph == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        // Searches backwards, so of several renders sharing a window the last in the list wins. No
        // lock is needed to read window, as it is set once, before Register.
        auto v = All(Kind::Render);
        for (auto it = v.rbegin(); it != v.rend(); ++it) {
            if (static_cast<Render *>(it->get())->window == window) {
                *ph = (*it)->Handle();
                return ZEB_V_OK;
            }
        }
        return ZEB_V_ERR_NOT_FOUND;
    });
}

// Call with a null buf to learn the format and size, then again with a buffer of at least that
// many bytes. At 640 x 480 that is 921600.
u32 ZEB_V_DFX_GetRenderFrame(void *h, _ZEB_V_FRAME *frame, u8 *buf, u32 len)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (frame == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            if (r->last.Empty()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            size_t size = r->last.BgrSize();
            *frame = {ZEB_V_PIXEL_BGR24,      r->last.width,     r->last.height,       buf,
                      static_cast<u32>(size), r->last.timestamp, r->last.key ? 1u : 0u};
            // frame is already filled in here, so a caller whose buffer is too short gets an error
            // but can still read the length needed.
            if (buf == nullptr || len < size) {
                return buf == nullptr ? ZEB_V_OK : ZEB_V_ERR_PARAM;
            }
            return PictureToBgr(r->last, buf, len) ? ZEB_V_OK : ZEB_V_ERR_PARAM;
        });
    });
}

u32 ZEB_V_DFX_GetRenderStartImage(void *h, u8 *buf, u32 len, u32 *got)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (got == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *got = static_cast<u32>(r->startImage.size());
            // got holds the full length, not the copied one: with a 1000-byte image and len 400,
            // 400 bytes are copied and got is 1000.
            if (buf != nullptr) {
                std::memcpy(buf, r->startImage.data(), std::min<size_t>(len, r->startImage.size()));
            }
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_DFX_WriteRenderPPM(void *h, const char *path)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        auto r = GetRender(h);
        if (!r) {
            return ZEB_V_ERR_HANDLE;
        }
        if (path == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        // Copies the picture under the lock and converts and writes it after release, so slow file
        // work does not hold up ShowOnRenders.
        Picture pic;
        {
            std::lock_guard<std::mutex> lk(r->mu);
            pic = r->last;
        }
        std::vector<u8> bgr;
        if (pic.Empty()) {
            return ZEB_V_ERR_NOT_FOUND;
        }
        if (!PictureToBgr(pic, &bgr)) {
            return ZEB_V_ERR_PARAM;
        }
        FILE *f = fopen(path, "wb");
        if (f == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        bool ok = fprintf(f, "P6\n%u %u\n255\n", pic.width, pic.height) > 0;
        std::vector<u8> row(static_cast<size_t>(pic.width) * 3);
        for (u32 y = 0; ok && y < pic.height; ++y) {
            // The BGR rows are bottom-up and PPM wants them top-down, so row 0 of the file comes
            // from row height - 1. The loop below also swaps blue and red, as PPM stores RGB.
            const u8 *src = bgr.data() + static_cast<size_t>(pic.height - 1 - y) * pic.width * 3;
            for (u32 x = 0; x < pic.width; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
            ok = fwrite(row.data(), 1, row.size(), f) == row.size();
        }
        // fclose comes first so that the file is closed even after a failed write; its result
        // counts because buffered bytes may only fail then. A partly written file is left in
        // place.
        ok = (fclose(f) == 0) && ok;
        return ok ? ZEB_V_OK : ZEB_V_ERR_PARAM;
    });
}

}  // extern "C"
