/* Host view objects: opaque handles that the host passes as render views. On
 * this platform they are counted in a table so that every retain can be
 * matched with its release. The table is one per process, so the layer is a
 * shared library; its symbols carry the platform's prefix (yol_objc_*), which
 * keeps them apart from an object runtime a host may load. */
#ifndef OBJC_SHIM_H
#define OBJC_SHIM_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Retains the object once more and returns it; null stays null. */
void *objc_retain(void *obj) __asm__("yol_objc_retain");
/* Releases it once; an object with no retains left is dropped from the table. */
void objc_release(void *obj) __asm__("yol_objc_release");
/* Retains currently held for the object (0 when unknown). */
u32 objc_retain_count(void *obj) __asm__("yol_objc_retain_count");
/* Objects with at least one retain. */
u32 objc_live_objects(void) __asm__("yol_objc_live_objects");

YOL_EXTERN_C_END

#endif
