// The SRTP receive guard on its own: which runs of results make a stream's
// context anew, and the rollover counters it suggests for the fresh one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srtp_recv_guard.h"

namespace {

using srtpguard::RecvGuard;

// One unprotect result: status and sequence number (accepted packets carry
// rollover counter 0 for the stream's first).
struct Step {
    uint32_t status;
    uint16_t seq;
};

std::vector<Step> Run(uint16_t from, int n, uint32_t status = 0)
{
    std::vector<Step> v;
    for (int i = 0; i < n; ++i) {
        v.push_back({status, static_cast<uint16_t>(from + i)});
    }
    return v;
}

// Each packet tried twice in a row, as the receive path does with another counter.
std::vector<Step> Twice(const std::vector<Step> &v)
{
    std::vector<Step> out;
    for (const Step &s : v) {
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

std::vector<Step> Cat(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct GuardCase {
    const char *name;
    std::vector<Step> steps;
    int recreateAt;       // index of the step that asks for a fresh context, -1 for none
    uint64_t place;       // the stream's place after the steps
};
void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, RecreatesOnlyForAFailureRunPastAJump)
{
    const GuardCase &c = GetParam();
    RecvGuard g(1024);
    int at = -1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        RecvGuard::Action a = g.OnResult(c.steps[i].status, c.steps[i].seq, 0);
        if (a == RecvGuard::kRecreate) {
            EXPECT_EQ(at, -1) << "asked twice, again at " << i;
            at = static_cast<int>(i);
        }
    }
    EXPECT_EQ(at, c.recreateAt);
    EXPECT_EQ(g.Place(), c.place);
}

const uint32_t kAuth = srtpguard::kStatusAuthFail;
const uint32_t kOld = srtpguard::kStatusReplayOld;

INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    ::testing::Values(
        GuardCase{"in_order", Run(100, 50), -1, 149},
        GuardCase{"failures_alone", Cat({Run(100, 10), Run(110, 40, kAuth)}), -1, 109},
        GuardCase{"jump_then_failures", Cat({Run(100, 10), {{0, 40000}}, Run(110, 8, kOld)}), 18, 109},
        GuardCase{"jump_then_seven_failures_then_real", Cat({Run(100, 10), {{0, 40000}}, Run(110, 7, kOld), Run(117, 5)}),
                  -1, 121},
        // The same packet tried again (with another counter) counts once.
        GuardCase{"retries_count_once", Cat({Run(100, 10), {{0, 40000}}, Twice(Run(110, 7, kAuth))}), -1, 109},
        // A jump the packets after it follow is believed: the place moves there.
        GuardCase{"followed_jump", Cat({Run(100, 10), Run(40000, 5)}), -1, 40004},
        // A jump the stream went on from long ago no longer counts.
        GuardCase{"calmed_jump", Cat({Run(100, 10), {{0, 40000}}, Run(110, 16), Run(126, 20, kAuth)}), -1, 125},
        // Within half the window ahead is in order.
        GuardCase{"small_step", Cat({Run(100, 10), {{0, 600}}, Run(110, 20, kOld)}), -1, 600},
        GuardCase{"wrap", Cat({Run(65530, 6), Run(0, 4)}), -1, 0x10003},
        // A non-guard status (say a bad parameter) neither counts nor breaks the run.
        GuardCase{"other_status", Cat({Run(100, 10), {{0, 40000}}, Run(110, 4, kAuth), Run(114, 3, 2),
                                       Run(117, 4, kAuth)}),
                  21, 109}),
    [](const ::testing::TestParamInfo<GuardCase> &i) { return std::string(i.param.name); });

TEST(Guard, FreshContextTriesThePlacesCounterThenTheNeighbours)
{
    struct Case {
        uint32_t roc;
        uint16_t placeSeq;
        uint16_t seq;
        std::vector<uint32_t> rocs;
    } cases[] = {
        {0, 1000, 1010, {0, 1}},
        {5, 1000, 1010, {5, 6, 4}},
        {5, 65530, 3, {6, 7, 5}},     // the stream wrapped meanwhile
        {5, 3, 65530, {4, 5, 3}},     // a late packet of the cycle before
    };
    for (const Case &c : cases) {
        RecvGuard g(1024);
        ASSERT_EQ(g.OnResult(0, c.placeSeq, c.roc), RecvGuard::kNone);
        ASSERT_EQ(g.OnResult(0, static_cast<uint16_t>(c.placeSeq + 30000), 0), RecvGuard::kNone);
        RecvGuard::Action a = RecvGuard::kNone;
        for (int i = 0; i < 8; ++i) {
            a = g.OnResult(kAuth, static_cast<uint16_t>(c.seq + i), 0);
        }
        ASSERT_EQ(a, RecvGuard::kRecreate);
        EXPECT_TRUE(g.Resuming());
        uint32_t out[3] = {};
        uint32_t n = g.ResumeRocs(c.seq, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.rocs) << c.roc << " " << c.placeSeq << " " << c.seq;
        // Until a packet authenticates, each new failure asks for another try.
        EXPECT_EQ(g.OnResult(kAuth, static_cast<uint16_t>(c.seq + 9), 0), RecvGuard::kRetry);
        EXPECT_EQ(g.OnResult(0, static_cast<uint16_t>(c.seq + 10), 0), RecvGuard::kNone);
        EXPECT_FALSE(g.Resuming());
        EXPECT_EQ(g.Resets(), 1u);
    }
}

}  // namespace
