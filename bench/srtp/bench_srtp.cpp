// Protect and unprotect of 1200-byte video packets through our send and
// receive slots (slot lookup, MKI, ROC bookkeeping, statistics) against raw
// libsrtp calls on the same packets and keys; the RTCP splitter on a typical
// receiver compound.
#include <benchmark/benchmark.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "CVZebMulti.h"

namespace {

// Both the packet header and the slot lookups use this SSRC, so a packet and its slot match.
const u32 kSsrc = 0x5EED0001;
// The 12 bytes taken off are the fixed RTP header, so header and payload together make 1200 bytes
// before protection.
const int kPayload = 1200 - 12;
// Sequence numbers in a lap run from 0 to 8191, well below 65536, so the rollover counter stays at
// 0 for a whole lap.
const size_t kLap = 8192;  // protected packets replayed per receive session

// Protection works in place and appends its trailer, so buf must be longer than len. A 1200-byte
// packet leaves 800 spare bytes.
struct Packet {
    u8 buf[2000];
    int len;
};

// Holds 16 bytes of AES-128 key followed by 14 bytes of salt. FillKey must run before OurParams or
// RawSession reads it.
u8 g_key[30];

void FillKey()
{
    for (int i = 0; i < 30; ++i) {
        g_key[i] = static_cast<u8>(i * 7 + 3);
    }
}

// Builds a version 2 header without CSRCs or extension, all fields big-endian: seq 0x1234 gives
// bytes 0x12, 0x34. Bytes of buf past len stay uninitialised.
Packet Plain(u16 seq)
{
    Packet p;
    std::memset(p.buf, 0, 12);
    p.buf[0] = 0x80;
    p.buf[1] = 96;
    p.buf[2] = static_cast<u8>(seq >> 8);
    p.buf[3] = static_cast<u8>(seq);
    p.buf[4] = 0x11;
    p.buf[8] = static_cast<u8>(kSsrc >> 24);
    p.buf[9] = static_cast<u8>(kSsrc >> 16);
    p.buf[10] = static_cast<u8>(kSsrc >> 8);
    p.buf[11] = static_cast<u8>(kSsrc);
    for (int i = 0; i < kPayload; ++i) {
        p.buf[12 + i] = static_cast<u8>(i * 13);
    }
    p.len = 12 + kPayload;
    return p;
}

// Has to describe the same cipher, key and replay window as RawSession, or the two sides stop
// being comparable. The MKI is the one difference on the wire.
_ZEB_V_SRTP_PARAMS OurParams()
{
    _ZEB_V_SRTP_PARAMS p = {};
    p.uiCipherType = SRTP_AES_ICM_128;
    // Counts key and salt together, 16 + 14.
    p.uiCipherKeyLen = 30;
    p.uiAuthType = SRTP_HMAC_SHA1;
    p.uiAuthKeyLen = 20;
    // Ten bytes is the 80-bit tag that the raw policy selects by name.
    p.uiAuthTagLen = 10;
    std::memcpy(p.aucKey, g_key, 30);
    p.uiMkiLen = 1;
    p.aucMki[0] = 1;
    p.uiWindowSize = 4096;
    return p;
}

srtp_t RawSession(bool outbound)
{
    srtp_policy_t pol;
    std::memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    // A wildcard SSRC makes libsrtp set up the stream when the first packet of an SSRC arrives, so
    // no SSRC has to be given here.
    pol.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    pol.key = g_key;
    pol.window_size = 4096;
    pol.allow_repeat_tx = 1;
    srtp_t s = nullptr;
    srtp_create(&s, &pol);
    return s;
}

struct Setup {
    Setup()
    {
        FillKey();
        (void)srtp_init();  // the raw sessions may come first; ours then finds it made
        ZEB_SvcSrtpInit();
        ZEB_SvcSrtpLockInit();
    }
};
// The function-local static runs the setup once, on the first call, whichever benchmark comes
// first. Each benchmark calls this before it touches a key or a session.
Setup &Once()
{
    static Setup s;
    return s;
}

void BM_ProtectOurs(benchmark::State &state)
{
    Once();
    _ZEB_V_SRTP_PARAMS p = OurParams();
    // The second argument picks the direction: 1 goes with protecting, 0 with unprotecting. The
    // disable call at the end has to pass the same value.
    ZEB_EnableSvcSrtp(&p, 1);
    Packet tmpl = Plain(0);
    Packet work;
    u16 seq = 0;
    for (auto _ : state) {
        // Protecting encrypts work in place, so each round starts again from the plain template.
        // The raw loop makes the same copy, so its cost falls on both.
        std::memcpy(work.buf, tmpl.buf, static_cast<size_t>(tmpl.len));
        work.buf[2] = static_cast<u8>(seq >> 8);
        work.buf[3] = static_cast<u8>(seq);
        // Wraps from 65535 to 0 on long runs, which the sender takes as a rollover and not as a
        // repeated packet.
        ++seq;
        s32 len = tmpl.len;
        // Looked up for every packet, so the cost of finding the slot is part of the result.
        u32 slot = ZEB_SrtpGetSend(kSsrc);
        if (ZEB_SrtpProtectById(slot, work.buf, &len) != 0) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(work.buf[len - 1]);
    }
    // Counts the 1200 plain bytes and leaves out tag and MKI, so the rates of both variants share
    // one base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tmpl.len);
    ZEB_DisableSvcSrtp(1);
}

void BM_ProtectRaw(benchmark::State &state)
{
    Once();
    srtp_t s = RawSession(true);
    Packet tmpl = Plain(0);
    Packet work;
    u16 seq = 0;
    for (auto _ : state) {
        std::memcpy(work.buf, tmpl.buf, static_cast<size_t>(tmpl.len));
        work.buf[2] = static_cast<u8>(seq >> 8);
        work.buf[3] = static_cast<u8>(seq);
        ++seq;
        int len = tmpl.len;
        if (srtp_protect(s, work.buf, &len) != srtp_err_status_ok) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::DoNotOptimize(work.buf[len - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tmpl.len);
    srtp_dealloc(s);
}

// One lap of protected packets, made by the matching sender (ours carries the MKI).
std::vector<Packet> Lap(bool ours)
{
    std::vector<Packet> lap(kLap);
    srtp_t raw = ours ? nullptr : RawSession(true);
    if (ours) {
        _ZEB_V_SRTP_PARAMS p = OurParams();
        ZEB_EnableSvcSrtp(&p, 1);
    }
    for (size_t i = 0; i < kLap; ++i) {
        // The index doubles as the sequence number, so replaying the vector from the front
        // delivers packets in order.
        lap[i] = Plain(static_cast<u16>(i));
        if (ours) {
            s32 len = lap[i].len;
            ZEB_SrtpProtectById(ZEB_SrtpGetSend(kSsrc), lap[i].buf, &len);
            lap[i].len = len;
        } else {
            srtp_protect(raw, lap[i].buf, &lap[i].len);
        }
    }
    if (ours) {
        ZEB_DisableSvcSrtp(1);
    } else {
        srtp_dealloc(raw);
    }
    return lap;
}

void BM_UnprotectOurs(benchmark::State &state)
{
    Once();
    // Made ahead of the loop, so protecting these packets is not timed.
    std::vector<Packet> lap = Lap(true);
    _ZEB_V_SRTP_PARAMS p = OurParams();
    ZEB_EnableSvcSrtp(&p, 0);
    Packet work;
    size_t i = 0;
    for (auto _ : state) {
        // A receiver that has reached 8191 would refuse packet 0 as a replay, being 8191 behind
        // with a window of 4096. The receive side is therefore closed and reopened before each new
        // lap, with the clock stopped.
        if (i == kLap) {
            state.PauseTiming();
            ZEB_DisableSvcSrtp(0);
            ZEB_EnableSvcSrtp(&p, 0);
            i = 0;
            state.ResumeTiming();
        }
        const Packet &in = lap[i++];
        // Unprotecting overwrites its input, and the lap must stay intact for the next round.
        std::memcpy(work.buf, in.buf, static_cast<size_t>(in.len));
        s32 len = in.len;
        u32 slot = ZEB_SrtpGetRecv(kSsrc);
        if (ZEB_SrtpUnprotectById(slot, work.buf, &len) != 0) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(work.buf[len - 1]);
    }
    // Uses the plain size, not in.len, to match the protect benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (12 + kPayload));
    ZEB_DisableSvcSrtp(0);
}

void BM_UnprotectRaw(benchmark::State &state)
{
    Once();
    std::vector<Packet> lap = Lap(false);
    srtp_t s = RawSession(false);
    Packet work;
    size_t i = 0;
    for (auto _ : state) {
        if (i == kLap) {
            state.PauseTiming();
            srtp_dealloc(s);
            // The new session replaces the freed one in s, so the final dealloc releases whichever
            // session is current.
            s = RawSession(false);
            i = 0;
            state.ResumeTiming();
        }
        const Packet &in = lap[i++];
        std::memcpy(work.buf, in.buf, static_cast<size_t>(in.len));
        int len = in.len;
        if (srtp_unprotect(s, work.buf, &len) != srtp_err_status_ok) {
            state.SkipWithError("unprotect failed");
            break;
        }
        benchmark::DoNotOptimize(work.buf[len - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (12 + kPayload));
    srtp_dealloc(s);
}

// RR with four report blocks, SDES, a NACK and a TMMBR: what a receiver of
// four layers sends about once a second.
std::vector<u8> Compound()
{
    // RTCP lengths count 32-bit words minus one: 25 means 26 * 4 = 104 bytes, an 8-byte header
    // plus four blocks of 24. The low bits of 0x84 hold the block count.
    std::vector<u8> b = {0x84, 201, 0, 25, 0, 0, 0, 9};
    for (u32 s = 0; s < 4; ++s) {
        // Reports on SSRCs 0x1001 to 0x1004; the remaining fields of each block are zero.
        u8 rb[24] = {0, 0, 0x10, static_cast<u8>(s + 1)};
        b.insert(b.end(), rb, rb + 24);
    }
    // The CNAME item takes 5 bytes after the 8 of header and SSRC. Three zeros end the chunk and
    // pad it to 16.
    const u8 sdes[] = {0x81, 202, 0, 3, 0, 0, 0, 9, 1, 3, 'Z', 'E', 'B', 0, 0, 0};
    b.insert(b.end(), sdes, sdes + sizeof(sdes));
    const u8 nack[] = {0x81, 205, 0, 3, 0, 0, 0, 9, 0, 0, 0x10, 2, 0, 7, 0, 0};
    b.insert(b.end(), nack, nack + sizeof(nack));
    // The last word packs a 6-bit exponent, a 17-bit mantissa and a 9-bit overhead. 0x13000000
    // gives exponent 4 and mantissa 98304, so 98304 * 16 = 1572864 bit/s with overhead 0.
    const u8 tmmbr[] = {0x83, 205, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0x10, 1, 0x13, 0, 0, 0};
    b.insert(b.end(), tmmbr, tmmbr + sizeof(tmmbr));
    return b;
}

void BM_SplitCompound(benchmark::State &state)
{
    Once();
    std::vector<u8> pkt = Compound();
    // The size must agree with the limit of 20 passed to the splitter below.
    std::vector<_RTCP_PACKET> out(20);
    for (auto _ : state) {
        // Count and TMMBR result start from zero in every round, so nothing carries over from the
        // previous parse.
        u8 n = 0;
        _RTCP_FBTMMBR_INFO info = {};
        ZEB_ParseRtcpToSingleStreamForLayers(pkt.data(), static_cast<u32>(pkt.size()), out.data(), &n,
                                             20, &info);
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(BM_ProtectOurs);
BENCHMARK(BM_ProtectRaw);
BENCHMARK(BM_UnprotectOurs);
BENCHMARK(BM_UnprotectRaw);
BENCHMARK(BM_SplitCompound);
