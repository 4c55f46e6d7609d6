// The test pattern, drawn in I420.
#include "zeb_video_pattern.h"

#include <algorithm>
#include <cstring>

namespace zebv {

namespace {

constexpr u32 kBits = 24;
constexpr u32 kCols = 8;
constexpr u32 kRows = 3;
// The BGR greys 235 (a set bit), 16 (a clear bit) and 250 (the bar) in BT.601
// limited range: they come back as those greys.
constexpr u8 kLumaOne = 218;
constexpr u8 kLumaZero = 30;
constexpr u8 kLumaBar = 231;
constexpr u8 kChromaGrey = 128;
constexpr u32 kRun = 16;  // pixels worked out together

// One row of the ramp: out = ((base + share) >> 8) + bias. The sums fit
// 16-bit lanes, worked 16 at a time in the compiler's vector types.
template <class T>
void RampRow(u8 *out, const T *share, T base, s32 bias, u32 n)
{
    typedef T Lanes __attribute__((vector_size(kRun * sizeof(T))));
    typedef u8 Bytes __attribute__((vector_size(kRun)));
    u32 x = 0;
    for (; x + kRun <= n; x += kRun) {
        Lanes v;
        std::memcpy(&v, share + x, sizeof(v));
        v = ((v + base) >> 8) + static_cast<T>(bias);
        Bytes b = __builtin_convertvector(v, Bytes);
        std::memcpy(out + x, &b, sizeof(b));
    }
    for (; x < n; ++x) {
        out[x] = static_cast<u8>((static_cast<T>(base + share[x]) >> 8) + bias);
    }
}

}  // namespace

void PatternPainter::Prepare(u32 w, u32 h)
{
    if (w == m_w && h == m_h) {
        return;
    }
    m_w = w;
    m_h = h;
    m_band = h / 4;
    m_blockStart.assign(kCols + 1, w);
    for (u32 c = kCols; c-- > 0;) {
        m_blockStart[c] = (c * w + kCols - 1) / kCols;  // the first x with x * kCols / w == c
    }
    m_blockRow.resize(m_band);
    for (u32 y = 0; y < m_band; ++y) {
        m_blockRow[y] = y * kRows / std::max<u32>(m_band, 1);
    }
    // Blue follows x, green follows the rows below the band; red is the frame's.
    std::vector<s32> blue(w);
    for (u32 x = 0; x < w; ++x) {
        blue[x] = static_cast<s32>((x * 255u) / w);
    }
    m_lumaBlue.resize(w);
    for (u32 x = 0; x < w; ++x) {
        m_lumaBlue[x] = static_cast<u16>(25 * blue[x]);
    }
    u32 cw = (w + 1) / 2;
    m_uBlue.resize(cw);
    m_vBlue.resize(cw);
    for (u32 cx = 0; cx < cw; ++cx) {
        s32 b = (blue[2 * cx] + blue[std::min(2 * cx + 1, w - 1)]) / 2;
        m_uBlue[cx] = static_cast<s16>(112 * b);
        m_vBlue[cx] = static_cast<s16>(-18 * b);
    }
    std::vector<s32> green(h, 0);
    for (u32 y = m_band; y < h; ++y) {
        green[y] = static_cast<s32>(((y - m_band) * 255u) / std::max<u32>(h - m_band, 1));
    }
    m_lumaGreen.resize(h);
    for (u32 y = 0; y < h; ++y) {
        m_lumaGreen[y] = static_cast<u16>(129 * green[y]);
    }
    u32 ch = (h + 1) / 2;
    m_uGreen.resize(ch);
    m_vGreen.resize(ch);
    for (u32 cy = 0; cy < ch; ++cy) {
        s32 g = (green[2 * cy] + green[std::min(2 * cy + 1, h - 1)]) / 2;
        m_uGreen[cy] = static_cast<s16>(-74 * g);
        m_vGreen[cy] = static_cast<s16>(-94 * g);
    }
}

void PatternPainter::Draw(u32 w, u32 h, u32 counter, Picture *pic)
{
    Prepare(w, h);
    pic->Resize(w, h);
    u8 *Y = pic->Y();
    u8 *U = pic->U();
    u8 *V = pic->V();
    u32 cw = pic->ChromaWidth();
    u32 ch = pic->ChromaHeight();
    s32 red = static_cast<s32>(96 + (counter * 3u) % 64u);
    u32 barX = (counter * 8u) % w;
    u32 barHalf = std::max<u32>(w / 32, 2);
    u32 bar0 = barX > barHalf ? barX - barHalf : 0;
    u32 bar1 = std::min(barX + barHalf + 1, w);  // one past the bar
    // The counter band: one fill per block.
    for (u32 y = 0; y < m_band; ++y) {
        u8 *row = Y + static_cast<size_t>(y) * w;
        u32 first = m_blockRow[y] * kCols;
        for (u32 c = 0; c < kCols; ++c) {
            u32 bit = kBits - 1 - (first + c);
            u8 v = ((counter >> bit) & 1u) != 0 ? kLumaOne : kLumaZero;
            std::memset(row + m_blockStart[c], v, m_blockStart[c + 1] - m_blockStart[c]);
        }
    }
    // The ramp: Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16, with the red and
    // green shares fixed for a row.
    s32 lumaRed = 66 * red + 128;
    for (u32 y = m_band; y < h; ++y) {
        u8 *row = Y + static_cast<size_t>(y) * w;
        RampRow<u16>(row, m_lumaBlue.data(), static_cast<u16>(lumaRed + m_lumaGreen[y]), 16, w);
        std::memset(row + bar0, kLumaBar, bar1 - bar0);
    }
    // Chroma: grey in the band and on the bar.
    u32 bandRows = (m_band + 1) / 2;
    u32 cbar0 = bar0 / 2;
    u32 cbar1 = std::min((bar1 + 1) / 2, cw);
    for (u32 cy = 0; cy < ch; ++cy) {
        u8 *ur = U + static_cast<size_t>(cy) * cw;
        u8 *vr = V + static_cast<size_t>(cy) * cw;
        if (cy < bandRows) {
            std::memset(ur, kChromaGrey, cw);
            std::memset(vr, kChromaGrey, cw);
            continue;
        }
        // With red in 96..159 the chroma stays within 31..225: no clipping.
        RampRow<s16>(ur, m_uBlue.data(), static_cast<s16>(-38 * red + m_uGreen[cy] + 128), 128, cw);
        RampRow<s16>(vr, m_vBlue.data(), static_cast<s16>(112 * red + m_vGreen[cy] + 128), 128, cw);
        std::memset(ur + cbar0, kChromaGrey, cbar1 - cbar0);
        std::memset(vr + cbar0, kChromaGrey, cbar1 - cbar0);
    }
}

bool ReadPattern(const u8 *bgr, u32 w, u32 h, u32 *counter)
{
    if (w < kCols * 2 || h < 4 * kRows * 2) {
        return false;
    }
    u32 band = h / 4;
    u32 value = 0;
    for (u32 row = 0; row < kRows; ++row) {
        for (u32 col = 0; col < kCols; ++col) {
            u32 x0 = col * w / kCols;
            u32 x1 = (col + 1) * w / kCols;
            u32 y0 = row * band / kRows;
            u32 y1 = (row + 1) * band / kRows;
            // The middle half of the block, away from edges the codec blurs.
            u32 mx0 = x0 + (x1 - x0) / 4;
            u32 mx1 = x1 - (x1 - x0) / 4;
            u32 my0 = y0 + (y1 - y0) / 4;
            u32 my1 = y1 - (y1 - y0) / 4;
            if (mx1 <= mx0 || my1 <= my0) {
                return false;
            }
            u64 sum = 0;
            u64 n = 0;
            for (u32 y = my0; y < my1; ++y) {
                const u8 *line = bgr + static_cast<size_t>(h - 1 - y) * w * 3;
                for (u32 x = mx0; x < mx1; ++x) {
                    const u8 *p = line + static_cast<size_t>(x) * 3;
                    sum += static_cast<u64>(p[0]) + p[1] + p[2];
                    n += 3;
                }
            }
            value = (value << 1) | ((sum / n) >= 128 ? 1u : 0u);
        }
    }
    *counter = value;
    return true;
}

}  // namespace zebv
