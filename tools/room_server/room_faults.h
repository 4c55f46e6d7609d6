// Test faults on the media the room server relays (delay, jitter, reordering,
// loss) and the crafted-packet hook ("inject"), for the suites that show how a
// receiver copes with a bad network or a hostile peer.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

struct cJSON;

namespace room {

class Relay;

// What goes wrong on the way to the members. Each packet waits delay +/- jitter
// (uniform); reorderPct of them wait reorderMs more, so the ones after them
// overtake; lossPct of them never arrive.
struct FaultSpec {
    uint32_t delayMs = 0;
    uint32_t jitterMs = 0;
    uint32_t reorderPct = 0;
    uint32_t reorderMs = 0;
    double lossPct = 0;
    bool audio = true;  // which media it touches (RTP and RTCP)
    bool video = true;
    std::string to;     // only towards this user; empty: every member
    uint32_t seed = 1;
    bool Active() const { return delayMs != 0 || jitterMs != 0 || reorderPct != 0 || lossPct > 0; }
};

// One fault option of the command line ("--fault-" and the rest): delay,
// jitter, reorder, reorder-ms, loss, media (audio, video, all), to, seed.
bool SetFaultOption(const std::string &name, const std::string &value, FaultSpec *spec);
std::string FaultText(const FaultSpec &spec);

// The crafted packet: video RTP with the SSRC of the live stream to the member
// and its highest sequence number so far plus jump (count consecutive ones),
// protected with the key the server uses towards the member when it speaks
// SRTP and protect is on.
struct InjectSpec {
    std::string user;
    int32_t jump = 0;
    uint32_t count = 1;
    bool protect = true;
};

// Delays, reorders and drops what the relay sends; remembers what it last
// sent each member as video RTP (for the inject hook).
class Faults {
public:
    Faults() = default;
    ~Faults();
    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;

    void Set(const FaultSpec &spec);
    // Sends now, later or never. The packet is copied; the socket is duplicated
    // while the packet waits, so a member leaving meanwhile closes nothing in use.
    void Send(int fd, const sockaddr_in &to, const uint8_t *pkt, int len, bool video, const std::string &user);
    // Notes video RTP going to member toId (after the SSRC rewrite, before protection).
    void Note(int toId, const uint8_t *pkt, int len);
    struct Live {
        uint32_t ssrc = 0;
        uint16_t seq = 0;
        uint32_t ts = 0;
        uint8_t pt = 0;
    };
    bool LiveOf(int toId, Live *out);
    void Forget(int toId);

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        uint64_t order;
        int fd;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
        bool operator>(const Due &o) const { return at != o.at ? at > o.at : order > o.order; }
    };
    void Run();

    std::mutex mu_;
    std::condition_variable cv_;
    FaultSpec spec_;
    std::mt19937 rng_{1};
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
    uint64_t order_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::map<int, Live> live_;
};

// The "faults" and "inject" commands of the server's stdin; true when name is
// one of them, with the event line to print in *reply.
bool RunFaultCommand(Relay &relay, const std::string &name, const cJSON *cmd, std::string *reply);

}  // namespace room
