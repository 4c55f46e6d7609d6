// Every colour conversion and scale of the engine's pictures, done by libyuv
// (BT.601 limited range, like the codecs). Each call gives false when the size
// or the buffers are refused, by our bounds or by libyuv; the caller then
// refuses the picture with its own error code.
#ifndef ZEB_VIDEO_COLOR_H
#define ZEB_VIDEO_COLOR_H

#include <vector>

#include "zeb_video_picture.h"

namespace zebv {

// The largest side any picture of the engine may have.
constexpr u32 kMaxPictureSide = 8192;

// From BGR24 rows bottom-up (srcW * 3 bytes a row, srcH rows, len bytes in
// all): the top-left w x h of it (w <= srcW, h <= srcH).
bool PictureFromBgr(const u8 *bgr, size_t len, u32 srcW, u32 srcH, u32 w, u32 h, Picture *pic);
// To BGR24 rows bottom-up, into out of len bytes (at least pic.BgrSize()).
bool PictureToBgr(const Picture &pic, u8 *out, size_t len);
bool PictureToBgr(const Picture &pic, std::vector<u8> *bgr);
// From a decoder's planes (luma stride, chroma stride).
bool PictureFromPlanes(const u8 *const planes[3], const int strides[2], u32 w, u32 h, Picture *pic);
// src at w x h into dst, with a box filter (a bilinear one when enlarging).
bool ScalePicture(const Picture &src, u32 w, u32 h, Picture *dst);

}  // namespace zebv

#endif
