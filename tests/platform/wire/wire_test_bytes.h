// Byte strings for the wire tables.
#ifndef WIRE_TEST_BYTES_H
#define WIRE_TEST_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace wiretest {

using Bytes = std::vector<uint8_t>;

// Builds packets from plain lists, mixing numbers and characters; values are cut to one byte.
inline Bytes B(std::initializer_list<int> v)
{
    Bytes out;
    for (int x : v) {
        out.push_back(static_cast<uint8_t>(x));
    }
    return out;
}

// Takes the first by value, so shared constants stay unchanged.
inline Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace wiretest

#endif
