/*
 * Drives child processes that talk in JSON lines, one event per line out and one command per line
 * in. The derived peers build a command line, start it through StartPeer and read their ports or
 * connection state from the first matching line. Later lines are read only when a caller waits or
 * drains, and those not asked for gather in a shared list that the next wait searches first. The
 * JSON helpers at the end search the text of a line instead of parsing it.
 */
#include "ws_peer.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
using Clock = std::chrono::steady_clock;

// Never negative, so a deadline that has passed becomes a time-out of 0.
int MsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

JsonPeer::~JsonPeer()
{
    Stop();
}

bool JsonPeer::StartPeer(const std::vector<std::string> &argv, const std::string &readyPrefix,
                         std::string *readyLine)
{
    // Events kept from an earlier run must not answer waits on the new process.
    events_.clear();
    return child_.Start(argv) && child_.WaitLine(readyPrefix, readyLine, 15000);
}

void JsonPeer::Stop()
{
    child_.Stop();
    child_.CloseOutput();
}

void JsonPeer::Command(const std::string &json)
{
    (void)child_.WriteLine(json);
}

bool WsPeer::Start(const std::vector<std::string> &args)
{
    std::string line;
    // The port is parsed only after StartPeer has filled the line.
    return StartPeer(peers::PythonArgv(peers::SourcePath("tests/peers/ws_server.py"), args), "PORT ", &line) &&
           sscanf(line.c_str(), "PORT %d", &port_) == 1;
}

bool WsClientPeer::Start(const std::string &url, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {url};
    all.insert(all.end(), args.begin(), args.end());
    std::string line;
    // The prefix fits an event of any name, so a failed connection ends the wait too instead of
    // using up the start time-out.
    if (!StartPeer(peers::PythonArgv(peers::SourcePath("tests/peers/ws_client.py"), all), "{\"event\": \"", &line)) {
        return false;
    }
    if (JsonString(line, "event") != "open") {
        // WaitEvent can still hand this line to the test.
        Keep(line);  // the error that ended the attempt
        return false;
    }
    return true;
}

bool WsClientPeer::SendText(const std::string &text)
{
    return child().WriteLine("{\"cmd\": \"send\", \"text\": " + JsonQuote(text) + "}");
}

// An empty message and a time-out both come back as "".
std::string WsClientPeer::NextText(int timeoutMs)
{
    return JsonString(WaitEvent("text", timeoutMs), "data");
}

bool RoomServerPeer::Start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {peers::BinaryPath("tools/room_server/room_server")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string line;
    if (!StartPeer(argv, "{\"event\": \"ready\"", &line)) {
        return false;
    }
    address_ = JsonString(line, "address");
    port_ = static_cast<int>(JsonInt(line, "port"));
    // Becomes -1 when the line has no such member; success does not depend on it.
    tlsPort_ = static_cast<int>(JsonInt(line, "tls_port"));
    return !address_.empty() && port_ > 0;
}

void RoomServerPeer::Kill()
{
    child().Signal(SIGKILL);
    Stop();
}

std::string JsonPeer::WaitEvent(const std::string &name, int timeoutMs)
{
    // The deadline is fixed once, so a stream of other events cannot prolong the wait.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Kept events are searched oldest first and before any read, so an event already received
        // is found even with a time-out of 0.
        for (size_t i = 0; i < events_.size(); ++i) {
            if (JsonString(events_[i], "event") == name) {
                std::string ev = events_[i];
                events_.erase(events_.begin() + static_cast<long>(i));
                return ev;
            }
        }
        std::string line;
        if (!child_.ReadLine(&line, MsLeft(end))) {
            return "";
        }
        events_.push_back(line);
    }
}

std::string JsonPeer::WaitEventWith(const std::string &name, const std::string &needle, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t i = 0; i < events_.size(); ++i) {
            // The needle is matched against the raw line, with its JSON escapes still in place.
            if (JsonString(events_[i], "event") == name && events_[i].find(needle) != std::string::npos) {
                std::string ev = events_[i];
                events_.erase(events_.begin() + static_cast<long>(i));
                return ev;
            }
        }
        std::string line;
        if (!child_.ReadLine(&line, MsLeft(end))) {
            return "";
        }
        events_.push_back(line);
    }
}

// Returns copies and neither removes events nor reads new ones; call Drain first to include recent
// output.
std::vector<std::string> JsonPeer::Pending(const std::string &name)
{
    std::vector<std::string> out;
    for (auto &ev : events_) {
        if (JsonString(ev, "event") == name) {
            out.push_back(ev);
        }
    }
    return out;
}

void JsonPeer::Drain(int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    // Ends early once ReadLine fails.
    while (MsLeft(end) > 0 && child_.ReadLine(&line, MsLeft(end))) {
        events_.push_back(line);
    }
}

std::string JsonString(const std::string &line, const std::string &key)
{
    // Matches exactly one space after the colon, the default spacing of Python's json.dumps. The
    // first match in the line wins, at whatever depth it stands.
    std::string pat = "\"" + key + "\": \"";
    size_t p = line.find(pat);
    if (p == std::string::npos) {
        return "";
    }
    std::string out;
    for (p += pat.size(); p < line.size() && line[p] != '"'; ++p) {
        char c = line[p];
        // A backslash that ends the line has nothing to escape and is copied as it is.
        if (c != '\\' || p + 1 >= line.size()) {
            out += c;
            continue;
        }
        char e = line[++p];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned v = static_cast<unsigned>(strtoul(line.substr(p + 1, 4).c_str(), nullptr, 16));
                p += 4;
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else if (v < 0x800) {
                    out += static_cast<char>(0xC0 | (v >> 6));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (v >> 12));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
                break;
            }
            // Covers the escaped quote, backslash and slash, which stand for themselves.
            default: out += e; break;
        }
    }
    return out;
}

long JsonInt(const std::string &line, const std::string &key, long dflt)
{
    std::string pat = "\"" + key + "\": ";
    size_t p = line.find(pat);
    if (p == std::string::npos) {
        return dflt;
    }
    const char *s = line.c_str() + p + pat.size();
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    // No digits after the key, as with null, gives the default.
    return end == s ? dflt : v;
}

std::string JsonQuote(const std::string &text)
{
    std::string out = "\"";
    // Unsigned, because bytes from 0x80 up could be negative as plain char and would then be taken
    // for control characters. As it is, UTF-8 passes through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
