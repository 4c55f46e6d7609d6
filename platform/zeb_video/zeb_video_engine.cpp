// The video engine: the object registry, the log, messages, the ticker
// thread and the engine calls. Devices, captures, renders, the channels and
// the test hooks have their own files.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <random>

#include "safestr.h"
#include "zeb_video_color.h"
#include "zeb_video_internal.h"

namespace zebv {

namespace {

// One callback set through ZEB_V_Engine_SetMsgCallback. The triple user, type and channel is its
// key, and cb is not null in g_regs, since a null cb there just removes the entry.
struct Registration {
    u64 user;
    u32 type;
    void *channel;
    PFN_ZEB_V_MSG_CB cb;
};

std::mutex g_engineMu;  // engine state below
bool g_inited = false;
ZEB_V_INIT_PARAMS g_init{};
FILE *g_log = nullptr;
u32 g_logLevel = 0;
u32 g_netMode = 0;
ZEB_V_BWE_PARAMS g_bwe{};

// Guards g_objs and g_serial. The map's references keep registered objects alive.
std::mutex g_regMu;
std::map<void *, std::shared_ptr<Obj>> g_objs;
u64 g_serial = 0;

std::mutex g_msgMu;
std::vector<Registration> g_regs;

// Guards g_log and g_logLevel. Init and shutdown take it with g_engineMu held, so code holding it
// must not go on to lock g_engineMu.
std::mutex g_logMu;

// Ticker: RTCP timers, rate windows and queued camera messages.
std::thread g_ticker;
// Guards g_tickStop and g_queuedMsgs.
std::mutex g_tickMu;
std::condition_variable g_tickCv;
bool g_tickStop = true;
std::vector<PendingMsg> g_queuedMsgs;

void TickerLoop()
{
    std::unique_lock<std::mutex> lk(g_tickMu);
    while (!g_tickStop) {
        // There is no predicate, so a timeout, a notify or a spurious wake each lead to a pass.
        // Passes can therefore come closer together than 20 ms.
        g_tickCv.wait_for(lk, std::chrono::milliseconds(20));
        if (g_tickStop) {
            break;
        }
        std::vector<PendingMsg> msgs;
        msgs.swap(g_queuedMsgs);
        // Callbacks and ticks run unlocked: a callback that led to QueueEngineMsg would otherwise
        // deadlock on g_tickMu. What is queued meanwhile waits for a later pass.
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

}  // namespace

// Works on the snapshots All returns, so g_regMu is free during Tick and an object deleted
// meanwhile stays valid until its turn is over. Renders are not ticked.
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

void QueueEngineMsg(PendingMsg &&m)
{
    std::lock_guard<std::mutex> lk(g_tickMu);
    // While the ticker is stopped the message is dropped, so nothing stale is raised after the
    // next Engine_Init.
    if (!g_tickStop) {
        g_queuedMsgs.push_back(std::move(m));
        g_tickCv.notify_all();
    }
}

// ---------------------------------------------------------------- helpers

u32 Random32()
{
    static std::mutex mu;
    static std::mt19937 gen(std::random_device{}());
    // Initialising the statics is thread safe by the language, but drawing from gen changes its
    // state and needs the lock.
    std::lock_guard<std::mutex> lk(mu);
    return static_cast<u32>(gen());
}

// A higher level is more verbose: a level 3 line is written when g_logLevel is 3 or more. Text
// beyond 1023 characters is cut, and each line is flushed so that it survives a crash.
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

bool Obj::Hooked(u32 pid) const
{
    return std::any_of(hooks.begin(), hooks.end(), [pid](const Hook &h) { return h.pid == pid && h.cb != nullptr; });
}

// Converts once for all hooks on pid. If the conversion fails, no hook is called for this picture.
void Obj::RunHooks(u32 pid, const Picture &pic, bool key)
{
    if (Hooked(pid) && PictureToBgr(pic, &hookBgr)) {
        CallHooks(pid, pic, key);
    }
}

// The frame points into hookBgr, which the next conversion overwrites, so a hook must copy pixels
// it wants to keep.
void Obj::CallHooks(u32 pid, const Picture &pic, bool key)
{
    for (const Hook &h : hooks) {
        if (h.pid == pid && h.cb != nullptr) {
            _ZEB_V_FRAME f{
                ZEB_V_PIXEL_BGR24, pic.width,    pic.height, hookBgr.data(), static_cast<u32>(hookBgr.size()),
                pic.timestamp,     key ? 1u : 0u};
            h.cb(h.user, static_cast<_ZEB_V_DATA_HOOK_PID>(pid), &f);
        }
    }
}

void Register(const std::shared_ptr<Obj> &obj)
{
    std::lock_guard<std::mutex> lk(g_regMu);
    obj->serial = ++g_serial;
    g_objs[obj->Handle()] = obj;
}

// A handle of another kind counts as unknown, which is what makes the unchecked cast in FindAs
// valid. The returned reference outlives the lock.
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

// Of two threads deleting one handle, the one that erases the entry gets the object and the other
// gets null. Stopping the object is left to the caller.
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
    // Tells threads that already hold a reference. Handles are addresses, so obj must stay
    // referenced until the records and registrations are dropped, or a new object could reuse the
    // address and lose its own.
    obj->dead = true;
    DropRecords(handle);
    DropMsgRegistrationsOn(handle);
    return obj;
}

// value runs with g_regMu held, so it must not call Find, All or anything else that locks the
// registry.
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
    // The map is ordered by address; sorting by serial gives the order of registration.
    std::sort(out.begin(), out.end(),
              [](const std::shared_ptr<Obj> &a, const std::shared_ptr<Obj> &b) { return a->serial < b->serial; });
    return out;
}

// Matching registrations are copied under g_msgMu and called without it, so a callback may itself
// set or remove callbacks. The data pointer is good just for the call.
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
                // An engine message reaches registrations without a channel, whatever their user.
                // A message from channel D with sourceUser 7 reaches (7, D), (9, D) and (7, null),
                // but not (9, null).
                bool match = m.source == nullptr
                                 ? r.channel == nullptr
                                 : (r.channel == m.source || (r.channel == nullptr && r.user == m.sourceUser));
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
    return static_cast<u32>(
        std::count_if(g_regs.begin(), g_regs.end(), [channel](const Registration &r) { return r.channel == channel; }));
}

// A null channel matches the registrations made without a channel, not all of them.
void DropMsgRegistrationsOn(void *channel)
{
    std::lock_guard<std::mutex> lk(g_msgMu);
    g_regs.erase(
        std::remove_if(g_regs.begin(), g_regs.end(), [channel](const Registration &r) { return r.channel == channel; }),
        g_regs.end());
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
            // Null means another thread deleted the object after the snapshot, so it is not shut
            // down a second time here.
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
    // Joined with neither g_tickMu nor g_engineMu held: the ticker needs the first to leave its
    // loop, and its callbacks may need the second.
    if (g_ticker.joinable()) {
        g_ticker.join();
    }
    {
        std::lock_guard<std::mutex> ml(g_msgMu);
        g_regs.clear();
    }
    std::lock_guard<std::mutex> lk(g_engineMu);
    // Log locks g_logMu itself, so this comes before the block that holds the lock and closes the
    // file.
    Log(3, "engine exit");
    {
        std::lock_guard<std::mutex> ll(g_logMu);
        if (g_log != nullptr) {
            (void)fclose(g_log);
            g_log = nullptr;
        }
    }
    // Cleared last: until here Engine_Init answers ZEB_V_ERR_STATE, so no new ticker can start
    // while the old one is being stopped.
    g_inited = false;
    return ZEB_V_OK;
}

struct ExitGuard {
    ~ExitGuard()
    {
        // False after a normal Engine_Exit, which leaves nothing to do.
        if (EngineInited()) {
            (void)ShutdownEngine();
        }
    }
};
// Made at the first Engine_Init, after the state of every file of the engine
// (made when the library loads), so destroyed before any of it.
void ArmExitGuard()
{
    static ExitGuard guard;
}
}  // namespace

// ---------------------------------------------------------------- engine calls

extern "C" {

u32 ZEB_V_Engine_Init(const ZEB_V_INIT_PARAMS *p)
{
    // Taken outside the lambda, where __func__ would name the lambda's operator() instead of the
    // exported call.
    const char *fn = __func__;
    return Call(fn, false, [&]() -> u32 {
        if (p == nullptr) {
            return ZEB_V_ERR_PARAM;
        }
        // Held to the end, so of two concurrent calls one starts the engine and the other gets
        // ZEB_V_ERR_STATE.
        std::lock_guard<std::mutex> lk(g_engineMu);
        if (g_inited) {
            return ZEB_V_ERR_STATE;
        }
        g_init = *p;
        // The caller may have filled the whole array without a terminator.
        g_init.acLogPath[sizeof(g_init.acLogPath) - 1] = '\0';
        {
            std::lock_guard<std::mutex> ll(g_logMu);
            g_logLevel = p->uiLogLevel;
            if (g_init.acLogPath[0] != '\0' && g_logLevel > 0) {
                // No separator is added, so the path must end with one: "/tmp/" gives
                // "/tmp/zeb_video.log".
                std::string path = std::string(g_init.acLogPath) + "zeb_video.log";
                // If the file cannot be opened, g_log stays null and the engine runs without a
                // log.
                g_log = fopen(path.c_str(), "a");
            }
        }
        EnsureDeviceDefaults();
        {
            std::lock_guard<std::mutex> tl(g_tickMu);
            // Must precede the thread, or TickerLoop would return at once.
            g_tickStop = false;
        }
        ArmExitGuard();
        // Assigning to a joinable thread would terminate the process; the join in ShutdownEngine
        // keeps a later init clear of that.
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
        // The count of len - 1 cuts the text to fit instead of failing: a len of 6 yields "ZEB_V".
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
        // Equal limits are accepted. Refused parameters leave neither a record nor a change.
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
        // A render's handle is refused here like an unknown one.
        if (channel != nullptr && !Find(channel, Kind::Decoder) && !Find(channel, Kind::Encoder) &&
            !Find(channel, Kind::Capture)) {
            return ZEB_V_ERR_HANDLE;
        }
        std::lock_guard<std::mutex> lk(g_msgMu);
        auto same = [&](const Registration &r) { return r.user == user && r.type == type && r.channel == channel; };
        // Removing the same triple first makes a repeated call replace the callback, not add a
        // second one. With a null cb this is the whole work, and it succeeds even if nothing was
        // registered.
        g_regs.erase(std::remove_if(g_regs.begin(), g_regs.end(), same), g_regs.end());
        if (cb != nullptr) {
            g_regs.push_back({user, type, channel, cb});
        }
        return ZEB_V_OK;
    });
}

}  // extern "C"
