/* The boundary around each exported XQ_RTC_ function body: an exception from
 * anywhere below (allocation included) becomes the function's failure code
 * and a log line; nothing is thrown to the host. */
#ifndef RTC_API_BOUNDARY_H
#define RTC_API_BOUNDARY_H

#include <exception>
#include <new>

#include "rtc_debug.h"
#include "xq_rtc.h"

inline u32 RtcApiFailed(const char *func, const char *what, u32 code)
{
    RTC_LOG_ERR("%s: exception (%s), returns %u", func, what != nullptr ? what : "", code);
    return code;
}

#define RTC_API_BOUNDARY_BEGIN try {
#define RTC_API_BOUNDARY_END                                                   \
    }                                                                          \
    catch (const std::bad_alloc &) {                                           \
        return RtcApiFailed(__func__, "no memory", RTC_ERR_NO_MEMORY);         \
    }                                                                          \
    catch (const std::exception &e) {                                          \
        return RtcApiFailed(__func__, e.what(), RTC_ERR_SYSTEM);               \
    }                                                                          \
    catch (...) {                                                              \
        return RtcApiFailed(__func__, "unknown", RTC_ERR_SYSTEM);              \
    }

#endif
