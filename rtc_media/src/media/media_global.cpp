/*
 * Holds the process-wide state object, the recursive mutex around the platform calls and the path
 * a media log line takes. A line goes from the macros or a scope trace to WriteLog and on to
 * VWriteLog, which announces itself as a writer before it loads the log handle. CloseLog relies on
 * that order when it takes the handle away and waits. The rest are small helpers for byte order,
 * source paths and view references.
 */
#include "media_global.h"

#include <cstdlib>
#include <cstring>

#include "media_msg.h"
#include "objc_shim.h"

MediaMutex::MediaMutex() : m_handle()
{
    if (QOPA_MutexInitRecursive(&m_handle, nullptr) != 0) {
        std::abort();
    }
}

MediaMutex::~MediaMutex()
{
    // A holder still inside finishes first.
    QOPA_MutexLock(&m_handle);
    QOPA_MutexUnlock(&m_handle);
    QOPA_MutexDestroy(&m_handle);
}

void MediaMutex::Lock()
{
    QOPA_MutexLock(&m_handle);
}

void MediaMutex::Unlock()
{
    QOPA_MutexUnlock(&m_handle);
}

// The session table belongs to the sessions' module (media_core_init.cpp),
// which installs it at load and deletes it, sessions first, at unload.
CMediaGlobal::CMediaGlobal()
    : m_pMediaManager(nullptr), m_pMediaMsg(new CMediaMsg()), m_pLogHandle(nullptr),
      m_pfnLogFunc(nullptr), m_iLogMode(0), m_logWriters(0)
{
}

CMediaGlobal::~CMediaGlobal()
{
    // The log is not closed at exit, only forgotten.
    m_pLogHandle.store(nullptr);
    m_pfnLogFunc = nullptr;
    delete m_pMediaMsg;
    m_pMediaMsg = nullptr;
}

CMediaGlobal &CMediaGlobal::GetMediaGlobalVar()
{
    // A local static is built on first access and under the language's own guard, so a static in
    // another source file can use it during start-up whatever the link order.
    static CMediaGlobal g_MediaGlobalVars;
    return g_MediaGlobalVars;
}

namespace {
// Built when the library is loaded, not on first use.
struct MediaGlobalLoader {
    MediaGlobalLoader() { (void)CMediaGlobal::GetMediaGlobalVar(); }
} g_mediaGlobalLoader;
}  // namespace

void CMediaGlobal::ByteStreamSwap(void *buf, int len)
{
    if (buf == nullptr || len < 2) {
        return;
    }
    u8 *p = static_cast<u8 *>(buf);
    // Swaps outer pairs inwards; with len 5 it runs for i = 0 and 1, and the middle byte stays.
    for (int i = 0; i < len / 2; ++i) {
        u8 t = p[i];
        p[i] = p[len - 1 - i];
        p[len - 1 - i] = t;
    }
}

void CMediaGlobal::VWriteLog(const char *func, const char *file, u32 line, u32 level, const char *fmt,
                             va_list ap)
{
    // Count first, load second: either CloseLog sees this writer and waits, or the load already
    // gives null. The other way round, the log could be closed between the two steps.
    m_logWriters.fetch_add(1);
    CScriboLog *log = m_pLogHandle.load();
    if (log != nullptr) {
        log->VWrite("RTCMedia", func, file, line, level, fmt, ap);
    }
    m_logWriters.fetch_sub(1);
}

void CMediaGlobal::WriteLog(const char *func, const char *file, u32 line, u32 level, const char *fmt,
                            ...)
{
    va_list ap;
    va_start(ap, fmt);
    VWriteLog(func, file, line, level, fmt, ap);
    va_end(ap);
}

void CMediaGlobal::CloseLog()
{
    CScriboLog *log = m_pLogHandle.exchange(nullptr);
    if (log == nullptr) {
        return;
    }
    // A writer that loaded the old handle is counted; wait until it is done.
    while (m_logWriters.load() != 0) {
        QOPA_SleepUs(100);
    }
    Scribo_Close(&log);
}

const char *MediaSrcFile(const char *path)
{
    if (path == nullptr) {
        return "";
    }
    // The result points into path and nothing is copied: "/w/rtc_media/src/a.cpp" gives
    // "rtc_media/src/a.cpp".
    const char *p = std::strstr(path, "rtc_media/src/");
    return p != nullptr ? p : path;
}

MediaFunctionTrace::MediaFunctionTrace(const char *func, const char *file, u32 line)
    : m_func(func), m_file(file), m_line(line)
{
    if (CMediaGlobal::LogOpen()) {
        CMediaGlobal::GetMediaGlobalVar().WriteLog(m_func, MediaSrcFile(m_file), m_line,
                                                   MEDIA_LOG_TRACE, "Enter");
    }
}

MediaFunctionTrace::~MediaFunctionTrace()
{
    // Tested anew, so a log opened or closed during the scope leaves only one of the two lines.
    if (CMediaGlobal::LogOpen()) {
        CMediaGlobal::GetMediaGlobalVar().WriteLog(m_func, MediaSrcFile(m_file), m_line,
                                                   MEDIA_LOG_TRACE, "Leave");
    }
}

void *CallObjectiveC_Retain(void *view)
{
    return objc_retain(view);
}

void CallObjectiveC_Release(void *view)
{
    objc_release(view);
}
