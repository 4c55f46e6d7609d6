/*
 * Owns the service log: its settings, the open file handle and the callback through which lines
 * reach the file. The host sets the parameters first; RtcLogStart then opens the file and hands
 * the level, path and file size on to media control and the HTTP client. RtcLogStop closes the
 * file and restores the default enable, level and path, after which the settings can change again.
 * Functions ending in Locked expect g_logParamLock to be held, and where both locks are needed
 * g_logFileLock is taken second.
 */
#include "rtc_log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "dns.h"
#include "rtc_debug.h"
#include "media_ctrl.h"
#include "rtc_httptrans.h"
#include "safestr.h"
#include "scribo.h"
#include "xq_rtc.h"
#include "zip_interface.h"

namespace {

// Fits the longest path: 228 characters, 15 for the file name and the terminator make 244.
constexpr u32 kFileNameLen = 260;
constexpr u8 kDefaultLevel = RTC_LOG_LEVEL_DEBUG;
constexpr u32 kHttpLevelOff = 4; /* levels from 4 up leave the HTTP log off */

/* Settings are written by host threads before start-up and at shutdown; the
 * handle is read by every logging thread. Lines take the shared side so that
 * closing the file waits for a line being written. */
std::mutex g_logParamLock;
std::shared_mutex g_logFileLock;
// The opened handle is written only with both locks held, so holding either one is enough to read
// it.
tagRtcLogParam g_logParam = {1, 0, {0}, kDefaultLevel, RTC_LOG_FILE_SIZE, RTC_LOG_FILE_COUNT};

void RtcLogResetLocked()
{
    g_logParam.enable = 1;
    g_logParam.level = kDefaultLevel;
    (void)memset_s(g_logParam.path, sizeof(g_logParam.path), 0, sizeof(g_logParam.path));
}

/* Opens the service log file when it is not open; the caller holds g_logParamLock. */
void RtcLogOpenLocked()
{
    if (strnlen(g_logParam.path, sizeof(g_logParam.path)) <= RTC_LOG_PATH_MAX && g_logParam.opened == 0) {
        char fileName[kFileNameLen] = {0};
        if (snprintf_s(fileName, sizeof(fileName), sizeof(fileName) - 1, "%s%s", g_logParam.path,
                       RTC_LOG_FILE_NAME) >= 0) {
            tagSCRIBO_START_PARAM start = {fileName, g_logParam.fileSize, g_logParam.fileCount, g_logParam.level};
            // The file is opened before the exclusive lock is taken, so logging threads are held
            // up only while the handle is stored. A 0 handle leaves the log closed, and a later
            // call tries again.
            uintptr_t handle = Scribo_StartLog(&start);
            std::unique_lock<std::shared_mutex> fileLock(g_logFileLock);
            g_logParam.opened = handle;
        }
    }
    RtcDebugRegLogFunc(RtcLogCallBack);
}

void RtcLogCloseLocked()
{
    uintptr_t handle = 0;
    {
        // The exclusive side waits for lines being written, and the zeroed handle turns later ones
        // away, so the close below can run outside this lock with no line still using the handle.
        std::unique_lock<std::shared_mutex> fileLock(g_logFileLock);
        handle = g_logParam.opened;
        g_logParam.opened = 0;
    }
    if (handle != 0) {
        (void)Scribo_CloseLog(handle);
    }
}

void RtcHttpSetLogLocked()
{
    // The HTTP client takes 0 as off, so the levels move up by one: 0 becomes 1 and 3 becomes 4.
    u32 level = g_logParam.level < kHttpLevelOff ? g_logParam.level + 1u : 0u;
    (void)RTC_HTTPTRANS_SetLog(level, g_logParam.fileSize, g_logParam.path);
}

void RtcMediaSetLogLocked()
{
    tagMediaCtrlLogParam media;
    (void)memset_s(&media, sizeof(media), 0, sizeof(media));
    (void)strncpy_s(media.path, sizeof(media.path), g_logParam.path, sizeof(media.path) - 1);
    media.level = g_logParam.level;
    media.fileSize = g_logParam.fileSize;
    media.fileCount = g_logParam.fileCount;
    media.audioEngineLevel = g_logParam.level;
    media.audioEngineSize = g_logParam.fileSize;
    media.videoEngineLevel = g_logParam.level;
    media.videoEngineSize = g_logParam.fileSize;
    (void)MediaCtrlSetMediaLog(&media);
}

/* The resolver and the zip writer print to the console when nobody takes
 * their lines; a library keeps off the host's stdout and stderr, so their
 * lines go to the service log (or nowhere while it is closed). */
void RtcTrimmedLine(u32 level, const char *tag, const char *text)
{
    if (text == nullptr) {
        return;
    }
    char line[1024];
    if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "%s", text) < 0) {
        line[0] = '\0';
    }
    size_t n = strnlen(line, sizeof(line));
    // Drops line ends and blanks at the end: "ready \r\n" is logged as "ready".
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) {
        line[--n] = '\0';
    }
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands.
    RtcDebugGetLogFunc()("rtc", level, tag, __FILE__, __LINE__, "[%s] %s", tag, line);
}

void RtcDnsLogLine(const char *text)
{
    RtcTrimmedLine(RTC_LOG_LEVEL_INFO, "dns", text);
}

void RtcZipLogLine(const char *text)
{
    RtcTrimmedLine(RTC_LOG_LEVEL_WARN, "zip", text);
}

} // namespace

extern "C" u32 RtcLogSetLogParam(u32 enable, u32 level, const char *path)
{
    if (level > RTC_LOG_LEVEL_DEBUG) {
        return RTC_ERR_PARAM;
    }
    size_t pathLen = 0;
    if (enable == 1) {
        if (path == nullptr) {
            return RTC_ERR_PARAM;
        }
        // Looks at most one character past the limit: a result of 229 means too long, without
        // scanning the rest.
        pathLen = strnlen(path, RTC_LOG_PATH_MAX + 1);
        if (pathLen == 0 || pathLen > RTC_LOG_PATH_MAX) {
            return RTC_ERR_PARAM;
        }
        /* A full-length path without the final "/" leaves no room for it;
         * refuse it rather than store a path the slash could not be added to. */
        if (pathLen == RTC_LOG_PATH_MAX && path[pathLen - 1] != '/') {
            return RTC_ERR_PARAM;
        }
    }
    std::lock_guard<std::mutex> lock(g_logParamLock);
    // The open file was started with the current settings, so they stay fixed until RtcLogStop or
    // RtcUnsetLog closes it.
    if (g_logParam.opened != 0) {
        RTC_LOG_ERR("currently not support change log param after initialization");
        return RTC_ERR_LOG_PARAM_LOCKED;
    }
    // With enable other than 1 only this flag changes; the stored level and path stay.
    g_logParam.enable = enable;
    if (enable == 1) {
        g_logParam.level = static_cast<u8>(level);
        (void)memset_s(g_logParam.path, sizeof(g_logParam.path), 0, sizeof(g_logParam.path));
        (void)strncpy_s(g_logParam.path, sizeof(g_logParam.path), path, pathLen);
        // pathLen is at least 1 here, so the index is valid. "/var/log" is stored as "/var/log/".
        if (g_logParam.path[pathLen - 1] != '/') {
            (void)strcat_s(g_logParam.path, sizeof(g_logParam.path), "/");
        }
    }
    return 0;
}

extern "C" void RtcLogStart(void)
{
    // Registered before the enable check, so the resolver and the zip writer stay off the console
    // even with the log disabled.
    QUV_NETB_DnsRegisterLogFunc(RtcDnsLogLine);
    yol_zip_reg_log(RtcZipLogLine);
    std::lock_guard<std::mutex> lock(g_logParamLock);
    if (g_logParam.enable == 0) {
        return;
    }
    RtcLogOpenLocked();
    RtcMediaSetLogLocked();
    RtcHttpSetLogLocked();
}

extern "C" void RtcLogStop(void)
{
    std::lock_guard<std::mutex> lock(g_logParamLock);
    RtcLogCloseLocked();
    RtcLogResetLocked();
}

extern "C" void RtcLogReset(void)
{
    std::lock_guard<std::mutex> lock(g_logParamLock);
    RtcLogResetLocked();
}

extern "C" u32 RtcLogGetLogPath(char *buffer, u32 size)
{
    if (buffer == nullptr) {
        RTC_LOG_ERR("param is null");
        return RTC_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_logParamLock);
    if (strcpy_s(buffer, size, g_logParam.path) != EOK) {
        return RTC_ERR_SYSTEM;
    }
    return 0;
}

extern "C" void RtcLogGetParam(tagRtcLogParam *out)
{
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_logParamLock);
    (void)memcpy_s(out, sizeof(*out), &g_logParam, sizeof(g_logParam));
}

// Takes only g_logFileLock, so code that already holds g_logParamLock can log through it. Lines
// that arrive while the file is closed are dropped.
extern "C" void RtcLogCallBack(const char *module, u32 level, const char *func, const char *file, u32 line,
                               const char *fmt, ...)
{
    std::shared_lock<std::shared_mutex> fileLock(g_logFileLock);
    if (g_logParam.opened == 0 || fmt == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    Scribo_Outputf(g_logParam.opened, module, level, func, file, line, fmt, ap);
    va_end(ap);
}

// Opens the file whatever enable says, and does not pass settings to media control or the HTTP
// client.
extern "C" void RtcSetLog(void)
{
    std::lock_guard<std::mutex> lock(g_logParamLock);
    RtcLogOpenLocked();
}

// Keeps the settings, unlike RtcLogStop, so RtcSetLog can reopen the file at the same path.
extern "C" void RtcUnsetLog(void)
{
    std::lock_guard<std::mutex> lock(g_logParamLock);
    RtcLogCloseLocked();
}

extern "C" void RtcHttpSetLog(void)
{
    std::lock_guard<std::mutex> lock(g_logParamLock);
    RtcHttpSetLogLocked();
}
