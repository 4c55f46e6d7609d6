/*
 * Applies the host's log settings and manages two kinds of log: the media log, whose handle lives
 * in the process-wide state, and three engine slots kept in the arrays here. MediaApplyLogParams
 * opens the media log or adjusts the open one, then stores the directory and the engine values for
 * later. MediaLogSwitch opens, adjusts or closes an engine slot, or records a function in place of
 * a file, and the getters read the slots back. The slots are plain variables without a lock here,
 * so callers have to serialise their use.
 */
#include "media_log.h"

#include <cstring>

#include "safestr.h"

tagZEB_LOG_PARAMS g_ZEBLogParams = {0, 0, 0, 0, 0};
char g_strMediaLogPath[258] = {0};

namespace {
const char *const kMediaLogName = "rtc_media.log";

CScriboLog *g_apLogHandle[3] = {nullptr, nullptr, nullptr};
const void *g_apLogFunc[3] = {nullptr, nullptr, nullptr};
int g_aeLogMode[3] = {0, 0, 0};
const char *const g_apcLogTag[3] = {"YolAudio", "YolVideo", "YolVideoTrace"};
const char *const g_apcLogFile[3] = {"ZEB_SVC_Audio.log", "ZEB_SVC_Video.log",
                                     "ZEB_SVC_Videotrace.log"};
}  // namespace

void MediaLogBuildDir(const char *path, char *out, size_t outSize)
{
    if (out == nullptr || outSize == 0) {
        return;
    }
    out[0] = '\0';
    if (path == nullptr) {
        return;
    }
    // The path may fill its 256 bytes without a terminator, so the scan stops there. Room for a
    // slash and a terminator is required even if no slash is added: 256 + 2 just fits the 258-byte
    // buffers. "/tmp/log" becomes "/tmp/log/", while an empty path stays empty.
    size_t len = strnlen(path, 256);
    if (len + 2 > outSize) {
        return;
    }
    std::memcpy(out, path, len);
    out[len] = '\0';
    if (len > 0 && out[len - 1] != '/') {
        out[len] = '/';
        out[len + 1] = '\0';
    }
}

u32 MediaApplyLogParams(const _tagMediaFullLogInfo *info)
{
    if (info == nullptr) {
        return 0xFFFFFFFFu;
    }
    CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
    u32 level = info->ucMediaLogLevel > 3 ? 0u : info->ucMediaLogLevel;

    char dir[258];
    MediaLogBuildDir(info->acLogPath, dir, sizeof(dir));

    // A disabled setting answers success and changes nothing: an open log stays open.
    if (info->uiEnable == 0) {
        return 0;
    }
    g.m_iLogMode = 0;

    CScriboLog *open = g.LogHandle();
    // An open log takes only the new level; its file and size limits stay. The line is logged
    // before the change, so the old level still applies to it.
    if (open != nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Change log param");
        open->SetLevel(level);
    } else {
        char file[258 + 16];
        if (snprintf_s(file, sizeof(file), sizeof(file) - 1, "%s%s", dir, kMediaLogName) < 0) {
            return 0xFFFFFFFFu;
        }
        CScriboLog *log = Scribo_Open(file);
        if (log == nullptr) {
            return 0xFFFFFFFFu;
        }
        // Limits and level are set before SetLogHandle publishes the log, so no other thread
        // writes to it half configured.
        log->SetMaxFileSize(info->uiMediaLogSizeKB * 1024u);
        log->SetFileCount(info->uiMediaLogFileCount);
        log->SetLevel(level);
        g.SetLogHandle(log);
        MEDIA_LOG(MEDIA_LOG_INFO, "media log opened, build %s %s", __DATE__, __TIME__);
    }

    (void)strcpy_s(g_strMediaLogPath, sizeof(g_strMediaLogPath), dir);
    // Reached only with an open log, so a failed open keeps the earlier engine values.
    g_ZEBLogParams.iAudioLevel = info->iAudioLogLevel;
    g_ZEBLogParams.iAudioSize = static_cast<s32>(info->uiAudioLogSizeKB);
    g_ZEBLogParams.iAudioTrace = static_cast<s32>(info->cAudioTraceSwitch);
    g_ZEBLogParams.iVideoLevel = info->iVideoLogLevel;
    g_ZEBLogParams.iVideoSize = static_cast<s32>(info->uiVideoLogSize);
    return 0;
}

u32 MediaLogSwitch(EN_MEDIA_LOG_INDEX index, bool on, const char *dir, int fileSize, int fileCount,
                   int level, int toggle, const void *func, int mode)
{
    u32 i = static_cast<u32>(index);
    if (i > 2) {
        return 0xFFFFFFFFu;
    }
    if (!on) {
        if (g_apLogHandle[i] != nullptr) {
            Scribo_Close(&g_apLogHandle[i]);
            g_apLogHandle[i] = nullptr;
        }
        g_apLogFunc[i] = nullptr;
        return 0;
    }
    // Nothing is opened in this mode: func is kept for MediaLogGetFunc, and the directory, sizes
    // and level are ignored.
    if (mode == 1) {
        g_aeLogMode[i] = 1;
        g_apLogFunc[i] = func;
        return 0;
    }
    g_aeLogMode[i] = 0;
    if (dir == nullptr || dir[0] == '\0') {
        return 0xFFFFFFFFu;
    }
    // On an open slot -1 means "leave as is" for level and toggle; the directory and sizes are not
    // looked at.
    if (g_apLogHandle[i] != nullptr) {
        if (level != -1) {
            g_apLogHandle[i]->SetLevel(static_cast<u32>(level));
        }
        if (toggle != -1) {
            if (toggle == 1) {
                g_apLogHandle[i]->ToFile();
            } else {
                g_apLogHandle[i]->ToExternal();
            }
        }
        return 0;
    }
    size_t len = strnlen(dir, 4096);
    // dir is known to be non-empty here, so len is at least 1 and the index is valid.
    const char *sep = dir[len - 1] == '/' ? "" : "/";
    char path[4096 + 32];
    if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s%s%s", dir, sep, g_apcLogFile[i]) < 0) {
        return 0;
    }
    g_apLogHandle[i] = Scribo_Open(path);
    if (g_apLogHandle[i] != nullptr) {
        g_apLogHandle[i]->SetMaxFileSize(static_cast<u32>(fileSize));
        g_apLogHandle[i]->SetFileCount(static_cast<u32>(fileCount));
        g_apLogHandle[i]->SetLevel(level == -1 ? 2u : static_cast<u32>(level));
    }
    return 0;
}

u32 MediaLogUpdateParams(EN_MEDIA_LOG_INDEX index, int level, int fileSize)
{
    u32 i = static_cast<u32>(index);
    if (i > 2) {
        return 0xFFFFFFFFu;
    }
    if (g_aeLogMode[i] == 1) {
        return 0;
    }
    if (g_apLogHandle[i] == nullptr) {
        return 0xFFFFFFFFu;
    }
    g_apLogHandle[i]->SetLevel(static_cast<u32>(level));
    // Sizes are capped here only: 20000 is passed on as 10240, 512 unchanged.
    g_apLogHandle[i]->SetMaxFileSize(static_cast<u32>(fileSize > 10240 ? 10240 : fileSize));
    return 0;
}

CScriboLog *MediaLogGetHandle(u32 index)
{
    return index > 2 ? nullptr : g_apLogHandle[index];
}

const void *MediaLogGetFunc(u32 index)
{
    return index > 2 ? nullptr : g_apLogFunc[index];
}

int MediaLogGetMode(u32 index)
{
    return index > 2 ? 0 : g_aeLogMode[index];
}

const char *MediaLogGetTag(u32 index)
{
    return index > 2 ? nullptr : g_apcLogTag[index];
}
