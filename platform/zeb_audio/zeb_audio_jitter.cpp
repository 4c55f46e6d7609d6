/*
 * Turns the packets of one received SSRC into 20 ms playout frames. JitterInsert files payloads
 * under unwrapped timestamps, and PullSource takes them in order, decodes or conceals, and leaves
 * surplus samples in the ring for the next call. Both rely on playing and nextTs, the playout
 * position that decides what is too late. Nothing here locks, so the caller must serialize access
 * to a source. The sequence and jitter statistics do not steer playout.
 */
#include "zeb_audio_jitter.h"

#include <cstdlib>
#include <cstring>

namespace zeb_audio {

// The signed difference carries over the 32-bit wrap: from 0xFFFFFF00 to 0x100 is +512. Starting
// at 2^40 keeps earlier timestamps positive, and late packets do not move the reference.
int64_t Source::Unwrap(uint32_t ts)
{
    if (!tsInit) {
        tsInit = true;
        lastTsRaw = ts;
        lastTsExt = static_cast<int64_t>(1) << 40;
        return lastTsExt;
    }
    int64_t ext = lastTsExt + static_cast<int32_t>(ts - lastTsRaw);
    if (ext > lastTsExt) {
        lastTsExt = ext;
        lastTsRaw = ts;
    }
    return ext;
}

void Source::UpdateSeq(uint16_t seq)
{
    if (!seqInit) {
        seqInit = true;
        baseSeq = maxSeq = seq;
        received = 1;
        return;
    }
    // The distance is modulo 65536: from 65530 to 4 it is 10, and the smaller number adds a cycle.
    // Packets up to 99 behind count as received only, as do duplicates.
    uint16_t delta = static_cast<uint16_t>(seq - maxSeq);
    if (delta < 3000) {
        if (seq < maxSeq) {
            cycles += 65536;
        }
        maxSeq = seq;
    } else if (delta <= 65536 - 100) {
        // a jump: the sender restarted
        baseSeq = maxSeq = seq;
        cycles = 0;
        received = 0;
        expectedPrior = receivedPrior = statExpectedPrior = statReceivedPrior = 0;
    }
    ++received;
}

void Source::UpdateJitter(int64_t arrival, uint32_t ts)
{
    int64_t transit = arrival - static_cast<int64_t>(ts);
    if (transitInit) {
        double d = static_cast<double>(std::llabs(transit - lastTransit));
        jitter += (d - jitter) / 16.0;
    }
    transitInit = true;
    lastTransit = transit;
}

uint32_t JitterInsert(Source &s, uint32_t ts, const std::vector<wire::RedBlock> &blocks, int payloadType)
{
    uint32_t recovered = 0;
    int64_t ext = s.Unwrap(ts);
    // blocks must not be empty. The primary overwrites an entry at its timestamp; redundant blocks
    // only fill holes.
    const wire::RedBlock &prim = blocks.back();
    if (!s.playing || ext >= s.nextTs) {
        s.jb[ext] = std::vector<uint8_t>(prim.data, prim.data + prim.len);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        int64_t rts = ext - blocks[i].tsOffset;
        if (blocks[i].len == 0 || blocks[i].pt != payloadType || s.jb.count(rts) != 0 ||
            (s.playing && rts < s.nextTs)) {
            continue;
        }
        s.jb[rts] = std::vector<uint8_t>(blocks[i].data, blocks[i].data + blocks[i].len);
        ++recovered;
    }
    while (s.jb.size() > kMaxJitterEntries) {
        s.jb.erase(s.jb.begin());
    }
    if (s.playing && s.jb.size() > 2 && s.nextTs < s.jb.begin()->first - 5 * kFrame48) {
        s.nextTs = s.jb.begin()->first;  // fell far behind: catch up
    }
    return recovered;
}

void PullSource(Source &s, int16_t *out, uint32_t &playErr)
{
    int16_t tmp[5760];
    while (s.pcm.Size() < static_cast<size_t>(kFrame48)) {
        if (!s.playing) {
            if (s.jb.size() < 2) {
                break;
            }
            s.playing = true;
            s.nextTs = s.jb.begin()->first;
        }
        if (s.jb.empty()) {
            // underrun: conceal a few frames, then wait for data again
            if (++s.plcRun > 5) {
                s.playing = false;
                s.plcRun = 0;
                break;
            }
            int n = opus_decode(s.dec, nullptr, 0, tmp, s.lastFrame, 0);
            if (n > 0) {
                s.pcm.Push(tmp, static_cast<size_t>(n));
                s.nextTs += n;
            } else {
                break;
            }
            continue;
        }
        auto it = s.jb.begin();
        if (it->first < s.nextTs) {
            s.jb.erase(it);
            continue;
        }
        int n;
        if (it->first == s.nextTs) {
            n = opus_decode(s.dec, it->second.data(), static_cast<opus_int32>(it->second.size()), tmp, 5760, 0);
            s.jb.erase(it);
            // nextTs stays put after a failed decode, so a later entry then shows up as a gap and
            // is concealed.
            if (n < 0) {
                ++playErr;
                continue;
            }
            s.lastFrame = n;
            s.plcRun = 0;
        } else {
            // a gap: conceal the missing frame
            n = opus_decode(s.dec, nullptr, 0, tmp, s.lastFrame, 0);
            if (n <= 0) {
                // Jumping to the waiting entry keeps the loop moving when concealment yields
                // nothing.
                s.nextTs = it->first;
                continue;
            }
        }
        s.pcm.Push(tmp, static_cast<size_t>(n));
        s.nextTs += n;
    }
    size_t k = s.pcm.Pop(out, static_cast<size_t>(kFrame48));
    std::memset(out + k, 0, (static_cast<size_t>(kFrame48) - k) * sizeof(int16_t));
}

}  // namespace zeb_audio
