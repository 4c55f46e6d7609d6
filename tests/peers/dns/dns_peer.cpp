/*
 * Starts a real dnsmasq, runs a scripted UDP server on its own thread and builds raw DNS messages
 * for the resolver tests. Dnsmasq::Start counts the daemon as up only when a probe query brings
 * back a datagram. UdpServer parses each datagram into a Query, records it, then sends whatever
 * its handler returns, typically built with Msg. The list of queries is shared between the server
 * thread and the test under mu_, while the stop flag and the counter are atomic.
 */
#include "dns_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#ifndef PARLEY_SOURCE_DIR
#define PARLEY_SOURCE_DIR "."
#endif

namespace dnspeer {

TempDir::TempDir()
{
    char tmpl[] = "/tmp/parley-dns-XXXXXX";
    const char *p = mkdtemp(tmpl);
    // If no directory can be made, files go straight into /tmp, and the prefix test in the
    // destructor then keeps /tmp from being removed.
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path_ + "'";
    if (path_.rfind("/tmp/parley-dns-", 0) == 0) {
        (void)!system(cmd.c_str());
    }
}

void TempDir::write(const std::string &name, const std::string &content) const
{
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f << content;
}

std::string TempDir::read(const std::string &name) const
{
    std::ifstream f(file(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string &name) const
{
    struct stat st;
    return stat(file(name).c_str(), &st) == 0;
}

// False when ip is not a dotted IPv4 address; family and port are filled in all the same.
static bool MakeAddr(const char *ip, uint16_t port, sockaddr_in *sa)
{
    memset(sa, 0, sizeof(*sa));
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    return inet_pton(AF_INET, ip, &sa->sin_addr) == 1;
}

// A port the system chose on ip a moment ago. Only a fallback: dnsmasq cannot
// be handed a bound socket, so whoever takes the port in between makes it
// fail to start, which Start() sees and retries.
static uint16_t ProbeUdpPort(const char *ip)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    MakeAddr(ip, 0, &sa);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof(sa)) == 0) {
        // Binding to port 0 lets the system choose, and getsockname reads the choice back. A
        // result of 0 means failure, which Start treats as a lost attempt.
        socklen_t l = sizeof(sa);
        getsockname(fd, (sockaddr *)&sa, &l);
        port = ntohs(sa.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

static bool Answers(const std::string &ip, uint16_t port)
{
    // "one.test" A query
    static const uint8_t q[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'o', 'n', 'e',
                                4,    't',  'e',  's',  't', 0, 0, 1, 0, 1};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    MakeAddr(ip.c_str(), port, &sa);
    bool ok = false;
    if (sendto(fd, q, sizeof(q), 0, (sockaddr *)&sa, sizeof(sa)) == (ssize_t)sizeof(q)) {
        pollfd p{fd, POLLIN, 0};
        // Whatever datagram arrives counts as an answer; its content is not looked at. The 200 ms
        // limit also covers a query sent before dnsmasq had bound its port.
        if (poll(&p, 1, 200) > 0) {
            uint8_t buf[512];
            ok = recv(fd, buf, sizeof(buf), 0) > 0;
        }
    }
    close(fd);
    return ok;
}

bool Dnsmasq::Start(const std::string &ip, const std::vector<std::string> &extra)
{
    // The DNS port of the test's own address is outside the range the system
    // hands out for port 0, so nothing can take it in between.
    if (geteuid() == 0 && Start(ip, 53, extra)) {
        return true;
    }
    // Each round probes a new port, since the last one may have been taken between the probe and
    // the start.
    for (int attempt = 0; attempt < 5; attempt++) {
        uint16_t port = ProbeUdpPort(ip.c_str());
        if (port != 0 && Start(ip, port, extra)) {
            return true;
        }
    }
    return false;
}

bool Dnsmasq::Start(const std::string &ip, uint16_t port, const std::vector<std::string> &extra)
{
    // ChildProcess::Start refuses while an earlier child is unreaped.
    Stop();
    // -k keeps dnsmasq in the foreground, so the child watched below is the server itself and not
    // a launcher that exits. --bind-interfaces binds just the listen address rather than the
    // wildcard, which lets instances on other addresses use the same port.
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "-k",
                                     "--port=" + std::to_string(port),
                                     "--listen-address=" + ip,
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=" PARLEY_SOURCE_DIR "/tests/peers/dns/records.conf",
                                     "--pid-file=",
                                     "--log-facility=/dev/null"};
    // dnsmasq started as root would otherwise switch to an unprivileged user.
    if (geteuid() == 0) {
        args.push_back("--user=root");
    }
    for (const auto &e : extra) {
        args.push_back(e);
    }
    peers::ChildProcess::Options opt;
    // Nobody reads or writes these streams; readiness comes from the probe, not from a ready line.
    opt.pipeStdin = false;
    opt.pipeStdout = false;
    opt.quietStderr = true;
    if (!child_.Start(args, opt)) {
        return false;
    }
    port_ = port;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Checked before each probe, so a child that died at once does not cost the full ten
        // seconds.
        if (child_.Exited()) {
            return false;  // could not bind, or refused its options
        }
        if (Answers(ip, port)) {
            return true;
        }
        usleep(20000);
    }
    Stop();
    return false;
}

void Dnsmasq::Stop()
{
    // Its stdin is not a pipe, so closing the input would not end it; the signal asks it to.
    // child_.Stop then waits the grace period, kills if needed and reaps. Without a child both
    // calls do nothing.
    child_.Signal(SIGTERM);
    child_.Stop();
}

bool ParseQuery(const Bytes &m, Query *q)
{
    // The smallest query is a 12-byte header, a root name of one zero byte, and two bytes each for
    // type and class: 17.
    if (m.size() < 17) {
        return false;
    }
    q->raw = m;
    q->id = (uint16_t)((m[0] << 8) | m[1]);
    size_t p = 12;
    q->name.clear();
    while (p < m.size() && m[p] != 0) {
        size_t n = m[p];
        // The label must lie wholly inside the message before it is copied.
        if (p + 1 + n > m.size()) {
            return false;
        }
        if (!q->name.empty()) {
            q->name += '.';
        }
        q->name.append((const char *)&m[p + 1], n);
        p += 1 + n;
    }
    // p stands on the closing zero, and type and class follow it. For "one.test" p goes 12, 16,
    // 21, so 26 bytes are needed. On a false return q may already be partly filled.
    if (p + 5 > m.size()) {
        return false;
    }
    q->qtype = (uint16_t)((m[p + 1] << 8) | m[p + 2]);
    return true;
}

UdpServer::UdpServer(const std::string &ip, uint16_t port, Handler h) : handler_(std::move(h))
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    MakeAddr(ip.c_str(), port, &sa);
    // After a failed bind fd_ is -1, ok() is false and no thread runs.
    if (bind(fd_, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    socklen_t l = sizeof(sa);
    getsockname(fd_, (sockaddr *)&sa, &l);
    port_ = ntohs(sa.sin_port);
    // Started last, because Run uses the socket at once.
    th_ = std::thread([this] { Run(); });
}

UdpServer::~UdpServer()
{
    // The order matters: the thread must have left its loop before the socket it polls is closed.
    stop_ = true;
    if (th_.joinable()) {
        th_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::vector<Query> UdpServer::received()
{
    std::lock_guard<std::mutex> g(mu_);
    return got_;
}

void UdpServer::Run()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short time-out bounds how long the destructor waits for the thread to notice stop_.
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        uint8_t buf[2048];
        sockaddr_in from;
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, (sockaddr *)&from, &fl);
        if (n <= 0) {
            continue;
        }
        Query q;
        if (!ParseQuery(Bytes(buf, buf + n), &q)) {
            continue;
        }
        {
            // Recorded before the counter rises and before a reply goes out, so a test that sees
            // the count or the answer also finds the query in received(). The lock is released
            // before the handler runs.
            std::lock_guard<std::mutex> g(mu_);
            got_.push_back(q);
        }
        queries_++;
        for (const Bytes &r : handler_ ? handler_(q) : std::vector<Bytes>{}) {
            (void)sendto(fd_, r.data(), r.size(), 0, (sockaddr *)&from, fl);
        }
    }
}

Msg &Msg::u8(uint8_t v)
{
    b_.push_back(v);
    return *this;
}

// High byte first, the network order: 0x1234 becomes 0x12, 0x34.
Msg &Msg::u16(uint16_t v)
{
    b_.push_back((uint8_t)(v >> 8));
    b_.push_back((uint8_t)v);
    return *this;
}

Msg &Msg::u32(uint32_t v)
{
    u16((uint16_t)(v >> 16));
    return u16((uint16_t)v);
}

Msg &Msg::bytes(const Bytes &b)
{
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}

// Writes each label behind its length: "one.test" becomes 3 "one" 4 "test" 0. An empty string
// gives just the 0, and a trailing dot adds no label.
Msg &Msg::name(const std::string &dotted)
{
    size_t s = 0;
    while (s < dotted.size()) {
        size_t e = dotted.find('.', s);
        if (e == std::string::npos) {
            e = dotted.size();
        }
        u8((uint8_t)(e - s));
        b_.insert(b_.end(), dotted.begin() + (long)s, dotted.begin() + (long)e);
        s = e + 1;
    }
    return u8(0);
}

// The two top bits mark a pointer and leave 14 for the offset: 12 becomes 0xC00C.
Msg &Msg::ptr(uint16_t offset)
{
    return u16((uint16_t)(0xC000u | offset));
}

// These six fields take 12 bytes, which puts a question written next at offset 12, where rr
// points.
Msg &Msg::header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar)
{
    return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
}

Msg &Msg::question(const Query &q)
{
    return name(q.name).u16(q.qtype).u16(1);
}

// Needs header and question to come first in the message, or the owner pointer leads elsewhere.
// The class is 1 (IN), and the length field is taken from rdata.
Msg &Msg::rr(uint16_t type, uint32_t ttl, const Bytes &rdata)
{
    return ptr(12).u16(type).u16(1).u32(ttl).u16((uint16_t)rdata.size()).bytes(rdata);
}

Msg &Msg::a(uint32_t ttl, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return rr(1, ttl, Bytes{a, b, c, d});
}

// The target is written out in full, without a pointer, so the result does not depend on where it
// lands: "one.test" gives 6 + 10 = 16 bytes.
Bytes SrvRdata(uint16_t prio, uint16_t weight, uint16_t port, const std::string &target)
{
    Msg m;
    m.u16(prio).u16(weight).u16(port).name(target);
    return m.done();
}

} // namespace dnspeer
