// The scoped platform lock and the capped growable buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "yol_guard.h"
#include "yol_os.h"

namespace {

// Whether another thread can take the mutex right now.
bool FreeForOthers(QOPA_MUTEX_T *m)
{
    // The attempt needs a thread of its own: the mutex is recursive, so a trylock from the thread
    // that holds it would succeed. The helper unlocks what it took, leaving the mutex as it was.
    std::atomic<bool> got{false};
    std::thread t([&] {
        if (pthread_mutex_trylock(m) == 0) {
            got.store(true);
            pthread_mutex_unlock(m);
        }
    });
    t.join();
    return got.load();
}

TEST(YolLockGuard, HoldsForItsScopeAndUnlocksEarlyOnce)
{
    QOPA_MUTEX_T m;
    ASSERT_EQ(0u, QOPA_MutexInitRecursive(&m, nullptr));
    {
        YolLockGuard g(m);
        EXPECT_FALSE(FreeForOthers(&m));
        g.Unlock();
        EXPECT_TRUE(FreeForOthers(&m));
        g.Unlock();  // a second early unlock and the end of scope do nothing more
    }
    EXPECT_TRUE(FreeForOthers(&m));
    {
        // This guard is built from a pointer, the one above from a reference; both forms are
        // covered.
        YolLockGuard outer(&m);
        YolLockGuard inner(&m);  // recursive: the same thread nests
    }
    EXPECT_TRUE(FreeForOthers(&m));
    QOPA_MutexDestroy(&m);
}

struct GrowCase {
    const char *name;
    size_t cap;
    size_t first;      // bytes appended first
    size_t second;     // then these
    bool secondFits;   // false: past the cap, nothing appended
    size_t capacity;   // allocation afterwards
};

// The capacities pin the growth rule: 10 bytes occupy 256, 300 + 700 = 1000 bytes occupy 1024, and
// a cap of 1000 holds the same 1000 bytes in exactly 1000. In the last row 10 + (2^64 - 5) would
// wrap to 5 with a 64-bit size_t, and a check on the plain sum would let it pass the cap of 4096.
const GrowCase kGrowCases[] = {
    {"SmallStartsAt256", 1 << 20, 10, 0, true, 256},
    {"DoublesToHoldTheNeed", 1 << 20, 300, 700, true, 1024},
    {"ExactCapFitsAndStopsThere", 1000, 600, 400, true, 1000},
    {"OneBytePastTheCapIsRefused", 1000, 600, 401, false, 1000},
    {"CapBelowTheFirstStep", 100, 100, 0, true, 100},
    {"HugeLengthDoesNotWrap", 4096, 10, static_cast<size_t>(-5), false, 256},
};

class CappedBufferGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(CappedBufferGrowth, GrowsWithinTheCapAndKeepsTheBytes)
{
    const GrowCase &c = GetParam();
    YolCappedBuffer b(c.cap);
    std::string first(c.first, 'a');
    ASSERT_TRUE(b.Append(first.data(), first.size()));
    // For a refused append one real byte is enough, since the length passed below is still
    // c.second and the buffer must refuse before reading. A string of the huge length could not
    // even be built.
    std::string second(c.secondFits ? c.second : 1, 'b');
    EXPECT_EQ(c.secondFits, b.Append(second.data(), c.second));
    size_t expectSize = c.first + (c.secondFits ? c.second : 0);
    ASSERT_EQ(expectSize, b.Size());
    EXPECT_EQ(c.capacity, b.Capacity());
    EXPECT_LE(b.Capacity(), c.cap);
    std::string got(reinterpret_cast<const char *>(b.Data()), b.Size());
    EXPECT_EQ(first + (c.secondFits ? second : std::string()), got);
}

INSTANTIATE_TEST_SUITE_P(Cases, CappedBufferGrowth, ::testing::ValuesIn(kGrowCases),
                         [](const ::testing::TestParamInfo<GrowCase> &p) { return std::string(p.param.name); });

int g_failAll = 0;
// Set as the allocation hook; while it returns 1 the buffer's growth is expected to fail.
int FailEverything(size_t, const char *, u32)
{
    return g_failAll;
}

TEST(YolCappedBuffer, RefusedGrowthLeavesTheOldBytesIntact)
{
    YolCappedBuffer b(1 << 16);
    ASSERT_TRUE(b.Append("hello", 5));
    g_failAll = 1;
    QOPA_MemSetFailHook(FailEverything);
    std::string big(1000, 'x');
    EXPECT_FALSE(b.Append(big.data(), big.size()));
    EXPECT_FALSE(b.Reserve(4000));
    // The hook is global, so it is removed before the checks; the append further down has to grow
    // the buffer again.
    QOPA_MemSetFailHook(nullptr);
    g_failAll = 0;
    ASSERT_EQ(5u, b.Size());
    EXPECT_EQ(0, memcmp(b.Data(), "hello", 5));
    EXPECT_EQ(256u, b.Capacity());
    EXPECT_TRUE(b.Append(big.data(), big.size()));
    // The 5 old bytes plus 1000 new ones.
    EXPECT_EQ(1005u, b.Size());
}

TEST(YolCappedBuffer, ClearKeepsTheMemoryReleaseHandsItOver)
{
    YolCappedBuffer b(1 << 16);
    std::string text(3000, 'q');
    ASSERT_TRUE(b.Append(text.data(), text.size()));
    // Remembered to show that Clear leaves the allocation alone.
    size_t cap = b.Capacity();
    b.Clear();
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(cap, b.Capacity());
    // The forgotten bytes do not linger in the kept memory.
    const unsigned char *p = b.Data();
    bool zero = true;
    for (size_t i = 0; i < text.size(); ++i) {
        zero = zero && p[i] == 0;
    }
    EXPECT_TRUE(zero);
    ASSERT_TRUE(b.Append("xy", 2));
    // Ownership passes to the caller here, which is why the test frees the block itself and the
    // buffer reports no data and no capacity.
    unsigned char *owned = b.Release();
    ASSERT_NE(nullptr, owned);
    EXPECT_EQ(0u, b.Size());
    EXPECT_EQ(0u, b.Capacity());
    EXPECT_EQ(nullptr, b.Data());
    EXPECT_EQ('x', owned[0]);
    QOPA_MemFree(owned);
}

}  // namespace
