// Test harness of the signalling suites: a stand-in for the main service
// thread (the poster queues what message 17 would carry, Pump() feeds it back
// on the test thread), a recorder of what the room service is told, a log
// capture, the WebSocket test peer (tests/peers) and an independent JSON
// reader (Debian's python3).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "child_process.h"

extern "C" {
#include "rtc_adapter.h"
#include "rtc_debug.h"
#include "yol_os.h"
}

namespace sigtest {

// ---------------- message 17 stand-in ----------------

struct PostedEvent {
    u32 type;
    u32 kind;
    u32 linkGen;
    std::vector<unsigned char> data;
};

struct MainQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<PostedEvent> events;
    // A service message holds at most this payload; bigger posts fail.
    u32 payloadMax = RTC_ADAPT_MSG17_PAYLOAD_MAX;
    u32 refusedPosts = 0;
};

inline MainQueue &Queue()
{
    static MainQueue q;
    return q;
}

inline u32 Poster(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    MainQueue &q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    if (len > q.payloadMax) {
        q.refusedPosts++;
        return 0x2005FFFFu;
    }
    PostedEvent ev{type, kind, linkGen, {}};
    if (data != nullptr && len > 0) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        ev.data.assign(p, p + len);
    }
    q.events.push_back(std::move(ev));
    q.cv.notify_all();
    return 0;
}

// ---------------- what the room service is told ----------------

struct Told {
    u32 type;
    u32 kind;
    tagRtcConnData conn{};     // type 1
    tagRtcNotifyParam notify{}; // type 2 kind 7 (texts and users copied below)
    tagRtcRspParam rsp{};
    tagRtcByeParam bye{};
    tagRtcWatchParam watch{};
    std::string text;          // body / stream / streams text, or the timed-out request id
    std::vector<tagRtcAdaptUserInfo> users;
};

struct ServiceLog {
    std::mutex mu;
    std::vector<Told> told;
};

inline ServiceLog &Service()
{
    static ServiceLog s;
    return s;
}

inline u32 ServiceCallback(u32 type, u32 kind, const void *data, u32 len)
{
    Told t{};
    t.type = type;
    t.kind = kind;
    if (type == RTC_ADAPT_EVT_CONN && data != nullptr && len == sizeof(tagRtcConnData)) {
        memcpy(&t.conn, data, sizeof(t.conn));
    } else if (type == RTC_ADAPT_EVT_RECV && data != nullptr) {
        switch (kind) {
        case RTC_ADAPT_MSG_BYE:
            memcpy(&t.bye, data, sizeof(t.bye));
            break;
        case RTC_ADAPT_MSG_RESPONSE:
            memcpy(&t.rsp, data, sizeof(t.rsp));
            if (t.rsp.content.data != nullptr) t.text = t.rsp.content.data;
            t.rsp.content.data = nullptr;
            break;
        case RTC_ADAPT_MSG_NOTIFY:
            memcpy(&t.notify, data, sizeof(t.notify));
            if (t.notify.action == RTC_ADAPT_NOTIFY_USER_STATUS) {
                for (u32 i = 0; i < t.notify.notifyUnion.users.userNum; i++) {
                    t.users.push_back(t.notify.notifyUnion.users.users[i]);
                }
                t.notify.notifyUnion.users.users = nullptr;
            } else if (t.notify.action == RTC_ADAPT_NOTIFY_STREAMS) {
                if (t.notify.notifyUnion.params.stream != nullptr) {
                    t.text = t.notify.notifyUnion.params.stream;
                }
                t.notify.notifyUnion.params.stream = nullptr;
            }
            break;
        case RTC_ADAPT_MSG_WATCH:
            memcpy(&t.watch, data, sizeof(t.watch));
            if (t.watch.streams != nullptr) t.text = t.watch.streams;
            t.watch.streams = nullptr;
            break;
        default:
            break;
        }
    } else if (type == RTC_ADAPT_EVT_REQ_TIMEOUT && data != nullptr) {
        t.text.assign(static_cast<const char *>(data), len > 0 ? len - 1 : 0);
    }
    std::lock_guard<std::mutex> lock(Service().mu);
    Service().told.push_back(std::move(t));
    return 0;
}

inline std::vector<Told> TakeTold()
{
    std::lock_guard<std::mutex> lock(Service().mu);
    std::vector<Told> out;
    out.swap(Service().told);
    return out;
}

inline size_t ToldCount()
{
    std::lock_guard<std::mutex> lock(Service().mu);
    return Service().told.size();
}

// ---------------- log capture ----------------

struct LogCapture {
    std::mutex mu;
    std::vector<std::string> lines;
};

inline LogCapture &Logs()
{
    static LogCapture l;
    return l;
}

inline void CaptureLog(const char *, u32, const char *, const char *, u32, const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(Logs().mu);
    Logs().lines.emplace_back(buf);
}

inline size_t CountLogs(const std::string &needle)
{
    std::lock_guard<std::mutex> lock(Logs().mu);
    size_t n = 0;
    for (const std::string &l : Logs().lines) {
        if (l.find(needle) != std::string::npos) n++;
    }
    return n;
}

inline void ClearLogs()
{
    std::lock_guard<std::mutex> lock(Logs().mu);
    Logs().lines.clear();
}

// ---------------- main-thread pump ----------------

// Hands every queued event to the adapter, on this (the "main") thread.
inline size_t Pump()
{
    size_t n = 0;
    for (;;) {
        PostedEvent ev;
        {
            std::lock_guard<std::mutex> lock(Queue().mu);
            if (Queue().events.empty()) return n;
            ev = std::move(Queue().events.front());
            Queue().events.pop_front();
        }
        RtcAdapterDealNetWorkToMainThreadMsg(ev.type, ev.kind, ev.linkGen,
                                             ev.data.empty() ? nullptr : ev.data.data(), (u32)ev.data.size());
        n++;
    }
}

// Pumps until pred holds or timeoutMs of real time have passed.
inline bool PumpUntil(const std::function<bool()> &pred, int timeoutMs = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::unique_lock<std::mutex> lock(Queue().mu);
        Queue().cv.wait_for(lock, std::chrono::milliseconds(5), [] { return !Queue().events.empty(); });
    }
}

// Pumps for a while of real time (to show that nothing arrives).
inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

inline void ResetHarness()
{
    {
        std::lock_guard<std::mutex> lock(Queue().mu);
        Queue().events.clear();
        Queue().payloadMax = RTC_ADAPT_MSG17_PAYLOAD_MAX;
        Queue().refusedPosts = 0;
    }
    TakeTold();
    ClearLogs();
}

// The adapter started on the manual timer clock, its network events posted
// to the harness queue, its service messages and logs taken by the harness.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetHarness();
        RtcDebugRegLogFunc(CaptureLog);
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        ASSERT_EQ(RtcAdapterInit(), 0u);
        RtcAdapterRegisterNetWorkMsgNotiy(Poster);
        RtcAdapterRegisterServiceMsgNotiy(ServiceCallback);
    }

    void TearDown() override
    {
        RtcAdapterLoginOut(0);
        Pump();
        RtcAdapterUnInit();
        RtcAdapterRegisterServiceMsgNotiy(nullptr);
        RtcAdapterRegisterNetWorkMsgNotiy(nullptr);
        QOPA_StopTimerTask();
        QOPA_TimerUseManualClock(0);
        RtcDebugRegLogFunc(nullptr);
        TakeTold();
    }
};

// ---------------- the WebSocket test peer ----------------

class Peer {
public:
    explicit Peer(const std::vector<std::string> &args = {})
    {
        // A peer that does not come up fails the test instead of stalling it.
        std::string line;
        if (!child_.Start(peers::PythonArgv(peers::SourcePath("tests/peers/ws_server.py"), args)) ||
            !child_.WaitLine("PORT ", &line, kStartWaitMs)) {
            ADD_FAILURE() << "the WebSocket test peer did not start within " << kStartWaitMs << " ms";
        } else {
            sscanf(line.c_str(), "PORT %d", &port_);
        }
        reader_ = std::thread([this] { ReadLoop(); });
    }

    ~Peer()
    {
        Command(R"({"cmd": "quit"})");
        child_.Stop();
        if (reader_.joinable()) reader_.join();
        child_.CloseOutput();
    }

    int Port() const { return port_; }

    void Command(const std::string &json) { (void)child_.WriteLine(json); }

    // Event lines seen so far that contain needle.
    size_t Count(const std::string &needle)
    {
        std::lock_guard<std::mutex> lock(mu_);
        size_t n = 0;
        for (const std::string &l : lines_) {
            if (l.find(needle) != std::string::npos) n++;
        }
        return n;
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }

    // Waits (pumping the main queue) until count(needle) >= n.
    bool WaitCount(const std::string &needle, size_t n, int timeoutMs = 5000)
    {
        return PumpUntil([&] { return Count(needle) >= n; }, timeoutMs);
    }

private:
    // Owns the peer's stdout until it ends (the destructor joins it first).
    void ReadLoop()
    {
        std::string line;
        while (child_.ReadLine(&line, -1)) {
            std::lock_guard<std::mutex> lock(mu_);
            lines_.push_back(line + "\n");
        }
    }

    static constexpr int kStartWaitMs = 10000;

    peers::ChildProcess child_;
    int port_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// ---------------- independent JSON reader ----------------

// The text read by python's json module and printed compact, members in the
// order they stand; "" when python cannot read it.
inline std::string PythonCompact(const std::string &text)
{
    char path[] = "/tmp/parley_signal_json_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 -c 'import json,sys; "
                                  "print(json.dumps(json.load(open(sys.argv[1])), separators=(\",\",\":\")))' ") +
                      path + " 2>/dev/null";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p != nullptr) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace sigtest
