// Hooks for tests: synthetic devices and tones, sinks, faults, sequence
// numbers, SRTP resets, and the manual clock that runs the engine's ticks on
// the caller's thread.
#include "zeb_audio_internal.h"

using namespace zeb_audio;

extern "C" {

// An unknown name is added to the list, unless present is 0, which fails as there is nothing to
// unplug. A known device is never removed: only its present flag changes, so its tone and sink
// stay with the entry.
int ZEB_TestSetDevice(int kind, const char *name, int present, int notify)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (name == nullptr || (kind != ZEB_DEV_INPUT && kind != ZEB_DEV_OUTPUT)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::vector<Device> &list = kind == ZEB_DEV_INPUT ? e.inputs : e.outputs;
    Device *d = nullptr;
    for (Device &x : list) {
        if (x.name == name) {
            d = &x;
        }
    }
    if (d == nullptr) {
        if (present == 0) {
            return Fail(ZEB_ERR_NO_DEVICE);
        }
        Device nd;
        nd.name = name;
        list.push_back(nd);
    } else {
        d->present = present != 0;
    }
    if (notify != 0) {
        // Posted with e.m already held, as in ZEB_TestRaiseDeviceChange. With notify 0 the list
        // changes without the engine announcing it.
        PostLocked(ZEB_DEVICE_CHANGE_NOTIFY, 0);
    }
    return 0;
}

int ZEB_TestRaiseDeviceChange(void)
{
    std::lock_guard<std::mutex> g(E().m);
    PostLocked(ZEB_DEVICE_CHANGE_NOTIFY, 0);
    return 0;
}

// A null device sets the tone on every input. It fails with ZEB_ERR_NO_DEVICE only when no input
// matched.
int ZEB_TestSetInputTone(const char *device, u32 hz)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (hz > 20000) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    int n = 0;
    for (Device &d : e.inputs) {
        if (device == nullptr || d.name == device) {
            d.toneHz = hz;
            ++n;
        }
    }
    return n > 0 ? 0 : Fail(ZEB_ERR_NO_DEVICE);
}

int ZEB_TestGetOutputSink(const char *device, ZEB_TEST_SINK_STRU *sink)
{
    Engine &e = E();
    if (sink == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::lock_guard<std::mutex> g(e.m);
    // A null name means the output now selected. A named one is looked up in the whole list
    // without regard to its present flag, so the sink of an unplugged device can still be
    // measured.
    Device *d = device == nullptr ? Current(e.outputs, e.selOut) : nullptr;
    for (Device &x : e.outputs) {
        if (device != nullptr && x.name == device) {
            d = &x;
        }
    }
    if (d == nullptr) {
        return Fail(ZEB_ERR_NO_DEVICE);
    }
    d->sink.Measure(*sink);
    return 0;
}

int ZEB_TestGetChannelSink(int channel, ZEB_TEST_SINK_STRU *sink)
{
    if (sink == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.sink.Measure(*sink);
        return 0;
    });
}

int ZEB_TestSetFault(const char *function, int count)
{
    if (function == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::lock_guard<std::mutex> g(E().m);
    // A count of 0 removes the fault; another count replaces the one stored for that function
    // rather than adding to it.
    if (count == 0) {
        E().faults.erase(function);
    } else {
        E().faults[function] = count;
    }
    return 0;
}

int ZEB_TestSetNextSeq(int channel, u16 seq)
{
    return WithChannel(channel, [&](Channel &c) {
        // Placing seq near 65535 lets a test reach the 16-bit wrap after a few packets.
        c.seq = seq;
        return 0;
    });
}

int ZEB_TestGetSrtpRecvResets(int channel, u32 ssrc, u32 *resets)
{
    if (resets == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        // The local shared_ptr keeps the SRTP state alive while its own mutex is held. Both a
        // channel without that state and an SSRC without a guard give ZEB_ERR_STATE.
        std::shared_ptr<SrtpShared> sh = c.srtpRecv.shared;
        if (!sh) {
            return Fail(ZEB_ERR_STATE);
        }
        std::lock_guard<std::mutex> g(sh->m);
        auto it = sh->guards.find(ssrc);
        if (it == sh->guards.end()) {
            return Fail(ZEB_ERR_STATE);
        }
        *resets = it->second.Resets();
        return 0;
    });
}

int ZEB_TestUseManualClock(int on)
{
    if (on != 0) {
        // The test clock starts from the readings of the clock in use, and is installed only
        // afterwards, so time goes on without a jump that would distort intervals already being
        // measured.
        TestClock().Start(NowMs(), EngineClock().NtpUs());
        InstallClock(&TestClock());
    } else {
        InstallClock(nullptr);
    }
    return 0;
}

int ZEB_TestAdvance(u32 ms)
{
    if (!ManualClockOn()) {
        return Fail(ZEB_ERR_STATE);
    }
    static std::mutex tickLock;  // one manual tick at a time
    static uint32_t phase = 0;
    static u64 pending = 0;      // time advanced short of the next tick
    std::lock_guard<std::mutex> g(tickLock);
    // The engine moves in whole 20 ms ticks and the remainder is carried over. Advancing by 50
    // runs two ticks and leaves 10; advancing by 10 more then runs a third.
    pending += ms;
    while (pending >= 20) {
        pending -= 20;
        // The clock moves one tick at a time, so each MediaTick sees its own time instead of the
        // end of the whole advance.
        MediaTick(TestClock().Advance(20), phase);
    }
    return 0;
}

}  // extern "C"
