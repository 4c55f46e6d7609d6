// The session table of the media global: installed when the library is
// loaded, deleted (sessions first) when it is unloaded.
#include "SvcStrategy.h"
#include "media.h"
#include "media_global.h"
#include "media_target.h"

namespace {

struct MediaSessionParts {
    MediaSessionParts()
    {
        // The process-wide parts the sessions use are built first: statics end
        // in the reverse order, so they outlive the sessions deleted at unload.
        (void)CRTCAudio::EngineLoaded();
        (void)CRTCVideo::EngineLoaded();
        (void)MediaTargetFind(0);
        (void)SvcStrategyIsInited();
        CMediaGlobal::GetMediaGlobalVar().m_pMediaManager = new CMediaManager();
    }
    ~MediaSessionParts()
    {
        CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
        delete g.m_pMediaManager;
        g.m_pMediaManager = nullptr;
    }
    MediaSessionParts(const MediaSessionParts &) = delete;
    MediaSessionParts &operator=(const MediaSessionParts &) = delete;
};

MediaSessionParts g_sessionParts;

}  // namespace

CMediaManager *MediaSessionTable()
{
    return CMediaGlobal::GetMediaGlobalVar().m_pMediaManager;
}
