/* The HTTP client's own log "yol_http.log", rotated once to "yol_http_1.log",
 * and the response header list. */
#include <stdarg.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "http_internal.h"
#include "safestr.h"

namespace {

// Writes printf-style lines to a size-limited log file and builds singly linked lists of header
// name and value pairs. HTTP_LogInit opens the file and sets the level; until then HTTP_LogPrint
// drops its lines, and HTTP_LogExit closes the file and returns to that state. The file pointer,
// size limit and directory are shared under one log lock, while the level is atomic so that
// disabled lines cost no locking. The list functions log through the same path.
constexpr size_t kLogDirMax = 235;

std::atomic<u32> g_enLevel{0};
FILE *g_pFile = nullptr;
u32 g_uiMaxFileSize = 3u << 20;
char g_chLogPath[260] = {0};

// Other code logs while it holds the manager lock, so work done under this lock must not take the
// manager lock, or two threads could block each other.
QOPA_MUTEX_T *LogLock()
{
    static QOPA_MUTEX_T lock;
    static bool ready = (QOPA_MutexInitRecursive(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}

const char *LevelName(s32 level)
{
    switch (level) {
    case HTTP_LOG_ERROR: return "ERROR";
    case HTTP_LOG_WARNING: return "WARNING";
    case HTTP_LOG_INFO: return "INFO";
    case HTTP_LOG_DEBUG: return "DEBUG";
    default: return "DEFAULT";
    }
}

// Adds a slash unless the directory already ends in one: "/tmp" and "/tmp/" both give
// "/tmp/yol_http.log". A negative result from the formatter is reported as false.
bool BuildPath(char *out, size_t size, const char *dir, const char *name)
{
    size_t len = strlen(dir);
    const char *sep = (len > 0 && dir[len - 1] == '/') ? "" : "/";
    return snprintf_s(out, size, size - 1, "%s%s%s", dir, sep, name) >= 0;
}

} // namespace

// While a file is open, a further call returns 0 and changes nothing, so a new level or directory
// needs HTTP_LogExit first. Level 0 needs no directory, and a level above 4 falls back to errors
// alone.
u32 HTTP_LogInit(u32 level, u32 sizeMb, const char *dir)
{
    QOPA_MUTEX_T *lock = LogLock();
    YolLockGuard guard(lock);
    if (g_pFile != nullptr) {
        return 0;
    }
    if (level == 0) {
        g_enLevel = 0;
        return 0;
    }
    if (dir == nullptr) {
        return HTTP_ERR_PARAM;
    }
    u32 cap = sizeMb > 50 ? 50 : sizeMb;
    if (level > 4) {
        level = 1;
    }
    size_t len = strnlen(dir, kLogDirMax + 1);
    if (len > kLogDirMax) {
        return HTTP_ERR_LOG_DIR_LONG;
    }
    if (len == 0) {
        return HTTP_ERR_LOG_DIR_EMPTY;
    }
    char path[260] = {0};
    if (!BuildPath(path, sizeof(path), dir, "yol_http.log")) {
        return HTTP_ERR_LOG_OPEN;
    }
    // Mode "r+b" keeps the text of an earlier run, and the seek to the end makes new lines follow
    // it after a line break. If that open fails, "w+b" creates the file.
    FILE *f = fopen(path, "r+b");
    if (f != nullptr) {
        if (fseeko(f, 0, SEEK_END) == 0 && ftello(f) > 0) {
            (void)fputs("\r\n", f);
        }
    } else {
        f = fopen(path, "w+b");
        if (f == nullptr) {
            return HTTP_ERR_LOG_OPEN;
        }
    }
    // The shared settings change here, after the last check that can fail, so a failed start
    // leaves them as they were.
    g_pFile = f;
    g_enLevel = level;
    g_uiMaxFileSize = cap << 20;
    (void)strcpy_s(g_chLogPath, sizeof(g_chLogPath), dir);
    return 0;
}

u32 HTTP_LogPrint(s32 level, const char *file, s32 line, const char *func, const char *fmt, ...)
{
    if (level <= 0 || (u32)level > g_enLevel.load()) {
        return 0;
    }
    QOPA_MUTEX_T *lock = LogLock();
    YolLockGuard guard(lock);
    // Checked again under the lock, because HTTP_LogExit may have set the level to 0 while this
    // thread waited.
    if ((u32)level > g_enLevel.load()) {
        return 0;
    }
    if (g_pFile == nullptr) {
        return HTTP_ERR_LOG_WRITE;
    }
    off_t pos = ftello(g_pFile);
    // The size is tested before writing, so the last line may run past the limit. With a limit of
    // 3 MB, a line starting at byte 3145727 is still written whole and the next one rotates. If
    // rotation fails, the file stays closed and later lines return HTTP_ERR_LOG_WRITE until
    // HTTP_LogInit opens it again.
    if (pos >= 0 && (u64)pos >= g_uiMaxFileSize) {
        (void)fclose(g_pFile);
        g_pFile = nullptr;
        if (strlen(g_chLogPath) > kLogDirMax) {
            return HTTP_ERR_LOG_WRITE;
        }
        char cur[520] = {0};
        char old[520] = {0};
        if (!BuildPath(cur, sizeof(cur), g_chLogPath, "yol_http.log") ||
            !BuildPath(old, sizeof(old), g_chLogPath, "yol_http_1.log")) {
            return HTTP_ERR_LOG_WRITE;
        }
        if (access(old, F_OK) == 0) {
            (void)remove(old);
        }
        if (rename(cur, old) != 0) {
            return HTTP_ERR_LOG_WRITE;
        }
        g_pFile = fopen(cur, "w+b");
        if (g_pFile == nullptr) {
            return HTTP_ERR_LOG_OPEN;
        }
    }
    const char *base = file != nullptr ? file : "";
    // Moves base past each slash or backslash, so "a/b/http_log.cpp" is logged as "http_log.cpp".
    for (const char *p = base; *p != 0; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    char now[64] = {0};
    http_GetCurTime(now, sizeof(now));
    if (now[0] == 0) {
        return HTTP_ERR_LOG_WRITE;
    }
    (void)fprintf(g_pFile, "%s [P:%04lu/T:%04lu] [%s] [%s:%d  %s()] ---", now, (unsigned long)getpid(),
                  (unsigned long)(YOL_GetPthreadSelf() & 0xFFFFFFFFu), LevelName(level), base, line,
                  func != nullptr ? func : "");
    va_list ap;
    va_start(ap, fmt);
    (void)vfprintf(g_pFile, fmt, ap);
    va_end(ap);
    (void)fputs("\r\n", g_pFile);
    (void)fflush(g_pFile);
    return 0;
}

// Gives local time with milliseconds: 123456 microseconds end in ".123". On failure the text is
// left empty, which HTTP_LogPrint takes as a reason to skip the line.
void http_GetCurTime(char *buf, u64 size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        buf[0] = 0;
        return;
    }
    struct tm tmv;
    time_t secs = tv.tv_sec;
    if (localtime_r(&secs, &tmv) == nullptr) {
        buf[0] = 0;
        return;
    }
    (void)snprintf_s(buf, size, size - 1, "%d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                     tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (int)(tv.tv_usec / 1000));
}

u32 HTTP_Flushlog(void)
{
    YolLockGuard guard(LogLock());
    if (g_pFile != nullptr) {
        (void)fflush(g_pFile);
    }
    return 0;
}

u32 HTTP_LogExit(void)
{
    YolLockGuard guard(LogLock());
    if (g_pFile != nullptr) {
        (void)fclose(g_pFile);
        g_pFile = nullptr;
    }
    g_enLevel = 0;
    return 0;
}

// Returns the head of the list, which is the new node when the list was empty. On null the old
// list is untouched and still belongs to the caller, who must not overwrite the sole pointer to it
// with the result.
tagHTTP_HEAD_LIST_NODE *HTTP_HeadlistAppend(tagHTTP_HEAD_LIST_NODE *list, const char *name, const char *value)
{
    HTTP_ENTER();
    auto *node = static_cast<tagHTTP_HEAD_LIST_NODE *>(QOPA_MemMallocSetNull(sizeof(tagHTTP_HEAD_LIST_NODE)));
    if (node == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        return nullptr;
    }
    node->pcHeadType = HTTP_strdup(name);
    node->pcHeadValue = HTTP_strdup(value);
    if (node->pcHeadType == nullptr || node->pcHeadValue == nullptr) {
        HTTP_FreeText(&node->pcHeadType);
        HTTP_FreeSecret(&node->pcHeadValue);
        QOPA_MemFree(node);
        return nullptr;
    }
    if (list == nullptr) {
        HTTP_LEAVE();
        return node;
    }
    tagHTTP_HEAD_LIST_NODE *last = list;
    // Walking to the tail keeps the headers in the order they were added; the end is found by a
    // null pstNext, so a new node must start zeroed.
    while (last->pstNext != nullptr) {
        last = last->pstNext;
    }
    last->pstNext = node;
    HTTP_LEAVE();
    return list;
}

void HTTP_HeadlistFreeAll(tagHTTP_HEAD_LIST_NODE *list)
{
    HTTP_ENTER();
    while (list != nullptr) {
        tagHTTP_HEAD_LIST_NODE *next = list->pstNext;
        HTTP_FreeText(&list->pcHeadType);
        /* Values may carry cookies or tokens. */
        HTTP_FreeSecret(&list->pcHeadValue);
        QOPA_MemFree(list);
        list = next;
    }
    HTTP_LEAVE();
}
