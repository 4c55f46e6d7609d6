// RFC 2198 payloads: the blocks lie inside the input, and blocks read are
// written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire_red.h"

// Input that the parser rejects ends the run early, so the checks below apply only to accepted
// payloads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<wire::RedBlock> blocks;
    if (!wire::ParseRed(data, size, &blocks)) {
        return 0;
    }
    size_t total = 0;
    for (const wire::RedBlock &b : blocks) {
        if (b.data < data || b.data + b.len > data + size) {
            __builtin_trap();
        }
        total += b.len;
    }
    // Each block but the last has a 4-byte header and the last a 1-byte one: 10 and 20 bytes of
    // data make 30 + 4 + 1 = 35. An empty list traps first, so back() below has a block.
    if (blocks.empty() || total + 4 * (blocks.size() - 1) + 1 != size) {
        __builtin_trap();
    }
    std::vector<uint8_t> back;
    YolByteWriter w(back);
    const wire::RedBlock &primary = blocks.back();
    // The last block is passed separately as the primary, so the count excludes it.
    if (!wire::WriteRed(w, blocks.data(), blocks.size() - 1, primary.pt, primary.data, primary.len) ||
        back.size() != size) {
        __builtin_trap();
    }
    if (memcmp(back.data(), data, size) != 0) {
        __builtin_trap();
    }
    return 0;
}
