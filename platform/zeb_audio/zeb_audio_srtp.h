// SRTP of the engine's channels on libsrtp: one context per direction,
// outbound contexts shared by channels that send under the same SSRC and key
// (so no packet index, and no keystream, is used twice), and a guard per
// received SSRC that makes its context anew after wild jumps.
#ifndef ZEB_AUDIO_SRTP_H
#define ZEB_AUDIO_SRTP_H

#include <srtp2/srtp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "srtp_recv_guard.h"
#include "zeb_audio.h"

namespace zeb_audio {

struct SrtpShared {
    std::mutex m;
    srtp_t ctx = nullptr;
    uint32_t ssrc = 0;
    _ZEB_SRTP_POLICY_STRU policy{};
    bool mki = false;
    uint8_t mkiValue = 0;
    // Receive side: a guard per SSRC that authenticated (under m).
    std::map<uint32_t, srtpguard::RecvGuard> guards;
    ~SrtpShared();
};

struct SrtpDir {
    bool on = false;
    _ZEB_SRTP_POLICY_STRU policy{};
    bool mki = false;
    uint8_t mkiValue = 0;
    std::shared_ptr<SrtpShared> shared;
    void Drop() { shared.reset(); }
    void Clear();
};

// (Re)makes the direction's context from its record; 0 or an engine error.
int BuildSrtp(SrtpDir &d, bool outbound, uint32_t ssrc);

// What unprotecting did to a context, for the log line written once the
// channel is unlocked.
struct SrtpResume {
    bool madeAnew = false;
    bool resumed = false;
    uint32_t ssrc = 0;
    uint32_t roc = 0;
    uint16_t seq = 0;
};

// Protects an outgoing packet in place (RTP or RTCP); false drops it.
bool ProtectOutgoing(SrtpShared &sh, std::vector<uint8_t> &pkt, bool rtp);

// Unprotects a received packet in place; *len in and out.
srtp_err_status_t UnprotectIncoming(SrtpShared &sh, std::vector<uint8_t> &buf, int *len, bool rtcp,
                                    SrtpResume &what);

}  // namespace zeb_audio

#endif
