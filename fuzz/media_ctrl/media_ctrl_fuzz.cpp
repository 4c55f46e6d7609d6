// Server texts read by media control: one input is one text as the room
// service hands it over (join response, watch answer or streams notification,
// request for the local video). Every reader runs on it; fixed text fields
// must come back terminated and counts within their tables.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media_ctrl_inner.h"
#include "rtc_debug.h"

namespace {

volatile size_t g_sink;

void FormatLog(const char *, u32, const char *, const char *, u32, const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    g_sink += strlen(line);
}

void Terminated(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        RtcDebugRegLogFunc(FormatLog);
        return true;
    }();
    (void)once;
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    tagMediaCtrlSdp sdp;
    memset(&sdp, 0, sizeof(sdp));
    tagMediaCtrlDefaultStream ds;
    memset(&ds, 0, sizeof(ds));
    if (MediaCtrlDecodeJoinRspJson(&sdp, &ds, text.data()) == MEDIA_CTRL_OK) {
        Terminated(sdp.address, sizeof(sdp.address));
        Terminated(ds.userId, sizeof(ds.userId));
        Terminated(ds.nickName, sizeof(ds.nickName));
        if (sdp.remoteCrypto.keyLen > sizeof(sdp.remoteCrypto.key)) {
            __builtin_trap();
        }
        g_sink += sdp.audio.port + sdp.video.port + sdp.remoteCrypto.keyLen;
    }
    for (u32 key = 0; key < 2; ++key) {
        tagMediaCtrlWatchIndList list;
        if (MediaCtrlDecodeWatchIndJson(&list, key, text.data()) == MEDIA_CTRL_OK) {
            if (list.count > MEDIA_CTRL_STREAM_NUM) {
                __builtin_trap();
            }
            for (u32 i = 0; i < list.count; ++i) {
                Terminated(list.items[i].userId, sizeof(list.items[i].userId));
                g_sink += strlen(list.items[i].userId);
            }
        }
    }
    tagMediaCtrlUpStreamItem rows[MEDIA_CTRL_STREAM_NUM];
    if (MediaCtrlDecodeWatchJson(rows, text.data()) == MEDIA_CTRL_OK) {
        g_sink += rows[0].width;
    }
    return 0;
}
