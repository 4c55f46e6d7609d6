/* Logging library: log files with a size limit and a count of rotated files.
 * Thread-safe; every line carries time, level, module, function, file, line. */
#ifndef SCRIBO_H
#define SCRIBO_H

#include <stdarg.h>

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define SCRIBO_LEVEL_ERROR 0u
#define SCRIBO_LEVEL_WARN 1u
#define SCRIBO_LEVEL_INFO 2u
#define SCRIBO_LEVEL_DEBUG 3u

/* Longest line written, line feed included: a longer one is cut and ends with
 * " [cut: N bytes]" giving the length of the whole message. A file therefore
 * never exceeds its size limit by more than one such line. */
#define SCRIBO_LINE_MAX 8192u

/* C interface: a file opened from a start record. When the file reaches
 * maxFileSize bytes it is renamed "<name>.1" (older ones shift up to
 * "<name>.<fileCount-1>", the oldest dropped) and a new file is begun.
 * Lines above the record's level are not written. */
typedef struct tagSCRIBO_START_PARAM {
    const char *fileName;
    u32 maxFileSize;
    u32 fileCount;
    u32 level;
} tagSCRIBO_START_PARAM;

/* Returns a handle, or 0 when the file cannot be opened. */
uintptr_t Scribo_StartLog(const tagSCRIBO_START_PARAM *param);
void Scribo_Outputf(uintptr_t handle, const char *module, u32 level, const char *func,
                    const char *file, u32 line, const char *fmt, va_list ap);
void Scribo_Printf(uintptr_t handle, const char *module, u32 level, const char *func,
                   const char *file, u32 line, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
void Scribo_SetLevel(uintptr_t handle, u32 level);
u32 Scribo_CloseLog(uintptr_t handle);

YOL_EXTERN_C_END

#ifdef __cplusplus
/* Object interface used by the media library. */
class CScriboLog {
public:
    virtual ~CScriboLog() {}
    virtual void Write(const char *module, const char *func, const char *file, u32 line, u32 level,
                       const char *fmt, ...) __attribute__((format(printf, 7, 8))) = 0;
    virtual void VWrite(const char *module, const char *func, const char *file, u32 line, u32 level,
                        const char *fmt, va_list ap) = 0;
    /* Engine-log switch: write lines to the file, or hand them to an external function. */
    virtual void ToFile() = 0;
    virtual void ToExternal() = 0;
    virtual void SetMaxFileSize(u32 bytes) = 0;
    virtual void SetFileCount(u32 count) = 0;
    virtual void SetLevel(u32 level) = 0;
};

/* Opens (appending) or creates the file at path; null on failure. */
CScriboLog *Scribo_Open(const char *path);
/* Closes the object and clears the handle. */
void Scribo_Close(CScriboLog **log);

/* Scope trace: writes "Enter" when built and "Leave" when destroyed, at trace
 * level, through the log the handle field points at (nothing while it is null). */
class FunctionTrace {
public:
    FunctionTrace(CScriboLog *const *handle, const char *module, const char *func, const char *file,
                  u32 line, void *logFunc, int logMode, const char *tag);
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace &) = delete;
    FunctionTrace &operator=(const FunctionTrace &) = delete;

private:
    CScriboLog *const *m_handle;
    const char *m_module;
    const char *m_func;
    const char *m_file;
    u32 m_line;
};
#endif

#endif
