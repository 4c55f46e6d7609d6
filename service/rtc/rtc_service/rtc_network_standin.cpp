/* Stand-ins for the log upload and the statistics module.
 * They keep the results and counts the service relies on and do no network
 * work: an upload that is asked for is reported as failed. Each goes away when
 * its module lands. */
#include "rtc_network_standin.h"

#include <cstring>
#include <mutex>

#include "rtc_debug.h"
#include "rtc_service_msg.h"
#include "safestr.h"
#include "xq_rtc.h"

namespace {

// Longest text without its terminator, used for the user id and the domain alike; the buffers are
// one byte larger, 129 in all.
constexpr size_t kUserIdMax = 128;
constexpr size_t kStatsAddrMax = 256;

// Guards the upload flag, user id and domain. The statistics state has a lock of its own, and no
// function here holds both.
std::mutex g_uploadLock;
bool g_rtcLogUploadInit = false;
char g_uploadUserId[kUserIdMax + 1] = {0};
char g_uploadDomain[kUserIdMax + 1] = {0};

std::mutex g_statsLock;
bool g_statsRunning = false;
char g_statsServerAddr[kStatsAddrMax + 1] = {0};

} // namespace

// A second call without RtcLogUploadUnInit in between is refused. The user id is cleared here, so
// it has to be set after this call; a domain set earlier is kept.
extern "C" u32 RtcLogUploadInit(void)
{
    std::lock_guard<std::mutex> lock(g_uploadLock);
    if (g_rtcLogUploadInit) {
        RTC_LOG_ERR("g_rtcLogUploadInit has inited");
        return RTC_ERR_SYSTEM;
    }
    g_rtcLogUploadInit = true;
    (void)memset_s(g_uploadUserId, sizeof(g_uploadUserId), 0, sizeof(g_uploadUserId));
    RTC_LOG_INFO("rtc log upload init success");
    return 0;
}

extern "C" void RtcLogUploadUnInit(void)
{
    std::lock_guard<std::mutex> lock(g_uploadLock);
    if (!g_rtcLogUploadInit) {
        RTC_LOG_INFO("g_rtcLogUploading have not init");
        return;
    }
    g_rtcLogUploadInit = false;
    (void)memset_s(g_uploadUserId, sizeof(g_uploadUserId), 0, sizeof(g_uploadUserId));
    (void)memset_s(g_uploadDomain, sizeof(g_uploadDomain), 0, sizeof(g_uploadDomain));
    RTC_LOG_INFO("rtc log upload uninit success");
}

extern "C" u32 RtcLogUpload(void)
{
    {
        // The inner block drops the lock before the notification is sent. std::mutex is not
        // recursive, so a handler that came back into these functions on the same thread would
        // otherwise block.
        std::lock_guard<std::mutex> lock(g_uploadLock);
        if (!g_rtcLogUploadInit) {
            RTC_LOG_ERR("have not init");
            return 1;
        }
    }
    /* No uploader yet: the request ends at once as a failed upload. */
    RTC_LOG_WARN("log upload not available");
    (void)RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_RESULT, 1, 0, nullptr, 0);
    // 0 means only that the request was taken; the failure travels in the notification, as its
    // parameter 1.
    return 0;
}

extern "C" void RtcLogUploadSetUserid(const char *userId)
{
    if (userId == nullptr) {
        RTC_LOG_ERR("Invalid param");
        return;
    }
    std::lock_guard<std::mutex> lock(g_uploadLock);
    (void)strncpy_s(g_uploadUserId, sizeof(g_uploadUserId), userId, kUserIdMax);
}

extern "C" void RtcLogUploadSetDomain(const char *domain)
{
    if (domain == nullptr) {
        RTC_LOG_ERR("Invalid param");
        return;
    }
    std::lock_guard<std::mutex> lock(g_uploadLock);
    (void)strncpy_s(g_uploadDomain, sizeof(g_uploadDomain), domain, kUserIdMax);
    RTC_LOG_INFO("domain:%s", g_uploadDomain);
}

// May be called repeatedly: starts are not counted, so one rtcStatsUninit ends them all and the
// next returns 1.
extern "C" u32 rtcStatsInit(void)
{
    std::lock_guard<std::mutex> lock(g_statsLock);
    g_statsRunning = true;
    return 0;
}

extern "C" u32 rtcStatsUninit(void)
{
    std::lock_guard<std::mutex> lock(g_statsLock);
    if (!g_statsRunning) {
        return 1;
    }
    g_statsRunning = false;
    return 0;
}

extern "C" u32 rtcStatsSetServerAddr(const char *addr, u32 len)
{
    if (addr == nullptr || len == 0) {
        RTC_LOG_ERR("input addr is null or len is zero!");
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_statsLock);
    // The address is built in a local buffer first, so a refused one leaves the stored address as
    // it was.
    char copy[kStatsAddrMax + 1] = {0};
    int ret = strncpy_s(copy, sizeof(copy), addr, len);
    // addr needs no terminator, since reading is bounded by len. An address of 256 characters
    // fits; one of 257 is refused rather than cut.
    if (ret != EOK || strnlen(addr, len) > kStatsAddrMax) {
        RTC_LOG_ERR("strcpy_s server addr failed! ret:0x%x", ret);
        return 1;
    }
    (void)strcpy_s(g_statsServerAddr, sizeof(g_statsServerAddr), copy);
    RTC_LOG_INFO("stats server addr set successfully!");
    return 0;
}

/* Posts to "RtcStats"; until the statistics thread exists the platform refuses. */
extern "C" u32 RtcStatsMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 line, const void *payload,
                                   u32 payloadLen)
{
    u32 ret = MsgAsynSend(msgId, 0, param1, param2, line, payload, payloadLen, RTC_STATS_QUEUE, 0,
                          RTC_STATS_QUEUE, 0, 2);
    // A refusal is logged and handed back to the caller; the message is not tried again here.
    if (ret != 0) {
        RTC_LOG_ERR("AsynSend MSG:%x failed! uiRet:%x", msgId, ret);
    }
    return ret;
}
