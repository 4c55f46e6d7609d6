// Shared set-up of the HTTP suites: a started client with its log in a
// temporary directory, and small request helpers.
#ifndef HTTP_TEST_ENV_H
#define HTTP_TEST_ENV_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_internal.h"
#include "http_peer.h"

class HttpEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("http");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(RTC_HTTPTRANS_SetLog(4, 50, dir_.c_str()), 0u);
        ASSERT_EQ(RTC_HTTPTRANS_Init(), 0u);
    }
    void TearDown() override
    {
        (void)RTC_HTTPTRANS_Uninit();
        // Let request threads that are finishing reach the final release.
        for (int i = 0; i < 300 && HTTP_GetSDKState() != 0; ++i) {
            usleep(10000);
        }
        RemoveTree(dir_);
    }
    std::string Log() { (void)HTTPAPI_Flushlog(); return ReadFileText(dir_ + "/yol_http.log"); }
    std::string dir_;
};

// Result of one asynchronous transfer, filled on the request thread.
struct AsyncResult {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    u32 result = 0;
    u64 status = 0;
    std::string body;
    std::string location;
    std::vector<int> percents;
    u64 lastTotal = 0;
    u64 lastDone = 0;
    bool Wait(int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

// A session's fields as the transfer threads leave them: read under the
// manager's lock (the result callback runs under it too).
inline u32 SessionState(u64 handle)
{
    YolLockGuard g(HTTP_MgrLock());
    return HTTP_GetSessionCB(handle)->enState;
}
inline u32 SessionRestored(u64 handle)
{
    YolLockGuard g(HTTP_MgrLock());
    return HTTP_GetSessionCB(handle)->bRestored;
}
// Polls until the session reaches state or the time is up.
inline bool WaitForState(u64 handle, u32 state, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (SessionState(handle) != state) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline s32 OnAsyncResult(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user)
{
    (void)handle;
    auto *r = static_cast<AsyncResult *>(user);
    std::lock_guard<std::mutex> lock(r->m);
    r->result = result;
    if (rsp != nullptr) {
        r->status = rsp->ulStatusCode;
        if (rsp->pcRspBody != nullptr) {
            r->body.assign(rsp->pcRspBody, rsp->ulRspBodyLen);
        }
        if (rsp->pcLocation != nullptr) {
            r->location = rsp->pcLocation;
        }
    }
    r->done = true;
    r->cv.notify_all();
    return 0;
}

inline void OnAsyncProgress(u64 handle, u64 total, u64 done, void *user)
{
    (void)handle;
    auto *r = static_cast<AsyncResult *>(user);
    std::lock_guard<std::mutex> lock(r->m);
    r->percents.push_back(total != 0 ? static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0) : -1);
    r->lastTotal = total;
    r->lastDone = done;
}

inline std::string Url(const char *scheme, int port, const std::string &path, const char *host = "127.0.0.1")
{
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

#endif
