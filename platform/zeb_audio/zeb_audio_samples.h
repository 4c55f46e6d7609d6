// Samples on their way through the engine: the input tone, levels,
// clipping, the ring that carries decoded samples to playout, and the sink
// that keeps what played.
#ifndef ZEB_AUDIO_SAMPLES_H
#define ZEB_AUDIO_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeb_audio.h"

namespace zeb_audio {

const int kPlayRate = 48000;
const int kFrame48 = 960;       // 20 ms at 48 kHz
const size_t kSinkRing = 4800;  // 100 ms
const int kToneAmplitude = 12000;

// One 48 kHz frame of a tone of hz at the gain, from the phase (a sample
// index into a second) on; the phase moves on by the frame.
void MakeTone(uint32_t hz, double gain, uint32_t &phase, int16_t *frame);

double SumSquares(const int16_t *s, size_t n);
uint32_t RmsOf(double sumSq, size_t n);
uint32_t Rms(const int16_t *s, size_t n);

inline int16_t Clip(double v)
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
// Each frame is summed once.
struct LevelMeter {
    double sumSq = 0;
    uint64_t n = 0;
    uint32_t minFrame = UINT32_MAX;
    // Adds a frame of k samples whose squares sum to frameSq; its RMS.
    uint32_t AddSum(double frameSq, size_t k)
    {
        sumSq += frameSq;
        n += k;
        uint32_t rms = RmsOf(frameSq, k);
        if (rms < minFrame) {
            minFrame = rms;
        }
        return rms;
    }
    uint32_t Add(const int16_t *s, size_t k) { return AddSum(SumSquares(s, k), k); }
    void Take(uint32_t &vel, uint32_t &nel);
};

// A fixed ring of samples moved in blocks.
class SampleRing {
public:
    explicit SampleRing(size_t capacity) : buf_(capacity, 0) {}
    size_t Size() const { return size_; }
    // Appends what fits of n samples; how many went in.
    size_t Push(const int16_t *s, size_t n);
    // Takes up to n samples from the front; how many came out.
    size_t Pop(int16_t *out, size_t n);

private:
    std::vector<int16_t> buf_;
    size_t head_ = 0;  // oldest sample
    size_t size_ = 0;
};

// Playout sink: the last 100 ms and a count of frames.
struct Sink {
    std::vector<int16_t> ring = std::vector<int16_t>(kSinkRing, 0);
    size_t pos = 0;
    uint64_t frames = 0;
    void Push(const int16_t *s, size_t n);
    void Measure(ZEB_TEST_SINK_STRU &out) const;
};

}  // namespace zeb_audio

#endif
