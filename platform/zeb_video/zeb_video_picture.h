// A picture as it moves between captures, encoders, decoders and renders:
// I420, rows top-down, the three planes packed one after another without
// padding (chroma planes of half the size, rounded up). BGR exists only at
// the edges, made when somebody asks for it.
#ifndef ZEB_VIDEO_PICTURE_H
#define ZEB_VIDEO_PICTURE_H

#include <cstddef>
#include <vector>

#include "yol_types.h"

namespace zebv {

struct Picture {
    u32 width = 0;
    u32 height = 0;
    u32 timestamp = 0;
    bool key = false;
    std::vector<u8> yuv;

    bool Empty() const { return yuv.empty(); }
    u32 ChromaWidth() const { return (width + 1) / 2; }
    u32 ChromaHeight() const { return (height + 1) / 2; }
    size_t LumaSize() const { return static_cast<size_t>(width) * height; }
    size_t ChromaSize() const { return static_cast<size_t>(ChromaWidth()) * ChromaHeight(); }
    // Bytes of the same picture as BGR24.
    size_t BgrSize() const { return LumaSize() * 3; }
    void Resize(u32 w, u32 h)
    {
        width = w;
        height = h;
        yuv.resize(LumaSize() + 2 * ChromaSize());
    }
    u8 *Y() { return yuv.data(); }
    u8 *U() { return yuv.data() + LumaSize(); }
    u8 *V() { return yuv.data() + LumaSize() + ChromaSize(); }
    const u8 *Y() const { return yuv.data(); }
    const u8 *U() const { return yuv.data() + LumaSize(); }
    const u8 *V() const { return yuv.data() + LumaSize() + ChromaSize(); }
    int StrideY() const { return static_cast<int>(width); }
    int StrideUV() const { return static_cast<int>(ChromaWidth()); }
};

}  // namespace zebv

#endif
