// The engine's samples: the input tone against the sine it stands for, the
// playout ring moving blocks across its wrap, the sink keeping the last 100 ms,
// and a frame's level summed once giving what summing twice gave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "zeb_audio_samples.h"

namespace {

using zeb_audio::kFrame48;

// The phase goes into MakeTone by reference and carries over between its calls, so each frame must
// go on where the last one stopped. At 440 Hz a 20 ms frame holds 8.8 cycles, so a phase restarted
// per frame would show at the first sample of frame 1. At 1000 Hz it would not, since 20 whole
// cycles fit.
TEST(ZebAudioTone, FramesFollowTheSineAcrossFramesAndClipAtTheGain)
{
    struct Case {
        uint32_t hz;
        double gain;
    } cases[] = {{440, 1.0}, {1000, 0.5}, {1500, 1.0}, {7999, 1.0}, {20000, 0.25}, {700, 4.0}, {1, 1.0}};
    for (const Case &c : cases) {
        uint32_t phase = 0;
        std::vector<int16_t> frame(kFrame48);
        for (int f = 0; f < 60; ++f) {  // 1.2 s: the phase wraps the table
            zeb_audio::MakeTone(c.hz, c.gain, phase, frame.data());
            for (int i = 0; i < kFrame48; ++i) {
                // The sample number counts from the first frame, so the reference sine has no
                // frame boundaries of its own.
                const double n = static_cast<double>(f) * kFrame48 + i;
                const double want = zeb_audio::kToneAmplitude * std::sin(2.0 * M_PI * c.hz * n / 48000.0) * c.gain;
                const double clipped = std::max(-32768.0, std::min(32767.0, want));
                ASSERT_LE(std::abs(frame[static_cast<size_t>(i)] - clipped), 1.5)
                    << c.hz << " Hz gain " << c.gain << " frame " << f << " sample " << i;
            }
        }
    }
    // Filled with 7 so that a call which returns without writing fails; 0 Hz has to write zeros.
    std::vector<int16_t> silent(kFrame48, 7);
    uint32_t phase = 0;
    zeb_audio::MakeTone(0, 1.0, phase, silent.data());
    for (int16_t s : silent) {
        ASSERT_EQ(0, s);
    }
}

// The ring holds 10. Fill after each step: 2, 8, 10, 0, 0, 0. The third step offers 4 with 8 held,
// so 2 go in.
TEST(ZebAudioRing, BlocksComeOutInOrderAcrossTheWrapAndNothingOverflows)
{
    zeb_audio::SampleRing ring(10);
    int16_t next = 0;
    int16_t expect = 0;
    struct Step {
        size_t push;
        size_t pop;
        size_t pushed;  // what fits
        size_t popped;
    } steps[] = {
        {7, 5, 7, 5}, {6, 0, 6, 0}, {4, 0, 2, 0}, {0, 10, 0, 10}, {3, 4, 3, 3}, {10, 10, 10, 10},
    };
    for (const Step &s : steps) {
        std::vector<int16_t> in(s.push);
        for (int16_t &v : in) {
            v = next++;
        }
        size_t pushed = ring.Push(in.data(), in.size());
        ASSERT_EQ(s.pushed, pushed);
        // In the third step next runs from 13 to 17 and 2 samples fit, so it goes back to 15 and
        // the following push carries on without a gap.
        next = static_cast<int16_t>(next - static_cast<int16_t>(s.push - pushed));  // the rest never went in
        std::vector<int16_t> out(s.pop, -1);
        ASSERT_EQ(s.popped, ring.Pop(out.data(), out.size()));
        for (size_t i = 0; i < s.popped; ++i) {
            ASSERT_EQ(expect++, out[i]);
        }
    }
    EXPECT_EQ(0u, ring.Size());
}

// Five 20 ms frames fit, so frames 0 and 1 are overwritten. A value is the frame number times 1000
// plus 0 to 95, which shows both the frame and the place in it.
TEST(ZebAudioSink, KeepsTheLast100msInOrderAndCountsFrames)
{
    zeb_audio::Sink sink;
    std::vector<int16_t> frame(kFrame48);
    for (int f = 0; f < 7; ++f) {
        for (int i = 0; i < kFrame48; ++i) {
            frame[static_cast<size_t>(i)] = static_cast<int16_t>(f * 1000 + i / 10);
        }
        sink.Push(frame.data(), frame.size());
    }
    EXPECT_EQ(7u, sink.frames);
    // the oldest kept sample is the first of frame 2
    EXPECT_EQ(2000, sink.ring[sink.pos]);
    // Adding the ring size before taking off 1 keeps the index from going below zero when pos is
    // 0. The newest value is 6000 + 959 / 10 = 6095.
    EXPECT_EQ(6000 + (kFrame48 - 1) / 10, sink.ring[(sink.pos + zeb_audio::kSinkRing - 1) % zeb_audio::kSinkRing]);
}

TEST(ZebAudioLevel, OneSumPerFrameGivesTheFrameRmsAndThePeriodLevels)
{
    zeb_audio::LevelMeter m;
    std::vector<int16_t> loud(kFrame48, 3000);
    std::vector<int16_t> quiet(kFrame48, -400);
    EXPECT_EQ(3000u, m.Add(loud.data(), loud.size()));
    EXPECT_EQ(400u, m.Add(quiet.data(), quiet.size()));
    EXPECT_EQ(zeb_audio::Rms(quiet.data(), quiet.size()), 400u);
    uint32_t vel = 0;
    uint32_t nel = 0;
    m.Take(vel, nel);
    // The period level is the root of the mean square over both frames, not the mean of 3000 and
    // 400: sqrt(4580000), cut to 2140.
    EXPECT_EQ(static_cast<uint32_t>(std::sqrt((3000.0 * 3000 + 400.0 * 400) / 2)), vel);
    EXPECT_EQ(400u, nel);
    m.Take(vel, nel);
    EXPECT_EQ(0u, vel) << "a reading starts the next period";
    EXPECT_EQ(0u, nel);
}

}  // namespace
