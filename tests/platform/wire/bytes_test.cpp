// The checked reader and writer: every fetch and put checks the room first,
// a failure moves nothing and sticks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "yol_bytes.h"

namespace {

const uint8_t kData[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(YolByteReader, FetchesBigEndianAndStopsAtTheEnd)
{
    YolByteReader r(kData, sizeof(kData));
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
    ASSERT_TRUE(r.U8(a));
    ASSERT_TRUE(r.U16(b));
    ASSERT_TRUE(r.U24(c));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0203);
    EXPECT_EQ(c, 0x040506u);
    EXPECT_EQ(r.Left(), 3u);
    // Four wanted, three there: nothing moves, the value is untouched.
    d = 0xDEADBEEF;
    EXPECT_FALSE(r.U32(d));
    EXPECT_EQ(d, 0xDEADBEEFu);
    EXPECT_EQ(r.Left(), 3u);
    EXPECT_FALSE(r.Ok());
    // Failed for good, even for a fetch that would fit.
    EXPECT_FALSE(r.U8(a));
    EXPECT_EQ(r.Offset(), 6u);
}

TEST(YolByteReader, SixtyFourBitsSubReadersAndFixedOffsets)
{
    YolByteReader r(kData, sizeof(kData));
    uint64_t v = 0;
    ASSERT_TRUE(r.U64(v));
    EXPECT_EQ(v, 0x0102030405060708ull);
    YolByteReader whole(kData, sizeof(kData));
    YolByteReader sub;
    ASSERT_TRUE(whole.Sub(4, sub));
    EXPECT_EQ(sub.Size(), 4u);
    uint32_t w = 0;
    EXPECT_TRUE(sub.U32At(0, w));
    EXPECT_EQ(w, 0x01020304u);
    uint16_t h = 0;
    EXPECT_FALSE(sub.U16At(3, h));  // 1 byte past the sub-span
    EXPECT_EQ(whole.Offset(), 4u);
    // Offsets near SIZE_MAX do not wrap into the span.
    uint8_t b = 0;
    EXPECT_FALSE(whole.U8At(static_cast<size_t>(-1), b));
    EXPECT_FALSE(whole.Fits(2, static_cast<size_t>(-1)));
    EXPECT_EQ(whole.BytesAt(5, 4), kData + 5);
    EXPECT_EQ(whole.BytesAt(6, 4), nullptr);
    EXPECT_EQ(whole.SubAt(7, 2).Size(), 2u);
    EXPECT_EQ(whole.SubAt(8, 2).Size(), 0u);
    YolByteReader empty(nullptr, 100);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_FALSE(empty.U8(b));
}

TEST(YolByteWriter, FixedBufferRefusesWhatDoesNotFit)
{
    uint8_t buf[7] = {};
    YolByteWriter w(buf, sizeof(buf));
    EXPECT_TRUE(w.U16(0xA1B2));
    EXPECT_TRUE(w.U32(0xC3D4E5F6));
    EXPECT_FALSE(w.U16(0x1122));  // one byte left
    EXPECT_FALSE(w.Ok());
    EXPECT_FALSE(w.U8(0x33));  // sticks
    EXPECT_EQ(w.Size(), 6u);
    const uint8_t want[7] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00};
    EXPECT_EQ(0, memcmp(buf, want, sizeof(want)));
}

TEST(YolByteWriter, AppendsToAVectorAndPatchesItsOwnBytesOnly)
{
    std::vector<uint8_t> v = {0xEE};
    YolByteWriter w(v);
    w.U8(0x80);
    w.U8(201);
    w.U16(0);
    w.U64(0x0102030405060708ull);
    ASSERT_TRUE(w.Ok());
    EXPECT_EQ(w.Size(), 12u);
    EXPECT_TRUE(w.U16At(2, 2));
    EXPECT_EQ(v[0], 0xEE);  // before the writer's start
    EXPECT_EQ(v[3], 0x00);
    EXPECT_EQ(v[4], 0x02);
    EXPECT_FALSE(w.U32At(10, 1));  // past what was written
    EXPECT_FALSE(w.Ok());
}

}  // namespace
