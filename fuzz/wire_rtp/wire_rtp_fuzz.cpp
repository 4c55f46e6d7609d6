// RTP headers and their extension elements: every pointer handed out stays
// inside the input, and a parsed header written back reads the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire_rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wire::RtpHeader h;
    wire::RtpStatus st = wire::ParseRtp(data, size, &h);
    if (st != wire::RtpStatus::kOk) {
        return 0;
    }
    const uint8_t *end = data + size;
    if (h.payload + h.payloadLen + h.paddingLen != end || h.headerLen + h.payloadLen > size) {
        __builtin_trap();
    }
    if (h.extension) {
        if (h.extData + h.extLen > h.payload) {
            __builtin_trap();
        }
        std::vector<wire::RtpExtElement> els;
        if (wire::ParseRtpExtensions(h.extProfile, h.extData, h.extLen, &els)) {
            for (const wire::RtpExtElement &e : els) {
                if (e.data < h.extData || e.data + e.len > h.extData + h.extLen) {
                    __builtin_trap();
                }
            }
        }
    }
    std::vector<uint8_t> back;
    YolByteWriter w(back);
    if (!wire::WriteRtpFixed(w, h, h.csrcs)) {
        __builtin_trap();
    }
    wire::RtpHeader again;
    back.insert(back.end(), data + back.size(), end);  // the rest as it came
    if (wire::ParseRtp(back.data(), back.size(), &again) != wire::RtpStatus::kOk || again.seq != h.seq ||
        again.ts != h.ts || again.ssrc != h.ssrc || again.payloadLen != h.payloadLen) {
        __builtin_trap();
    }
    return 0;
}
