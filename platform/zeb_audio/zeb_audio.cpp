// The audio engine: one media thread ticks every 20 ms (capture, encode,
// send, RTCP, playout), one notifier thread delivers notifications; received
// packets are handled on the caller's thread.
#include "zeb_audio.h"

#include <arpa/inet.h>
#include <opus/opus.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scribo.h"
#include "srtp_recv_guard.h"
#include "zeb_packet.h"

namespace {

using zeb::PutU16;
using zeb::PutU32;

const int kPlayRate = 48000;
const int kFrame48 = 960;        // 20 ms at 48 kHz
// 4800 samples at 48 kHz give a resolution of 10 Hz, the step of the bins in Sink::Measure.
const size_t kSinkRing = 4800;   // 100 ms
const size_t kMaxChannels = 32;
const size_t kMaxSources = 8;    // received SSRCs per channel
// Counted in packets: at 20 ms each this is one second. Past it HandleRtp drops the oldest, which
// matters while playout is stopped and nothing drains the buffer.
const size_t kMaxJitterEntries = 50;
const int kToneAmplitude = 12000;
// Delay before a channel's first report, counted from the first tick on which it sends or listens;
// later reports are at least kRtcpPeriodMs apart.
const uint32_t kRtcpFirstMs = 1000;
const uint32_t kRtcpPeriodMs = 5000;
const char *const kVersion = "ZEB Audio 2.1.0 (opus " "1.3)";

// The last failure of the calling thread: the caller asks right after.
thread_local int g_lastError = 0;

// Records the code for ZEB_GetLastError and returns -1, so a caller can write return Fail(code).
// Success does not clear the code, so it has a meaning just after a failed call.
int Fail(int code)
{
    g_lastError = code;
    return -1;
}

// Test clock: while on, time stands still and the media thread idles;
// ZEB_TestAdvance runs the 20 ms ticks on the caller's thread.
std::atomic<bool> g_manualClock{false};
// What NowMs returns while the manual clock is on; ZEB_TestAdvance moves it by 20 per tick.
std::atomic<uint64_t> g_manualMs{0};

// Milliseconds of the steady clock, or of the test clock when that is on. The zero point has no
// meaning, so use differences; times that go on the wire come from NtpNow.
uint64_t NowMs()
{
    if (g_manualClock.load()) {
        return g_manualMs.load();
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// NTP time (RFC 3550 section 4) from the wall clock.
void NtpNow(uint32_t &sec, uint32_t &frac)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    // NTP counts from 1900 and Unix time from 1970; 2208988800 is the number of seconds between
    // them.
    sec = static_cast<uint32_t>(us / 1000000u + 2208988800u);
    // Turns microseconds into units of 1/2^32 s: 500000 gives 0x80000000. The remainder is below
    // 2^20, so the shift stays within 64 bits.
    frac = static_cast<uint32_t>(((us % 1000000u) << 32) / 1000000u);
}

// The middle 32 bits of the NTP time, 16 of seconds and 16 of fraction, so one unit is 1/65536 s.
// Report blocks carry their times in this form. It wraps every 65536 s, which the unsigned
// subtraction in HandleRtcp absorbs.
uint32_t NtpMiddle()
{
    uint32_t s = 0;
    uint32_t f = 0;
    NtpNow(s, f);
    return (s << 16) | (f >> 16);
}

// Gives a channel its first sequence number and timestamp. If getrandom fails or returns too few
// bytes, a value spread from the clock takes its place.
uint32_t Random32()
{
    uint32_t v = 0;
    if (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
        v = static_cast<uint32_t>(NowMs() * 2654435761u);
    }
    return v;
}

uint32_t Rms(const int16_t *s, size_t n)
{
    if (n == 0) {
        return 0;
    }
    // Summed in double: a full-scale sample squares to 2^30, so a 32-bit sum would overflow after
    // a few samples.
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<double>(s[i]) * s[i];
    }
    return static_cast<uint32_t>(std::sqrt(acc / static_cast<double>(n)));
}

// Saturates before the cast, because converting an out-of-range double to int16_t is undefined.
// Values in range lose their fraction toward zero.
int16_t Clip(double v)
{
    if (v > 32767.0) {
        return 32767;
    }
    if (v < -32768.0) {
        return -32768;
    }
    return static_cast<int16_t>(v);
}

// Level of a period: VEL the RMS over all frames, NEL the quietest frame.
struct LevelMeter {
    double sumSq = 0;
    uint64_t n = 0;
    uint32_t minFrame = UINT32_MAX;
    // One call counts as one frame for the minimum, so callers pass whole frames: the 960 samples
    // of a tick, or one packet.
    void Add(const int16_t *s, size_t k)
    {
        for (size_t i = 0; i < k; ++i) {
            sumSq += static_cast<double>(s[i]) * s[i];
        }
        n += k;
        minFrame = std::min(minFrame, Rms(s, k));
    }
    // Returns the levels since the previous Take and begins a new period, so two readers would
    // each see part of the time. UINT32_MAX means that no frame came; both levels are then 0.
    void Take(uint32_t &vel, uint32_t &nel)
    {
        vel = n != 0 ? static_cast<uint32_t>(std::sqrt(sumSq / static_cast<double>(n))) : 0;
        nel = minFrame == UINT32_MAX ? 0 : minFrame;
        *this = LevelMeter();
    }
};

// Playout sink: the last 100 ms and a count of frames.
struct Sink {
    std::vector<int16_t> ring = std::vector<int16_t>(kSinkRing, 0);
    size_t pos = 0;
    uint64_t frames = 0;
    // Leaves pos at the oldest sample, which is where Measure begins to read.
    void Push(const int16_t *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            ring[pos] = s[i];
            pos = (pos + 1) % kSinkRing;
        }
        ++frames;
    }
    // Puts the ring in time order, takes its RMS and searches for the strongest frequency. The
    // search covers 796 bins of 4800 samples, about 3.8 million steps, and runs under the lock
    // that guards the sink.
    void Measure(ZEB_TEST_SINK_STRU &out) const
    {
        std::vector<int16_t> lin(kSinkRing);
        for (size_t i = 0; i < kSinkRing; ++i) {
            lin[i] = ring[(pos + i) % kSinkRing];
        }
        out.uiLevel = Rms(lin.data(), lin.size());
        out.ulFrames = frames;
        out.uiDominantHz = 0;
        // Below an RMS of 50 the sound counts as silence and the dominant frequency stays 0.
        if (out.uiLevel < 50) {
            return;
        }
        // Goertzel over 10 Hz bins from 50 Hz to 8 kHz.
        double best = 0;
        for (uint32_t hz = 50; hz <= 8000; hz += 10) {
            // Each bin runs a two-state recurrence over the whole ring and gets its power from the
            // last two states. A tie keeps the lower frequency, since the comparison below is
            // strict.
            double w = 2.0 * M_PI * hz / kPlayRate;
            double c = 2.0 * std::cos(w);
            double s1 = 0;
            double s2 = 0;
            for (size_t i = 0; i < kSinkRing; ++i) {
                double s0 = lin[i] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            double power = s1 * s1 + s2 * s2 - c * s1 * s2;
            if (power > best) {
                best = power;
                out.uiDominantHz = hz;
            }
        }
    }
};

// A simulated device: an input supplies a sine of toneHz, an output collects what is played in its
// sink. A removed device stays in its list with present false, so the list positions that
// EnumDevice hands out as ids do not shift.
struct Device {
    std::string name;
    uint32_t toneHz = 440;
    bool present = true;
    Sink sink;
};

// One received SSRC: RFC 3550 receive statistics, jitter buffer, decoder.
struct Source {
    uint32_t ssrc = 0;
    OpusDecoder *dec = nullptr;
    // receive statistics
    bool seqInit = false;
    uint16_t baseSeq = 0;
    uint16_t maxSeq = 0;
    // Grows by 65536 at each wrap of the 16-bit sequence number.
    uint32_t cycles = 0;
    uint32_t received = 0;
    // Counts at the last RTCP report. The stat pair below does the same for
    // ZEB_GetChannelStatistics, so neither reader shortens the other's interval.
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    uint32_t statExpectedPrior = 0;
    uint32_t statReceivedPrior = 0;
    double jitter = 0;
    int64_t lastTransit = 0;
    bool transitInit = false;
    // Middle NTP bits of the last sender report and its local arrival time; BuildRtcp returns them
    // to the peer as LSR and DLSR. 0 means none has come.
    uint32_t lastSrMid = 0;
    uint64_t lastSrAtMs = 0;
    // jitter buffer by unwrapped timestamp
    bool tsInit = false;
    uint32_t lastTsRaw = 0;
    int64_t lastTsExt = 0;
    // Encoded frames in playing order, so begin() is the next one due. A timestamp has one entry,
    // so a repeated packet takes no extra room.
    std::map<int64_t, std::vector<uint8_t>> jb;
    bool playing = false;
    // Timestamp of the next sample to decode, in 48 kHz units. Meaningful while playing is set.
    int64_t nextTs = 0;
    int lastFrame = kFrame48;
    // Frames concealed in a row since the last decoded one while the buffer was empty; PullSource
    // gives up after five.
    int plcRun = 0;
    // Decoded samples not yet handed out, since a packet need not be as long as a tick.
    std::deque<int16_t> pcm;

    // dec can be null: HandleRtcp makes a source for a sender report before any RTP has come.
    ~Source()
    {
        if (dec != nullptr) {
            opus_decoder_destroy(dec);
        }
    }
    // Extends a 32-bit RTP timestamp to 64 bits so that it sorts across a wrap. The signed
    // difference to the newest one decides the direction: after 0xFFFFFE00, the value 0x1C0 is 960
    // later, not far earlier. Older packets get their place but do not move the reference.
    // Starting at 2^40 leaves room below for packets older than the first.
    int64_t Unwrap(uint32_t ts)
    {
        if (!tsInit) {
            tsInit = true;
            lastTsRaw = ts;
            lastTsExt = static_cast<int64_t>(1) << 40;
            return lastTsExt;
        }
        int64_t ext = lastTsExt + static_cast<int32_t>(ts - lastTsRaw);
        if (ext > lastTsExt) {
            lastTsExt = ext;
            lastTsRaw = ts;
        }
        return ext;
    }
    uint32_t ExtMax() const { return cycles + maxSeq; }
    // Includes both ends: base 65535 and an extended maximum of 65536 give 2.
    uint32_t Expected() const { return ExtMax() - baseSeq + 1; }
    // Duplicates count as received, so received can exceed the expected number; the loss is then 0
    // and does not wrap.
    uint32_t Lost() const
    {
        uint32_t e = Expected();
        return e > received ? e - received : 0;
    }
    // RFC 3550 A.1, without probation.
    void UpdateSeq(uint16_t seq)
    {
        if (!seqInit) {
            seqInit = true;
            baseSeq = maxSeq = seq;
            received = 1;
            return;
        }
        // The unsigned difference tells how far seq is ahead. Below 3000 it is progress, with gaps
        // allowed; from 65437 up it is a late packet, at most 99 behind; the range between counts
        // as a restart.
        uint16_t delta = static_cast<uint16_t>(seq - maxSeq);
        if (delta < 3000) {
            // Smaller yet ahead means the counter wrapped: after 65535, a 0 has delta 1 and takes
            // ExtMax to 65536.
            if (seq < maxSeq) {
                cycles += 65536;
            }
            maxSeq = seq;
        } else if (delta <= 65536 - 100) {
            // a jump: the sender restarted
            baseSeq = maxSeq = seq;
            // The snapshots must go to 0 together with the counts, or the next interval would
            // subtract an older, larger value and wrap. The increment below then makes received 1.
            cycles = 0;
            received = 0;
            expectedPrior = receivedPrior = statExpectedPrior = statReceivedPrior = 0;
        }
        // Late packets come here too; they fill the loss count without touching maxSeq.
        ++received;
    }
};

// One SRTP context. Channels sending under the same SSRC with the same
// key share their outbound context, so no packet index (and no keystream)
// is used twice.
struct SrtpShared {
    // Guards ctx and guards. Channels that share an outbound context hold different channel locks,
    // so this lock is what keeps their calls apart.
    std::mutex m;
    srtp_t ctx = nullptr;
    uint32_t ssrc = 0;
    // The record ctx was built from. BuildSrtp compares it to find a match, and UnprotectRtp
    // rebuilds a single stream from it.
    _ZEB_SRTP_POLICY_STRU policy{};
    bool mki = false;
    uint8_t mkiValue = 0;
    // Receive side: a guard per SSRC that authenticated (under m).
    std::map<uint32_t, srtpguard::RecvGuard> guards;
    ~SrtpShared()
    {
        if (ctx != nullptr) {
            srtp_dealloc(ctx);
        }
        // The record holds the key. Writing through volatile makes the compiler keep the stores
        // although the object is about to end.
        volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&policy);
        for (size_t i = 0; i < sizeof(policy); ++i) {
            p[i] = 0;
        }
    }
};

// Settings and context of one direction. When on is set but shared is null, protection is wanted
// and cannot be given: Finish and ZEB_PacketRecvEX then drop packets and let nothing through in
// the clear.
struct SrtpDir {
    bool on = false;
    _ZEB_SRTP_POLICY_STRU policy{};
    bool mki = false;
    uint8_t mkiValue = 0;
    std::shared_ptr<SrtpShared> shared;
    // Lets go of the context but keeps the settings, from which BuildSrtp can make another.
    void Drop() { shared.reset(); }
    // Forgets the settings as well and wipes the key; packets of this direction then pass without
    // SRTP.
    void Clear()
    {
        Drop();
        on = false;
        mki = false;
        mkiValue = 0;
        volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&policy);
        for (size_t i = 0; i < sizeof(policy); ++i) {
            p[i] = 0;
        }
    }
};

// Guards g_srtpOutbound. It is taken with a channel lock held, so code under it must not lock a
// channel.
std::mutex g_srtpRegLock;
// Weak references, so the registry keeps no context alive. BuildSrtp erases expired entries as it
// searches.
std::vector<std::weak_ptr<SrtpShared>> g_srtpOutbound;

// A finished packet waiting for the channel lock to be left, because the transport is not called
// under that lock.
struct Outgoing {
    std::vector<uint8_t> data;
    _ZEB_PACK_TYPE_ENUM kind;
};

// One stream endpoint with its send, receive, SRTP and RTCP state. m guards the fields. Where both
// are needed, sendLock is taken before m, and neither is taken while the engine lock is held;
// another order could deadlock. A pointer from Find can outlive the channel's removal from the
// engine, so a user checks deleted after locking.
struct Channel {
    std::mutex m;
    std::mutex sendLock;  // held while the transport runs; a delete waits on it
    int id = -1;
    uint32_t ssrc = 0;
    bool deleted = false;
    // Changed with both sendLock and m held, so holding either one is enough to read it.
    PFN_ZEB_SEND_TRANSPORT transport = nullptr;
    void *user = nullptr;
    bool rtcpOnly = false;
    bool rtpExt = false;
    bool sending = false;
    bool listening = false;
    bool playing = false;
    int tsFormat = 0;
    // send codec
    bool hasSend = false;
    _ZEB_CODEC_PARAMS_STRU send{};
    OpusEncoder *enc = nullptr;
    int bitrate = 0;
    // Captured samples, already at the codec's rate, that do not fill a packet yet.
    std::vector<int16_t> capBuf;
    // Sequence number and, below, timestamp of the next packet, not of the last one sent.
    uint16_t seq = static_cast<uint16_t>(Random32());
    uint32_t ts = Random32();
    uint32_t packetsSent = 0;
    uint32_t bytesSent = 0;
    // Makes the next report a sender report; BuildRtcp clears it.
    bool sentSinceReport = false;
    // receive codec
    bool hasRecv = false;
    _ZEB_CODEC_PARAMS_STRU recv{};
    std::map<uint32_t, std::unique_ptr<Source>> sources;
    // scales
    float inScale = 1.0f;
    float outScale = 1.0f;
    bool mute = false;
    // redundancy
    int redPt = -1;
    // As the code here reads it: word 0 is 1 for automatic and 0 for manual, words 1 and 2 are the
    // upper and lower bit rate, and word 6 caps the number of redundant blocks.
    _ZEB_NETATE_PARAMS_STRU netate{};
    // Payloads of the last three packets, oldest first; SendRtp takes the redundant blocks from
    // here.
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> history;  // ts, payload
    // SRTP
    SrtpDir srtpSend;
    SrtpDir srtpRecv;
    // RTCP
    uint64_t nextRtcpMs = 0;
    uint32_t rtt = 0;
    uint32_t remoteLoss = 0;  // percent
    // statistics
    LevelMeter capLevel, sndLevel, rcvLevel, playLevel;
    uint32_t capErr = 0;
    uint32_t playErr = 0;
    uint32_t dropped = 0;
    uint32_t rtcpSent = 0;
    uint32_t rtcpRecv = 0;
    uint32_t redRecv = 0;
    uint32_t recovered = 0;
    uint64_t bytesRecv = 0;
    uint32_t packetsRecv = 0;
    // Time and byte counts at the last ZEB_GetChannelStatistics, the base for its bit rates. The
    // first period begins when the channel is made.
    uint64_t statAtMs = NowMs();
    uint64_t statBytesSent = 0;
    uint64_t statBytesRecv = 0;
    Sink sink;

    ~Channel()
    {
        if (enc != nullptr) {
            opus_encoder_destroy(enc);
        }
        srtpSend.Clear();
        srtpRecv.Clear();
    }
};

struct Notification {
    uint32_t type;
    int32_t value;
};

// State of the whole engine. m guards it, apart from the atomics, which the threads read without
// it. stop ends both threads, and qcv wakes the notifier for a queued entry or for stop.
struct Engine {
    std::mutex m;
    bool inited = false;
    std::map<int, std::shared_ptr<Channel>> channels;
    int nextId = 0;
    std::vector<Device> inputs;
    std::vector<Device> outputs;
    std::string selIn;
    std::string selOut;
    uint8_t micVol = 100;
    uint8_t spkVol = 100;
    int micMute = 0;
    int spkMute = 0;
    float micScale = 1.0f;
    float spkScale = 1.0f;
    int ec = 0;
    int nr = 0;
    int agc = 0;
    double tonePhase = 0;
    std::atomic<PFN_ZEB_NOTIFY> notify{nullptr};
    std::thread media;
    std::thread notifier;
    std::atomic<bool> stop{false};
    std::condition_variable qcv;
    std::deque<Notification> queue;
    // Injected failures by function name: a positive count is how many calls are still to fail, a
    // negative one has no end.
    std::map<std::string, int> faults;
    std::string logDir;
    uintptr_t log = 0;
    bool traceOn = false;
};

// Made on first use and not destroyed, so a thread still running at process exit finds it intact.
Engine &E()
{
    static Engine *e = new Engine;
    return *e;
}

// Only under the engine lock, which also guards the log handle.
void ZLog(uint32_t level, const char *func, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Without an open log this does nothing, so callers need no check of their own.
void ZLog(uint32_t level, const char *func, const char *fmt, ...)
{
    uintptr_t h = E().log;
    if (h == 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    Scribo_Outputf(h, "ZEBAudio", level, func, "zeb_audio.cpp", 0, fmt, ap);
    va_end(ap);
}

// Under the engine lock.
bool FaultLocked(const char *fn)
{
    Engine &e = E();
    auto it = e.faults.find(fn);
    if (it == e.faults.end() || it->second == 0) {
        return false;
    }
    // Positive counts run down: 2 fails two calls and then rests at 0, while -1 stays as it is.
    if (it->second > 0) {
        --it->second;
    }
    return true;
}

// Takes the engine lock for the lookup, so calling it with that lock held would deadlock; use
// FaultLocked there.
bool Fault(const char *fn)
{
    std::lock_guard<std::mutex> g(E().m);
    return FaultLocked(fn);
}

// Called with the engine lock held. Delivery happens later on the notifier thread, so a setter can
// post while it still holds the lock. Before ZEB_Init nothing is queued, as no thread would take
// it out.
void PostLocked(uint32_t type, int32_t value)
{
    Engine &e = E();
    if (!e.inited) {
        return;
    }
    e.queue.push_back({type, value});
    e.qcv.notify_one();
}

// Null for an unknown id or an engine that is not initialised. The pointer keeps the memory valid
// after the engine lock is left, even if ZEB_DeleteChannel runs meanwhile, so lock the channel and
// look at deleted before using it.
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

// For functions that do not hold the engine lock yet, since Fault takes it. __func__ is the
// exported function's name, which is the key that ZEB_TestSetFault uses.
#define ZEB_FAULT_POINT()                 \
    do {                                  \
        if (Fault(__func__)) {            \
            return Fail(ZEB_ERR_INJECTED); \
        }                                 \
    } while (0)

// Runs fn on the live channel under its lock; failures set the last error.
template <typename F>
int WithChannel(int id, F fn)
{
    std::shared_ptr<Channel> c = Find(id);
    if (!c) {
        return Fail(E().inited ? ZEB_ERR_NO_CHANNEL : ZEB_ERR_NOT_INIT);
    }
    std::lock_guard<std::mutex> g(c->m);
    if (c->deleted) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    // fn runs with the channel locked, so it must not call anything that locks the same channel. A
    // non-zero result is recorded as the last error, and the caller gets -1.
    int code = fn(*c);
    return code == 0 ? 0 : Fail(code);
}

// Skips absent devices, so a removed one cannot be selected by name.
Device *FindDev(std::vector<Device> &list, const std::string &name)
{
    for (Device &d : list) {
        if (d.present && d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

// The selected device, or the first present one.
Device *Current(std::vector<Device> &list, const std::string &sel)
{
    // sel is left alone when its device is gone, so the engine goes back to it as soon as it is
    // present again.
    Device *d = FindDev(list, sel);
    if (d != nullptr) {
        return d;
    }
    for (Device &x : list) {
        if (x.present) {
            return &x;
        }
    }
    return nullptr;
}

// The rates an Opus encoder accepts. Each divides 48000, on which MediaTick relies when it takes
// every step-th sample.
bool OpusRateOk(int rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Finds needle anywhere in hay, so AAC matches AAC_LD.
bool ContainsNoCase(const char *hay, const char *needle)
{
    std::string h(hay);
    std::string n(needle);
    std::transform(h.begin(), h.end(), h.begin(), ::tolower);
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    return h.find(n) != std::string::npos;
}

// ---- SRTP ----

// libsrtp is one per process and others in it may own its set-up: after
// theirs a second srtp_init fails though the library works, and their
// srtp_shutdown leaves it needing a new one. So a session that cannot be made
// sets the library up and is tried once more.
srtp_err_status_t CreateSrtp(srtp_t *ctx, const srtp_policy_t *pol)
{
    srtp_err_status_t st = srtp_create(ctx, pol);
    if (st != srtp_err_status_ok) {
        (void)srtp_init();
        // A policy that libsrtp refuses fails here as well, and this second status is returned.
        st = srtp_create(ctx, pol);
    }
    return st;
}

// Replay window of every channel context.
constexpr uint32_t kSrtpWindow = 1024;

// A libsrtp policy from a channel's record; it points into this holder, which
// is wiped when it goes.
struct SrtpPolicyHolder {
    srtp_policy_t pol;
    uint8_t key[64];
    uint8_t mkiId = 0;
    srtp_master_key_t mk;
    srtp_master_key_t *keys[1];
    // type asks for a template for any inbound or outbound SSRC, or for the single stream ssrc.
    // pol, mk and keys point at members of this object, which is why copying is deleted: a copy
    // would point into the original. Keep the holder alive until libsrtp has made its stream.
    SrtpPolicyHolder(const _ZEB_SRTP_POLICY_STRU &p, bool mki, uint8_t mkiValue, srtp_ssrc_type_t type,
                     uint32_t ssrc)
    {
        // Cipher and key sizes are fixed; the tag length and the services come from the record.
        // Its low two bits are libsrtp's confidentiality and authentication flags.
        auto fill = [](srtp_crypto_policy_t &c, uint32_t tag, uint32_t services) {
            c.cipher_type = SRTP_AES_ICM_128;
            c.cipher_key_len = SRTP_AES_ICM_128_KEY_LEN_WSALT;
            c.auth_type = SRTP_HMAC_SHA1;
            c.auth_key_len = 20;
            c.auth_tag_len = static_cast<int>(tag);
            c.sec_serv = static_cast<srtp_sec_serv_t>(services & 3u);
        };
        std::memset(&pol, 0, sizeof(pol));
        fill(pol.rtp, p.uiRtpTagLen, p.uiRtpServices);
        fill(pol.rtcp, p.uiRtcpTagLen, p.uiRtcpServices);
        pol.ssrc.type = type;
        pol.ssrc.value = ssrc;
        std::memcpy(key, p.aucKey, sizeof(key));
        mkiId = mkiValue;
        mk = {key, &mkiId, 1};
        keys[0] = &mk;
        // libsrtp takes a key through the list, which carries the MKI, or through the single
        // pointer.
        if (mki) {
            pol.keys = keys;
            pol.num_master_keys = 1;
        } else {
            pol.key = key;
        }
        pol.window_size = kSrtpWindow;
    }
    ~SrtpPolicyHolder()
    {
        volatile uint8_t *vk = key;
        for (size_t i = 0; i < sizeof(key); ++i) {
            vk[i] = 0;
        }
    }
    SrtpPolicyHolder(const SrtpPolicyHolder &) = delete;
    SrtpPolicyHolder &operator=(const SrtpPolicyHolder &) = delete;
};

// Makes the context of one direction from its settings after letting the old one go; it runs again
// when the key or the MKI changes, with the channel locked. A direction that is off succeeds
// without a context. Outbound, a match in SSRC, record and MKI joins the existing context, so the
// packets of both channels draw on one index.
int BuildSrtp(SrtpDir &d, bool outbound, uint32_t ssrc)
{
    d.Drop();
    if (!d.on) {
        return 0;
    }
    const _ZEB_SRTP_POLICY_STRU &p = d.policy;
    // SrtpPolicyHolder builds one fixed suite, so a record describing another would be applied
    // wrongly and is refused. Tags may have 4 or 10 bytes.
    if (p.uiCipherType != 1 || p.uiAuthType != 3 || p.uiKeyLen != SRTP_AES_ICM_128_KEY_LEN_WSALT ||
        p.uiAuthKeyLen != 20 || (p.uiRtpTagLen != 4 && p.uiRtpTagLen != 10) ||
        (p.uiRtcpTagLen != 4 && p.uiRtcpTagLen != 10)) {
        return ZEB_ERR_INVALID_ARG;
    }
    // The context is a template for whatever SSRC libsrtp meets in this direction, so the value 0
    // plays no part.
    SrtpPolicyHolder h(p, d.mki, d.mkiValue, outbound ? ssrc_any_outbound : ssrc_any_inbound, 0);
    const srtp_policy_t &pol = h.pol;
    // Held from the search to the registration, so that two channels set up at the same time
    // cannot both miss and make a context each.
    std::lock_guard<std::mutex> reg(g_srtpRegLock);
    if (outbound) {
        for (auto it = g_srtpOutbound.begin(); it != g_srtpOutbound.end();) {
            std::shared_ptr<SrtpShared> sh = it->lock();
            if (!sh) {
                it = g_srtpOutbound.erase(it);
                continue;
            }
            if (sh->ssrc == ssrc && sh->mki == d.mki && sh->mkiValue == d.mkiValue &&
                std::memcmp(&sh->policy, &p, sizeof(p)) == 0) {
                d.shared = sh;
                break;
            }
            ++it;
        }
    }
    srtp_err_status_t st = srtp_err_status_ok;
    if (!d.shared) {
        std::shared_ptr<SrtpShared> sh = std::make_shared<SrtpShared>();
        st = CreateSrtp(&sh->ctx, &pol);
        if (st == srtp_err_status_ok) {
            sh->ssrc = ssrc;
            sh->policy = p;
            sh->mki = d.mki;
            sh->mkiValue = d.mkiValue;
            d.shared = sh;
            if (outbound) {
                g_srtpOutbound.push_back(sh);
            }
        } else {
            // Keeps the destructor from freeing a context that was not made.
            sh->ctx = nullptr;
        }
    }
    return st == srtp_err_status_ok ? 0 : ZEB_ERR_SRTP;
}

// Most SSRCs a receive context keeps a guard for.
constexpr size_t kMaxGuards = 16;

// The rollover counter libsrtp holds for a stream, the upper part of the packet index; 0 if it
// knows no such stream.
uint32_t StreamRoc(srtp_t ctx, uint32_t ssrc)
{
    uint32_t roc = 0;
    (void)srtp_get_stream_roc(ctx, ssrc, &roc);
    return roc;
}

// Unprotects one received RTP packet in place (sh->m held). A run of failures
// after wild jumps of the stream makes the SSRC's context anew, and the
// packet is tried on it with the counters of the stream's own place: the real
// stream goes on as with a receiver that joined just now.
// What UnprotectRtp did to a context, for the log line written once the
// channel is unlocked.
struct SrtpResume {
    // Both flags can be set for one packet: the stream was rebuilt and the packet then passed.
    bool madeAnew = false;
    bool resumed = false;
    uint32_t ssrc = 0;
    uint32_t roc = 0;
    uint16_t seq = 0;
};

srtp_err_status_t UnprotectRtp(SrtpShared &sh, std::vector<uint8_t> &buf, int *len, SrtpResume &what)
{
    // libsrtp decrypts in place, so another try needs the bytes as they arrived.
    const std::vector<uint8_t> copy(buf.begin(), buf.begin() + *len);
    const int inLen = *len;
    srtp_err_status_t st = srtp_unprotect_mki(sh.ctx, buf.data(), len, sh.mki ? 1 : 0);
    // Too short to hold a sequence number and an SSRC, so there is no guard to consult.
    if (inLen < 12) {
        return st;
    }
    // SRTP leaves the RTP header unencrypted, so both values can be read after a failure too; they
    // are then unproven.
    const uint16_t seq = static_cast<uint16_t>((copy[2] << 8) | copy[3]);
    const uint32_t ssrc = (static_cast<uint32_t>(copy[8]) << 24) | (static_cast<uint32_t>(copy[9]) << 16) |
                          (static_cast<uint32_t>(copy[10]) << 8) | copy[11];
    auto it = sh.guards.find(ssrc);
    if (it == sh.guards.end()) {
        // Only an SSRC that authenticated gets one: forged ones fill nothing.
        if (st != srtp_err_status_ok || sh.guards.size() >= kMaxGuards) {
            return st;
        }
        it = sh.guards.emplace(ssrc, srtpguard::RecvGuard(kSrtpWindow)).first;
    }
    srtpguard::RecvGuard &guard = it->second;
    // The guard hears of good and bad results alike and answers with what to do. The rollover
    // counter is looked up only while the guard has no place for the stream yet.
    srtpguard::RecvGuard::Action act =
        guard.OnResult(static_cast<uint32_t>(st), seq, guard.HasPlace() ? 0 : StreamRoc(sh.ctx, ssrc));
    if (act == srtpguard::RecvGuard::kNone) {
        return st;
    }
    what.ssrc = ssrc;
    what.seq = seq;
    if (act == srtpguard::RecvGuard::kRecreate) {
        (void)srtp_remove_stream(sh.ctx, htonl(ssrc));
        // The removal took the SSRC in network order; the new stream takes it in host order.
        SrtpPolicyHolder h(sh.policy, sh.mki, sh.mkiValue, ssrc_specific, ssrc);
        srtp_err_status_t add = srtp_add_stream(sh.ctx, &h.pol);
        what.madeAnew = true;
        if (add != srtp_err_status_ok) {
            return st;  // the template takes the next packet from ROC 0
        }
    }
    // Up to three rollover counters, tried in the guard's order. The counter is part of what the
    // tag covers, so a wrong guess fails authentication and the next one gets its turn.
    uint32_t rocs[3] = {};
    uint32_t n = guard.ResumeRocs(seq, rocs);
    for (uint32_t i = 0; i < n; ++i) {
        if (srtp_set_stream_roc(sh.ctx, ssrc, rocs[i]) != srtp_err_status_ok) {
            break;
        }
        // A failed try may have changed both the buffer and the length.
        std::memcpy(buf.data(), copy.data(), copy.size());
        *len = inLen;
        st = srtp_unprotect_mki(sh.ctx, buf.data(), len, sh.mki ? 1 : 0);
        if (st == srtp_err_status_ok) {
            (void)guard.OnResult(0, seq, StreamRoc(sh.ctx, ssrc));
            what.resumed = true;
            what.roc = rocs[i];
            return st;
        }
    }
    (void)srtp_set_stream_roc(sh.ctx, ssrc, rocs[0]);
    // No candidate fitted. The first one has been put back as the stream's counter, and the caller
    // gets the last failure.
    return st;
}

// ---- send side (media thread, channel locked) ----

void Finish(Channel &c, std::vector<uint8_t> &pkt, _ZEB_PACK_TYPE_ENUM kind, std::vector<Outgoing> &out)
{
    // Without a context the packet is dropped and counted, not sent in the clear. SendRtp has
    // already moved the sequence number on, so the peer sees a loss.
    if (c.srtpSend.on) {
        std::shared_ptr<SrtpShared> sh = c.srtpSend.shared;
        if (!sh) {
            ++c.dropped;
            return;
        }
        int len = static_cast<int>(pkt.size());
        // libsrtp writes the tag and MKI behind the packet in the same buffer, so it needs the
        // room beforehand; the length it reports cuts the buffer back afterwards.
        pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN + 4);
        std::lock_guard<std::mutex> g(sh->m);
        srtp_err_status_t st =
            kind == ZEB_PACK_RTP ? srtp_protect_mki(sh->ctx, pkt.data(), &len, sh->mki ? 1 : 0, 0)
                                 : srtp_protect_rtcp_mki(sh->ctx, pkt.data(), &len, sh->mki ? 1 : 0, 0);
        if (st != srtp_err_status_ok) {
            ++c.dropped;
            return;
        }
        pkt.resize(static_cast<size_t>(len));
    }
    out.push_back({std::move(pkt), kind});
}

// Redundancy depth for the next packet: 0 sends the plain payload type.
int RedDepth(const Channel &c)
{
    if (c.redPt < 0) {
        return 0;
    }
    // Held to 1..3, the size of the history, so 0 counts as 1.
    int cap = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(c.netate.auiWord[6], 1u), 3u));
    if (c.netate.auiWord[0] == 0) {
        return cap;  // manual: always the full depth
    }
    // Automatic depth follows the loss the peer reports: none below 2 percent, one block below 10,
    // otherwise two. A loss of 12 with a cap of 1 gives 1.
    int d = c.remoteLoss < 2 ? 0 : (c.remoteLoss < 10 ? 1 : 2);
    return std::min(d, cap);
}

// Builds one packet around an encoded payload and moves the counters on. The order matters: the
// header and the block offsets need the timestamp before tsStep is added, and the payload joins
// the history after the blocks are chosen, so a packet does not repeat its own payload. bytesSent
// counts the payload without headers and redundant copies.
void SendRtp(Channel &c, const uint8_t *payload, size_t len, uint32_t tsStep, uint32_t level,
             std::vector<Outgoing> &out)
{
    std::vector<uint8_t> pkt;
    int depth = RedDepth(c);
    // Manual mode uses the RED type even with an empty history; the packet then holds the primary
    // block alone. Automatic mode with depth 0 sends the plain type.
    bool red = c.redPt >= 0 && (depth > 0 || c.netate.auiWord[0] == 0);
    uint8_t pt = static_cast<uint8_t>(red ? c.redPt : c.send.iPayloadType);
    pkt.push_back(static_cast<uint8_t>(0x80 | (c.rtpExt ? 0x10 : 0)));
    pkt.push_back(pt & 0x7F);
    PutU16(pkt, c.seq);
    PutU32(pkt, c.ts);
    PutU32(pkt, c.ssrc);
    if (c.rtpExt) {
        // one-byte header extension (RFC 8285), id 1: audio level (RFC 6464)
        PutU16(pkt, 0xBEDE);
        PutU16(pkt, 1);
        // Level below full scale in dB, 0 for the loudest and 127 for silence: an RMS of 16384
        // gives 6.02, written as 6. Zero is handled apart because its logarithm is not finite.
        double dbov = level == 0 ? 127.0 : -20.0 * std::log10(level / 32767.0);
        uint8_t lv = static_cast<uint8_t>(std::min(127.0, std::max(0.0, dbov)));
        // 0x10 is id 1 with a length field of 0, which means one data byte. The two zero bytes at
        // the end fill the 32-bit word.
        pkt.push_back(0x10);
        // The top bit is the voice flag, set here from an RMS above 300.
        pkt.push_back(static_cast<uint8_t>((level > 300 ? 0x80 : 0) | lv));
        pkt.push_back(0);
        pkt.push_back(0);
    }
    if (red) {
        std::vector<const std::pair<uint32_t, std::vector<uint8_t>> *> blocks;
        for (auto it = c.history.rbegin(); it != c.history.rend() && static_cast<int>(blocks.size()) < depth;
             ++it) {
            uint32_t off = c.ts - it->first;
            // A block header has 14 bits for the offset and 10 for the length. The first payload
            // that does not fit ends the search, so older ones stay out as well.
            if (off > 0x3FFF || it->second.size() > 0x3FF) {
                break;
            }
            // The walk runs from newest to oldest; inserting in front puts the oldest block first
            // on the wire.
            blocks.insert(blocks.begin(), &*it);
        }
        for (auto *b : blocks) {
            uint32_t off = c.ts - b->first;
            size_t bl = b->second.size();
            // Four bytes: a set top bit with the type, then offset and length packed together. An
            // offset of 960 and a length of 80 give 15, 0 and 80 after the type byte.
            pkt.push_back(static_cast<uint8_t>(0x80 | (c.send.iPayloadType & 0x7F)));
            pkt.push_back(static_cast<uint8_t>(off >> 6));
            pkt.push_back(static_cast<uint8_t>(((off & 0x3F) << 2) | ((bl >> 8) & 0x03)));
            pkt.push_back(static_cast<uint8_t>(bl));
        }
        // The cleared top bit marks the last header. It is one byte long, since the primary block
        // has no offset and takes the rest of the packet.
        pkt.push_back(static_cast<uint8_t>(c.send.iPayloadType & 0x7F));
        for (auto *b : blocks) {
            pkt.insert(pkt.end(), b->second.begin(), b->second.end());
        }
    }
    pkt.insert(pkt.end(), payload, payload + len);
    c.history.emplace_back(c.ts, std::vector<uint8_t>(payload, payload + len));
    while (c.history.size() > 3) {
        c.history.pop_front();
    }
    ++c.seq;
    c.ts += tsStep;
    ++c.packetsSent;
    c.bytesSent += static_cast<uint32_t>(len);
    c.sentSinceReport = true;
    Finish(c, pkt, ZEB_PACK_RTP, out);
}

// Builds a compound packet of one report and an SDES with the CNAME. Filling the report blocks
// also closes their loss intervals, so call it just for a report that is to go out.
void BuildRtcp(Channel &c, std::vector<Outgoing> &out)
{
    std::vector<uint8_t> pkt;
    std::vector<Source *> srcs;
    for (auto &kv : c.sources) {
        // A source known from a sender report alone has no sequence numbers to report on. 31 is
        // the most the five-bit count can hold.
        if (kv.second->seqInit && srcs.size() < 31) {
            srcs.push_back(kv.second.get());
        }
    }
    // A channel that sent no RTP since its last report, or is RTCP-only, sends a receiver report.
    bool sr = c.sentSinceReport && !c.rtcpOnly;
    pkt.push_back(static_cast<uint8_t>(0x80 | srcs.size()));
    pkt.push_back(sr ? 200 : 201);
    // RTCP lengths are in words less one. A sender report has 7 words before its blocks and each
    // block has 6, so one source gives 13 words and the field holds 12.
    size_t words = (sr ? 6 : 1) + 6 * srcs.size();
    PutU16(pkt, static_cast<uint16_t>(words));
    PutU32(pkt, c.ssrc);
    if (sr) {
        uint32_t s = 0;
        uint32_t f = 0;
        NtpNow(s, f);
        PutU32(pkt, s);
        PutU32(pkt, f);
        PutU32(pkt, c.ts);
        PutU32(pkt, c.packetsSent);
        PutU32(pkt, c.bytesSent);
    }
    uint64_t now = NowMs();
    for (Source *s : srcs) {
        uint32_t expected = s->Expected();
        // Expected and received since the last report; the unsigned subtraction is correct across
        // a wrap.
        uint32_t expInt = expected - s->expectedPrior;
        uint32_t recInt = s->received - s->receivedPrior;
        s->expectedPrior = expected;
        s->receivedPrior = s->received;
        uint32_t lostInt = expInt > recInt ? expInt - recInt : 0;
        // Loss in 1/256 units: 5 lost of 50 expected give 1280 / 50 = 25. Losing everything would
        // give 256, which does not fit the byte and becomes 255.
        uint8_t fraction = expInt == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (lostInt << 8) / expInt));
        // The field is a signed 24-bit number, and this is its maximum.
        uint32_t cum = std::min<uint32_t>(s->Lost(), 0x7FFFFF);
        PutU32(pkt, s->ssrc);
        PutU32(pkt, (static_cast<uint32_t>(fraction) << 24) | cum);
        PutU32(pkt, s->ExtMax());
        PutU32(pkt, static_cast<uint32_t>(s->jitter));
        PutU32(pkt, s->lastSrMid);
        // Time since that sender report in 1/65536 s: 500 ms become 32768. The peer subtracts it
        // to get the round trip without our holding time.
        uint32_t dlsr = s->lastSrAtMs == 0 ? 0 : static_cast<uint32_t>(((now - s->lastSrAtMs) * 65536u) / 1000u);
        PutU32(pkt, s->lastSrMid == 0 ? 0 : dlsr);
    }
    // SDES with the CNAME
    char cname[32];
    int cl = snprintf(cname, sizeof(cname), "zeb-%08x", c.ssrc);
    size_t sdesStart = pkt.size();
    pkt.push_back(0x81);
    pkt.push_back(202);
    PutU16(pkt, 0);
    PutU32(pkt, c.ssrc);
    pkt.push_back(1);
    pkt.push_back(static_cast<uint8_t>(cl));
    pkt.insert(pkt.end(), cname, cname + cl);
    // The zero byte ends the item list, and more zeros fill the word. With the 12-character name
    // the chunk has 8 + 2 + 12 + 1 = 23 bytes, padded to 24, so the length field becomes 24 / 4 -
    // 1 = 5.
    pkt.push_back(0);
    while ((pkt.size() - sdesStart) % 4 != 0) {
        pkt.push_back(0);
    }
    uint16_t sdesWords = static_cast<uint16_t>((pkt.size() - sdesStart) / 4 - 1);
    pkt[sdesStart + 2] = static_cast<uint8_t>(sdesWords >> 8);
    pkt[sdesStart + 3] = static_cast<uint8_t>(sdesWords);
    c.sentSinceReport = false;
    ++c.rtcpSent;
    Finish(c, pkt, ZEB_PACK_RTCP, out);
}

// ---- playout (media thread, channel locked) ----

void PullSource(Channel &c, Source &s, int16_t *out)
{
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can be.
    int16_t tmp[5760];
    // Decodes or conceals until one tick of samples is there or nothing more can be had. The
    // surplus stays in pcm: a 60 ms packet feeds three ticks, while a 10 ms packet fills half of
    // one.
    while (s.pcm.size() < static_cast<size_t>(kFrame48)) {
        if (!s.playing) {
            // A source starts with two packets in hand as a cushion against late ones; until then
            // the tick gets silence.
            if (s.jb.size() < 2) {
                break;
            }
            s.playing = true;
            s.nextTs = s.jb.begin()->first;
        }
        // An empty buffer is bridged with Opus concealment, which a null packet asks for. Five
        // frames are bridged; the sixth miss stops the source until two packets are there again.
        // nextTs moves along with the concealed time, so a packet that comes late for it is thrown
        // away.
        if (s.jb.empty()) {
            // underrun: conceal a few frames, then wait for data again
            if (++s.plcRun > 5) {
                s.playing = false;
                s.plcRun = 0;
                break;
            }
            int n = opus_decode(s.dec, nullptr, 0, tmp, s.lastFrame, 0);
            if (n > 0) {
                s.pcm.insert(s.pcm.end(), tmp, tmp + n);
                s.nextTs += n;
            } else {
                break;
            }
            continue;
        }
        auto it = s.jb.begin();
        // Its time has been played or concealed already.
        if (it->first < s.nextTs) {
            s.jb.erase(it);
            continue;
        }
        int n;
        if (it->first == s.nextTs) {
            n = opus_decode(s.dec, it->second.data(), static_cast<opus_int32>(it->second.size()), tmp, 5760, 0);
            // Erased before the result is checked, so a bad packet cannot come round again. On an
            // error nextTs stays, and the next round conceals that time.
            s.jb.erase(it);
            if (n < 0) {
                ++c.playErr;
                continue;
            }
            s.lastFrame = n;
            s.plcRun = 0;
        } else {
            // a gap: conceal the missing frame
            n = opus_decode(s.dec, nullptr, 0, tmp, s.lastFrame, 0);
            // If concealment yields nothing the gap is skipped, and the next round decodes the
            // waiting packet.
            if (n <= 0) {
                s.nextTs = it->first;
                continue;
            }
        }
        s.pcm.insert(s.pcm.end(), tmp, tmp + n);
        // A gap closes one frame at a time: with frames of 960, a packet waiting 1920 ahead is
        // reached after two concealed frames.
        s.nextTs += n;
    }
    size_t k = std::min(s.pcm.size(), static_cast<size_t>(kFrame48));
    for (size_t i = 0; i < k; ++i) {
        out[i] = s.pcm.front();
        s.pcm.pop_front();
    }
    // The whole tick must be filled, because MediaTick mixes and measures all of it.
    for (size_t i = k; i < static_cast<size_t>(kFrame48); ++i) {
        out[i] = 0;
    }
}

// ---- receive side (caller's thread) ----

struct BlockNote {
    uint32_t ssrc;
    uint32_t lossPct;
    uint32_t rtt;
    bool hasRtt;
};

// Files one RTP packet, already decrypted, under its source; decoding waits for PullSource. A
// packet that is malformed, has an unexpected type or comes from one SSRC too many is counted as
// dropped, but ZEB_PacketRecvEX still returns success. Runs with the channel locked.
void HandleRtp(Channel &c, const uint8_t *p, size_t n)
{
    zeb::RtpView v;
    if (!zeb::ParseRtp(p, n, v)) {
        ++c.dropped;
        return;
    }
    if (!c.hasRecv) {
        ++c.dropped;
        return;
    }
    std::vector<zeb::RedBlock> blocks;
    // The RED type is the channel's own redPt, the same number it sends with.
    bool isRed = c.redPt >= 0 && v.pt == c.redPt;
    if (isRed) {
        if (!zeb::ParseRed(v.payload, v.payloadLen, blocks)) {
            ++c.dropped;
            return;
        }
        ++c.redRecv;
    } else if (v.pt == c.recv.iPayloadType) {
        // A plain packet becomes a list of one, so the code below handles both forms. The primary
        // block is the last in the list.
        blocks.push_back({v.pt, 0, v.payload, v.payloadLen});
    } else {
        ++c.dropped;
        return;
    }
    if (blocks.back().pt != c.recv.iPayloadType || !ContainsNoCase(c.recv.cCodecName, "opus")) {
        ++c.dropped;  // a payload this engine cannot decode
        return;
    }
    auto it = c.sources.find(v.ssrc);
    if (it == c.sources.end()) {
        // Sources stay for the life of the channel, so the bound covers every SSRC taken in so
        // far, not just the active ones.
        if (c.sources.size() >= kMaxSources) {
            ++c.dropped;
            return;
        }
        it = c.sources.emplace(v.ssrc, std::unique_ptr<Source>(new Source)).first;
        it->second->ssrc = v.ssrc;
    }
    Source &s = *it->second;
    // Made at the first RTP packet; the source itself may be older, from a sender report.
    if (s.dec == nullptr) {
        int err = 0;
        s.dec = opus_decoder_create(kPlayRate, 1, &err);
        if (s.dec == nullptr) {
            ++c.playErr;
            return;
        }
    }
    s.UpdateSeq(v.seq);
    // Arrival in timestamp units, 48 per millisecond, so that it can be compared with the packet's
    // timestamp.
    int64_t arrival = static_cast<int64_t>(NowMs() * (kPlayRate / 1000));
    int64_t transit = arrival - static_cast<int64_t>(v.ts);
    if (s.transitInit) {
        double d = static_cast<double>(std::llabs(transit - s.lastTransit));
        // Running mean with a gain of 1/16: a first change of 960 in transit time raises the
        // jitter from 0 to 60.
        s.jitter += (d - s.jitter) / 16.0;
    }
    s.transitInit = true;
    s.lastTransit = transit;
    ++c.packetsRecv;
    c.bytesRecv += v.payloadLen;
    int64_t ext = s.Unwrap(v.ts);
    const zeb::RedBlock &prim = blocks.back();
    // A packet that comes after its time has counted in the statistics above, but is not stored. A
    // repeated one overwrites its equal.
    if (!s.playing || ext >= s.nextTs) {
        s.jb[ext] = std::vector<uint8_t>(prim.data, prim.data + prim.len);
    }
    // Redundant blocks fill holes. With 960 per packet, a block with offset 960 belongs to the
    // packet just before; if that one is buffered or its time has passed, the block is skipped.
    // recovered counts the blocks that were stored.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        int64_t rts = ext - blocks[i].tsOffset;
        if (blocks[i].len == 0 || blocks[i].pt != c.recv.iPayloadType || s.jb.count(rts) != 0 ||
            (s.playing && rts < s.nextTs)) {
            continue;
        }
        s.jb[rts] = std::vector<uint8_t>(blocks[i].data, blocks[i].data + blocks[i].len);
        ++c.recovered;
    }
    while (s.jb.size() > kMaxJitterEntries) {
        s.jb.erase(s.jb.begin());
    }
    if (s.playing && s.jb.size() > 2 && s.nextTs < s.jb.begin()->first - 5 * kFrame48) {
        s.nextTs = s.jb.begin()->first;  // fell far behind: catch up
    }
}

// Remembers the sender reports and turns each report block into a note on loss and round trip. The
// notes go back to the caller because they can concern another channel, whose lock must not be
// taken while this one is held.
void HandleRtcp(Channel &c, const uint8_t *p, size_t n, std::vector<BlockNote> &notes)
{
    zeb::RtcpInfo info;
    if (!zeb::ParseRtcp(p, n, info)) {
        ++c.dropped;
        return;
    }
    ++c.rtcpRecv;
    for (const zeb::RtcpSenderReport &sr : info.srs) {
        auto it = c.sources.find(sr.sender);
        // The sender report may come before the first RTP packet. The source is then made without
        // a decoder, so the report's time is not lost.
        if (it == c.sources.end() && c.sources.size() < kMaxSources) {
            it = c.sources.emplace(sr.sender, std::unique_ptr<Source>(new Source)).first;
            it->second->ssrc = sr.sender;
        }
        if (it != c.sources.end()) {
            it->second->lastSrMid = sr.ntpMiddle;
            it->second->lastSrAtMs = NowMs();
        }
    }
    uint32_t nowMid = NtpMiddle();
    for (const zeb::RtcpReportBlock &b : info.blocks) {
        // From 1/256 units to whole percent, rounded down: 25 gives 9, and 2 or less gives 0.
        BlockNote note{b.ssrc, (static_cast<uint32_t>(b.fractionLost) * 100u) / 256u, 0, false};
        if (b.lsr != 0) {
            // Now, less the time of our report, less the time the peer held it: the round trip in
            // 1/65536 s. A value of 6554 becomes 100 ms.
            uint32_t d = nowMid - b.lsr - b.dlsr;
            note.rtt = static_cast<uint32_t>((static_cast<uint64_t>(d) * 1000u) >> 16);
            // If the wall clock was set back the difference turns negative and shows as a huge
            // unsigned value; such a round trip is ignored.
            note.hasRtt = d < 0x7FFFFFFFu;
        }
        notes.push_back(note);
    }
}

// ---- the threads ----

void MediaTick(uint64_t now, double &phase)
{
    // One 20 ms step: make the captured frame, then for each channel encode, report and decode
    // under its lock and send after leaving it, and last give the mix to the output device. The
    // list holds shared pointers, so channels can be made or deleted meanwhile.
    Engine &e = E();
    std::vector<std::shared_ptr<Channel>> chans;
    int16_t cap48[kFrame48];
    double micGain;
    double spkGain;
    bool haveIn;
    {
        std::lock_guard<std::mutex> g(e.m);
        for (auto &kv : e.channels) {
            chans.push_back(kv.second);
        }
        Device *in = Current(e.inputs, e.selIn);
        haveIn = in != nullptr;
        uint32_t hz = haveIn ? in->toneHz : 0;
        // Volume and scale multiply: 50 with a scale of 2 gives 1.0. Mute overrides both.
        micGain = e.micMute != 0 ? 0.0 : (e.micVol / 100.0) * e.micScale;
        spkGain = e.spkMute != 0 ? 0.0 : (e.spkVol / 100.0) * e.spkScale;
        for (int i = 0; i < kFrame48; ++i) {
            double v = hz == 0 || !haveIn ? 0.0 : kToneAmplitude * std::sin(phase);
            cap48[i] = Clip(v * micGain);
            // The phase runs on between ticks, and under mute, so the tone has no jump where
            // frames meet.
            phase += 2.0 * M_PI * hz / kPlayRate;
        }
        // Kept within one turn, since a growing phase would lose precision over a long run.
        phase = std::fmod(phase, 2.0 * M_PI);
    }
    std::vector<int32_t> mix(kFrame48, 0);
    bool anyPlay = false;
    for (auto &cp : chans) {
        Channel &c = *cp;
        std::vector<Outgoing> out;
        {
            std::lock_guard<std::mutex> g(c.m);
            if (c.deleted) {
                continue;
            }
            // ZEB_SetSendCodec sets enc and send together, so with an encoder present the rate is
            // a valid Opus rate and the division below is exact.
            if (c.sending && !c.rtcpOnly && c.enc != nullptr && c.transport != nullptr) {
                int rate = c.send.iSampleFreq;
                int step = kPlayRate / rate;
                int16_t frame[kFrame48];
                int k = kFrame48 / step;
                for (int i = 0; i < k; ++i) {
                    // Takes every step-th sample without a filter: at 16 kHz step is 3 and k is
                    // 320.
                    frame[i] = Clip(cap48[i * step] * static_cast<double>(c.inScale));
                }
                if (!haveIn) {
                    ++c.capErr;
                }
                // Measured after the microphone gain but before the channel's own scale and mute.
                c.capLevel.Add(cap48, kFrame48);
                // A muted channel keeps sending encoded silence, so its sequence numbers and
                // timestamps run on.
                if (c.mute) {
                    std::memset(frame, 0, sizeof(frame));
                }
                c.capBuf.insert(c.capBuf.end(), frame, frame + k);
                size_t ps = static_cast<size_t>(c.send.iPacketSize);
                // Packets and ticks are independent: 60 ms packets leave on every third tick, 10
                // ms packets two per tick.
                while (c.capBuf.size() >= ps) {
                    uint8_t enc[1500];
                    uint32_t lv = Rms(c.capBuf.data(), ps);
                    c.sndLevel.Add(c.capBuf.data(), ps);
                    opus_int32 len = opus_encode(c.enc, c.capBuf.data(), static_cast<int>(ps), enc, sizeof(enc));
                    // Removed before the result is checked, so a failing encoder cannot hold the
                    // loop on the same samples.
                    c.capBuf.erase(c.capBuf.begin(), c.capBuf.begin() + static_cast<long>(ps));
                    if (len < 0) {
                        ++c.capErr;
                        continue;
                    }
                    // Format 0 counts at 48 kHz: 320 samples at 16 kHz advance the timestamp by
                    // 320 * 3 = 960. Format 1 advances it by 320.
                    uint32_t tsStep = c.tsFormat == 0 ? static_cast<uint32_t>(ps) * (kPlayRate / rate)
                                                      : static_cast<uint32_t>(ps);
                    SendRtp(c, enc, static_cast<size_t>(len), tsStep, lv, out);
                }
            }
            if ((c.sending || c.listening) && c.transport != nullptr) {
                // 0 means that no report has been scheduled yet.
                if (c.nextRtcpMs == 0) {
                    c.nextRtcpMs = now + kRtcpFirstMs;
                } else if (now >= c.nextRtcpMs) {
                    c.nextRtcpMs = now + kRtcpPeriodMs;
                    BuildRtcp(c, out);
                }
            }
            if (c.playing) {
                // 32 bits wide, so eight full-scale sources add up without overflow and are
                // clipped once, after the channel's scale.
                std::vector<int32_t> chMix(kFrame48, 0);
                int16_t buf[kFrame48];
                for (auto &kv : c.sources) {
                    // Known from a sender report alone, so there is nothing to decode.
                    if (kv.second->dec == nullptr) {
                        continue;
                    }
                    PullSource(c, *kv.second, buf);
                    c.rcvLevel.Add(buf, kFrame48);
                    for (int i = 0; i < kFrame48; ++i) {
                        chMix[i] += buf[i];
                    }
                }
                int16_t played[kFrame48];
                for (int i = 0; i < kFrame48; ++i) {
                    played[i] = Clip(chMix[i] * static_cast<double>(c.outScale));
                    mix[i] += played[i];
                }
                c.playLevel.Add(played, kFrame48);
                c.sink.Push(played, kFrame48);
                anyPlay = true;
            }
        }
        // The channel lock has been left, so the transport may call functions that lock this
        // channel. sendLock takes its place: a delete or a change of transport waits for it.
        // Either may have happened since the packets were built, hence the second look at
        // transport and deleted.
        if (!out.empty()) {
            std::lock_guard<std::mutex> s(c.sendLock);
            if (c.transport != nullptr && !c.deleted) {
                for (Outgoing &o : out) {
                    c.transport(c.user, c.id, o.data.data(), static_cast<int>(o.data.size()), o.kind);
                }
            }
        }
    }
    std::lock_guard<std::mutex> g(e.m);
    Device *outDev = Current(e.outputs, e.selOut);
    // The device's sink starts with the first playout and then runs on with silence, so old sound
    // leaves its ring.
    if (outDev != nullptr && (anyPlay || outDev->sink.frames != 0)) {
        int16_t dev[kFrame48];
        for (int i = 0; i < kFrame48; ++i) {
            // The speaker gain applies to the mix; channel sinks hold the sound before it.
            dev[i] = Clip(mix[i] * spkGain);
        }
        outDev->sink.Push(dev, kFrame48);
    }
}

void MediaThread()
{
    Engine &e = E();
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!e.stop.load()) {
        // Counted from the last deadline, not from now, so the time a tick takes does not add up
        // to a drift.
        next += std::chrono::milliseconds(20);
        if (!g_manualClock.load()) {
            MediaTick(NowMs(), phase);
        }
        auto now = std::chrono::steady_clock::now();
        // With up to 200 ms of delay the ticks run back to back until the schedule is met again.
        if (next < now - std::chrono::milliseconds(200)) {
            next = now;  // a long stall: do not race to catch up
        }
        std::this_thread::sleep_until(next);
    }
}

void NotifierThread()
{
    Engine &e = E();
    std::unique_lock<std::mutex> lk(e.m);
    for (;;) {
        e.qcv.wait(lk, [&] { return e.stop.load() || !e.queue.empty(); });
        // Stop is checked before the queue, so entries still waiting are not delivered.
        if (e.stop.load()) {
            return;
        }
        Notification n = e.queue.front();
        e.queue.pop_front();
        // Unlocked for the callback, which may then call engine functions that take this lock.
        lk.unlock();
        PFN_ZEB_NOTIFY fn = e.notify.load();
        if (fn != nullptr) {
            // pValue points at these locals, so it is valid until the callback returns. Volumes
            // are passed as one byte and mutes as a 32-bit integer; a device change has no value.
            uint8_t vol = static_cast<uint8_t>(n.value);
            int32_t val = n.value;
            _ZEB_NOTIFY_CALLBACK_STRU s;
            s.uiType = n.type;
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

// Called by ZEB_Init, so devices, volumes and mutes of an earlier session do not carry over. With
// an empty selection Current takes the first present device.
void ResetDevices(Engine &e)
{
    e.inputs.clear();
    e.outputs.clear();
    Device mic;
    mic.name = "Built-in Microphone";
    e.inputs.push_back(mic);
    Device spk;
    spk.name = "Built-in Output";
    e.outputs.push_back(spk);
    e.selIn.clear();
    e.selOut.clear();
    e.micVol = 100;
    e.spkVol = 100;
    e.micMute = 0;
    e.spkMute = 0;
    e.micScale = 1.0f;
    e.spkScale = 1.0f;
}

// bitrate is in bit/s and packet in samples at rate: 320 at 16000 Hz are 20 ms.
struct CodecRow {
    const char *name;
    int pt;
    int rate;
    int bitrate;
    int packet;
};
// The AAC_LD row is listed, but ZEB_SetSendCodec answers it with ZEB_ERR_UNSUPPORTED.
const CodecRow kCodecs[] = {
    {"opus", 120, 16000, 30000, 320},
    {"opus", 120, 24000, 31000, 480},
    {"opus", 120, 48000, 48000, 960},
    {"AAC_LD", 121, 48000, 64000, 480},
};
const int kCodecCount = static_cast<int>(sizeof(kCodecs) / sizeof(kCodecs[0]));

// No device is a warning: the count is still written, and the last error is not touched.
int CountDevices(std::vector<Device> &list, u32 *count)
{
    u32 n = 0;
    for (Device &d : list) {
        n += d.present ? 1u : 0u;
    }
    *count = n;
    return n == 0 ? ZEB_WARN_NO_DEVICE : 0;
}

// index counts the present devices, while id is the position in the whole list. If the first of
// two is absent, index 0 names the second and id is 1. A name too long for the buffer is cut.
int EnumDevice(std::vector<Device> &list, u32 index, char *name, u32 size, u32 *id)
{
    u32 k = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].present) {
            continue;
        }
        if (k++ == index) {
            if (name == nullptr || size == 0) {
                return Fail(ZEB_ERR_INVALID_ARG);
            }
            snprintf(name, size, "%s", list[i].name.c_str());
            if (id != nullptr) {
                *id = static_cast<u32>(i);
            }
            return 0;
        }
    }
    return Fail(ZEB_ERR_NO_DEVICE);
}

}  // namespace

// ================= exported =================

extern "C" {

// A null pointer returns -1 without Fail, so the stored code survives. The code belongs to the
// calling thread; failures of other threads do not show.
int ZEB_GetLastError(int *code)
{
    if (code == nullptr) {
        return -1;
    }
    *code = g_lastError;
    return 0;
}

int ZEB_SetSampleTracePoint(const void *trace380)
{
    ZEB_FAULT_POINT();
    if (trace380 == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    u32 words[3];
    // Reads 12 bytes from offset 8, so the caller's block needs at least 20. memcpy puts no demand
    // on its alignment.
    std::memcpy(words, static_cast<const u8 *>(trace380) + 8, sizeof(words));
    std::lock_guard<std::mutex> g(E().m);
    E().traceOn = words[0] != 0 || words[1] != 0 || words[2] != 0;
    return 0;
}

// Sets the state under the lock and starts the threads after leaving it, as both need it. A second
// call without ZEB_Terminate gives ZEB_ERR_STATE.
int ZEB_Init(const _ZEB_INITPARAMS_STRU *params)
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
        char dir[261];
        // The fields in the record need not end in a zero, so each copy has one more byte for it.
        std::memcpy(dir, params->acLogDir, 260);
        dir[260] = '\0';
        e.logDir = dir;
        char dev[33];
        std::memcpy(dev, params->acDeviceName, 32);
        dev[32] = '\0';
        e.selIn = dev;
        e.inited = true;
        // Still true after an earlier ZEB_Terminate; new threads would end at once if it were not
        // reset before they start.
        e.stop.store(false);
        e.queue.clear();
        e.channels.clear();
    }
    e.media = std::thread(MediaThread);
    e.notifier = std::thread(NotifierThread);
    return 0;
}

// Sets stop, waits for the threads, and then takes the state apart. The lock is left for the wait
// because both threads need it before they can see stop and end.
int ZEB_Terminate(void)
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
        // Set under the lock, so the notifier cannot miss it between testing its condition and
        // going to sleep.
        e.stop.store(true);
        e.qcv.notify_all();
    }
    for (std::thread *t : {&e.media, &e.notifier}) {
        if (t->joinable()) {
            // A thread cannot join itself. This is the notifier when called from a notification,
            // or the media thread when called from a transport; it ends at its next look at stop.
            if (t->get_id() == std::this_thread::get_id()) {
                t->detach();  // terminated from a notification
            } else {
                t->join();
            }
        }
    }
    std::map<int, std::shared_ptr<Channel>> gone;
    {
        std::lock_guard<std::mutex> g(e.m);
        // Moved out so that the channels are locked without the engine lock. Marking them deleted
        // turns away callers that still hold a pointer from Find.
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
        kv.second->deleted = true;
    }
    return 0;
}

int ZEB_GetNofCodecs(void)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (FaultLocked("ZEB_GetNofCodecs")) {
        Fail(ZEB_ERR_INJECTED);
        return -1;
    }
    if (!e.inited) {
        Fail(ZEB_ERR_NOT_INIT);
        return -1;
    }
    return kCodecCount;
}

// The notifier loads the pointer without the lock, so a call already under way may still reach the
// old function after this returns. Null ends the delivery.
int ZEB_NotifyCallBack_Register(PFN_ZEB_NOTIFY fn)
{
    ZEB_FAULT_POINT();
    std::lock_guard<std::mutex> g(E().m);
    if (!E().inited) {
        return Fail(ZEB_ERR_NOT_INIT);
    }
    E().notify.store(fn);
    return 0;
}

// Closes the open log before it starts another, so a failed start leaves logging off. Changing the
// level or size therefore means calling this again.
int ZEB_SetLogFile(int level, u32 sizeBytes)
{
    ZEB_FAULT_POINT();
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (!e.inited) {
        return Fail(ZEB_ERR_NOT_INIT);
    }
    if (level < 0 || level > 3 || sizeBytes == 0) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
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
    tagSCRIBO_START_PARAM p = {path.c_str(), sizeBytes, 2, static_cast<u32>(level)};
    e.log = Scribo_StartLog(&p);
    if (e.log == 0) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // The banner goes out at every level the engine allows.
    Scribo_Printf(e.log, "ZEBAudio", 1, __func__, "zeb_audio.cpp", __LINE__, "%s level(%d) size(%u)",
                  kVersion, level, sizeBytes);
    return 0;
}

int ZEB_GetVersion(char *buf, u32 size)
{
    ZEB_FAULT_POINT();
    // The text must fit with its final zero; it is refused, not cut.
    if (buf == nullptr || size <= std::strlen(kVersion)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    snprintf(buf, size, "%s", kVersion);
    return 0;
}

// ---- channels ----

int ZEB_CreateChannel(int *channel, u32 localSsrc)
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
    // Ids count up and are not handed out again after a delete, so an old id finds no channel
    // instead of a newer one.
    c->id = e.nextId++;
    if (e.nextId < 0) {
        e.nextId = 0;
    }
    c->ssrc = localSsrc;
    for (int i = 0; i < ZEB_NETATE_WORDS; ++i) {
        c->netate.auiWord[i] = 0;
    }
    // Starts automatic, with at most one redundant block. The upper bit rate in word 1 is 0 until
    // ZEB_SetSendCodec sets it, and while it is 0 the rate is not adapted.
    c->netate.auiWord[0] = 1;
    c->netate.auiWord[6] = 1;
    e.channels[c->id] = c;
    *channel = c->id;
    ZLog(2, __func__, "channel(%d) ssrc(0x%x)", c->id, localSsrc);
    return 0;
}

// Takes the channel out of the map, so new calls no longer find it, then waits for its locks
// without the engine lock, because a transport still running may need that one. After the return
// the transport is not called again. It must not be called from this channel's own transport,
// which runs under sendLock.
int ZEB_DeleteChannel(int channel)
{
    Engine &e = E();
    std::shared_ptr<Channel> c;
    {
        std::lock_guard<std::mutex> g(e.m);
        if (FaultLocked("ZEB_DeleteChannel")) {
            return Fail(ZEB_ERR_INJECTED);
        }
        auto it = e.channels.find(channel);
        if (it == e.channels.end()) {
            return Fail(e.inited ? ZEB_ERR_NO_CHANNEL : ZEB_ERR_NOT_INIT);
        }
        c = it->second;
        e.channels.erase(it);
        ZLog(2, __func__, "channel(%d)", channel);
    }
    // A send in progress finishes before the channel counts as gone.
    std::lock_guard<std::mutex> s(c->sendLock);
    std::lock_guard<std::mutex> g(c->m);
    c->deleted = true;
    c->transport = nullptr;
    c->srtpSend.Clear();
    c->srtpRecv.Clear();
    return 0;
}

int ZEB_SetSendTransport(int channel, PFN_ZEB_SEND_TRANSPORT fn, void *user)
{
    ZEB_FAULT_POINT();
    std::shared_ptr<Channel> c = Find(channel);
    if (!c) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    // Waits for a send in progress, so after the return the old function and its user pointer are
    // out of use. For the same reason a transport must not call this on its own channel.
    std::lock_guard<std::mutex> s(c->sendLock);
    std::lock_guard<std::mutex> g(c->m);
    c->transport = fn;
    c->user = user;
    return 0;
}

// Decrypts a copy of the packet and files it under the channel lock, then hands report results to
// the channels they concern. Success means the packet was taken in; one that cannot be parsed or
// decoded shows in the dropped count.
int ZEB_PacketRecvEX(int channel, const void *data, int length, int isRtcp)
{
    if (data == nullptr || length <= 0 || length > 4096) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::shared_ptr<Channel> c = Find(channel);
    if (!c) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    std::vector<BlockNote> notes;
    uint32_t own = 0;
    // Logged after the channel lock is left, on every way out.
    struct ResumeLog {
        SrtpResume r;
        int channel;
        ~ResumeLog()
        {
            if (!r.madeAnew && !r.resumed) {
                return;
            }
            std::lock_guard<std::mutex> e(E().m);
            if (r.madeAnew) {
                ZLog(1, "ZEB_PacketRecvEX", "channel(%d) srtp ssrc(0x%x) made anew after %u failures past a jump",
                     channel, r.ssrc, srtpguard::kResetRun);
            }
            if (r.resumed) {
                ZLog(2, "ZEB_PacketRecvEX", "channel(%d) srtp ssrc(0x%x) resumed at roc(%u) sn(%u)", channel, r.ssrc,
                     r.roc, static_cast<uint32_t>(r.seq));
            }
        }
    } resumeLog{{}, channel};
    SrtpResume &resume = resumeLog.r;
    {
        std::lock_guard<std::mutex> g(c->m);
        if (c->deleted) {
            return Fail(ZEB_ERR_NO_CHANNEL);
        }
        if (!c->listening) {
            return Fail(ZEB_ERR_STATE);
        }
        std::vector<uint8_t> buf(static_cast<const uint8_t *>(data),
                                 static_cast<const uint8_t *>(data) + length);
        if (c->srtpRecv.on) {
            int len = length;
            // Begins as a failure, so a direction that is on without a context refuses the packet.
            srtp_err_status_t st = srtp_err_status_fail;
            std::shared_ptr<SrtpShared> sh = c->srtpRecv.shared;
            if (sh) {
                std::lock_guard<std::mutex> g(sh->m);
                st = isRtcp != 0 ? srtp_unprotect_rtcp_mki(sh->ctx, buf.data(), &len, sh->mki ? 1 : 0)
                                 : UnprotectRtp(*sh, buf, &len, resume);
            }
            if (st != srtp_err_status_ok) {
                ++c->dropped;
                return Fail(ZEB_ERR_SRTP);
            }
            buf.resize(static_cast<size_t>(len));
        }
        if (isRtcp != 0) {
            HandleRtcp(*c, buf.data(), buf.size(), notes);
        } else {
            HandleRtp(*c, buf.data(), buf.size());
        }
        own = c->ssrc;
    }
    (void)own;
    // Report blocks about a local SSRC belong to the channel that sends RTP
    // under it, whichever channel the report arrived on.
    for (const BlockNote &n : notes) {
        // The receiving channel's lock has been left: that channel can be in this list too, and
        // locking it twice would deadlock. The list is a copy, so the engine lock is not held
        // together with a channel's.
        std::vector<std::shared_ptr<Channel>> all;
        {
            std::lock_guard<std::mutex> g(E().m);
            for (auto &kv : E().channels) {
                all.push_back(kv.second);
            }
        }
        for (auto &t : all) {
            std::lock_guard<std::mutex> g(t->m);
            if (!t->deleted && t->ssrc == n.ssrc && !t->rtcpOnly && t->hasSend) {
                t->remoteLoss = n.lossPct;
                if (n.hasRtt) {
                    t->rtt = n.rtt;
                }
                // automatic adaptation of the bit rate within NetATE bounds
                if (t->netate.auiWord[0] == 1 && t->enc != nullptr && t->netate.auiWord[1] != 0) {
                    int lo = static_cast<int>(t->netate.auiWord[2]);
                    int hi = static_cast<int>(t->netate.auiWord[1]);
                    int br = t->bitrate;
                    // Down by a tenth above 5 percent loss, up by a twentieth at 0, otherwise
                    // unchanged: 30000 falls to 27000 and then rises to 28350.
                    br = n.lossPct > 5 ? br * 9 / 10 : (n.lossPct < 1 ? br + br / 20 : br);
                    // The lower bound is applied last, so it wins if it is set above the upper
                    // one.
                    br = std::max(lo, std::min(hi, br));
                    if (br != t->bitrate && br > 0) {
                        t->bitrate = br;
                        opus_encoder_ctl(t->enc, OPUS_SET_BITRATE(br));
                    }
                }
            }
        }
    }
    return 0;
}

// An RTCP-only channel encodes nothing, sends receiver reports and is passed over when report
// blocks are handed out.
int ZEB_SetChannelDataType(int channel, int rtcpOnly)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.rtcpOnly = rtcpOnly != 0;
        return 0;
    });
}

// From the next packet on, each one grows by 8 bytes: the extension head and one word with the
// audio level.
int ZEB_EnableRtpExtension(int channel, int enable)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.rtpExt = enable != 0;
        return 0;
    });
}

int ZEB_StartSend(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        // Media needs an encoder; RTCP alone does not.
        if (!c.rtcpOnly && !c.hasSend) {
            return ZEB_ERR_CODEC;
        }
        c.sending = true;
        return 0;
    });
}

// Samples short of a packet stay in capBuf and begin the first packet after a restart.
int ZEB_StopSend(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.sending = false;
        return 0;
    });
}

// Also starts the reports. RTP is counted as dropped until ZEB_SetRecvPayloadType has named the
// codec.
int ZEB_StartListen(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.listening = true;
        return 0;
    });
}

// New packets then fail with ZEB_ERR_STATE, while those already buffered still play.
int ZEB_StopListen(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.listening = false;
        return 0;
    });
}

int ZEB_StartPlayout(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.playing = true;
        return 0;
    });
}

// Sources keep their buffers. If packets go on arriving, the oldest are pushed out beyond the
// limit.
int ZEB_StopPlayout(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.playing = false;
        return 0;
    });
}

// ---- codecs ----

int ZEB_GetCodecInfor(int index, _ZEB_CODEC_PARAMS_STRU *codec, _ZEB_ENCODE_MODE_STRU *mode)
{
    ZEB_FAULT_POINT();
    if (codec == nullptr || index < 0 || index >= kCodecCount) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    {
        std::lock_guard<std::mutex> g(E().m);
        if (!E().inited) {
            return Fail(ZEB_ERR_NOT_INIT);
        }
    }
    const CodecRow &r = kCodecs[index];
    std::memset(codec, 0, sizeof(*codec));
    snprintf(codec->cCodecName, sizeof(codec->cCodecName), "%s", r.name);
    codec->iPayloadType = r.pt;
    codec->iSampleFreq = r.rate;
    codec->iChannels = 1;
    codec->iRate = r.bitrate;
    codec->iPacketSize = r.packet;
    // ZEB_SetSendCodec takes 0 as its default of 5, so this record can be passed on unchanged.
    codec->eComplexity = 0;
    if (mode != nullptr) {
        mode->iVadFlag = 0;
        mode->iHpfFlag = 1;
    }
    return 0;
}

int ZEB_SetSendCodec(int channel, const _ZEB_CODEC_PARAMS_STRU *codec, const _ZEB_ENCODE_MODE_STRU *mode)
{
    ZEB_FAULT_POINT();
    (void)mode;
    if (codec == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    _ZEB_CODEC_PARAMS_STRU k = *codec;
    // The caller's name may fill the field without a final zero.
    k.cCodecName[sizeof(k.cCodecName) - 1] = '\0';
    return WithChannel(channel, [&](Channel &c) {
        if (ContainsNoCase(k.cCodecName, "AAC")) {
            return ZEB_ERR_UNSUPPORTED;  // no AAC-LD encoder in this engine
        }
        if (!ContainsNoCase(k.cCodecName, "opus") || !OpusRateOk(k.iSampleFreq) || k.iChannels != 1 ||
            k.iPayloadType < 0 || k.iPayloadType > 127) {
            return ZEB_ERR_CODEC;
        }
        // The packet length in units of 10 ms; 10, 20, 40 and 60 ms are accepted. 320 samples at
        // 16000 Hz give 2, while 400 leave a remainder and are refused.
        int ms10 = k.iPacketSize * 100 / k.iSampleFreq;  // tenths of a frame unit: 10 ms = 1
        if (k.iPacketSize <= 0 || k.iPacketSize * 100 % k.iSampleFreq != 0 ||
            !(ms10 == 1 || ms10 == 2 || ms10 == 4 || ms10 == 6)) {
            return ZEB_ERR_CODEC;
        }
        int err = 0;
        // The new encoder is made before the old one goes, so a failure leaves the channel as it
        // was.
        OpusEncoder *enc = opus_encoder_create(k.iSampleFreq, 1, OPUS_APPLICATION_VOIP, &err);
        if (enc == nullptr) {
            return ZEB_ERR_CODEC;
        }
        int br = k.iRate > 0 ? k.iRate : 30000;
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(br));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(k.eComplexity > 0 && k.eComplexity <= 10 ? k.eComplexity : 5));
        if (c.enc != nullptr) {
            opus_encoder_destroy(c.enc);
        }
        c.enc = enc;
        c.bitrate = br;
        c.send = k;
        c.hasSend = true;
        // Leftover samples are at the old rate and must not enter the new encoder.
        c.capBuf.clear();
        // The chosen rate becomes the upper bound and half of it the lower. At 16000 Hz words 4
        // and 5 become 960 and 320 samples, 60 and 20 ms. Earlier values in these words are lost.
        c.netate.auiWord[1] = static_cast<u32>(br);
        c.netate.auiWord[2] = static_cast<u32>(br / 2);
        c.netate.auiWord[3] = static_cast<u32>(br * 2);
        c.netate.auiWord[4] = static_cast<u32>(k.iSampleFreq * 60 / 1000);
        c.netate.auiWord[5] = static_cast<u32>(k.iSampleFreq * 20 / 1000);
        return 0;
    });
}

// The name is not checked here; HandleRtp drops the packets if it does not contain opus.
int ZEB_SetRecvPayloadType(int channel, const _ZEB_CODEC_PARAMS_STRU *codec)
{
    ZEB_FAULT_POINT();
    if (codec == nullptr || codec->iPayloadType < 0 || codec->iPayloadType > 127) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    _ZEB_CODEC_PARAMS_STRU k = *codec;
    k.cCodecName[sizeof(k.cCodecName) - 1] = '\0';
    return WithChannel(channel, [&](Channel &c) {
        c.recv = k;
        c.hasRecv = true;
        return 0;
    });
}

// Applies to sending. The receive side reckons in 48 kHz units, as format 0 does.
int ZEB_SetRTPTimeStampFormat(int channel, int format)
{
    ZEB_FAULT_POINT();
    if (format != 0 && format != 1) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.tsFormat = format;
        return 0;
    });
}

// ---- SRTP ----

static int EnableSrtpDir(int channel, const _ZEB_SRTP_POLICY_STRU *policy, bool send)
{
    if (policy == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        // Stored first, because BuildSrtp reads the settings from d. If it fails, the direction is
        // cleared, including an MKI set before.
        d.policy = *policy;
        d.on = true;
        int code = BuildSrtp(d, send, c.ssrc);
        if (code != 0) {
            d.Clear();
        }
        return code;
    });
}

// Can come before or after the key: with SRTP off the value is just kept for the later build, with
// it on the context is rebuilt at once.
static int SetMkiDir(int channel, const _ZEB_SRTP_MKI_STRU *mki, bool send)
{
    if (mki == nullptr || mki->uiMkiLen > 1) {
        return Fail(ZEB_ERR_INVALID_ARG);  // one MKI byte at most
    }
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        d.mki = mki->uiMkiLen == 1;
        d.mkiValue = d.mki ? mki->ucMkiValue : 0;
        return BuildSrtp(d, send, c.ssrc);
    });
}

// Taking away the MKI alone rebuilds the context with the same key; otherwise the whole direction
// is cleared and its key wiped.
static int DisableSrtpDir(int channel, bool send, bool mkiOnly)
{
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        if (mkiOnly) {
            d.mki = false;
            d.mkiValue = 0;
            return BuildSrtp(d, send, c.ssrc);
        }
        d.Clear();
        return 0;
    });
}

int ZEB_EnableSRTPSend(int channel, const _ZEB_SRTP_POLICY_STRU *policy)
{
    ZEB_FAULT_POINT();
    return EnableSrtpDir(channel, policy, true);
}

int ZEB_EnableSRTPReceive(int channel, const _ZEB_SRTP_POLICY_STRU *policy)
{
    ZEB_FAULT_POINT();
    return EnableSrtpDir(channel, policy, false);
}

int ZEB_EnableSRTPSendMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki)
{
    ZEB_FAULT_POINT();
    return SetMkiDir(channel, mki, true);
}

int ZEB_EnableSRTPRecvMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki)
{
    ZEB_FAULT_POINT();
    return SetMkiDir(channel, mki, false);
}

int ZEB_DisableSRTPSend(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, true, false);
}

int ZEB_DisableSRTPReceive(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, false, false);
}

int ZEB_DisableSRTPSendMKI(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, true, true);
}

int ZEB_DisableSRTPRecvMKI(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, false, true);
}

// ---- redundancy ----

int ZEB_SetRedundancyPT(int channel, int payloadType)
{
    ZEB_FAULT_POINT();
    // The dynamic payload types. SendRtp writes the number, and HandleRtp takes packets with it as
    // RED.
    if (payloadType < 96 || payloadType > 127) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.redPt = payloadType;
        return 0;
    });
}

int ZEB_GetNetATEParams(int channel, _ZEB_NETATE_PARAMS_STRU *params)
{
    ZEB_FAULT_POINT();
    if (params == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        *params = c.netate;
        return 0;
    });
}

// Replaces all words, so read them with ZEB_GetNetATEParams to change one. ZEB_SetSendCodec
// overwrites words 1 to 5, so call this after it.
int ZEB_SetNetATEParams(int channel, const _ZEB_NETATE_PARAMS_STRU *params)
{
    ZEB_FAULT_POINT();
    if (params == nullptr || params->auiWord[0] > 1) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.netate = *params;
        return 0;
    });
}

// ---- devices, volumes ----

#define ZEB_ENGINE_LOCKED()                      \
    Engine &e = E();                             \
    std::lock_guard<std::mutex> lock_(e.m);      \
    if (FaultLocked(__func__)) {                 \
        return Fail(ZEB_ERR_INJECTED);           \
    }                                            \
    if (!e.inited) {                             \
        return Fail(ZEB_ERR_NOT_INIT);           \
    }

int ZEB_GetInputDeviceNum(u32 *count)
{
    ZEB_ENGINE_LOCKED();
    if (count == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return CountDevices(e.inputs, count);
}

int ZEB_GetOutputDeviceNum(u32 *count)
{
    ZEB_ENGINE_LOCKED();
    if (count == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return CountDevices(e.outputs, count);
}

int ZEB_EnumInputDevices(u32 index, char *name, u32 size, u32 *id)
{
    ZEB_ENGINE_LOCKED();
    return EnumDevice(e.inputs, index, name, size, id);
}

int ZEB_EnumOutputDevices(u32 index, char *name, u32 size, u32 *id)
{
    ZEB_ENGINE_LOCKED();
    return EnumDevice(e.outputs, index, name, size, id);
}

// The device must be present now; if it goes away later, Current falls back to another.
int ZEB_SetInputDevices(const char *name)
{
    ZEB_ENGINE_LOCKED();
    if (name == nullptr || FindDev(e.inputs, name) == nullptr) {
        return Fail(ZEB_ERR_NO_DEVICE);
    }
    e.selIn = name;
    return 0;
}

int ZEB_SetOutputDevices(const char *name)
{
    ZEB_ENGINE_LOCKED();
    if (name == nullptr || FindDev(e.outputs, name) == nullptr) {
        return Fail(ZEB_ERR_NO_DEVICE);
    }
    e.selOut = name;
    return 0;
}

// Posts on a change alone, so a callback that sets the same value again does not keep
// notifications going round.
int ZEB_SetMicVolume(u8 volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume > 100) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    if (volume != e.micVol) {
        e.micVol = volume;
        PostLocked(ZEB_MIC_VOLUME_NOTIFY, volume);
    }
    return 0;
}

int ZEB_GetMicVolume(u8 *volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *volume = e.micVol;
    return 0;
}

int ZEB_SetSpeakerVolume(u8 volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume > 100) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    if (volume != e.spkVol) {
        e.spkVol = volume;
        PostLocked(ZEB_SPEAKER_VOLUME_NOTIFY, volume);
    }
    return 0;
}

int ZEB_GetSpeakerVolume(u8 *volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *volume = e.spkVol;
    return 0;
}

int ZEB_SetMicMute(int mute)
{
    ZEB_ENGINE_LOCKED();
    // Reduced to 0 or 1 first, so going from 1 to 5 is no change and posts nothing.
    int m = mute != 0 ? 1 : 0;
    if (m != e.micMute) {
        e.micMute = m;
        PostLocked(ZEB_MIC_MUTE_NOTIFY, m);
    }
    return 0;
}

int ZEB_GetMicMute(int *mute)
{
    ZEB_ENGINE_LOCKED();
    if (mute == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *mute = e.micMute;
    return 0;
}

int ZEB_SetSpeakerMute(int mute)
{
    ZEB_ENGINE_LOCKED();
    int m = mute != 0 ? 1 : 0;
    if (m != e.spkMute) {
        e.spkMute = m;
        PostLocked(ZEB_SPEAKER_MUTE_NOTIFY, m);
    }
    return 0;
}

int ZEB_GetSpeakerMute(int *mute)
{
    ZEB_ENGINE_LOCKED();
    if (mute == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *mute = e.spkMute;
    return 0;
}

int ZEB_SetMicVolumeScale(float scale)
{
    ZEB_ENGINE_LOCKED();
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    e.micScale = scale;
    return 0;
}

int ZEB_GetMicVolumeScale(float *scale)
{
    ZEB_ENGINE_LOCKED();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *scale = e.micScale;
    return 0;
}

int ZEB_SetSpeakerVolumeScale(float scale)
{
    ZEB_ENGINE_LOCKED();
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    e.spkScale = scale;
    return 0;
}

int ZEB_GetSpeakerVolumeScale(float *scale)
{
    ZEB_ENGINE_LOCKED();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *scale = e.spkScale;
    return 0;
}

int ZEB_SetECStatus(int mode)
{
    ZEB_ENGINE_LOCKED();
    e.ec = mode;
    return 0;
}

int ZEB_SetNRStatus(int mode)
{
    ZEB_ENGINE_LOCKED();
    e.nr = mode;
    return 0;
}

int ZEB_SetAGCStatus(int enable)
{
    ZEB_ENGINE_LOCKED();
    e.agc = enable != 0 ? 1 : 0;
    return 0;
}

int ZEB_SetChannelInputVolumeScale(int channel, float scale)
{
    ZEB_FAULT_POINT();
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.inScale = scale;
        return 0;
    });
}

int ZEB_GetChannelInputVolumeScale(int channel, float *scale)
{
    ZEB_FAULT_POINT();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        *scale = c.inScale;
        return 0;
    });
}

int ZEB_SetChannelOutputVolumeScale(int channel, float scale)
{
    ZEB_FAULT_POINT();
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        // Scales what the channel adds to the mix; its own sink and play level follow it too.
        c.outScale = scale;
        return 0;
    });
}

int ZEB_SetChannelMute(int channel, int mute)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.mute = mute != 0;
        return 0;
    });
}

// Levels, bit rates and the receive loss rate cover the time since the previous call and are reset
// here, so two pollers would split them. The other counts run from the channel's creation, except
// that a source's loss starts anew when its sequence restarts.
int ZEB_GetChannelStatistics(int channel, _ZEB_CHANNEL_STATISTICS_STRU *report)
{
    ZEB_FAULT_POINT();
    if (report == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        std::memset(report, 0, sizeof(*report));
        uint64_t now = NowMs();
        // At least 1, so two calls within one millisecond do not divide by zero.
        uint64_t ms = std::max<uint64_t>(1, now - c.statAtMs);
        c.capLevel.Take(report->uiCapVEL, report->uiCapNEL);
        c.sndLevel.Take(report->uiSndVEL, report->uiSndNEL);
        c.rcvLevel.Take(report->uiRcvVEL, report->uiRcvNEL);
        c.playLevel.Take(report->uiPlayVEL, report->uiPlayNEL);
        report->uiCapErrNum = c.capErr;
        report->uiPlayErrNum = c.playErr;
        // Bits per millisecond are kbit/s: 3750 bytes in 1000 ms give 30.
        report->uiSndBitRate = static_cast<u32>(((c.bytesSent - c.statBytesSent) * 8u) / ms);
        report->uiRcvBitRate = static_cast<u32>(((c.bytesRecv - c.statBytesRecv) * 8u) / ms);
        c.statBytesSent = c.bytesSent;
        c.statBytesRecv = c.bytesRecv;
        c.statAtMs = now;
        report->uiRTT = c.rtt;
        report->uiBytesSent = c.bytesSent;
        report->uiPacketsSent = c.packetsSent;
        report->uiLossFromRtcp = c.remoteLoss;
        report->uiBytesReceived = static_cast<u32>(c.bytesRecv);
        report->uiPacketsReceived = c.packetsRecv;
        uint32_t expInt = 0;
        uint32_t recInt = 0;
        for (auto &kv : c.sources) {
            Source &s = *kv.second;
            if (!s.seqInit) {
                continue;
            }
            report->uiPacketsLost += s.Lost();
            // The worst of the sources, in timestamp units of 1/48000 s and not in milliseconds.
            report->uiJitter = std::max(report->uiJitter, static_cast<u32>(s.jitter));
            expInt += s.Expected() - s.statExpectedPrior;
            recInt += s.received - s.statReceivedPrior;
            s.statExpectedPrior = s.Expected();
            s.statReceivedPrior = s.received;
        }
        // Duplicates can make more packets arrive than expected, which counts as no loss. With 200
        // expected and 190 received the rate is 5 percent.
        report->uiRcvLossRate = expInt == 0 || recInt >= expInt ? 0 : ((expInt - recInt) * 100u) / expInt;
        report->uiPacketsDropped = c.dropped;
        report->uiRtcpSent = c.rtcpSent;
        report->uiRtcpReceived = c.rtcpRecv;
        report->uiRedPacketsReceived = c.redRecv;
        report->uiRecoveredFrames = c.recovered;
        return 0;
    });
}

// ---- test hooks ----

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
    // The search covers absent devices too, so a device comes back in its old place with its tone
    // and sink. An unknown name is appended with the default tone, and cannot be removed.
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

// A null name sets every input, present or not; 0 Hz makes silence.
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

// A null name means the output in use now, while a given name also finds an absent device.
int ZEB_TestGetOutputSink(const char *device, ZEB_TEST_SINK_STRU *sink)
{
    Engine &e = E();
    if (sink == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::lock_guard<std::mutex> g(e.m);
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

// A positive count fails that many of the next calls, a negative one goes on until it is changed,
// and 0 ends it. It works before ZEB_Init, so that ZEB_Init itself can be made to fail.
int ZEB_TestSetFault(const char *function, int count)
{
    if (function == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    std::lock_guard<std::mutex> g(E().m);
    if (count == 0) {
        E().faults.erase(function);
    } else {
        E().faults[function] = count;
    }
    return 0;
}

// 65535, for example, puts the sequence wrap right after the next packet.
int ZEB_TestSetNextSeq(int channel, u16 seq)
{
    return WithChannel(channel, [&](Channel &c) {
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
        // Starts from the present time, so running intervals do not jump, and is stored before the
        // flag, so NowMs does not show an old value. Repeating the call while the clock is on
        // changes nothing.
        g_manualMs.store(NowMs());
    }
    g_manualClock.store(on != 0);
    return 0;
}

// Runs the due ticks before it returns, so transports are called on this thread. A transport must
// not call it, since tickLock is held. Time short of a tick is kept: 30 ms run one tick and leave
// 10, and another 10 run the next.
int ZEB_TestAdvance(u32 ms)
{
    if (!g_manualClock.load()) {
        return Fail(ZEB_ERR_STATE);
    }
    static std::mutex tickLock;  // one manual tick at a time
    static double phase = 0;
    static u64 pending = 0;      // time advanced short of the next tick
    std::lock_guard<std::mutex> g(tickLock);
    pending += ms;
    while (pending >= 20) {
        pending -= 20;
        // The clock moves before each tick, so code that calls NowMs during the tick sees the same
        // time that the tick was given.
        MediaTick(g_manualMs.fetch_add(20) + 20, phase);
    }
    return 0;
}

}  // extern "C"
