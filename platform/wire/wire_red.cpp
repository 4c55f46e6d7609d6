/*
 * Splits a redundant audio payload into blocks and builds one from blocks. Both directions treat
 * headers and data as separate runs, because every header precedes the first data byte. Blocks
 * carry pointers and lengths, so the bytes behind them must outlive their use.
 */
#include "wire_red.h"

namespace wire {

bool ParseRed(const uint8_t *p, size_t n, std::vector<RedBlock> *out)
{
    out->clear();
    YolByteReader r(p, n);
    uint8_t b = 0;
    for (;;) {
        if (!r.U8(b)) {
            return false;
        }
        if ((b & 0x80) == 0) {
            break;
        }
        uint32_t x = 0;
        if (!r.U24(x)) {
            return false;
        }
        // The data pointer stays null until the headers end. With x = 983140 the offset is 960 and
        // the length 100.
        out->push_back({static_cast<uint8_t>(b & 0x7F), x >> 10, nullptr, x & 0x3FF});
        if (out->size() > kRedMaxRedundant) {
            return false;
        }
    }
    for (RedBlock &blk : *out) {
        if (!r.Bytes(blk.len, blk.data)) {
            return false;
        }
    }
    out->push_back({static_cast<uint8_t>(b & 0x7F), 0, r.Here(), r.Left()});
    return true;
}

bool WriteRed(YolByteWriter &w, const RedBlock *redundant, size_t n, uint8_t primaryPt, const uint8_t *primary,
              size_t primaryLen)
{
    // Checking all blocks before the first write keeps a rejected call from leaving partial
    // output.
    for (size_t i = 0; i < n; ++i) {
        if (redundant[i].tsOffset > kRedMaxOffset || redundant[i].len > kRedMaxBlockLen) {
            return false;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        w.U8(static_cast<uint8_t>(0x80 | (redundant[i].pt & 0x7F)));
        w.U24((redundant[i].tsOffset << 10) | static_cast<uint32_t>(redundant[i].len));
    }
    w.U8(primaryPt & 0x7F);
    for (size_t i = 0; i < n; ++i) {
        w.Bytes(redundant[i].data, redundant[i].len);
    }
    w.Bytes(primary, primaryLen);
    return w.Ok();
}

}  // namespace wire
