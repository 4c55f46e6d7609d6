// UDP side of the room server: four sockets (audio RTP/RTCP, video RTP/RTCP)
// per member on the server's address, each member's address learned from its
// first packets, and a relay thread that forwards a member's up-stream to the
// members that receive it, with the SSRCs each receiver announced (and SRTP
// re-protected per receiver when the member negotiated it).
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "room_faults.h"

struct srtp_ctx_t_;

namespace room {

// SSRC ranges as the member announced them in its own "sdp".
struct SsrcRange {
    uint32_t lo = 0;
    uint32_t hi = 0;
    bool Has(uint32_t s) const { return s >= lo && s <= hi; }
    uint32_t Size() const { return hi >= lo ? hi - lo + 1 : 0; }
};

struct MediaPlan {
    std::string room;
    std::string user;
    bool sendsAudio = true;     // role join or publish
    bool receivesMedia = true;  // role join or play
    SsrcRange audioSend, audioRecv, videoSend, videoRecv;
    bool srtp = false;
    std::string memberKey;  // key and salt the member protects with (30 bytes)
    std::string serverKey;  // key and salt the server protects with towards it

    MediaPlan() = default;
    MediaPlan(const MediaPlan &) = default;
    MediaPlan &operator=(const MediaPlan &) = default;
    // Every copy of the keys is wiped before its memory goes back.
    ~MediaPlan()
    {
        std::fill(memberKey.begin(), memberKey.end(), '\0');
        std::fill(serverKey.begin(), serverKey.end(), '\0');
    }
};

// One watch: `watcher` receives `target`'s video layer `layerSsrc` as `outSsrc`.
struct Watch {
    int target = 0;
    uint32_t layerSsrc = 0;  // 0: whatever layer the target sends first
    uint32_t outSsrc = 0;
};

class Relay {
public:
    using Report = std::function<void(const std::string &jsonLine)>;
    Relay(const std::string &address, Report report);
    ~Relay();

    // Binds the member's sockets; false when they cannot be bound. Ports: audio
    // RTP (RTCP at +1), video RTP (RTCP at +1).
    bool AddMember(int id, const MediaPlan &plan, uint16_t *audioPort, uint16_t *videoPort);
    void RemoveMember(int id);
    void SetWatches(int watcher, const std::vector<Watch> &watches);
    // Packets relayed so far from one member to another (for the report).
    uint64_t Relayed(int from, int to);
    // Test hook (room_burst.cpp): sends member toId `count` copies of the last
    // RTP packet of that kind relayed to it, with its SSRC and random sequence
    // numbers, protected with the key the server uses towards it. Returns the
    // JSON event line that reports it.
    std::string Burst(int toId, bool video, int count, uint32_t seed);
    // Test hooks (room_faults.cpp): faults on what is relayed, and a crafted
    // packet to a member; false, with the reason, when it cannot be sent.
    void SetFaults(const FaultSpec &spec);
    bool Inject(const InjectSpec &spec, std::string *report);

private:
    enum Kind { kAudioRtp, kAudioRtcp, kVideoRtp, kVideoRtcp, kKinds };
    struct Member {
        MediaPlan plan;
        int fd[kKinds] = {-1, -1, -1, -1};
        sockaddr_in peer[kKinds] = {};
        bool known[kKinds] = {false, false, false, false};
        srtp_ctx_t_ *in = nullptr;   // unprotects what the member sends
        srtp_ctx_t_ *out = nullptr;  // protects what goes to the member
        std::vector<Watch> watches;
        std::map<int, uint32_t> audioSlot;  // sender id -> SSRC it is heard with
    };

    void Run();
    void Wake();
    // Closes the sockets of released members; under mu_, off the relay's poll.
    void CloseRetired();
    void OnPacket(int id, Kind kind, uint8_t *pkt, int len, const sockaddr_in &from);
    // Sends a copy to member toId (its RTP SSRC rewritten when rtpSsrc is not 0),
    // protected for it when it speaks SRTP.
    void Forward(int fromId, int toId, Member &to, Kind kind, const uint8_t *pkt, int len, uint32_t rtpSsrc = 0);
    // The SSRC receiver `to` knows stream `ssrc` of member fromId by, 0 for none;
    // with learn, media picks an audio slot or the watched layer on first sight.
    uint32_t ReceiverSsrc(int fromId, const Member &from, Member &to, bool video, uint32_t ssrc, bool learn);
    // Reports line() the first time key is seen.
    void TellOnce(const std::string &key, const std::function<std::string()> &line);
    void ForwardRtcp(int id, Member &m, Kind kind, uint8_t *pkt, int len);
    bool BindPair(uint16_t *port, int *rtp, int *rtcp);
    void Release(Member &m);
    // Keeps the plain RTP packet last sent to a member, per kind (room_burst.cpp).
    void NoteSent(int toId, Kind kind, const uint8_t *pkt, int len);
    std::map<std::pair<int, int>, std::vector<uint8_t>> lastRtp_;

    std::string address_;
    Report report_;
    std::mutex mu_;
    std::map<int, Member> members_;
    std::vector<int> retired_;  // released sockets the relay thread closes
    std::map<std::pair<int, int>, uint64_t> counts_;
    std::set<std::string> told_;
    std::set<std::tuple<int, int, uint32_t>> relayed_;  // (from, to, SSRC) reported
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    std::thread thread_;
    Faults faults_;
};

// An SRTP context with the key and salt the member or the server protects with
// (MKI 1); ssrc not 0 makes it one stream's, whose rollover counter can be set.
srtp_ctx_t_ *MakeSession(const std::string &key, bool inbound, uint32_t ssrc = 0);
// A sending context of its own for one stream, started at the rollover counter
// that `out` (the relay's context towards the member) has reached for it, so
// crafted packets leave the relayed stream's context where it was. Null when
// either step fails.
srtp_ctx_t_ *MakeLiveSession(srtp_ctx_t_ *out, const std::string &key, uint32_t ssrc, uint32_t *roc);

// Reads an "%u-%u" range text; "7" gives 7-0 as the client reads it.
SsrcRange ParseRange(const std::string &text);

}  // namespace room
