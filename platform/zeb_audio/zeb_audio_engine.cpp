// The audio engine: one media thread ticks every 20 ms (capture, encode,
// send, RTCP, playout), one notifier thread delivers notifications; received
// packets are handled on the caller's thread.
#include <sys/random.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "scribo.h"
#include "zeb_audio_internal.h"

namespace zeb_audio {

const char *const kVersion = "ZEB Audio 2.1.0 (opus " "1.3)";
const char *const kLogFile = "zeb_audio.cpp";

thread_local int g_lastError = 0;

// When the system gives no full random word, the engine clock scattered by a multiplier stands in,
// so callers get a value without an error path.
uint32_t Random32()
{
    uint32_t v = 0;
    if (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
        v = static_cast<uint32_t>(NowMs() * 2654435761u);
    }
    return v;
}

// Finds the needle anywhere in the text, so a longer codec name that merely contains it matches
// too.
bool ContainsNoCase(const char *hay, const char *needle)
{
    std::string h(hay);
    std::string n(needle);
    std::transform(h.begin(), h.end(), h.begin(), ::tolower);
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    return h.find(n) != std::string::npos;
}

// The engine is never deleted, so no destructor runs at process exit while a thread may still be
// using its mutex or queue.
Engine &E()
{
    static Engine *e = new Engine;
    return *e;
}

void ZLog(uint32_t level, const char *func, const char *fmt, ...)
{
    uintptr_t h = E().log;
    if (h == 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    Scribo_Outputf(h, "ZEBAudio", level, func, kLogFile, 0, fmt, ap);
    va_end(ap);
}

// A positive count fails that many calls and then stops: 2 makes the next two calls return true
// and the third false. A negative count is not decremented and fails every call; zero is off.
bool FaultLocked(const char *fn)
{
    Engine &e = E();
    auto it = e.faults.find(fn);
    if (it == e.faults.end() || it->second == 0) {
        return false;
    }
    if (it->second > 0) {
        --it->second;
    }
    return true;
}

// Takes the engine lock, which is not recursive, so code already holding it must call FaultLocked
// instead.
bool Fault(const char *fn)
{
    std::lock_guard<std::mutex> g(E().m);
    return FaultLocked(fn);
}

void PostLocked(uint32_t type, int32_t value)
{
    Engine &e = E();
    if (!e.inited) {
        return;
    }
    e.queue.push_back({type, value});
    e.qcv.notify_one();
}

// The shared pointer keeps the channel's memory alive after a delete has removed it from the map.
// Callers therefore still have to check deleted under the channel's own lock, as WithChannel does.
std::shared_ptr<Channel> Find(int id)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (!e.inited) {
        return nullptr;
    }
    auto it = e.channels.find(id);
    return it == e.channels.end() ? nullptr : it->second;
}

// ---- the threads ----

void MediaTick(uint64_t now, uint32_t &tonePhase)
{
    Engine &e = E();
    std::vector<std::shared_ptr<Channel>> chans;
    uint32_t hz;
    double micGain;
    double spkGain;
    bool haveIn;
    {
        // Channels are copied out so that the engine lock is released before any channel lock is
        // taken. A tick thus never holds both, and other threads can use the engine while it
        // encodes.
        std::lock_guard<std::mutex> g(e.m);
        chans.reserve(e.channels.size());
        for (auto &kv : e.channels) {
            chans.push_back(kv.second);
        }
        Device *in = Current(e.inputs, e.selIn);
        haveIn = in != nullptr;
        hz = haveIn ? in->toneHz : 0;
        // Volume is a percentage on top of the scale: 50 with a scale of 1.0 gives a gain of 0.5.
        micGain = e.micMute != 0 ? 0.0 : (e.micVol / 100.0) * e.micScale;
        spkGain = e.spkMute != 0 ? 0.0 : (e.spkVol / 100.0) * e.spkScale;
    }
    // The input is made only when a channel captures, once for all of them.
    int16_t cap48[kFrame48];
    double capSq = 0;
    bool captured = false;
    // Sums are kept in 32 bits so that several loud sources can add up past the 16-bit range; Clip
    // brings the result back only after the speaker gain.
    int32_t mix[kFrame48] = {};
    bool anyPlay = false;
    for (auto &cp : chans) {
        Channel &c = *cp;
        std::vector<Outgoing> out;
        {
            std::lock_guard<std::mutex> g(c.m);
            // The channel may have been deleted since the list was copied.
            if (c.deleted) {
                continue;
            }
            if (c.sending && !c.rtcpOnly && c.enc != nullptr && c.transport != nullptr) {
                if (!captured) {
                    MakeTone(hz, micGain, tonePhase, cap48);
                    capSq = SumSquares(cap48, kFrame48);
                    captured = true;
                }
                CaptureAndSend(c, cap48, capSq, haveIn, out);
            }
            if ((c.sending || c.listening) && c.transport != nullptr) {
                RtcpTick(c, now, out);
            }
            if (c.playing) {
                PlayChannel(c, mix);
                anyPlay = true;
            }
        }
        // The channel lock is already released here, so a transport that calls back into this
        // channel does not block on it.
        Transmit(c, out);
    }
    std::lock_guard<std::mutex> g(e.m);
    // The output is looked up afresh because the lock was dropped in between and the device list
    // may have changed. Once a sink holds frames it also gets silent ones, so its recording keeps
    // pace with time.
    Device *outDev = Current(e.outputs, e.selOut);
    if (outDev != nullptr && (anyPlay || outDev->sink.frames != 0)) {
        int16_t dev[kFrame48];
        for (int i = 0; i < kFrame48; ++i) {
            dev[i] = Clip(mix[i] * spkGain);
        }
        outDev->sink.Push(dev, kFrame48);
    }
}

namespace {

void MediaThread()
{
    Engine &e = E();
    uint32_t phase = 0;
    TickPacer pacer;
    while (!e.stop.load()) {
        // Under a manual clock this thread only paces, leaving ticks to whoever advances the
        // clock.
        if (!ManualClockOn()) {
            MediaTick(NowMs(), phase);
        }
        pacer.Wait();
    }
}

void NotifierThread()
{
    Engine &e = E();
    std::unique_lock<std::mutex> lk(e.m);
    for (;;) {
        // Stop wins over a filled queue, so notifications still waiting at termination are not
        // delivered.
        e.qcv.wait(lk, [&] { return e.stop.load() || !e.queue.empty(); });
        if (e.stop.load()) {
            return;
        }
        Notification n = e.queue.front();
        e.queue.pop_front();
        // The callback runs without the engine lock, so it may call engine functions that take it.
        lk.unlock();
        PFN_ZEB_NOTIFY fn = e.notify.load();
        if (fn != nullptr) {
            uint8_t vol = static_cast<uint8_t>(n.value);
            int32_t val = n.value;
            _ZEB_NOTIFY_CALLBACK_STRU s;
            s.uiType = n.type;
            // The pointer leads to a local that lives only for the call: one byte for the two
            // volume types, a 32-bit integer for the others, null for a device change.
            s.pValue = n.type == ZEB_DEVICE_CHANGE_NOTIFY
                           ? nullptr
                           : (n.type == ZEB_MIC_VOLUME_NOTIFY || n.type == ZEB_SPEAKER_VOLUME_NOTIFY
                                  ? static_cast<void *>(&vol)
                                  : static_cast<void *>(&val));
            fn(&s);
        }
        lk.lock();
    }
}

}  // namespace

// ---- start, stop, channels, log ----

int EngineInit(const _ZEB_INITPARAMS_STRU *params)
{
    Engine &e = E();
    {
        std::lock_guard<std::mutex> g(e.m);
        if (FaultLocked("ZEB_Init")) {
            return Fail(ZEB_ERR_INJECTED);
        }
        if (params == nullptr || params->uiVersion != 4) {
            return Fail(ZEB_ERR_INVALID_ARG);
        }
        if (e.inited) {
            return Fail(ZEB_ERR_STATE);
        }
        ResetDevices(e);
        // One byte more than is copied, so a directory that fills all 260 bytes without a
        // terminator still ends properly. The device name below is handled alike.
        char dir[261];
        std::memcpy(dir, params->acLogDir, 260);
        dir[260] = '\0';
        e.logDir = dir;
        char dev[33];
        std::memcpy(dev, params->acDeviceName, 32);
        dev[32] = '\0';
        e.selIn = dev;
        e.inited = true;
        // A previous terminate leaves stop set, so it must be cleared before the threads start or
        // they would exit at once.
        e.stop.store(false);
        e.queue.clear();
        e.channels.clear();
    }
    e.media = std::thread(MediaThread);
    e.notifier = std::thread(NotifierThread);
    return 0;
}

int EngineTerminate()
{
    Engine &e = E();
    {
        std::lock_guard<std::mutex> g(e.m);
        if (FaultLocked("ZEB_Terminate")) {
            return Fail(ZEB_ERR_INJECTED);
        }
        if (!e.inited) {
            return Fail(ZEB_ERR_NOT_INIT);
        }
        // Set under the lock the notifier waits with, so the wake-up cannot fall between its check
        // of stop and its going to sleep.
        e.stop.store(true);
        e.qcv.notify_all();
    }
    // Joined without the engine lock, because both threads need it to finish and would otherwise
    // deadlock. A thread cannot join itself, hence the detach.
    for (std::thread *t : {&e.media, &e.notifier}) {
        if (t->joinable()) {
            if (t->get_id() == std::this_thread::get_id()) {
                t->detach();  // terminated from a notification
            } else {
                t->join();
            }
        }
    }
    // The channels move to a local map so that their locks are taken, and their last references
    // dropped, outside the engine lock.
    std::map<int, std::shared_ptr<Channel>> gone;
    {
        std::lock_guard<std::mutex> g(e.m);
        gone.swap(e.channels);
        e.inited = false;
        e.queue.clear();
        e.notify.store(nullptr);
        if (e.log != 0) {
            Scribo_CloseLog(e.log);
            e.log = 0;
        }
    }
    for (auto &kv : gone) {
        std::lock_guard<std::mutex> g(kv.second->m);
        // Callers that got the channel from Find earlier learn here that it is gone.
        kv.second->deleted = true;
    }
    return 0;
}

int EngineCreateChannel(int *channel, uint32_t localSsrc)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (FaultLocked("ZEB_CreateChannel")) {
        return Fail(ZEB_ERR_INJECTED);
    }
    if (!e.inited) {
        return Fail(ZEB_ERR_NOT_INIT);
    }
    if (channel == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    if (e.channels.size() >= kMaxChannels) {
        return Fail(ZEB_ERR_NOMEM);
    }
    std::shared_ptr<Channel> c = std::make_shared<Channel>();
    c->id = e.nextId++;
    if (e.nextId < 0) {
        e.nextId = 0;
    }
    c->ssrc = localSsrc;
    for (int i = 0; i < ZEB_NETATE_WORDS; ++i) {
        c->netate.auiWord[i] = 0;
    }
    c->netate.auiWord[0] = 1;
    c->netate.auiWord[6] = 1;
    e.channels[c->id] = c;
    *channel = c->id;
    ZLog(2, "ZEB_CreateChannel", "channel(%d) ssrc(0x%x)", c->id, localSsrc);
    return 0;
}

int EngineDeleteChannel(int channel)
{
    Engine &e = E();
    std::shared_ptr<Channel> c;
    {
        std::lock_guard<std::mutex> g(e.m);
        if (FaultLocked("ZEB_DeleteChannel")) {
            return Fail(ZEB_ERR_INJECTED);
        }
        // An unknown id is told apart from a stopped engine only after the lookup fails, as
        // terminating empties the map.
        auto it = e.channels.find(channel);
        if (it == e.channels.end()) {
            return Fail(e.inited ? ZEB_ERR_NO_CHANNEL : ZEB_ERR_NOT_INIT);
        }
        c = it->second;
        e.channels.erase(it);
        ZLog(2, "ZEB_DeleteChannel", "channel(%d)", channel);
    }
    // A send in progress finishes before the channel counts as gone.
    std::lock_guard<std::mutex> s(c->sendLock);
    // Taken after sendLock, and with the engine lock released. Keys are cleared now, not in the
    // destructor, because others may still hold the channel.
    std::lock_guard<std::mutex> g(c->m);
    c->deleted = true;
    c->transport = nullptr;
    c->srtpSend.Clear();
    c->srtpRecv.Clear();
    return 0;
}

int EngineSetLogFile(int level, uint32_t sizeBytes)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (!e.inited) {
        return Fail(ZEB_ERR_NOT_INIT);
    }
    if (level < 0 || level > 3 || sizeBytes == 0) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // The old log closes first, so a failed start leaves logging off. With no directory the call
    // still succeeds and simply turns logging off.
    if (e.log != 0) {
        Scribo_CloseLog(e.log);
        e.log = 0;
    }
    if (e.logDir.empty()) {
        return 0;  // no directory: nothing is written
    }
    std::string path = e.logDir;
    if (path.back() != '/') {
        path += '/';
    }
    path += "zeb_audio.log";
    // The parameter block borrows the path's characters, so path must outlive the start call.
    tagSCRIBO_START_PARAM p = {path.c_str(), sizeBytes, 2, static_cast<u32>(level)};
    e.log = Scribo_StartLog(&p);
    if (e.log == 0) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // The banner goes out at every level the engine allows.
    Scribo_Printf(e.log, "ZEBAudio", 1, "ZEB_SetLogFile", __FILE_NAME__, __LINE__, "%s level(%d) size(%u)", kVersion,
                  level, sizeBytes);
    return 0;
}

}  // namespace zeb_audio
