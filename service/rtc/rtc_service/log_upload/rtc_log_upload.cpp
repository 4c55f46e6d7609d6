/* Log upload thread, archive and upload of the log directory. The uploading
 * flag is taken with one compare-and-set; user id, host and archive path are
 * copied under one lock. */
#include "rtc_log_upload.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>

#include "rtc_collect_cfg.h"
#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_log.h"
#include "rtc_service_msg.h"
#include "safestr.h"
#include "xq_rtc.h"
#include "yol_guard.h"
#include "zip_interface.h"

namespace {

// These limits count characters without the terminator, so the buffers are declared one byte
// larger.
constexpr u32 kIdMax = 128;
constexpr u32 kNameMax = 256;
constexpr u32 kUrlMax = 383;

// Gate for the whole module: 1 between init and uninit. The thread's loop tests it, so clearing it
// is also the stop signal.
std::atomic<u32> g_rtcLogUploadInit{0};
// Held from an accepted RtcLogUpload until the attempt fails or RtcLogUploadRspNotify has finished
// with it, which limits the module to one upload at a time.
std::atomic<u32> g_rtcLogUploading{0};
/* One request waiting for the thread. The uploading flag stays set while the
 * transfer runs, so it cannot tell the thread that there is work. */
std::atomic<u32> g_rtcLogUploadRequested{0};
QOPA_SEM_T g_rtcLogUploadSem;
QOPA_PTHREAD_T g_rtcLogUploadThread;
char g_rtcLogUploadUserid[kIdMax + 1] = {0};
char g_rtcLogUploadDomain[kIdMax + 1] = {0};
// Full path of the archive being sent, kept so that it can be deleted once the transfer has ended,
// in whichever thread that happens.
char g_rtcLogZipName[kNameMax + 1] = {0};

// The function-local statics initialise the mutex once, on first use, even when several threads
// arrive together. The result is null if that initialisation failed.
QOPA_MUTEX_T *StateLock()
{
    static QOPA_MUTEX_T lock;
    static bool ready = (QOPA_MutexInit(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}

void Notify(u32 id, u32 param1)
{
    u32 ret = RtcServiceMsgNotify(id, param1, 0, nullptr, 0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
}

// Two spellings of one name: file keeps the ids and colons as they are for the URL's query, while
// zipName is the form used on disk, with ids filtered and dots in the time.
struct UploadNames {
    char file[kNameMax + 1];
    char zipName[kNameMax + 1];
};

u32 RtcLogUploadCreateZipName(UploadNames *n)
{
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("serviceGlbCfg is null");
        return 1;
    }
    // Both values are parts of the name, so no upload is attempted before the configuration holds
    // them.
    if (cfg->domain[0] == 0 || cfg->appId[0] == 0) {
        RTC_LOG_ERR("domain or appId is null");
        return 1;
    }
    char user[kIdMax + 1] = {0};
    {
        // The id is copied under the lock because RtcLogUploadSetUserid may change it from another
        // thread; the rest works on the copy.
        YolLockGuard guard(StateLock());
        (void)strcpy_s(user, sizeof(user), g_rtcLogUploadUserid[0] != 0 ? g_rtcLogUploadUserid : "default_userid");
    }
    time_t now = (time_t)QOPA_GetSysTimeSec();
    struct tm tmv;
    u32 ret = QOPA_LocalTime_S(&now, &tmv);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_GmTime_S failed! ret:0x%x, time:%u", ret, (u32)now);
        return 1;
    }
    // Turns an offset in minutes with reversed sign into hours: -480 gives 8, printed as "+08:00".
    int zone = -(QOPA_GetTimezone() / 60);
    // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as
    // 2024-01.
    if (snprintf_s(n->file, sizeof(n->file), kNameMax, "%s##%s##%s##%d-%02d-%02dT%02d:%02d:%02d+%02d:00", user,
                   cfg->domain, cfg->appId, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                   tmv.tm_min, tmv.tm_sec, zone) < 0) {
        RTC_LOG_ERR("urlFile snprintf_s failed!");
        return 1;
    }
    char su[kIdMax + 1];
    char sd[kIdMax + 1];
    char sa[kIdMax + 1];
    // Ids may hold characters such as a slash, which would change the path, so each part is
    // filtered separately before the "##" separators are added.
    RtcLogUploadSafeName(user, su, sizeof(su));
    RtcLogUploadSafeName(cfg->domain, sd, sizeof(sd));
    RtcLogUploadSafeName(cfg->appId, sa, sizeof(sa));
    if (snprintf_s(n->zipName, sizeof(n->zipName), kNameMax, "%s##%s##%s##%d-%02d-%02dT%02d.%02d.%02d+%02d.00.zip", su,
                   sd, sa, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                   zone) < 0) {
        RTC_LOG_ERR("logZipName snprintf_s failed!");
        return 1;
    }
    RTC_LOG_DEBUG("logZipName:%s, urlFile:%s", n->zipName, n->file);
    return 0;
}

// Packs the regular files of the log directory into an archive in that same directory. On success
// the file is left for the upload; when opening the directory or adding a file fails, it is
// removed here.
u32 RtcLogUploadCreateLogZip(const UploadNames &n, char *fullZip, u32 fullSize)
{
    char dir[kNameMax + 2] = {0};
    u32 ret = RtcLogGetLogPath(dir, sizeof(dir));
    if (ret != 0 || dir[0] == 0) {
        RTC_LOG_ERR("RtcLogGetLogPath failed! ret:0x%x", ret);
        return 1;
    }
    // Directory and name are joined without a separator, so the path from RtcLogGetLogPath has to
    // end with one.
    if (snprintf_s(fullZip, fullSize, kUrlMax, "%s%s", dir, n.zipName) < 0) {
        RTC_LOG_ERR("fullLogZip snprintf_s failed!");
        return 1;
    }
    RTC_LOG_DEBUG("fullLogZip:%s", fullZip);
    YOL_ZIP_HANDLE zip = nullptr;
    if (yol_zip_open(fullZip, 0, &zip) != 0) {
        RTC_LOG_ERR("yol_zip_open failed! ret:0x%x", 1u);
        return 1;
    }
    QOPA_DIR_H d = QOPA_OpenDir(dir);
    if (d == nullptr) {
        RTC_LOG_ERR("QOPA_OpenDir fail");
        (void)yol_zip_close(zip);
        (void)QOPA_Remove(fullZip);
        return 1;
    }
    u32 result = 0;
    char name[kNameMax + 1];
    while (QOPA_ReadDir_S(d, name, sizeof(name)) == 0) {
        // The new archive lies in the directory being read, so names containing ".zip" are
        // skipped; otherwise it would be packed into itself along with earlier archives.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strstr(name, ".zip") != nullptr) {
            continue;
        }
        char full[kNameMax + 1] = {0};
        // A path that does not fit skips that entry only, and the remaining files are still
        // packed.
        if (snprintf_s(full, sizeof(full), kNameMax, "%s%s", dir, name) < 0) {
            RTC_LOG_ERR("snprintf_s failed!");
            continue;
        }
        /* Plain files only: a link is neither followed nor packed. */
        struct stat st;
        if (lstat(full, &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        s32 add = yol_zip_add(zip, full);
        if (add != 0) {
            RTC_LOG_ERR("yol_zip_add failed! ret:0x%x, fullName:%s", (u32)add, full);
            result = 1; /* an archive missing a file is no success */
            break;
        }
    }
    (void)QOPA_CloseDir(d);
    (void)yol_zip_close(zip);
    // The archive is removed only after its handle has been closed.
    if (result != 0) {
        (void)QOPA_Remove(fullZip);
        RTC_LOG_ERR("RtcLogUploadCreateLogZip failed! ret:0x%x", result);
    }
    return result;
}

// Starts the transfer of the finished archive. A return of 0 means it has begun; the outcome
// arrives later in RtcLogUploadRspNotify.
u32 RtcLogUploadHttps(const UploadNames &n, const char *fullZip)
{
    {
        // The path is stored before anything can fail, so ForgetArchive finds the file on the
        // error path as well as from the response callback.
        YolLockGuard guard(StateLock());
        (void)strncpy_s(g_rtcLogZipName, sizeof(g_rtcLogZipName), fullZip, kNameMax);
    }
    RTC_LOG_DEBUG("fullPath:%s", fullZip);
    char escaped[kUrlMax + 1] = {0};
    // The name contains "##", and a bare # would start the URL's fragment and cut the query short.
    // Escaping can triple the length, so a long name may not fit, which ends the attempt.
    if (RtcLogUploadCharEscape(n.file, escaped, sizeof(escaped)) != 0) {
        RTC_LOG_ERR("RtcLogUploadCharEscape failed!");
        return 1;
    }
    char host[kIdMax + 1] = {0};
    {
        YolLockGuard guard(StateLock());
        (void)strcpy_s(host, sizeof(host), g_rtcLogUploadDomain);
    }
    char url[kUrlMax + 1] = {0};
    if (snprintf_s(url, sizeof(url), kUrlMax, "https://%s/%s?file=%s", host, RTC_LOG_UPLOAD_PATH, escaped) < 0) {
        RTC_LOG_ERR("url snprintf_s failed!");
        return 1;
    }
    RTC_LOG_DEBUG("url:%s", url);
    tagST_HTTP_HEADER header;
    memset(&header, 0, sizeof(header));
    u32 headerCount = 0;
    // Authorization is optional: without a value the header count stays 0 and the request goes out
    // with no extra header.
    if (RtcCollectCfgGetAuthorization(header.value, sizeof(header.value)) == 0) {
        (void)strcpy_s(header.name, sizeof(header.name), "Authorization");
        headerCount = 1;
    }
    char path[kUrlMax + 1] = {0};
    (void)strcpy_s(path, sizeof(path), fullZip);
    tagST_HTTP_UPLOAD up;
    memset(&up, 0, sizeof(up));
    up.url = url;
    up.filePath = path;
    up.headers = &header;
    up.headerCount = headerCount;
    up.httpRspNotifyFunc = RtcLogUploadRspNotify;
    up.httpProgressNotifyFunc = RtcLogUploadProgressNotify;
    u64 handle = 0;
    u32 ret = RTC_HTTPTRANS_UploadFile(&up, &handle);
    (void)memset_s(&header, sizeof(header), 0, sizeof(header));
    // The local header, which may hold the authorization value, has been wiped by now whether or
    // not the call succeeded.
    if (ret != 0) {
        RTC_LOG_ERR("RtcLogUploadHttps failed! ret:0x%x", ret);
    }
    return ret;
}

// Deletes the stored archive and empties the name under one lock, so a repeated call does nothing.
void ForgetArchive()
{
    YolLockGuard guard(StateLock());
    if (g_rtcLogZipName[0] != 0) {
        (void)QOPA_Remove(g_rtcLogZipName);
        (void)memset_s(g_rtcLogZipName, sizeof(g_rtcLogZipName), 0, sizeof(g_rtcLogZipName));
    }
}

// Runs one attempt in the upload thread. Each failure clears the uploading flag so that a new
// request can be accepted; success leaves it set, because the transfer goes on and
// RtcLogUploadRspNotify clears it.
u32 RtcLogUploadProcessing()
{
    UploadNames names;
    memset(&names, 0, sizeof(names));
    if (RtcLogUploadCreateZipName(&names) != 0) {
        RTC_LOG_ERR("RtcLogUploadCreateZipName failed! ret:0x%x", 1u);
        g_rtcLogUploading = 0;
        return 1;
    }
    char fullZip[kUrlMax + 1] = {0};
    if (RtcLogUploadCreateLogZip(names, fullZip, sizeof(fullZip)) != 0) {
        g_rtcLogUploading = 0;
        return 1;
    }
    // Only this step needs ForgetArchive, since the archive path is first stored in
    // RtcLogUploadHttps.
    if (RtcLogUploadHttps(names, fullZip) != 0) {
        ForgetArchive();
        g_rtcLogUploading = 0;
        return 1;
    }
    return 0;
}

void *RtcLogUploadThread(void *arg)
{
    (void)arg;
    (void)QOPA_PthreadSetName("RtcLogUploadThread");
    while (g_rtcLogUploadInit.load() != 0) {
        // The exchange takes the request exactly once, so a wake-up without work, such as the one
        // from uninit, starts nothing. Testing before the wait also catches a request made before
        // the thread first ran.
        if (g_rtcLogUploadRequested.exchange(0) != 0 && RtcLogUploadProcessing() != 0) {
            Notify(RTC_NOTIFY_LOG_UPLOAD_RESULT, 1);
        }
        (void)QOPA_SemWait(&g_rtcLogUploadSem);
    }
    int waits = 0;
    // A transfer may still be running when the loop ends. The thread gives its callback up to 1000
    // waits of 10 ms, about 10 seconds, before uninit goes on to wipe the shared state.
    while (g_rtcLogUploading.load() != 0 && waits < 1000) {
        QOPA_SleepMs(10);
        ++waits;
    }
    if (g_rtcLogUploading.load() != 0) {
        RTC_LOG_WARN("wait init timeout");
    }
    RTC_LOG_INFO("exit RtcLogUploadThread OK");
    return nullptr;
}

} // namespace

// Order matters: the semaphore and the shared texts are set up before the thread that uses them
// starts. Each failure resets the init flag so that a later call can try again.
extern "C" u32 RtcLogUploadInit(void)
{
    u32 expected = 0;
    // The compare-and-set lets only one of several simultaneous callers go on; the others get
    // RTC_ERR_SYSTEM.
    if (!g_rtcLogUploadInit.compare_exchange_strong(expected, 1)) {
        RTC_LOG_ERR("g_rtcLogUploadInit has inited");
        return RTC_ERR_SYSTEM;
    }
    if (QOPA_SemInit(&g_rtcLogUploadSem, 0, 0) != 0) {
        RTC_LOG_ERR("g_rtcLogUploadSem init fail");
        g_rtcLogUploadInit = 0;
        return 1;
    }
    g_rtcLogUploading = 0;
    g_rtcLogUploadRequested = 0;
    RtcCollectCfgLoad();
    {
        // A user id set before init is wiped here, so RtcLogUploadSetUserid has to be called
        // afterwards. The host starts from the collection configuration and can be replaced
        // through RtcLogUploadSetDomain.
        YolLockGuard guard(StateLock());
        (void)memset_s(g_rtcLogUploadUserid, sizeof(g_rtcLogUploadUserid), 0, sizeof(g_rtcLogUploadUserid));
        (void)memset_s(g_rtcLogZipName, sizeof(g_rtcLogZipName), 0, sizeof(g_rtcLogZipName));
        char host[RTC_COLLECT_HOST_MAX + 1] = {0};
        (void)RtcCollectCfgGetLogHost(host, sizeof(host));
        (void)strncpy_s(g_rtcLogUploadDomain, sizeof(g_rtcLogUploadDomain), host, kIdMax);
    }
    u32 ret = QOPA_PthreadCreate(&g_rtcLogUploadThread, nullptr, RtcLogUploadThread, nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadCreate g_rtcLogUploadThread fail, ret:0x%x", ret);
        (void)QOPA_SemDestroy(&g_rtcLogUploadSem);
        g_rtcLogUploadInit = 0;
        return ret;
    }
    RTC_LOG_INFO("rtc log upload init success");
    return 0;
}

// Clearing the flag and posting the semaphore end the thread's loop. The join may take about 10
// seconds if a transfer is running, and the semaphore is destroyed only after it, since the thread
// waits on it.
extern "C" void RtcLogUploadUnInit(void)
{
    u32 expected = 1;
    if (!g_rtcLogUploadInit.compare_exchange_strong(expected, 0)) {
        RTC_LOG_INFO("g_rtcLogUploading have not init");
        return;
    }
    (void)QOPA_SemPost(&g_rtcLogUploadSem);
    (void)QOPA_PthreadJoin(g_rtcLogUploadThread, nullptr);
    (void)QOPA_SemDestroy(&g_rtcLogUploadSem);
    {
        YolLockGuard guard(StateLock());
        (void)memset_s(g_rtcLogUploadUserid, sizeof(g_rtcLogUploadUserid), 0, sizeof(g_rtcLogUploadUserid));
        (void)memset_s(g_rtcLogZipName, sizeof(g_rtcLogZipName), 0, sizeof(g_rtcLogZipName));
        (void)memset_s(g_rtcLogUploadDomain, sizeof(g_rtcLogUploadDomain), 0, sizeof(g_rtcLogUploadDomain));
    }
    g_rtcLogUploading = 0;
    RTC_LOG_INFO("rtc log upload uninit success");
}

// Only queues the work and returns. Later failures and the final result are reported through
// RTC_NOTIFY_LOG_UPLOAD_RESULT, with 0 for success and 1 for failure.
extern "C" u32 RtcLogUpload(void)
{
    if (g_rtcLogUploadInit.load() == 0) {
        RTC_LOG_ERR("have not init");
        return 1;
    }
    u32 expected = 0;
    // Taking the flag here, and not in the thread, makes a second caller fail at once with
    // RTC_ERR_LOG_UPLOADING, even while the first request is still queued.
    if (!g_rtcLogUploading.compare_exchange_strong(expected, 1)) {
        RTC_LOG_ERR("log uploading");
        return RTC_ERR_LOG_UPLOADING;
    }
    // Set before the post, so the woken thread finds the request.
    g_rtcLogUploadRequested = 1;
    (void)QOPA_SemPost(&g_rtcLogUploadSem);
    return 0;
}

extern "C" u32 RtcLogUploadSetUserid(const char *userId)
{
    if (userId == nullptr) {
        RTC_LOG_ERR("Invalid param");
        return RTC_ERR_PARAM;
    }
    // Looking one character past the limit separates 128 characters, which fit, from 129 or more,
    // which are refused and not cut off.
    if (strnlen(userId, kIdMax + 1) > kIdMax) {
        return RTC_ERR_PARAM;
    }
    YolLockGuard guard(StateLock());
    return strcpy_s(g_rtcLogUploadUserid, sizeof(g_rtcLogUploadUserid), userId) == EOK ? 0 : RTC_ERR_PARAM;
}

extern "C" u32 RtcLogUploadSetDomain(const char *domain)
{
    if (domain == nullptr) {
        RTC_LOG_ERR("Invalid param");
        return RTC_ERR_PARAM;
    }
    RTC_LOG_INFO("domain:%s", domain);
    if (strnlen(domain, kIdMax + 1) > kIdMax) {
        return RTC_ERR_PARAM;
    }
    // The guard lives until the function returns, so the copy in the return statement is made
    // under the lock.
    YolLockGuard guard(StateLock());
    return strcpy_s(g_rtcLogUploadDomain, sizeof(g_rtcLogUploadDomain), domain) == EOK ? 0 : RTC_ERR_PARAM;
}

extern "C" s32 RtcLogUploadRspNotify(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user)
{
    (void)user;
    // Success needs both a result of 0 or 200 and an HTTP status of 200; a missing response counts
    // as failure.
    bool ok = (result == 0 || result == 200) && rsp != nullptr && rsp->ulStatusCode == 200;
    if (ok) {
        RTC_LOG_INFO("log up load success, ulStatusCode:%u", (u32)rsp->ulStatusCode);
    } else if (rsp != nullptr) {
        RTC_LOG_INFO("log up load fail, code:%d, ulStatusCode:%u", (int)result, (u32)rsp->ulStatusCode);
    }
    // The flag is cleared only after the archive is gone. If it fell earlier, a new upload could
    // store its own path and ForgetArchive would delete the wrong file.
    Notify(RTC_NOTIFY_LOG_UPLOAD_RESULT, ok ? 0 : 1);
    ForgetArchive();
    g_rtcLogUploading = 0;
    (void)RTC_HTTPTRANS_ReleaseHandle(handle);
    return 0;
}

extern "C" void RtcLogUploadProgressNotify(u64 handle, u64 total, u64 done, void *user)
{
    (void)handle;
    (void)user;
    // An unknown or empty total would mean dividing by zero, so no progress is reported.
    if (total == 0) {
        return;
    }
    // The fraction is cut off, so 999 of 1000 bytes report 99. Working in double keeps the
    // multiplication by 100 from overflowing the 64-bit count.
    Notify(RTC_NOTIFY_LOG_UPLOAD_PROGRESS, (u32)((double)done * 100.0 / (double)total));
}

// Keeps letters, digits, single dots, underscores and hyphens, and replaces other bytes with an
// underscore. A run of dots becomes one underscore, so "a/../b" turns into "a___b" and no
// parent-directory step remains. Null input gives an empty string; long input is cut to fit.
extern "C" void RtcLogUploadSafeName(const char *in, char *out, u32 size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    u32 o = 0;
    for (u32 i = 0; in != nullptr && in[i] != 0 && i < kIdMax && o + 1 < size; ++i) {
        char c = in[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        // Reading in[i + 1] stays inside the string, because in[i] is not the terminator.
        if (c == '.' && in[i + 1] == '.') {
            out[o++] = '_';
            while (in[i + 1] == '.') {
                ++i;
            }
            continue;
        }
        out[o++] = keep ? c : '_';
    }
    out[o] = 0;
}

// Percent-encodes every byte outside the unreserved URL characters: # is 0x23 and becomes "%23".
// If the result does not fit, out is emptied and 1 returned, so no shortened name is used.
extern "C" u32 RtcLogUploadCharEscape(const char *in, char *out, u32 size)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (in == nullptr || out == nullptr || size == 0) {
        return 1;
    }
    u32 o = 0;
    for (const char *p = in; *p != 0; ++p) {
        // The unsigned type keeps bytes above 0x7F positive, so the shift below yields an index
        // from 0 to 15.
        u8 c = (u8)*p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        u32 need = plain ? 1 : 3;
        // Using >= reserves the terminator's byte: "%23" needs a size of 4, and a size of 3 is
        // refused.
        if (o + need >= size) {
            out[0] = 0;
            return 1;
        }
        if (plain) {
            out[o++] = (char)c;
        } else {
            out[o++] = '%';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 0x0F];
        }
    }
    out[o] = 0;
    return 0;
}

// Also 1 while a request is queued and its archive has not been built yet.
extern "C" u32 RtcLogUploadIsUploading(void)
{
    return g_rtcLogUploading.load();
}
