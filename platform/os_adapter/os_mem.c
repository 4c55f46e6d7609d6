/* Tagged heap: each block is preceded by a header with its size and the place
 * that allocated it, so leaks can be traced and releases can zero-fill. */
#include "yol_os.h"

#include <stdalign.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#define QOPA_MEM_MAGIC 0x514D454Du /* "QMEM" */
#define QOPA_MEM_DEAD 0x44454144u

typedef struct QOPA_MEM_HDR {
    u32 magic;
    u32 line;
    size_t size;
    const char *file;
    alignas(max_align_t) unsigned char data[];
} QOPA_MEM_HDR;

static atomic_uint_least64_t g_liveBlocks;
static _Atomic(PFN_QOPA_MEM_FAIL_HOOK) g_failHook;

void QOPA_MemSetFailHook(PFN_QOPA_MEM_FAIL_HOOK hook)
{
    atomic_store(&g_failHook, hook);
}

static QOPA_MEM_HDR *hdr_of(const void *p)
{
    return (QOPA_MEM_HDR *)((uintptr_t)p - offsetof(QOPA_MEM_HDR, data));
}

void *QOPA_MemMallocD(size_t size, const char *file, u32 line)
{
    if (size == 0 || size > SIZE_MAX - sizeof(QOPA_MEM_HDR)) {
        return NULL;
    }
    PFN_QOPA_MEM_FAIL_HOOK hook = atomic_load(&g_failHook);
    if (hook != NULL && hook(size, file, line) != 0) {
        return NULL;
    }
    QOPA_MEM_HDR *h = (QOPA_MEM_HDR *)malloc(sizeof(QOPA_MEM_HDR) + size);
    if (h == NULL) {
        return NULL;
    }
    h->magic = QOPA_MEM_MAGIC;
    h->line = line;
    h->size = size;
    h->file = file;
    atomic_fetch_add(&g_liveBlocks, 1);
    return h->data;
}

void *QOPA_MemMallocSetNullD(size_t size, const char *file, u32 line)
{
    void *p = QOPA_MemMallocD(size, file, line);
    if (p != NULL) {
        memset(p, 0, size);
    }
    return p;
}

static void mem_release(void *p, int zero)
{
    if (p == NULL) {
        return;
    }
    QOPA_MEM_HDR *h = hdr_of(p);
    if (h->magic != QOPA_MEM_MAGIC) {
        /* not ours or released twice: leave it alone rather than corrupt the heap */
        return;
    }
    if (zero) {
        /* a fill the compiler may not drop as a dead store, at memset speed */
        explicit_bzero(h->data, h->size);
    }
    h->magic = QOPA_MEM_DEAD;
    atomic_fetch_sub(&g_liveBlocks, 1);
    free(h);
}

void QOPA_MemFreeD(void *p)
{
    mem_release(p, 0);
}

void QOPA_MemFreeZeroD(void *p)
{
    mem_release(p, 1);
}

size_t QOPA_MemSize(const void *p)
{
    if (p == NULL) {
        return 0;
    }
    const QOPA_MEM_HDR *h = hdr_of(p);
    return h->magic == QOPA_MEM_MAGIC ? h->size : 0;
}

u64 QOPA_MemLiveCount(void)
{
    return (u64)atomic_load(&g_liveBlocks);
}
