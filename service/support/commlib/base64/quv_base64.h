/* Base64 of the SRTP key material and the HTTP client.
 *
 * The encoder writes the RFC 4648 alphabet with '=' padding. The decoder also
 * takes '-' for '+' and '_' for '/', and skips '=', CR and LF wherever they
 * stand; any other character outside the alphabet fails the decode. The
 * decoder never reads past the given length.
 *
 * Buffers are released (zero-filled first) with QUV_BASE64Free. */
#ifndef QUV_BASE64_H
#define QUV_BASE64_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Encodes len bytes into a new NUL-terminated text in *out. Returns the
 * number of characters (a multiple of 4); 0 with *out NULL for a NULL input,
 * a length <= 0 or an allocation failure. */
s32 QUV_BASE64Encode(const void *in, s32 len, char **out);

/* Decodes len characters of text into a new buffer in *out, with a NUL after
 * the bytes. Returns the number of bytes; 0 with *out NULL for a NULL text, a
 * length <= 0, a character outside the alphabet or an allocation failure. */
s32 QUV_BASE64Decode(const char *text, s32 len, u8 **out);

/* ppBuf: address of the pointer (char * or u8 *) an encode or decode stored.
 * Releases the buffer and sets the pointer to NULL; NULL or a NULL pointer
 * does nothing. */
void QUV_BASE64Free(void *ppBuf);

YOL_EXTERN_C_END

#endif
