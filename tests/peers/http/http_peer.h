// Test peers of the HTTP suites: the Python HTTP(S) server and CONNECT proxy,
// nginx with a generated configuration, throw-away certificates and a raw
// socket that reads the TOS byte of loopback packets.
#ifndef HTTP_PEER_H
#define HTTP_PEER_H

#include <string>
#include <vector>

// A Python peer under tests/peers/http that prints "PORT <n>" first and one
// JSON line per event after it; it ends when its stdin closes.
class PyPeer {
public:
    ~PyPeer();
    bool Start(const std::string &script, const std::vector<std::string> &args);
    void Stop();
    int Port() const { return port_; }
    // Next line of output within the time-out; false when none came.
    bool ReadLine(std::string *line, int timeoutMs);
    // Every line that arrives within the time-out.
    std::vector<std::string> Drain(int timeoutMs);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string buf_;
};

// nginx on addr with a port the system chose a moment before; body is the
// inside of the server block. The temporary files live in dir.
class NginxPeer {
public:
    ~NginxPeer();
    bool Start(const std::string &dir, const std::string &addr, const std::string &serverBody);
    void Stop();
    int Port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

// A fresh directory under /tmp, removed by RemoveTree.
std::string MakeTempDir(const std::string &tag);
void RemoveTree(const std::string &dir);
// Runs make_http_certs.sh into dir.
bool MakeHttpCerts(const std::string &dir);
void WriteFile(const std::string &path, const std::string &data);
std::string ReadFileText(const std::string &path);
// The generated content the server serves under /file/<n>.
std::string GenBytes(size_t n);
// A port free on addr right now.
int FreePort(const std::string &addr);

// Captures the IPv4 TCP packets to one port on the loopback interface;
// TosTo() reports the TOS byte of the first.
class TosSniffer {
public:
    ~TosSniffer();
    bool Open(int port);
    // -1 when no packet to the port arrived within the time-out.
    int TosTo(int port, int timeoutMs);

private:
    int fd_ = -1;
};

#endif
