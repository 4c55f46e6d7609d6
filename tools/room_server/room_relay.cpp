/*
 * Relays RTP and RTCP between the members of a room, giving each receiver the SSRCs it was told to
 * expect. One thread polls all member sockets and passes each datagram to OnPacket, which learns
 * the sender's address, unprotects the packet and fans it out: RTP through ReceiverSsrc, RTCP
 * through ForwardRtcp, and both on through Forward, which protects a copy for the receiver and
 * hands it to the fault stage. Other threads add, remove and change members under mu_, the mutex
 * the relay thread also holds while it handles a packet. Sockets they give up are parked in
 * retired_ for the relay thread to close.
 */
#include "room_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "wire_rtcp.h"
#include "wire_rtcp_fb.h"
#include "wire_rtcp_fir.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_tmmb.h"
#include "wire_rtp.h"
#include "yol_bytes.h"

namespace room {

namespace {

// The largest datagram taken in. Packet buffers add SRTP_MAX_TRAILER_LEN to it, because libsrtp
// writes the key identifier and the tag behind the packet in place.
constexpr int kMaxPacket = 2048;

std::string AddrText(const sockaddr_in &sa)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof(ip));
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Members put a one-byte key identifier (1) before the tag of every SRTP and
// SRTCP packet; the server does the same towards them.
const unsigned char kMki[1] = {1};

}  // namespace

// Returns null for a key of the wrong length or when libsrtp refuses the policy; otherwise the
// caller owns the session and must srtp_dealloc it.
srtp_ctx_t_ *MakeSession(const std::string &key, bool inbound, uint32_t ssrc)
{
    // Key and salt together, 16 and 14 bytes; the memcpy below relies on this check.
    if (key.size() != SRTP_AES_ICM_128_KEY_LEN_WSALT) {
        return nullptr;
    }
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // An SSRC of 0 makes a session that takes on any stream in the given direction. A given SSRC
    // creates its stream at once, which MakeLiveSession needs to set a rollover counter on it.
    policy.ssrc.type = ssrc != 0 ? ssrc_specific : inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.ssrc.value = ssrc;
    unsigned char material[SRTP_AES_ICM_128_KEY_LEN_WSALT];
    memcpy(material, key.data(), sizeof(material));
    unsigned char id[sizeof(kMki)];
    memcpy(id, kMki, sizeof(id));
    srtp_master_key_t master = {material, id, sizeof(id)};
    srtp_master_key_t *keys[1] = {&master};
    policy.keys = keys;
    policy.num_master_keys = 1;
    // Wide enough for late and reordered video packets, which may trail the newest one by hundreds
    // of numbers.
    policy.window_size = 1024;
    // Lets a sequence number be protected again; otherwise a member's retransmission of a lost
    // packet would be refused on its way out.
    policy.allow_repeat_tx = 1;
    srtp_t session = nullptr;
    srtp_err_status_t st = srtp_create(&session, &policy);
    memset(material, 0, sizeof(material));
    return st == srtp_err_status_ok ? session : nullptr;
}

// Makes a second outbound context standing at the rollover counter of the live one. The packet
// index is the counter times 65536 plus the sequence number, so counter 2 and number 10 give
// 131082; with a wrong counter the receiver's tag check would fail. Returns null when out has no
// stream for ssrc yet. The caller frees the result.
srtp_ctx_t_ *MakeLiveSession(srtp_ctx_t_ *out, const std::string &key, uint32_t ssrc, uint32_t *roc)
{
    *roc = 0;
    srtp_t session = MakeSession(key, false, ssrc);
    if (session == nullptr || srtp_get_stream_roc(out, ssrc, roc) != srtp_err_status_ok ||
        srtp_set_stream_roc(session, ssrc, *roc) != srtp_err_status_ok) {
        if (session != nullptr) {
            srtp_dealloc(session);
        }
        return nullptr;
    }
    return session;
}

namespace {

// The index is not checked, and the names must stay in the order of the Kind values.
const char *KindName(int k)
{
    static const char *names[] = {"audio-rtp", "audio-rtcp", "video-rtp", "video-rtcp"};
    return names[k];
}

}  // namespace

// "100-200" fills both ends; "100" sets lo and leaves hi at 0; text that does not start with a
// number gives the default range.
SsrcRange ParseRange(const std::string &text)
{
    SsrcRange r;
    unsigned lo = 0;
    unsigned hi = 0;
    int n = sscanf(text.c_str(), "%u-%u", &lo, &hi);
    if (n >= 1) {
        r.lo = lo;
        r.hi = n == 2 ? hi : 0;
    }
    return r;
}

Relay::Relay(const std::string &address, Report report) : address_(address), report_(std::move(report))
{
    static std::once_flag once;
    // libsrtp is set up once per process, however many relays are made.
    std::call_once(once, [] { (void)srtp_init(); });
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the relay still works: poll skips a negative descriptor and Wake does
        // nothing, so the thread picks up changes when it next rebuilds its set, after a second at
        // most.
        wake_[0] = wake_[1] = -1;
    }
    // Started last, since Run uses the wake pipe from its first round on.
    thread_ = std::thread([this] { Run(); });
}

Relay::~Relay()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) {
        // Members are released after the join, when no thread polls their sockets any more; that
        // is also why CloseRetired may run here outside the relay thread.
        thread_.join();
    }
    for (auto &kv : members_) {
        Release(kv.second);
    }
    CloseRetired();
    for (int fd : wake_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Must run where no poll or read on these sockets can be under way: at the top of a round in Run,
// or after the thread has ended.
void Relay::CloseRetired()
{
    for (int fd : retired_) {
        close(fd);
    }
    retired_.clear();
}

// The write may fail on a full pipe without harm: the bytes already in it wake the thread just as
// well.
void Relay::Wake()
{
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
}

// Call with mu_ held while the relay thread lives, since retired_ and the contexts are shared with
// it. Handles are reset as they are given up, so a half-built member or a second call does no
// damage.
void Relay::Release(Member &m)
{
    // The relay thread may be polling or reading these: it closes them itself
    // once it has left that poll (a number closed under it could be reused).
    for (int &fd : m.fd) {
        if (fd >= 0) {
            retired_.push_back(fd);
            fd = -1;
        }
    }
    if (m.in != nullptr) {
        srtp_dealloc(m.in);
        m.in = nullptr;
    }
    if (m.out != nullptr) {
        srtp_dealloc(m.out);
        m.out = nullptr;
    }
    // Keys of the member are not left in freed memory.
    std::fill(m.plan.memberKey.begin(), m.plan.memberKey.end(), '\0');
    std::fill(m.plan.serverKey.begin(), m.plan.serverKey.end(), '\0');
}

// RTP on an even port of the system's choice, RTCP on the next one: the client
// sends RTCP to the RTP port + 1.
bool Relay::BindPair(uint16_t *port, int *rtp, int *rtcp)
{
    for (int attempt = 0; attempt < 64; attempt++) {
        int a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        // With port 0 the system picks a free port. A failure here is not about a taken port, so
        // another attempt is not made.
        if (a < 0 || bind(a, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
            if (a >= 0) {
                close(a);
            }
            return false;
        }
        socklen_t l = sizeof(sa);
        getsockname(a, reinterpret_cast<sockaddr *>(&sa), &l);
        uint16_t p = ntohs(sa.sin_port);
        // For example, 40001 is odd and is given back, while 40000 is kept and 40001 is then tried
        // for RTCP.
        if (p % 2 != 0 || p == 65534) {
            close(a);
            continue;
        }
        int b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sa.sin_port = htons(uint16_t(p + 1));
        if (b >= 0 && bind(b, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
            *port = p;
            *rtp = a;
            *rtcp = b;
            return true;
        }
        // The neighbouring port is taken: both sockets are given up and a new pair is tried. The
        // outputs are written on success alone.
        close(a);
        if (b >= 0) {
            close(b);
        }
    }
    return false;
}

// Sockets and contexts are made before the lock is taken, as nobody else can see the new member
// yet.
bool Relay::AddMember(int id, const MediaPlan &plan, uint16_t *audioPort, uint16_t *videoPort)
{
    Member m;
    m.plan = plan;
    bool ok = BindPair(audioPort, &m.fd[kAudioRtp], &m.fd[kAudioRtcp]) &&
              BindPair(videoPort, &m.fd[kVideoRtp], &m.fd[kVideoRtcp]);
    if (ok && plan.srtp) {
        m.in = MakeSession(plan.memberKey, true);
        m.out = MakeSession(plan.serverKey, false);
        ok = m.in != nullptr && m.out != nullptr;
    }
    if (!ok) {
        // Release puts the sockets that were opened into retired_, which the relay thread uses
        // too.
        std::lock_guard<std::mutex> lock(mu_);
        Release(m);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto old = members_.find(id);
        if (old != members_.end()) {
            // An id added again replaces the old member. Unlike RemoveMember, this leaves the
            // audio slots and watches that others hold for the id in place.
            Release(old->second);
            members_.erase(old);
        }
        // The map's copy now owns the sockets and contexts, so the local m must not be released.
        members_.emplace(id, m);
    }
    // Makes the thread leave its poll, so that it closes old sockets and listens on the new ones
    // right away.
    Wake();
    return true;
}

// Also clears what the other members remember about this id, so that a later member with the same
// id starts without old slots or watches.
void Relay::RemoveMember(int id)
{
    std::lock_guard<std::mutex> lock(mu_);
    faults_.Forget(id);
    auto it = members_.find(id);
    if (it != members_.end()) {
        Release(it->second);
        members_.erase(it);
    }
    for (auto &kv : members_) {
        kv.second.audioSlot.erase(id);
        auto &w = kv.second.watches;
        for (size_t i = 0; i < w.size();) {
            if (w[i].target == id) {
                // The next entry moves into place i, so the index stays where it is.
                w.erase(w.begin() + long(i));
            } else {
                i++;
            }
        }
    }
    Wake();
}

void Relay::SetWatches(int watcher, const std::vector<Watch> &watches)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = members_.find(watcher);
    if (it != members_.end()) {
        // Replaces the whole list, learned layers included: a watch that comes with layerSsrc 0
        // learns its layer from the next video packet.
        it->second.watches = watches;
    }
}

// Counts RTP and RTCP packets handed to the fault stage for this pair, including those it then
// drops.
uint64_t Relay::Relayed(int from, int to)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts_.find({from, to});
    return it == counts_.end() ? 0 : it->second;
}

void Relay::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::pair<int, Kind>> owners;
    for (;;) {
        fds.clear();
        owners.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        // A filler that keeps owners in step with fds, where entry 0 is the wake pipe.
        owners.push_back({0, kAudioRtp});
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) {
                return;
            }
            // The thread is outside poll and has finished its reads here, so no descriptor in
            // retired_ is in use.
            CloseRetired();
            for (auto &kv : members_) {
                for (int k = 0; k < kKinds; k++) {
                    fds.push_back({kv.second.fd[k], POLLIN, 0});
                    owners.push_back({kv.first, Kind(k)});
                }
            }
        }
        // On a timeout or an error the set is built again, which also bounds the wait when no
        // wake-up arrives.
        if (poll(fds.data(), fds.size(), 1000) <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            char buf[64];
            while (read(wake_[0], buf, sizeof(buf)) > 0) {
            }
            continue;  // the member set changed: poll the new set
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            uint8_t pkt[kMaxPacket + SRTP_MAX_TRAILER_LEN];
            sockaddr_in from = {};
            socklen_t fl = sizeof(from);
            // One datagram per socket and round keeps a busy member from starving the others; what
            // is left makes the next poll return at once. A member removed since the poll still
            // has an open socket here, as closing waits for the next round.
            ssize_t n = recvfrom(fds[i].fd, pkt, kMaxPacket, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n > 0) {
                OnPacket(owners[i].first, owners[i].second, pkt, int(n), from);
            }
        }
    }
}

// Runs on the relay thread and holds mu_ to the end. The report callback is therefore called under
// the lock and must not call back into the relay.
void Relay::OnPacket(int id, Kind kind, uint8_t *pkt, int len, const sockaddr_in &from)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = members_.find(id);
    if (it == members_.end()) {
        return;  // removed while the packet waited
    }
    Member &m = it->second;
    // The member's address is the source of its latest packet: keep-alives
    // open the path, and a resumed session may come from new ports.
    bool changed = !m.known[kind] || m.peer[kind].sin_port != from.sin_port ||
                   m.peer[kind].sin_addr.s_addr != from.sin_addr.s_addr;
    m.peer[kind] = from;
    m.known[kind] = true;
    if (changed && report_) {
        report_("{\"event\": \"learned\", \"user\": \"" + m.plan.user + "\", \"media\": \"" + KindName(kind) +
                "\", \"address\": \"" + AddrText(from) + "\"}");
    }
    // Keep-alives carry version 1 on purpose; only RTP/RTCP version 2 moves on.
    if (len < 8 || (pkt[0] >> 6) != 2) {
        return;
    }
    bool rtcp = kind == kAudioRtcp || kind == kVideoRtcp;
    if (m.in != nullptr) {
        int l = len;
        // Works in place and lowers l to the length without tag and identifier.
        srtp_err_status_t st = rtcp ? srtp_unprotect_rtcp_mki(m.in, pkt, &l, 1) : srtp_unprotect_mki(m.in, pkt, &l, 1);
        if (st != srtp_err_status_ok) {
            TellOnce("srtp:" + std::to_string(id) + ":" + std::to_string(kind), [&] {
                return "{\"event\": \"unprotect_failed\", \"user\": \"" + m.plan.user + "\", \"media\": \"" +
                       KindName(kind) + "\", \"status\": " + std::to_string(int(st)) + "}";
            });
            return;
        }
        len = l;
    }
    if (rtcp) {
        ForwardRtcp(id, m, kind, pkt, len);
        return;
    }
    wire::RtpFixed rtp;
    if (wire::ParseRtpFixed(pkt, size_t(len), &rtp) != wire::RtpStatus::kOk) {
        return;
    }
    uint32_t ssrc = rtp.ssrc;
    for (auto &kv : members_) {
        Member &to = kv.second;
        // Stays within the room, and never sends a member its own media back.
        if (kv.first == id || to.plan.room != m.plan.room || !to.plan.receivesMedia) {
            continue;
        }
        // RTP may claim a slot or a layer for the sender, hence the true; 0 means that this
        // receiver does not get the stream.
        uint32_t out = ReceiverSsrc(id, m, to, kind == kVideoRtp, ssrc, true);
        if (out == 0) {
            continue;
        }
        Forward(id, kv.first, to, kind, pkt, len, out);
        // The first packet of each stream to each receiver is reported; the
        // key is no text, so the packets after it cost a set lookup only.
        if (report_ && relayed_.insert(std::make_tuple(id, kv.first, ssrc)).second) {
            report_("{\"event\": \"relay\", \"from\": \"" + m.plan.user + "\", \"to\": \"" + to.plan.user +
                    "\", \"media\": \"" + KindName(kind) + "\", \"ssrc\": " + std::to_string(ssrc) +
                    ", \"out_ssrc\": " + std::to_string(out) + "}");
        }
    }
}

// Sender reports go on to the receivers with the SSRC each of them knows the
// sender by. Report blocks and feedback (PLI, FIR, NACK, TMMBR and the like)
// go back to the member whose stream they name, with that member's own SSRCs,
// as one compound per such member: a receiver report with the blocks first
// (a block of zeros when the compound had none for the stream), then the
// feedback packets.
void Relay::ForwardRtcp(int id, Member &m, Kind kind, uint8_t *pkt, int len)
{
    bool video = kind == kVideoRtcp;
    struct Back {
        std::vector<uint8_t> blocks;    // 24 bytes each
        std::vector<uint8_t> feedback;  // whole packets
        std::vector<uint32_t> named;    // SSRCs that have a block
    };
    // Feedback is gathered per source member first, because one compound may name streams of
    // several members.
    std::map<int, Back> back;
    uint32_t reporter = 0;
    // The member whose stream m knows as `media`, and that stream's own SSRC.
    auto origin = [&](uint32_t media, int *src) -> uint32_t {
        for (auto &kv : members_) {
            if (kv.first == id || kv.second.plan.room != m.plan.room) {
                continue;
            }
            // Audio is looked up by the slot this member was given for each speaker, video by the
            // outgoing SSRC of its watches. A layer not learned yet cannot be named.
            if (!video) {
                auto slot = m.audioSlot.find(kv.first);
                if (slot != m.audioSlot.end() && slot->second == media) {
                    *src = kv.first;
                    return kv.second.plan.audioSend.lo;
                }
            } else {
                for (const Watch &w : m.watches) {
                    if (w.target == kv.first && w.outSsrc == media && w.layerSsrc != 0) {
                        *src = kv.first;
                        return w.layerSsrc;
                    }
                }
            }
        }
        // No stream goes by this SSRC for the member, so its block or feedback is dropped.
        return 0;
    };
    // Say the member hears member 7 as 5001 and the audioSend range of 7 starts at 900: a block on
    // 5001 is stored for member 7 with 900 as its SSRC, and the remaining 20 bytes stay as they
    // were.
    auto addBlock = [&](const uint8_t *b) {
        int src = 0;
        uint32_t orig = origin(YolLoadU32(b), &src);
        // An unknown stream leaves an empty entry behind, which the sending loop skips.
        Back &to = back[src];
        if (orig == 0 || to.blocks.size() / wire::kReportBlockSize >= wire::kMaxReportBlocks) {
            return;
        }
        // Kept as an offset, since the insert may move the bytes.
        size_t at = to.blocks.size();
        to.blocks.insert(to.blocks.end(), b, b + wire::kReportBlockSize);
        YolStoreU32(to.blocks.data() + at, orig);
        to.named.push_back(orig);
    };
    wire::RtcpWalker walk(pkt, size_t(len));
    wire::RtcpCommon c;
    while (walk.Next(&c)) {
        const uint8_t *p = c.data;
        if ((c.pt == wire::kRtcpSr || c.pt == wire::kRtcpRr) && c.size >= wire::kRrFixedSize) {
            // The SSRC the member reports under; the receiver report built below carries it on.
            reporter = YolLoadU32(p + 4);
        }
        wire::Report report;
        bool isReport = wire::ParseReport(c, &report);
        for (uint8_t k = 0; isReport && k < report.blockCount; k++) {
            addBlock(report.blockData + k * wire::kReportBlockSize);
        }
        wire::Feedback fb;
        if (isReport && report.sender) {
            for (auto &kv : members_) {
                Member &to = kv.second;
                if (kv.first == id || to.plan.room != m.plan.room || !to.plan.receivesMedia) {
                    continue;
                }
                // A sender report claims nothing: until RTP has set up the slot or layer, it is
                // not passed on.
                uint32_t out = ReceiverSsrc(id, m, to, video, report.ssrc, false);
                if (out == 0) {
                    continue;
                }
                // The sender info alone: the report blocks go back to the sources.
                uint8_t copy[kMaxPacket + SRTP_MAX_TRAILER_LEN];
                YolByteWriter w(copy, sizeof(copy));
                wire::WriteRtcpHeader(w, 0, wire::kRtcpSr, c.padding);
                w.U32(out);
                wire::WriteSenderInfo(w, report.info);
                if (wire::FinishRtcp(w, 0)) {
                    Forward(id, kv.first, to, kind, copy, int(w.Size()));
                }
            }
        } else if (wire::ParseFeedback(c, &fb)) {
            // A FIR names its streams in its entries, not in the header.
            bool fir = fb.pt == wire::kRtcpPsfb && fb.fmt == wire::kFmtFir;
            // Without one whole entry there is no stream to read.
            if (fir && fb.fciLen < wire::kFirEntrySize) {
                continue;
            }
            uint32_t media = fir ? YolLoadU32(fb.fci) : fb.media;
            int src = 0;
            uint32_t orig = origin(media, &src);
            if (orig != 0) {
                // The packet is copied whole and then changed in the copy, because p points into
                // the compound still being walked.
                Back &to = back[src];
                size_t at = to.feedback.size();
                to.feedback.insert(to.feedback.end(), p, p + c.size);
                uint8_t *copy = to.feedback.data() + at;
                if (fir) {
                    // Each entry that names the same stream is rewritten, as long as it lies
                    // wholly inside the packet.
                    for (size_t e = wire::kFbFixedSize; e + wire::kFirEntrySize <= c.size; e += wire::kFirEntrySize) {
                        if (YolLoadU32(copy + e) == media) {
                            YolStoreU32(copy + e, orig);
                        }
                    }
                } else {
                    // Bytes 8 to 11 hold the media SSRC in the common feedback header; the
                    // sender's SSRC before it is kept.
                    YolStoreU32(copy + 8, orig);
                }
                // TMMBR/TMMBN name the stream again in their FCI.
                bool tmmb = fb.pt == wire::kRtcpRtpfb && (fb.fmt == wire::kFmtTmmbr || fb.fmt == wire::kFmtTmmbn);
                if (tmmb && fb.fciLen >= wire::kTmmbEntrySize && YolLoadU32(copy + wire::kFbFixedSize) == media) {
                    YolStoreU32(copy + wire::kFbFixedSize, orig);
                }
                TellOnce("fb:" + std::to_string(id) + ">" + std::to_string(src) + ":" + std::to_string(fb.pt) + "/" +
                             std::to_string(fb.fmt),
                         [&] {
                             return "{\"event\": \"feedback\", \"from\": \"" + m.plan.user + "\", \"to\": \"" +
                                    members_.at(src).plan.user + "\", \"media\": \"" + KindName(kind) +
                                    "\", \"pt\": " + std::to_string(fb.pt) + ", \"fmt\": " + std::to_string(fb.fmt) +
                                    "}";
                         });
                // The sending loop skips a member without blocks, so feedback that came with no
                // report on its stream needs this one to go out at all.
                if (std::find(to.named.begin(), to.named.end(), orig) == to.named.end() &&
                    to.blocks.size() / wire::kReportBlockSize < wire::kMaxReportBlocks) {
                    wire::ReportBlock zero;  // a block of zeros naming the stream
                    zero.ssrc = orig;
                    YolByteWriter bw(to.blocks);
                    wire::WriteReportBlock(bw, zero);
                    to.named.push_back(orig);
                }
            }
        }
    }
    // The compound had no usable SR or RR, so the start of the member's own send range stands in.
    if (reporter == 0) {
        reporter = video ? m.plan.videoSend.lo : m.plan.audioSend.lo;
    }
    for (auto &kv : back) {
        auto it = members_.find(kv.first);
        Back &b = kv.second;
        if (it == members_.end() || b.blocks.empty()) {
            continue;
        }
        std::vector<uint8_t> out;
        YolByteWriter w(out);
        // The count follows from the bytes: two blocks are 48 bytes and give 2. Report and
        // feedback then travel as one datagram, with the report first as RTCP compounds require.
        wire::WriteRtcpHeader(w, uint8_t(b.blocks.size() / wire::kReportBlockSize), wire::kRtcpRr);
        w.U32(reporter);
        w.Bytes(b.blocks.data(), b.blocks.size());
        wire::FinishRtcp(w, 0);
        w.Bytes(b.feedback.data(), b.feedback.size());
        // Forward copies into a buffer of this size plus the trailer, so a larger compound is
        // dropped here.
        if (out.size() <= size_t(kMaxPacket)) {
            Forward(id, it->first, it->second, kind, out.data(), int(out.size()));
        }
    }
}

// Gives the SSRC under which a receiver knows a sender's stream, or 0 when the stream is not for
// it. With learn set, the call may also record a new audio slot or video layer in the receiver.
uint32_t Relay::ReceiverSsrc(int fromId, const Member &from, Member &to, bool video, uint32_t ssrc, bool learn)
{
    if (!video) {
        if (!from.plan.audioSend.Has(ssrc)) {
            return 0;
        }
        auto slot = to.audioSlot.find(fromId);
        if (slot == to.audioSlot.end()) {
            uint32_t used = uint32_t(to.audioSlot.size());
            // At most four voices, or fewer when the receiver's range is smaller. A call without
            // learn never takes up a slot.
            if (!learn || used >= to.plan.audioRecv.Size() || used >= 4) {
                return 0;  // the receiver mixes no more remote voices
            }
            slot = to.audioSlot.emplace(fromId, to.plan.audioRecv.lo + used).first;
        }
        return slot->second;
    }
    for (Watch &w : to.watches) {
        if (w.target != fromId) {
            continue;
        }
        if (learn && w.layerSsrc == 0 && from.plan.videoSend.Has(ssrc)) {
            // The first video SSRC seen from the target's send range becomes the layer of this
            // watch; packets with other SSRCs do not match it afterwards.
            w.layerSsrc = ssrc;
        }
        if (w.layerSsrc == ssrc) {
            return w.outSsrc;
        }
    }
    return 0;
}

// The line is built on the first use of a key alone, so repeated events cost a set lookup and no
// text.
void Relay::TellOnce(const std::string &key, const std::function<std::string()> &line)
{
    if (report_ && told_.insert(key).second) {
        report_(line());
    }
}

// Sends one packet to one receiver. A nonzero rtpSsrc marks RTP whose SSRC is still to be
// replaced; RTCP arrives with its SSRCs already set. The caller holds mu_ and keeps len within
// kMaxPacket.
void Relay::Forward(int fromId, int toId, Member &to, Kind kind, const uint8_t *pkt, int len, uint32_t rtpSsrc)
{
    if (!to.known[kind]) {
        return;  // its address is not known before its first packet
    }
    uint8_t buf[kMaxPacket + SRTP_MAX_TRAILER_LEN];
    // Each receiver gets its own copy, as the SSRC and the protection differ and the caller's
    // packet is used again for the next one.
    memcpy(buf, pkt, size_t(len));
    if (rtpSsrc != 0) {
        YolStoreU32(buf + 8, rtpSsrc);  // an RTP packet: 12 bytes or more
        // Noted with the new SSRC but before protection, since Burst protects the kept bytes with
        // a context of its own.
        NoteSent(toId, kind, buf, len);
    }
    if (kind == kVideoRtp) {
        faults_.Note(toId, buf, len);
    }
    int l = len;
    if (to.out != nullptr) {
        bool rtcp = kind == kAudioRtcp || kind == kVideoRtcp;
        srtp_err_status_t st =
            rtcp ? srtp_protect_rtcp_mki(to.out, buf, &l, 1, 0) : srtp_protect_mki(to.out, buf, &l, 1, 0);
        if (st != srtp_err_status_ok) {
            return;
        }
    }
    // Faults come after protection, so a dropped or late packet has already used its index and
    // looks to the receiver like one the network lost or held up.
    faults_.Send(to.fd[kind], to.peer[kind], buf, l, kind == kVideoRtp || kind == kVideoRtcp, to.plan.user);
    counts_[{fromId, toId}]++;
}

}  // namespace room
