// The video engine: registry, log, messages, cameras, captures, renders, the
// ticker thread and the test hooks.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <random>

#include "safestr.h"
#include "zeb_video_internal.h"

namespace zebv {

namespace {

struct Registration {
    u64 user;
    u32 type;
    void *channel;
    PFN_ZEB_V_MSG_CB cb;
};

struct Camera {
    std::string name;
    std::string uid;
    std::vector<_ZEB_V_CAMERA_CAPABILITY> caps;
};

struct Injection {
    u32 count;
    u32 result;
};

std::mutex g_engineMu;  // engine state below
bool g_inited = false;
ZEB_V_INIT_PARAMS g_init{};
FILE *g_log = nullptr;
u32 g_logLevel = 0;
u32 g_netMode = 0;
ZEB_V_BWE_PARAMS g_bwe{};

std::mutex g_regMu;
std::map<void *, std::shared_ptr<Obj>> g_objs;
u64 g_serial = 0;

std::mutex g_msgMu;
std::vector<Registration> g_regs;

std::mutex g_devMu;  // cameras, codecs, injections, counts, records
std::vector<Camera> g_cameras;
bool g_camerasInit = false;
std::vector<ZEB_V_CODEC_INFO> g_codecs;
bool g_codecsInit = false;
u32 g_hwInUse = 0;
// Keyed for lookups by the caller's name without building a string each call.
std::map<std::string, Injection, std::less<>> g_inject;
std::map<std::string, u32, std::less<>> g_calls;
std::map<void *, std::map<std::string, std::vector<u8>>> g_records;

std::mutex g_logMu;

// Ticker: RTCP timers, rate windows and queued camera messages.
std::thread g_ticker;
std::mutex g_tickMu;
std::condition_variable g_tickCv;
bool g_tickStop = true;
std::vector<PendingMsg> g_queuedMsgs;

const _ZEB_V_CAMERA_CAPABILITY kDefaultCaps[] = {
    {1920, 1080, 30, 0}, {1280, 720, 30, 0}, {960, 540, 30, 0}, {640, 480, 30, 0},
    {640, 360, 30, 0},   {320, 240, 30, 0},  {320, 180, 15, 0},
};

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

const Camera *FindCamera(const char *uid)  // g_devMu held
{
    for (const Camera &c : g_cameras) {
        if (c.uid == uid) {
            return &c;
        }
    }
    return nullptr;
}

std::string BoundedText(const char *p, size_t max)
{
    size_t n = 0;
    while (n < max && p[n] != '\0') {
        ++n;
    }
    return std::string(p, n);
}

// Test clock: while on, NowMs stands still until ZEB_V_DFX_AdvanceClock.
std::atomic<bool> g_manualClock{false};
std::atomic<u64> g_manualMs{0};

bool ManualClockOn()
{
    return g_manualClock.load();
}

void TickAll(u64 now);

void TickerLoop()
{
    std::unique_lock<std::mutex> lk(g_tickMu);
    while (!g_tickStop) {
        g_tickCv.wait_for(lk, std::chrono::milliseconds(20));
        if (g_tickStop) {
            break;
        }
        std::vector<PendingMsg> msgs;
        msgs.swap(g_queuedMsgs);
        lk.unlock();
        RaiseMsgs(msgs);
        if (ManualClockOn()) {
            lk.lock();  // objects tick in ZEB_V_DFX_AdvanceClock only
            continue;
        }
        TickAll(NowMs());
        lk.lock();
    }
}

void TickAll(u64 now)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Encoder)) {
        o->Tick(now);
    }
    for (const std::shared_ptr<Obj> &o : All(Kind::Decoder)) {
        o->Tick(now);
    }
    for (const std::shared_ptr<Obj> &o : All(Kind::Capture)) {
        o->Tick(now);
    }
}

void QueueCameraMsg(const Camera &c, u32 state)
{
    PendingMsg m;
    m.type = ZEB_V_MSG_CAMERA_CHANGED;
    m.data.assign(sizeof(_ZEB_V_CAMERA_INFO), 0);
    _ZEB_V_CAMERA_INFO *info = reinterpret_cast<_ZEB_V_CAMERA_INFO *>(m.data.data());
    (void)strncpy_s(info->acName, sizeof(info->acName), c.name.c_str(), sizeof(info->acName) - 1);
    (void)strncpy_s(info->acUniqueId, sizeof(info->acUniqueId), c.uid.c_str(), sizeof(info->acUniqueId) - 1);
    info->uiState = state;
    std::lock_guard<std::mutex> lk(g_tickMu);
    if (!g_tickStop) {
        g_queuedMsgs.push_back(std::move(m));
        g_tickCv.notify_all();
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

u64 NowMs()
{
    if (ManualClockOn()) {
        return g_manualMs.load();
    }
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

void NtpNow(u32 *sec, u32 *frac)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    u64 us = static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    *sec = static_cast<u32>(us / 1000000u + 2208988800ull);
    *frac = static_cast<u32>(((us % 1000000u) << 32) / 1000000u);
}

u32 NtpMiddle()
{
    u32 s = 0;
    u32 f = 0;
    NtpNow(&s, &f);
    return (s << 16) | (f >> 16);
}

u32 Random32()
{
    static std::mutex mu;
    static std::mt19937 gen(std::random_device{}());
    std::lock_guard<std::mutex> lk(mu);
    return static_cast<u32>(gen());
}

void Log(u32 level, const char *fmt, ...)
{
    std::lock_guard<std::mutex> lk(g_logMu);
    if (g_log == nullptr || level > g_logLevel) {
        return;
    }
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf_s(line, sizeof(line), sizeof(line) - 1, fmt, ap);
    va_end(ap);
    (void)fprintf(g_log, "[%llu] %s\n", static_cast<unsigned long long>(NowMs()), line);
    (void)fflush(g_log);
}

bool EngineInited()
{
    std::lock_guard<std::mutex> lk(g_engineMu);
    return g_inited;
}

bool Refused(const char *fn, bool needInit, u32 *result)
{
    {
        std::lock_guard<std::mutex> lk(g_devMu);
        auto c = g_calls.find(fn);
        if (c == g_calls.end()) {
            c = g_calls.emplace(fn, 0).first;
        }
        ++c->second;
        auto it = g_inject.find(fn);
        if (it != g_inject.end() && it->second.count > 0) {
            *result = it->second.result;
            if (--it->second.count == 0) {
                g_inject.erase(it);
            }
            return true;
        }
    }
    if (needInit && !EngineInited()) {
        *result = ZEB_V_ERR_NOT_INIT;
        return true;
    }
    return false;
}

void Obj::RunHooks(u32 pid, _ZEB_V_FRAME *frame)
{
    for (const Hook &h : hooks) {
        if (h.pid == pid && h.cb != nullptr) {
            h.cb(h.user, static_cast<_ZEB_V_DATA_HOOK_PID>(pid), frame);
        }
    }
}

void Register(const std::shared_ptr<Obj> &obj)
{
    std::lock_guard<std::mutex> lk(g_regMu);
    obj->serial = ++g_serial;
    g_objs[obj->Handle()] = obj;
}

std::shared_ptr<Obj> Find(void *handle, Kind kind)
{
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_regMu);
    auto it = g_objs.find(handle);
    if (it == g_objs.end() || it->second->kind != kind) {
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Obj> Unregister(void *handle, Kind kind)
{
    std::shared_ptr<Obj> obj;
    {
        std::lock_guard<std::mutex> lk(g_regMu);
        auto it = g_objs.find(handle);
        if (it == g_objs.end() || it->second->kind != kind) {
            return nullptr;
        }
        obj = it->second;
        g_objs.erase(it);
    }
    obj->dead = true;
    DropRecords(handle);
    DropMsgRegistrationsOn(handle);
    return obj;
}

u64 SumOver(Kind kind, u64 (*value)(const Obj &))
{
    u64 sum = 0;
    std::lock_guard<std::mutex> lk(g_regMu);
    for (const auto &kv : g_objs) {
        if (kv.second->kind == kind) {
            sum += value(*kv.second);
        }
    }
    return sum;
}

std::vector<std::shared_ptr<Obj>> All(Kind kind)
{
    std::vector<std::shared_ptr<Obj>> out;
    std::lock_guard<std::mutex> lk(g_regMu);
    for (auto &kv : g_objs) {
        if (kv.second->kind == kind) {
            out.push_back(kv.second);
        }
    }
    std::sort(out.begin(), out.end(), [](const std::shared_ptr<Obj> &a, const std::shared_ptr<Obj> &b) {
        return a->serial < b->serial;
    });
    return out;
}

void RaiseMsgs(std::vector<PendingMsg> &msgs)
{
    for (PendingMsg &m : msgs) {
        std::vector<Registration> hit;
        {
            std::lock_guard<std::mutex> lk(g_msgMu);
            for (const Registration &r : g_regs) {
                if (r.type != m.type) {
                    continue;
                }
                bool match = m.source == nullptr ? r.channel == nullptr
                                                 : (r.channel == m.source ||
                                                    (r.channel == nullptr && r.user == m.sourceUser));
                if (match) {
                    hit.push_back(r);
                }
            }
        }
        for (const Registration &r : hit) {
            r.cb(r.user, static_cast<_ZEB_V_MSG_TYPE>(m.type), m.data.empty() ? nullptr : m.data.data());
        }
    }
    msgs.clear();
}

u32 MsgRegistrationsOn(void *channel)
{
    std::lock_guard<std::mutex> lk(g_msgMu);
    return static_cast<u32>(std::count_if(g_regs.begin(), g_regs.end(),
                                          [channel](const Registration &r) { return r.channel == channel; }));
}

void DropMsgRegistrationsOn(void *channel)
{
    std::lock_guard<std::mutex> lk(g_msgMu);
    g_regs.erase(std::remove_if(g_regs.begin(), g_regs.end(),
                                [channel](const Registration &r) { return r.channel == channel; }),
                 g_regs.end());
}

void KeepRecord(void *handle, const char *fn, const void *rec, size_t len)
{
    std::lock_guard<std::mutex> lk(g_devMu);
    const u8 *p = static_cast<const u8 *>(rec);
    g_records[handle][fn].assign(p, p + len);
}

void DropRecords(void *handle)
{
    std::lock_guard<std::mutex> lk(g_devMu);
    g_records.erase(handle);
}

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

bool AcquireHardwareEncoder()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    u32 limit = 0;
    for (const ZEB_V_CODEC_INFO &c : g_codecs) {
        if (c.uiCodecType == ZEB_V_CODEC_H264_HW_ENC) {
            limit = c.uiHdEncoderCount;
        }
    }
    if (g_hwInUse >= limit) {
        return false;
    }
    ++g_hwInUse;
    return true;
}

void ReleaseHardwareEncoder()
{
    std::lock_guard<std::mutex> lk(g_devMu);
    if (g_hwInUse > 0) {
        --g_hwInUse;
    }
}

// ---------------------------------------------------------------- pattern

namespace {
constexpr u32 kBits = 24;
constexpr u32 kCols = 8;
constexpr u32 kRows = 3;

inline u8 *Px(u8 *bgr, u32 w, u32 h, u32 x, u32 yTop)
{
    return bgr + (static_cast<size_t>(h - 1 - yTop) * w + x) * 3;
}
inline const u8 *Px(const u8 *bgr, u32 w, u32 h, u32 x, u32 yTop)
{
    return bgr + (static_cast<size_t>(h - 1 - yTop) * w + x) * 3;
}
}  // namespace

void DrawPattern(u8 *bgr, u32 w, u32 h, u32 counter)
{
    u32 band = h / 4;
    u32 barX = (counter * 8u) % (w == 0 ? 1 : w);
    u32 barHalf = std::max<u32>(w / 32, 2);
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            u8 *p = Px(bgr, w, h, x, y);
            if (y < band) {
                u32 col = x * kCols / w;
                u32 row = y * kRows / std::max<u32>(band, 1);
                u32 bit = kBits - 1 - (row * kCols + col);
                u8 v = ((counter >> bit) & 1u) != 0 ? 235 : 16;
                p[0] = p[1] = p[2] = v;
            } else {
                u32 dx = x > barX ? x - barX : barX - x;
                if (dx <= barHalf) {
                    p[0] = p[1] = p[2] = 250;
                } else {
                    p[0] = static_cast<u8>((x * 255u) / std::max<u32>(w, 1));
                    p[1] = static_cast<u8>(((y - band) * 255u) / std::max<u32>(h - band, 1));
                    p[2] = static_cast<u8>(96 + (counter * 3u) % 64u);
                }
            }
        }
    }
}

bool ReadPattern(const u8 *bgr, u32 w, u32 h, u32 *counter)
{
    if (w < kCols * 2 || h < 4 * kRows * 2) {
        return false;
    }
    u32 band = h / 4;
    u32 value = 0;
    for (u32 row = 0; row < kRows; ++row) {
        for (u32 col = 0; col < kCols; ++col) {
            u32 x0 = col * w / kCols;
            u32 x1 = (col + 1) * w / kCols;
            u32 y0 = row * band / kRows;
            u32 y1 = (row + 1) * band / kRows;
            // The middle half of the block, away from edges the codec blurs.
            u32 mx0 = x0 + (x1 - x0) / 4;
            u32 mx1 = x1 - (x1 - x0) / 4;
            u32 my0 = y0 + (y1 - y0) / 4;
            u32 my1 = y1 - (y1 - y0) / 4;
            if (mx1 <= mx0 || my1 <= my0) {
                return false;
            }
            u64 sum = 0;
            u64 n = 0;
            for (u32 y = my0; y < my1; ++y) {
                for (u32 x = mx0; x < mx1; ++x) {
                    const u8 *p = Px(bgr, w, h, x, y);
                    sum += static_cast<u64>(p[0]) + p[1] + p[2];
                    n += 3;
                }
            }
            value = (value << 1) | ((sum / n) >= 128 ? 1u : 0u);
        }
    }
    *counter = value;
    return true;
}

void ScaleBgr(const u8 *src, u32 sw, u32 sh, u8 *dst, u32 dw, u32 dh)
{
    for (u32 y = 0; y < dh; ++y) {
        u32 sy = static_cast<u32>((static_cast<u64>(y) * sh + sh / 2) / dh);
        sy = std::min(sy, sh - 1);
        const u8 *srow = src + static_cast<size_t>(sy) * sw * 3;
        u8 *drow = dst + static_cast<size_t>(y) * dw * 3;
        for (u32 x = 0; x < dw; ++x) {
            u32 sx = static_cast<u32>((static_cast<u64>(x) * sw + sw / 2) / dw);
            sx = std::min(sx, sw - 1);
            std::memcpy(drow + x * 3, srow + sx * 3, 3);
        }
    }
}

// ---------------------------------------------------------------- capture

namespace {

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
    std::vector<void *> encoders;  // under cbMu
    ZEB_V_CAPTURE_CHR_STATISTICS stats{};
    u32 framesThisSecond = 0;
    u64 secondStart = 0;

    void Deliver(Picture &pic)
    {
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        if (dead) {
            return;
        }
        _ZEB_V_FRAME f{ZEB_V_PIXEL_BGR24, pic.width, pic.height, pic.bgr.data(),
                       static_cast<u32>(pic.bgr.size()), pic.timestamp, 0};
        RunHooks(ZEB_V_HOOK_CAPTURE_OUTPUT, &f);
        for (void *e : std::vector<void *>(encoders)) {
            std::shared_ptr<Obj> enc = Find(e, Kind::Encoder);
            if (enc) {
                EncoderFeedPicture(enc, pic);
            }
        }
        ShowOnRenders(Handle(), pic);
        std::lock_guard<std::mutex> lk(mu);
        ++stats.uiFramesOut;
        ++framesThisSecond;
        stats.uiOutWidth = pic.width;
        stats.uiOutHeight = pic.height;
    }

    void Run()
    {
        u32 counter = 0;
        u64 next = NowMs();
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
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<u64>(next - now, 10)));
                continue;
            }
            bool late = now > next + 1000 / fps;
            next += 1000 / fps;
            if (now > next + 1000) {
                next = now;  // fell far behind: restart the clock
            }
            pic.width = w;
            pic.height = h;
            pic.timestamp = static_cast<u32>(now * 90);
            pic.bgr.resize(static_cast<size_t>(w) * h * 3);
            DrawPattern(pic.bgr.data(), w, h, counter++);
            Deliver(pic);
            if (late) {
                std::lock_guard<std::mutex> lk(mu);
                ++stats.uiOverTimeCnt;
            }
        }
    }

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
    void StopThread()
    {
        std::lock_guard<std::mutex> lk(thMu);
        stop = true;
        if (th.joinable()) {
            if (th.get_id() == std::this_thread::get_id()) {
                th.detach();
            } else {
                th.join();
            }
        }
    }

    void Shutdown() override
    {
        StopThread();
        std::lock_guard<std::recursive_mutex> cb(cbMu);
        encoders.clear();
    }
};

struct Render : Obj {
    Render() : Obj(Kind::Render) {}
    void *window = nullptr;
    bool started = false;
    void *stream = nullptr;
    ZEB_V_RENDER_PARAMS params{};
    std::vector<u8> startImage;
    u32 frames = 0;
    Picture last;
};

}  // namespace

void CaptureForgetEncoder(void *enc)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Capture)) {
        std::lock_guard<std::recursive_mutex> cb(o->cbMu);
        auto &v = static_cast<Capture *>(o.get())->encoders;
        v.erase(std::remove(v.begin(), v.end(), enc), v.end());
    }
}

void ShowOnRenders(void *source, const Picture &pic)
{
    for (const std::shared_ptr<Obj> &o : All(Kind::Render)) {
        Render *r = static_cast<Render *>(o.get());
        std::lock_guard<std::mutex> lk(r->mu);
        if (r->started && r->stream == source) {
            ++r->frames;
            r->last = pic;
        }
    }
}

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

}  // namespace zebv

using namespace zebv;

namespace {
// Stops and releases everything the engine holds (Engine_Exit, and process
// exit without it: threads must not outlive the state they use).
u32 ShutdownEngine()
{
    // Channels still alive are stopped and released; their handles die.
    for (Kind k : {Kind::Render, Kind::Capture, Kind::Encoder, Kind::Decoder}) {
        for (const std::shared_ptr<Obj> &o : All(k)) {
            if (Unregister(o->Handle(), k)) {
                o->Shutdown();
            }
        }
    }
    {
        std::lock_guard<std::mutex> tl(g_tickMu);
        g_tickStop = true;
        g_queuedMsgs.clear();
        g_tickCv.notify_all();
    }
    if (g_ticker.joinable()) {
        g_ticker.join();
    }
    {
        std::lock_guard<std::mutex> ml(g_msgMu);
        g_regs.clear();
    }
    std::lock_guard<std::mutex> lk(g_engineMu);
    Log(3, "engine exit");
    {
        std::lock_guard<std::mutex> ll(g_logMu);
        if (g_log != nullptr) {
            (void)fclose(g_log);
            g_log = nullptr;
        }
    }
    g_inited = false;
    return ZEB_V_OK;
}

struct ExitGuard {
    ~ExitGuard()
    {
        if (EngineInited()) {
            (void)ShutdownEngine();
        }
    }
};
// Defined after the state it shuts down, so destroyed before it.
ExitGuard g_exitGuard;
}  // namespace

namespace {
std::shared_ptr<Capture> GetCapture(void *h)
{
    return FindAs<Capture>(h, Kind::Capture);
}
std::shared_ptr<Render> GetRender(void *h)
{
    return FindAs<Render>(h, Kind::Render);
}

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
    std::string uid = BoundedText(cam->acUniqueId, sizeof(cam->acUniqueId));
    std::lock_guard<std::mutex> lk(g_devMu);
    EnsureDefaults();
    return body(FindCamera(uid.c_str()));
}
}  // namespace

// ---------------------------------------------------------------- engine calls

extern "C" {

u32 ZEB_V_Engine_Init(const ZEB_V_INIT_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if (p == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::mutex> lk(g_engineMu);
        if (g_inited) {
            return ZEB_V_ERR_STATE;
        }
        g_init = *p;
        g_init.acLogPath[sizeof(g_init.acLogPath) - 1] = '\0';
        {
            std::lock_guard<std::mutex> ll(g_logMu);
            g_logLevel = p->uiLogLevel;
            if (g_init.acLogPath[0] != '\0' && g_logLevel > 0) {
                std::string path = std::string(g_init.acLogPath) + "zeb_video.log";
                g_log = fopen(path.c_str(), "a");
            }
        }
        {
            std::lock_guard<std::mutex> dl(g_devMu);
            EnsureDefaults();
        }
        {
            std::lock_guard<std::mutex> tl(g_tickMu);
            g_tickStop = false;
        }
        g_ticker = std::thread(TickerLoop);
        g_inited = true;
        Log(3, "engine init, log level %u", p->uiLogLevel);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Engine_Exit(void)
{
    const char *fn = __func__;
    return Call(fn, true, []() -> u32 { return ShutdownEngine(); });
}

u32 ZEB_V_Engine_GetVersion(char *buf, u32 len)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if (buf == nullptr || len == 0) {
            return ZEB_V_ERR_PARAM;
        }
        return strncpy_s(buf, len, "ZEB_V 1.0.0 (H.264 software)", len - 1) == 0 ? ZEB_V_OK : ZEB_V_ERR_PARAM;
    });
}

u32 ZEB_V_Engine_SetNetATEMode(u32 mode)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        std::lock_guard<std::mutex> lk(g_engineMu);
        g_netMode = mode;
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Engine_SetBWEParam(const ZEB_V_BWE_PARAMS *p)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (p == nullptr || p->uiMinBitRate > p->uiMaxBitRate) {
            return ZEB_V_ERR_PARAM;
        }
        KeepRecord(nullptr, fn, p, sizeof(*p));
        std::lock_guard<std::mutex> lk(g_engineMu);
        g_bwe = *p;
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Engine_SetMsgCallback(u64 user, u32 type, void *channel, PFN_ZEB_V_MSG_CB cb)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        if (type != ZEB_V_MSG_CAMERA_CHANGED && type != ZEB_V_MSG_DECODE_SIZE_CHANGED &&
            type != ZEB_V_MSG_IDR_REQUEST && type != ZEB_V_MSG_IDR_RECIEVE && type != ZEB_V_MSG_BITRATE_REPORT) {
            return ZEB_V_ERR_PARAM;
        }
        if (channel != nullptr && !Find(channel, Kind::Decoder) && !Find(channel, Kind::Encoder) &&
            !Find(channel, Kind::Capture)) {
            return ZEB_V_ERR_HANDLE;
        }
        std::lock_guard<std::mutex> lk(g_msgMu);
        auto same = [&](const Registration &r) { return r.user == user && r.type == type && r.channel == channel; };
        g_regs.erase(std::remove_if(g_regs.begin(), g_regs.end(), same), g_regs.end());
        if (cb != nullptr) {
            g_regs.push_back({user, type, channel, cb});
        }
        return ZEB_V_OK;
    });
}

u32 ZEB_V_Engine_GetCodecCount(u32 *count)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(count, [&]() -> u32 {
            *count = static_cast<u32>(g_codecs.size());
            return ZEB_V_OK;
        });
    });
}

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

u32 ZEB_V_Engine_EnumCamera(u32 index, _ZEB_V_CAMERA_INFO *info)
{
    const char *fn = __func__;
    return Call(fn, true, [&]() -> u32 {
        return WithDevices(info, [&]() -> u32 {
            if (index >= g_cameras.size()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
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
            if (c == nullptr || index >= c->caps.size()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            *cap = c->caps[index];
            return ZEB_V_OK;
        });
    });
}

u32 ZEB_V_Engine_SetAndroidObjects(void *, void *)
{
    const char *fn = __func__;
    return Call(fn, true, []() -> u32 { return ZEB_V_OK; });
}

// ---------------------------------------------------------------- capture calls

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
            u32 r = WithCamera(cam, [&](const Camera *found) -> u32 {
                if (found == nullptr) {
                    return ZEB_V_ERR_NOT_FOUND;
                }
                c->camera = true;
                c->uid = found->uid;
                c->name = found->name;
                // The camera's first mode until parameters are set.
                if (!found->caps.empty()) {
                    c->params = {found->caps[0].uiWidth, found->caps[0].uiHeight, found->caps[0].uiFrameRate, 0, 0};
                }
                return ZEB_V_OK;
            });
            if (r != ZEB_V_OK) {
                return r;
            }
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
        if (c->camera) {
            if (c->params.uiWidth == 0 || c->params.uiHeight == 0) {
                return ZEB_V_ERR_STATE;
            }
            {
                std::lock_guard<std::mutex> dl(g_devMu);
                if (FindCamera(c->uid.c_str()) == nullptr) {
                    return ZEB_V_ERR_NOT_FOUND;  // unplugged
                }
            }
            std::lock_guard<std::mutex> tl(c->thMu);
            if (c->th.joinable()) {
                c->th.join();
            }
            c->stop = false;
            Capture *raw = c.get();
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
        if (f == nullptr || f->pucData == nullptr || f->uiFormat != ZEB_V_PIXEL_BGR24 || f->uiWidth < 16 ||
            f->uiHeight < 16 || f->uiWidth > 4096 || f->uiHeight > 4096 ||
            static_cast<u64>(f->uiLen) < static_cast<u64>(f->uiWidth) * f->uiHeight * 3) {
            return ZEB_V_ERR_PARAM;
        }
        {
            std::lock_guard<std::mutex> lk(c->mu);
            if (c->camera || !c->started) {
                return ZEB_V_ERR_STATE;
            }
        }
        Picture pic;
        // The codecs need even sizes: an odd last column or row is left out.
        pic.width = f->uiWidth & ~1u;
        pic.height = f->uiHeight & ~1u;
        pic.timestamp = static_cast<u32>(NowMs() * 90);
        pic.bgr.resize(static_cast<size_t>(pic.width) * pic.height * 3);
        for (u32 y = 0; y < pic.height; ++y) {
            // Bottom-up rows: the kept rows are the top ones, i.e. the last ones stored.
            const u8 *src = f->pucData + static_cast<size_t>(y + (f->uiHeight - pic.height)) * f->uiWidth * 3;
            std::memcpy(pic.bgr.data() + static_cast<size_t>(y) * pic.width * 3, src,
                        static_cast<size_t>(pic.width) * 3);
        }
        c->Deliver(pic);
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
        auto it = std::find(c->encoders.begin(), c->encoders.end(), enc);
        if (it == c->encoders.end()) {
            return ZEB_V_ERR_STATE;
        }
        c->encoders.erase(it);
        return ZEB_V_OK;
    });
}

// ---------------------------------------------------------------- render calls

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
            if (img == nullptr || img->pucData == nullptr || img->uiLen == 0 || img->uiLen > (64u << 20)) {
                return ZEB_V_ERR_PARAM;
            }
            r->startImage.assign(img->pucData, img->pucData + img->uiLen);
            return ZEB_V_OK;
        });
    });
}

// ---------------------------------------------------------------- hooks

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
        std::lock_guard<std::recursive_mutex> cbl(o->cbMu);
        auto &v = o->hooks;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const Hook &x) { return x.pid == pid; }), v.end());
        if (cb != nullptr) {
            v.push_back({user, pid, cb});
        }
        return ZEB_V_OK;
    });
}

// ---------------------------------------------------------------- test hooks

u32 ZEB_V_DFX_PlugCamera(const char *name, const char *uid, const _ZEB_V_CAMERA_CAPABILITY *caps, u32 n)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if (name == nullptr || uid == nullptr || uid[0] == '\0' || strlen(uid) >= ZEB_V_CAMERA_UID_LEN ||
            strlen(name) >= ZEB_V_CAMERA_NAME_LEN || (caps == nullptr && n != 0) || n > 1000) {
            return ZEB_V_ERR_PARAM;
        }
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
            c = *it;
            g_cameras.erase(it);
        }
        // A capture on the camera stops producing; its handle stays valid.
        for (const std::shared_ptr<Obj> &o : All(Kind::Capture)) {
            Capture *cap = static_cast<Capture *>(o.get());
            if (cap->camera && cap->uid == c.uid) {
                cap->StopThread();
            }
        }
        QueueCameraMsg(c, 2);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_SetCodecList(const ZEB_V_CODEC_INFO *codecs, u32 n)
{
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if ((codecs == nullptr && n != 0) || n > 64) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::mutex> lk(g_devMu);
        g_codecsInit = true;
        g_codecs.assign(codecs, codecs + n);
        return ZEB_V_OK;
    });
}

u32 ZEB_V_DFX_FailCall(const char *fn, u32 count, u32 result)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        std::lock_guard<std::mutex> lk(g_devMu);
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
        std::lock_guard<std::mutex> lk(g_devMu);
        auto it = g_calls.find(fn);
        return it == g_calls.end() ? 0 : it->second;
    });
}

u32 ZEB_V_DFX_GetLastRecord(void *h, const char *fn, void *buf, u32 len, u32 *got)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (fn == nullptr || got == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        std::lock_guard<std::mutex> lk(g_devMu);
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

u32 ZEB_V_DFX_GetRenderFrame(void *h, _ZEB_V_FRAME *frame, u8 *buf, u32 len)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        return WithLocked(GetRender(h), [&](Render *r) -> u32 {
            if (frame == nullptr) {
                return ZEB_V_ERR_PARAM;
            }
            if (r->last.bgr.empty()) {
                return ZEB_V_ERR_NOT_FOUND;
            }
            *frame = {ZEB_V_PIXEL_BGR24, r->last.width, r->last.height, buf, static_cast<u32>(r->last.bgr.size()),
                      r->last.timestamp, r->last.key ? 1u : 0u};
            if (buf == nullptr || len < r->last.bgr.size()) {
                return buf == nullptr ? ZEB_V_OK : ZEB_V_ERR_PARAM;
            }
            std::memcpy(buf, r->last.bgr.data(), r->last.bgr.size());
            return ZEB_V_OK;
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
        Picture pic;
        {
            std::lock_guard<std::mutex> lk(r->mu);
            pic = r->last;
        }
        if (pic.bgr.empty()) {
            return ZEB_V_ERR_NOT_FOUND;
        }
        FILE *f = fopen(path, "wb");
        if (f == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        bool ok = fprintf(f, "P6\n%u %u\n255\n", pic.width, pic.height) > 0;
        std::vector<u8> row(static_cast<size_t>(pic.width) * 3);
        for (u32 y = 0; ok && y < pic.height; ++y) {
            const u8 *src = pic.bgr.data() + static_cast<size_t>(pic.height - 1 - y) * pic.width * 3;
            for (u32 x = 0; x < pic.width; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
            ok = fwrite(row.data(), 1, row.size(), f) == row.size();
        }
        ok = (fclose(f) == 0) && ok;
        return ok ? ZEB_V_OK : ZEB_V_ERR_PARAM;
    });
}

u32 ZEB_V_DFX_DrawPattern(u8 *bgr, u32 w, u32 h, u32 counter)
{
    if (bgr == nullptr || w < 16 || h < 16) {
        return ZEB_V_ERR_PARAM;
    }
    DrawPattern(bgr, w, h, counter & 0xFFFFFFu);
    return ZEB_V_OK;
}

u32 ZEB_V_DFX_ReadPatternCounter(const u8 *bgr, u32 w, u32 h, u32 *counter)
{
    if (bgr == nullptr || counter == nullptr) {
        return ZEB_V_ERR_PARAM;
    }
    return ReadPattern(bgr, w, h, counter) ? ZEB_V_OK : ZEB_V_ERR_PARAM;
}

}  // extern "C"

// Object info needs every kind; the codec file fills encoders and decoders.
namespace zebv {
bool CodecObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info);
}

extern "C" u32 ZEB_V_DFX_GetObjectInfo(void *h, ZEB_V_DFX_OBJ_INFO *info)
{
    return Guarded(ZEB_V_ERR_NOMEM, [&]() -> u32 {
        if (info == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        std::memset(info, 0, sizeof(*info));
        if (auto c = GetCapture(h)) {
            std::lock_guard<std::mutex> lk(c->mu);
            info->uiKind = ZEB_V_OBJ_CAPTURE;
            info->uiDataType = c->camera ? 0 : 1;
            info->uiStarted = c->started ? 1 : 0;
            info->uiWidth = c->params.uiWidth;
            info->uiHeight = c->params.uiHeight;
            info->uiFrameRate = c->params.uiFrameRate;
            info->uiMsgCallbacks = MsgRegistrationsOn(h);
            (void)strncpy_s(info->acUniqueId, sizeof(info->acUniqueId), c->uid.c_str(), sizeof(info->acUniqueId) - 1);
            return ZEB_V_OK;
        }
        if (auto r = GetRender(h)) {
            std::lock_guard<std::mutex> lk(r->mu);
            info->uiKind = ZEB_V_OBJ_RENDER;
            info->uiStarted = r->started ? 1 : 0;
            info->hPeer = r->stream;
            info->pWindow = r->window;
            info->uiWidth = r->last.width;
            info->uiHeight = r->last.height;
            return ZEB_V_OK;
        }
        return CodecObjectInfo(h, info) ? ZEB_V_OK : ZEB_V_ERR_HANDLE;
    });
}

u32 ZEB_V_DFX_UseManualClock(u32 on)
{
    if (on != 0) {
        u64 now = NowMs();
        g_manualMs.store(now);
    }
    g_manualClock.store(on != 0);
    return ZEB_V_OK;
}

u32 ZEB_V_DFX_AdvanceClock(u32 ms)
{
    if (!ManualClockOn()) {
        return ZEB_V_ERR_STATE;
    }
    u64 now = g_manualMs.fetch_add(ms) + ms;
    TickAll(now);
    return ZEB_V_OK;
}
