// The audio engine's shared state and the functions its rooms offer each
// other: the engine (threads, ticks, notifications, faults), send, receive,
// RTCP and the bit-rate policy, devices, codecs, statistics.
#ifndef ZEB_AUDIO_INTERNAL_H
#define ZEB_AUDIO_INTERNAL_H

#include <opus/opus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zeb_audio.h"
#include "zeb_audio_clock.h"
#include "zeb_audio_jitter.h"
#include "zeb_audio_samples.h"
#include "zeb_audio_srtp.h"

namespace zeb_audio {

const size_t kMaxChannels = 32;
const size_t kMaxSources = 8;  // received SSRCs per channel
const uint32_t kRtcpFirstMs = 1000;
const uint32_t kRtcpPeriodMs = 5000;
extern const char *const kVersion;

// The last failure of the calling thread: the caller asks right after.
extern thread_local int g_lastError;

inline int Fail(int code)
{
    g_lastError = code;
    return -1;
}

uint32_t Random32();
bool ContainsNoCase(const char *hay, const char *needle);

struct Device {
    std::string name;
    uint32_t toneHz = 440;
    bool present = true;
    Sink sink;
};

struct Outgoing {
    std::vector<uint8_t> data;
    _ZEB_PACK_TYPE_ENUM kind;
};

struct Channel {
    std::mutex m;
    std::mutex sendLock;  // held while the transport runs; a delete waits on it
    int id = -1;
    uint32_t ssrc = 0;
    bool deleted = false;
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
    std::vector<int16_t> capBuf;
    uint16_t seq = static_cast<uint16_t>(Random32());
    uint32_t ts = Random32();
    uint32_t packetsSent = 0;
    uint32_t bytesSent = 0;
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
    _ZEB_NETATE_PARAMS_STRU netate{};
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
    std::atomic<PFN_ZEB_NOTIFY> notify{nullptr};
    std::thread media;
    std::thread notifier;
    std::atomic<bool> stop{false};
    std::condition_variable qcv;
    std::deque<Notification> queue;
    std::map<std::string, int> faults;
    std::string logDir;
    uintptr_t log = 0;
    bool traceOn = false;
};

// ---- engine (zeb_audio_engine.cpp) ----
// The one engine of the process; it outlives every unload.
Engine &E();
// Only under the engine lock, which also guards the log handle.
void ZLog(uint32_t level, const char *func, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The file and banner line the engine's log lines carry.
extern const char *const kLogFile;
bool FaultLocked(const char *fn);  // under the engine lock
bool Fault(const char *fn);
void PostLocked(uint32_t type, int32_t value);  // under the engine lock
std::shared_ptr<Channel> Find(int id);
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
    int code = fn(*c);
    return code == 0 ? 0 : Fail(code);
}
// One 20 ms tick at `now`: capture, send, RTCP, playout. The tone phase
// belongs to the thread that ticks.
void MediaTick(uint64_t now, uint32_t &tonePhase);
int EngineInit(const _ZEB_INITPARAMS_STRU *params);
int EngineTerminate();
int EngineCreateChannel(int *channel, uint32_t localSsrc);
int EngineDeleteChannel(int channel);
int EngineSetLogFile(int level, uint32_t sizeBytes);

// ---- send (zeb_audio_send.cpp), channel locked ----
// Captures the tick's 48 kHz frame into the channel, encodes and packetizes
// what is due. capSq: the frame's sum of squares.
void CaptureAndSend(Channel &c, const int16_t *cap48, double capSq, bool haveIn, std::vector<Outgoing> &out);
// SRTP (if on) and into the outgoing list.
void Finish(Channel &c, std::vector<uint8_t> &pkt, _ZEB_PACK_TYPE_ENUM kind, std::vector<Outgoing> &out);
// Hands what a tick made to the transport, outside the channel lock.
void Transmit(Channel &c, std::vector<Outgoing> &out);

// ---- RTCP (zeb_audio_rtcp.cpp), channel locked ----
struct BlockNote {
    uint32_t ssrc;
    uint32_t lossPct;
    uint32_t rtt;
    bool hasRtt;
};
// Sends a report when one is due.
void RtcpTick(Channel &c, uint64_t now, std::vector<Outgoing> &out);
void HandleRtcp(Channel &c, const uint8_t *p, size_t n, std::vector<BlockNote> &notes);
// Report blocks about a local SSRC belong to the channel that sends RTP under
// it, whichever channel the report arrived on; they move its bit rate.
void ApplyReportBlocks(const std::vector<BlockNote> &notes);

// ---- receive (zeb_audio_receive.cpp) ----
int ReceivePacket(int channel, const void *data, int length, int isRtcp);
// Playout of the channel's sources into one frame (channel locked).
void PlayChannel(Channel &c, int32_t *mix);

// ---- devices (zeb_audio_devices.cpp), engine locked ----
void ResetDevices(Engine &e);
Device *FindDev(std::vector<Device> &list, const std::string &name);
// The selected device, or the first present one.
Device *Current(std::vector<Device> &list, const std::string &sel);
int CountDevices(std::vector<Device> &list, u32 *count);
int EnumDevice(std::vector<Device> &list, u32 index, char *name, u32 size, u32 *id);

// ---- codecs (zeb_audio_codecs.cpp) ----
extern const int kCodecCount;
int CodecInfo(int index, _ZEB_CODEC_PARAMS_STRU *codec, _ZEB_ENCODE_MODE_STRU *mode);
int SetSendCodec(Channel &c, const _ZEB_CODEC_PARAMS_STRU &k);

// ---- statistics (zeb_audio_stats.cpp), channel locked ----
void TakeStatistics(Channel &c, _ZEB_CHANNEL_STATISTICS_STRU *report);

}  // namespace zeb_audio

#define ZEB_FAULT_POINT()                             \
    do {                                              \
        if (zeb_audio::Fault(__func__)) {             \
            return zeb_audio::Fail(ZEB_ERR_INJECTED); \
        }                                             \
    } while (0)

#endif
