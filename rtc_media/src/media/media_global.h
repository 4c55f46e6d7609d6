// Process-wide state of the media library: session table, media threads,
// the global recursive lock and the media log.
#ifndef MEDIA_GLOBAL_H
#define MEDIA_GLOBAL_H

#include <atomic>
#include <cstdarg>

#include "scribo.h"
#include "yol_os.h"
#include "yol_types.h"
#include "zeb_media_types.h"

class CMediaManager;
class CMediaMsg;

// The media library's one mutex: a recursive platform mutex held in place.
// One that cannot be made ends the process: nothing runs unguarded.
class MediaMutex {
public:
    MediaMutex();
    ~MediaMutex();
    MediaMutex(const MediaMutex &) = delete;
    MediaMutex &operator=(const MediaMutex &) = delete;
    void Lock();
    void Unlock();

private:
    QOPA_MUTEX_T m_handle;
};

// The media library's one guard: holds the mutex for its scope; Unlock()
// lets it go early.
class MediaLocker {
public:
    explicit MediaLocker(MediaMutex &m) : m_pMutex(&m) { m.Lock(); }
    ~MediaLocker() { Unlock(); }
    MediaLocker(const MediaLocker &) = delete;
    MediaLocker &operator=(const MediaLocker &) = delete;
    void Unlock()
    {
        if (m_pMutex != nullptr) {
            m_pMutex->Unlock();
            m_pMutex = nullptr;
        }
    }

private:
    MediaMutex *m_pMutex;
};

class CMediaGlobal {
public:
    CMediaGlobal();
    virtual ~CMediaGlobal();
    CMediaGlobal(const CMediaGlobal &) = delete;
    CMediaGlobal &operator=(const CMediaGlobal &) = delete;

    static CMediaGlobal &GetMediaGlobalVar();
    // Reverses len bytes in place; len below 2 leaves the buffer alone.
    static void ByteStreamSwap(void *buf, int len);

    // Log handle: read without a lock by every thread that logs. Writers count
    // themselves in m_logWriters around each line, so CloseLog can swap the
    // handle to null and wait for them before the object is closed.
    static bool LogOpen()
    {
        return GetMediaGlobalVar().m_pLogHandle.load(std::memory_order_acquire) != nullptr;
    }
    void WriteLog(const char *func, const char *file, u32 line, u32 level, const char *fmt, ...)
        __attribute__((format(printf, 6, 7)));
    void VWriteLog(const char *func, const char *file, u32 line, u32 level, const char *fmt,
                   va_list ap);
    CScriboLog *LogHandle() const { return m_pLogHandle.load(std::memory_order_acquire); }
    // Installs an opened log; only under the global lock.
    void SetLogHandle(CScriboLog *log) { m_pLogHandle.store(log, std::memory_order_release); }
    // Closes the log once no line is being written; only under the global lock.
    void CloseLog();

    CMediaManager *m_pMediaManager;
    CMediaMsg *m_pMediaMsg;
    MediaMutex m_globalLock;
    std::atomic<CScriboLog *> m_pLogHandle;
    PFN_MEDIA_LOG_FUNC m_pfnLogFunc;  // nothing sets it
    s32 m_iLogMode;

private:
    std::atomic<u32> m_logWriters;
};

// Path of a source file from "rtc_media/src/" on, as the log lines carry it.
const char *MediaSrcFile(const char *path);

// One log line at level 0 error, 1 warning, 2 info, 3 trace. Nothing of the
// line is evaluated while the log is closed.
#define MEDIA_LOG(level, fmt, ...) MEDIA_LOG_IN(__func__, level, fmt, ##__VA_ARGS__)

// The same line logged under the name of func: a helper logs for its caller.
#define MEDIA_LOG_IN(func, level, fmt, ...)                                                 \
    do {                                                                                    \
        if (CMediaGlobal::LogOpen()) {                                                      \
            CMediaGlobal::GetMediaGlobalVar().WriteLog((func), MediaSrcFile(__FILE__),      \
                                                       (u32)__LINE__, (u32)(level), fmt,    \
                                                       ##__VA_ARGS__);                      \
        }                                                                                   \
    } while (0)

#define MEDIA_LOG_ERR 0u
#define MEDIA_LOG_WARN 1u
#define MEDIA_LOG_INFO 2u
#define MEDIA_LOG_TRACE 3u

// Scope trace: "Enter" when built, "Leave" on every exit, at trace level.
// It goes through the guarded writer above, so a trace that outlives the log's
// closing never touches a closed log object.
class MediaFunctionTrace {
public:
    MediaFunctionTrace(const char *func, const char *file, u32 line);
    ~MediaFunctionTrace();
    MediaFunctionTrace(const MediaFunctionTrace &) = delete;
    MediaFunctionTrace &operator=(const MediaFunctionTrace &) = delete;

private:
    const char *m_func;
    const char *m_file;
    u32 m_line;
};

#define MEDIA_TRACE_CAT2(a, b) a##b
#define MEDIA_TRACE_CAT(a, b) MEDIA_TRACE_CAT2(a, b)
#define MEDIA_FUNC_TRACE() \
    MediaFunctionTrace MEDIA_TRACE_CAT(mediaTrace_, __LINE__)(__func__, __FILE__, (u32)__LINE__)

// Host view objects handed between threads.
void *CallObjectiveC_Retain(void *view);
void CallObjectiveC_Release(void *view);

// Engine-log switch (indices 0 audio engine, 1 video engine, 2 video trace).
typedef enum {
    MEDIA_LOG_INDEX_AUDIO = 0,
    MEDIA_LOG_INDEX_VIDEO = 1,
    MEDIA_LOG_INDEX_VIDEO_TRACE = 2
} EN_MEDIA_LOG_INDEX;

u32 MediaLogSwitch(EN_MEDIA_LOG_INDEX index, bool on, const char *dir, int fileSize, int fileCount,
                   int level, int toggle, const void *func, int mode);
u32 MediaLogUpdateParams(EN_MEDIA_LOG_INDEX index, int level, int fileSize);
CScriboLog *MediaLogGetHandle(u32 index);
const void *MediaLogGetFunc(u32 index);
int MediaLogGetMode(u32 index);
const char *MediaLogGetTag(u32 index);

// Log parameters kept for the engines (MEDIA_Init hands them over).
struct tagZEB_LOG_PARAMS {
    s32 iAudioLevel;
    s32 iAudioSize;
    s32 iAudioTrace;
    s32 iVideoLevel;
    s32 iVideoSize;
};
extern tagZEB_LOG_PARAMS g_ZEBLogParams;
// A 256-byte path field without terminator plus the appended "/".
extern char g_strMediaLogPath[258];

#endif
