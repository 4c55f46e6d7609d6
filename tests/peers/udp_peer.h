// A plain UDP socket of a test: a media server, an intruder or a port holder.
// Receives wait at most 200 ms.
#ifndef PARLEY_TEST_UDP_PEER_H
#define PARLEY_TEST_UDP_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Owns one descriptor from construction to destruction. Copying is deleted because a copy would
// close the same descriptor a second time.
class Udp {
public:
    Udp(const std::string &ip, uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Addr(ip, port);
        // A failed bind is only recorded, so a test can probe whether a port is taken through
        // bound().
        bound_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        timeval tv = {0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~Udp() { close(fd_); }
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;
    bool bound() const { return bound_; }
    // Asks the kernel rather than remembering the argument, so a socket constructed with port 0
    // reports the port it was given.
    uint16_t port() const
    {
        sockaddr_in a = {};
        socklen_t l = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
        return ntohs(a.sin_port);
    }
    void SendTo(const std::string &ip, uint16_t port, const std::string &data) const
    {
        sockaddr_in a = Addr(ip, port);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    // An empty string stands for a time-out, an error and an empty datagram alike. Datagrams over
    // 2048 bytes are cut to that size.
    std::string Recv(uint16_t *fromPort = nullptr) const
    {
        char buf[2048];
        sockaddr_in from = {};
        socklen_t l = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &l);
        // On a time-out this stores 0, as the address was zeroed.
        if (fromPort != nullptr) {
            *fromPort = ntohs(from.sin_port);
        }
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    static sockaddr_in Addr(const std::string &ip, uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return a;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

#endif
