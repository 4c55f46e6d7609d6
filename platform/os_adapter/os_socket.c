/* Sockets over the BSD calls; every wait goes through poll. */
#define _GNU_SOURCE
#include "yol_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

/* Thin layer over the BSD socket calls that checks arguments before entering the kernel. Failures
   are reported in three ways: status codes, an errno value as the result, or -1 with errno set, so
   check which one a function uses. Sending, receiving and polling restart after a signal;
   connecting and binding do not. No process-wide state is kept, so set-up and tear-down just
   succeed. */
u32 QOPA_InitSocket(void)
{
    return YOL_OK;
}

u32 QOPA_DInitSocket(void)
{
    return YOL_OK;
}

s32 QOPA_Socket(s32 family, s32 type, s32 protocol)
{
    /* The close-on-exec flag is set at creation, so no other thread can fork and exec between the
       two steps and leak the descriptor. */
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? QOPA_INVALID_SOCKET : fd;
}

u32 QOPA_CloseSocket(s32 fd)
{
    if (fd < 0) {
        return QOPA_ERR_PARAM;
    }
    /* a close interrupted by a signal has still released the descriptor */
    if (close(fd) != 0 && errno != EINTR) {
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

/* Returns 0 or the errno value itself. A non-blocking socket typically gives EINPROGRESS; wait for
   writability, then read the outcome with QOPA_GetSockError. */
s32 QOPA_Connect(s32 fd, const struct sockaddr *addr, u32 addrLen)
{
    if (fd < 0 || addr == NULL) {
        return EINVAL;
    }
    if (connect(fd, addr, (socklen_t)addrLen) == 0) {
        return 0;
    }
    /* A failure must never come back as 0, which means connected. */
    return errno == 0 ? EINVAL : errno;
}

u32 QOPA_Bind(s32 fd, const struct sockaddr *addr, u32 addrLen)
{
    if (fd < 0 || addr == NULL) {
        return QOPA_ERR_PARAM;
    }
    return bind(fd, addr, (socklen_t)addrLen) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

u32 QOPA_IoctlSocket(s32 fd, u32 cmd, u32 *arg)
{
    if (fd < 0 || arg == NULL || cmd != QOPA_FIONBIO) {
        return QOPA_ERR_PARAM;
    }
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) {
        return QOPA_ERR_FAIL;
    }
    /* Only the O_NONBLOCK bit changes; the other status flags are read first and written back. */
    fl = (*arg != 0) ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

s32 QOPA_SendTo(s32 fd, const void *buf, u32 len, const struct sockaddr *to, u32 toLen)
{
    if (fd < 0 || (buf == NULL && len > 0)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        /* MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error instead of a SIGPIPE
           that could end the process. */
        n = sendto(fd, buf, len, MSG_NOSIGNAL, to, to != NULL ? (socklen_t)toLen : 0);
    } while (n < 0 && errno == EINTR);
    return (s32)n;
}

s32 QOPA_RecvFrom(s32 fd, void *buf, u32 len, struct sockaddr *from, u32 *fromLen)
{
    if (fd < 0 || (buf == NULL && len > 0) || (from != NULL && fromLen == NULL)) {
        errno = EINVAL;
        return -1;
    }
    /* The length goes through a local, so the caller's value changes only after a successful
       receive. */
    socklen_t sl = (from != NULL) ? (socklen_t)*fromLen : 0;
    ssize_t n;
    do {
        n = recvfrom(fd, buf, len, 0, from, from != NULL ? &sl : NULL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && from != NULL) {
        *fromLen = (u32)sl;
    }
    return (s32)n;
}

s32 QOPA_PollOne(s32 fd, s16 events, s16 *revents, s32 timeoutMs)
{
    if (revents != NULL) {
        *revents = 0;
    }
    /* poll would ignore a negative descriptor and sit out the timeout, so it is refused here. */
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    struct pollfd p = {fd, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    /* POLLERR, POLLHUP and POLLNVAL can appear here even when not requested. */
    if (rc > 0 && revents != NULL) {
        *revents = p.revents;
    }
    return rc;
}

s32 QOPA_PollPair(s32 fd0, s32 fd1, s16 events, s16 *revents0, s16 *revents1, s32 timeoutMs)
{
    struct pollfd p[2] = {{fd0, events, 0}, {fd1, events, 0}};
    int rc;
    if (revents0 != NULL) {
        *revents0 = 0;
    }
    if (revents1 != NULL) {
        *revents1 = 0;
    }
    /* poll skips a negative descriptor */
    do {
        rc = poll(p, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc > 0) {
        if (revents0 != NULL) {
            *revents0 = p[0].revents;
        }
        if (revents1 != NULL) {
            *revents1 = p[1].revents;
        }
    }
    return rc;
}

u32 QOPA_SetSockOpt(s32 fd, s32 level, s32 name, const void *value, u32 len)
{
    if (fd < 0 || value == NULL) {
        return QOPA_ERR_PARAM;
    }
    /* A failed call returns the errno value, not a QOPA code. */
    return setsockopt(fd, level, name, value, (socklen_t)len) == 0 ? 0u : (u32)errno;
}

s32 QOPA_GetSockError(s32 fd)
{
    int err = 0;
    socklen_t len = sizeof(err);
    /* Reading SO_ERROR also clears it, so a second call does not repeat the same error. */
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return errno;
    }
    return err;
}

s32 QOPA_InetPton(s32 family, const char *text, void *addr)
{
    if (text == NULL || addr == NULL) {
        return 0;
    }
    /* Malformed text and an unsupported family (-1 from inet_pton) both become 0. */
    return inet_pton(family, text, addr) == 1 ? 1 : 0;
}

const char *QOPA_InetNtop(s32 family, const void *addr, char *buf, u32 size)
{
    if (addr == NULL || buf == NULL || size == 0) {
        return NULL;
    }
    const char *r = inet_ntop(family, addr, buf, (socklen_t)size);
    if (r == NULL) {
        buf[0] = '\0';
    }
    return r;
}
