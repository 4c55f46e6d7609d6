// Helpers of the media control suite: the room service's two callbacks (a
// queue standing in for service message 18 and a recorder of notifications),
// a UDP media server peer, Python checks of written JSON.
#ifndef MEDIA_CTRL_TEST_UTIL_H
#define MEDIA_CTRL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_ctrl_inner.h"
#include "../../../peers/udp_peer.h"

namespace mctest {

// Catches what the media control code sends out, so that a test can replay or inspect it on its
// own thread. PostMediaMsg copies each media message into a locked queue, and Pump takes them out
// in order and hands them to MediaCtrlMediaMsgProc. OnServiceNotice stores notifications in a list
// and frees the text they carry, so tests read the stored copy. Queue and list live as long as the
// process, so entries one test leaves behind are still there for the next. The remaining helpers
// wait on a condition, run Python on JSON text and build a server join answer.
struct MediaMsg {
    u32 eventId;
    u32 sessionOrBlock;
    std::vector<unsigned char> body;
};

struct Notice {
    u32 type;
    std::vector<unsigned char> payload;
    std::string text;       // kind 2: the watch text; kind 0: streamsJson
    std::string requestId;  // kind 0
    // T must be trivially copyable. A size mismatch is recorded as a test failure without stopping
    // the test, and the copy is then cut to the shorter length so it does not read past the
    // payload.
    template <typename T>
    T As() const
    {
        T t;
        EXPECT_EQ(sizeof(T), payload.size());
        memcpy(&t, payload.data(), sizeof(T) < payload.size() ? sizeof(T) : payload.size());
        return t;
    }
};

inline std::mutex &QueueLock()
{
    // A static inside an inline function is one object for all source files that include this
    // header, built on first use.
    static std::mutex m;
    return m;
}
inline std::deque<MediaMsg> &Queue()
{
    static std::deque<MediaMsg> q;
    return q;
}
inline std::vector<Notice> &Notices()
{
    static std::vector<Notice> n;
    return n;
}

// Service message 18: a copy of the data, as the room service posts it.
inline u32 PostMediaMsg(u32 eventId, u32 sessionOrBlock, const void *data, u32 length)
{
    MediaMsg m{eventId, sessionOrBlock, {}};
    // A null pointer or zero length leaves the body empty, and Pump passes an empty body on as a
    // null pointer.
    if (data != nullptr && length != 0) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        m.body.assign(p, p + length);
    }
    std::lock_guard<std::mutex> g(QueueLock());
    Queue().push_back(std::move(m));
    return 0;
}

inline u32 OnServiceNotice(u32 type, u32, void *payload, u32 length)
{
    Notice n{type, {}, {}, {}};
    const unsigned char *p = static_cast<const unsigned char *>(payload);
    if (p != nullptr) {
        // The bytes must be copied before the frees below. For an up-stream notice the stored
        // struct still holds the old streamsJson address, so a test has to read text and not
        // follow that pointer.
        n.payload.assign(p, p + length);
    }
    if (type == MEDIA_CTRL_NOTIFY_WATCH_STREAM && payload != nullptr) {
        n.text = static_cast<char *>(payload);
        QOPA_MemFreeD(payload);  // the receiver owns the text
    }
    if (type == MEDIA_CTRL_NOTIFY_UP_STREAM && payload != nullptr) {
        tagMediaCtrlUpStreamNotify *u = static_cast<tagMediaCtrlUpStreamNotify *>(payload);
        n.requestId = u->requestId;
        if (u->streamsJson != nullptr) {
            n.text = u->streamsJson;
            QOPA_MemFreeD(u->streamsJson);
        }
    }
    Notices().push_back(std::move(n));
    return 0;
}

// Runs the queued media messages on this thread, as the main service thread would.
inline size_t Pump()
{
    size_t n = 0;
    for (;;) {
        MediaMsg m;
        {
            // The lock covers only the removal. The mutex is not recursive, so a handler that
            // posts a new message would deadlock if it were still held; such a message is instead
            // run by this same loop and counted in the result.
            std::lock_guard<std::mutex> g(QueueLock());
            if (Queue().empty()) {
                return n;
            }
            m = std::move(Queue().front());
            Queue().pop_front();
        }
        (void)MediaCtrlMediaMsgProc(m.eventId, m.sessionOrBlock, m.body.empty() ? nullptr : m.body.data(),
                                    static_cast<u32>(m.body.size()));
        ++n;
    }
}

inline bool WaitFor(const std::function<bool()> &pred, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts,
    // and a wait of 0 ms tests it once.
    return pred();
}

inline std::string TakeText(char *text)
{
    // Copied before the free; a null text becomes an empty string. The caller's pointer is dead
    // afterwards.
    std::string s = text != nullptr ? text : "";
    QOPA_MemFreeD(text);
    return s;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the six X's, so this has to be a writable array. If
        // it fails, the path stays empty and the destructor removes nothing.
        char tmpl[] = "/tmp/parley-mediactrl-XXXXXX";
        char *p = mkdtemp(tmpl);
        path_ = p != nullptr ? p : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            (void)std::system(cmd.c_str());
        }
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs a Python script on a JSON text (file "in.json") and returns its stdout.
inline std::string Python(const std::string &json, const std::string &script)
{
    TempDir dir;
    {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete on disk before Python starts.
        std::ofstream(dir.path() + "/in.json") << json;
        std::ofstream(dir.path() + "/check.py") << script;
    }
    // Error output is merged into stdout, so a traceback shows up in the returned text and in the
    // failed comparison.
    std::string cmd = "cd '" + dir.path() + "' && python3 check.py in.json 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    std::string out;
    if (f != nullptr) {
        char buf[512];
        while (fgets(buf, sizeof(buf), f) != nullptr) {
            out += buf;
        }
        // Waits for Python to end before the directory is removed. The exit status is dropped, so
        // a script has to print its verdict.
        pclose(f);
    }
    return out;
}

// The server's join response: its "sdp" mirrors the client's ranges.
struct ServerSdp {
    std::string address = "127.0.0.1";
    u32 audioPort = 20000;
    u32 videoPort = 20002;
    std::string audioDirect = "sendrecv";
    std::string videoDirect = "sendrecv";
    // The codec lists and crypto are pasted in as raw JSON, while address and the direct values
    // get their quotes in Text.
    std::string audioCodecs = R"([{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 111}])";
    std::string videoCodecs = R"([{"codec": "H264HP", "pt": 107}])";
    std::string crypto = R"({"type": "no-encrypted"})";
    u32 maxFs = 3600;
    u32 maxMbps = 108000;
    std::string downstreams;  // the whole member text, e.g. "\"downstreams\": [...]"
    bool withVideo = true;

    std::string Text() const
    {
        std::string s = "{\"sdp\": {\"address\": \"" + address + "\", \"bandwidths\": 8192000, \"crypto\": " + crypto +
                        ", \"audio\": {\"port\": " + std::to_string(audioPort) +
                        ", \"bandwidth\": 128000, \"codecs\": " + audioCodecs + ", \"direct\": \"" + audioDirect +
                        "\", \"recv-ssrc-range\": \"100-100\", \"send-ssrc-range\": \"200-203\"}";
        // Without video the section is still written, but with port 0.
        s += ", \"video\": {\"content\": \"main\", \"port\": " + std::to_string(withVideo ? videoPort : 0) +
             ", \"bandwidth\": 2048000, \"codecs\": " + videoCodecs + ", \"max-fs\": " + std::to_string(maxFs) +
             ", \"max-mbps\": " + std::to_string(maxMbps) +
             ", \"recv-ssrc-range\": \"1000-1100\", \"send-ssrc-range\": \"1200-1300\", \"direct\": \"" + videoDirect +
             "\", \"sec-cap\": \"sec3.0\"}}";
        // The sdp object is already closed here, so the downstreams become its sibling in the
        // outer object, which the return closes.
        if (!downstreams.empty()) {
            s += ", " + downstreams;
        }
        return s + "}";
    }
};

}  // namespace mctest

#endif
