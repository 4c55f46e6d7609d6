// The H.264 depacketizer over a run of payloads (each a 2-byte length and
// its bytes), and the packetizer over the input as one NAL unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wire::H264Depacketizer d;
    YolByteReader r(data, size);
    uint16_t n = 0;
    const uint8_t *p = nullptr;
    size_t fed = 0;
    while (r.U16(n) && r.Bytes(n, p)) {
        d.Push(p, n);
        fed += n;
        // Each unit is a byte or more and gains a 4-byte start code.
        if (d.Frame().size() > 5 * fed) {
            __builtin_trap();
        }
    }
    if (size == 0) {
        return 0;
    }
    size_t room = 3 + data[0] % 64;
    std::vector<wire::H264Fragment> frags;
    if (!wire::H264Packetize(data, size, room, &frags)) {
        __builtin_trap();
    }
    wire::H264Depacketizer back;
    for (const wire::H264Fragment &f : frags) {
        std::vector<uint8_t> v;
        YolByteWriter w(v);
        if (!wire::WriteH264Fragment(w, f) || v.size() > room) {
            __builtin_trap();
        }
        back.Push(v.data(), v.size());
    }
    // Whatever the type bits, a unit of a known kind comes back whole.
    uint8_t type = data[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        const std::vector<uint8_t> &f = back.Frame();
        if (f.size() != size + 4 || !std::equal(data, data + size, f.begin() + 4)) {
            __builtin_trap();
        }
    }
    return 0;
}
