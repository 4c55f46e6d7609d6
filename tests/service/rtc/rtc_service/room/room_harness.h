// Harness of the room suites: a recorder of host notifications, the library
// started against a room server with the timer task on the manual clock, a
// private log directory, and the sample host as a second member.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"
#include "xq_rtc.h"
#include "yol_os.h"

namespace roomtest {

// Lets a room test play the host: it starts the library against a server, and every notification
// the library sends is copied into a note that the test can wait for. The recorder is one object
// for the whole process, so each test's setup empties it. A server must be started before the
// library unless the test passes an address, because the library's address is otherwise taken from
// it. Library timers run on a manual clock that the test moves forward, while the waits for notes
// use real time. A second room member is a separate process, and lock files in /tmp keep servers
// in different processes off the same loopback address.
struct Note {
    u32 id = 0;
    // Also carries the device state of a device change and the volume of a volume change.
    u32 state = 0;   // connection state
    // For a volume change this is the muted flag.
    u32 reason = 0;  // connection reason
    // Also the device type or stream type, cast to signed; compare it with a constant cast the
    // same way.
    s32 code = 0;    // error code
    // text is the connection text, the error message or the device id, depending on id.
    std::string room, user, name, text;
    // Records only whether the offline notification had a view; the pointer itself is not kept.
    bool hasView = false;
};

// One shared instance, because the callback is a static function with no argument that could name
// a test's own object. mu_ guards the notes between the notifying thread and the test.
class Recorder {
public:
    static Recorder &Get()
    {
        static Recorder r;
        return r;
    }
    // Copies what it needs out of the payload before returning, so no note points into the
    // library's memory. An id without a case below is still recorded, with its payload unread and
    // the other fields at their defaults.
    static void Callback(uint32_t id, uint32_t, uint32_t, const void *payload)
    {
        Note n;
        n.id = id;
        switch (id) {
        case RTC_NOTIFY_CONN_STATE_CHANGE: {
            const auto *p = static_cast<const tagRtcConnStateInfo *>(payload);
            n.state = p->state;
            n.reason = p->reason;
            n.text = p->text;
            break;
        }
        case RTC_NOTIFY_ERROR: {
            const auto *p = static_cast<const tagRtcErrorInfo *>(payload);
            n.code = p->code;
            n.text = p->message;
            break;
        }
        case RTC_NOTIFY_JOIN_ROOM_SUCCESS: {
            const auto *p = static_cast<const tagRtcJoinSuccessInfo *>(payload);
            n.room = p->roomId;
            n.user = p->userId;
            break;
        }
        case RTC_NOTIFY_LEAVE_ROOM: {
            const auto *p = static_cast<const tagRtcLeaveRoomNotifyInfo *>(payload);
            n.room = p->roomId;
            n.user = p->userId;
            break;
        }
        case RTC_NOTIFY_USER_JOINED: {
            const auto *p = static_cast<const tagRtcUserJoinedInfo *>(payload);
            n.room = p->roomId;
            n.user = p->userId;
            n.name = p->userName;
            break;
        }
        case RTC_NOTIFY_USER_OFFLINE: {
            const auto *p = static_cast<const tagRtcUserOfflineInfo *>(payload);
            n.room = p->roomId;
            n.user = p->userId;
            n.hasView = p->view != nullptr;
            break;
        }
        case RTC_NOTIFY_DEVICE_CHANGE: {
            const auto *p = static_cast<const tagRtcDeviceChangeInfo *>(payload);
            n.text = p->deviceId;
            n.code = (s32)p->deviceType;
            n.state = p->state;
            break;
        }
        case RTC_NOTIFY_AUDIO_VOLUME_CHANGE: {
            // Volume 73 on a muted device becomes state 73 and reason 1.
            const auto *p = static_cast<const tagRtcVolumeChangeInfo *>(payload);
            n.code = (s32)p->deviceType;
            n.state = p->volume;
            n.reason = p->muted;
            break;
        }
        case RTC_NOTIFY_AGREED_STREAM_AVAILABLE: {
            const auto *p = static_cast<const tagRtcAgreedStreamInfo *>(payload);
            n.room = p->roomId;
            n.user = p->userId;
            n.code = (s32)p->streamType;
            break;
        }
        default:
            break;
        }
        Recorder &r = Get();
        // The note is complete by now, so the lock covers just the append and the wake-up.
        std::lock_guard<std::mutex> lock(r.mu_);
        r.notes_.push_back(n);
        r.cv_.notify_all();
    }

    void Clear()
    {
        // Needed before waiting for a repeat of something already seen, since the waits below also
        // accept old notes.
        std::lock_guard<std::mutex> lock(mu_);
        notes_.clear();
    }
    std::vector<Note> Notes()
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Returns a copy, so the test can walk through it while new notifications arrive.
        return notes_;
    }
    // Waits until pred holds over the notes so far.
    bool WaitFor(const std::function<bool(const std::vector<Note> &)> &pred, int timeoutMs = 8000)
    {
        std::unique_lock<std::mutex> lock(mu_);
        // pred runs with mu_ held, so it must use the vector it is given: calling Notes() or
        // Clear() from it would lock the same mutex twice. It is tried before the first sleep, so
        // notes already present count, and on time-out its last answer is returned.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(notes_); });
    }
    bool WaitId(u32 id, int timeoutMs = 8000)
    {
        return WaitFor([id](const std::vector<Note> &v) { return Count(v, id) > 0; }, timeoutMs);
    }
    bool WaitState(u32 state, u32 reason, int timeoutMs = 8000)
    {
        return WaitFor([=](const std::vector<Note> &v) { return CountState(v, state, reason) > 0; }, timeoutMs);
    }
    static size_t Count(const std::vector<Note> &v, u32 id)
    {
        size_t n = 0;
        // The comparison adds 1 or 0.
        for (const Note &x : v) n += x.id == id;
        return n;
    }
    static size_t CountState(const std::vector<Note> &v, u32 state, u32 reason)
    {
        size_t n = 0;
        for (const Note &x : v) n += x.id == RTC_NOTIFY_CONN_STATE_CHANGE && x.state == state && x.reason == reason;
        return n;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Note> notes_;
};

// What the host was told, one word each: "state:1/0", "join", "leave",
// "user+:bob", "user-:bob", "error:N", "stream:bob".
inline std::vector<std::string> Story(const std::vector<Note> &notes)
{
    std::vector<std::string> out;
    for (const Note &n : notes) {
        switch (n.id) {
        case RTC_NOTIFY_CONN_STATE_CHANGE:
            out.push_back("state:" + std::to_string(n.state) + "/" + std::to_string(n.reason));
            break;
        case RTC_NOTIFY_JOIN_ROOM_SUCCESS:
            out.push_back("join");
            break;
        case RTC_NOTIFY_LEAVE_ROOM:
            out.push_back("leave");
            break;
        case RTC_NOTIFY_USER_JOINED:
            out.push_back("user+:" + n.user);
            break;
        case RTC_NOTIFY_USER_OFFLINE:
            out.push_back("user-:" + n.user);
            break;
        case RTC_NOTIFY_ERROR:
            out.push_back("error:" + std::to_string(n.code));
            break;
        case RTC_NOTIFY_AGREED_STREAM_AVAILABLE:
            out.push_back("stream:" + n.user);
            break;
        default:
            // Notifications without a word of their own, such as device changes, still show up, so
            // an unexpected one cannot vanish from a compared story.
            out.push_back("id:" + std::to_string(n.id));
            break;
        }
    }
    return out;
}

inline std::string Joined(const std::vector<std::string> &words)
{
    std::string s;
    // The space goes before every word but the first: "join" and "leave" give "join leave".
    for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

inline std::string ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file of a directory, concatenated.
inline std::string ReadDir(const std::string &dir)
{
    std::string all;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return all;
    while (struct dirent *e = readdir(d)) {
        // Skips "." and ".." and hidden files too. The rest comes in readdir's order, which is not
        // sorted, so look for text in the result and do not rely on the order of files.
        if (e->d_name[0] == '.') continue;
        all += ReadFile(dir + "/" + e->d_name);
    }
    closedir(d);
    return all;
}

// For flat directories: unlink removes files but not subdirectories, and rmdir succeeds only once
// the directory is empty.
inline void RemoveDir(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
}

// Holds the room servers' lock of a loopback address so that no other server
// takes it; the fd, or -1 when another holds it.
inline int LockAddress(const std::string &ip)
{
    std::string path = "/tmp/parley-room-server-" + ip + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock after this process closed its own.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // LOCK_NB makes a taken address fail at once instead of waiting. The kernel drops the lock
    // when the descriptor is closed, also after a crash, so a lock file left behind blocks nobody.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A loopback address no room server uses, held until the fd is closed.
inline std::string ReserveUnusedAddress(int *fd)
{
    for (int n = 250; n > 200; n--) {
        std::string ip = "127.0.0." + std::to_string(n);
        *fd = LockAddress(ip);
        if (*fd >= 0) return ip;
    }
    return "";
}

// The library, started against a room server, with its log in a directory
// of the test's own.
class RoomFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/parley-room-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        logDir_ = tmpl;
        Recorder::Get().Clear();
    }

    void TearDown() override
    {
        // The library goes first, so it shuts down while its server is still there, and its log
        // directory is removed only after both have stopped.
        StopLibrary();
        server_.Stop();
        // PARLEY_ROOM_KEEP_LOGS keeps the log directory for a look after a failure
        if (getenv("PARLEY_ROOM_KEEP_LOGS") == nullptr) RemoveDir(logDir_);
    }

    bool StartServer(const std::vector<std::string> &args = {})
    {
        return server_.Start(args);
    }

    // Starts the library against address (the server's when empty).
    void StartLibrary(const std::string &address = "")
    {
        tagRtcLogInfo log{};
        log.level = logLevel_;
        snprintf(log.logPath, sizeof(log.logPath), "%s", logDir_.c_str());
        ASSERT_EQ(XQ_RTC_SetLogParam(1, &log), 0u);
        // Switched before the init so that timers the library creates while starting are already
        // on the manual clock.
        QOPA_TimerUseManualClock(1);
        std::string addr = address.empty() ? server_.Address() : address;
        ASSERT_EQ(XQ_RTC_Init(addr.c_str(), "app1", Recorder::Callback), 0u);
        // Set before the last check, so TearDown still shuts the library down if switching TLS off
        // fails.
        started_ = true;
        ASSERT_EQ(XQ_RTC_EnableTls(0), 0u);
    }

    void StopLibrary()
    {
        // A test may stop the library itself; the flag then turns the call from TearDown into a
        // no-op. The real clock returns only after the shutdown.
        if (started_) {
            EXPECT_EQ(XQ_RTC_UnInit(), 0u);
            started_ = false;
            QOPA_TimerUseManualClock(0);
        }
    }

    // Builds a request from the room and user alone: user "bob" gets the name "bob-name". The
    // fixed ctime makes the request the same on every run, and snprintf cuts text too long for its
    // field.
    static tagRtcJoinRoomInfo Join(const char *room, const char *user, u32 role = RTC_ROLE_JOIN, u32 media = 0)
    {
        tagRtcJoinRoomInfo j{};
        snprintf(j.roomId, sizeof(j.roomId), "%s", room);
        snprintf(j.userId, sizeof(j.userId), "%s", user);
        snprintf(j.userName, sizeof(j.userName), "%s-name", user);
        snprintf(j.signature, sizeof(j.signature), "SIGSECRET%s", user);
        j.ctime = 1700000000;
        j.role = role;
        j.mediaType = media;
        return j;
    }

    // Joins and waits for "join room success".
    void JoinAndWait(const tagRtcJoinRoomInfo &j, int timeoutMs = 8000)
    {
        ASSERT_EQ(XQ_RTC_JoinRoom(&j), 0u);
        // An earlier join success still in the recorder satisfies this at once, so clear the
        // recorder before joining a second time in one test.
        bool joined = Recorder::Get().WaitId(RTC_NOTIFY_JOIN_ROOM_SUCCESS, timeoutMs);
        if (!joined) {
            // On failure, gathers what the server has seen, each line cut to 300 characters, so
            // that the message shows both ends. ADD_FAILURE does not end the test; the caller goes
            // on.
            server_.Drain(200);
            std::string seen;
            for (const char *name : {"connect", "recv", "join", "closed", "error"}) {
                for (const std::string &l : server_.Pending(name)) seen += l.substr(0, 300) + "\n";
            }
            ADD_FAILURE() << "no join success: " << Joined(Story(Recorder::Get().Notes())) << "\nserver saw:\n" << seen;
        }
    }

    // Advances the manual clock in steps, giving the threads real time between.
    static void Advance(u64 ms, u64 step = 0, int pauseMs = 20)
    {
        // A step of 0 means one jump over the whole time.
        if (step == 0) step = ms;
        for (u64 done = 0; done < ms; done += step) {
            // The last step is cut to what is left: 250 in steps of 100 advances 100, 100 and 50,
            // never past the requested time.
            QOPA_TimerAdvance(step < ms - done ? step : ms - done);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }

    // The next server event of that name and user ("" when none came).
    std::string ServerEvent(const std::string &name, const std::string &needle, int timeoutMs = 8000)
    {
        return server_.WaitEventWith(name, needle, timeoutMs);
    }

    RoomServerPeer server_;
    std::string logDir_;
    // Read once in StartLibrary, so a test must change it before that call.
    u32 logLevel_ = 2;
    bool started_ = false;
};

// The sample host as another member of a room.
class SampleHost {
public:
    bool Start(const std::string &server, const std::string &room, const std::string &user, int seconds,
               const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv = {peers::BinaryPath("tools/sample_host/sample_host"), "--server", server,
                                         "--room", room, "--user", user, "--seconds", std::to_string(seconds)};
        // Extra arguments go after the fixed ones.
        argv.insert(argv.end(), extra.begin(), extra.end());
        peers::ChildProcess::Options opt;
        opt.pipeStdin = false;
        opt.quietStderr = true;
        return child_.Start(argv, opt);
    }
    bool WaitLine(const std::string &needle, int timeoutMs = 10000)
    {
        // One deadline for the whole search: the time left is worked out again for each line, so a
        // chatty child cannot stretch the wait. Lines that do not match are consumed, so wait for
        // lines in the order the child prints them.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) return false;
            std::string line;
            // Also ends the search early when no further line can be read.
            if (!child_.ReadLine(&line, left)) return false;
            if (line.find(needle) != std::string::npos) return true;
        }
    }
    void Stop() { child_.Stop(5000); }

private:
    peers::ChildProcess child_;
};

}  // namespace roomtest
