// Room server for development, tests and the demo: the server's side of the
// signalling on libwebsockets (plain and TLS), a relay of RTP/RTCP between the
// members of a room, scriptable from its command line and from JSON command
// lines on stdin. Every stdout line is one JSON event; the first is "ready".
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "room_relay.h"
#include "room_texts.h"

namespace {

// A BYE code is the index into this table, so the order of the entries matters: code 5, the
// default of the "bye" command, gives "kick_off". Valid indexes are 0 to 9, and both users of the
// table test the range before they read it.
const char *const kByeReasons[] = {"leave_room",     "auth_failed",           "heart_beat_time_out", "channel_resource_busy",
                                   "token_expired",  "kick_off",              "room_book_time_expired",
                                   "resource_useless", "resource_ungranted", "sfu breakdown"};

// Filled by ParseArgs before the server starts; the "set" command later changes some of the fields
// on the service thread. The handlers read a field when they need it, so a change counts from the
// next message or upgrade on, and members already in a room stay as they are.
struct Options {
    std::string address;
    int port = 80;
    int tlsPort = 443;
    std::string cert;
    std::string key;
    // 200 to 299 admits the joiner; any other number is sent back as a refusal and no member is
    // made.
    int joinResult = 200;
    bool joinSdpOnError = false;
    bool joinAnswer = true;
    bool confirm = true;
    // Received texts are still parsed and reported, but nothing is answered or acted on, and a new
    // connection gets no config_notify.
    bool silent = false;
    bool updateAnswer = true;
    // Negative means no BYE. 0 is a real code ("leave_room"), so it cannot serve as the off value.
    int byeAfterJoin = -1;
    bool dropAfterJoin = false;
    bool cryptoOff = false;
    // How long a session whose connection closed can still be resumed before ExpireSessions ends
    // it and removes its member.
    int lingerSeconds = 60;
    int rejectUpgrade = 0;  // HTTP status that answers every upgrade (0: accept)
    std::string opsServer;
    std::string logServer;
    std::string addressFile;  // gets the address once the server listens
    bool noCommands = false;  // stdin is not read; the server runs until a signal
    bool help = false;
};

Options g_opt;
std::mutex g_outMu;

// The lock keeps two events from mixing on one line, since main also hands this function to the
// relay, which has a thread of its own. The flush lets a reader at the other end of a pipe see
// each event at once instead of when the buffer fills.
void Emit(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_outMu);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The result carries its own surrounding quotes and has quotes, backslashes and control characters
// escaped, so callers paste it straight into the hand-built event lines.
std::string Quote(const std::string &s)
{
    cJSON *str = cJSON_CreateString(s.c_str());
    char *p = cJSON_PrintUnformatted(str);
    std::string out = p != nullptr ? p : "\"\"";
    cJSON_free(p);
    cJSON_Delete(str);
    return out;
}

// A missing field, a field of another type and a null object all give "", because cJSON lookups
// accept null. That is what lets callers chain lookups through optional objects without testing
// each level.
std::string Str(const cJSON *obj, const char *name)
{
    const cJSON *it = cJSON_GetObjectItem(obj, name);
    return cJSON_IsString(it) && it->valuestring != nullptr ? it->valuestring : "";
}

// The default stands in for a missing or non-numeric field, so the string "5" gives dflt, not 5.
// Fractions are cut off. cJSON holds numbers as doubles, which represent every 32-bit SSRC
// exactly.
long Num(const cJSON *obj, const char *name, long dflt)
{
    const cJSON *it = cJSON_GetObjectItem(obj, name);
    return cJSON_IsNumber(it) ? long(it->valuedouble) : dflt;
}

// Leaves obj with the caller; SendJson is the variant that also deletes it.
std::string Print(const cJSON *obj)
{
    char *p = cJSON_PrintUnformatted(obj);
    std::string out = p != nullptr ? p : "";
    cJSON_free(p);
    return out;
}

// Each random byte picks one of 36 characters by its remainder: byte 37 gives index 1, the
// character '1'. The one caller asks for 24 characters, well within the 64 bytes drawn.
std::string RandomText(size_t n)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    unsigned char b[64];
    RAND_bytes(b, sizeof(b));
    for (size_t i = 0; i < n; i++) {
        out += digits[b[i % sizeof(b)] % 36];
    }
    return out;
}

std::string Base64(const std::string &bytes)
{
    // Four characters for each started group of three bytes, plus the terminating zero that
    // EVP_EncodeBlock writes. A 30-byte key needs 4 * 10 + 1 = 41 bytes, and the returned 40
    // characters leave the zero out.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    return std::string(reinterpret_cast<char *>(out.data()), size_t(n));
}

std::string Unbase64(const std::string &text)
{
    if (text.empty() || text.size() % 4 != 0) {
        return "";
    }
    std::vector<unsigned char> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (n < 0) {
        return "";
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte has to come off for each
    // trailing '='. "TQ==" decodes to n = 3 with pad = 2, which leaves the single byte 'M'.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; i--) {
        pad++;
    }
    std::string r(reinterpret_cast<char *>(out.data()), size_t(n) - pad);
    // The buffer may hold a member's SRTP key, so it is cleared before its memory goes back.
    std::fill(out.begin(), out.end(), 0);
    return r;
}

// ------------------------------------------------------------------ state

struct Conn;

// The signalling side of a member; the relay keeps its own record with the sockets under the same
// id. The session text leads to the connection through g_sessions, and Session::member leads back,
// so both have to be kept in step when a member comes or goes.
struct Member {
    int id = 0;
    std::string room, user, nickname, session;
    int role = 0;  // 0 join, 1 publish, 2 play
    // Whether others may watch this member: its "sdp" had a video object and it did not join to
    // play only.
    bool video = false;
    // Width and height in the order the client offered them. The order carries meaning: entry k
    // belongs to the k-th SSRC of plan.videoSend.
    std::vector<std::pair<int, int>> upstreams;
    room::MediaPlan plan;
    uint16_t audioPort = 0, videoPort = 0;
    std::vector<room::Watch> watches;  // what it watches (outSsrc: its own SSRC)
    std::map<int, std::pair<int, int>> watchSizes;  // index in watches -> size asked
};

// A session outlives its connection. When the link closes, conn becomes null and lost is set, but
// the member stays in its room until the client resumes with the same session id or the linger
// time runs out. A member of 0 means that the session is in no room.
struct Session {
    std::string id, room, user;
    int member = 0;
    Conn *conn = nullptr;
    std::chrono::steady_clock::time_point lostAt;
    bool lost = false;
};

// A text on its way out: in frames of at most `fragment` bytes (0: one frame).
struct Outgoing {
    std::string text;
    size_t fragment = 0;
    // Bytes already written. 0 also marks the first frame, which goes out as a text frame; later
    // ones are continuations.
    size_t sent = 0;
};

// One WebSocket link, allocated when it is established and deleted when lws reports it closed.
// Sessions and g_conns hold plain pointers to it, so the closing path has to clear those before
// the delete.
struct Conn {
    // Set to null when another connection takes over the session; from then on Send, Drop and
    // CloseWith ignore this one.
    struct lws *wsi = nullptr;
    std::string room, user, app, session, path;
    bool resume = false;
    std::deque<Outgoing> out;
    std::string partial;  // a text whose last fragment has not come yet
    // Once set, Send takes no new text, but what is already queued still goes out before the close
    // frame.
    bool closing = false;
    int closeCode = 0;
    std::string closeReason;
    // Ends the link without a close frame, after the queue has been written. When closing is set
    // too, drop wins.
    bool drop = false;
};

// Members, sessions and connections are touched by the lws callbacks, which run inside lws_service
// on the main thread, and by main itself after its loop, so they have no lock. Code on another
// thread must hand its work over through g_cmds. Being a map, this also keeps references to
// members valid while others are added or removed.
std::map<int, Member> g_members;
std::map<std::string, Session> g_sessions;
std::set<Conn *> g_conns;
std::unique_ptr<room::Relay> g_relay;
room::FaultSpec g_faults;  // from the --fault- options
struct lws_context *g_ctx = nullptr;
// Guards g_cmds alone: the stdin thread appends to it and the service thread empties it.
std::mutex g_cmdMu;
std::deque<std::string> g_cmds;
// Set by the "quit" command or by the end of stdin, and watched by the main loop and the ticker
// thread.
std::atomic<bool> g_quit{false};
// Starts at 1 because 0 stands for "no member" in Session::member. Ids only grow, so map order is
// join order.
int g_nextMember = 1;
unsigned g_nextRequest = 1;

std::string NewRequestId()
{
    return "srv-" + std::to_string(g_nextRequest++);
}

// Only queues: lws wants writes made from its writable callback, so one is requested here. A null,
// replaced or closing connection drops the text without a word, which means that a member whose
// link is lost misses notifications; they are not kept for a resume.
void Send(Conn *c, const std::string &text, size_t fragment = 0)
{
    if (c == nullptr || c->wsi == nullptr || c->closing) {
        return;
    }
    c->out.push_back({text, fragment, 0});
    lws_callback_on_writable(c->wsi);
}

// Null when the session has ended or its link is lost; Send accepts that.
Conn *ConnOf(const Member &m)
{
    auto s = g_sessions.find(m.session);
    return s == g_sessions.end() ? nullptr : s->second.conn;
}

// Starts a message with the fields that all types share. The caller owns the object until it
// passes it to SendJson.
cJSON *Head(const char *type, const std::string &room, const std::string &user, const std::string &session,
            const std::string &request)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "type", type);
    cJSON_AddStringToObject(o, "roomid", room.c_str());
    cJSON_AddStringToObject(o, "userid", user.c_str());
    cJSON_AddStringToObject(o, "sessionid", session.c_str());
    cJSON_AddStringToObject(o, "requestid", request.c_str());
    return o;
}

// Takes ownership of o and deletes it even when the connection is null and the text goes nowhere.
void SendJson(Conn *c, cJSON *o)
{
    Send(c, Print(o));
    cJSON_Delete(o);
}

// Error codes are "RTC.<number>", the form the client reads a number from;
// the server's own refusals use the HTTP-like result as the number.
void Respond(Conn *c, const cJSON *req, int result, cJSON *body, const std::string &errorCode = "",
             const std::string &errorMsg = "")
{
    // The ids are copied from the request rather than from the connection, so the client can match
    // the answer to its request by "requestid".
    cJSON *o = Head("RESPONSE", Str(req, "roomid"), Str(req, "userid"), Str(req, "sessionid"), Str(req, "requestid"));
    cJSON_AddNumberToObject(o, "result", result);
    if (!errorCode.empty()) {
        cJSON *e = cJSON_AddObjectToObject(o, "error");
        cJSON_AddStringToObject(e, "error_code", errorCode.c_str());
        cJSON_AddStringToObject(e, "error_msg", errorMsg.c_str());
        cJSON_AddStringToObject(e, "hostid", "room-server");
    }
    // The body becomes part of the message and is freed with it, so callers must not use or delete
    // it after Respond.
    if (body != nullptr) {
        cJSON_AddItemToObject(o, "body", body);
    }
    SendJson(c, o);
}

void SendConfig(Conn *c)
{
    cJSON *o = Head("NOTIFY", c->room, c->user, c->session, NewRequestId());
    cJSON *body = cJSON_AddObjectToObject(o, "body");
    cJSON_AddStringToObject(body, "action", "config_notify");
    cJSON *params = cJSON_AddObjectToObject(body, "params");
    cJSON_AddStringToObject(params, "ops_server", g_opt.opsServer.c_str());
    cJSON_AddStringToObject(params, "log_server", g_opt.logServer.c_str());
    cJSON_AddNumberToObject(params, "enable_collection", 0);
    SendJson(c, o);
}

// The caller owns the result. Such a tree can be attached to one message only, so a user announced
// to several members is built anew for each of them.
cJSON *UserJson(const Member &m, const char *status)
{
    cJSON *u = cJSON_CreateObject();
    cJSON_AddStringToObject(u, "userid", m.user.c_str());
    cJSON_AddStringToObject(u, "nickname", m.nickname.c_str());
    cJSON_AddStringToObject(u, "status", status);
    cJSON *ups = cJSON_AddArrayToObject(u, "upstreams");
    for (const auto &s : m.upstreams) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "width", s.first);
        cJSON_AddNumberToObject(e, "height", s.second);
        cJSON_AddItemToArray(ups, e);
    }
    return u;
}

// Takes ownership of all the user objects, whether or not the recipient has a live connection.
void SendUsers(const Member &to, const char *notifyType, const std::vector<cJSON *> &users)
{
    cJSON *o = Head("NOTIFY", to.room, to.user, to.session, NewRequestId());
    cJSON *body = cJSON_AddObjectToObject(o, "body");
    cJSON_AddStringToObject(body, "action", "user_status_notify");
    cJSON_AddStringToObject(body, "notifytype", notifyType);
    cJSON *params = cJSON_AddArrayToObject(body, "params");
    for (cJSON *u : users) {
        cJSON_AddItemToArray(params, u);
    }
    SendJson(ConnOf(to), o);
}

// The others of the room hear of m; m hears of the others.
void AnnounceJoin(const Member &m)
{
    // The newcomer gets one "all" list, while each of the others gets an "inc" with just the
    // newcomer. The first member of a room gets no list, since there is nobody to put in it.
    std::vector<cJSON *> others;
    for (auto &kv : g_members) {
        Member &o = kv.second;
        if (o.id == m.id || o.room != m.room) {
            continue;
        }
        others.push_back(UserJson(o, "joined"));
        SendUsers(o, "inc", {UserJson(m, "joined")});
    }
    if (!others.empty()) {
        SendUsers(m, "all", others);
    }
}

void SendWatchRequests(Member &target);

// Takes the member out of the room, the relay and the watches of the others; with tell, the rest
// of the room gets an "offline" notice. An unknown id, 0 included, does nothing, so callers may
// pass a session's member unchecked.
void RemoveMember(int id, bool tell)
{
    auto it = g_members.find(id);
    if (it == g_members.end()) {
        return;
    }
    // A copy, because the map entry goes away on the next line while the user, room and session
    // are still needed for the event and the notices. Erasing first also keeps the leaver out of
    // the loop below.
    Member m = it->second;
    g_members.erase(it);
    g_relay->RemoveMember(id);
    auto s = g_sessions.find(m.session);
    if (s != g_sessions.end()) {
        // The session itself stays, so the same connection can join again.
        s->second.member = 0;
    }
    Emit("{\"event\": \"leave\", \"user\": " + Quote(m.user) + ", \"room\": " + Quote(m.room) + "}");
    for (auto &kv : g_members) {
        Member &o = kv.second;
        if (o.room != m.room) {
            continue;
        }
        bool watched = false;
        // The index stands still after an erase, because the next watch has moved into its place;
        // advancing as well would skip it.
        for (size_t i = 0; i < o.watches.size();) {
            if (o.watches[i].target == id) {
                o.watches.erase(o.watches.begin() + long(i));
                watched = true;
            } else {
                i++;
            }
        }
        if (watched) {
            g_relay->SetWatches(o.id, o.watches);
        }
        if (tell) {
            SendUsers(o, "inc", {UserJson(m, "offline")});
        }
    }
}

// A negative code sends a BYE without a reason, and one above 9 gets the text "unknown". The
// member is not removed here: callers do that afterwards, in that order, because RemoveMember
// destroys what m refers to.
void SendBye(Member &m, int code)
{
    cJSON *o = Head("BYE", m.room, m.user, m.session, NewRequestId());
    if (code >= 0) {
        cJSON *r = cJSON_AddObjectToObject(o, "reason");
        cJSON_AddNumberToObject(r, "code", code);
        cJSON_AddStringToObject(r, "msg", code <= 9 ? kByeReasons[code] : "unknown");
    }
    SendJson(ConnOf(m), o);
}

// Only marks the link. The writable callback empties the queue first, so an answer queued before
// the drop still reaches the client.
void Drop(Conn *c)
{
    if (c != nullptr && c->wsi != nullptr) {
        c->drop = true;
        lws_callback_on_writable(c->wsi);
    }
}

// Texts queued earlier go out first, then the close frame with this code and reason. Later Sends
// are refused, so nothing can push the close back.
void CloseWith(Conn *c, int code, const std::string &reason)
{
    if (c != nullptr && c->wsi != nullptr) {
        c->closing = true;
        c->closeCode = code;
        c->closeReason = reason;
        lws_callback_on_writable(c->wsi);
    }
}

// ------------------------------------------------------------------ media

// The server's "sdp" for a member: its own address and ports, the member's
// SSRC ranges mirrored (it receives what the member sends and sends on what
// the member receives), the member's codecs, the mirrored direction and the
// server's own SRTP key when the member encrypts.
cJSON *ServerSdp(const cJSON *clientSdp, const Member &m)
{
    // Indexed by role: join gives "sendrecv", publish "recvonly" and play "sendonly", each seen
    // from the server's side. The last entry is not picked by the line below.
    static const char *mirror[] = {"sendrecv", "recvonly", "sendonly", "inactive"};
    const char *dir = mirror[m.role == 1 ? 1 : m.role == 2 ? 2 : 0];
    cJSON *sdp = cJSON_CreateObject();
    cJSON_AddStringToObject(sdp, "address", g_opt.address.c_str());
    cJSON_AddNumberToObject(sdp, "bandwidths", double(Num(clientSdp, "bandwidths", 4096000)));
    cJSON *crypto = cJSON_AddObjectToObject(sdp, "crypto");
    // OnJoin sets srtp only after it has accepted a key. A client that offered encryption under
    // --crypto-off is therefore answered "no-encrypted".
    if (m.plan.srtp) {
        cJSON_AddStringToObject(crypto, "type", "encrypted");
        cJSON_AddStringToObject(crypto, "method", "AES128-80");
        // cJSON copies the text, so the local copy of the encoded key can be cleared right after
        // it is added.
        std::string key = Base64(m.plan.serverKey);
        cJSON_AddStringToObject(crypto, "key", key.c_str());
        std::fill(key.begin(), key.end(), '\0');
    } else {
        cJSON_AddStringToObject(crypto, "type", "no-encrypted");
    }
    const cJSON *ca = cJSON_GetObjectItem(clientSdp, "audio");
    cJSON *a = cJSON_AddObjectToObject(sdp, "audio");
    cJSON_AddNumberToObject(a, "port", m.audioPort);
    const cJSON *codecs = cJSON_GetObjectItem(ca, "codecs");
    // The codecs are duplicated because the client's tree keeps its own items and is deleted once
    // the request is handled. Without a list an empty array is sent, so the field is present
    // either way.
    cJSON_AddItemToObject(a, "codecs", codecs != nullptr ? cJSON_Duplicate(codecs, 1) : cJSON_CreateArray());
    cJSON_AddNumberToObject(a, "bandwidth", double(Num(ca, "bandwidth", 64000)));
    cJSON_AddStringToObject(a, "direct", dir);
    // The two ranges swap names: what the client sends on is what the server receives on. The
    // texts are passed through as they came, without going through ParseRange.
    cJSON_AddStringToObject(a, "recv-ssrc-range", Str(ca, "send-ssrc-range").c_str());
    cJSON_AddStringToObject(a, "send-ssrc-range", Str(ca, "recv-ssrc-range").c_str());
    const cJSON *cv = cJSON_GetObjectItem(clientSdp, "video");
    cJSON *v = cJSON_AddObjectToObject(sdp, "video");
    // Port 0 answers a client that offered no video, although the relay has bound video sockets
    // for it as well.
    cJSON_AddNumberToObject(v, "port", cv != nullptr ? m.videoPort : 0);
    cJSON_AddNumberToObject(v, "bandwidth", double(Num(cv, "bandwidth", 4096000)));
    cJSON_AddStringToObject(v, "content", "main");
    codecs = cJSON_GetObjectItem(cv, "codecs");
    cJSON_AddItemToObject(v, "codecs", codecs != nullptr ? cJSON_Duplicate(codecs, 1) : cJSON_CreateArray());
    cJSON_AddNumberToObject(v, "max-fs", double(Num(cv, "max-fs", 900)));
    cJSON_AddNumberToObject(v, "max-mbps", double(Num(cv, "max-mbps", 27000)));
    cJSON_AddStringToObject(v, "recv-ssrc-range", Str(cv, "send-ssrc-range").c_str());
    cJSON_AddStringToObject(v, "send-ssrc-range", Str(cv, "recv-ssrc-range").c_str());
    cJSON_AddStringToObject(v, "direct", dir);
    std::string sec = Str(cv, "sec-cap");
    cJSON_AddStringToObject(v, "sec-cap", sec.empty() ? "sec3.0" : sec.c_str());
    return sdp;
}

// SSRC of the target's layer for a size: the k-th SSRC of its video range for
// the k-th size it offered (the largest offered size not above the one asked).
uint32_t LayerSsrc(const Member &target, int width, int height)
{
    // With offers 1280x720, 640x360 and 320x180 from SSRC 1000 on, a request for 640x360 skips the
    // first as too wide, takes the second and finds the third smaller, which gives 1001. If
    // nothing fits, or nothing was offered, best stays 0 and the first SSRC is used: 160x90 gives
    // 1000 here.
    int best = 0;
    int bestArea = -1;
    for (size_t k = 0; k < target.upstreams.size(); k++) {
        int w = target.upstreams[k].first;
        int h = target.upstreams[k].second;
        if (w <= width && h <= height && w * h > bestArea) {
            best = int(k);
            bestArea = w * h;
        }
    }
    return target.plan.videoSend.lo + uint32_t(best);
}

// Asks the target for every layer that somebody of its room watches.
void SendWatchRequests(Member &target)
{
    // Keyed by SSRC, so a layer with several watchers is requested once, with the size of the
    // watcher that comes last in id order.
    std::map<uint32_t, std::pair<int, int>> layers;
    for (auto &kv : g_members) {
        const Member &w = kv.second;
        for (size_t i = 0; i < w.watches.size(); i++) {
            if (w.watches[i].target == target.id) {
                auto size = w.watchSizes.count(int(i)) != 0 ? w.watchSizes.at(int(i)) : std::make_pair(640, 360);
                layers[w.watches[i].layerSsrc] = size;
            }
        }
    }
    // The message goes out even when no layer was found; an empty "streams" array is how a target
    // learns that its last watcher has turned to something else.
    cJSON *o = Head("WATCH", target.room, target.user, target.session, NewRequestId());
    cJSON *body = cJSON_AddObjectToObject(o, "body");
    cJSON *streams = cJSON_AddArrayToObject(body, "streams");
    for (const auto &l : layers) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "ssrc", l.first);
        cJSON_AddNumberToObject(e, "width", l.second.first);
        cJSON_AddNumberToObject(e, "height", l.second.second);
        cJSON_AddItemToArray(streams, e);
    }
    SendJson(ConnOf(target), o);
}

// An empty room matches any room, and the member with the lowest id wins. The pointer holds until
// that member is removed.
Member *FindMember(const std::string &room, const std::string &user)
{
    for (auto &kv : g_members) {
        if (kv.second.user == user && (room.empty() || kv.second.room == room)) {
            return &kv.second;
        }
    }
    return nullptr;
}

// Handles JOIN, PUBLISH and PLAY, told apart by role. The order matters: checks and refusals come
// before any socket is bound, the ports must be known before the answer is built, and the member
// must be stored before the room is told about it.
void OnJoin(Conn *c, const cJSON *msg, int role)
{
    // The request is dropped entirely: the client hears nothing and no member is made.
    if (!g_opt.joinAnswer) {
        return;
    }
    const cJSON *body = cJSON_GetObjectItem(msg, "body");
    const cJSON *sdp = cJSON_GetObjectItem(body, "sdp");
    if (!cJSON_IsObject(sdp)) {
        Respond(c, msg, 400, nullptr, "RTC.400", "no media description");
        return;
    }
    // The session named in the message counts only when the server knows it; otherwise the one
    // given to this connection is used.
    std::string session = Str(msg, "sessionid");
    if (session.empty() || g_sessions.count(session) == 0) {
        session = c->session;
    }
    std::string room = Str(msg, "roomid");
    std::string user = Str(msg, "userid");
    // A new join of the same user (a rejoin) replaces its old membership.
    for (auto &kv : g_members) {
        if (kv.second.room == room && kv.second.user == user) {
            // The call erases the entry that kv refers to, so the loop has to end right after it.
            // The others get no "offline" notice, as the same user is about to be announced again.
            RemoveMember(kv.first, false);
            break;
        }
    }
    Member m;
    m.id = g_nextMember++;
    m.room = room;
    m.user = user;
    m.nickname = Str(msg, "nickname");
    m.session = session;
    m.role = role;
    const cJSON *ca = cJSON_GetObjectItem(sdp, "audio");
    const cJSON *cv = cJSON_GetObjectItem(sdp, "video");
    m.video = cJSON_IsObject(cv) && role != 2;
    const cJSON *ups = cJSON_GetObjectItem(body, "upstreams");
    // An entry without a size is still stored, as 0x0, so that the entries after it keep the index
    // that ties them to their SSRC.
    for (int i = 0; cJSON_IsArray(ups) && i < cJSON_GetArraySize(ups); i++) {
        const cJSON *u = cJSON_GetArrayItem(ups, i);
        m.upstreams.push_back({int(Num(u, "width", 0)), int(Num(u, "height", 0))});
    }
    m.plan.room = room;
    m.plan.user = user;
    // Join sends and receives, publish only sends, play only receives.
    m.plan.sendsAudio = role != 2;
    m.plan.receivesMedia = role != 1;
    m.plan.audioSend = room::ParseRange(Str(ca, "send-ssrc-range"));
    m.plan.audioRecv = room::ParseRange(Str(ca, "recv-ssrc-range"));
    m.plan.videoSend = room::ParseRange(Str(cv, "send-ssrc-range"));
    m.plan.videoRecv = room::ParseRange(Str(cv, "recv-ssrc-range"));
    const cJSON *crypto = cJSON_GetObjectItem(sdp, "crypto");
    // Both the type and the method have to match. Anything else, or --crypto-off, leaves the
    // member on plain RTP rather than refusing it.
    if (!g_opt.cryptoOff && Str(crypto, "type") == "encrypted" && Str(crypto, "method") == "AES128-80") {
        m.plan.memberKey = Unbase64(Str(crypto, "key"));
        // 30 bytes are the 16-byte key and 14-byte salt of AES-128 SRTP. A text that does not
        // decode comes back empty and is refused here too, before the relay has bound anything
        // that would need undoing.
        if (m.plan.memberKey.size() != 30) {
            Respond(c, msg, 400, nullptr, "RTC.400", "bad crypto key");
            return;
        }
        // Each encrypted join gets a fresh key for the direction from the server to the member;
        // ServerSdp passes it on in the answer.
        unsigned char k[30];
        RAND_bytes(k, sizeof(k));
        m.plan.serverKey.assign(reinterpret_cast<char *>(k), sizeof(k));
        memset(k, 0, sizeof(k));
        m.plan.srtp = true;
    }
    bool ok2xx = g_opt.joinResult >= 200 && g_opt.joinResult < 300;
    if (!ok2xx) {
        cJSON *b = nullptr;
        // A refusal can still carry a media description. No sockets were bound for it, so its
        // ports are 0.
        if (g_opt.joinSdpOnError) {
            m.audioPort = 0;
            b = cJSON_CreateObject();
            cJSON_AddItemToObject(b, "sdp", ServerSdp(sdp, m));
        }
        Respond(c, msg, g_opt.joinResult, b, "RTC." + std::to_string(g_opt.joinResult), "join refused");
        return;
    }
    // Binds the member's sockets and fills in both ports, which ServerSdp then reads. Nothing has
    // been stored yet, so a failure only needs an answer.
    if (!g_relay->AddMember(m.id, m.plan, &m.audioPort, &m.videoPort)) {
        Respond(c, msg, 500, nullptr, "RTC.500", "no media ports");
        return;
    }
    cJSON *b = cJSON_CreateObject();
    cJSON_AddItemToObject(b, "sdp", ServerSdp(sdp, m));
    // The default stream: the first other video publisher, sent to the SSRC
    // the joiner asked for in its "downstreams".
    const cJSON *downs = cJSON_GetObjectItem(body, "downstreams");
    const cJSON *down = cJSON_IsArray(downs) ? cJSON_GetArrayItem(downs, 0) : nullptr;
    // Ids follow join order, so this finds the video publisher that has been in the room longest.
    // The joiner is not in g_members yet and cannot be picked for itself.
    Member *def = nullptr;
    for (auto &kv : g_members) {
        if (kv.second.room == room && kv.second.video && kv.second.role != 2) {
            def = &kv.second;
            break;
        }
    }
    // All three must hold: the client asked for a stream, somebody publishes one, and the joiner
    // receives media. Otherwise the answer has no "downstreams" field.
    if (down != nullptr && def != nullptr && m.plan.receivesMedia) {
        int w = int(Num(down, "width", 640));
        int h = int(Num(down, "height", 360));
        uint32_t ssrc = uint32_t(Num(down, "ssrc", 0));
        cJSON *arr = cJSON_AddArrayToObject(b, "downstreams");
        cJSON *e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "userid", def->user.c_str());
        cJSON_AddStringToObject(e, "nickname", def->nickname.c_str());
        cJSON_AddNumberToObject(e, "ssrc", ssrc);
        cJSON_AddNumberToObject(e, "width", w);
        cJSON_AddNumberToObject(e, "height", h);
        cJSON_AddItemToArray(arr, e);
        m.watches.push_back({def->id, LayerSsrc(*def, w, h), ssrc});
        // Index 0, as the watch just added is the first one in the list.
        m.watchSizes[0] = {w, h};
    }
    // Queued before the announcements below, and texts leave in order, so the client sees the
    // answer to its join before the user list.
    Respond(c, msg, g_opt.joinResult, b);
    int id = m.id;
    auto s = g_sessions.find(session);
    if (s != g_sessions.end()) {
        s->second.member = id;
        s->second.room = room;
        s->second.user = user;
    }
    // The map holds a copy of m, so later changes have to go through stored. def still points to a
    // valid member, because adding to a map moves no other entry.
    Member &stored = g_members.emplace(id, m).first->second;
    g_relay->SetWatches(id, stored.watches);
    static const char *roles[] = {"JOIN", "PUBLISH", "PLAY"};
    Emit("{\"event\": \"join\", \"user\": " + Quote(user) + ", \"room\": " + Quote(room) + ", \"role\": \"" +
         roles[role] + "\", \"session\": " + Quote(session) + ", \"audio_port\": " + std::to_string(stored.audioPort) +
         ", \"video_port\": " + std::to_string(stored.videoPort) + ", \"srtp\": " + (m.plan.srtp ? "true" : "false") +
         "}");
    AnnounceJoin(stored);
    // The default watch was made without a WATCH from the joiner, so the publisher has to be asked
    // for that layer here.
    if (def != nullptr && !stored.watches.empty()) {
        SendWatchRequests(*def);
    }
    // stored refers to nothing after the removal, which is why what follows uses only c. With both
    // options set, the BYE is already queued and goes out before the link drops.
    if (g_opt.byeAfterJoin >= 0) {
        SendBye(stored, g_opt.byeAfterJoin);
        RemoveMember(id, true);
    }
    if (g_opt.dropAfterJoin) {
        Drop(c);
    }
}

// A WATCH replaces the member's whole set of watches, so a stream left out of the request is no
// longer watched. Each requested stream gets a status of its own, while the answer as a whole is
// 200.
void OnWatch(Conn *c, const cJSON *msg)
{
    Session &s = g_sessions[c->session];
    // A connection that has not joined has member 0, which no map entry uses, so it is answered
    // 404.
    auto mit = g_members.find(s.member);
    if (mit == g_members.end()) {
        Respond(c, msg, 404, nullptr, "RTC.404", "not in a room");
        return;
    }
    Member &m = mit->second;
    const cJSON *streams = cJSON_GetObjectItem(cJSON_GetObjectItem(msg, "body"), "streams");
    // Starts with the targets watched until now and gains the new ones below. A publisher that was
    // just dropped thus gets a fresh WATCH too, without the layer nobody wants any more.
    std::set<int> targets;
    for (const auto &w : m.watches) {
        targets.insert(w.target);
    }
    m.watches.clear();
    m.watchSizes.clear();
    cJSON *body = cJSON_CreateObject();
    cJSON *answer = cJSON_AddArrayToObject(body, "streams");
    for (int i = 0; cJSON_IsArray(streams) && i < cJSON_GetArraySize(streams); i++) {
        const cJSON *e = cJSON_GetArrayItem(streams, i);
        std::string user = Str(e, "userid");
        uint32_t ssrc = uint32_t(Num(e, "ssrc", 0));
        int w = int(Num(e, "width", 0));
        int h = int(Num(e, "height", 0));
        Member *t = FindMember(m.room, user);
        // The target must be another member of the same room that publishes video, and the SSRC
        // must lie in the range this receiver announced for incoming video.
        bool ok = t != nullptr && t->id != m.id && t->video && m.plan.videoRecv.Has(ssrc);
        if (ok) {
            // The size is stored under the index that the push_back below will fill, so it has to
            // come first. Refused entries use no index: if the first stream is refused, the second
            // gets key 0.
            m.watchSizes[int(m.watches.size())] = {w, h};
            m.watches.push_back({t->id, LayerSsrc(*t, w, h), ssrc});
            targets.insert(t->id);
        }
        cJSON *r = cJSON_CreateObject();
        cJSON_AddStringToObject(r, "userid", user.c_str());
        cJSON_AddNumberToObject(r, "ssrc", ssrc);
        // 0 means accepted and 1 refused; refused streams are listed as well, in the order of the
        // request.
        cJSON_AddNumberToObject(r, "status", ok ? 0 : 1);
        cJSON_AddItemToArray(answer, r);
    }
    g_relay->SetWatches(m.id, m.watches);
    Respond(c, msg, 200, body);
    for (int t : targets) {
        auto it = g_members.find(t);
        if (it != g_members.end()) {
            SendWatchRequests(it->second);
        }
    }
}

// A printable copy of a received text: the crypto key is starred.
std::string Masked(const cJSON *msg)
{
    // Works on a duplicate because OnJoin still needs the real key from the original. A message
    // without a crypto object passes through the null lookups unchanged.
    cJSON *copy = cJSON_Duplicate(msg, 1);
    cJSON *crypto = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(copy, "body"), "sdp"), "crypto");
    if (cJSON_GetObjectItem(crypto, "key") != nullptr) {
        cJSON_ReplaceItemInObject(crypto, "key", cJSON_CreateString("***"));
    }
    std::string out = Print(copy);
    cJSON_Delete(copy);
    return out;
}

// Takes one complete text. It is reported before it is acted on, so the "recv" event precedes the
// events it causes. An unknown type is reported and otherwise ignored.
void OnText(Conn *c, const std::string &text)
{
    cJSON *msg = cJSON_Parse(text.c_str());
    if (msg == nullptr) {
        Emit("{\"event\": \"bad_text\", \"user\": " + Quote(c->user) + ", \"size\": " + std::to_string(text.size()) +
             "}");
        return;
    }
    std::string type = Str(msg, "type");
    Emit("{\"event\": \"recv\", \"user\": " + Quote(c->user) + ", \"type\": " + Quote(type) +
         ", \"text\": " + Quote(Masked(msg)) + "}");
    // Checked after the report, so a silent server still shows what clients send.
    if (g_opt.silent) {
        cJSON_Delete(msg);
        return;
    }
    if (type == "JOIN") {
        OnJoin(c, msg, 0);
    } else if (type == "PUBLISH") {
        OnJoin(c, msg, 1);
    } else if (type == "PLAY") {
        OnJoin(c, msg, 2);
    } else if (type == "UPDATE") {
        if (g_opt.updateAnswer) {
            Respond(c, msg, 200, nullptr);
        }
    } else if (type == "BYE") {
        Respond(c, msg, 200, nullptr);
        // BYE ends the membership but neither the session nor the connection; the client may join
        // again over the same link.
        auto s = g_sessions.find(c->session);
        if (s != g_sessions.end() && s->second.member != 0) {
            RemoveMember(s->second.member, true);
        }
    } else if (type == "WATCH") {
        OnWatch(c, msg);
    } else if (type == "NOTIFY") {
        Respond(c, msg, 200, nullptr);
    }
    // RESPONSE: answers to what the server sent; reported above.
    cJSON_Delete(msg);
}

// ------------------------------------------------------------------ connection

std::string QueryArg(struct lws *wsi, const char *name)
{
    char buf[512];
    // lws hands out the query arguments one "name=value" piece at a time until the call returns no
    // length. The '=' in the prefix stops one name from matching a longer one that starts with it,
    // and the first match wins.
    for (int i = 0; lws_hdr_copy_fragment(wsi, buf, sizeof(buf), WSI_TOKEN_HTTP_URI_ARGS, i) > 0; i++) {
        std::string frag(buf);
        std::string prefix = std::string(name) + "=";
        if (frag.compare(0, prefix.size(), prefix) == 0) {
            return frag.substr(prefix.size());
        }
    }
    return "";
}

bool OnConnect(Conn *c)
{
    char uri[512] = "";
    lws_hdr_copy(c->wsi, uri, sizeof(uri), WSI_TOKEN_GET_URI);
    std::string path = uri;
    c->path = path;
    const std::string prefix = "/v1/rtc/";
    // The room is whatever follows the prefix: "/v1/rtc/r1" gives "r1". Any other path gives an
    // empty room, which is refused below.
    c->room = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : "";
    c->app = QueryArg(c->wsi, "appid");
    c->user = QueryArg(c->wsi, "userid");
    std::string session = QueryArg(c->wsi, "sessionid");
    std::string signature = QueryArg(c->wsi, "signature");
    c->resume = !session.empty();
    Emit("{\"event\": \"connect\", \"room\": " + Quote(c->room) + ", \"user\": " + Quote(c->user) +
         ", \"appid\": " + Quote(c->app) + ", \"resume\": " + (c->resume ? "true" : "false") +
         ", \"session\": " + Quote(session) + "}");
    // A refusal is a close frame with code 4000 and a JSON reason, sent after the upgrade has
    // succeeded. No session is created for such a link.
    if (c->room.empty() || c->user.empty() || c->app.empty()) {
        CloseWith(c, 4000, "{\"error_code\": \"RTC.31000002\", \"error_msg\": \"bad request path\", \"ctime\": 0, "
                           "\"roomid\": " + Quote(c->room) + "}");
        return true;
    }
    if (c->resume) {
        auto s = g_sessions.find(session);
        // A session can be resumed only by the user it was created for, and only until it expires.
        if (s == g_sessions.end() || s->second.user != c->user) {
            CloseWith(c, 4000, "{\"error_code\": \"RTC.31000001\", \"error_msg\": \"unknown session\", \"ctime\": 0, "
                               "\"roomid\": " + Quote(c->room) + "}");
            return true;
        }
        // The server may not have noticed yet that the old link is gone. Clearing its wsi stops
        // further writes to it; its Conn is freed when lws closes it, and OnClosed then leaves the
        // session alone because conn no longer points there.
        if (s->second.conn != nullptr && s->second.conn != c) {
            s->second.conn->wsi = nullptr;  // the old link is dead to us
        }
        s->second.conn = c;
        // Clears the expiry mark. The member id in the session is untouched, so room, ports and
        // watches go on without a new join.
        s->second.lost = false;
        c->session = session;
    } else {
        c->session = RandomText(24);
        Session s;
        s.id = c->session;
        s.room = c->room;
        s.user = c->user;
        s.conn = c;
        g_sessions[c->session] = s;
    }
    // Has to follow the session set-up, since the message carries c->session.
    if (g_opt.confirm && !g_opt.silent) {
        SendConfig(c);
    }
    return true;
}

void OnClosed(Conn *c)
{
    Emit("{\"event\": \"closed\", \"user\": " + Quote(c->user) + ", \"session\": " + Quote(c->session) + "}");
    auto s = g_sessions.find(c->session);
    // Only the session's current link counts as lost. When a resumed session has moved to a newer
    // link, the late close of the old one must not start the linger clock.
    if (s != g_sessions.end() && s->second.conn == c) {
        s->second.conn = nullptr;
        s->second.lost = true;
        s->second.lostAt = std::chrono::steady_clock::now();
    }
}

// Sessions whose connection stayed lost too long end, and their members leave.
void ExpireSessions()
{
    // Driven by the ticker's wake-ups, about two a second, so a session may end slightly later
    // than its linger time. Removing a member does not erase sessions, which keeps the iterator
    // valid until the erase below.
    auto now = std::chrono::steady_clock::now();
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        Session &s = it->second;
        if (s.lost && now - s.lostAt > std::chrono::seconds(g_opt.lingerSeconds)) {
            if (s.member != 0) {
                RemoveMember(s.member, true);
            }
            it = g_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

Conn *Target(const cJSON *cmd)
{
    std::string user = Str(cmd, "user");
    std::string room = Str(cmd, "room");
    Conn *best = nullptr;
    for (Conn *c : g_conns) {
        // An omitted user or room matches any connection, and links replaced by a resume are
        // passed over. With no match the result is null.
        if ((user.empty() || c->user == user) && (room.empty() || c->room == room) && c->wsi != nullptr) {
            best = c;  // the newest connection of that user
        }
    }
    return best;
}

// "send": the text as given; with "size" grown to that many bytes (a JSON
// object by a pad member, anything else as fill); with "users" a user list of
// that many members instead; "repeat" times; in frames of "fragment" bytes.
void SendCommand(Conn *c, const cJSON *cmd)
{
    std::string text = Str(cmd, "text");
    long users = Num(cmd, "users", 0);
    // The default of -1 separates "no size given" from a size of 0. A positive "users" takes
    // precedence over both "text" and "size".
    long size = Num(cmd, "size", -1);
    if (users > 0) {
        text = room::UserListText(c->room, c->user, c->session, NewRequestId(), size_t(users));
    } else if (size >= 0) {
        std::string fill = Str(cmd, "fill");
        text = room::PadText(text, size_t(size), fill.empty() ? 'x' : fill[0]);
    }
    long repeat = Num(cmd, "repeat", 1);
    long fragment = Num(cmd, "fragment", 0);
    for (long i = 0; i < repeat; i++) {
        Send(c, text, fragment > 0 ? size_t(fragment) : 0);
    }
    // Reports what was queued, not what has reached the client; size is that of one copy.
    Emit("{\"event\": \"sent\", \"user\": " + Quote(c->user) + ", \"size\": " + std::to_string(text.size()) +
         ", \"repeat\": " + std::to_string(repeat) + "}");
}

// Runs on the service thread, inside the callback for a cancelled wait, so it may use members and
// connections freely.
void RunCommand(const std::string &line)
{
    cJSON *cmd = cJSON_Parse(line.c_str());
    if (cmd == nullptr) {
        Emit("{\"event\": \"error\", \"message\": \"command is not JSON\"}");
        return;
    }
    std::string name = Str(cmd, "cmd");
    // May be null. The commands that need no connection ("quit", "set", "users" and the fault
    // commands) are therefore tried before the null check.
    Conn *c = Target(cmd);
    if (name == "quit") {
        g_quit = true;
    } else if (name == "set") {
        const cJSON *it = nullptr;
        cJSON_ArrayForEach(it, cmd)
        {
            std::string k = it->string != nullptr ? it->string : "";
            // Only a JSON true switches a flag on; 1 or "true" counts as off. The numeric settings
            // read valuedouble instead, and bye_after_join takes -1 to switch off again.
            bool on = cJSON_IsTrue(it);
            if (k == "join_result") g_opt.joinResult = int(it->valuedouble);
            if (k == "join_sdp_on_error") g_opt.joinSdpOnError = on;
            if (k == "join_answer") g_opt.joinAnswer = on;
            if (k == "confirm") g_opt.confirm = on;
            if (k == "silent") g_opt.silent = on;
            if (k == "update_answer") g_opt.updateAnswer = on;
            if (k == "bye_after_join") g_opt.byeAfterJoin = int(it->valuedouble);
            if (k == "drop_after_join") g_opt.dropAfterJoin = on;
            if (k == "reject_upgrade") g_opt.rejectUpgrade = int(it->valuedouble);
        }
        Emit("{\"event\": \"set\"}");
    } else if (name == "users") {
        std::string out = "{\"event\": \"users\", \"users\": [";
        bool first = true;
        for (auto &kv : g_members) {
            if (!Str(cmd, "room").empty() && kv.second.room != Str(cmd, "room")) {
                continue;
            }
            out += (first ? "" : ", ") + Quote(kv.second.user);
            first = false;
        }
        Emit(out + "]}");
    } else if (std::string reply; room::RunFaultCommand(*g_relay, name, cmd, &reply)) {
        Emit(reply);
    } else if (c == nullptr) {
        Emit("{\"event\": \"error\", \"message\": " + Quote("no connection for " + name) + "}");
    } else if (name == "send") {
        SendCommand(c, cmd);
    } else if (name == "bye") {
        Session &s = g_sessions[c->session];
        auto m = g_members.find(s.member);
        if (m != g_members.end()) {
            // The member is out of the room at once; the others hear of it.
            SendBye(m->second, int(Num(cmd, "code", 5)));
            RemoveMember(m->first, true);
        } else {
            // A connection without a member can still be sent a BYE, built from its own room and
            // user. Here a negative code is sent with the reason "unknown", whereas SendBye leaves
            // the reason out.
            cJSON *o = Head("BYE", c->room, c->user, c->session, NewRequestId());
            cJSON *r = cJSON_AddObjectToObject(o, "reason");
            int code = int(Num(cmd, "code", 5));
            cJSON_AddNumberToObject(r, "code", code);
            cJSON_AddStringToObject(r, "msg", code >= 0 && code <= 9 ? kByeReasons[code] : "unknown");
            SendJson(c, o);
        }
    } else if (name == "drop") {
        Drop(c);
    } else if (name == "close") {
        CloseWith(c, int(Num(cmd, "code", 1000)), Str(cmd, "reason"));
    } else if (name == "leave") {
        Session &s = g_sessions[c->session];
        // The others hear "offline", but the member's own client is told nothing and its link
        // stays open.
        RemoveMember(s.member, true);
    } else if (name == "burst") {
        // {"cmd": "burst", "user": U, "kind": "video"|"audio", "count": N[, "seed": S]}
        Emit(g_relay->Burst(g_sessions[c->session].member, Str(cmd, "kind") == "video", int(Num(cmd, "count", 300)),
                            uint32_t(Num(cmd, "seed", 0))));
    } else {
        Emit("{\"event\": \"error\", \"message\": " + Quote("unknown command " + name) + "}");
    }
    cJSON_Delete(cmd);
}

int Callback(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len)
{
    // lws gives each connection the storage sized in kProtocols, zeroed, so the slot is null until
    // LWS_CALLBACK_ESTABLISHED fills it. Callbacks that belong to no connection must not read it.
    Conn **slot = static_cast<Conn **>(user);
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
            if (g_opt.rejectUpgrade == 0) {
                return 0;
            }
            char uri[512] = "";
            lws_hdr_copy(wsi, uri, sizeof(uri), WSI_TOKEN_GET_URI);
            Emit("{\"event\": \"rejected\", \"path\": " + Quote(uri) +
                 ", \"status\": " + std::to_string(g_opt.rejectUpgrade) + "}");
            // The refusal is written as it stands (through TLS when the link
            // has it): the upgrade never reaches the HTTP layer of the library.
            std::string rsp = "HTTP/1.1 " + std::to_string(g_opt.rejectUpgrade) +
                              " Refused\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n"
                              "Connection: close\r\n\r\nrefused\n";
            // lws_write needs LWS_PRE writable bytes in front of the payload for its own headers,
            // so the text is copied into a buffer with that gap.
            std::vector<unsigned char> buf(LWS_PRE + rsp.size());
            memcpy(buf.data() + LWS_PRE, rsp.data(), rsp.size());
            (void)lws_write(wsi, buf.data() + LWS_PRE, rsp.size(), LWS_WRITE_RAW);
            // A non-zero return refuses the handshake and has lws close the link.
            return 1;
        }
        case LWS_CALLBACK_ESTABLISHED: {
            Conn *c = new Conn();
            c->wsi = wsi;
            *slot = c;
            g_conns.insert(c);
            OnConnect(c);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            Conn *c = *slot;
            if (c == nullptr) {
                return 0;
            }
            c->partial.append(static_cast<const char *>(in), len);
            // A message can arrive in several frames, and a frame in several reads. It is complete
            // only when this is the last frame and none of its payload is still to come.
            if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
                std::string text;
                // Empties partial before the text is handled, so the next message starts clean.
                text.swap(c->partial);
                OnText(c, text);
            }
            return 0;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            Conn *c = *slot;
            if (c == nullptr) {
                return 0;
            }
            if (!c->out.empty()) {
                // One frame a callback: the whole text, or its next fragment.
                Outgoing &o = c->out.front();
                // With 10 bytes and a fragment of 4, three callbacks write 4, 4 and 2 bytes: a
                // text frame, then two continuations, with all but the last marked as not final.
                // An empty text goes out as one empty frame.
                size_t left = o.text.size() - o.sent;
                size_t n = o.fragment != 0 && o.fragment < left ? o.fragment : left;
                int flags = o.sent == 0 ? LWS_WRITE_TEXT : LWS_WRITE_CONTINUATION;
                if (n < left) {
                    flags |= LWS_WRITE_NO_FIN;
                }
                std::vector<unsigned char> buf(LWS_PRE + n);
                memcpy(buf.data() + LWS_PRE, o.text.data() + o.sent, n);
                // A short count means that the connection has failed; returning -1 has lws close
                // it.
                if (lws_write(wsi, buf.data() + LWS_PRE, n, static_cast<enum lws_write_protocol>(flags)) < int(n)) {
                    return -1;
                }
                o.sent += n;
                if (o.sent == o.text.size()) {
                    c->out.pop_front();
                }
                // One request brings one writable callback, so another is needed while texts, a
                // close or a drop are still waiting.
                if (!c->out.empty() || c->closing || c->drop) {
                    lws_callback_on_writable(wsi);
                }
                return 0;
            }
            if (c->drop) {
                // No close frame: the peer sees the TCP connection end.
                shutdown(lws_get_socket_fd(wsi), SHUT_RDWR);
                return -1;
            }
            if (c->closing) {
                // Only records the code and reason; lws sends the close frame because of the -1
                // returned next.
                lws_close_reason(wsi, static_cast<enum lws_close_status>(c->closeCode),
                                 reinterpret_cast<unsigned char *>(const_cast<char *>(c->closeReason.data())),
                                 c->closeReason.size());
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_CLOSED: {
            Conn *c = *slot;
            if (c != nullptr) {
                // Must run before the delete, since it reads the connection's user and session.
                OnClosed(c);
                g_conns.erase(c);
                // Clears any session that still points to c, so that none is left with a pointer
                // to freed memory.
                for (auto &kv : g_sessions) {
                    if (kv.second.conn == c) {
                        kv.second.conn = nullptr;
                    }
                }
                delete c;
                *slot = nullptr;
            }
            return 0;
        }
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
            // lws_cancel_service from the stdin and ticker threads ends up here, which makes this
            // the way other threads' work reaches the service thread. lws raises the event for
            // each vhost, so with TLS on it comes twice; the swap leaves the second call an empty
            // queue. Commands run after the lock is released, so the stdin thread can keep adding.
            std::deque<std::string> cmds;
            {
                std::lock_guard<std::mutex> lock(g_cmdMu);
                cmds.swap(g_cmds);
            }
            for (const std::string &cmd : cmds) {
                RunCommand(cmd);
            }
            ExpireSessions();
            return 0;
        }
        default:
            return 0;
    }
}

// Each connection gets room for one Conn pointer. Data beyond the 64 KiB receive buffer comes in
// several callbacks, which Conn::partial puts together. The empty entry ends the table.
const struct lws_protocols kProtocols[] = {
    {"signal", Callback, sizeof(Conn *), 1 << 16, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// ------------------------------------------------------------------ start-up

bool CanBind(const std::string &ip, int port, int *err)
{
    // There is no fixed port to test, so it counts as free.
    if (port <= 0) {
        return true;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a port whose old connections are still in TIME_WAIT count as free, as after a restart.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    *err = ok ? 0 : errno;
    // errno is saved before this close, which could overwrite it. Closing also frees the port for
    // the vhost that will listen on it.
    close(fd);
    return ok;
}

// Holds the address for this process: a lock file per address, released when
// the process ends however it ends. -1 when another room server holds it.
int LockAddress(const std::string &ip)
{
    std::string lockPath = "/tmp/parley-room-server-" + ip + ".lock";
    // Read-only is enough for flock, and works on a lock file another user made.
    int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    // Does not wait: a lock held elsewhere gives -1 at once. The lock lasts as long as the
    // descriptor stays open, so the caller has to keep it until the server ends.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The first 127.0.0.N (N from 2) that no other room server holds and whose
// ports are free.
bool ChooseAddress(std::string *chosen, int *lockFd)
{
    for (int n = 2; n < 255; n++) {
        std::string ip = "127.0.0." + std::to_string(n);
        // The lock is taken before the ports are tried, so two servers starting together cannot
        // settle on the same address between the test and the listening.
        int fd = LockAddress(ip);
        if (fd < 0) {
            continue;
        }
        int err = 0;
        if (CanBind(ip, g_opt.port, &err) && (g_opt.cert.empty() || CanBind(ip, g_opt.tlsPort, &err))) {
            *chosen = ip;
            *lockFd = fd;
            return true;
        }
        close(fd);
        // Missing privilege for a low port would fail the same way on the other addresses, so the
        // search stops with a hint instead of trying them all.
        if (err == EACCES) {
            fprintf(stderr, "room_server: binding port %d needs root (or run inside 'unshare -rn')\n", g_opt.port);
            return false;
        }
    }
    return false;
}

void Usage(FILE *out = stderr)
{
    fprintf(out,
            "usage: room_server [--help] [--address IP] [--port N] [--tls-port N --cert PEM --key PEM]\n"
            "  [--address-file FILE] [--no-commands]\n"
            "  [--join-result N] [--join-sdp-on-error] [--no-join-answer] [--no-confirm] [--silent]\n"
            "  [--no-update-answer] [--bye-after-join CODE] [--drop-after-join] [--crypto-off]\n"
            "  [--linger SECONDS] [--ops-server HOST] [--log-server HOST] [--reject-upgrade STATUS]\n"
            "stdin: one JSON command a line: {\"cmd\": \"bye\"|\"drop\"|\"close\"|\"send\"|\"leave\", \"user\": U, ...},\n"
            "  {\"cmd\": \"send\", \"user\": U, \"text\": T, \"size\": N, \"users\": N, \"repeat\": N, \"fragment\": N},\n"
            "  {\"cmd\": \"set\", \"join_result\": N, ...}, {\"cmd\": \"users\"}, {\"cmd\": \"quit\"}\n"
            "faults on relayed media: --fault-delay MS --fault-jitter MS --fault-reorder PCT --fault-reorder-ms MS\n"
            "  --fault-loss PCT --fault-media audio|video|all --fault-to USER, or {\"cmd\": \"faults\", \"delay\": MS,\n"
            "  \"jitter\": MS, \"reorder\": PCT, \"reorder_ms\": MS, \"loss\": PCT, \"media\": M, \"to\": U}; a crafted\n"
            "  video packet: {\"cmd\": \"inject\", \"user\": U, \"jump\": J, \"count\": N, \"protect\": true|false}\n"
            "  an authenticated burst: {\"cmd\": \"burst\", \"user\": U, \"kind\": \"video\"|\"audio\", \"count\": N, \"seed\": S}\n");
    // The long explanation is for --help alone; a bad command line gets just the short list on
    // stderr.
    if (out == stdout) {
        fprintf(out,
                "\nA room server on a loopback address of its own (127.0.0.2 and up, or --address):\n"
                "  signalling on --port (default 80, the port a client without TLS uses) and, with\n"
                "  --cert and --key (PEM files), TLS on --tls-port (default 443, the client's TLS port);\n"
                "  media on UDP ports of the same address. Ports below 1024 need root.\n"
                "  It prints {\"event\": \"ready\", \"address\": ...} when it listens, and writes the\n"
                "  bare address to --address-file. It ends when its input closes, or with --no-commands\n"
                "  on SIGINT/SIGTERM. parley-room-certs DIR makes a throw-away CA (DIR/ca.pem, for\n"
                "  SSL_CERT_FILE of the host) and DIR/server.pem, DIR/server.key.\n");
    }
}

bool ParseArgs(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it. When the option
        // comes last it returns false, the test for that option fails, and the chain runs on to
        // the usage text.
        auto next = [&](std::string *out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        // The name is compared before next is called, so an argument is used up only by the option
        // that matches. Numbers go through atoi, which turns a text without digits into 0.
        if (a == "--address" && next(&v)) g_opt.address = v;
        else if (a == "--port" && next(&v)) g_opt.port = atoi(v.c_str());
        else if (a == "--tls-port" && next(&v)) g_opt.tlsPort = atoi(v.c_str());
        else if (a == "--cert" && next(&v)) g_opt.cert = v;
        else if (a == "--key" && next(&v)) g_opt.key = v;
        else if (a == "--join-result" && next(&v)) g_opt.joinResult = atoi(v.c_str());
        else if (a == "--join-sdp-on-error") g_opt.joinSdpOnError = true;
        else if (a == "--no-join-answer") g_opt.joinAnswer = false;
        else if (a == "--no-confirm") g_opt.confirm = false;
        else if (a == "--silent") g_opt.silent = true;
        else if (a == "--no-update-answer") g_opt.updateAnswer = false;
        else if (a == "--bye-after-join" && next(&v)) g_opt.byeAfterJoin = atoi(v.c_str());
        else if (a == "--drop-after-join") g_opt.dropAfterJoin = true;
        else if (a == "--crypto-off") g_opt.cryptoOff = true;
        else if (a == "--linger" && next(&v)) g_opt.lingerSeconds = atoi(v.c_str());
        else if (a == "--reject-upgrade" && next(&v)) g_opt.rejectUpgrade = atoi(v.c_str());
        else if (a == "--ops-server" && next(&v)) g_opt.opsServer = v;
        else if (a == "--log-server" && next(&v)) g_opt.logServer = v;
        else if (a == "--address-file" && next(&v)) g_opt.addressFile = v;
        else if (a == "--no-commands") g_opt.noCommands = true;
        else if (a == "--help" || a == "-h") g_opt.help = true;
        else if (a.rfind("--fault-", 0) == 0 && next(&v) && room::SetFaultOption(a.substr(8), v, &g_faults)) continue;
        else {
            Usage();
            return false;
        }
    }
    return true;
}

struct lws_vhost *MakeVhost(const char *name, int port, bool tls)
{
    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    info.vhost_name = name;
    info.port = port;
    info.iface = g_opt.address.c_str();
    info.protocols = kProtocols;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    if (tls) {
        info.ssl_cert_filepath = g_opt.cert.c_str();
        info.ssl_private_key_filepath = g_opt.key.c_str();
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    }
    return lws_create_vhost(g_ctx, &info);
}

}  // namespace

int main(int argc, char **argv)
{
    // Writing to a closed socket or pipe then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    if (!ParseArgs(argc, argv)) {
        return 2;
    }
    if (g_opt.help) {
        Usage(stdout);
        return 0;
    }
    int lockFd = -1;
    if (g_opt.address.empty()) {
        if (!ChooseAddress(&g_opt.address, &lockFd)) {
            fprintf(stderr, "room_server: no free loopback address\n");
            return 1;
        }
    } else {
        // A given address (a server restarted where it was) is held as well,
        // so that no server choosing one takes it meanwhile.
        lockFd = LockAddress(g_opt.address);
    }
    lws_set_log_level(LLL_ERR, nullptr);
    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    // With explicit vhosts the context itself listens on nothing; MakeVhost adds the plain and TLS
    // listeners afterwards.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    // -1 for group and user tells lws to keep the ones the process runs under.
    info.gid = -1;
    info.uid = -1;
    g_ctx = lws_create_context(&info);
    if (g_ctx == nullptr) {
        fprintf(stderr, "room_server: no context\n");
        return 1;
    }
    struct lws_vhost *plain = MakeVhost("plain", g_opt.port, false);
    struct lws_vhost *secure = g_opt.cert.empty() ? nullptr : MakeVhost("tls", g_opt.tlsPort, true);
    if (plain == nullptr || (!g_opt.cert.empty() && secure == nullptr)) {
        fprintf(stderr, "room_server: cannot listen on %s\n", g_opt.address.c_str());
        lws_context_destroy(g_ctx);
        return 1;
    }
    g_relay.reset(new room::Relay(g_opt.address, Emit));
    // Set before the first lws_service call, so the faults are in place when the first member
    // joins.
    g_relay->SetFaults(g_faults);
    // Printed once both listeners exist, so a reader may connect as soon as it sees the line. The
    // ports are asked of lws, which shows the real number when port 0 let the system choose.
    Emit("{\"event\": \"ready\", \"address\": " + Quote(g_opt.address) +
         ", \"port\": " + std::to_string(lws_get_vhost_listen_port(plain)) +
         ", \"tls_port\": " + std::to_string(secure != nullptr ? lws_get_vhost_listen_port(secure) : 0) + "}");
    if (!g_opt.addressFile.empty()) {
        // Written beside and renamed, so a reader never sees half an address.
        std::string tmp = g_opt.addressFile + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        // fclose is checked too, because a buffered write may not fail until then.
        if (f == nullptr || fprintf(f, "%s\n", g_opt.address.c_str()) < 0 || fclose(f) != 0 ||
            rename(tmp.c_str(), g_opt.addressFile.c_str()) != 0) {
            fprintf(stderr, "room_server: cannot write %s\n", g_opt.addressFile.c_str());
            return 1;
        }
    }

    // stdin feeds commands; its end ends the server (the test went away).
    std::thread input([] {
        // The thread ends here without setting g_quit, so a closed stdin does not stop the server
        // in this mode.
        if (g_opt.noCommands) {
            return;
        }
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(g_cmdMu);
                g_cmds.push_back(line);
            }
            // Wakes the service loop so that the command runs now rather than at the next tick.
            // This lws call is the one meant for use from other threads.
            lws_cancel_service(g_ctx);
        }
        g_quit = true;
        lws_cancel_service(g_ctx);
    });
    // Detached because the thread may sit in getline when "quit" arrives, and a join would then
    // wait for input that never comes.
    input.detach();
    // Wakes lws_service twice a second, which lets idle sessions expire and lets the main loop
    // notice g_quit even when there is no traffic.
    std::thread ticker([] {
        while (!g_quit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            lws_cancel_service(g_ctx);
        }
    });
    while (!g_quit) {
        lws_service(g_ctx, 0);
    }
    // The ticker calls into g_ctx, so it has to finish before the context is destroyed.
    ticker.join();
    // Goes before the relay: callbacks can run while the context is torn down, and the path
    // through ExpireSessions and RemoveMember uses g_relay.
    lws_context_destroy(g_ctx);
    g_relay.reset();
    for (auto &kv : g_members) {
        std::fill(kv.second.plan.memberKey.begin(), kv.second.plan.memberKey.end(), '\0');
        std::fill(kv.second.plan.serverKey.begin(), kv.second.plan.serverKey.end(), '\0');
    }
    if (lockFd >= 0) {
        // The address is given up last, after the listeners and the relay are gone, so another
        // server can take it only once its ports are free.
        close(lockFd);
    }
    Emit("{\"event\": \"stopped\"}");
    return 0;
}
