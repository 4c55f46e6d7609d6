/*
 * Launches the HTTP test servers, Python scripts and nginx, and supplies the temporary files, test
 * data and packet capture their tests use. PyPeer learns its port from the script's ready line,
 * whereas NginxPeer picks a port, writes a configuration and connects until it is accepted. Both
 * start through Spawn and end through Reap, after asking the server to finish in its own way.
 * TosSniffer must be opened before the traffic it is to see, and then reads the TOS byte from
 * captured loopback packets.
 */
#include "http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A null in or out leaves that stream shared with the test. Returns the child's pid, or -1 when a
// pipe or the fork failed.
int Spawn(const std::vector<std::string> &argv, int *in, int *out)
{
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's ends out of the programs started here. A stray copy of this
    // write end would keep the peer from seeing the end of its input when Stop closes it.
    if (in != nullptr && pipe2(toChild, O_CLOEXEC) != 0) {
        return -1;
    }
    if (out != nullptr && pipe2(fromChild, O_CLOEXEC) != 0) {
        return -1;
    }
    int pid = fork();
    if (pid == 0) {
        if (in != nullptr) {
            dup2(toChild[0], 0);
        }
        if (out != nullptr) {
            dup2(fromChild[1], 1);
        }
        std::vector<char *> cargv;
        for (auto &a : argv) {
            cargv.push_back(const_cast<char *>(a.c_str()));
        }
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv failed; the parent notices it as an early exit.
        _exit(127);
    }
    if (in != nullptr) {
        close(toChild[0]);
        *in = toChild[1];
    }
    if (out != nullptr) {
        // With this copy open, a read from *out would never report that the child has closed its
        // output.
        close(fromChild[1]);
        *out = fromChild[0];
    }
    return pid;
}

// Sends no request to end, so callers make theirs first. It looks every 10 ms, 200 times for a
// grace of 2000, then kills and waits, so no zombie is left. pid is -1 afterwards.
void Reap(int *pid, int graceMs)
{
    if (*pid <= 0) {
        return;
    }
    int status = 0;
    for (int i = 0; i < graceMs / 10; ++i) {
        if (waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, &status, 0);
    *pid = -1;
}
}  // namespace

PyPeer::~PyPeer()
{
    Stop();
}

bool PyPeer::Start(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-u",
                                     std::string(PARLEY_SOURCE_DIR) + "/tests/peers/http/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, &in_, &out_);
    if (pid_ < 0) {
        return false;
    }
    std::string line;
    // "PORT 8080" sets port_ to 8080; another first line, or none within 15 seconds, is a failure.
    // The child then stays until Stop or the destructor ends it.
    return ReadLine(&line, 15000) && sscanf(line.c_str(), "PORT %d", &port_) == 1;
}

void PyPeer::Stop()
{
    if (in_ >= 0) {
        // The end of its input is the peer's signal to finish. Its output stays open until it is
        // reaped, so last writes do not fail.
        close(in_);
        in_ = -1;
    }
    Reap(&pid_, 2000);
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

bool PyPeer::ReadLine(std::string *line, int timeoutMs)
{
    // The deadline holds for the whole call, however many reads a line takes. Bytes after the
    // newline stay in buf_ for the next call.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            *line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(end)) <= 0) {
            return false;
        }
        char tmp[4096];
        ssize_t n = read(out_, tmp, sizeof(tmp));
        if (n <= 0) {
            return false;
        }
        buf_.append(tmp, static_cast<size_t>(n));
    }
}

// The time-out starts afresh for each line, so this ends at the first quiet gap of that length or
// at the end of the output, and may take far longer than timeoutMs in all.
std::vector<std::string> PyPeer::Drain(int timeoutMs)
{
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(&line, timeoutMs)) {
        lines.push_back(line);
    }
    return lines;
}

NginxPeer::~NginxPeer()
{
    Stop();
}

bool NginxPeer::Start(const std::string &dir, const std::string &addr, const std::string &serverBody)
{
    // FreePort does not reserve what it finds, so every attempt takes a new port and rewrites the
    // configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort(addr);
        std::ostringstream conf;
        conf << "user root;\nworker_processes 1;\nerror_log " << dir << "/nginx_error.log;\npid " << dir << "/nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n access_log off;\n client_body_temp_path " << dir << "/nginx_body;\n"
             << " proxy_temp_path " << dir << "/nginx_proxy;\n fastcgi_temp_path " << dir << "/nginx_fcgi;\n"
             << " uwsgi_temp_path " << dir << "/nginx_uwsgi;\n scgi_temp_path " << dir << "/nginx_scgi;\n"
             << " server {\n  listen " << addr << ":" << port_ << " " << "PLACEHOLDER" << ";\n" << serverBody
             << "\n }\n}\n";
        std::string text = conf.str();
        // The listen line needs the ssl flag exactly when the caller's server block brings a
        // certificate.
        bool ssl = serverBody.find("ssl_certificate") != std::string::npos;
        // 11 is the length of the marker. The listen line stands ahead of serverBody, so text from
        // the caller cannot be matched first.
        text.replace(text.find("PLACEHOLDER"), 11, ssl ? "ssl" : "");
        WriteFile(dir + "/nginx.conf", text);
        // In the foreground nginx keeps the pid that Spawn returned. As a daemon it would fork
        // away, and the exit of the first process would look like a failed start.
        pid_ = Spawn({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"}, nullptr, nullptr);
        // Ready once the port accepts.
        for (int i = 0; i < 300; ++i) {
            // Every try uses a new socket, as one whose connect failed is not reliably usable
            // again.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port_));
            inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
            int rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
            close(fd);
            if (rc == 0) {
                return true;
            }
            int status = 0;
            // Noticing the exit here avoids waiting out the 300 tries, about three seconds, for a
            // server that is gone.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;  // port taken meanwhile or a bad configuration: try again
            }
            usleep(10000);
        }
        // Ends a server that runs but never accepted. After the break above pid_ is -1 and this
        // does nothing.
        Stop();
    }
    return false;
}

void NginxPeer::Stop()
{
    if (pid_ > 0) {
        // SIGQUIT asks nginx for a graceful shutdown, in which open requests may finish; Reap
        // kills it after three seconds.
        kill(pid_, SIGQUIT);
        Reap(&pid_, 3000);
    }
}

std::string MakeTempDir(const std::string &tag)
{
    std::string pattern = "/tmp/parley_" + tag + "_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a closing
    // zero. A failure gives an empty string.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    char *dir = mkdtemp(buf.data());
    return dir != nullptr ? std::string(dir) : std::string();
}

void RemoveTree(const std::string &dir)
{
    // Only paths below /tmp/ are removed. The size test excludes "/tmp/" itself, and the empty
    // result of a failed MakeTempDir is ignored too.
    if (dir.size() > 5 && dir.rfind("/tmp/", 0) == 0) {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
}

bool MakeHttpCerts(const std::string &dir)
{
    std::string cmd = std::string(PARLEY_SOURCE_DIR) + "/tests/peers/http/make_http_certs.sh '" + dir + "'";
    return system(cmd.c_str()) == 0;
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFileText(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The same n gives the same bytes, so both sides can compute what to expect. Values run 3, 10, 17
// and wrap at 251: index 36 gives 255 % 251 = 4. The pattern repeats every 251 bytes, so data
// shifted by a block of 4096 does not match.
std::string GenBytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + 3) % 251);
    }
    return s;
}

// The port was free a moment ago but is not held after the close, so callers must cope with losing
// it.
int FreePort(const std::string &addr)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

TosSniffer::~TosSniffer()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool TosSniffer::Open(int port)
{
    // Protocol 0: nothing is queued until the bind below, so no packet that
    // the filter would refuse can fill the buffer before the filter is on.
    fd_ = socket(AF_PACKET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
        return false;
    }
    int rcvbuf = 4 << 20;
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    // Only TCP packets to the port reach the socket, whatever else the
    // loopback carries while suites run in parallel.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 4),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(port), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // SOCK_DGRAM removes the link header, so offsets count from the IP header. Byte 9 is the
    // protocol, the MSH load puts the header length in X, and the half-word at X + 2 is the
    // destination port. Both failed tests jump to the last instruction, which returns 0 and drops
    // the packet.
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof(prog)) != 0) {
        return false;
    }
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    // Naming the protocol in the bind starts the delivery, here of IPv4 packets on the loopback.
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    return bind(fd_, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) == 0;
}

// Packets queued since Open count as well, so the result may come from one sent before this call.
// Those passed over are used up.
int TosSniffer::TosTo(int port, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char pkt[65536];
    while (MsLeft(end) > 0) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(end)) <= 0) {
            break;
        }
        ssize_t n = recv(fd_, pkt, sizeof(pkt), 0);
        // 24 is the shortest IPv4 header, 20 bytes, plus the two TCP ports.
        if (n < 24 || (pkt[0] >> 4) != 4 || pkt[9] != IPPROTO_TCP) {
            continue;
        }
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20, which puts the destination
        // port at bytes 22 and 23.
        size_t ihl = static_cast<size_t>(pkt[0] & 0x0F) * 4;
        if (static_cast<size_t>(n) < ihl + 4) {
            continue;
        }
        int dport = (pkt[ihl + 2] << 8) | pkt[ihl + 3];
        if (dport == port) {
            // The whole byte is returned, with the two ECN bits at the bottom. It lies in 0 to
            // 255, so -1 can only mean that no packet came.
            return pkt[1];
        }
    }
    return -1;
}
