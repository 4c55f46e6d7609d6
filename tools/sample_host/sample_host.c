/* Sample host: joins one room through the public interface of libparley only,
 * prints every notification as one line, and leaves after a given time or on
 * Ctrl-C. Exit status 0 when the room was joined and left, 1 when the join did
 * not succeed, 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xq_rtc.h"

static volatile sig_atomic_t g_stop;
static volatile sig_atomic_t g_joined;
static volatile sig_atomic_t g_left;
static volatile sig_atomic_t g_failed;
static const char *g_tag = "host";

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
        break;
    }
    case RTC_NOTIFY_USER_OFFLINE: {
        const tagRtcUserOfflineInfo *u = payload;
        Line("user-offline room=%s user=%s view=%p", u ? u->roomId : "", u ? u->userId : "", u ? u->view : NULL);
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
            "                   [--seconds N] [--app APPID] [--signature TEXT] [--log-dir DIR]\n");
}

static void Copy(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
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
    int tls = 0;
    int srtp = 0;
    long seconds = 10;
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
    if (server == NULL || join.roomId[0] == '\0' || join.userId[0] == '\0') {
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
    Line("joining room=%s as %s role=%u video=%u server=%s tls=%d srtp=%d", join.roomId, join.userId, join.role,
         join.mediaType, server, tls, srtp);
    rc = XQ_RTC_JoinRoom(&join);
    if (rc != 0) {
        Line("join request refused: %u", rc);
    }
    /* Runs until the time is up, Ctrl-C, a failed connection or a leave the
     * server caused. */
    for (long waited = 0; rc == 0 && !g_stop && !g_failed && !g_left && waited < seconds * 1000; waited += 100) {
        SleepMs(100);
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
