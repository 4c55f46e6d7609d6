// Media log parameters and the engines' log switch.
#ifndef MEDIA_LOG_H
#define MEDIA_LOG_H

#include "media_global.h"

// Applies the host's log parameters; 0, or 0xFFFFFFFF when the file fails to
// open. Only under the global lock.
u32 MediaApplyLogParams(const _tagMediaFullLogInfo *info);

// File name the media log uses for a directory text (tests and the banner).
void MediaLogBuildDir(const char *path, char *out, size_t outSize);

#endif
