// The inputs of the record-driven targets: records of one op byte, a 16-bit
// big-endian length and that many bytes, the last record cut at the input's
// end.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzRecords {
public:
    FuzzRecords(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Next(uint8_t *op, const uint8_t **p, size_t *len)
    {
        if (off_ + 3 > size_) {
            return false;
        }
        *op = data_[off_];
        size_t n = static_cast<size_t>(data_[off_ + 1] << 8 | data_[off_ + 2]);
        off_ += 3;
        if (n > size_ - off_) {
            n = size_ - off_;
        }
        *p = data_ + off_;
        *len = n;
        off_ += n;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t off_ = 0;
};
