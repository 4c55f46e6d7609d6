#include "ws_peer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

WsPeer::~WsPeer()
{
    Stop();
}

bool WsPeer::Start(const std::vector<std::string> &args)
{
    if (!child_.Start(peers::PythonArgv(peers::SourcePath("tests/peers/ws_server.py"), args))) {
        return false;
    }
    std::string line;
    return child_.WaitLine("PORT ", &line, 15000) && sscanf(line.c_str(), "PORT %d", &port_) == 1;
}

void WsPeer::Stop()
{
    child_.Stop();
    child_.CloseOutput();
}

void WsPeer::Command(const std::string &json)
{
    (void)child_.WriteLine(json);
}

std::string WsPeer::WaitEvent(const std::string &name, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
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

std::vector<std::string> WsPeer::Pending(const std::string &name)
{
    std::vector<std::string> out;
    for (auto &ev : events_) {
        if (JsonString(ev, "event") == name) {
            out.push_back(ev);
        }
    }
    return out;
}

void WsPeer::Drain(int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    while (MsLeft(end) > 0 && child_.ReadLine(&line, MsLeft(end))) {
        events_.push_back(line);
    }
}

std::string JsonString(const std::string &line, const std::string &key)
{
    std::string pat = "\"" + key + "\": \"";
    size_t p = line.find(pat);
    if (p == std::string::npos) {
        return "";
    }
    std::string out;
    for (p += pat.size(); p < line.size() && line[p] != '"'; ++p) {
        char c = line[p];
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
    return end == s ? dflt : v;
}

std::string JsonQuote(const std::string &text)
{
    std::string out = "\"";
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
