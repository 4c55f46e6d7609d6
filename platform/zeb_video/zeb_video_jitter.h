// Reorder and jitter wait of one received RTP stream. It puts packets back in
// sequence order, waits for a missing one up to a delay that follows how late
// packets have been coming, asks for it again (NACK) and gives it up when it is
// overdue. Sequence numbers are validated the way RFC 3550 (A.1) does: a jump
// beyond the dropout limit is believed only when the next packet follows it,
// otherwise the stream keeps its place.
//
// It knows nothing of sockets, threads or codecs: the caller hands it the RTP
// header fields and the bytes, and reads in-order packets back. Time comes
// from the clock given at construction. Not thread-safe: one owner at a time.
#ifndef ZEB_VIDEO_JITTER_H
#define ZEB_VIDEO_JITTER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace zebv {

struct JitterConfig {
    uint32_t minWaitMs = 100;    // shortest wait for a hole before it is given up
    uint32_t maxWaitMs = 400;    // longest wait, however late packets come
    uint32_t startWaitMs = 40;   // a new stream: how long its first packets may settle
    uint32_t startPackets = 3;   // ... or how many of them
    uint32_t maxPackets = 600;   // packets held behind a hole before it is given up at once
    uint32_t maxDropout = 3000;  // RFC 3550 MAX_DROPOUT
    uint32_t maxMisorder = 100;  // RFC 3550 MAX_MISORDER
    uint32_t maxNackBatch = 64;  // sequence numbers asked for in one pass
    uint32_t clockRate = 90000;  // RTP clock, for the interarrival jitter
};

enum class JitterVerdict {
    Now,        // next in order with nothing waiting: the caller uses its own bytes now
    Queued,     // kept; Next() hands on what became ready
    Duplicate,  // already held or handed on
    Late,       // behind a hole that was given up
    Stray,      // far outside the stream's window and not (yet) followed: dropped
};

struct JitterItem {
    bool gap = false;        // a hole was given up: `lost` packets before this point are gone
    uint32_t lost = 0;
    uint32_t ext = 0;        // extended sequence number of the packet
    std::vector<uint8_t> data;
};

struct JitterStats {
    uint32_t received = 0;    // packets accepted into the stream
    uint32_t duplicates = 0;
    uint32_t reordered = 0;   // accepted packets that came after a later one
    uint32_t late = 0;        // came after their hole was given up
    uint32_t strays = 0;      // jumps that were not believed
    uint32_t resyncs = 0;     // jumps that were believed (the stream restarted)
    uint32_t lost = 0;        // packets given up
    uint32_t gaps = 0;        // holes given up
    uint32_t nacks = 0;       // sequence numbers asked for
};

class JitterBuffer {
public:
    using Clock = std::function<uint64_t()>;  // milliseconds, never going back
    explicit JitterBuffer(Clock clock, const JitterConfig &cfg = JitterConfig());

    // Forgets the stream; the next packet starts a new one.
    void Reset();
    void SetWaitLimits(uint32_t minMs, uint32_t maxMs);

    JitterVerdict Input(uint32_t ssrc, uint16_t seq, uint32_t rtpTs, const uint8_t *data, size_t len);
    // The next packet in order, or a gap when a hole is overdue; false when
    // nothing is ready now. Call after Input (Queued) and from a timer.
    bool Next(JitterItem *out);
    // Sequence numbers to ask the sender for, each up to three times while
    // it stays missing; taken by the caller.
    std::vector<uint16_t> TakeNacks();

    // Counts (re)starts of the stream: a new SSRC, or a jump that was believed.
    uint32_t Epoch() const { return epoch_; }
    bool HaveStream() const { return haveStream_; }
    uint32_t Ssrc() const { return ssrc_; }
    bool Waiting() const { return !buf_.empty() || holding_; }
    // RFC 3550 figures: first and highest extended sequence numbers, interarrival jitter (RTP units).
    uint32_t BaseExt() const { return base_; }
    uint32_t HighestExt() const { return highest_; }
    uint32_t Jitter() const { return static_cast<uint32_t>(jitter_); }
    uint32_t Received() const { return streamReceived_; }  // since the stream (re)started
    const JitterStats &Stats() const { return stats_; }
    // The current wait for a hole, after how long a missing packet is asked
    // for, and how long a request may take to be answered.
    uint32_t WaitMs() const;
    uint32_t NackAfterMs() const;
    uint32_t ResendMs() const;

private:
    struct Held {
        uint64_t at = 0;  // arrival
        std::vector<uint8_t> data;
    };
    struct Asked {
        uint64_t first = 0;
        uint64_t at = 0;
        uint32_t times = 0;
    };

    uint64_t Now() const;
    void Start(uint32_t ssrc, uint16_t seq, uint64_t now);
    void Accept(uint32_t ext, uint32_t rtpTs, uint64_t now);
    uint64_t MissingSince(uint32_t ext) const;
    void Trim();
    void Sample(uint32_t ext, uint64_t now);
    void AskForMissing(uint64_t now);

    Clock clock_;
    JitterConfig cfg_;
    bool haveStream_ = false;
    uint32_t ssrc_ = 0;
    uint32_t epoch_ = 0;
    uint32_t base_ = 0;
    uint32_t highest_ = 0;  // extended; starts at 0x10000 + first sequence number
    uint32_t next_ = 0;     // extended, next to hand on
    uint32_t streamReceived_ = 0;
    bool holding_ = false;
    uint64_t holdSince_ = 0;
    uint64_t progressAt_ = 0;  // the last time next_ moved
    // Each time highest_ moved: every number below `upTo` not yet seen has been
    // missing since `at` (the first entry above it).
    std::deque<std::pair<uint32_t, uint64_t>> missing_;
    std::map<uint32_t, Held> buf_;
    std::map<uint32_t, Asked> asked_;
    std::vector<uint16_t> nackOut_;
    std::map<uint32_t, uint64_t> givenUp_;  // the last numbers given up: when first asked for (0: never)
    // A jump not believed yet: its next number and its bytes.
    bool haveStray_ = false;
    uint32_t straySsrc_ = 0;
    uint16_t strayNext_ = 0;
    uint32_t strayTs_ = 0;
    std::vector<uint8_t> strayData_;
    // Interarrival jitter (RFC 3550 A.8) and the lateness estimates (ms).
    double jitter_ = 0;
    bool haveTransit_ = false;
    int64_t lastTransit_ = 0;
    double lateMs_ = 0;     // how long reordered packets made a hole wait
    uint64_t lateAt_ = 0;
    double resendMs_ = 40;  // from a request to the packet arriving: mean ...
    double resendDevMs_ = 10;  // ... and mean deviation (RFC 6298's way)
    JitterStats stats_;
};

}  // namespace zebv

#endif
