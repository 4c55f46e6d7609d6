/* Zip writer over minizip: create an archive, add files under their bare
 * names (deflated), close it. */
#ifndef ZIP_INTERFACE_H
#define ZIP_INTERFACE_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef void *YOL_ZIP_HANDLE;
typedef void (*PFN_YOL_ZIP_LOG)(const char *text);

/* append 0 creates a new archive; the path must contain ".zip". 0 or 1. */
u32 yol_zip_open(const char *path, u32 append, YOL_ZIP_HANDLE *out);
/* Adds one regular file; 0 on success, 1 or a negative minizip result. */
s32 yol_zip_add(YOL_ZIP_HANDLE zip, const char *path);
s32 yol_zip_close(YOL_ZIP_HANDLE zip);
void yol_zip_reg_log(PFN_YOL_ZIP_LOG fn);

YOL_EXTERN_C_END

#endif
