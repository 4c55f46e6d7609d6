// The engine's pictures: libyuv conversions and scaling that refuse what they
// cannot do, a box filter rather than point sampling, and the I420 test
// pattern whose counter survives conversion and scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "zeb_video_color.h"
#include "zeb_video_pattern.h"

namespace {

using zebv::Picture;
using Bytes = std::vector<u8>;

// The planes sit back to back in one buffer, luma first, so one fill sets the Y plane and a second
// sets everything after it, U and V together. Chroma of 128 is the neutral value, which leaves a
// picture with no colour.
Picture Grey(u32 w, u32 h, u8 luma)
{
    Picture p;
    p.Resize(w, h);
    std::fill(p.yuv.begin(), p.yuv.begin() + static_cast<long>(p.LumaSize()), luma);
    std::fill(p.yuv.begin() + static_cast<long>(p.LumaSize()), p.yuv.end(), 128);
    return p;
}

// ---- refusals ----

struct BgrInCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    u32 srcW, srcH, w, h;
    size_t len;  // 0: exactly srcW * srcH * 3
    bool nullData;
};
void PrintTo(const BgrInCase &c, std::ostream *os)
{
    *os << c.name;
}
class ZebVColorRefuses : public ::testing::TestWithParam<BgrInCase> {};

TEST_P(ZebVColorRefuses, BgrInput)
{
    const BgrInCase c = GetParam();
    size_t need = static_cast<size_t>(c.srcW) * c.srcH * 3;
    // A case with a zero side needs 0 bytes, and an empty vector may return a null pointer. The
    // floor of 64 keeps the pointer real, so that only null_data tests a null one.
    Bytes bgr(std::max<size_t>(need, 64), 7);
    Picture pic;
    EXPECT_FALSE(zebv::PictureFromBgr(c.nullData ? nullptr : bgr.data(), c.len != 0 ? c.len : need, c.srcW, c.srcH, c.w,
                                      c.h, &pic));
}

// The other arguments stay valid so that the named fault is the one that counts: the oversize case
// gets its full buffer, the two crops overshoot by an even 2 pixels, and short_buffer passes 3071
// bytes where 3072 are needed.
INSTANTIATE_TEST_SUITE_P(Cases, ZebVColorRefuses,
                         ::testing::Values(BgrInCase{"null_data", 32, 32, 32, 32, 0, true},
                                           BgrInCase{"zero_width", 0, 32, 0, 32, 0, false},
                                           BgrInCase{"zero_height", 32, 0, 32, 0, 0, false},
                                           BgrInCase{"crop_wider_than_source", 32, 32, 34, 32, 0, false},
                                           BgrInCase{"crop_taller_than_source", 32, 32, 32, 34, 0, false},
                                           BgrInCase{"short_buffer", 32, 32, 32, 32, 32 * 32 * 3 - 1, false},
                                           BgrInCase{"side_beyond_the_largest", zebv::kMaxPictureSide + 2, 2,
                                                     zebv::kMaxPictureSide + 2, 2, 0, false}),
                         [](const ::testing::TestParamInfo<BgrInCase> &i) { return std::string(i.param.name); });

// Each refused call spoils a single argument of an otherwise good one.
TEST(ZebVColor, MalformedPicturesAreRefusedEverywhere)
{
    Picture good = Grey(32, 16, 100);
    Picture hollow;  // sizes without planes
    hollow.width = 32;
    hollow.height = 16;
    Picture out;
    Bytes bgr(good.BgrSize());
    EXPECT_FALSE(zebv::PictureToBgr(hollow, bgr.data(), bgr.size()));
    EXPECT_FALSE(zebv::PictureToBgr(good, bgr.data(), bgr.size() - 1));
    EXPECT_FALSE(zebv::PictureToBgr(good, nullptr, bgr.size()));
    EXPECT_FALSE(zebv::ScalePicture(hollow, 16, 8, &out));
    EXPECT_FALSE(zebv::ScalePicture(good, 0, 8, &out));
    EXPECT_FALSE(zebv::ScalePicture(good, 16, zebv::kMaxPictureSide + 1, &out));
    // Source and destination are the same object here, so a caller that scales needs a second
    // picture.
    EXPECT_FALSE(zebv::ScalePicture(good, 16, 8, &good));
    const u8 *planes[3] = {good.Y(), good.U(), good.V()};
    // One luma stride, then one shared by U and V. A luma stride of 31 cannot hold a row of 32
    // pixels.
    const int narrow[2] = {31, 16};
    EXPECT_FALSE(zebv::PictureFromPlanes(planes, narrow, 32, 16, &out));
    const u8 *missing[3] = {good.Y(), nullptr, good.V()};
    const int strides[2] = {32, 16};
    EXPECT_FALSE(zebv::PictureFromPlanes(missing, strides, 32, 16, &out));
    // The same planes with full strides are accepted, which pins the two refusals above on the
    // stride and the null plane. Strides equal to the plane widths leave no row padding, so the
    // copy can be compared byte for byte.
    EXPECT_TRUE(zebv::PictureFromPlanes(planes, strides, 32, 16, &out));
    EXPECT_EQ(out.yuv, good.yuv);
}

// ---- conversions ----

struct ColourCase {
    u8 b, g, r;
};
class ZebVColorRoundTrip : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ZebVColorRoundTrip, FlatColoursComeBackWithinRounding)
{
    const ColourCase c = GetParam();
    const u32 w = 34;  // the top-left 34 x 20 of 35 x 21
    const u32 h = 20;
    // Rows are packed: 35 * 3 = 105 bytes each, not rounded up to a multiple of four.
    Bytes bgr(35 * 21 * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = c.b;
        bgr[i + 1] = c.g;
        bgr[i + 2] = c.r;
    }
    Picture pic;
    ASSERT_TRUE(zebv::PictureFromBgr(bgr.data(), bgr.size(), 35, 21, w, h, &pic));
    EXPECT_EQ(pic.width, w);
    EXPECT_EQ(pic.height, h);
    Bytes back;
    ASSERT_TRUE(zebv::PictureToBgr(pic, &back));
    ASSERT_EQ(back.size(), static_cast<size_t>(w) * h * 3);
    int worst = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        // Every source pixel is the same, so the first three bytes serve as the reference for all.
        // Output rows are packed too (34 * 3 = 102 bytes), so i % 3 stays on the same channel from
        // row to row.
        worst = std::max(worst, std::abs(static_cast<int>(back[i]) - static_cast<int>(bgr[i % 3])));
    }
    // The casts make the bytes print as numbers rather than characters.
    EXPECT_LE(worst, 6) << "B G R " << int(c.b) << " " << int(c.g) << " " << int(c.r);
}

INSTANTIATE_TEST_SUITE_P(Colours, ZebVColorRoundTrip,
                         ::testing::Values(ColourCase{16, 16, 16}, ColourCase{235, 235, 235}, ColourCase{30, 20, 10},
                                           ColourCase{200, 40, 90}, ColourCase{60, 180, 120}));

TEST(ZebVColor, BottomUpRowsKeepTheTopOfThePicture)
{
    // 4 x 5 bottom-up: the stored first row is the bottom one, left out of a 4 x 4 crop.
    Bytes bgr(4 * 5 * 3, 235);
    // The first 12 of the 60 bytes are the stored first row. Dropping the wrong end of the buffer
    // would bring this dark row into the crop, with luma far below 200.
    std::fill(bgr.begin(), bgr.begin() + 4 * 3, 16);
    Picture pic;
    ASSERT_TRUE(zebv::PictureFromBgr(bgr.data(), bgr.size(), 4, 5, 4, 4, &pic));
    for (size_t i = 0; i < pic.LumaSize(); ++i) {
        EXPECT_GT(pic.yuv[i], 200) << i;
    }
}

// ---- scaling ----

TEST(ZebVColor, HalvingAveragesRatherThanPicksPixels)
{
    // Columns alternating black and white: point sampling gives one of them,
    // a box filter their mean.
    Picture stripes = Grey(64, 32, 16);
    for (u32 y = 0; y < 32; ++y) {
        for (u32 x = 1; x < 64; x += 2) {
            // Odd columns become 235 and even ones stay 16; the row step is the picture's width.
            stripes.Y()[y * 64 + x] = 235;
        }
    }
    Picture half;
    ASSERT_TRUE(zebv::ScalePicture(stripes, 32, 16, &half));
    ASSERT_EQ(half.width, 32u);
    ASSERT_EQ(half.height, 16u);
    for (size_t i = 0; i < half.LumaSize(); ++i) {
        // The mean is (16 + 235) / 2 = 125.5, so 122 to 128 passes, while a picked pixel would
        // give 16 or 235.
        ASSERT_NEAR(half.yuv[i], 125, 3) << i;
    }
}

// ---- the pattern ----

struct PatternCase {
    u32 w, h, counter;
    u32 scaledW, scaledH;  // 0: not scaled
};
// This suite has no name generator, so its tests are only numbered; this text tells which case
// failed.
void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.w << "x" << c.h << "#" << c.counter << "->" << c.scaledW << "x" << c.scaledH;
}
class ZebVI420Pattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ZebVI420Pattern, CounterSurvivesConversionAndScaling)
{
    const PatternCase c = GetParam();
    zebv::PatternPainter painter;
    Picture pic;
    // Drawn twice at the size: the second frame comes from the kept rows.
    painter.Draw(c.w, c.h, c.counter ^ 0x5A5A5A, &pic);
    // The first counter differs in four bits of each byte, so leftovers of it would spoil the
    // reading: for counter 0, a stale band would read 0x5A5A5A.
    painter.Draw(c.w, c.h, c.counter, &pic);
    Picture shown = pic;
    if (c.scaledW != 0) {
        ASSERT_TRUE(zebv::ScalePicture(pic, c.scaledW, c.scaledH, &shown));
    }
    Bytes bgr;
    ASSERT_TRUE(zebv::PictureToBgr(shown, &bgr));
    u32 got = 0;
    // No buffer length is passed, so the sides must be those of the picture that was converted,
    // not the ones the case asked for.
    ASSERT_TRUE(zebv::ReadPattern(bgr.data(), shown.width, shown.height, &got));
    EXPECT_EQ(got, c.counter);
}

// The counters include all 24 bits clear, all set, and just the two end bits set. Sizes cover an
// odd one, scaling down to a half and a quarter, and doubling.
INSTANTIATE_TEST_SUITE_P(Sizes, ZebVI420Pattern,
                         ::testing::Values(PatternCase{160, 90, 0, 0, 0}, PatternCase{161, 91, 0xFFFFFF, 0, 0},
                                           PatternCase{320, 180, 0x123456, 0, 0},
                                           PatternCase{1280, 720, 0xABCDEF, 640, 360},
                                           PatternCase{1280, 720, 0x800001, 320, 180},
                                           PatternCase{320, 180, 0x0F0F0F, 640, 360}));

TEST(ZebVI420Pattern, TheBarMovesAndTheRampFollowsTheCounter)
{
    zebv::PatternPainter painter;
    Picture a;
    Picture b;
    painter.Draw(320, 180, 7, &a);
    painter.Draw(320, 180, 8, &b);
    // Below the counter band the luma differs (the bar moved), and so does
    // the chroma (the red of the ramp).
    size_t band = 320 * 45;
    EXPECT_FALSE(std::equal(a.Y() + band, a.Y() + a.LumaSize(), b.Y() + band));
    EXPECT_FALSE(std::equal(a.U(), a.U() + a.ChromaSize(), b.U()));
    // The bar sits where the counter puts it: 8 pixels a frame, light on the ramp.
    const u8 *row = b.Y() + 100 * 320;
    // Counter 8 puts the bar at 8 * 8 = 64. Column 40 is 24 pixels to its left, on the bare ramp,
    // and row 100 is well below the band.
    EXPECT_GT(row[64], 225);
    EXPECT_LT(row[40], 200);
}

}  // namespace
