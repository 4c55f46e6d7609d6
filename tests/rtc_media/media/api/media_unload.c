/* Loads and unloads the media library a few times with a session that had
 * its streams open and one left for the uninit to delete. What the library
 * keeps for the process (engine states, target table, strategy lock, session
 * table) goes with it: the library is unmapped for real, and the leak checker
 * of a sanitizer build finds nothing. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zeb_media_types.h"

typedef unsigned (*FN_Init)(const _MediaInit *);
typedef unsigned (*FN_Void)(void);
typedef unsigned (*FN_Create)(unsigned *);
typedef unsigned (*FN_Id)(unsigned);
typedef unsigned (*FN_Open)(unsigned, const tagMEDIA_STREAM_PARAMS *);

/* Whether a file of that name is still mapped into the process. */
static int Mapped(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base != NULL ? base + 1 : path;
    FILE *f = fopen("/proc/self/maps", "r");
    if (f == NULL) {
        return 0;
    }
    char line[4096];
    int found = 0;
    while (!found && fgets(line, sizeof(line), f) != NULL) {
        const char *name = strrchr(line, '/');
        found = name != NULL && strncmp(name + 1, base, strlen(base)) == 0 && name[1 + strlen(base)] == '\n';
    }
    fclose(f);
    return found;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s libZEB_Media.so\n", argv[0]);
        return 2;
    }
    for (int round = 0; round < 3; ++round) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            return 1;
        }
        FN_Init init = (FN_Init)dlsym(lib, "MEDIA_Init");
        FN_Void uninit = (FN_Void)dlsym(lib, "MEDIA_Uninit");
        FN_Create create = (FN_Create)dlsym(lib, "MEDIA_CreateSession");
        FN_Id del = (FN_Id)dlsym(lib, "MEDIA_DeleteSession");
        FN_Open open = (FN_Open)dlsym(lib, "MEDIA_OpenStream");
        if (!init || !uninit || !create || !del || !open) {
            fprintf(stderr, "missing export\n");
            return 1;
        }
        _MediaInit mi;
        memset(&mi, 0, sizeof(mi));
        mi.uiLoadAudio = 1;
        mi.uiLoadVideo = 1;
        unsigned sid = 0;
        unsigned kept = 0;
        tagMEDIA_STREAM_PARAMS v;
        memset(&v, 0, sizeof(v));
        v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        v.uiBandwidth = 1000;
        /* the second session is left for the uninit */
        if (init(&mi) != 0 || create(&sid) != 0 || open(sid, &v) != 0 || del(sid) != 0 ||
            create(&kept) != 0 || uninit() != 0) {
            fprintf(stderr, "round %d: a call failed\n", round);
            return 1;
        }
        if (dlclose(lib) != 0) {
            fprintf(stderr, "dlclose: %s\n", dlerror());
            return 1;
        }
        if (Mapped(argv[1])) {
            fprintf(stderr, "round %d: the library is still mapped after dlclose\n", round);
            return 1;
        }
    }
    printf("loaded and unloaded 3 times\n");
    return 0;
}
