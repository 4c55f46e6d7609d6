/* View handles: a small table of retain counts over opaque pointers. */
#include "objc_shim.h"

#include <pthread.h>
#include <stdlib.h>

/* Counts references to opaque pointers in one growing array, searched linearly under a single
   mutex. The first retain adds an entry, further ones raise its count, and the release that
   reaches zero removes it. The objects themselves are never dereferenced or freed. */
typedef struct ObjcEntry {
    void *obj;
    u32 count;
} ObjcEntry;

static pthread_mutex_t g_objcLock = PTHREAD_MUTEX_INITIALIZER;
static ObjcEntry *g_entries;
static u32 g_used;
static u32 g_cap;

static ObjcEntry *find_locked(void *obj)
{
    for (u32 i = 0; i < g_used; i++) {
        if (g_entries[i].obj == obj) {
            return &g_entries[i];
        }
    }
    return NULL;
}

/* Returns obj in every case, so calls can be nested in expressions. */
void *objc_retain(void *obj)
{
    if (obj == NULL) {
        return NULL;
    }
    pthread_mutex_lock(&g_objcLock);
    ObjcEntry *e = find_locked(obj);
    if (e != NULL) {
        e->count++;
    } else {
        if (g_used == g_cap) {
            /* Capacity goes 0, 16, 32, so the 17th object triggers the second growth. */
            u32 cap = g_cap == 0 ? 16 : g_cap * 2;
            ObjcEntry *n = (ObjcEntry *)realloc(g_entries, cap * sizeof(*n));
            if (n == NULL) {
                /* not counted; the caller still gets its object back */
                pthread_mutex_unlock(&g_objcLock);
                return obj;
            }
            g_entries = n;
            g_cap = cap;
        }
        g_entries[g_used].obj = obj;
        g_entries[g_used].count = 1;
        g_used++;
    }
    pthread_mutex_unlock(&g_objcLock);
    return obj;
}

void objc_release(void *obj)
{
    if (obj == NULL) {
        return;
    }
    pthread_mutex_lock(&g_objcLock);
    ObjcEntry *e = find_locked(obj);
    /* An untracked object is ignored. The last entry moves into the gap, so order and entry
       pointers don't survive a release. */
    if (e != NULL && --e->count == 0) {
        *e = g_entries[--g_used];
        if (g_used == 0) {
            free(g_entries);
            g_entries = NULL;
            g_cap = 0;
        }
    }
    pthread_mutex_unlock(&g_objcLock);
}

u32 objc_retain_count(void *obj)
{
    pthread_mutex_lock(&g_objcLock);
    ObjcEntry *e = obj != NULL ? find_locked(obj) : NULL;
    u32 c = e != NULL ? e->count : 0;
    pthread_mutex_unlock(&g_objcLock);
    return c;
}

/* Counts distinct objects, not retains. */
u32 objc_live_objects(void)
{
    pthread_mutex_lock(&g_objcLock);
    u32 n = g_used;
    pthread_mutex_unlock(&g_objcLock);
    return n;
}
