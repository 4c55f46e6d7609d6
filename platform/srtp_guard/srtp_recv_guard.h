// Watches the results of one received SRTP stream and tells its owner when
// the stream's context must be made anew.
//
// A sender that holds the key can move the receiver's packet index anywhere:
// authenticated packets with wild sequence numbers drag the libsrtp index
// estimate (and the rollover counter) and the replay window after them, and
// the real packets then fail authentication or look replayed for good. The
// guard keeps the stream's own place (the extended index of the last packet
// that followed the stream) apart from libsrtp's, notes accepted packets that
// jump away from it, and asks for a fresh context when a run of failures comes
// while such a jump is recent. A jump is believed (the place moves) when the
// packets after it follow it, as RFC 3550 does for sequence numbers.
//
// It knows nothing of libsrtp sessions or threads: the owner feeds it every
// unprotect result of the stream under the lock that guards the stream.
#ifndef SRTP_RECV_GUARD_H
#define SRTP_RECV_GUARD_H

#include <cstdint>

namespace srtpguard {

// libsrtp statuses the guard acts on.
constexpr uint32_t kStatusAuthFail = 7;
constexpr uint32_t kStatusReplayFail = 9;
constexpr uint32_t kStatusReplayOld = 10;
// A set rollover counter that puts the packet far behind the index.
constexpr uint32_t kStatusIndexOld = 26;

// Failed packets in a row (each counted once) after a jump that re-create the context.
constexpr uint32_t kResetRun = 8;
// Packets that follow a jump before the stream's place moves there.
constexpr uint32_t kProbation = 2;
// In-order packets after which a jump no longer counts as recent.
constexpr uint32_t kCalm = 16;

class RecvGuard {
public:
    // windowSize: the replay window of the stream's context (packets).
    explicit RecvGuard(uint32_t windowSize = 1024);

    enum Action {
        kNone,      // nothing to do
        kRecreate,  // make the context anew, then try the packet on it
        kRetry,     // the context is fresh: try the packet on it again
    };
    // One unprotect result of a packet with sequence number seq, the same
    // packet tried again counting once. status 0: authenticated and accepted,
    // then roc is the context's rollover counter afterwards (read only for the
    // stream's first packet). For kRecreate and kRetry the owner tries the
    // packet with each of ResumeRocs() until one takes it, and reports that
    // one with status 0.
    Action OnResult(uint32_t status, uint16_t seq, uint32_t roc);

    // Rollover counters to try a packet of sequence number seq with on a fresh
    // context, the likeliest first; returns how many (at most 3).
    uint32_t ResumeRocs(uint16_t seq, uint32_t out[3]) const;

    // A fresh context that no packet has authenticated on yet.
    bool Resuming() const { return m_resuming; }

    bool HasPlace() const { return m_hasPlace; }
    uint64_t Place() const { return m_place; }
    uint32_t Jumps() const { return m_jumps; }
    uint32_t FailRun() const { return m_failRun; }
    uint32_t Resets() const { return m_resets; }

    // The index of seq nearest to ref (RFC 3711 section 3.3.1).
    static uint64_t Nearest(uint64_t ref, uint16_t seq);

private:
    void Accepted(uint16_t seq, uint32_t roc);

    uint32_t m_ahead;       // a step ahead of the place beyond this is a jump
    uint32_t m_behind;      // a step behind it beyond this is one too
    bool m_hasPlace = false;
    uint64_t m_place = 0;   // extended index: ROC << 16 | sequence number
    bool m_hasCand = false;
    uint64_t m_cand = 0;    // last jumped-to index, on probation
    uint32_t m_follow = 0;  // packets that followed it
    uint32_t m_jumps = 0;   // accepted jumps not yet calmed
    uint32_t m_calm = 0;
    uint32_t m_failRun = 0;
    bool m_hasFail = false;
    uint16_t m_lastFail = 0;
    bool m_resuming = false;
    uint32_t m_resets = 0;
};

}  // namespace srtpguard

#endif
