/* Fixed-width names used across both libraries and the platform layers. */
#ifndef YOL_TYPES_H
#define YOL_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#ifdef __cplusplus
#define YOL_EXTERN_C_BEGIN extern "C" {
#define YOL_EXTERN_C_END }
#else
#define YOL_EXTERN_C_BEGIN
#define YOL_EXTERN_C_END
#endif

#define YOL_OK 0u

#endif
