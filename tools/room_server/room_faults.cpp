/*
 * Puts a fault stage between the relay and its sockets and runs the "faults" and "inject"
 * commands. The relay hands each finished datagram to Send, which passes it straight on, drops it,
 * or queues a copy with a due time; Run, on a thread of its own, sends the queued ones when they
 * are due. Note keeps the position of each member's outgoing video stream, which Inject reads
 * through LiveOf to build packets that fit that stream. Faults::mu_ guards all of this state. The
 * relay takes it while holding its own mutex, so nothing here may take the relay's mutex while
 * holding Faults::mu_.
 */
#include "room_faults.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "room_relay.h"
#include "wire_rtp.h"
#include "yol_bytes.h"

namespace room {

namespace {

// A missing field gives a null item, which cJSON_IsNumber reports as no number, so it yields dflt
// just like a field of another type, such as the string "5".
double NumOf(const cJSON *o, const char *name, double dflt)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsNumber(v) ? v->valuedouble : dflt;
}

// Missing, non-string and empty values all come back as "", so callers cannot tell them apart.
std::string StrOf(const cJSON *o, const char *name)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(v) && v->valuestring != nullptr ? v->valuestring : "";
}

// Negative values and NaN fail the comparison and give 0; fractions are cut, so 2.9 gives 2.
uint32_t NonNegative(double v)
{
    return v > 0 ? uint32_t(v) : 0;
}

}  // namespace

bool SetFaultOption(const std::string &name, const std::string &value, FaultSpec *spec)
{
    char *end = nullptr;
    double v = strtod(value.c_str(), &end);
    // The whole text must be a number: "20ms" stops at the m and an empty value moves end nowhere,
    // so both are refused for the numeric options.
    bool number = end != value.c_str() && *end == '\0' && v >= 0;
    if (name == "delay" && number) spec->delayMs = uint32_t(v);
    else if (name == "jitter" && number) spec->jitterMs = uint32_t(v);
    else if (name == "reorder" && number && v <= 100) spec->reorderPct = uint32_t(v);
    else if (name == "reorder-ms" && number) spec->reorderMs = uint32_t(v);
    else if (name == "loss" && number && v <= 100) spec->lossPct = v;
    else if (name == "seed" && number) spec->seed = uint32_t(v);
    else if (name == "to") spec->to = value;
    else if (name == "media" && (value == "audio" || value == "video" || value == "all")) {
        // "all" differs from both words and so switches both media on; "audio" leaves video off,
        // and the reverse.
        spec->audio = value != "video";
        spec->video = value != "audio";
    } else {
        // A refused option leaves *spec as it was.
        return false;
    }
    return true;
}

// Gives the members of a JSON object without the braces, so that the caller can put its own event
// name in front.
std::string FaultText(const FaultSpec &s)
{
    char t[256];
    snprintf(t, sizeof(t),
             "\"delay\": %u, \"jitter\": %u, \"reorder\": %u, \"reorder_ms\": %u, \"loss\": %g, \"media\": \"%s\"",
             s.delayMs, s.jitterMs, s.reorderPct, s.reorderMs, s.lossPct,
             s.audio && s.video ? "all" : s.video ? "video" : "audio");
    return t;
}

// ------------------------------------------------------------------ faults

Faults::~Faults()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under the mutex, so that Run cannot test stop_, miss the notification and then wait
        // for good.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // After the join nobody else touches the queue. Packets still waiting are dropped, but each
    // holds a duplicated socket that must be closed.
    while (!queue_.empty()) {
        close(queue_.top().fd);
        queue_.pop();
    }
}

void Faults::Set(const FaultSpec &spec)
{
    std::lock_guard<std::mutex> lock(mu_);
    spec_ = spec;
    // Reseeding on each Set makes the same seed and the same run of packets give the same draws
    // again. Packets already queued keep their due times.
    rng_.seed(spec.seed);
    // The thread starts with the first active spec and then stays, so packets queued before the
    // faults were switched off still go out.
    if (spec.Active() && !thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void Faults::Send(int fd, const sockaddr_in &to, const uint8_t *pkt, int len, bool video, const std::string &user)
{
    std::unique_lock<std::mutex> lock(mu_);
    const FaultSpec &s = spec_;
    bool touched = s.Active() && (video ? s.video : s.audio) && (s.to.empty() || s.to == user);
    if (!touched) {
        // The system call runs without the lock. With the faults off, such a packet may overtake
        // older ones still in the queue.
        lock.unlock();
        (void)sendto(fd, pkt, size_t(len), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        return;
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The draw lies in [0, 1): at 30 percent a draw of 0.29 loses the packet and 0.30 keeps it,
    // and at 100 percent every packet is lost.
    if (s.lossPct > 0 && unit(rng_) * 100.0 < s.lossPct) {
        return;
    }
    double ms = s.delayMs;
    if (s.jitterMs != 0) {
        // Maps the draw to [-1, 1): with a jitter of 20, a draw of 0.25 gives -10 ms.
        ms += (unit(rng_) * 2.0 - 1.0) * s.jitterMs;
    }
    if (s.reorderPct != 0 && unit(rng_) * 100.0 < s.reorderPct) {
        ms += s.reorderMs;
    }
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return;
    }
    Due d;
    // Jitter may outweigh the delay: 5 ms with -10 ms is -5, which counts as due now. Microseconds
    // keep the fraction of the jitter.
    d.at = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(ms > 0 ? ms * 1000 : 0));
    // Packets due at the same instant leave in the order they came.
    d.order = order_++;
    d.fd = copy;
    d.to = to;
    d.bytes.assign(pkt, pkt + len);
    queue_.push(std::move(d));
    lock.unlock();
    // The new packet may be due before the one Run is waiting for, so Run has to look at the queue
    // again.
    cv_.notify_all();
}

void Faults::Run()
{
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        if (queue_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto at = queue_.top().at;
        if (std::chrono::steady_clock::now() < at) {
            // After any wake-up the loop reads the top afresh, since an earlier packet may have
            // arrived or stop_ may be set.
            cv_.wait_until(lock, at);
            continue;
        }
        // Copied, because top() gives a const reference that pop() ends.
        Due d = queue_.top();
        queue_.pop();
        // Sending without the lock keeps Send, and with it the relay thread, from waiting on the
        // system call.
        lock.unlock();
        (void)sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&d.to), sizeof(d.to));
        close(d.fd);
        lock.lock();
    }
}

void Faults::Note(int toId, const uint8_t *pkt, int len)
{
    wire::RtpFixed head;
    if (wire::ParseRtpFixed(pkt, size_t(len < 0 ? 0 : len), &head) != wire::RtpStatus::kOk) {
        return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    Live &l = live_[toId];
    uint16_t seq = head.seq;
    uint32_t ssrc = head.ssrc;
    // The highest number so far: resends of older packets do not move it.
    if (l.ssrc != ssrc || int16_t(uint16_t(seq - l.seq)) > 0) {
        // The signed 16-bit difference carries over the wrap: after 65535, number 2 is 3 ahead and
        // is stored; after 2, number 65530 is 8 behind and is not. A new SSRC starts afresh with
        // any number.
        l.ssrc = ssrc;
        l.seq = seq;
        l.ts = head.ts;
        l.pt = head.pt;
    }
}

bool Faults::LiveOf(int toId, Live *out)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = live_.find(toId);
    if (it == live_.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

void Faults::Forget(int toId)
{
    std::lock_guard<std::mutex> lock(mu_);
    live_.erase(toId);
}

// ------------------------------------------------------------------ relay hooks

void Relay::SetFaults(const FaultSpec &spec)
{
    faults_.Set(spec);
}

// Holds the relay's mutex throughout, so the member's socket, address and context cannot be
// released meanwhile. The packets go directly to the socket: they meet no faults and do not move
// the position kept by Note.
bool Relay::Inject(const InjectSpec &spec, std::string *report)
{
    std::lock_guard<std::mutex> lock(mu_);
    int id = 0;
    for (auto &kv : members_) {
        if (kv.second.plan.user == spec.user) {
            id = kv.first;  // the newest member of that user
        }
    }
    Faults::Live live;
    auto it = members_.find(id);
    if (it == members_.end() || !it->second.known[kVideoRtp] || !faults_.LiveOf(id, &live)) {
        *report = "no video relayed to " + spec.user + " yet";
        return false;
    }
    Member &m = it->second;
    srtp_t session = nullptr;
    bool protect = spec.protect && m.out != nullptr;
    if (protect) {
        // A context of its own with the member's key, at the live stream's
        // rollover counter: the relay's own context keeps its place.
        uint32_t roc = 0;
        session = MakeLiveSession(m.out, m.plan.serverKey, live.ssrc, &roc);
        if (session == nullptr) {
            *report = "no SRTP context for the live stream";
            return false;
        }
    }
    // Wraps at 16 bits: 65530 with a jump of 10 gives 4, and 5 with a jump of -10 gives 65531.
    uint16_t first = uint16_t(live.seq + spec.jump);
    for (uint32_t k = 0; k < spec.count; k++) {
        // A non-IDR slice header and filler: bytes no picture can be made of.
        uint8_t buf[200 + SRTP_MAX_TRAILER_LEN] = {};
        wire::RtpFixed head;
        head.pt = live.pt;
        head.seq = uint16_t(first + k);
        head.ts = live.ts;
        head.ssrc = live.ssrc;
        YolByteWriter w(buf, sizeof(buf));
        wire::WriteRtpFixed(w, head);
        buf[12] = 0x41;
        memset(buf + 13, 0xA5, 200 - 13);
        // Set anew for each packet, since protecting it adds the identifier and the tag to the
        // length.
        int len = 200;
        if (session != nullptr && srtp_protect_mki(session, buf, &len, 1, 0) != srtp_err_status_ok) {
            continue;
        }
        (void)sendto(m.fd[kVideoRtp], buf, size_t(len), 0, reinterpret_cast<const sockaddr *>(&m.peer[kVideoRtp]),
                     sizeof(m.peer[kVideoRtp]));
    }
    if (session != nullptr) {
        srtp_dealloc(session);
    }
    *report = "\"user\": \"" + spec.user + "\", \"ssrc\": " + std::to_string(live.ssrc) +
              ", \"live_seq\": " + std::to_string(live.seq) + ", \"seq\": " + std::to_string(first) +
              ", \"count\": " + std::to_string(spec.count) + ", \"protected\": " + (protect ? "true" : "false");
    return true;
}

// A command with bad arguments still returns true, with an error event in *reply; false means the
// name belongs to someone else.
bool RunFaultCommand(Relay &relay, const std::string &name, const cJSON *cmd, std::string *reply)
{
    if (name == "faults") {
        // Each command replaces the whole spec: fields left out fall back to their defaults, so a
        // bare "faults" command switches all faults off.
        FaultSpec s;
        s.delayMs = NonNegative(NumOf(cmd, "delay", 0));
        s.jitterMs = NonNegative(NumOf(cmd, "jitter", 0));
        s.reorderPct = std::min<uint32_t>(NonNegative(NumOf(cmd, "reorder", 0)), 100);
        s.reorderMs = NonNegative(NumOf(cmd, "reorder_ms", 0));
        s.lossPct = std::min(std::max(NumOf(cmd, "loss", 0), 0.0), 100.0);
        s.seed = NonNegative(NumOf(cmd, "seed", 1));
        s.to = StrOf(cmd, "to");
        std::string media = StrOf(cmd, "media");
        if (!media.empty() && !SetFaultOption("media", media, &s)) {
            *reply = "{\"event\": \"error\", \"message\": \"faults: media is audio, video or all\"}";
            return true;
        }
        relay.SetFaults(s);
        *reply = "{\"event\": \"faults\", " + FaultText(s) + "}";
        return true;
    }
    if (name == "inject") {
        InjectSpec s;
        s.user = StrOf(cmd, "user");
        s.jump = int32_t(NumOf(cmd, "jump", 0));
        // Kept within 1 to 1000: 0 becomes 1 and 5000 becomes 1000.
        s.count = std::max<uint32_t>(1, std::min<uint32_t>(NonNegative(NumOf(cmd, "count", 1)), 1000));
        const cJSON *p = cJSON_GetObjectItemCaseSensitive(cmd, "protect");
        // Protection is on when the field is left out; any value but true switches it off.
        s.protect = p == nullptr || cJSON_IsTrue(p);
        std::string text;
        bool ok = relay.Inject(s, &text);
        std::string quoted;
        // On success the text is a JSON fragment whose quotes must stay; on failure it goes inside
        // a JSON string, so its quotes are escaped.
        for (char ch : text) {
            quoted += ch == '"' && !ok ? std::string("\\\"") : std::string(1, ch);
        }
        *reply = ok ? "{\"event\": \"injected\", " + text + "}"
                    : "{\"event\": \"error\", \"message\": \"inject: " + quoted + "\"}";
        return true;
    }
    return false;
}

}  // namespace room
