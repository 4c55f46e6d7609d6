// What the log upload makes of outside text: the archive-name filter and the
// URL escape of the user id, domain and app id, the zip writer on a log file
// named and filled by the input, and the upload's response handling. The
// input is "<name>\n<file bytes>"; byte 0 of the name also picks the answer's
// status. The filtered name must hold only its own characters, the escape must
// decode back to the text, and the archive must give back the file as written;
// a name starting with '~' asks for an archive not named ".zip", one starting
// with '^' adds a file that is not there, and both must be refused.
#include <unistd.h>
#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtc_log_upload.h"
#include "zip_interface.h"

namespace {

std::string g_dir;

void Quiet(const char *) {}

int Hex(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

void CheckSafeName(const std::string &in)
{
    char out[129];
    RtcLogUploadSafeName(in.c_str(), out, sizeof(out));
    size_t n = strnlen(out, sizeof(out));
    if (n == sizeof(out)) {
        __builtin_trap();  // no terminator
    }
    for (size_t i = 0; i < n; ++i) {
        char c = out[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!keep || (c == '.' && out[i + 1] == '.')) {
            __builtin_trap();  // a character or a ".." the archive name may not hold
        }
    }
    // A small buffer cuts, never overruns.
    char small[5];
    std::memset(small, 0x5A, sizeof(small));
    RtcLogUploadSafeName(in.c_str(), small, 4);
    if (small[4] != 0x5A || strnlen(small, 4) == 4) {
        __builtin_trap();
    }
}

void CheckEscape(const std::string &in)
{
    std::vector<char> out(in.size() * 3 + 1);
    if (RtcLogUploadCharEscape(in.c_str(), out.data(), static_cast<u32>(out.size())) != 0) {
        __builtin_trap();  // three bytes a character always fit
    }
    std::string back;
    for (const char *p = out.data(); *p != 0; ++p) {
        if (*p == '%') {
            int hi = Hex(p[1]);
            int lo = hi < 0 ? -1 : Hex(p[2]);
            if (lo < 0) {
                __builtin_trap();
            }
            back.push_back(static_cast<char>(hi * 16 + lo));
            p += 2;
        } else {
            back.push_back(*p);
        }
    }
    if (back != in) {
        __builtin_trap();  // the escape is not the text
    }
    char tight[16];
    u32 r = RtcLogUploadCharEscape(in.c_str(), tight, sizeof(tight));
    if (r != 0 && tight[0] != 0) {
        __builtin_trap();  // a refused escape leaves an empty text
    }
}

void CheckZip(const std::string &name, const u8 *data, size_t len)
{
    char safe[129];
    RtcLogUploadSafeName(name.c_str(), safe, sizeof(safe));
    if (safe[0] == 0 || std::strcmp(safe, ".") == 0) {
        return;
    }
    std::string file = g_dir + "/" + safe;
    std::string zip = g_dir + "/logs.zip";
    // '~' first: an archive name without ".zip"; '^' first: a file that is not there.
    if (name[0] == '~' || name[0] == '^') {
        YOL_ZIP_HANDLE bad = nullptr;
        if (name[0] == '~') {
            if (yol_zip_open((g_dir + "/logs.zi").c_str(), 0, &bad) == 0) {
                __builtin_trap();  // an archive name the writer refuses
            }
        } else if (yol_zip_open(zip.c_str(), 0, &bad) == 0) {
            if (yol_zip_add(bad, file.c_str()) == 0) {
                __builtin_trap();  // a missing file added
            }
            (void)yol_zip_close(bad);
            (void)unlink(zip.c_str());
        }
        return;
    }
    FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    (void)std::fwrite(data, 1, len, f);
    (void)std::fclose(f);
    YOL_ZIP_HANDLE z = nullptr;
    if (yol_zip_open(zip.c_str(), 0, &z) == 0) {
        s32 add = yol_zip_add(z, file.c_str());
        (void)yol_zip_close(z);
        if (add == 0) {
            unzFile u = unzOpen(zip.c_str());
            if (u == nullptr || unzLocateFile(u, safe, 1) != UNZ_OK || unzOpenCurrentFile(u) != UNZ_OK) {
                __builtin_trap();  // the entry is not in the archive
            }
            std::vector<u8> back(len + 1);
            int got = unzReadCurrentFile(u, back.data(), static_cast<unsigned>(back.size()));
            if (got != static_cast<int>(len) || std::memcmp(back.data(), data, len) != 0) {
                __builtin_trap();  // the archive does not give the file back
            }
            (void)unzCloseCurrentFile(u);
            (void)unzClose(u);
        }
    }
    (void)unlink(file.c_str());
    (void)unlink(zip.c_str());
}

void CheckResponse(const std::string &name)
{
    static const u64 kStatus[] = {200, 0, 201, 302, 401, 500};
    tagST_HTTP_RSP rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    u8 pick = name.empty() ? 0 : static_cast<u8>(name[0]);
    rsp.ulStatusCode = kStatus[pick % 6];
    rsp.pcRspBody = const_cast<char *>(name.c_str());
    rsp.ulRspBodyLen = name.size();
    (void)RtcLogUploadRspNotify(0, (pick & 8u) != 0 ? 200u : 0u, (pick & 16u) != 0 ? nullptr : &rsp, nullptr);
    if (RtcLogUploadIsUploading() != 0) {
        __builtin_trap();  // an answer ends the upload
    }
    RtcLogUploadProgressNotify(0, pick, name.size(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/parley-fuzz-zip-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
        g_dir = tmpl;
    }
    yol_zip_reg_log(Quiet);
    std::atexit([] {
        if (!g_dir.empty()) {
            (void)rmdir(g_dir.c_str());
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const u8 *nl = static_cast<const u8 *>(std::memchr(data, '\n', size));
    size_t nameLen = nl != nullptr ? static_cast<size_t>(nl - data) : size;
    // The name as the functions see it: a C text, ending at its first NUL.
    std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), nameLen));
    CheckSafeName(name);
    CheckEscape(name);
    if (nl != nullptr && !g_dir.empty()) {
        CheckZip(name, nl + 1, size - nameLen - 1);
    }
    CheckResponse(name);
    return 0;
}
