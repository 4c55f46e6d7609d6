// The reorder and jitter wait under simulated networks: a minute of a 30 fps
// stream (3 packets a frame, a 20-packet key frame every 2 s or on request,
// at most one a second) through delay, jitter, reordering and loss, with
// requests answered 20 ms later. Counter "fps" is the frames that could be
// decoded (every packet of the frame and of the frames it builds on handed
// on in order); the time is the buffer's own cost for that minute.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "zeb_video_jitter.h"

namespace {

struct Net {
    double delayMs;
    double jitterMs;
    double reorderPct;
    double reorderMs;
    double lossPct;
};

struct Flight {
    uint16_t seq;
    uint32_t frame;
};

double Simulate(const Net &net, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    uint64_t now = 0;
    zebv::JitterBuffer jb([&now] { return now; });
    std::multimap<uint64_t, Flight> wire;  // arrival time -> packet
    std::map<uint16_t, uint32_t> sent;     // sequence -> frame, for resends
    auto send = [&](uint64_t at, uint16_t seq, uint32_t frame) {
        if (unit(rng) * 100.0 < net.lossPct) {
            return;
        }
        double d = net.delayMs + (unit(rng) * 2.0 - 1.0) * net.jitterMs;
        if (unit(rng) * 100.0 < net.reorderPct) {
            d += net.reorderMs;
        }
        wire.emplace(at + static_cast<uint64_t>(d > 0 ? d : 0), Flight{seq, frame});
    };
    const uint32_t frames = 30 * 60;
    std::vector<uint32_t> need(frames, 0);  // packets of each frame
    std::vector<uint32_t> got(frames, 0);
    std::vector<bool> key(frames, false);
    std::vector<bool> lost(frames, false);
    std::vector<uint16_t> firstSeq(frames, 0);
    bool started = false;
    uint16_t seq = 1000;
    uint64_t lastKey = 0;
    bool keyAsked = false;
    uint32_t decoded = 0;
    uint32_t lastFrame = 0;  // the newest frame handed on so far
    bool broken = true;      // the chain needs a key frame
    uint32_t nextFrame = 0;
    for (now = 0; now < 61000; ++now) {
        if (nextFrame < frames && now >= nextFrame * 100 / 3) {
            bool k = nextFrame == 0 || now - lastKey >= 2000 || (keyAsked && now - lastKey >= 1000);
            if (k) {
                lastKey = now;
                keyAsked = false;
            }
            key[nextFrame] = k;
            need[nextFrame] = k ? 20 : 3;
            firstSeq[nextFrame] = seq;
            for (uint32_t i = 0; i < need[nextFrame]; ++i) {
                sent[seq] = nextFrame;
                send(now + i, seq++, nextFrame);
            }
            ++nextFrame;
        }
        for (auto it = wire.begin(); it != wire.end() && it->first <= now; it = wire.erase(it)) {
            uint8_t b[8] = {static_cast<uint8_t>(it->second.frame >> 24), static_cast<uint8_t>(it->second.frame >> 16),
                            static_cast<uint8_t>(it->second.frame >> 8), static_cast<uint8_t>(it->second.frame)};
            zebv::JitterVerdict v = jb.Input(0x42, it->second.seq, it->second.frame * 3000, b, sizeof(b));
            if (v == zebv::JitterVerdict::Now) {
                ++got[it->second.frame];
            }
            if (!started && v != zebv::JitterVerdict::Stray) {
                // The stream starts where the buffer starts it: a frame it
                // starts within is lost.
                started = true;
                lastFrame = it->second.frame;
                lost[lastFrame] = it->second.seq != firstSeq[lastFrame];
            }
        }
        if (now % 5 == 0) {
            zebv::JitterItem item;
            while (jb.Next(&item)) {
                if (item.gap) {
                    for (uint32_t k = 0; k < item.lost; ++k) {
                        auto f = sent.find(static_cast<uint16_t>(item.ext + k));
                        if (f != sent.end()) {
                            lost[f->second] = true;
                        }
                    }
                    keyAsked = true;
                    continue;
                }
                uint32_t f = (static_cast<uint32_t>(item.data[0]) << 24) | (item.data[1] << 16) | (item.data[2] << 8) |
                             item.data[3];
                ++got[f];
            }
            for (uint16_t s : jb.TakeNacks()) {
                auto f = sent.find(s);
                if (f != sent.end() && unit(rng) * 100.0 >= net.lossPct) {
                    send(now + 20, s, f->second);
                }
            }
            // Frames complete in order are decoded; a frame with a packet given
            // up breaks the chain until a key frame mends it.
            while (lastFrame < nextFrame) {
                if (lost[lastFrame]) {
                    broken = true;
                    ++lastFrame;
                    continue;
                }
                if (got[lastFrame] < need[lastFrame]) {
                    break;
                }
                broken = broken && !key[lastFrame];
                decoded += broken ? 0 : 1;
                ++lastFrame;
            }
        }
    }
    return decoded / 60.0;
}

void BM_JitterBufferFps(benchmark::State &state, Net net)
{
    double fps = 0;
    uint32_t seed = 1;
    for (auto _ : state) {
        fps = Simulate(net, seed++);
        benchmark::DoNotOptimize(fps);
    }
    state.counters["fps"] = fps;
}

BENCHMARK_CAPTURE(BM_JitterBufferFps, clean, Net{20, 0, 0, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JitterBufferFps, jitter_100_100, Net{100, 100, 0, 0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JitterBufferFps, reorder_25_10ms, Net{20, 0, 25, 10, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JitterBufferFps, loss_5, Net{20, 0, 0, 0, 5})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JitterBufferFps, jitter_50_loss_2, Net{50, 50, 0, 0, 2})->Unit(benchmark::kMillisecond);

}  // namespace
