/* Log lines of the strategy: the media log. */
#ifndef STRATEGY_LOG_H
#define STRATEGY_LOG_H

#include "media_global.h"
#include "yol_types.h"

#define STRATEGY_LOG_ERR 0u
#define STRATEGY_LOG_WARN 1u
#define STRATEGY_LOG_INFO 2u
#define STRATEGY_LOG_TRACE 3u

#define STRATEGY_LOG(level, ...) MEDIA_LOG((level), __VA_ARGS__)
#define STRATEGY_LOG_IN(func, level, ...) MEDIA_LOG_IN((func), (level), __VA_ARGS__)

#endif
