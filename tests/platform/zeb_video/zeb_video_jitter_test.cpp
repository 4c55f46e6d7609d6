// The reorder and jitter wait on a manual clock: each case is a script of
// packets and clock ticks, and what the buffer hands on (runs of sequence
// numbers, gaps, requests, stream restarts) is written down and compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zeb_video_jitter.h"

namespace {

using zebv::JitterBuffer;
using zebv::JitterItem;
using zebv::JitterVerdict;

constexpr uint32_t kSsrc = 0x1111;

// One step. 'r': packets a..b, one every dt ms from `at` (ssrc, tag);
// 't': the timer runs every dt ms from `at` to a.
struct Step {
    char op;
    uint64_t at;
    uint32_t a;
    uint32_t b = 0;
    uint32_t dt = 10;
    const char *verdicts = nullptr;  // one letter a packet (N Q D L S), or null: not checked
    uint32_t ssrc = kSsrc;
    char tag = 'r';  // 'x': a packet that is not the sender's
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    const char *log;
    uint32_t maxPackets = 600;
};

char Letter(JitterVerdict v)
{
    switch (v) {
    case JitterVerdict::Now: return 'N';
    case JitterVerdict::Queued: return 'Q';
    case JitterVerdict::Duplicate: return 'D';
    case JitterVerdict::Late: return 'L';
    case JitterVerdict::Stray: return 'S';
    }
    return '?';
}

// The log: runs of the sender's packets as "a-b", others as "x<n>", "gap<n>",
// "nack(<first>..)" and "|" where the stream restarted.
class Log {
public:
    void Packet(uint16_t seq, char tag)
    {
        if (tag == 'r' && open_ && static_cast<uint16_t>(last_ + 1) == seq) {
            last_ = seq;
            return;
        }
        Close();
        if (tag == 'r') {
            open_ = true;
            first_ = last_ = seq;
        } else {
            Word("x" + std::to_string(seq));
        }
    }
    void Word(const std::string &w)
    {
        Close();
        text_ += (text_.empty() ? "" : " ") + w;
    }
    std::string Text()
    {
        Close();
        return text_;
    }

private:
    void Close()
    {
        if (!open_) {
            return;
        }
        open_ = false;
        std::string run = std::to_string(first_) + (first_ != last_ ? "-" + std::to_string(last_) : "");
        text_ += (text_.empty() ? "" : " ") + run;
    }
    std::string text_;
    bool open_ = false;
    uint16_t first_ = 0;
    uint16_t last_ = 0;
};

class ZebVJitterTable : public ::testing::TestWithParam<Case> {};

TEST_P(ZebVJitterTable, HandsOnInOrder)
{
    const Case &c = GetParam();
    uint64_t now = 0;
    zebv::JitterConfig cfg;
    cfg.maxPackets = c.maxPackets;
    JitterBuffer jb([&now] { return now; }, cfg);
    Log log;
    uint32_t epoch = 0;
    auto drain = [&] {
        JitterItem item;
        while (jb.Next(&item)) {
            if (item.gap) {
                log.Word("gap" + std::to_string(item.lost));
            } else {
                log.Packet(static_cast<uint16_t>((item.data[0] << 8) | item.data[1]), static_cast<char>(item.data[2]));
            }
        }
        std::vector<uint16_t> n = jb.TakeNacks();
        if (!n.empty()) {
            log.Word("nack(" + std::to_string(n[0]) + (n.size() > 1 ? ".." : "") + ")");
        }
    };
    for (const Step &s : c.steps) {
        if (s.op == 't') {
            for (uint64_t t = s.at; t <= s.a; t += s.dt) {
                now = t;
                drain();
            }
            continue;
        }
        uint32_t count = s.b >= s.a ? s.b - s.a + 1 : 0;
        for (uint32_t k = 0; k < count; ++k) {
            now = s.at + static_cast<uint64_t>(k) * s.dt;
            uint16_t seq = static_cast<uint16_t>(s.a + k);
            uint8_t pkt[3] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), static_cast<uint8_t>(s.tag)};
            JitterVerdict v = jb.Input(s.ssrc, seq, seq * 900u, pkt, sizeof(pkt));  // 10 ms apart
            if (jb.Epoch() != epoch) {
                if (epoch != 0) {
                    log.Word("|");
                }
                epoch = jb.Epoch();
            }
            if (s.verdicts != nullptr && k < strlen(s.verdicts)) {
                EXPECT_EQ(Letter(v), s.verdicts[k]) << c.name << ": packet " << seq << " at " << now;
            }
            if (v == JitterVerdict::Now) {
                log.Packet(seq, s.tag);
            }
            drain();
        }
    }
    EXPECT_EQ(log.Text(), c.log) << c.name;
}

// The stream starts with 1-3 at 0, 10 and 20 ms.
std::vector<Step> Start(std::vector<Step> more)
{
    std::vector<Step> v = {{'r', 0, 1, 3, 10, "QQQ"}};
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

const Case kCases[] = {
    {"InOrder", Start({{'r', 30, 4, 6, 10, "NNN"}}), "1-6"},
    {"FirstPacketsOutOfOrder", {{'r', 0, 11, 11, 10, "Q"}, {'r', 5, 10, 10, 10, "Q"}, {'r', 9, 12, 13, 10, "QN"}},
     "10-13"},
    {"ReorderedWithinTheWait", Start({{'r', 30, 5, 5, 10, "Q"}, {'r', 35, 4, 4, 10, "Q"}, {'r', 60, 6, 6, 10, "N"}}),
     "1-6"},
    {"DuplicateIsDropped", Start({{'r', 30, 3, 3, 10, "D"}, {'r', 40, 4, 4, 10, "N"}}), "1-4"},
    {"WrapAround", {{'r', 0, 65533, 65535, 10, "QQQ"}, {'r', 30, 65536, 65538, 10, "NNN"}}, "65533-2"},
    // A lost packet is asked for, waited for, then given up; it comes after that: late.
    {"LossIsAskedForThenGivenUp",
     Start({{'r', 30, 5, 5, 10, "Q"}, {'t', 40, 290}, {'r', 300, 6, 6, 10, "N"}, {'r', 310, 4, 4, 10, "L"}}),
     "1-3 nack(4) nack(4) nack(4) gap1 5-6"},
    {"ResentPacketFillsTheHole", Start({{'r', 30, 5, 5, 10, "Q"}, {'t', 40, 60}, {'r', 90, 4, 4, 10, "Q"}}),
     "1-3 nack(4) 4-5"},
    // One packet far ahead (beyond the dropout limit) is not believed: the stream keeps its place.
    {"FarJumpIsNotBelieved",
     Start({{'r', 30, 3003, 3003, 10, "S", kSsrc, 'x'}, {'r', 40, 4, 8, 10, "NNNNN"}, {'t', 100, 600}}), "1-8"},
    {"FarJumpFollowedIsBelieved",
     Start({{'r', 30, 5000, 5000, 10, "S"}, {'r', 40, 5001, 5001, 10, "Q"}, {'r', 50, 5002, 5002, 10, "N"}}),
     "1-3 | 5000-5002"},
    {"JumpBackIsNotBelieved", Start({{'r', 30, 40000, 40000, 10, "S", kSsrc, 'x'}, {'r', 40, 4, 5, 10, "NN"}}),
     "1-5"},
    // A packet a little ahead is taken, but the packets before it keep coming
    // in order: the hole fills from its low end and is not given up.
    {"NearJumpKeepsTheStreamFlowing",
     Start({{'r', 30, 53, 53, 10, "Q", kSsrc, 'x'}, {'r', 40, 4, 52, 12}, {'r', 650, 53, 53, 10, "D"},
            {'r', 660, 54, 56, 10, "NNN"}}),
     "1-52 x53 54-56"},
    {"OtherSourceNeedsTwoInARow",
     Start({{'r', 30, 900, 900, 10, "S", 0x2222, 'x'}, {'r', 40, 4, 4, 10, "N"}, {'r', 50, 700, 701, 10, "SQ", 0x2222},
            {'r', 70, 702, 702, 10, "N", 0x2222}}),
     "1-4 | 700-702"},
    {"FullBufferGivesUpAtOnce", Start({{'r', 30, 6, 11, 1, "QQQQQN"}}), "1-3 gap2 6-11", 4},
    // A packet later than the wait makes the next hole wait longer: packet
    // 4, 280 ms after its hole opened, came too late; packet 7, 265 ms after
    // its own, is waited for.
    {"WaitFollowsLatePackets",
     Start({{'r', 30, 5, 5, 10, "Q"}, {'t', 40, 290}, {'r', 300, 6, 6, 10, "N"}, {'r', 310, 4, 4, 10, "L"},
            {'r', 320, 8, 8, 10, "Q"}, {'t', 330, 580}, {'r', 585, 7, 7, 10, "Q"}}),
     "1-3 nack(4) nack(4) nack(4) gap1 5-6 nack(7) nack(7) nack(7) 7-8"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZebVJitterTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A hole waits from the time it opened, read from the buffer's own clock:
// however late the caller comes to look, it never counts a wait that has not
// passed (a stale reading handed in by a caller once gave every new hole up
// at once).
TEST(ZebVJitter, HoleWaitCountsFromItsOwnClock)
{
    uint64_t now = 1000;
    JitterBuffer jb([&now] { return now; });
    uint8_t p[3] = {0, 0, 'r'};
    for (uint16_t s = 1; s <= 3; ++s) {
        (void)jb.Input(kSsrc, s, 0, p, sizeof(p));
    }
    JitterItem item;
    while (jb.Next(&item)) {
    }
    now = 1100;
    EXPECT_EQ(jb.Input(kSsrc, 5, 0, p, sizeof(p)), JitterVerdict::Queued);
    EXPECT_FALSE(jb.Next(&item)) << "a hole given up the moment it opened";
    now = 1100 + jb.WaitMs() - 1;
    EXPECT_FALSE(jb.Next(&item));
    now = 1100 + jb.WaitMs();
    ASSERT_TRUE(jb.Next(&item));
    EXPECT_TRUE(item.gap);
    EXPECT_EQ(jb.Stats().lost, 1u);
}

// However late packets come, a hole never waits for more than the longest wait.
TEST(ZebVJitter, WaitIsBoundedHoweverLatePacketsCome)
{
    uint64_t now = 0;
    JitterBuffer jb([&now] { return now; });
    uint8_t p[3] = {0, 0, 'r'};
    JitterItem item;
    uint32_t first = jb.WaitMs();
    uint16_t s = 1;
    (void)jb.Input(kSsrc, s++, 0, p, sizeof(p));
    for (int round = 0; round < 20; ++round) {
        // s is lost, s + 1 comes; the hole is given up; s comes after all.
        now += 10;
        (void)jb.Input(kSsrc, static_cast<uint16_t>(s + 1), 0, p, sizeof(p));
        uint64_t opened = now;
        bool gave = false;
        while (!gave) {
            now += 5;
            ASSERT_LE(now - opened, 405u) << "round " << round;
            while (jb.Next(&item)) {
                gave = gave || item.gap;
            }
        }
        EXPECT_EQ(jb.Input(kSsrc, s, 0, p, sizeof(p)), JitterVerdict::Late);
        s = static_cast<uint16_t>(s + 2);
        (void)jb.Input(kSsrc, s++, 0, p, sizeof(p));
        (void)jb.TakeNacks();
    }
    EXPECT_GT(jb.WaitMs(), first);
    EXPECT_LE(jb.WaitMs(), 400u);
}

// The RFC 3550 figures for the receiver report follow the believed stream only.
TEST(ZebVJitter, ReportFiguresIgnoreStrays)
{
    uint64_t now = 0;
    JitterBuffer jb([&now] { return now; });
    uint8_t p[3] = {0, 0, 'r'};
    for (uint16_t s = 100; s < 110; ++s) {
        now += 33;
        (void)jb.Input(kSsrc, s, s * 3000u, p, sizeof(p));
    }
    (void)jb.Input(kSsrc, 30000, 0, p, sizeof(p));
    EXPECT_EQ(jb.HighestExt() - jb.BaseExt() + 1, 10u);
    EXPECT_EQ(jb.Received(), 10u);
    EXPECT_EQ(jb.Stats().strays, 1u);
    EXPECT_LT(jb.Jitter(), 100u);
}

}  // namespace
