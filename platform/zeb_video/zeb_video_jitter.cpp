#include "zeb_video_jitter.h"

#include <algorithm>
#include <cmath>

namespace zebv {

namespace {

constexpr uint32_t kSeqOrigin = 0x10000;  // extended numbers start one cycle up, so ones before the first stay positive
constexpr double kLateHalfLifeMs = 10000;  // how fast the lateness estimate forgets a late packet
constexpr uint32_t kScanMax = 256;         // missing numbers looked at in one pass
constexpr uint32_t kGivenUpKept = 1024;    // numbers remembered as given up, to tell late from duplicate
constexpr uint32_t kAsks = 3;              // requests for one missing packet at most

uint64_t Since(uint64_t now, uint64_t then)
{
    return now > then ? now - then : 0;  // a stale reading of the clock is no time at all
}

}  // namespace

JitterBuffer::JitterBuffer(Clock clock, const JitterConfig &cfg) : clock_(std::move(clock)), cfg_(cfg) {}

uint64_t JitterBuffer::Now() const
{
    return clock_ ? clock_() : 0;
}

void JitterBuffer::Reset()
{
    haveStream_ = false;
    holding_ = false;
    buf_.clear();
    asked_.clear();
    missing_.clear();
    nackOut_.clear();
    givenUp_.clear();
    haveStray_ = false;
    strayData_.clear();
    haveTransit_ = false;
    jitter_ = 0;
}

void JitterBuffer::SetWaitLimits(uint32_t minMs, uint32_t maxMs)
{
    if (maxMs != 0) {
        cfg_.maxWaitMs = maxMs;
    }
    cfg_.minWaitMs = std::min(minMs != 0 ? minMs : cfg_.minWaitMs, cfg_.maxWaitMs);
}

void JitterBuffer::Start(uint32_t ssrc, uint16_t seq, uint64_t now)
{
    Reset();
    haveStream_ = true;
    ssrc_ = ssrc;
    ++epoch_;
    base_ = highest_ = next_ = kSeqOrigin + seq;
    streamReceived_ = 0;
    holding_ = true;
    holdSince_ = now;
    progressAt_ = now;
}

uint64_t JitterBuffer::MissingSince(uint32_t ext) const
{
    for (const auto &m : missing_) {
        if (m.first > ext) {
            return m.second;
        }
    }
    return Now();
}

void JitterBuffer::Trim()
{
    while (!missing_.empty() && missing_.front().first <= next_) {
        missing_.pop_front();
    }
    while (!givenUp_.empty() && givenUp_.begin()->first + kGivenUpKept < next_) {
        givenUp_.erase(givenUp_.begin());
    }
}

uint32_t JitterBuffer::NackAfterMs() const
{
    double ms = std::min(lateMs_ * 1.25 + 10.0, cfg_.maxWaitMs / 2.0);
    return static_cast<uint32_t>(ms);
}

uint32_t JitterBuffer::ResendMs() const
{
    return static_cast<uint32_t>(std::max(resendMs_ + 4.0 * resendDevMs_, 20.0));
}

uint32_t JitterBuffer::WaitMs() const
{
    // Room for the first request and two more, should a request or its resend
    // be lost too; and never less than the interarrival jitter suggests.
    double ms = NackAfterMs() + static_cast<double>(ResendMs()) * kAsks;
    ms = std::max(ms, 4.0 * jitter_ / (cfg_.clockRate / 1000.0));
    ms = std::max<double>(ms, cfg_.minWaitMs);
    return static_cast<uint32_t>(std::min<double>(ms, cfg_.maxWaitMs));
}

void JitterBuffer::Sample(uint32_t ext, uint64_t now)
{
    auto asked = asked_.find(ext);
    if (asked != asked_.end()) {
        // Came after a request: how long a resend takes.
        double r = static_cast<double>(Since(now, asked->second.at));
        resendDevMs_ += (std::fabs(r - resendMs_) - resendDevMs_) / 4.0;
        resendMs_ += (r - resendMs_) / 8.0;
        return;
    }
    // Came after a later one: how long the hole waited for it. The estimate
    // holds the latest peak and forgets it slowly.
    double late = static_cast<double>(Since(now, MissingSince(ext)));
    lateMs_ = std::max(lateMs_, late);
}

void JitterBuffer::Accept(uint32_t ext, uint32_t rtpTs, uint64_t now)
{
    ++stats_.received;
    ++streamReceived_;
    asked_.erase(ext);
    // RFC 3550 A.8; a sample over a second apart is a broken time stamp, not jitter.
    int64_t transit = static_cast<int64_t>(now * (cfg_.clockRate / 1000)) - static_cast<int64_t>(rtpTs);
    if (haveTransit_) {
        int64_t d = transit - lastTransit_;
        d = d < 0 ? -d : d;
        d = std::min<int64_t>(d, cfg_.clockRate);
        jitter_ += (static_cast<double>(d) - jitter_) / 16.0;
    }
    haveTransit_ = true;
    lastTransit_ = transit;
}

JitterVerdict JitterBuffer::Input(uint32_t ssrc, uint16_t seq, uint32_t rtpTs, const uint8_t *data, size_t len)
{
    uint64_t now = Now();
    if (lateMs_ > 0 && now > lateAt_) {
        lateMs_ *= std::exp2(-static_cast<double>(now - lateAt_) / kLateHalfLifeMs);
    }
    lateAt_ = now;
    bool fresh = !haveStream_;
    if (fresh) {
        Start(ssrc, seq, now);
    }
    int32_t diff = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(highest_)));
    uint32_t ext = static_cast<uint32_t>(static_cast<int64_t>(highest_) + diff);
    // Another source, or a number far off the stream's (RFC 3550 A.1: ahead
    // by the dropout limit or more, or behind by more than the misorder
    // limit and behind what was handed on).
    bool jump = !fresh && (ssrc != ssrc_ || diff >= static_cast<int32_t>(cfg_.maxDropout) ||
                           (diff < 0 && ext < next_ && static_cast<uint32_t>(-diff) > cfg_.maxMisorder &&
                            !(holding_ && next_ - ext <= cfg_.maxMisorder)));
    if (jump) {
        if (!(haveStray_ && straySsrc_ == ssrc && strayNext_ == seq)) {
            haveStray_ = true;
            straySsrc_ = ssrc;
            strayNext_ = static_cast<uint16_t>(seq + 1);
            strayTs_ = rtpTs;
            strayData_.assign(data, data + len);
            ++stats_.strays;
            return JitterVerdict::Stray;
        }
        // The packet after the jump follows it: the sender really moved.
        std::vector<uint8_t> first;
        first.swap(strayData_);
        uint32_t firstTs = strayTs_;
        ++stats_.resyncs;
        Start(ssrc, static_cast<uint16_t>(seq - 1), now);
        holding_ = false;
        Accept(next_, firstTs, now);
        buf_[next_] = Held{now, std::move(first)};
        diff = 1;
        ext = next_ + 1;
    }
    if (diff > 0) {
        if (diff > 1) {
            missing_.emplace_back(ext, now);
        }
        highest_ = ext;
    } else if (!fresh && ext < next_) {
        if (holding_ && next_ - ext <= cfg_.maxMisorder) {
            // A new stream's first packets out of order: start at the earliest.
            next_ = base_ = ext;
        } else if (givenUp_.count(ext) != 0) {
            ++stats_.late;
            // Later than the wait: wait longer from now on. A packet asked for
            // came late as a resend (or an answer to it); one never asked for
            // came late on its own and is asked for later too.
            uint64_t asked = givenUp_[ext];
            if (asked != 0) {
                double r = static_cast<double>(Since(now, asked)) / kAsks;
                resendDevMs_ = std::max(resendDevMs_, (r - resendMs_) / 4.0);
            } else {
                lateMs_ = std::min<double>(cfg_.maxWaitMs, std::max<double>(lateMs_, NackAfterMs()) * 1.25 + 20.0);
            }
            return JitterVerdict::Late;
        } else {
            ++stats_.duplicates;
            return JitterVerdict::Duplicate;
        }
    }
    if (!fresh && (diff == 0 || buf_.count(ext) != 0)) {
        ++stats_.duplicates;
        return JitterVerdict::Duplicate;
    }
    if (diff < 0) {
        ++stats_.reordered;
        Sample(ext, now);
    }
    haveStray_ = false;
    Accept(ext, rtpTs, now);
    if (!holding_ && buf_.empty() && ext == next_) {
        ++next_;
        progressAt_ = now;
        Trim();
        return JitterVerdict::Now;
    }
    buf_[ext] = Held{now, std::vector<uint8_t>(data, data + len)};
    return JitterVerdict::Queued;
}

void JitterBuffer::AskForMissing(uint64_t now)
{
    uint64_t after = NackAfterMs();
    uint64_t again = ResendMs();
    uint32_t end = std::min(highest_, next_ + kScanMax);
    uint32_t batch = 0;
    auto held = buf_.lower_bound(next_);
    for (uint32_t x = next_; x < end && batch < cfg_.maxNackBatch; ++x) {
        while (held != buf_.end() && held->first < x) {
            ++held;
        }
        if (held != buf_.end() && held->first == x) {
            continue;
        }
        uint64_t since = std::max(MissingSince(x), progressAt_);
        if (Since(now, since) < after) {
            break;  // the numbers after this one went missing later still
        }
        Asked &a = asked_[x];
        if (a.times == 0 || (a.times < kAsks && Since(now, a.at) >= again)) {
            if (a.times == 0) {
                a.first = now;
            }
            a.at = now;
            ++a.times;
            ++stats_.nacks;
            ++batch;
            nackOut_.push_back(static_cast<uint16_t>(x));
        }
    }
}

bool JitterBuffer::Next(JitterItem *out)
{
    if (!haveStream_ || buf_.empty()) {
        return false;
    }
    uint64_t now = Now();
    if (holding_) {
        if (buf_.size() < cfg_.startPackets && Since(now, holdSince_) < cfg_.startWaitMs) {
            return false;
        }
        holding_ = false;
        next_ = buf_.begin()->first;
        progressAt_ = now;
        Trim();
    }
    auto front = buf_.begin();
    if (front->first == next_) {
        out->gap = false;
        out->lost = 0;
        out->ext = next_;
        out->data = std::move(front->second.data);
        buf_.erase(front);
        ++next_;
        progressAt_ = now;
        Trim();
        return true;
    }
    AskForMissing(now);
    // A hole waits from when it was known missing, or from the last packet
    // handed on when the hole is being filled from its low end.
    uint64_t since = std::max(MissingSince(next_), progressAt_);
    if (Since(now, since) < WaitMs() && buf_.size() <= cfg_.maxPackets) {
        return false;
    }
    uint32_t to = front->first;
    out->gap = true;
    out->lost = to - next_;
    out->ext = next_;
    out->data.clear();
    stats_.lost += out->lost;
    ++stats_.gaps;
    for (uint32_t x = std::max(next_, to > kGivenUpKept ? to - kGivenUpKept : 0); x < to; ++x) {
        auto a = asked_.find(x);
        givenUp_[x] = a != asked_.end() ? a->second.first : 0;
    }
    asked_.erase(asked_.begin(), asked_.lower_bound(to));
    next_ = to;
    progressAt_ = now;
    Trim();
    return true;
}

std::vector<uint16_t> JitterBuffer::TakeNacks()
{
    std::vector<uint16_t> v;
    v.swap(nackOut_);
    return v;
}

}  // namespace zebv
