/* Helpers the OS adapter shares with the other platform layers; not part of
 * the host's view. */
#ifndef YOL_OS_INTERNAL_H
#define YOL_OS_INTERNAL_H

#include "yol_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A condition variable whose timed waits run on CLOCK_MONOTONIC. */
void yol_os_cond_init_mono(pthread_cond_t *c);

/* The CLOCK_MONOTONIC time ms milliseconds from now, for timed waits. */
void yol_os_deadline_after(struct timespec *dl, u32 ms);

#ifdef __cplusplus
}
#endif

#endif
