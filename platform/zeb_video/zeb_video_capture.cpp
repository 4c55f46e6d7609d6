// Captures: a camera capture draws the test pattern on its own thread at its
// set size and rate; a picture capture takes the host's BGR pictures. Either
// hands each picture, in I420, to its encoders and to the renders showing it.
#include <algorithm>
#include <cstring>

#include "safestr.h"
#include "zeb_video_color.h"
#include "zeb_video_internal.h"
#include "zeb_video_pattern.h"

namespace zebv {

namespace {

// Two locks split the state. cbMu covers delivery and the encoder list, mu covers parameters,
// started and statistics. Deliver takes mu while holding cbMu, so code that needs both must take
// cbMu first.
struct Capture : Obj {
    Capture() : Obj(Kind::Capture) {}
    ~Capture() override { StopThread(); }
    bool camera = false;
    std::string uid;
    std::string name;
    ZEB_V_CAPTURE_PARAMS params{};
    bool paramsSet = false;
    bool started = false;  // under mu
    std::thread th;
    std::atomic<bool> stop{true};
    // Handles, not owners: Deliver looks each one up again for every picture, so a listed encoder
    // may already be gone.
    std::vector<void *> encoders;  // under cbMu
    ZEB_V_CAPTURE_CHR_STATISTICS stats{};
    u32 framesThisSecond = 0;
    u64 secondStart = 0;

    Picture input;  // the host's last picture, under cbMu
    // The pattern drawn on the caller's thread (test hook), under drawMu.
    std::mutex drawMu;
    PatternPainter painter;
    Picture drawn;

    // host: the BGR picture pic was made from, which the hooks get as it came.
    void Deliver(Picture &pic, const ZEB_V_INPUT_FRAME *host = nullptr)
    {
        // Held for the whole delivery, so pictures of one capture go out one at a time. The mutex
        // is recursive because ZEB_V_Capture_InputData already holds it when it comes here.
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        if (dead) {
            return;
        }
        if (host != nullptr && Hooked(ZEB_V_HOOK_CAPTURE_OUTPUT)) {
            hookBgr.resize(pic.BgrSize());
            for (u32 y = 0; y < pic.height; ++y) {
                // Bottom-up rows: the kept rows are the top ones, i.e. the last ones stored.
                const u8 *src =
                    host->pucData + static_cast<size_t>(y + (host->uiHeight - pic.height)) * host->uiWidth * 3;
                // The two widths differ when the host's is odd: rows are read at the host's stride
                // and written at the picture's. For a host height of 241 and a kept height of 240,
                // y = 0 reads stored row 1, leaving out stored row 0, the bottom one.
                std::memcpy(hookBgr.data() + static_cast<size_t>(y) * pic.width * 3, src,
                            static_cast<size_t>(pic.width) * 3);
            }
            CallHooks(ZEB_V_HOOK_CAPTURE_OUTPUT, pic, false);
        } else {
            RunHooks(ZEB_V_HOOK_CAPTURE_OUTPUT, pic, false);
        }
        // Walks a copy, since a callback on this thread can enter the recursive lock and change
        // the list, which would invalidate the iterators. Such a change counts from the next
        // picture.
        for (void *e : std::vector<void *>(encoders)) {
            std::shared_ptr<Obj> enc = Find(e, Kind::Encoder);
            if (enc) {
                EncoderFeedPicture(enc, pic);
            }
        }
        u32 w = pic.width;
        u32 h = pic.height;
        ShowOnRenders(Handle(), pic);
        std::lock_guard<std::mutex> lk(mu);
        ++stats.uiFramesOut;
        ++framesThisSecond;
        stats.uiOutWidth = w;
        stats.uiOutHeight = h;
    }

    // The camera thread's loop. It takes size and rate afresh on each pass, so
    // ZEB_V_Capture_SetParams works on a running capture, and it draws and delivers without
    // holding mu.
    void Run()
    {
        u32 counter = 0;
        u64 next = NowMs();
        PatternPainter pattern;
        Picture pic;
        while (!stop) {
            u32 w;
            u32 h;
            u32 fps;
            {
                std::lock_guard<std::mutex> lk(mu);
                w = params.uiWidth;
                h = params.uiHeight;
                fps = std::max<u32>(params.uiFrameRate, 1);
            }
            u64 now = NowMs();
            if (now < next) {
                // Sleeps at most 10 ms at a time, so that a stop request is seen soon even at 1
                // frame per second.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<u64>(next - now, 10)));
                continue;
            }
            // Late means more than one whole period behind, judged before next moves on. At 30
            // frames per second the period is 1000 / 30 = 33 ms in whole numbers.
            bool late = now > next + 1000 / fps;
            next += 1000 / fps;
            // A smaller delay is made up by drawing the following pictures without waiting. Beyond
            // a second the backlog is dropped, which avoids a long burst.
            if (now > next + 1000) {
                next = now;  // fell far behind: restart the clock
            }
            pattern.Draw(w, h, counter++, &pic);
            // RTP video runs at 90 kHz, thus 90 units per millisecond; the cast lets the value
            // wrap at 32 bits.
            pic.timestamp = static_cast<u32>(now * 90);
            Deliver(pic);
            if (late) {
                std::lock_guard<std::mutex> lk(mu);
                ++stats.uiOverTimeCnt;
            }
        }
    }

    // Measures the output rate over windows of at least a second and divides by the real length:
    // 31 frames in 1033 ms give 30. A secondStart of 0 means that no window has begun.
    void Tick(u64 nowMs) override
    {
        std::lock_guard<std::mutex> lk(mu);
        if (secondStart == 0) {
            secondStart = nowMs;
        }
        if (nowMs - secondStart >= 1000) {
            stats.uiOutFrameRate = static_cast<u32>(framesThisSecond * 1000u / (nowMs - secondStart));
            framesThisSecond = 0;
            secondStart = nowMs;
        }
    }

    std::mutex thMu;  // the thread handle: stopped from Stop, Delete and unplugging
    // Waits for the capture thread to end, so another thread must hold neither mu nor cbMu when
    // calling this: Run and Deliver take them, and the join would never return.
    void StopThread()
    {
        std::lock_guard<std::mutex> lk(thMu);
        stop = true;
        if (th.joinable()) {
            // A callback run by the capture thread may end up here, and a thread cannot join
            // itself.
            if (th.get_id() == std::this_thread::get_id()) {
                th.detach();
            } else {
                th.join();
            }
        }
    }

    void Shutdown() override
    {
        // Comes before taking cbMu, because the thread may need that lock to finish its last
        // delivery.
        StopThread();
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        encoders.clear();
    }
};

std::shared_ptr<Capture> GetCapture(void *h)
{
    return FindAs<Capture>(h, Kind::Capture);
}

}  // namespace

// Takes the encoder's handle off every capture. Waiting for each cbMu means that a delivery
// running on another thread has finished before the handle is removed.
void CaptureForgetEncoder(void *enc)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Capture)) {
        std::lock_guard<std::recursive_mutex> cb(o->cbMu);
        auto &v = static_cast<Capture *>(o.get())->encoders;
        v.erase(std::remove(v.begin(), v.end(), enc), v.end());
    }
}

// Ends the threads of all captures of one camera. It leaves started set, so the host has to call
// ZEB_V_Capture_Stop before ZEB_V_Capture_Start is accepted again.
void StopCapturesOn(const std::string &uid)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Capture)) {
        Capture *cap = static_cast<Capture *>(o.get());
        // Read without a lock: camera and uid are set before the capture is registered and do not
        // change afterwards.
        if (cap->camera && cap->uid == uid) {
            cap->StopThread();
        }
    }
}

// Returns false, with info untouched, when the handle is not a capture. A data type of 0 marks a
// camera and 1 a picture capture.
bool CaptureObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    auto c = GetCapture(h);
    if (!c) {
        return false;
    }
    std::lock_guard<std::mutex> lk(c->mu);
    info->uiKind = ZEB_V_OBJ_CAPTURE;
    info->uiDataType = c->camera ? 0 : 1;
    info->uiStarted = c->started ? 1 : 0;
    info->uiWidth = c->params.uiWidth;
    info->uiHeight = c->params.uiHeight;
    info->uiFrameRate = c->params.uiFrameRate;
    info->uiMsgCallbacks = MsgRegistrationsOn(h);
    (void)strncpy_s(info->acUniqueId, sizeof(info->acUniqueId), c->uid.c_str(), sizeof(info->acUniqueId) - 1);
    return true;
}

}  // namespace zebv

using namespace zebv;

extern "C" {

u32 ZEB_V_Capture_Create(void **ph, const _ZEB_V_CAMERA_INFO *cam, u32 flags)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (ph == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        (void)flags;
        auto c = std::make_shared<Capture>();
        if (cam != nullptr) {
            // The lookup also fills in params, but paramsSet stays false. ZEB_V_Capture_GetParams
            // therefore returns those values together with ZEB_V_ERR_NOT_SET until the host sets
            // its own.
            if (!FindCameraFor(cam, &c->uid, &c->name, &c->params)) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            c->camera = true;
        }
        Register(c);
        *ph = c->Handle();
        Log(3, "capture %p created (%s)", *ph, c->camera ? c->uid.c_str() : "picture");
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_Delete(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        // Unregistering comes first, so later calls no longer find the handle, and a second delete
        // gets ZEB_V_ERR_HANDLE. The local pointer keeps the object alive through the shutdown.
        std::shared_ptr<Obj> o = Unregister(h, Kind::Capture);
        if (!o) {
            return ZEB_V_ERR_HANDLE;
        }
        o->Shutdown();
        DetachRenders(h);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_Start(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        std::lock_guard<std::mutex> lk(c->mu);
        if (c->started) {
            return ZEB_V_ERR_STATE;
        }
        // Only a camera needs a size, a plugged device and a thread. For a picture capture,
        // starting just lets ZEB_V_Capture_InputData through.
        if (c->camera) {
            if (c->params.uiWidth == 0 || c->params.uiHeight == 0) {
                return ZEB_V_ERR_STATE;
            }
            if (!CameraPlugged(c->uid)) {
                return ZEB_V_ERR_NOT_FOUND;  // unplugged
            }
            std::lock_guard<std::mutex> tl(c->thMu);
            if (c->th.joinable()) {
                c->th.join();
            }
            // Must be cleared before the thread exists, or Run could see the old true and leave at
            // once.
            c->stop = false;
            Capture *raw = c.get();
            // The thread holds a plain pointer, so it does not keep the capture alive; the
            // destructor stops it.
            c->th = std::thread([raw]() { raw->Run(); });
        }
        c->started = true;
        c->stats.uiFramesOut = 0;
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_Stop(void *h)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        {
            // The lock ends with this block: the capture thread takes mu in Run and Deliver, so
            // joining it with mu held would deadlock.
            std::lock_guard<std::mutex> lk(c->mu);
            if (!c->started) {
                return ZEB_V_ERR_STATE;
            }
            c->started = false;
        }
        c->StopThread();
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_SetParams(void *h, const ZEB_V_CAPTURE_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetCapture(h), [&](Capture *c) -> u32 {
            if (p == nullptr || p->uiWidth < 16 || p->uiHeight < 16 || p->uiWidth > 4096 || p->uiHeight > 4096 ||
                p->uiFrameRate == 0 || p->uiFrameRate > 120) {
                return ZEB_V_ERR_PARAM;
            }
            // The record gets the host's values as passed, odd sizes included; the rounding below
            // touches only the capture's copy, where 641 becomes 640.
            KeepRecord(h, fn, p, sizeof(*p));
            // Sizes are even: the codecs work on 4:2:0 pictures.
            c->params = *p;
            c->params.uiWidth &= ~1u;
            c->params.uiHeight &= ~1u;
            c->paramsSet = true;
            c->stats.uiSetWidth = c->params.uiWidth;
            c->stats.uiSetHeight = c->params.uiHeight;
            c->stats.uiSetFrameRate = c->params.uiFrameRate;
            c->stats.uiRotation = c->params.uiRotation;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Capture_GetParams(void *h, ZEB_V_CAPTURE_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetCapture(h), [&](Capture *c) -> u32 {
            if (p == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *p = c->params;
            // The parameters are copied out in either case; the code tells whether the host has
            // set them.
            return c->paramsSet ? ZEB_V_OK : ZEB_V_ERR_NOT_SET;
        });
    });
}

u32 ZEB_V_Capture_SetChrParams(void *h, const ZEB_V_CAPTURE_CHR_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (!GetCapture(h)) {
            return ZEB_V_ERR_HANDLE;
        }
        if (p == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        // The values go only into the record; the capture's own state does not change.
        KeepRecord(h, fn, p, sizeof(*p));
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_GetChrStatistics(void *h, ZEB_V_CAPTURE_CHR_STATISTICS *s)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithLocked(GetCapture(h), [&](Capture *c) -> u32 {
            if (s == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            *s = c->stats;
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Capture_InputData(void *h, const ZEB_V_INPUT_FRAME *f)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        // Rows are packed without padding, so a 640x480 picture needs at least 921600 bytes. The
        // size limits are tested before the length.
        if (f == nullptr || f->pucData == nullptr || f->uiFormat != ZEB_V_PIXEL_BGR24 || f->uiWidth < 16 ||
            f->uiHeight < 16 || f->uiWidth > 4096 || f->uiHeight > 4096 ||
            static_cast<u64>(f->uiLen) < static_cast<u64>(f->uiWidth) * f->uiHeight * 3) {
            return ZEB_V_ERR_PARAM;
        }
        {
            // Released before cbMu is taken below, which keeps to the lock order of Deliver.
            std::lock_guard<std::mutex> lk(c->mu);
            if (c->camera || !c->started) {
                return ZEB_V_ERR_STATE;
            }
        }
        // The codecs need even sizes: an odd last column or row is left out.
        std::lock_guard<std::recursive_mutex> cb(c->cbMu);
        // The buffer is reused from call to call, so cbMu has to stay held from the conversion to
        // the end of the delivery.
        Picture &pic = c->input;
        if (!PictureFromBgr(f->pucData, f->uiLen, f->uiWidth, f->uiHeight, f->uiWidth & ~1u, f->uiHeight & ~1u, &pic)) {
            return ZEB_V_ERR_PARAM;
        }
        pic.timestamp = static_cast<u32>(NowMs() * 90);
        c->Deliver(pic, f);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_Connect(void *h, void *enc)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c || !Find(enc, Kind::Encoder)) {
            return ZEB_V_ERR_HANDLE;
        }
        std::lock_guard<std::recursive_mutex> cb(c->cbMu);
        // A second entry would feed every picture to the same encoder twice.
        if (std::find(c->encoders.begin(), c->encoders.end(), enc) != c->encoders.end()) {
            return ZEB_V_ERR_STATE;
        }
        c->encoders.push_back(enc);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Capture_Disconnect(void *h, void *enc)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        std::lock_guard<std::recursive_mutex> cb(c->cbMu);
        // Only the list is searched, so a handle whose encoder no longer exists can still be
        // disconnected.
        auto it = std::find(c->encoders.begin(), c->encoders.end(), enc);
        if (it == c->encoders.end()) {
            return ZEB_V_ERR_STATE;
        }
        c->encoders.erase(it);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_GetCaptureEncoders(void *h, void **out, u32 max, u32 *count)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        if (count == nullptr || (out == nullptr && max != 0)) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::recursive_mutex> cb(c->cbMu);
        *count = static_cast<u32>(c->encoders.size());
        for (u32 i = 0; i < max && i < c->encoders.size(); ++i) {
            out[i] = c->encoders[i];
        }
        return ZEB_V_OK;
    });
}

// Draws one numbered pattern picture on the caller's thread. It is for started picture captures
// whose parameters were set; a camera capture is refused, as it draws on its own thread.
u32 ZEB_V_DFX_DeliverPattern(void *h, u32 counter)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        auto c = GetCapture(h);
        if (!c) {
            return ZEB_V_ERR_HANDLE;
        }
        u32 w;
        u32 hh;
        {
            std::lock_guard<std::mutex> lk(c->mu);
            if (c->camera || !c->started || !c->paramsSet) {
                return ZEB_V_ERR_STATE;
            }
            w = c->params.uiWidth;
            hh = c->params.uiHeight;
        }
        // Held through Deliver, since painter and drawn are shared by all callers and the next
        // drawing would overwrite a picture still going out.
        std::lock_guard<std::mutex> lk(c->drawMu);
        // Only the low 24 bits of the counter are drawn, so 0x1000000 gives the same picture as 0.
        c->painter.Draw(w, hh, counter & 0xFFFFFFu, &c->drawn);
        c->drawn.timestamp = static_cast<u32>(NowMs() * 90);
        c->Deliver(c->drawn);
        return ZEB_V_OK;
    });
}

}  // extern "C"
