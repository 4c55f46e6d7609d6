// Colour conversion and scaling on libyuv.
#include "zeb_video_color.h"

#include <libyuv.h>

namespace zebv {

namespace {

// The upper bound also keeps the casts to int in this file exact: the widest BGR row is 8192 * 3 =
// 24576 bytes.
bool SizeOk(u32 w, u32 h)
{
    return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide;
}

// Checks the buffer against the picture's own size, since width and height alone do not prove that
// three planes are there to read.
bool Fits(const Picture &pic)
{
    return SizeOk(pic.width, pic.height) && pic.yuv.size() >= pic.LumaSize() + 2 * pic.ChromaSize();
}

}  // namespace

bool PictureFromBgr(const u8 *bgr, size_t len, u32 srcW, u32 srcH, u32 w, u32 h, Picture *pic)
{
    // Crops only: a target larger than the source is refused. The cast widens the product to
    // size_t before it is compared with len.
    if (bgr == nullptr || pic == nullptr || !SizeOk(srcW, srcH) || !SizeOk(w, h) || w > srcW || h > srcH ||
        len < static_cast<size_t>(srcW) * srcH * 3) {
        return false;
    }
    pic->Resize(w, h);
    // Bottom-up rows: the top h rows are the last ones stored; a negative
    // height has libyuv read them from the last row back.
    const u8 *first = bgr + static_cast<size_t>(srcH - h) * srcW * 3;
    // libyuv's RGB24 is stored as B, G, R, which matches the input. With srcH 1080 and h 1072,
    // first skips 8 stored rows, the picture's bottom ones.
    return libyuv::RGB24ToI420(first, static_cast<int>(srcW * 3), pic->Y(), pic->StrideY(), pic->U(), pic->StrideUV(),
                               pic->V(), pic->StrideUV(), static_cast<int>(w), -static_cast<int>(h)) == 0;
}

bool PictureToBgr(const Picture &pic, u8 *out, size_t len)
{
    if (out == nullptr || !Fits(pic) || len < pic.BgrSize()) {
        return false;
    }
    // The negative height turns the picture over, so its last row is written first.
    return libyuv::I420ToRGB24(pic.Y(), pic.StrideY(), pic.U(), pic.StrideUV(), pic.V(), pic.StrideUV(), out,
                               static_cast<int>(pic.width * 3), static_cast<int>(pic.width),
                               -static_cast<int>(pic.height)) == 0;
}

bool PictureToBgr(const Picture &pic, std::vector<u8> *bgr)
{
    if (bgr == nullptr || !Fits(pic)) {
        return false;
    }
    bgr->resize(pic.BgrSize());
    return PictureToBgr(pic, bgr->data(), bgr->size());
}

bool PictureFromPlanes(const u8 *const planes[3], const int strides[2], u32 w, u32 h, Picture *pic)
{
    // Both chroma planes share strides[1]. Their width rounds up: 5 luma pixels need 3 chroma
    // samples.
    if (planes == nullptr || strides == nullptr || pic == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr || !SizeOk(w, h) || strides[0] < static_cast<int>(w) ||
        strides[1] < static_cast<int>((w + 1) / 2)) {
        return false;
    }
    pic->Resize(w, h);
    return libyuv::I420Copy(planes[0], strides[0], planes[1], strides[1], planes[2], strides[1], pic->Y(),
                            pic->StrideY(), pic->U(), pic->StrideUV(), pic->V(), pic->StrideUV(), static_cast<int>(w),
                            static_cast<int>(h)) == 0;
}

bool ScalePicture(const Picture &src, u32 w, u32 h, Picture *dst)
{
    // dst is resized before src is read, so scaling a picture onto itself would destroy the
    // source.
    if (dst == nullptr || &src == dst || !Fits(src) || !SizeOk(w, h)) {
        return false;
    }
    dst->Resize(w, h);
    dst->timestamp = src.timestamp;
    dst->key = src.key;
    // One growing side is enough for bilinear: 640 x 480 to 320 x 600 uses it.
    libyuv::FilterMode filter = w <= src.width && h <= src.height ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    return libyuv::I420Scale(src.Y(), src.StrideY(), src.U(), src.StrideUV(), src.V(), src.StrideUV(),
                             static_cast<int>(src.width), static_cast<int>(src.height), dst->Y(), dst->StrideY(),
                             dst->U(), dst->StrideUV(), dst->V(), dst->StrideUV(), static_cast<int>(w),
                             static_cast<int>(h), filter) == 0;
}

}  // namespace zebv
