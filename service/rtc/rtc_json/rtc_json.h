/* RtcJson: the client library's JSON tree, parser and printers.
 *
 * Ownership: a tree owns all its nodes, texts and keys. A node handed to an
 * add function belongs to the parent from then on. Texts returned by the
 * printers are new heap texts, released by the caller with QOPA_MemFreeD.
 *
 * Limits: nesting deeper than RTC_JSON_MAX_DEPTH levels fails the parse and
 * the print; an integer text whose magnitude does not fit a signed 64-bit
 * value fails the parse. Numbers are read and printed the same way whatever
 * the process locale is.
 *
 * One tree is used by one thread at a time; the codec keeps no global state. */
#ifndef RTC_JSON_H
#define RTC_JSON_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef enum {
    RTC_JSON_FALSE = 0,
    RTC_JSON_TRUE = 1,
    RTC_JSON_NULL = 2,
    RTC_JSON_INT = 3,    /* intValue, "%d" */
    RTC_JSON_LONG = 4,   /* longValue, "%ld" */
    RTC_JSON_FLOAT = 5,  /* floatValue, "%.1f" */
    RTC_JSON_STRING = 6, /* textValue */
    RTC_JSON_ARRAY = 7,
    RTC_JSON_OBJECT = 8,
} RTC_JSON_TYPE_E;

/* Deepest accepted nesting of arrays and objects (the root container is 1). */
#define RTC_JSON_MAX_DEPTH 128

/* One heap node, zero-filled when made. Type and value fields may be written
 * directly (there are no constructors for true, false and null). */
typedef struct RtcJson {
    struct RtcJson *next;       /* following sibling, NULL at the end */
    struct RtcJson *prev;       /* preceding sibling, NULL for a first child and a root */
    struct RtcJson *firstChild; /* first child of an array or object */
    u32 type;                   /* RTC_JSON_TYPE_E */
    char *textValue;            /* heap text of a string node */
    s32 intValue;               /* int node; the parser sets 0 for false, 1 for true */
    s64 longValue;              /* long node */
    float floatValue;           /* float node (single precision) */
    char *memberKey;            /* heap key of an object member, NULL otherwise */
} RtcJson;

/* Parses the NUL-terminated text. NULL on a NULL text, a syntax error, too
 * deep nesting, an integer beyond 64 bits or an allocation failure (the
 * partial tree is released). Text after the first complete value is not read.
 * Numbers: [-]digits '.' digits is a float (no exponents); other numbers are
 * ints, or longs from a magnitude of 2^31. \uXXXX escapes become UTF-8 (a
 * lone surrogate U+FFFD; \u0000 fails the parse). */
RtcJson *RtcJsonParse(const char *text);
/* Same, for a text of len bytes that need not be NUL-terminated; never reads
 * past len (a NUL byte before len ends the text). */
RtcJson *RtcJsonParseWithLength(const char *text, u32 len);

/* New heap text of the tree, formatted (TABs and line feeds) or compact. */
char *RtcJsonPrint(const RtcJson *node);
char *RtcJsonPrintNoFmt(const RtcJson *node);
/* Prints into buf (size bytes, NUL included); formatted != 0 for the
 * formatted layout. 0 on success; 1 on a NULL argument, a print failure or a
 * text that does not fit, with buf emptied (first byte 0) when size > 0. */
u32 RtcJsonPrintToBuffer(const RtcJson *node, char *buf, u32 size, u32 formatted);

/* Releases the node, its whole descendant tree and every sibling after it
 * through next; string values are zero-filled first. NULL does nothing.
 * Pass only a root (from RtcJsonParse or a create function) or a node that
 * was never added to a parent: a node with a preceding sibling (prev set) is
 * refused and logged, since freeing it would leave its parent's list dangling.
 * A first child cannot be told from a root, so never pass one. */
void RtcJsonFreeItem(RtcJson *node);

RtcJson *RtcJsonCreateNumber(s32 value);
RtcJson *RtcJsonCreateLongNumber(s64 value);
RtcJson *RtcJsonCreateFloatNumber(float value);
/* Heap copy of text; NULL text gives NULL. A failed copy leaves the node
 * without text. */
RtcJson *RtcJsonCreateString(const char *text);
RtcJson *RtcJsonCreateArray(void);
RtcJson *RtcJsonCreateObject(void);

/* Appends item as the last element. A NULL array or item adds nothing (the
 * caller keeps the item). */
void RtcJsonAddItemToArray(RtcJson *array, RtcJson *item);
/* Gives item a heap copy of key (an old key is released) and appends it as
 * the last member; duplicate keys are kept. With any argument NULL, or when
 * the key copy fails, nothing is done and the caller keeps the item. */
void RtcJsonAddItemToObject(RtcJson *object, const char *key, RtcJson *item);

/* Number of children of an array or object; 0 for NULL. */
s32 RtcJsonGetArraySize(const RtcJson *node);
/* index-th child from 0 (a negative index gives the first); NULL past the end. */
RtcJson *RtcJsonGetArrayItem(const RtcJson *node, s32 index);
RtcJson *RtcJsonGetArrayNextItem(const RtcJson *node);
/* First member whose key equals key ignoring ASCII letter case, else NULL. */
RtcJson *RtcJsonGetObjectItem(const RtcJson *object, const char *key);

YOL_EXTERN_C_END

#endif
