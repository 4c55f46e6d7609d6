// Real DNS peers for the resolver tests: a dnsmasq started on a loopback
// address, a UDP server that answers with crafted datagrams (or stays
// silent), a reply builder, and a temporary directory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace dnspeer {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

// dnsmasq serving tests/peers/dns/records.conf (and extra options) on an
// address of the test's own.
class Dnsmasq {
public:
    ~Dnsmasq() { Stop(); }
    // On ip with a port of its own (read it from port()); waits until it
    // answers; false when it did not come up.
    bool Start(const std::string &ip, const std::vector<std::string> &extra = {});
    // On ip:port (a port the test already holds on another address).
    bool Start(const std::string &ip, uint16_t port, const std::vector<std::string> &extra = {});
    void Stop();
    uint16_t port() const { return port_; }

private:
    peers::ChildProcess child_;
    uint16_t port_ = 0;
};

// Parsed question of a received query.
struct Query {
    uint16_t id = 0;
    std::string name;
    uint16_t qtype = 0;
    Bytes raw;
};
bool ParseQuery(const Bytes &msg, Query *q);

// Answers each received query with the datagrams the handler returns (none:
// silent). Binds ip:port (port 0: system-chosen).
class UdpServer {
public:
    using Handler = std::function<std::vector<Bytes>(const Query &)>;
    UdpServer(const std::string &ip, uint16_t port, Handler h);
    ~UdpServer();
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    int queries() const { return queries_.load(); }
    std::vector<Query> received();

private:
    void Run();
    int fd_ = -1;
    uint16_t port_ = 0;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::mutex mu_;
    std::vector<Query> got_;
    std::thread th_;
};

// Builds a reply message field by field.
class Msg {
public:
    Msg &u8(uint8_t v);
    Msg &u16(uint16_t v);
    Msg &u32(uint32_t v);
    Msg &bytes(const Bytes &b);
    Msg &name(const std::string &dotted); // labels, then 0
    Msg &ptr(uint16_t offset);            // compression pointer
    // Header: id, flags, counts.
    Msg &header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar);
    // Question copied from the query.
    Msg &question(const Query &q);
    // Resource record with owner as a pointer to the question name (offset 12).
    Msg &rr(uint16_t type, uint32_t ttl, const Bytes &rdata);
    Msg &a(uint32_t ttl, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    size_t size() const { return b_.size(); }
    Bytes done() const { return b_; }

private:
    Bytes b_;
};

Bytes SrvRdata(uint16_t prio, uint16_t weight, uint16_t port, const std::string &target);

} // namespace dnspeer
