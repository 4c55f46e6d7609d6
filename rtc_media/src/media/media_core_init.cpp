// Parts of CMediaGlobal that need the session table and thread owner classes.
#include "media.h"
#include "media_global.h"
#include "media_msg.h"
#include "media_target.h"
#include "SvcStrategy.h"

void MediaGlobalCreateParts(CMediaGlobal &g)
{
    // The process-wide parts the sessions use are built first: statics end in
    // the reverse order, so they outlive the sessions deleted at unload.
    (void)CRTCAudio::EngineLoaded();
    (void)CRTCVideo::EngineLoaded();
    (void)MediaTargetFind(0);
    (void)SvcStrategyIsInited();
    g.m_pMediaManager = new CMediaManager();
    g.m_pMediaMsg = new CMediaMsg();
}

void MediaGlobalDeleteParts(CMediaGlobal &g)
{
    delete g.m_pMediaMsg;
    g.m_pMediaMsg = nullptr;
    delete g.m_pMediaManager;
    g.m_pMediaManager = nullptr;
}
