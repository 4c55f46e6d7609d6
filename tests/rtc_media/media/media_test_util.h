// Helpers shared by the media library suites.
#ifndef MEDIA_TEST_UTIL_H
#define MEDIA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_global.h"
#include "media_log.h"
#include "media_msg.h"

namespace mediatest {

class TempDir {
public:
    // If mkdtemp fails the path stays empty, and the destructor then runs no delete command.
    TempDir()
    {
        // Must be a writable array: mkdtemp replaces the X characters in place and returns the
        // same buffer.
        char tmpl[] = "/tmp/parley-media-XXXXXX";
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

// A file that cannot be opened gives an empty string, so a search that finds nothing does not
// prove that the file exists.
inline std::string ReadFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
inline size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// Polls about every 2 ms on the calling thread, so pred may run many times and must do its own
// locking. The last call after the deadline catches a condition that came true during the final
// sleep.
inline bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// How many bytes of a delivered body are not zero.
inline int NonZeroBytes(const tagMSG_S_Block *b)
{
    const u8 *body = static_cast<const u8 *>(b->msg);
    int n = 0;
    for (u32 i = 0; i < b->msgLen; ++i) {
        n += body[i] != 0 ? 1 : 0;
    }
    return n;
}

// Opens the media log in dir at the given level (sizes large enough not to rotate).
inline u32 OpenMediaLog(const std::string &dir, u8 level, u32 sizeKB = 10240, u32 count = 2)
{
    // Fields not set below stay zero, and a directory too long for acLogPath is cut off by
    // snprintf.
    _tagMediaFullLogInfo info = {};
    snprintf(info.acLogPath, sizeof(info.acLogPath), "%s", dir.c_str());
    info.uiEnable = 1;
    info.ucMediaLogLevel = level;
    info.uiMediaLogSizeKB = sizeKB;
    info.uiMediaLogFileCount = count;
    CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
    MediaLocker lock(g.m_globalLock);
    return MediaApplyLogParams(&info);
}

inline void CloseMediaLog()
{
    CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
    MediaLocker lock(g.m_globalLock);
    g.CloseLog();
}

// A media object that records each message it handled with the thread it ran on.
template <class Base>
class HandledProbe : public Base {
public:
    explicit HandledProbe(u32 sid) : Base(sid) {}
    // Returns a copy made under the lock, so a test can walk it while the media threads go on
    // appending.
    std::vector<std::pair<u32, u64>> Handled()
    {
        std::lock_guard<std::mutex> g(lock_);
        return handled_;
    }
    size_t HandledCount()
    {
        std::lock_guard<std::mutex> g(lock_);
        return handled_.size();
    }

protected:
    // Called on the thread that handled the message, so the id stored is that thread's own; tests
    // compare it with the ids the threads published.
    void OnMsgHandled(u32 msgId) override
    {
        std::lock_guard<std::mutex> g(lock_);
        handled_.emplace_back(msgId, YOL_GetPthreadSelf());
    }

private:
    std::mutex lock_;
    std::vector<std::pair<u32, u64>> handled_;
};

// Starts the three media threads for a test and stops them after it.
class MediaThreadsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg->Init());
    }
    // The threads are stopped before the log is closed, so it stays open for what they write while
    // ending. A test that has already called Finish still passes, since a second one returns 0.
    void TearDown() override
    {
        EXPECT_EQ(0u, CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg->Finish());
        CloseMediaLog();
    }
};

}  // namespace mediatest

#endif
