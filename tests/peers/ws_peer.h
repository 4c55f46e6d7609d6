// Runs tests/peers/ws_server.py as a child process: reads its JSON event lines,
// writes JSON commands to it.
#ifndef WS_PEER_H
#define WS_PEER_H

#include <string>
#include <vector>

#include "child_process.h"

class WsPeer {
public:
    WsPeer() = default;
    ~WsPeer();
    WsPeer(const WsPeer &) = delete;
    WsPeer &operator=(const WsPeer &) = delete;

    // Starts the peer with these options; true once it printed its port.
    bool Start(const std::vector<std::string> &args);
    void Stop();
    int Port() const { return port_; }

    void Command(const std::string &json);
    // Next event line whose "event" is name (others are kept for later), or
    // "" when none came within timeoutMs.
    std::string WaitEvent(const std::string &name, int timeoutMs);
    // Event lines received so far (and not yet taken) of that name.
    std::vector<std::string> Pending(const std::string &name);
    // Reads whatever arrives in the next ms milliseconds.
    void Drain(int ms);

private:
    peers::ChildProcess child_;
    int port_ = 0;
    std::vector<std::string> events_;
};

// Members of one flat JSON event line (string values with the usual escapes).
std::string JsonString(const std::string &line, const std::string &key);
long JsonInt(const std::string &line, const std::string &key, long dflt = -1);
// Quotes text as a JSON string.
std::string JsonQuote(const std::string &text);

#endif
