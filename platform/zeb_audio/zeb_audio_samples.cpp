/*
 * Generates the input tone, works out RMS levels and moves 16-bit samples through two kinds of
 * ring. A full SampleRing refuses new samples, while a Sink overwrites its oldest ones.
 * Sink::Measure puts the sink's ring back in time order, takes its level and then looks for the
 * strongest frequency. Nothing here locks, so callers must keep two threads off the same meter,
 * ring or sink.
 */
#include "zeb_audio_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zeb_audio {

namespace {

// One period of a second at 48 kHz at the tone's amplitude: a tone of a whole
// number of Hz steps through it by its frequency, sample by sample.
const std::vector<float> &ToneTable()
{
    // Built once, on first use, so the first audible frame pays for 48000 sines.
    static const std::vector<float> table = [] {
        std::vector<float> t(static_cast<size_t>(kPlayRate));
        for (int i = 0; i < kPlayRate; ++i) {
            t[static_cast<size_t>(i)] = static_cast<float>(kToneAmplitude * std::sin(2.0 * M_PI * i / kPlayRate));
        }
        return t;
    }();
    return table;
}

}  // namespace

void MakeTone(uint32_t hz, double gain, uint32_t &phase, int16_t *frame)
{
    if (hz == 0 || gain == 0.0) {
        std::memset(frame, 0, sizeof(int16_t) * kFrame48);
        // Silence moves the phase too, so the tone comes back where it would have been: 440 Hz
        // from phase 0 gives 422400 % 48000 = 38400. The 64-bit product keeps a large hz from
        // overflowing.
        phase = static_cast<uint32_t>((phase + static_cast<uint64_t>(hz) * kFrame48) % kPlayRate);
        return;
    }
    const float *t = ToneTable().data();
    uint32_t p = phase % kPlayRate;
    for (int i = 0; i < kFrame48; ++i) {
        frame[i] = Clip(t[p] * gain);
        p += hz;
        // One subtraction is enough as long as hz is at most 48000: 47900 + 440 = 48340 wraps to
        // 340.
        if (p >= static_cast<uint32_t>(kPlayRate)) {
            p -= kPlayRate;
        }
    }
    phase = p;
}

double SumSquares(const int16_t *s, size_t n)
{
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += static_cast<double>(s[i]) * s[i];
    }
    return acc;
}

uint32_t RmsOf(double sumSq, size_t n)
{
    return n == 0 ? 0 : static_cast<uint32_t>(std::sqrt(sumSq / static_cast<double>(n)));
}

uint32_t Rms(const int16_t *s, size_t n)
{
    return RmsOf(SumSquares(s, n), n);
}

void LevelMeter::Take(uint32_t &vel, uint32_t &nel)
{
    vel = n != 0 ? static_cast<uint32_t>(std::sqrt(sumSq / static_cast<double>(n))) : 0;
    // UINT32_MAX marks a period in which no frame was added, reported as 0.
    nel = minFrame == UINT32_MAX ? 0 : minFrame;
    *this = LevelMeter();
}

size_t SampleRing::Push(const int16_t *s, size_t n)
{
    const size_t cap = buf_.size();
    n = std::min(n, cap - size_);
    // This also catches a ring of capacity zero before the modulo below.
    if (n == 0) {
        return 0;
    }
    size_t tail = (head_ + size_) % cap;
    // The copy splits at the end of the buffer: with capacity 10, head 7 and size 2, the tail is
    // 9, so of 4 samples one goes to index 9 and three to index 0.
    size_t first = std::min(n, cap - tail);
    std::memcpy(&buf_[tail], s, first * sizeof(int16_t));
    std::memcpy(&buf_[0], s + first, (n - first) * sizeof(int16_t));
    size_ += n;
    return n;
}

size_t SampleRing::Pop(int16_t *out, size_t n)
{
    const size_t cap = buf_.size();
    n = std::min(n, size_);
    if (n == 0) {
        return 0;
    }
    size_t first = std::min(n, cap - head_);
    std::memcpy(out, &buf_[head_], first * sizeof(int16_t));
    std::memcpy(out + first, &buf_[0], (n - first) * sizeof(int16_t));
    head_ = (head_ + n) % cap;
    size_ -= n;
    return n;
}

void Sink::Push(const int16_t *s, size_t n)
{
    // Only the last kSinkRing samples of a long block stay.
    if (n > kSinkRing) {
        s += n - kSinkRing;
        // The skipped samples still move pos, which after each push marks the oldest sample in the
        // ring.
        pos = (pos + (n - kSinkRing)) % kSinkRing;
        n = kSinkRing;
    }
    size_t first = std::min(n, kSinkRing - pos);
    std::memcpy(&ring[pos], s, first * sizeof(int16_t));
    std::memcpy(&ring[0], s + first, (n - first) * sizeof(int16_t));
    pos = (pos + n) % kSinkRing;
    ++frames;
}

void Sink::Measure(ZEB_TEST_SINK_STRU &out) const
{
    std::vector<int16_t> lin(kSinkRing);
    for (size_t i = 0; i < kSinkRing; ++i) {
        // Oldest first, because the jump at the write position would otherwise smear the spectrum.
        lin[i] = ring[(pos + i) % kSinkRing];
    }
    out.uiLevel = Rms(lin.data(), lin.size());
    out.ulFrames = frames;
    out.uiDominantHz = 0;
    if (out.uiLevel < 50) {
        return;
    }
    // Goertzel over 10 Hz bins from 50 Hz to 8 kHz.
    double best = 0;
    // 4800 samples at 48 kHz last 100 ms, so each 10 Hz bin holds whole cycles: 50 Hz has exactly
    // 5.
    for (uint32_t hz = 50; hz <= 8000; hz += 10) {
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

}  // namespace zeb_audio
