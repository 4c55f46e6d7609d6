// Runs tests/peers/ws_server.py as a child process: reads its JSON event lines,
// writes JSON commands to it.
#ifndef WS_PEER_H
#define WS_PEER_H

#include <string>
#include <vector>

#include "child_process.h"

// A peer that prints one JSON event a line and takes one JSON command a line.
class JsonPeer {
public:
    JsonPeer() = default;
    virtual ~JsonPeer();
    JsonPeer(const JsonPeer &) = delete;
    JsonPeer &operator=(const JsonPeer &) = delete;

    // Starts argv and waits for its first line starting with readyPrefix.
    bool StartPeer(const std::vector<std::string> &argv, const std::string &readyPrefix, std::string *readyLine);
    void Stop();
    peers::ChildProcess &child() { return child_; }

    void Command(const std::string &json);
    // Next event line whose "event" is name (others are kept for later), or
    // "" when none came within timeoutMs.
    std::string WaitEvent(const std::string &name, int timeoutMs);
    // The same, for the next one that also contains needle.
    std::string WaitEventWith(const std::string &name, const std::string &needle, int timeoutMs);
    // Event lines received so far (and not yet taken) of that name.
    std::vector<std::string> Pending(const std::string &name);
    // Reads whatever arrives in the next ms milliseconds.
    void Drain(int ms);

protected:
    // Keeps an event line for the Wait functions.
    void Keep(const std::string &line) { events_.push_back(line); }

private:
    peers::ChildProcess child_;
    std::vector<std::string> events_;
};

// tests/peers/ws_server.py: a scriptable WebSocket server.
class WsPeer : public JsonPeer {
public:
    // Starts the peer with these options; true once it printed its port.
    bool Start(const std::vector<std::string> &args);
    int Port() const { return port_; }

private:
    int port_ = 0;
};

// tests/peers/ws_client.py: a WebSocket client that prints what it receives.
class WsClientPeer : public JsonPeer {
public:
    // Connects to url; true once the connection is open.
    bool Start(const std::string &url, const std::vector<std::string> &args = {});
    bool SendText(const std::string &text);
    // Next received text, "" when none came.
    std::string NextText(int timeoutMs);
};

// The bundled room server (tools/room_server) on a loopback address of its own.
class RoomServerPeer : public JsonPeer {
public:
    // Starts it with these options; true once it reported its address.
    bool Start(const std::vector<std::string> &args = {});
    const std::string &Address() const { return address_; }
    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    // Ends it at once, as a crash would (no goodbye to anybody).
    void Kill();

private:
    std::string address_;
    int port_ = 0;
    int tlsPort_ = 0;
};

// Members of one flat JSON event line (string values with the usual escapes).
std::string JsonString(const std::string &line, const std::string &key);
long JsonInt(const std::string &line, const std::string &key, long dflt = -1);
// Quotes text as a JSON string.
std::string JsonQuote(const std::string &text);

#endif
