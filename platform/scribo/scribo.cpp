// Log files with a size limit and a count of rotated files. One mutex per file
// keeps lines whole across threads; handles are checked against the set of open
// logs so a stale handle writes nothing.
#include "scribo.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

const u32 kDefaultMaxFileSize = 10u * 1024u * 1024u;
const u32 kDefaultFileCount = 5u;

const char *LevelName(u32 level)
{
    switch (level) {
    case SCRIBO_LEVEL_ERROR:
        return "ERROR";
    case SCRIBO_LEVEL_WARN:
        return "WARN";
    case SCRIBO_LEVEL_INFO:
        return "INFO";
    default:
        return "DEBUG";
    }
}

const char *BaseName(const char *path)
{
    if (path == nullptr) {
        return "";
    }
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

class LogFile final : public CScriboLog {
public:
    LogFile(const char *path, u32 maxSize, u32 count, u32 level)
        : m_path(path), m_maxSize(maxSize), m_count(count), m_level(level)
    {
    }
    ~LogFile() override
    {
        if (m_fp != nullptr) {
            fclose(m_fp);
        }
    }

    bool Open()
    {
        std::lock_guard<std::mutex> g(m_mu);
        return OpenLocked("a");
    }

    void Write(const char *module, const char *func, const char *file, u32 line, u32 level,
               const char *fmt, ...) override
    {
        va_list ap;
        va_start(ap, fmt);
        VWrite(module, func, file, line, level, fmt, ap);
        va_end(ap);
    }

    // Takes m_mu twice and formats between the two, so a slow format doesn't hold up other
    // threads. The time stamp is taken in Format, before the second lock, so lines from two
    // threads may land slightly out of time order.
    void VWrite(const char *module, const char *func, const char *file, u32 line, u32 level,
                const char *fmt, va_list ap) override
    {
        if (fmt == nullptr) {
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_mu);
            if (level > m_level || !m_toFile) {
                return;
            }
        }
        std::string text = Format(module, func, file, line, level, fmt, ap);
        std::lock_guard<std::mutex> g(m_mu);
        if (m_fp == nullptr) {
            return;
        }
        // Rotation comes before the write, so a line isn't split over two files. With m_maxSize
        // 1000 and m_size 950, a 50-byte line still fits and a 51-byte one rotates. The m_size > 0
        // test lets a line longer than the limit go into an empty file, where rotating would gain
        // nothing; a limit of 0 turns rotation off.
        if (m_maxSize > 0 && m_size > 0 && m_size + text.size() > m_maxSize) {
            RotateLocked();
            if (m_fp == nullptr) {
                return;
            }
        }
        size_t n = fwrite(text.data(), 1, text.size(), m_fp);
        // Flushing each line hands it to the kernel, so it isn't lost in the stdio buffer if the
        // process crashes.
        fflush(m_fp);
        m_size += n;
    }

    void ToFile() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_toFile = true;
    }
    // No external function is installed on this platform: lines are held back.
    void ToExternal() override
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_toFile = false;
    }
    void SetMaxFileSize(u32 bytes) override
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_maxSize = bytes;
    }
    void SetFileCount(u32 count) override
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_count = count;
    }
    void SetLevel(u32 level) override
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_level = level;
    }

private:
    static std::string Format(const char *module, const char *func, const char *file, u32 line,
                              u32 level, const char *fmt, va_list ap)
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        struct tm tmv;
        time_t sec = ts.tv_sec;
        localtime_r(&sec, &tmv);
        char head[512];
        int h = snprintf(head, sizeof(head),
                         "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%s] [%s] [%ld] %s %s:%u ",
                         tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                         tmv.tm_sec, ts.tv_nsec / 1000000L, LevelName(level),
                         module != nullptr ? module : "", (long)syscall(SYS_gettid),
                         func != nullptr ? func : "", BaseName(file), line);
        if (h < 0) {
            h = 0;
        } else if ((size_t)h >= sizeof(head)) {
            // snprintf returns the length it wanted: a header of 600 bytes reports 600 though head
            // holds 511 and the terminator, so h is cut to what is there.
            h = (int)sizeof(head) - 1;
        }
        std::string out(head, (size_t)h);
        // The message goes into a buffer of the line bound, never a copy of
        // its own size: a message of megabytes costs no more than the bound.
        char body[SCRIBO_LINE_MAX];
        // ap can be walked just once without va_copy, so there is no measuring pass. n is the full
        // length of the message even when body holds less, which is how the cut is noticed.
        int n = vsnprintf(body, sizeof(body), fmt, ap);
        if (n > 0) {
            size_t room = SCRIBO_LINE_MAX - 1 - out.size(); // the line feed stays
            if ((size_t)n <= room) {
                out.append(body, (size_t)n);
            } else {
                char mark[48];
                int m = snprintf(mark, sizeof(mark), " [cut: %d bytes]", n);
                // The mark takes its place from the message. With room 100 and n 250 the mark "
                // [cut: 250 bytes]" is 17 bytes, so 83 bytes of text stay; 250 is the whole
                // length, not the part removed.
                out.append(body, room - (size_t)m);
                out.append(mark, (size_t)m);
            }
        }
        if (out.empty() || out.back() != '\n') {
            out.push_back('\n');
        }
        return out;
    }

    bool OpenLocked(const char *mode)
    {
        m_fp = fopen(m_path.c_str(), mode);
        if (m_fp == nullptr) {
            return false;
        }
        struct stat st;
        // Mode "a" may open a file left by an earlier run, so its present size is read to count
        // toward the limit.
        m_size = (fstat(fileno(m_fp), &st) == 0) ? (size_t)st.st_size : 0;
        return true;
    }

    // name -> name.1 -> ... -> name.<count-1>; the oldest is dropped.
    void RotateLocked()
    {
        fclose(m_fp);
        m_fp = nullptr;
        if (m_count > 1) {
            std::string oldest = m_path + "." + std::to_string(m_count - 1);
            remove(oldest.c_str());
            // Works from the highest number down, since rename replaces an existing target. With
            // m_count 5, name.4 is removed, 3 becomes 4, 2 becomes 3, 1 becomes 2, and then name
            // itself becomes name.1; the upward order would overwrite files not yet moved. A
            // missing file just makes its rename fail, so early rotations pass with gaps.
            for (u32 i = m_count - 1; i > 1; i--) {
                std::string from = m_path + "." + std::to_string(i - 1);
                std::string to = m_path + "." + std::to_string(i);
                rename(from.c_str(), to.c_str());
            }
            rename(m_path.c_str(), (m_path + ".1").c_str());
            OpenLocked("a");
        } else {
            OpenLocked("w"); // only one file kept: start it over
        }
    }

    std::mutex m_mu;
    std::string m_path;
    FILE *m_fp = nullptr;
    size_t m_size = 0;
    u32 m_maxSize;
    u32 m_count;
    u32 m_level;
    bool m_toFile = true;
};

// Guards the set, not the logs in it. No log's m_mu is taken while this one is held, so the two
// can't deadlock.
std::mutex g_openMu;
// A function-local static is built on first use, so a log may be opened from another file's static
// constructor. Callers hold g_openMu.
std::set<LogFile *> &OpenLogs()
{
    static std::set<LogFile *> logs;
    return logs;
}

// The handle is compared as an address and not followed, so one that isn't in the set, 0 included,
// is answered with null.
LogFile *Lookup(uintptr_t handle)
{
    std::lock_guard<std::mutex> g(g_openMu);
    LogFile *f = reinterpret_cast<LogFile *>(handle);
    return OpenLogs().count(f) != 0 ? f : nullptr;
}

LogFile *OpenLog(const char *path, u32 maxSize, u32 count, u32 level)
{
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    LogFile *f = new (std::nothrow) LogFile(path, maxSize, count, level);
    if (f == nullptr) {
        return nullptr;
    }
    if (!f->Open()) {
        delete f;
        return nullptr;
    }
    // The log joins the set after its file has opened, so no handle is given out for a log that
    // failed to open.
    std::lock_guard<std::mutex> g(g_openMu);
    OpenLogs().insert(f);
    return f;
}

bool CloseLog(LogFile *f)
{
    {
        std::lock_guard<std::mutex> g(g_openMu);
        // erase decides who may delete: of two closers of one log, the second gets 0 and returns
        // false instead of freeing it twice. The delete runs after the lock is released, so fclose
        // doesn't hold up lookups.
        if (OpenLogs().erase(f) == 0) {
            return false;
        }
    }
    delete f;
    return true;
}

} // namespace

extern "C" {

uintptr_t Scribo_StartLog(const tagSCRIBO_START_PARAM *param)
{
    if (param == nullptr) {
        return 0;
    }
    return reinterpret_cast<uintptr_t>(
        OpenLog(param->fileName, param->maxFileSize, param->fileCount, param->level));
}

// Writing through a handle that is being closed at the same time is the
// caller's race; the handle check only keeps stale handles harmless.
void Scribo_Outputf(uintptr_t handle, const char *module, u32 level, const char *func,
                    const char *file, u32 line, const char *fmt, va_list ap)
{
    LogFile *f = Lookup(handle);
    if (f != nullptr) {
        f->VWrite(module, func, file, line, level, fmt, ap);
    }
}

void Scribo_Printf(uintptr_t handle, const char *module, u32 level, const char *func,
                   const char *file, u32 line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Scribo_Outputf(handle, module, level, func, file, line, fmt, ap);
    va_end(ap);
}

void Scribo_SetLevel(uintptr_t handle, u32 level)
{
    LogFile *f = Lookup(handle);
    if (f != nullptr) {
        f->SetLevel(level);
    }
}

u32 Scribo_CloseLog(uintptr_t handle)
{
    return CloseLog(reinterpret_cast<LogFile *>(handle)) ? 0u : 1u;
}

} // extern "C"

CScriboLog *Scribo_Open(const char *path)
{
    return OpenLog(path, kDefaultMaxFileSize, kDefaultFileCount, SCRIBO_LEVEL_DEBUG);
}

void Scribo_Close(CScriboLog **log)
{
    if (log == nullptr || *log == nullptr) {
        return;
    }
    // The caller's pointer is cleared before the log is freed, so a FunctionTrace that refers to
    // that pointer skips its Leave line.
    LogFile *f = static_cast<LogFile *>(*log);
    *log = nullptr;
    CloseLog(f);
}

FunctionTrace::FunctionTrace(CScriboLog *const *handle, const char *module, const char *func,
                             const char *file, u32 line, void *logFunc, int logMode, const char *tag)
    : m_handle(handle), m_module(module), m_func(func), m_file(file), m_line(line)
{
    (void)logFunc;
    (void)logMode;
    (void)tag;
    if (m_handle != nullptr && *m_handle != nullptr) {
        (*m_handle)->Write(m_module, m_func, m_file, m_line, SCRIBO_LEVEL_DEBUG, "Enter");
    }
}

// Reads the pointer again, since the log may have been closed or opened within the traced scope;
// Enter and Leave may thus appear one without the other. The pointer that m_handle refers to must
// outlive this object.
FunctionTrace::~FunctionTrace()
{
    if (m_handle != nullptr && *m_handle != nullptr) {
        (*m_handle)->Write(m_module, m_func, m_file, m_line, SCRIBO_LEVEL_DEBUG, "Leave");
    }
}
