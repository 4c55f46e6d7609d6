/* A first host: joins room "demo" on the server named on the command line
 * (add --tls for its TLS port) and leaves again. Exit status 0 when both the
 * join and the leave were reported. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "xq_rtc.h"

static atomic_int joined, left;

/* Runs on the library's notification thread. */
static void on_notify(uint32_t id, uint32_t param1, uint32_t param2, const void *payload)
{
    (void)param1, (void)param2;
    if (id == RTC_NOTIFY_CONN_STATE_CHANGE) {
        const tagRtcConnStateInfo *s = payload;
        printf("connection state %u: %s\n", s->state, s->text);
    }
    if (id == RTC_NOTIFY_JOIN_ROOM_SUCCESS) atomic_store(&joined, 1);
    if (id == RTC_NOTIFY_LEAVE_ROOM) atomic_store(&left, 1);
}

/* Waits up to tenths * 100 ms for the flag. */
static void wait_for(atomic_int *flag, int tenths)
{
    struct timespec t = {0, 100 * 1000 * 1000};
    while (tenths-- > 0 && !atomic_load(flag)) nanosleep(&t, NULL);
}

int main(int argc, char **argv)
{
    tagRtcJoinRoomInfo join;
    if (argc < 2) {
        fprintf(stderr, "usage: %s SERVER [--tls]\n", argv[0]);
        return 2;
    }
    printf("parley %s\n", XQ_RTC_GetVersion());
    if (XQ_RTC_Init(argv[1], "demo-app", on_notify) != 0) return 1;
    XQ_RTC_EnableTls(argc > 2 && strcmp(argv[2], "--tls") == 0);
    memset(&join, 0, sizeof(join));
    snprintf(join.roomId, sizeof(join.roomId), "%s", "demo");
    snprintf(join.userId, sizeof(join.userId), "%s", "first");
    snprintf(join.userName, sizeof(join.userName), "%s", "First host");
    snprintf(join.signature, sizeof(join.signature), "%s", "demo-signature");
    join.role = RTC_ROLE_JOIN; /* mediaType 0: audio only */
    XQ_RTC_JoinRoom(&join);
    wait_for(&joined, 150);
    XQ_RTC_LeaveRoom();
    wait_for(&left, 50);
    XQ_RTC_UnInit();
    printf("%s\n", atomic_load(&joined) && atomic_load(&left) ? "joined and left" : "FAILED");
    return atomic_load(&joined) && atomic_load(&left) ? 0 : 1;
}
