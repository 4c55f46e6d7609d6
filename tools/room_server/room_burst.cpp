// Test hook of the relay: a burst of authenticated RTP packets with the live
// SSRC of a stream and random sequence numbers, as a faulty or hostile server
// that holds the key could send. The packets are protected by a context of
// their own under the key the server uses towards the member, started at the
// live stream's index, so the relayed stream's own context is left as it was.
#include <arpa/inet.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "room_relay.h"
#include "wire_rtp.h"
#include "yol_bytes.h"

namespace room {
namespace {

constexpr size_t kMaxKept = 2048;
constexpr int kMaxBurst = 100000;

std::string Error(const std::string &why)
{
    return "{\"event\": \"burst\", \"error\": \"" + why + "\"}";
}

}  // namespace

void Relay::NoteSent(int toId, Kind kind, const uint8_t *pkt, int len)
{
    if (len < 12 || size_t(len) > kMaxKept) {
        return;
    }
    std::vector<uint8_t> &kept = lastRtp_[{toId, int(kind)}];
    kept.assign(pkt, pkt + len);
}

std::string Relay::Burst(int toId, bool video, int count, uint32_t seed)
{
    Kind kind = video ? kVideoRtp : kAudioRtp;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = members_.find(toId);
    if (it == members_.end()) {
        return Error("no such member");
    }
    Member &to = it->second;
    auto last = lastRtp_.find({toId, int(kind)});
    if (last == lastRtp_.end() || !to.known[kind]) {
        return Error("nothing relayed to it yet");
    }
    const std::vector<uint8_t> base = last->second;
    wire::RtpFixed head;
    (void)wire::ParseRtpFixed(base.data(), base.size(), &head);  // kept packets hold 12 bytes or more
    const uint32_t ssrc = head.ssrc;
    const uint16_t liveSeq = head.seq;
    srtp_t ctx = nullptr;
    uint32_t roc = 0;
    if (to.out != nullptr) {
        // The burst's index starts where the live stream stands.
        ctx = MakeLiveSession(to.out, to.plan.serverKey, ssrc, &roc);
        if (ctx == nullptr) {
            return Error("no context");
        }
        uint8_t sync[kMaxKept + SRTP_MAX_TRAILER_LEN];
        memcpy(sync, base.data(), base.size());
        int l = int(base.size());
        (void)srtp_protect_mki(ctx, sync, &l, 1, 0);
    }
    std::mt19937 rng(seed != 0 ? seed : std::random_device{}());
    count = count < 0 ? 0 : (count > kMaxBurst ? kMaxBurst : count);
    int sent = 0;
    // The burst's own context refuses numbers far behind its index: those are
    // drawn again.
    for (int tries = 0; sent < count && tries < count * 8; tries++) {
        uint8_t buf[kMaxKept + SRTP_MAX_TRAILER_LEN];
        memcpy(buf, base.data(), base.size());
        uint16_t seq = uint16_t(rng());
        YolStoreU16(buf + 2, seq);
        int l = int(base.size());
        if (ctx != nullptr && srtp_protect_mki(ctx, buf, &l, 1, 0) != srtp_err_status_ok) {
            continue;
        }
        (void)sendto(to.fd[kind], buf, size_t(l), 0, reinterpret_cast<const sockaddr *>(&to.peer[kind]),
                     sizeof(to.peer[kind]));
        sent++;
    }
    if (ctx != nullptr) {
        srtp_dealloc(ctx);
    }
    return "{\"event\": \"burst\", \"user\": \"" + to.plan.user + "\", \"media\": \"" +
           (video ? "video" : "audio") + "\", \"ssrc\": " + std::to_string(ssrc) +
           ", \"live_seq\": " + std::to_string(liveSeq) + ", \"roc\": " + std::to_string(roc) +
           ", \"sent\": " + std::to_string(sent) + "}";
}

}  // namespace room
