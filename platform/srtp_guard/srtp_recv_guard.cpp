#include "srtp_recv_guard.h"

#include <algorithm>

namespace srtpguard {

namespace {

// RFC 3550's dropout limit; a smaller replay window halves it, so a packet
// the guard takes as in order never pushes libsrtp's window past the stream.
constexpr uint32_t kMaxDropout = 3000;
// A follower of a jump is at most this far after the one before it.
constexpr uint32_t kFollowStep = 3;

}  // namespace

RecvGuard::RecvGuard(uint32_t windowSize)
    : m_ahead(std::max<uint32_t>(16, std::min(kMaxDropout, windowSize / 2))),
      m_behind(std::max<uint32_t>(64, windowSize))
{
}

uint64_t RecvGuard::Nearest(uint64_t ref, uint16_t seq)
{
    int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(ref)));
    int64_t g = static_cast<int64_t>(ref) + diff;
    if (g < 0) {
        g += 0x10000;  // no cycle before the first
    }
    return static_cast<uint64_t>(g);
}

void RecvGuard::Accepted(uint16_t seq, uint32_t roc)
{
    if (!m_hasPlace) {
        m_hasPlace = true;
        m_place = (static_cast<uint64_t>(roc) << 16) | seq;
        return;
    }
    uint64_t g = Nearest(m_place, seq);
    int64_t d = static_cast<int64_t>(g - m_place);
    if (d >= -static_cast<int64_t>(m_behind) && d <= static_cast<int64_t>(m_ahead)) {
        if (d > 0) {
            m_place = g;
        }
        m_hasCand = false;
        m_follow = 0;
        if (++m_calm >= kCalm) {
            m_jumps = 0;
        }
        return;
    }
    m_calm = 0;
    if (m_jumps < UINT32_MAX) {
        ++m_jumps;
    }
    if (m_hasCand) {
        uint64_t gc = Nearest(m_cand, seq);
        int64_t dc = static_cast<int64_t>(gc - m_cand);
        if (dc >= 1 && dc <= static_cast<int64_t>(kFollowStep)) {
            m_cand = gc;
            if (++m_follow >= kProbation) {
                m_place = gc;  // the stream really moved
                m_hasCand = false;
                m_follow = 0;
            }
            return;
        }
    }
    m_hasCand = true;
    m_cand = g;
    m_follow = 0;
}

RecvGuard::Action RecvGuard::OnResult(uint32_t status, uint16_t seq, uint32_t roc)
{
    if (status == 0) {
        m_failRun = 0;
        m_hasFail = false;
        m_resuming = false;
        Accepted(seq, roc);
        return kNone;
    }
    if (status != kStatusAuthFail && status != kStatusReplayFail && status != kStatusReplayOld &&
        status != kStatusIndexOld) {
        return kNone;
    }
    if (m_hasFail && seq == m_lastFail) {
        return kNone;  // the same packet tried again
    }
    m_hasFail = true;
    m_lastFail = seq;
    if (m_failRun < UINT32_MAX) {
        ++m_failRun;
    }
    if (m_resuming) {
        return kRetry;
    }
    if (m_hasPlace && m_jumps > 0 && m_failRun >= kResetRun) {
        m_resuming = true;
        m_jumps = 0;
        m_calm = 0;
        m_hasCand = false;
        m_follow = 0;
        ++m_resets;
        return kRecreate;
    }
    return kNone;
}

uint32_t RecvGuard::ResumeRocs(uint16_t seq, uint32_t out[3]) const
{
    uint32_t roc = static_cast<uint32_t>(Nearest(m_place, seq) >> 16);
    uint32_t n = 0;
    out[n++] = roc;
    if (roc != UINT32_MAX) {
        out[n++] = roc + 1;  // the sender wrapped while the stream was lost
    }
    if (roc != 0) {
        out[n++] = roc - 1;
    }
    return n;
}

}  // namespace srtpguard
