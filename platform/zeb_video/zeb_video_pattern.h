// The test pattern of the synthetic cameras: a moving picture whose top
// quarter carries a 24-bit frame counter as 3 rows of 8 blocks (black 0,
// white 1, most significant first). Below it a colour ramp whose red follows
// the counter, crossed by a light bar that moves 8 pixels a frame.
//
// It is drawn straight in I420 from rows worked out once per size: a frame
// costs an add and a shift per pixel and a few fills, no division.
#ifndef ZEB_VIDEO_PATTERN_H
#define ZEB_VIDEO_PATTERN_H

#include <vector>

#include "zeb_video_picture.h"

namespace zebv {

class PatternPainter {
public:
    // Frame `counter` of the pattern at w x h (both at least 2) into pic.
    void Draw(u32 w, u32 h, u32 counter, Picture *pic);

private:
    void Prepare(u32 w, u32 h);
    u32 m_w = 0;
    u32 m_h = 0;
    u32 m_band = 0;
    std::vector<u32> m_blockStart;  // first column of each counter block, and w
    std::vector<u32> m_blockRow;    // counter block row of each band row
    std::vector<u16> m_lumaBlue;    // luma share of each column's blue
    std::vector<s16> m_uBlue;       // chroma shares of each chroma column's blue
    std::vector<s16> m_vBlue;
    std::vector<u16> m_lumaGreen;  // luma share of each row's green (below the band)
    std::vector<s32> m_uGreen;     // chroma shares of each chroma row's green
    std::vector<s32> m_vGreen;
};

// Reads the counter back from a BGR24 bottom-up picture of the pattern,
// scaled and coded as it may be.
bool ReadPattern(const u8 *bgr, u32 w, u32 h, u32 *counter);

}  // namespace zebv

#endif
