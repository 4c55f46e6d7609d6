/* Sample host: joins one room through the public interface of libparley,
 * prints every notification as one line, and leaves after a given time or on
 * Ctrl-C. Exit status 0 when the room was joined and left, 1 when the join did
 * not succeed, 2 for a bad command line.
 *
 * With --video it gives the library a local view for its own camera's preview
 * and a window for the first other member and, every few seconds, reports what
 * each shows (frames, size, the frame counter the test pattern carries) and
 * what the speaker plays (the strongest tone and its level). The windows and
 * the speaker are the synthetic ones of the platform layers; looking at them
 * goes through their inspection calls, as a person would look at the screen. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zlib.h>

#include "xq_rtc.h"
#include "zeb_audio.h"
#include "zeb_video.h"

static volatile sig_atomic_t g_stop;
/* Set by the library's notification thread, read by the main loop. */
static atomic_int g_joined;
static atomic_int g_left;
static atomic_int g_failed;
static const char *g_tag = "host";

/* The member whose video this host shows: set by the notification thread,
 * acted on by the main loop. */
static pthread_mutex_t g_remoteLock = PTHREAD_MUTEX_INITIALIZER;
static char g_remoteUser[RTC_ID_LEN];
static int g_remoteChanged;
/* The window the library draws the remote video into: an object of ours. */
struct SampleWindow {
    char name[32];
};
static struct SampleWindow g_window = {"sample-window"};
/* The local view: the library previews this host's own camera in it. */
static struct SampleWindow g_selfWindow = {"sample-self-view"};

static void OnSignal(int sig)
{
    (void)sig;
    g_stop = 1;
}

static const char *StateName(uint32_t s)
{
    static const char *names[] = {"idle", "connecting", "connected", "reconnecting", "failed"};
    return s < sizeof(names) / sizeof(names[0]) ? names[s] : "unknown";
}

static void Line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* One output line, tagged with the user; stdio keeps lines of the
 * notification thread and the main thread whole. */
static void Line(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    printf("[%s] %s\n", g_tag, text);
    fflush(stdout);
}

/* The first other member seen becomes the one shown; its leave clears it. */
static void RemoteSeen(const char *userId, int present)
{
    pthread_mutex_lock(&g_remoteLock);
    if (present && g_remoteUser[0] == '\0') {
        snprintf(g_remoteUser, sizeof(g_remoteUser), "%s", userId);
        g_remoteChanged = 1;
    } else if (!present && strcmp(g_remoteUser, userId) == 0) {
        g_remoteUser[0] = '\0';
        g_remoteChanged = 1;
    }
    pthread_mutex_unlock(&g_remoteLock);
}

static void OnNotify(uint32_t id, uint32_t p1, uint32_t p2, const void *payload)
{
    switch (id) {
    case RTC_NOTIFY_ERROR: {
        const tagRtcErrorInfo *e = payload;
        Line("error code=%d message=\"%s\"", e ? e->code : 0, e ? e->message : "");
        break;
    }
    case RTC_NOTIFY_JOIN_ROOM_SUCCESS: {
        const tagRtcJoinSuccessInfo *j = payload;
        g_joined = 1;
        Line("joined room=%s user=%s", j ? j->roomId : "", j ? j->userId : "");
        break;
    }
    case RTC_NOTIFY_LEAVE_ROOM: {
        const tagRtcLeaveRoomNotifyInfo *l = payload;
        g_left = 1;
        Line("left room=%s user=%s", l ? l->roomId : "", l ? l->userId : "");
        break;
    }
    case RTC_NOTIFY_USER_JOINED: {
        const tagRtcUserJoinedInfo *u = payload;
        Line("user-joined room=%s user=%s name=\"%s\"", u ? u->roomId : "", u ? u->userId : "",
             u ? u->userName : "");
        if (u != NULL) {
            RemoteSeen(u->userId, 1);
        }
        break;
    }
    case RTC_NOTIFY_USER_OFFLINE: {
        const tagRtcUserOfflineInfo *u = payload;
        Line("user-offline room=%s user=%s view=%p", u ? u->roomId : "", u ? u->userId : "", u ? u->view : NULL);
        if (u != NULL) {
            RemoteSeen(u->userId, 0);
        }
        break;
    }
    case RTC_NOTIFY_FIRST_REMOTE_VIDEO_DECODED: {
        const tagRtcFirstVideoDecodedInfo *v = payload;
        Line("first-video room=%s user=%s size=%ux%u", v ? v->roomId : "", v ? v->userId : "", v ? v->width : 0,
             v ? v->height : 0);
        break;
    }
    case RTC_NOTIFY_CONN_STATE_CHANGE: {
        const tagRtcConnStateInfo *c = payload;
        uint32_t state = c ? c->state : p1;
        if (state == 4) {
            g_failed = 1;
        }
        Line("connection state=%u(%s) reason=%u text=\"%s\"", state, StateName(state), c ? c->reason : p2,
             c ? c->text : "");
        break;
    }
    case RTC_NOTIFY_DEVICE_CHANGE: {
        const tagRtcDeviceChangeInfo *d = payload;
        Line("device type=%u state=%u id=\"%s\"", d ? d->deviceType : 0, d ? d->state : 0, d ? d->deviceId : "");
        break;
    }
    case RTC_NOTIFY_AUDIO_VOLUME_CHANGE: {
        const tagRtcVolumeChangeInfo *v = payload;
        Line("volume type=%u volume=%u muted=%u", v ? v->deviceType : 0, v ? v->volume : 0, v ? v->muted : 0);
        break;
    }
    case RTC_NOTIFY_LOG_UPLOAD_RESULT:
        Line("log-upload result=%u", p1);
        break;
    case RTC_NOTIFY_LOG_UPLOAD_PROGRESS:
        Line("log-upload progress=%u%%", p1);
        break;
    case RTC_NOTIFY_AGREED_STREAM_AVAILABLE: {
        const tagRtcAgreedStreamInfo *s = payload;
        Line("stream-available room=%s user=%s type=%u", s ? s->roomId : "", s ? s->userId : "",
             s ? s->streamType : 0);
        break;
    }
    default:
        Line("notify id=%u param1=%u param2=%u", id, p1, p2);
        break;
    }
}

static void Usage(void)
{
    fprintf(stderr,
            "usage: sample_host --server ADDRESS --room ROOM --user USER [--name NAME]\n"
            "                   [--role join|publish|play] [--video] [--tls] [--srtp]\n"
            "                   [--seconds N] [--app APPID] [--signature TEXT] [--log-dir DIR]\n"
            "                   [--tone HZ] [--image-dir DIR] [--report-ms MS]\n");
}

static void Put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

/* One PNG chunk: length, type, data, CRC of type and data. */
static int PngChunk(FILE *f, const char *type, const unsigned char *data, uint32_t len)
{
    unsigned char head[8];
    Put32(head, len);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (len > 0) {
        crc = crc32(crc, data, len); /* a null buffer would restart the CRC */
    }
    unsigned char tail[4];
    Put32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (len == 0 || fwrite(data, 1, len, f) == len) && fwrite(tail, 1, 4, f) == 4;
}

/* Writes a frame (BGR24, bottom row first) as an 8-bit RGB PNG; the file is
 * replaced whole, so a reader never sees half an image. */
static int WritePng(const char *path, const unsigned char *bgr, uint32_t w, uint32_t h)
{
    char part[700];
    snprintf(part, sizeof(part), "%s.part", path);
    size_t stride = (size_t)w * 3 + 1;
    size_t rawLen = stride * h;
    unsigned char *raw = malloc(rawLen);
    uLongf packedLen = compressBound((uLong)rawLen);
    unsigned char *packed = malloc(packedLen);
    int ok = raw != NULL && packed != NULL;
    for (uint32_t y = 0; ok && y < h; y++) {
        const unsigned char *src = bgr + (size_t)(h - 1 - y) * w * 3;
        unsigned char *dst = raw + y * stride;
        dst[0] = 0; /* no filter */
        for (uint32_t x = 0; x < w; x++) {
            dst[1 + x * 3] = src[x * 3 + 2];
            dst[2 + x * 3] = src[x * 3 + 1];
            dst[3 + x * 3] = src[x * 3];
        }
    }
    ok = ok && compress2(packed, &packedLen, raw, (uLong)rawLen, 6) == Z_OK;
    FILE *f = ok ? fopen(part, "wb") : NULL;
    if (f != NULL) {
        static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        unsigned char ihdr[13];
        Put32(ihdr, w);
        Put32(ihdr + 4, h);
        ihdr[8] = 8;  /* bits per sample */
        ihdr[9] = 2;  /* RGB */
        ihdr[10] = 0; /* deflate */
        ihdr[11] = 0; /* adaptive filters */
        ihdr[12] = 0; /* no interlace */
        ok = fwrite(sig, 1, 8, f) == 8 && PngChunk(f, "IHDR", ihdr, 13) &&
             PngChunk(f, "IDAT", packed, (uint32_t)packedLen) && PngChunk(f, "IEND", NULL, 0);
        ok = fclose(f) == 0 && ok;
        ok = ok && rename(part, path) == 0;
        if (!ok) {
            remove(part);
        }
    } else {
        ok = 0;
    }
    free(raw);
    free(packed);
    return ok;
}

/* Main loop: the window follows the member to show. */
static void FollowRemote(void)
{
    char user[RTC_ID_LEN];
    pthread_mutex_lock(&g_remoteLock);
    int changed = g_remoteChanged;
    g_remoteChanged = 0;
    snprintf(user, sizeof(user), "%s", g_remoteUser);
    pthread_mutex_unlock(&g_remoteLock);
    if (!changed || user[0] == '\0') {
        return;
    }
    tagRtcRemoteViewInfo view;
    memset(&view, 0, sizeof(view));
    view.view = &g_window;
    view.streamType = 1;
    snprintf(view.userId, sizeof(view.userId), "%s", user);
    uint32_t rc = XQ_RTC_SetupRemoteView(&view);
    Line("showing video of user=%s rc=%u", user, rc);
}

/* What a window shows: its frames, the last frame's size and the frame
 * counter its test pattern carries; the frame is written to imagePath when
 * one is given. 0 when the window shows nothing yet. */
struct WindowLook {
    uint32_t frames, width, height, counter;
    int haveCounter;
    char image[600];
};

static int LookAt(void *window, const char *imagePath, struct WindowLook *look)
{
    void *render = NULL;
    ZEB_V_DFX_RENDER_INFO info;
    memset(&info, 0, sizeof(info));
    memset(look, 0, sizeof(*look));
    if (ZEB_V_DFX_FindRenderByWindow(window, &render) != 0 || ZEB_V_DFX_GetRenderInfo(render, &info) != 0 ||
        info.uiFrames == 0) {
        return 0;
    }
    look->frames = info.uiFrames;
    look->width = info.uiWidth;
    look->height = info.uiHeight;
    size_t len = (size_t)info.uiWidth * info.uiHeight * 3;
    unsigned char *buf = len > 0 ? malloc(len) : NULL;
    _ZEB_V_FRAME frame;
    memset(&frame, 0, sizeof(frame));
    if (buf != NULL && ZEB_V_DFX_GetRenderFrame(render, &frame, buf, (u32)len) == 0) {
        look->haveCounter = ZEB_V_DFX_ReadPatternCounter(buf, frame.uiWidth, frame.uiHeight, &look->counter) == 0;
        if (imagePath != NULL) {
            snprintf(look->image, sizeof(look->image), "%s", imagePath);
            if (!WritePng(imagePath, buf, frame.uiWidth, frame.uiHeight)) {
                snprintf(look->image, sizeof(look->image), "(not written)");
            }
        }
    }
    free(buf);
    return 1;
}

/* What the windows show (with video) and the speaker plays, a line each. */
static void ReportMedia(int video, int selfView, const char *imageDir, const char *self)
{
    char user[RTC_ID_LEN];
    char path[600];
    struct WindowLook look;
    pthread_mutex_lock(&g_remoteLock);
    snprintf(user, sizeof(user), "%s", g_remoteUser);
    pthread_mutex_unlock(&g_remoteLock);
    if (!video) {
        user[0] = '\0';
    }
    if (user[0] != '\0') {
        snprintf(path, sizeof(path), "%s/%s-sees-%s.png", imageDir != NULL ? imageDir : "", self, user);
        if (LookAt(&g_window, imageDir != NULL ? path : NULL, &look)) {
            Line("video from=%s frames=%u size=%ux%u counter=%s%u image=%s", user, look.frames, look.width,
                 look.height, look.haveCounter ? "" : "?", look.counter, look.image[0] != '\0' ? look.image : "-");
        } else {
            Line("video from=%s frames=0", user);
        }
    }
    if (selfView) {
        snprintf(path, sizeof(path), "%s/%s-self.png", imageDir != NULL ? imageDir : "", self);
        if (LookAt(&g_selfWindow, imageDir != NULL ? path : NULL, &look)) {
            Line("self-view frames=%u size=%ux%u counter=%s%u image=%s", look.frames, look.width, look.height,
                 look.haveCounter ? "" : "?", look.counter, look.image[0] != '\0' ? look.image : "-");
        } else {
            Line("self-view frames=0");
        }
    }
    ZEB_TEST_SINK_STRU sink;
    memset(&sink, 0, sizeof(sink));
    if (ZEB_TestGetOutputSink(NULL, &sink) == 0) {
        Line("audio heard=%uHz level=%u played=%llu", sink.uiDominantHz, sink.uiLevel,
             (unsigned long long)sink.ulFrames);
    }
}

static void Copy(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

/* Milliseconds of the given clock. */
static long ClockMs(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void SleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

int main(int argc, char **argv)
{
    const char *server = NULL;
    const char *app = "sample-app";
    const char *logDir = NULL;
    const char *imageDir = NULL;
    int tls = 0;
    int srtp = 0;
    long seconds = 10;
    long reportMs = 2000;
    long toneHz = 0;
    tagRtcJoinRoomInfo join;
    memset(&join, 0, sizeof(join));
    Copy(join.signature, sizeof(join.signature), "sample-signature");
    join.ctime = (uint32_t)time(NULL);
    join.role = RTC_ROLE_JOIN;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0) {
            Usage();
            return 0;
        } else if (strcmp(a, "--video") == 0) {
            join.mediaType = 1;
        } else if (strcmp(a, "--tls") == 0) {
            tls = 1;
        } else if (strcmp(a, "--srtp") == 0) {
            srtp = 1;
        } else if (v == NULL) {
            Usage();
            return 2;
        } else if (strcmp(a, "--server") == 0) {
            server = v, i++;
        } else if (strcmp(a, "--room") == 0) {
            Copy(join.roomId, sizeof(join.roomId), v), i++;
        } else if (strcmp(a, "--user") == 0) {
            Copy(join.userId, sizeof(join.userId), v), i++;
        } else if (strcmp(a, "--name") == 0) {
            Copy(join.userName, sizeof(join.userName), v), i++;
        } else if (strcmp(a, "--signature") == 0) {
            Copy(join.signature, sizeof(join.signature), v), i++;
        } else if (strcmp(a, "--app") == 0) {
            app = v, i++;
        } else if (strcmp(a, "--log-dir") == 0) {
            logDir = v, i++;
        } else if (strcmp(a, "--tone") == 0) {
            toneHz = strtol(v, NULL, 10), i++;
        } else if (strcmp(a, "--image-dir") == 0) {
            imageDir = v, i++;
        } else if (strcmp(a, "--report-ms") == 0) {
            reportMs = strtol(v, NULL, 10), i++;
        } else if (strcmp(a, "--seconds") == 0) {
            seconds = strtol(v, NULL, 10), i++;
        } else if (strcmp(a, "--role") == 0) {
            join.role = strcmp(v, "publish") == 0 ? RTC_ROLE_PUBLISH : strcmp(v, "play") == 0 ? RTC_ROLE_PLAY : RTC_ROLE_JOIN;
            i++;
        } else {
            Usage();
            return 2;
        }
    }
    if (server == NULL || join.roomId[0] == '\0' || join.userId[0] == '\0' || toneHz < 0 || toneHz > 20000 ||
        reportMs < 100) {
        Usage();
        return 2;
    }
    if (join.userName[0] == '\0') {
        Copy(join.userName, sizeof(join.userName), join.userId);
    }
    g_tag = join.userId;

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    if (logDir != NULL) {
        tagRtcLogInfo log;
        memset(&log, 0, sizeof(log));
        log.level = 2;
        Copy(log.logPath, sizeof(log.logPath), logDir);
        (void)XQ_RTC_SetLogParam(1, &log);
    }
    uint32_t rc = XQ_RTC_Init(server, app, OnNotify);
    if (rc != 0) {
        Line("init failed: %u", rc);
        return 1;
    }
    (void)XQ_RTC_EnableTls((uint32_t)tls);
    (void)XQ_RTC_EnableSrtp((uint32_t)srtp);
    /* A player sends no video: only the others get a preview. */
    int selfView = join.mediaType != 0 && join.role != RTC_ROLE_PLAY;
    if (selfView) {
        tagRtcLocalViewInfo local;
        memset(&local, 0, sizeof(local));
        local.view = &g_selfWindow;
        local.viewMode = 1;
        uint32_t vr = XQ_RTC_SetupLocalView(&local);
        Line("self view rc=%u", vr);
    }
    Line("joining room=%s as %s role=%u video=%u server=%s tls=%d srtp=%d", join.roomId, join.userId, join.role,
         join.mediaType, server, tls, srtp);
    rc = XQ_RTC_JoinRoom(&join);
    if (rc != 0) {
        Line("join request refused: %u", rc);
    }
    /* Runs until the time is up, Ctrl-C, a failed connection or a leave the
     * server caused. The microphone's tone is set once the audio engine runs. */
    int toneSet = toneHz == 0;
    /* What the call costs this process: CPU time per second in the room. */
    long cpuAtJoin = -1, wallAtJoin = 0;
    for (long waited = 0; rc == 0 && !g_stop && !g_failed && !g_left && waited < seconds * 1000; waited += 100) {
        SleepMs(100);
        if (cpuAtJoin < 0 && g_joined) {
            cpuAtJoin = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
            wallAtJoin = ClockMs(CLOCK_MONOTONIC);
        }
        if (!toneSet && g_joined && ZEB_TestSetInputTone(NULL, (u32)toneHz) == 0) {
            toneSet = 1;
            Line("microphone tone=%ldHz", toneHz);
        }
        if (join.mediaType != 0) {
            FollowRemote();
        }
        if (g_joined && (waited + 100) % reportMs == 0) {
            ReportMedia(join.mediaType != 0, selfView, imageDir, join.userId);
        }
    }
    if (cpuAtJoin >= 0) {
        long wall = ClockMs(CLOCK_MONOTONIC) - wallAtJoin;
        long cpu = ClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpuAtJoin;
        Line("cpu ms-per-second=%ld over=%lds", wall > 0 ? cpu * 1000 / wall : 0, wall / 1000);
    }
    if (rc == 0 && !g_left) {
        Line("leaving");
        uint32_t lr = XQ_RTC_LeaveRoom();
        if (lr != 0) {
            Line("leave refused: %u", lr);
        }
        for (int i = 0; lr == 0 && !g_left && i < 50; i++) {
            SleepMs(100);
        }
    }
    (void)XQ_RTC_UnInit();
    Line("done joined=%d", (int)g_joined);
    return g_joined ? 0 : 1;
}
