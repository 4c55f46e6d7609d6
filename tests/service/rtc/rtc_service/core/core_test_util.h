// Helpers of the service core suite: a log sink that keeps formatted lines, a
// recorder of host notifications, a private temporary directory, thread counts.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qopa_msg.h"
#include "rtc_debug.h"
#include "rtc_service_msg.h"
#include "xq_rtc.h"

namespace core_test {

// The sink is registered as a plain function pointer, so its state lives in function-local statics
// shared by the whole process. Lines pile up across tests until Clear runs. The mutex is needed
// because the library can log from threads other than the test's.
class LogCapture {
public:
    static void Install() { RtcDebugRegLogFunc(&LogCapture::Sink); }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mu());
        Lines().clear();
    }
    static bool Contains(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(Mu());
        for (const std::string &l : Lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static std::string All()
    {
        std::lock_guard<std::mutex> lock(Mu());
        std::string out;
        for (const std::string &l : Lines()) {
            out += l + "\n";
        }
        return out;
    }

private:
    static void Sink(const char *, u32, const char *, const char *, u32, const char *fmt, ...)
    {
        // Messages longer than 2047 characters are cut, so a search for text beyond that point
        // fails. Formatting happens before the lock is taken, which keeps the locked part down to
        // the append.
        char buf[2048];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        std::lock_guard<std::mutex> lock(Mu());
        Lines().emplace_back(buf);
    }
    static std::mutex &Mu()
    {
        static std::mutex mu;
        return mu;
    }
    static std::vector<std::string> &Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
};

// hasPayload records whether the pointer was non-null; payload can still be empty then, when
// PayloadSize has no length for the id.
struct NotifyRecord {
    u32 id;
    u32 param1;
    u32 param2;
    bool hasPayload;
    std::vector<unsigned char> payload;
};

// Records notifications; the payload length is known per id.
class NotifyRecorder {
public:
    static void Callback(uint32_t id, uint32_t p1, uint32_t p2, const void *payload)
    {
        NotifyRecord r{id, p1, p2, payload != nullptr, {}};
        if (payload != nullptr) {
            size_t len = PayloadSize(id);
            const auto *b = static_cast<const unsigned char *>(payload);
            r.payload.assign(b, b + len);
        }
        std::lock_guard<std::mutex> lock(Mu());
        Records().push_back(r);
        Cv().notify_all();
    }
    // True as soon as at least count records exist since the last Clear, false on timeout. The
    // predicate looks at the stored records, so a notification that came before the call still
    // counts and a spurious wake-up does not.
    static bool WaitFor(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(Mu());
        return Cv().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [count] { return Records().size() >= count; });
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mu());
        Records().clear();
    }
    // Returns a copy and leaves the records in place, so a later WaitFor still counts them; Clear
    // empties the list.
    static std::vector<NotifyRecord> Take()
    {
        std::lock_guard<std::mutex> lock(Mu());
        return Records();
    }
    // An id absent from this switch yields 0 and its record keeps no bytes. A test that reads
    // another id's payload needs a case here with the exact record type, since this length drives
    // the copy.
    static size_t PayloadSize(u32 id)
    {
        switch (id) {
        case RTC_NOTIFY_ERROR: return sizeof(tagRtcErrorInfo);
        case RTC_NOTIFY_JOIN_ROOM_SUCCESS: return sizeof(tagRtcJoinSuccessInfo);
        case RTC_NOTIFY_AGREED_STREAM_AVAILABLE: return sizeof(tagRtcAgreedStreamInfo);
        case RTC_NOTIFY_AUDIO_VOLUME_CHANGE: return sizeof(tagRtcVolumeChangeInfo);
        default: return 0;
        }
    }

private:
    static std::mutex &Mu()
    {
        static std::mutex mu;
        return mu;
    }
    static std::condition_variable &Cv()
    {
        static std::condition_variable cv;
        return cv;
    }
    static std::vector<NotifyRecord> &Records()
    {
        static std::vector<NotifyRecord> records;
        return records;
    }
};

class TempDir {
public:
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/parley_core_XXXXXX";
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            path_ = buf.data();
        }
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            // FTW_DEPTH visits a directory's contents first, as remove() refuses a directory that
            // still has entries. FTW_PHYS keeps the walk from following symbolic links out of the
            // tree.
            nftw(path_.c_str(), &TempDir::Remove, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    const std::string &Path() const { return path_; }

private:
    static int Remove(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }
    std::string path_;
};

// A file that cannot be opened reads as an empty string, without an error; ReadServiceLog relies
// on this for rotated files that do not exist yet.
inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool FileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Lists the process's threads through procfs, the caller included. A thread that ends during the
// walk may add an empty name, which ThreadCount still counts. If the directory cannot be opened,
// the list is empty.
inline std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) {
        return names;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string comm = ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        names.push_back(comm);
    }
    closedir(d);
    return names;
}

inline size_t ThreadCount()
{
    return ThreadNames().size();
}

// Polls until pred holds or the time is up (generous: a sanitizer build on a
// loaded machine stops threads slowly; a pass returns at once).
inline bool WaitUntil(const std::function<bool()> &pred, int timeoutMs = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look covers a condition that came true during the final sleep, and makes a zero
    // timeout still test pred once.
    return pred();
}

inline u32 SetLogDir(const std::string &dir, u32 level = 3)
{
    tagRtcLogInfo info{};
    info.level = level;
    snprintf(info.logPath, sizeof(info.logPath), "%s", dir.c_str());
    return XQ_RTC_SetLogParam(1, &info);
}

// The service log with its rotated files, oldest first.
inline std::string ReadServiceLog(const std::string &dir)
{
    std::string base = dir + "/rtc_service.log";
    return ReadFile(base + ".2") + ReadFile(base + ".1") + ReadFile(base);
}

// Serves the queue "RtcMain" on its own thread with the given handler, in
// place of the main service thread (the library is not started).
class MainQueueServer {
public:
    explicit MainQueueServer(PFN_QOPA_MSG_PROC handler)
    {
        std::mutex mu;
        std::condition_variable cv;
        bool up = false;
        // The lambda captures the constructor's locals by reference and uses them just until the
        // notification; the loop afterwards touches members alone. Queue set-up, dispatch and
        // tear-down share this thread.
        thread_ = std::thread([&, handler] {
            (void)QOPA_MSG_Init(RTC_MAIN_QUEUE, 0x10000, 128);
            (void)QOPA_MSG_RegisterMIDByName(RTC_MAIN_QUEUE, 0, handler);
            {
                // Notified under the lock: the constructor (and its mutex and
                // condition) cannot end before the notification has.
                std::lock_guard<std::mutex> lock(mu);
                up = true;
                cv.notify_all();
            }
            while (!stop_.load()) {
                (void)QOPA_MSG_GetAndDispatchByName(RTC_MAIN_QUEUE, 20);
            }
            (void)QOPA_MSG_UnRegMIDByName(RTC_MAIN_QUEUE, 0);
            (void)QOPA_MSG_DestroyByName(RTC_MAIN_QUEUE);
        });
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return up; });
    }
    ~MainQueueServer()
    {
        // The loop reads the flag between dispatches, so join() also waits for a handler in
        // progress and for the queue's removal.
        stop_.store(true);
        thread_.join();
    }

private:
    std::thread thread_;
    // Declared after thread_, yet initialised before the thread starts, because thread_ is
    // assigned in the constructor body. Starting it in an initialiser would break that.
    std::atomic<bool> stop_{false};
};

} // namespace core_test
