/* Loads the media library as the client library does and calls every export
 * through its C prototype. Exits 0 when every answer is the documented one. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <time.h>
#include <stdio.h>
#include <string.h>

#include "zeb_media_types.h"

/* Runs a loaded media library through one whole life from plain C: look-up of its exports, calls
   before initialisation, one session with an audio stream, capability queries and settings, then
   teardown. The function pointer types below give the looked-up addresses their signatures; the
   compiler cannot compare these with the library, so a changed export needs its type changed here
   as well. The calls depend on their order, since many expected answers follow from the state left
   by earlier ones. Failures are counted rather than ending the run, and the count decides the exit
   code. */
typedef unsigned (*FN_Init)(const _MediaInit *);
typedef unsigned (*FN_Void)(void);
typedef unsigned (*FN_SetLog)(const _tagMediaFullLogInfo *);
typedef unsigned (*FN_SetCb)(PFN_MEDIA_NOTIFY_CB, void *);
typedef unsigned (*FN_Create)(unsigned *);
typedef unsigned (*FN_Id)(unsigned);
typedef unsigned (*FN_Open)(unsigned, const tagMEDIA_STREAM_PARAMS *);
typedef unsigned (*FN_Update)(unsigned, tagMEDIA_S_SVC_STREAM *);
typedef unsigned (*FN_Type)(unsigned, _MEDIA_STREAM_TYPE_E);
typedef unsigned (*FN_Recv)(unsigned, _tagRtcMediaPktType, const char *, unsigned);
typedef unsigned (*FN_GetA)(_AudioCapsInfo *);
typedef unsigned (*FN_SetA)(const _AudioCaps *);
typedef unsigned (*FN_GetV)(_VideoCapsInfo *);
typedef unsigned (*FN_SetV)(const _VideoCaps *);
typedef unsigned (*FN_Release)(void *, unsigned);
typedef unsigned (*FN_Android)(void *, void *);

static int g_failures;
static int g_events;

/* Evaluates the call once, so it is fit for calls that change state. A mismatch is printed and
   counted, and the run goes on. Both sides are compared as unsigned, which is why failure is
   written 0xFFFFFFFFu. */
#define CHECK(expr, want)                                                                  \
    do {                                                                                   \
        unsigned got_ = (expr);                                                            \
        if (got_ != (unsigned)(want)) {                                                    \
            fprintf(stderr, "%s: got %u, want %u\n", #expr, got_, (unsigned)(want));       \
            ++g_failures;                                                                  \
        }                                                                                  \
    } while (0)

/* Counts a missing name and still returns, so one run lists every export that is absent. */
static void *Sym(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (p == NULL) {
        fprintf(stderr, "missing export %s\n", name);
        ++g_failures;
    }
    return p;
}

static void OnEvent(void *instance, _tagRtcMediaCallBackParams *p)
{
    (void)instance;
    (void)p;
    ++g_events;
}

/* Sends nothing and returns the length it was given. */
static int SendPkt(u32 sid, _tagRtcMediaPktType type, const char *data, u32 len)
{
    (void)sid;
    (void)type;
    (void)data;
    return (int)len;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s libZEB_Media.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes unresolved symbols fail here rather than at a later call. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    FN_Init init = (FN_Init)Sym(lib, "MEDIA_Init");
    FN_Void uninit = (FN_Void)Sym(lib, "MEDIA_Uninit");
    FN_SetLog setLog = (FN_SetLog)Sym(lib, "MEDIA_SetMediaLog");
    FN_SetCb setCb = (FN_SetCb)Sym(lib, "MEDIA_SetCallback");
    FN_Create create = (FN_Create)Sym(lib, "MEDIA_CreateSession");
    FN_Id del = (FN_Id)Sym(lib, "MEDIA_DeleteSession");
    FN_Open open = (FN_Open)Sym(lib, "MEDIA_OpenStream");
    FN_Update update = (FN_Update)Sym(lib, "MEDIA_UpdateStream");
    FN_Type close = (FN_Type)Sym(lib, "MEDIA_CloseStream");
    FN_Type closed = (FN_Type)Sym(lib, "MEDIA_IsStreamClosed");
    FN_Recv recv = (FN_Recv)Sym(lib, "MEDIA_RecvPacket");
    FN_GetA getA = (FN_GetA)Sym(lib, "MEDIA_GetAudioCaps");
    FN_SetA setA = (FN_SetA)Sym(lib, "MEDIA_SetAudioCaps");
    FN_GetV getV = (FN_GetV)Sym(lib, "MEDIA_GetVideoCaps");
    FN_SetV setV = (FN_SetV)Sym(lib, "MEDIA_SetVideoCaps");
    FN_Release release = (FN_Release)Sym(lib, "MEDIA_ReleaseMem");
    FN_Android android = (FN_Android)Sym(lib, "MEDIA_SetAndroidObjects");
    /* Has to come before the first call, because a missing export left a null pointer. */
    if (g_failures != 0) {
        return 1;
    }
    /* Internal helpers stay hidden. */
    if (dlsym(lib, "MediaLogSwitch") != NULL) {
        fprintf(stderr, "MediaLogSwitch is exported\n");
        ++g_failures;
    }

    _tagMediaFullLogInfo log;
    memset(&log, 0, sizeof(log));
    CHECK(setLog(&log), 0);
    /* The library is not initialised yet, and 2 is the answer for that state; the last create gets
       it too, with a valid pointer. */
    CHECK(create(NULL), 2);
    CHECK(uninit(), 0xFFFFFFFFu);
    CHECK(init(NULL), 3);
    _MediaInit mi;
    memset(&mi, 0, sizeof(mi));
    mi.uiLoadAudio = 1;
    mi.uiLoadVideo = 1;
    CHECK(init(&mi), 0);
    /* A second init succeeds but is not counted: the single uninit at the end is enough to make
       create answer 2 again. */
    CHECK(init(&mi), 0);
    CHECK(setCb(OnEvent, &g_events), 0);

    unsigned sid = 0;
    CHECK(create(&sid), 0);
    /* The first id is 1, so sid + 1, 77 and 99 below name sessions that do not exist. */
    CHECK(sid, 1);
    tagMEDIA_STREAM_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    p.pfnSendPkt = SendPkt;
    p.u.stAudio.uiSsrcFirst = 100;
    p.u.stAudio.uiSsrcLast = 103;
    CHECK(open(sid, &p), 0);
    CHECK(open(sid + 1, &p), 0xFFFFFFFFu);
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down;
    memset(&down, 0, sizeof(down));
    down.uiCount = 1;
    down.auiSsrc[0] = 200;
    tagMEDIA_S_SVC_STREAM s;
    s.uiDirection = MEDIA_STREAM_DIR_DOWN;
    s.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    s.pvList = &down;
    CHECK(update(sid, &s), 0);
    /* A bare 12-byte RTP header: 0x80 is version 2, and the last four bytes are the big-endian
       SSRC, 200, matching the down-stream entry set above. */
    char rtp[12] = {(char)0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (char)200};
    CHECK(recv(sid, RTC_MEDIA_PKT_AUDIO_RTP, rtp, sizeof(rtp)), 0);
    CHECK(recv(77, RTC_MEDIA_PKT_AUDIO_RTP, rtp, sizeof(rtp)), 0xFFFFFFFFu);
    CHECK(close(sid, MEDIA_STREAM_TYPE_AUDIO), 0);
    /* Closing may finish after the call returns, so this polls up to 500 times with 2 ms sleeps,
       about one second. The check after it tells a finished close from a timeout. */
    for (int i = 0; i < 500 && closed(sid, MEDIA_STREAM_TYPE_AUDIO) == 0; ++i) {
        struct timespec ts = {0, 2000000};
        nanosleep(&ts, NULL);
    }
    CHECK(closed(sid, MEDIA_STREAM_TYPE_AUDIO), 1);
    /* An unknown session counts as closed, whereas receiving for it fails. */
    CHECK(closed(77, MEDIA_STREAM_TYPE_VIDEO), 1);

    _AudioCapsInfo ai;
    memset(&ai, 0, sizeof(ai));
    ai.uiTopMask = 0x1 | 0x40;
    ai.uiDeviceMask = 0x3;
    CHECK(getA(&ai), 0);
    CHECK(release(&ai, ENUM_FREE_AUDIO_CAPS), 0);
    /* Release must also clear the caller's pointer; the comparison yields 1 when it has. */
    CHECK(ai.pstCodecs == NULL, 1);
    _AudioCaps ac;
    memset(&ac, 0, sizeof(ac));
    ac.uiTopMask = 0x10;
    ac.uiVolumeMask = 0x1;
    ac.ucMicVolume = 40;
    /* The session id is still 0 from the memset and is accepted, although the only session is 1;
       the unknown id 99 is refused. */
    CHECK(setA(&ac), 0);
    ac.uiSessionId = 99;
    CHECK(setA(&ac), 0xFFFFFFFFu);

    _VideoCapsInfo vi;
    memset(&vi, 0, sizeof(vi));
    CHECK(getV(&vi), 0);
    CHECK(release(&vi, ENUM_FREE_VIDEO_CAPS), 0);
    _VideoCaps vc;
    memset(&vc, 0, sizeof(vc));
    vc.uiSessionId = sid;
    vc.uiMask = 0x1;
    vc.stCapture.uiMask = 0x4;
    CHECK(setV(&vc), 0);
    vc.uiSessionId = 99;
    CHECK(setV(&vc), 0xFFFFFFFFu);
    /* The first 3 is the kind of memory asked for, the second the expected answer, which a null
       record gets as well. */
    CHECK(release(&vi, 3), 3);
    CHECK(release(NULL, 1), 3);
    CHECK(android(NULL, NULL), 0);

    CHECK(del(sid), 0);
    /* Deleting a session that is already gone still answers 0. */
    CHECK(del(sid), 0);
    CHECK(uninit(), 0);
    CHECK(create(&sid), 2);
    /* Kept loaded, as the client library keeps it for the process. */
    if (g_failures != 0) {
        fprintf(stderr, "%d failures\n", g_failures);
        return 1;
    }
    printf("all exports answered as documented\n");
    return 0;
}
