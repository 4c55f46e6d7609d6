// The boundary around each exported MEDIA_ function body: an exception from
// anywhere below (allocation included) becomes the function's failure code
// and a log line; nothing is thrown to the caller.
#ifndef MEDIA_BOUNDARY_H
#define MEDIA_BOUNDARY_H

#include <exception>
#include <new>

#include "media_global.h"

inline unsigned MediaApiFailed(const char *func, const char *what, unsigned code)
{
    MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "exception (%s), returns 0x%x", what != nullptr ? what : "", code);
    return code;
}

#define MEDIA_API_BOUNDARY_BEGIN try {
#define MEDIA_API_BOUNDARY_END(code)                                 \
    }                                                                \
    catch (const std::bad_alloc &) {                                 \
        return MediaApiFailed(__func__, "no memory", (code));        \
    }                                                                \
    catch (const std::exception &e) {                                \
        return MediaApiFailed(__func__, e.what(), (code));           \
    }                                                                \
    catch (...) {                                                    \
        return MediaApiFailed(__func__, "unknown", (code));          \
    }

#endif
