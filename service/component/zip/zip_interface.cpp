/*
 * Builds zip archives with minizip, one deflated entry for each source file. A handle from
 * yol_zip_open goes to yol_zip_add for each file and at last to yol_zip_close, which writes the
 * central directory that readers need. Failures are returned as non-zero codes and described
 * through a log callback shared by the whole process.
 */
#include "zip_interface.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "safestr.h"
#include "yol_os.h"

namespace {

constexpr size_t kCopyBuf = 16384;
// While this is null, ZIP_LOG writes to stderr.
PFN_YOL_ZIP_LOG g_zipLog = nullptr;

void ZIP_LOG(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ZIP_LOG(const char *fmt, ...)
{
    char text[4096] = {0};
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf_s(text, sizeof(text), sizeof(text) - 1, fmt, ap);
    va_end(ap);
    if (g_zipLog != nullptr) {
        g_zipLog(text);
    } else {
        (void)fprintf(stderr, "%s \r\n", text);
    }
}

} // namespace

extern "C" u32 yol_zip_open(const char *path, u32 append, YOL_ZIP_HANDLE *out)
{
    if (path == nullptr || out == nullptr) {
        return 1;
    }
    if (strstr(path, ".zip") == nullptr) {
        ZIP_LOG("zipfilename should be end with .zip\r\n");
        return 1;
    }
    // Appending keeps the entries of an existing archive; otherwise a new one is started and
    // replaces a file of that name.
    zipFile zf = zipOpen(path, append != 0 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        ZIP_LOG("---->error opening %s, errno = %d\n", path, errno);
        return 1;
    }
    *out = zf;
    return 0;
}

/* Only a regular file is read, opened without following a link; a read
 * error fails the entry instead of leaving a silently short one. */
extern "C" s32 yol_zip_add(YOL_ZIP_HANDLE zip, const char *path)
{
    if (zip == nullptr || path == nullptr) {
        return 1;
    }
    const char *slash = strrchr(path, '/');
    // Entries are stored without their directory: /var/log/a.log becomes a.log, so equal file
    // names from different directories share an entry name.
    const char *name = slash != nullptr ? slash + 1 : path;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The check uses the open descriptor, so it covers the very file that is read later.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ZIP_LOG("error in opening %s for reading, %d\n", path, errno);
        if (fd >= 0) {
            close(fd);
        }
        return 1;
    }
    // From here on the stream owns the descriptor, and fclose closes both.
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return 1;
    }
    unsigned char *buf = static_cast<unsigned char *>(QOPA_MemMalloc(kCopyBuf));
    if (buf == nullptr) {
        (void)fclose(f);
        return 1;
    }
    // The negative window size selects raw deflate without a zlib header, as the zip format
    // requires.
    int ret = zipOpenNewFileInZip3(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0);
    if (ret != ZIP_OK) {
        ZIP_LOG("1: error in opening %s in zipfile\n", name);
        QOPA_MemFreeZeroD(buf);
        (void)fclose(f);
        return 1;
    }
    s32 result = 0;
    while (true) {
        // A short read without an error is still written; the following read returns 0 and ends
        // the loop. A file of 20000 bytes arrives as 16384, 3616 and 0.
        size_t n = fread(buf, 1, kCopyBuf, f);
        if (n < kCopyBuf && ferror(f) != 0) {
            ZIP_LOG("error in reading %s\n", path);
            result = 1;
            break;
        }
        if (n == 0) {
            break;
        }
        ret = zipWriteInFileInZip(zip, buf, (unsigned)n);
        if (ret < 0) {
            ZIP_LOG("error in writing %s in the zipfile\n", name);
            ZIP_LOG("Compress Error lRet = %d\n", ret);
            result = ret;
            break;
        }
    }
    // The entry is closed after a failed copy too, while the earlier error takes precedence in the
    // return value.
    int closeRet = zipCloseFileInZip(zip);
    if (closeRet != ZIP_OK) {
        ZIP_LOG("error in closing %s in the zipfile\n", name);
    }
    (void)fclose(f);
    QOPA_MemFreeZeroD(buf); /* log files may hold user data */
    return result != 0 ? result : closeRet;
}

extern "C" s32 yol_zip_close(YOL_ZIP_HANDLE zip)
{
    if (zip == nullptr) {
        return 1;
    }
    return zipClose(zip, nullptr);
}

extern "C" void yol_zip_reg_log(PFN_YOL_ZIP_LOG fn)
{
    g_zipLog = fn;
}
