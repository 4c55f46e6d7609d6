// Parts of CMediaGlobal that need the session table and thread owner classes.
#include "media.h"
#include "media_global.h"
#include "media_msg.h"

void MediaGlobalCreateParts(CMediaGlobal &g)
{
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
