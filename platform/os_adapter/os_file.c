/* Files and directories. */
#include "yol_os.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Thin wrappers over POSIX and C library file calls that check for NULL arguments and turn results
   into the adapter's codes; errno is left for callers who need the cause. A directory handle owns
   its DIR stream from QOPA_OpenDir until QOPA_CloseDir. */
struct QOPA_DIR_S {
    DIR *d;
};

QOPA_DIR_H QOPA_OpenDir(const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    DIR *d = opendir(path);
    if (d == NULL) {
        return NULL;
    }
    struct QOPA_DIR_S *h = (struct QOPA_DIR_S *)malloc(sizeof(*h));
    if (h == NULL) {
        closedir(d);
        return NULL;
    }
    h->d = d;
    return h;
}

u32 QOPA_ReadDir_S(QOPA_DIR_H dir, char *name, u32 size)
{
    if (dir == NULL || name == NULL || size == 0) {
        return QOPA_ERR_PARAM;
    }
    name[0] = '\0';
    for (;;) {
        struct dirent *e = readdir(dir->d);
        /* The end of the directory and a read error both end up here. */
        if (e == NULL) {
            return QOPA_ERR_NOT_FOUND;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        size_t n = strlen(e->d_name);
        /* A size of 8 takes names of up to 7 characters. The entry is already consumed, so the
           next call moves on to the following one. */
        if (n >= size) {
            return QOPA_ERR_PARAM; /* name does not fit the caller's buffer */
        }
        memcpy(name, e->d_name, n + 1);
        return YOL_OK;
    }
}

u32 QOPA_CloseDir(QOPA_DIR_H dir)
{
    if (dir == NULL) {
        return QOPA_ERR_PARAM;
    }
    closedir(dir->d);
    free(dir);
    return YOL_OK;
}

u32 QOPA_Stat(const char *path, struct stat *st)
{
    if (path == NULL || st == NULL) {
        return QOPA_ERR_PARAM;
    }
    return stat(path, st) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

/* Also removes a directory, if it is empty. */
u32 QOPA_Remove(const char *path)
{
    if (path == NULL) {
        return QOPA_ERR_PARAM;
    }
    return remove(path) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

/* An existing target file is replaced. */
u32 QOPA_Rename(const char *from, const char *to)
{
    if (from == NULL || to == NULL) {
        return QOPA_ERR_PARAM;
    }
    return rename(from, to) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

u32 QOPA_MkDir(const char *path, u32 mode)
{
    if (path == NULL) {
        return QOPA_ERR_PARAM;
    }
    return mkdir(path, (mode_t)mode) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

/* Tests existence only, not permission to read or write. */
u32 QOPA_Access(const char *path)
{
    if (path == NULL) {
        return QOPA_ERR_PARAM;
    }
    return access(path, F_OK) == 0 ? YOL_OK : QOPA_ERR_NOT_FOUND;
}
