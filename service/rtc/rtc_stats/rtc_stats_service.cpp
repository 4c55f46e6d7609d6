/* The statistics thread: its queue, the track repository, the upload timer
 * and the gzip upload. Only this thread touches the repository, the buffers
 * and the timer's restarts; other threads post messages. */
#include <string.h>
#include <zlib.h>

#include <atomic>

#include "qopa_msg.h"
#include "rtc_collect_cfg.h"
#include "rtc_debug.h"
#include "rtc_httptrans.h"
#include "rtc_service_msg.h"
#include "rtc_stats.h"
#include "safestr.h"
#include "yol_guard.h"

namespace {

/* A track text is kept whole (no fixed slot size); one that could not fit an
 * upload body on its own is the only kind refused. */
constexpr u32 kTrackTextMax = RTC_STATS_UPLOAD_MEM - 3;
// Characters in the upload URL without the closing NUL; the buffer in rtcStatsHttpRequest is one
// byte larger, 384.
constexpr u32 kUrlMax = 383;

// Declared early because the deflate state is defined near the end of the file, while
// rtcStatsUninit, which releases it, comes before that.
void DeflateFree();

struct tagRtcStatsParam {
    u32 uploadPeriodMs;
    u32 maxTrackNum;
    char serverAddr[RTC_STATS_SERVER_ADDR_MAX + 1];
    // 256 characters and the NUL. rtcStatsHttpRequest copies the value into a local buffer of the
    // same size, so the two sizes must change together.
    char authorization[257];
};

struct Repository {
    std::atomic<u32> count; /* written by the statistics thread only; rtcStatsKeptTrackNum reads it */
    char *tracks[RTC_STATS_MAX_TRACK_NUM]; /* oldest first */
};

struct {
    // Set by the thread once its queue takes messages, and cleared by rtcStatsUninit or by a
    // dispatch error. The dispatch loop runs as long as it is not 0, and rtcStatsMsgProc ignores
    // messages once it is.
    std::atomic<u32> isMsgThreadRunning{0};
    // Set on each way out of rtcStatsMainProcess, so rtcStatsMsgInit can stop waiting at once when
    // the thread fails early.
    std::atomic<u32> threadEnded{0};
    QOPA_PTHREAD_T thread;
    // True while there is a thread to join. It stays true when the thread ends by itself after a
    // dispatch error, which lets rtcStatsUninit still join it and free the rest.
    bool threadStarted = false;
} g_rtcStatsManager;

tagRtcStatsParam g_rtcStatsParam;
Repository *g_rtcStatsTrackInfo = nullptr;
// The two buffers hold one upload at a time: BuildBody writes the JSON here, the gzip step writes
// its result to g_rtcCompressedMem, and rtcStatsHttpRequest sends from there. Both live from
// rtcStatsTrackListInit to FreeRepository.
char *g_rtcUploadMem = nullptr;
u8 *g_rtcCompressedMem = nullptr;
QOPA_TIMER_H g_rtcStatsUploadTimer = nullptr;
/* Set once the placeholder host was reported, so a start says it once. */
std::atomic<bool> g_placeholderNoted{false};

// Guards the server address and the authorization, since rtcStatsSetServerAddr may write on
// another thread while an upload reads. The mutex is made on the first call, and the
// function-local statics make that happen once even with several callers.
QOPA_MUTEX_T *ParamLock()
{
    static QOPA_MUTEX_T lock;
    static bool ready = (QOPA_MutexInit(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}

void DropOldest(Repository *r)
{
    if (r->count == 0) {
        return;
    }
    QOPA_MemFreeZeroD(r->tracks[0]);
    // The pointers move down one place, so the list stays without gaps and oldest first. With 3
    // tracks, 2 pointers move to places 0 and 1, then the count becomes 2 and place 2 is cleared.
    // The move needs the old count, so the decrement comes after it.
    memmove(&r->tracks[0], &r->tracks[1], sizeof(char *) * (r->count - 1));
    r->tracks[--r->count] = nullptr;
}

// The number is taken by value, so a caller may pass the repository's own count to empty it
// although that count falls with each round. A number larger than the count just empties the list.
void DropFront(Repository *r, u32 n)
{
    for (u32 i = 0; i < n && r->count > 0; ++i) {
        DropOldest(r);
    }
}

/* Any one track record, aligned for its 64-bit fields. */
union AnyTrack {
    tagRtcTrackJoinRoom join;
    tagRtcTrackLeaveRoom leave;
    tagRtcTrackAudioEncStats audioEnc;
    tagRtcTrackAudioDecStats audioDec;
    tagRtcTrackVideoEncStats videoEnc;
    tagRtcTrackVideoDecStats videoDec;
};

size_t TrackSize(u32 kind)
{
    // The kind is the index, so the order of the sizes must follow the numeric values of the track
    // kinds. A kind beyond the table gives 0, which TrackText takes as a refusal.
    static const size_t kSizes[] = {sizeof(tagRtcTrackJoinRoom), sizeof(tagRtcTrackLeaveRoom),
                                    sizeof(tagRtcTrackAudioEncStats), sizeof(tagRtcTrackAudioDecStats),
                                    sizeof(tagRtcTrackVideoEncStats), sizeof(tagRtcTrackVideoDecStats)};
    return kind < sizeof(kSizes) / sizeof(kSizes[0]) ? kSizes[kind] : 0;
}

char *TrackText(u32 kind, const u8 *payload, u32 len)
{
    size_t size = TrackSize(kind);
    // A payload longer than its record is accepted and the rest ignored; a shorter one is refused,
    // because the copy below reads the full record size.
    if (size == 0 || payload == nullptr || len < size) {
        return nullptr;
    }
    /* The payload sits in the message block at an offset that suits no 64-bit
     * field: the record is read from an aligned copy. */
    AnyTrack *t = static_cast<AnyTrack *>(QOPA_MemMallocSetNull(sizeof(AnyTrack)));
    if (t == nullptr) {
        return nullptr;
    }
    memcpy(t, payload, size);
    char *text = nullptr;
    switch (kind) {
    case RTC_STATS_TRACK_JOIN_ROOM: text = rtcStatsAdaptJsonJoinRoom(&t->join); break;
    case RTC_STATS_TRACK_LEAVE_ROOM: text = rtcStatsAdaptJsonLeaveRoom(&t->leave); break;
    case RTC_STATS_TRACK_AUDIO_ENC: text = rtcStatsAdaptJsonAudioEncDotdata(&t->audioEnc); break;
    case RTC_STATS_TRACK_AUDIO_DEC: text = rtcStatsAdaptJsonAudioDecDotdata(&t->audioDec); break;
    case RTC_STATS_TRACK_VIDEO_ENC: text = rtcStatsAdaptJsonVideoEncDotdata(&t->videoEnc); break;
    // Kinds outside the size table have already been refused, so the default takes the one kind
    // left over. A new kind needs its own case here, an entry in TrackSize and a member in
    // AnyTrack.
    default: text = rtcStatsAdaptJsonVideoDecDotdata(&t->videoDec); break;
    }
    QOPA_MemFreeZeroD(t);
    return text;
}

u32 AddTrack(const tagRtcMsgView &v)
{
    RTC_LOG_DEBUG("eventType:%u", v.param1);
    if (v.param1 > RTC_STATS_TRACK_VIDEO_DEC) {
        RTC_LOG_ERR("data is null!");
        return 1;
    }
    /* The payload is a copy on the platform's block; a record shorter than its
     * kind is refused instead of read past its end. */
    char *text = TrackText(v.param1, v.payload, v.payloadLen);
    if (text == nullptr) {
        RTC_LOG_ERR("content is null! eventType:%u", v.param1);
        return 1;
    }
    // The thread takes messages before rtcStatsTrackListInit has made the repository. A track
    // arriving in that gap is refused, and its text must be freed here as on each later way out.
    Repository *r = g_rtcStatsTrackInfo;
    if (r == nullptr) {
        QOPA_MemFreeD(text);
        return 1;
    }
    size_t len = strlen(text);
    if (len > kTrackTextMax) {
        RTC_LOG_ERR("track too long for any upload (%u)", (u32)len);
        QOPA_MemFreeD(text);
        return 1;
    }
    // The repository keeps a copy of exactly the needed size; the adapter's text is freed as soon
    // as it is copied. The copy belongs to the repository until DropOldest frees it.
    char *copy = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        QOPA_MemFreeD(text);
        return 1;
    }
    memcpy(copy, text, len + 1);
    QOPA_MemFreeD(text);
    // A full repository gives up its oldest track for the new one. The drop comes only after the
    // copy was made, so a failed allocation costs the new track and not a kept one. It also frees
    // the last place, which keeps the write below inside the array.
    if (r->count >= RTC_STATS_MAX_TRACK_NUM) {
        RTC_LOG_WARN("max track num reached! track limit:%u, oldest dropped", RTC_STATS_MAX_TRACK_NUM);
        DropOldest(r);
    }
    r->tracks[r->count++] = copy;
    return 0;
}

/* Joins the first n tracks into the body buffer; false when they do not fit. */
bool BuildBody(const Repository *r, u32 n, u32 *bodyLen)
{
    memset(g_rtcUploadMem, 0, RTC_STATS_UPLOAD_MEM);
    u32 pos = 0;
    g_rtcUploadMem[pos++] = '[';
    // Tracks are already JSON objects and are joined as text into one array. Texts of 10 and 20
    // characters give 1 + 10 + 1 + 20 + 1 = 33 characters, and with the NUL they take 34 bytes.
    for (u32 i = 0; i < n; ++i) {
        size_t len = strlen(r->tracks[i]);
        /* room for this text, a comma or the closing bracket, and the NUL */
        if (pos + len + 2 > RTC_STATS_UPLOAD_MEM) {
            return false;
        }
        if (i > 0) {
            g_rtcUploadMem[pos++] = ',';
        }
        memcpy(g_rtcUploadMem + pos, r->tracks[i], len);
        pos += (u32)len;
    }
    // The check in the loop does not count the comma written after it, so the space for the
    // closing bracket and the NUL is tested once more here.
    if (pos + 2 > RTC_STATS_UPLOAD_MEM) {
        return false;
    }
    g_rtcUploadMem[pos++] = ']';
    g_rtcUploadMem[pos] = 0;
    *bodyLen = pos;
    return true;
}

/* How many of the oldest tracks fit one body. */
u32 FittingCount(const Repository *r, u32 limit)
{
    // Starts at 1 for the opening bracket. Each track then counts its text and one separator or
    // closing bracket, and the extra 1 in the test is the NUL. For texts of 10 and 20 characters
    // the second test sees 12 + 21 + 1 = 34, the same size that BuildBody needs.
    u32 pos = 1;
    u32 n = 0;
    for (; n < r->count && n < limit; ++n) {
        size_t len = strlen(r->tracks[n]) + 1;
        if (pos + len + 1 > RTC_STATS_UPLOAD_MEM) {
            break;
        }
        pos += (u32)len;
    }
    return n;
}

// Returns 0xFFFFFFFF when the request could not be put together and otherwise the transport's
// result. The HTTP status is separate and is written only after a send, so the caller sets it
// beforehand and must check both.
u32 rtcStatsHttpRequest(u32 compressedLen, u32 quick, u32 *status)
{
    char host[RTC_STATS_SERVER_ADDR_MAX + 1] = {0};
    char authorization[257] = {0};
    {
        // Address and token are copied out together under the lock, and the request then runs
        // without it. Holding it through the network call would block rtcStatsSetServerAddr for as
        // long as the server takes.
        YolLockGuard guard(ParamLock());
        (void)strcpy_s(host, sizeof(host), g_rtcStatsParam.serverAddr);
        (void)strcpy_s(authorization, sizeof(authorization), g_rtcStatsParam.authorization);
    }
    char url[kUrlMax + 1] = {0};
    if (snprintf_s(url, sizeof(url), kUrlMax, "https://%s/%s", host, RTC_STATS_UPLOAD_PATH) < 0) {
        RTC_LOG_ERR("snprintf_s url failed!");
        return 0xFFFFFFFFu;
    }
    tagST_HTTP_HEADER headers[2];
    memset(headers, 0, sizeof(headers));
    // Counts the headers really filled in: without a token "Content-Encoding" takes place 0 and
    // the count is 1, with one it takes place 1 and the count is 2.
    u32 headerNum = 0;
    if (authorization[0] != 0) {
        (void)strcpy_s(headers[headerNum].name, sizeof(headers[headerNum].name), "Authorization");
        if (strcpy_s(headers[headerNum].value, sizeof(headers[headerNum].value), authorization) != EOK) {
            RTC_LOG_ERR("snprintf_s token failed!");
            return 0xFFFFFFFFu;
        }
        ++headerNum;
    }
    (void)strcpy_s(headers[headerNum].name, sizeof(headers[headerNum].name), "Content-Encoding");
    (void)strcpy_s(headers[headerNum].value, sizeof(headers[headerNum].value), "gzip");
    ++headerNum;
    tagST_HTTP_TLS_INFO tls;
    memset(&tls, 0, sizeof(tls));
    tagST_HTTP_SYN_SEND send;
    memset(&send, 0, sizeof(send));
    send.req.url = url;
    send.req.method = HTTP_METHOD_POST;
    send.req.body = g_rtcCompressedMem;
    send.req.bodyLen = compressedLen;
    send.req.headers = headers;
    send.req.headerCount = headerNum;
    send.opt.tls = &tls;
    // Only a quick upload sets a connect timeout, of 1 second, so that an unreachable server does
    // not hold the statistics thread for long.
    if (quick != 0) {
        send.opt.connectTimeoutSec = 1;
        RTC_LOG_INFO("set tcp time out:%u", 1u);
    }
    /* The URL is logged; the token is not. */
    RTC_LOG_INFO("url:%s, body_len:%d, type:%d, headerNum:%d", url, (int)compressedLen, (int)quick, (int)headerNum);
    // The request points at url, headers and tls on this stack frame, so they must stay untouched
    // until the call returns. The status is read out before send is cleared below.
    u32 ret = RTC_HTTPTRANS_Synsend(&send);
    *status = send.status;
    QOPA_MemFreeZeroD(send.body);
    QOPA_MemFreeD(send.headers);
    (void)memset_s(headers, sizeof(headers), 0, sizeof(headers));
    (void)memset_s(&send, sizeof(send), 0, sizeof(send));
    RTC_LOG_INFO("ret:%d, response:%d", (int)ret, (int)*status);
    return ret;
}

/* Sends the oldest tracks in as many uploads as they need; stops at the first
 * failure and keeps what was not delivered. 0 when everything went out. */
u32 UploadKept(u32 quick)
{
    Repository *r = g_rtcStatsTrackInfo;
    u32 maxTrack = g_rtcStatsParam.maxTrackNum != 0 ? g_rtcStatsParam.maxTrackNum : RTC_STATS_MAX_TRACK_NUM;
    while (r->count > 0) {
        // At least 1, because AddTrack refuses a text that would not fit a body by itself and the
        // limit is not 0. Without that guarantee the loop could run on without removing anything.
        u32 n = FittingCount(r, maxTrack);
        if (n < r->count) {
            RTC_LOG_INFO("track num (%u) exceeds one upload, sending %u now", r->count.load(), n);
        }
        u32 compressed = 0;
        while (true) {
            u32 bodyLen = 0;
            if (!BuildBody(r, n, &bodyLen)) {
                RTC_LOG_ERR("http upload body overflow!");
                return 1;
            }
            RTC_LOG_DEBUG("before compressed, len:%u", bodyLen);
            memset(g_rtcCompressedMem, 0, RTC_STATS_COMPRESSED_MEM);
            compressed = RTC_STATS_COMPRESSED_MEM;
            if (rtcStatsGzipCompress(reinterpret_cast<const u8 *>(g_rtcUploadMem), bodyLen, g_rtcCompressedMem,
                                     &compressed) == 0) {
                break;
            }
            // When the gzip step fails, the batch is halved and built again: 5 tracks, then 2,
            // then 1. A single track that still fails is dropped, since it would otherwise stay at
            // the front and block the newer ones. The tracks cut off by halving stay in the
            // repository for the next round.
            if (n == 1) {
                RTC_LOG_ERR("rtcStatsGzipCompress failed! one track does not compress into an upload, dropped");
                DropFront(r, 1);
                n = 0;
                break;
            }
            n /= 2; /* split the batch */
        }
        // Reached after a single track was dropped; the outer loop then works out a new batch from
        // what is left.
        if (n == 0) {
            continue;
        }
        RTC_LOG_INFO("after compressed outputLen:%u", compressed);
        u32 status = 0;
        u32 ret = rtcStatsHttpRequest(compressed, quick, &status);
        // Only status 200 counts as delivered, so another success code such as 204 also keeps the
        // tracks. Batches sent earlier in this call are already removed and are not sent again.
        if (ret != 0 || status != 200) {
            if (ret != 0) {
                RTC_LOG_ERR("rtcStatsHttpRequest failed! ret:%d, response:%d", (int)ret, (int)status);
            } else {
                RTC_LOG_ERR("rtc stats upload failed, status code:%d", (int)status);
            }
            RTC_LOG_WARN("%u tracks kept for the next upload", r->count.load());
            return 1;
        }
        RTC_LOG_INFO("rtc stats upload success!");
        DropFront(r, n);
    }
    return 0;
}

u32 rtcStatsUploadUserTrack(u32 quick)
{
    RTC_LOG_INFO("rtcStatsUploadUserTrack called");
    // The timer is stopped for the length of the upload, so it does not post further upload
    // messages while this one runs. If it is missing or cannot be stopped, nothing is sent and the
    // tracks stay.
    if (g_rtcStatsUploadTimer == nullptr || QOPA_StopRelTimer(g_rtcStatsUploadTimer) != 0) {
        RTC_LOG_ERR("QOPA_StopRelTimer failed!");
        RTC_LOG_ERR("failed to stop upload timer!");
        return 1;
    }
    u32 result = 0;
    char host[RTC_STATS_SERVER_ADDR_MAX + 1] = {0};
    {
        YolLockGuard guard(ParamLock());
        (void)strcpy_s(host, sizeof(host), g_rtcStatsParam.serverAddr);
    }
    if (RtcCollectHostIsPlaceholder(host) != 0) {
        /* No upload can reach it: the tracks are dropped, said once per start. */
        if (!g_placeholderNoted.exchange(true)) {
            RTC_LOG_INFO("statistics host %s is the build's placeholder: no statistics are uploaded "
                         "(a deployment sets PARLEY_STATS_HOST, or the server names its ops_server)",
                         host);
        }
        if (g_rtcStatsTrackInfo != nullptr) {
            DropFront(g_rtcStatsTrackInfo, g_rtcStatsTrackInfo->count);
        }
    } else if (g_rtcStatsTrackInfo == nullptr || g_rtcStatsTrackInfo->count == 0) {
        RTC_LOG_WARN("no data need to upload!");
    } else {
        // A failed upload does not leave early: its result is kept until the timer runs again, so
        // the kept tracks get another try after the next period.
        result = UploadKept(quick);
    }
    /* The next timed upload comes one period after this one ended. */
    if (QOPA_StartRelTimer(g_rtcStatsUploadTimer, g_rtcStatsParam.uploadPeriodMs, 0) != 0) {
        RTC_LOG_ERR("QOPA_StartRelTimer failed!");
        RTC_LOG_ERR("failed to start upload timer!");
        return 1;
    }
    return result;
}

u32 rtcStatsMsgProc(tagMSG_S_Block *block)
{
    if (block == nullptr) {
        RTC_LOG_ERR("input param invalid!");
        return 1;
    }
    tagRtcMsgView view;
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        RTC_LOG_ERR("input param invalid!");
        return 1;
    }
    // Messages that arrive once the stop has begun are ignored and count as handled.
    // RTC_STATS_MSG_END ends here too, because rtcStatsUninit clears the flag before posting it.
    if (g_rtcStatsManager.isMsgThreadRunning.load() == 0) {
        RTC_LOG_WARN("stats main thread has exited already!");
        return 0;
    }
    u32 ret = 0;
    switch (view.msgId) {
    case RTC_STATS_MSG_ADD_TRACK: ret = AddTrack(view); break;
    case RTC_STATS_MSG_UPLOAD_TRACK: ret = rtcStatsUploadUserTrack(0); break;
    case RTC_STATS_MSG_QUICK_UPLOAD_TRACK: ret = rtcStatsUploadUserTrack(1); break;
    default:
        RTC_LOG_WARN("msgId(%d) is not within the processing scope.", (int)view.msgId);
        break;
    }
    if (ret != 0) {
        RTC_LOG_ERR("dispose msg:%d failed uiRet:0x%x", (int)view.msgId, ret);
    }
    return ret;
}

void *rtcStatsMainProcess(void *arg)
{
    (void)arg;
    (void)QOPA_PthreadSetName("rtcStatsMainThread");
    u32 ret = QOPA_MSG_Init(RTC_STATS_QUEUE, 0x10000, 128);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_MSG_Init failed uiRet:0x%x", ret);
        g_rtcStatsManager.threadEnded = 1;
        return nullptr;
    }
    ret = QOPA_MSG_RegisterMIDByName(RTC_STATS_QUEUE, 0, rtcStatsMsgProc);
    if (ret != 0) {
        (void)QOPA_MSG_DestroyByName(RTC_STATS_QUEUE);
        RTC_LOG_ERR("QOPA_MSG_RegisterMIDByName err(process) uiRet:0x%x", ret);
        g_rtcStatsManager.threadEnded = 1;
        return nullptr;
    }
    RTC_LOG_INFO("stats process msg register ok!");
    // Set only after the queue exists and the handler is registered, because rtcStatsMsgInit waits
    // for this flag before the start goes on to the timer that posts to the queue.
    g_rtcStatsManager.isMsgThreadRunning = 1;
    while (g_rtcStatsManager.isMsgThreadRunning.load() != 0) {
        ret = QOPA_MSG_GetAndDispatchByName(RTC_STATS_QUEUE, 0);
        // An empty queue is a normal result and the loop goes on. Other errors clear the flag,
        // which ends the loop and leads to the same cleanup as a regular stop.
        if (ret != 0 && ret != QOPA_MSG_NO_MSG) {
            g_rtcStatsManager.isMsgThreadRunning = 0;
            RTC_LOG_ERR("QOPA_MSG_GetAndDispatchByName fail uiRet:0x%x, Error code=%d", ret, (int)QOPA_GetLastErr());
        }
    }
    RTC_LOG_INFO("stats while loop break");
    ret = QOPA_MSG_UnRegMIDByName(RTC_STATS_QUEUE, 0);
    if (ret == 0) {
        RTC_LOG_INFO("QOPA_MSG_UnRegMIDByName ok(process)");
    } else {
        RTC_LOG_ERR("QOPA_MSG_UnRegMIDByName err(process) uiRet:0x%x", ret);
    }
    (void)QOPA_MSG_DestroyByName(RTC_STATS_QUEUE);
    g_rtcStatsManager.threadEnded = 1;
    return nullptr;
}

// Only posts a message, so the upload itself runs on the statistics thread, which owns the
// repository and the buffers. A failed post is not retried here; the repeating timer posts again
// after the next period.
void rtcStatsUploadUserTrackTimerFunc(QOPA_TIMER_H timer, uintptr_t param)
{
    (void)timer;
    (void)param;
    RTC_LOG_DEBUG("rtcStatsUploadUserTrackTimerFunc called");
    (void)RtcStatsMsgAsynSend(RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0, nullptr, 0);
}

u32 rtcStatsMsgInit()
{
    if (g_rtcStatsManager.isMsgThreadRunning.load() != 0) {
        RTC_LOG_ERR("rtc stats msg thread is already running!");
        return 1;
    }
    g_rtcStatsManager.threadEnded = 0;
    g_rtcStatsManager.threadStarted = false;
    int count = 0;
    // Waits up to 500 times 10 ms, about 5 seconds, for the message platform. Running out of time
    // is only logged; whether the start succeeds is decided by the thread's own queue setup below.
    while (QOPA_MSGP_IsRuning() == 0 && count < 500) {
        QOPA_SleepMs(10);
        ++count;
    }
    if (QOPA_MSGP_IsRuning() == 0) {
        RTC_LOG_ERR("qopa msg thread create failed!");
    }
    u32 ret = QOPA_PthreadCreate(&g_rtcStatsManager.thread, nullptr, rtcStatsMainProcess, nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadCreate rtc stats main thread failed! ret:0x%x", ret);
        return ret;
    }
    g_rtcStatsManager.threadStarted = true;
    count = 0;
    // Ends when the thread reports that it is running, when it has given up, or after about 5
    // seconds. Only the running flag counts as success afterwards.
    while (g_rtcStatsManager.isMsgThreadRunning.load() == 0 && g_rtcStatsManager.threadEnded.load() == 0 &&
           count < 500) {
        QOPA_SleepMs(10);
        ++count;
    }
    if (g_rtcStatsManager.isMsgThreadRunning.load() == 0) {
        /* Without its queue the module cannot work: the start fails. */
        RTC_LOG_ERR("rtc stats main msg thread init fail!");
        g_rtcStatsManager.isMsgThreadRunning = 0;
        (void)QOPA_MSG_DestroyByName(RTC_STATS_QUEUE);
        (void)QOPA_PthreadJoin(g_rtcStatsManager.thread, nullptr);
        g_rtcStatsManager.threadStarted = false;
        return 1;
    }
    RTC_LOG_INFO("rtc stats main tread created");
    return 0;
}

void rtcStatsParamInit()
{
    g_placeholderNoted.store(false);
    YolLockGuard guard(ParamLock());
    memset(&g_rtcStatsParam, 0, sizeof(g_rtcStatsParam));
    // The period must be set before rtcStatsUploadTimerInit runs, which starts the timer with it.
    g_rtcStatsParam.uploadPeriodMs = RTC_STATS_UPLOAD_PERIOD_MS;
    g_rtcStatsParam.maxTrackNum = RTC_STATS_MAX_TRACK_NUM;
    RtcCollectCfgLoad();
    (void)RtcCollectCfgGetStatsHost(g_rtcStatsParam.serverAddr, sizeof(g_rtcStatsParam.serverAddr));
    (void)RtcCollectCfgGetAuthorization(g_rtcStatsParam.authorization, sizeof(g_rtcStatsParam.authorization));
}

void FreeRepository()
{
    if (g_rtcStatsTrackInfo != nullptr) {
        // The texts are owned through the repository's pointers, so they are freed before the
        // struct. Each pointer is set to null after its block is freed, which makes a second call
        // harmless and lets a half finished rtcStatsTrackListInit use the same cleanup.
        DropFront(g_rtcStatsTrackInfo, g_rtcStatsTrackInfo->count);
        QOPA_MemFree(g_rtcStatsTrackInfo);
        g_rtcStatsTrackInfo = nullptr;
    } else {
        RTC_LOG_INFO("track list is already uninited!");
    }
    if (g_rtcUploadMem != nullptr) {
        QOPA_MemFreeZeroD(g_rtcUploadMem);
        g_rtcUploadMem = nullptr;
    } else {
        RTC_LOG_INFO("upload mem is already uninited!");
    }
    if (g_rtcCompressedMem != nullptr) {
        QOPA_MemFreeZeroD(g_rtcCompressedMem);
        g_rtcCompressedMem = nullptr;
    } else {
        RTC_LOG_INFO("upload compressed mem is already uninited!");
    }
}

u32 rtcStatsTrackListInit()
{
    if (g_rtcStatsTrackInfo != nullptr) {
        RTC_LOG_ERR("track list is already inited!");
        return 1;
    }
    // No constructor runs on this block, so the count's starting value of 0 has to come from the
    // zeroed memory.
    g_rtcStatsTrackInfo = static_cast<Repository *>(QOPA_MemMallocSetNull(sizeof(Repository)));
    g_rtcUploadMem = static_cast<char *>(QOPA_MemMallocSetNull(RTC_STATS_UPLOAD_MEM));
    g_rtcCompressedMem = static_cast<u8 *>(QOPA_MemMallocSetNull(RTC_STATS_COMPRESSED_MEM));
    if (g_rtcStatsTrackInfo == nullptr || g_rtcUploadMem == nullptr || g_rtcCompressedMem == nullptr) {
        RTC_LOG_ERR("QOPA_MemMalloc stats track list failed!");
        FreeRepository();
        return 1;
    }
    return 0;
}

u32 rtcStatsUploadTimerInit()
{
    if (g_rtcStatsUploadTimer != nullptr) {
        RTC_LOG_ERR("g_rtcStatsUploadTimer has been created already!");
        return 1;
    }
    g_rtcStatsUploadTimer = QOPA_CreateRelTimerM(rtcStatsUploadUserTrackTimerFunc, QOPA_TIMER_MODE_REPEAT,
                                                 (u32)__LINE__, __FILE__);
    if (g_rtcStatsUploadTimer == nullptr) {
        RTC_LOG_ERR("g_rtcStatsUploadTimer QOPA_CreateRelTimer failed!");
        return 1;
    }
    if (QOPA_StartRelTimer(g_rtcStatsUploadTimer, g_rtcStatsParam.uploadPeriodMs, 0) != 0) {
        RTC_LOG_ERR("QOPA_StartRelTimer failed!");
        return 1;
    }
    return 0;
}

} // namespace

extern "C" u32 rtcStatsInit(void)
{
    // The order matters: the queue must exist before the timer posts to it, and the parameters
    // must be set before the timer reads its period. The timer comes last, so its first message
    // finds the repository and both buffers ready.
    u32 ret = rtcStatsMsgInit();
    if (ret != 0) {
        RTC_LOG_ERR("rtcStatsMsgInit fail, ret:%u", ret);
        return ret;
    }
    rtcStatsParamInit();
    ret = rtcStatsTrackListInit();
    if (ret != 0) {
        RTC_LOG_ERR("rtcStatsTrackListInit fail, ret:%u", ret);
        return ret;
    }
    ret = rtcStatsUploadTimerInit();
    if (ret != 0) {
        RTC_LOG_ERR("rtcStatsUploadTimerInit failed!");
        return ret;
    }
    RTC_LOG_INFO("rtcStatsInit success!");
    return 0;
}

extern "C" u32 rtcStatsUninit(void)
{
    RTC_LOG_INFO("rtcStatsUninit begin!");
    // Refuses only when no thread runs and none is left to join, as after a finished stop. A
    // thread that ended by itself still passes, and a timer or buffer that was not made is only
    // logged further down.
    if (g_rtcStatsManager.isMsgThreadRunning.load() == 0 && !g_rtcStatsManager.threadStarted) {
        RTC_LOG_ERR("g_rtcStatsManager.isMsgThreadRunning is false");
        return 1;
    }
    // The timer goes first so that no new upload is posted while the thread stops.
    if (g_rtcStatsUploadTimer != nullptr) {
        if (QOPA_FreeRelTimer(g_rtcStatsUploadTimer) != 0) {
            RTC_LOG_ERR("timer stop failed iRet:%d", 1);
        }
        g_rtcStatsUploadTimer = nullptr;
        RTC_LOG_INFO("upload timer uninited success!");
    } else {
        RTC_LOG_ERR("g_rtcStatsUploadTimer has been uninited already!");
    }
    // The flag is cleared before the message is posted, so once the loop has dispatched it, its
    // next test sees 0 and the thread leaves.
    g_rtcStatsManager.isMsgThreadRunning = 0;
    (void)RtcStatsMsgAsynSend(RTC_STATS_MSG_END, 0, 0, 0, nullptr, 0);
    if (g_rtcStatsManager.threadStarted) {
        u32 ret = QOPA_PthreadJoin(g_rtcStatsManager.thread, nullptr);
        g_rtcStatsManager.threadStarted = false;
        // If the join fails, the function returns before the repository and the buffers are freed,
        // because the thread might still use them.
        if (ret != 0) {
            RTC_LOG_ERR("QOPA_PthreadJoin mainThread fail:0x%x", ret);
            return ret;
        }
    }
    RTC_LOG_INFO("rtc stats mainThread stop ok!");
    // Tracks still kept at this point are dropped and not uploaded.
    FreeRepository();
    DeflateFree();
    {
        YolLockGuard guard(ParamLock());
        (void)memset_s(&g_rtcStatsParam, sizeof(g_rtcStatsParam), 0, sizeof(g_rtcStatsParam));
    }
    RTC_LOG_INFO("rtcStatsUninit ok!");
    return 0;
}

// The new address is used from the next upload on. It should be set after rtcStatsInit, because
// rtcStatsParamInit clears the parameters and fills them from the configuration.
extern "C" u32 rtcStatsSetServerAddr(const char *addr, u32 len)
{
    if (addr == nullptr || len == 0) {
        RTC_LOG_ERR("input addr is null or len is zero!");
        return 1;
    }
    // The address may end at a NUL or at len, so the caller needs no NUL: "abcdef" with a len of 3
    // stores "abc". The field is cleared before the copy and is one byte larger than the longest
    // address, which supplies the closing NUL.
    size_t n = strnlen(addr, len);
    if (n > RTC_STATS_SERVER_ADDR_MAX) {
        RTC_LOG_ERR("strcpy_s server addr failed! ret:0x%x", (u32)ESNOSPC);
        return 1;
    }
    YolLockGuard guard(ParamLock());
    (void)memset_s(g_rtcStatsParam.serverAddr, sizeof(g_rtcStatsParam.serverAddr), 0, sizeof(g_rtcStatsParam.serverAddr));
    memcpy(g_rtcStatsParam.serverAddr, addr, n);
    RTC_LOG_INFO("stats server addr set successfully!");
    return 0;
}

// 0 stands both for an empty repository and for one that has not been made or is already freed.
extern "C" u32 rtcStatsKeptTrackNum(void)
{
    /* Read through the thread's queue order: a message posted before this
     * call has been handled once the queue is empty. */
    return g_rtcStatsTrackInfo != nullptr ? g_rtcStatsTrackInfo->count.load() : 0;
}

namespace {

/* The deflate state of the uploads (about 270 kB in blocks of 64 kB) is made
 * once and reset for each body. Made and freed every upload period, its
 * blocks no longer fitted the holes the tracks kept meanwhile had left, and
 * the statistics thread's heap grew a little every minute of a call. */
QOPA_MUTEX_T *DeflateLock()
{
    static QOPA_MUTEX_T lock;
    static bool ready = (QOPA_MutexInit(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}
z_stream g_deflate;
// Tells whether g_deflate holds an initialised state. Both are used only under DeflateLock, so
// compressing and freeing cannot overlap.
bool g_deflateReady = false;

/* Frees the kept deflate state (statistics stop). */
void DeflateFree()
{
    YolLockGuard guard(DeflateLock());
    if (g_deflateReady) {
        (void)deflateEnd(&g_deflate);
        g_deflateReady = false;
    }
}

}  // namespace

// outLen carries the size of out on the way in and the gzip length on the way out; on failure it
// keeps its old value. Empty input is allowed, even with a null pointer, and gives a valid gzip
// stream with no content.
extern "C" u32 rtcStatsGzipCompress(const u8 *in, u32 inLen, u8 *out, u32 *outLen)
{
    if (out == nullptr || outLen == nullptr || (in == nullptr && inLen != 0)) {
        RTC_LOG_ERR("invalid input param!");
        return 1;
    }
    YolLockGuard guard(DeflateLock());
    z_stream &s = g_deflate;
    int ret = Z_OK;
    if (g_deflateReady) {
        // The reset keeps the allocated memory and the settings but starts a new stream with its
        // totals at 0. It also clears up after an earlier call that failed half way through a
        // body.
        ret = deflateReset(&s);
    } else {
        memset(&s, 0, sizeof(s));
        // In zlib, 31 is a window of 15 bits plus 16, which selects the gzip wrapper that the
        // "Content-Encoding" header promises. If the setup fails, g_deflateReady stays false and
        // the next call tries the setup again.
        ret = deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        g_deflateReady = ret == Z_OK;
    }
    if (ret != Z_OK) {
        RTC_LOG_ERR("gzip deflate Z_NO_FLUSH error! ret:0x%x", (u32)ret);
        return 1;
    }
    s.next_in = const_cast<Bytef *>(in);
    s.avail_in = inLen;
    s.next_out = out;
    s.avail_out = *outLen;
    while (s.avail_in != 0) {
        // Input is left but the output is full, for example 100 bytes written of 100. This counts
        // as a failure, which UploadKept answers by halving the batch.
        if (s.total_out >= *outLen) {
            RTC_LOG_ERR("gzip cStream.avail_in:%u", s.avail_in);
            return 1;
        }
        ret = deflate(&s, Z_NO_FLUSH);
        if (ret != Z_OK) {
            RTC_LOG_ERR("gzip deflate Z_NO_FLUSH error! ret:0x%x", (u32)ret);
            return 1;
        }
    }
    // Z_OK means the stream is not finished yet. With no output space left zlib returns
    // Z_BUF_ERROR on the next call, so the loop ends and the result is refused below.
    while ((ret = deflate(&s, Z_FINISH)) == Z_OK) {
    }
    if (ret != Z_STREAM_END) {
        RTC_LOG_ERR("gzip deflate Z_FINISH error! ret:0x%x", (u32)ret);
        return 1;
    }
    *outLen = (u32)s.total_out;
    return 0;
}

// The stream is local, so this needs no lock and shares nothing with the compressor. outLen works
// the same way: size of out on entry, decompressed length on success.
extern "C" u32 rtcStatsGzipDecompress(const u8 *in, u32 inLen, u8 *out, u32 *outLen)
{
    if (in == nullptr || out == nullptr || outLen == nullptr) {
        RTC_LOG_ERR("invalid input param!");
        return 1;
    }
    z_stream s;
    memset(&s, 0, sizeof(s));
    int ret = inflateInit2(&s, 31);
    if (ret != Z_OK) {
        RTC_LOG_ERR("inflateInit2 failed! ret:0x%x", (u32)ret);
        return 1;
    }
    s.next_in = const_cast<Bytef *>(in);
    s.avail_in = inLen;
    s.next_out = out;
    s.avail_out = *outLen;
    // One call must do it all: the whole gzip stream has to be in the input and the whole result
    // has to fit in out. Cut-off input or a short buffer does not reach Z_STREAM_END and fails.
    ret = inflate(&s, Z_FINISH);
    if (ret != Z_STREAM_END) {
        RTC_LOG_ERR("inflate failed! ret:0x%x", (u32)ret);
        (void)inflateEnd(&s);
        return 1;
    }
    *outLen = (u32)s.total_out;
    if (inflateEnd(&s) != Z_OK) {
        RTC_LOG_ERR("inflateEnd failed! ret:0x%x", 0u);
        return 1;
    }
    return 0;
}
