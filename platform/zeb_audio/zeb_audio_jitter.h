// One received SSRC: RFC 3550 receive statistics, the jitter buffer by
// unwrapped timestamp, its decoder and the decoded samples waiting for
// playout.
#ifndef ZEB_AUDIO_JITTER_H
#define ZEB_AUDIO_JITTER_H

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "wire_red.h"
#include "zeb_audio_samples.h"

namespace zeb_audio {

const size_t kMaxJitterEntries = 50;
// Decoded samples waiting: under a frame, and a packet of 120 ms at most.
const size_t kPcmRing = 8192;

struct Source {
    uint32_t ssrc = 0;
    OpusDecoder *dec = nullptr;
    // receive statistics
    bool seqInit = false;
    uint16_t baseSeq = 0;
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    uint32_t statExpectedPrior = 0;
    uint32_t statReceivedPrior = 0;
    double jitter = 0;
    int64_t lastTransit = 0;
    bool transitInit = false;
    uint32_t lastSrMid = 0;
    uint64_t lastSrAtMs = 0;
    // jitter buffer by unwrapped timestamp
    bool tsInit = false;
    uint32_t lastTsRaw = 0;
    int64_t lastTsExt = 0;
    std::map<int64_t, std::vector<uint8_t>> jb;
    bool playing = false;
    int64_t nextTs = 0;
    int lastFrame = kFrame48;
    int plcRun = 0;
    SampleRing pcm{kPcmRing};

    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source()
    {
        if (dec != nullptr) {
            opus_decoder_destroy(dec);
        }
    }
    int64_t Unwrap(uint32_t ts);
    uint32_t ExtMax() const { return cycles + maxSeq; }
    uint32_t Expected() const { return ExtMax() - baseSeq + 1; }
    uint32_t Lost() const
    {
        uint32_t e = Expected();
        return e > received ? e - received : 0;
    }
    // RFC 3550 A.1, without probation.
    void UpdateSeq(uint16_t seq);
    // RFC 3550 A.8 interarrival jitter, arrival and timestamp on the 48 kHz clock.
    void UpdateJitter(int64_t arrival, uint32_t ts);
};

// Files a received packet's blocks (primary last) under its timestamp; the
// number of frames recovered from redundant blocks.
uint32_t JitterInsert(Source &s, uint32_t ts, const std::vector<wire::RedBlock> &blocks, int payloadType);

// Fills one 20 ms frame for playout from the source, decoding and concealing
// as needed; silence where nothing is there. Decode failures count in playErr.
void PullSource(Source &s, int16_t *out, uint32_t &playErr);

}  // namespace zeb_audio

#endif
