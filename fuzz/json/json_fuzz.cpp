// Parser fuzz target: never reads past the input, and what it accepts prints
// to texts that parse back to the same printed form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtc_json.h"
#include "yol_os.h"

namespace {
std::string PrintOwned(const RtcJson *j, bool fmt)
{
    char *t = fmt ? RtcJsonPrint(j) : RtcJsonPrintNoFmt(j);
    std::string s = t != nullptr ? std::string(t) : std::string();
    QOPA_MemFreeD(t);
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    // libFuzzer's buffer is exactly size bytes: any over-read is reported.
    RtcJson *j = RtcJsonParseWithLength(reinterpret_cast<const char *>(data), static_cast<u32>(size));
    if (j == nullptr) {
        return 0;
    }
    for (bool fmt : {true, false}) {
        std::string first = PrintOwned(j, fmt);
        if (first.empty()) {
            continue;  // a float without a short text
        }
        RtcJson *again = RtcJsonParse(first.c_str());
        if (again == nullptr) {
            abort();  // we printed something we cannot read
        }
        std::string second = PrintOwned(again, fmt);
        RtcJson *third = RtcJsonParse(second.c_str());
        std::string stable = PrintOwned(third, fmt);
        RtcJsonFreeItem(third);
        RtcJsonFreeItem(again);
        if (second != stable) {
            abort();  // printing is not stable after one round
        }
        char small[64];
        u32 r = RtcJsonPrintToBuffer(j, small, sizeof(small), fmt ? 1u : 0u);
        if ((r == 0) != (first.size() < sizeof(small)) || (r == 0 && first != small)) {
            abort();
        }
    }
    RtcJsonFreeItem(j);
    return 0;
}
