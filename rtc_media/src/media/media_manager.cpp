#include <cstring>
#include <new>

#include "media.h"

CMediaManager::CMediaManager() : m_uiLastId(0) {}

CMediaManager::~CMediaManager()
{
    DeleteAll();
}

u32 CMediaManager::CreatMedia(std::shared_ptr<CMedia> *media)
{
    if (media == nullptr) {
        return 0;
    }
    if (!*media) {
        // A session that cannot be built throws to the exported function's
        // boundary, which answers with its failure code.
        *media = std::make_shared<CMedia>();
    }
    u32 id = 0;
    {
        MediaLocker lock(m_lock);
        u32 next = m_uiLastId + 1;
        if (next == 0xFFFFFFFFu || next == 0) {
            next = 1;
        }
        m_uiLastId = next;
        if (m_mapMedia.find(next) == m_mapMedia.end()) {
            (*media)->SetSessionId(next);
            m_mapMedia[next] = *media;
            id = next;
        }
    }
    if (id != 0) {
        // Outside the table's lock: the strategy raises its callbacks under its
        // own lock and they look sessions up. The newest session is answered,
        // found again by its id.
        if ((*media)->MediaRegisterStragyCb() != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "MediaRegisterStragyCb error");
        }
    } else {
        // The id still belongs to an older session: this one is not entered.
        MEDIA_LOG(MEDIA_LOG_ERR, "Media Id[%u] is still in use", m_uiLastId);
        Destroy(std::move(*media));
        media->reset();
    }
    return id;
}

void CMediaManager::Destroy(std::shared_ptr<CMedia> media)
{
    if (!media) {
        return;
    }
    // A receive thread or a strategy callback may still hold the session for
    // the call it is in; it goes when the last of them has returned, here.
    while (media.use_count() > 1) {
        QOPA_SleepUs(200);
    }
    media.reset();
}

std::shared_ptr<CMedia> CMediaManager::TakeMedia(u32 id)
{
    if (id == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Media Id is invalid!");
        return nullptr;
    }
    MediaLocker lock(m_lock);
    auto it = m_mapMedia.find(id);
    if (it == m_mapMedia.end()) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Media Id[%u] is not in map do not need delete!", id);
        return nullptr;
    }
    std::shared_ptr<CMedia> media = std::move(it->second);
    m_mapMedia.erase(it);
    return media;
}

CMediaManager::SessionMap CMediaManager::TakeAll()
{
    SessionMap all;
    MediaLocker lock(m_lock);
    all.swap(m_mapMedia);
    return all;
}

void CMediaManager::DestroyAll(SessionMap all)
{
    for (auto &kv : all) {
        Destroy(std::move(kv.second));
    }
}

void CMediaManager::DeleteMedia(u32 id)
{
    // Outside the table's lock: the strategy's callback looks sessions up.
    Destroy(TakeMedia(id));
}

void CMediaManager::DeleteAll()
{
    DestroyAll(TakeAll());
}

std::shared_ptr<CMedia> CMediaManager::GetMediaById(u32 id)
{
    if (id == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Media Id is invalid!");
        return nullptr;
    }
    MediaLocker lock(m_lock);
    auto it = m_mapMedia.find(id);
    if (it == m_mapMedia.end()) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Media is null!");
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<CMedia> CMediaManager::GetMediaObjectByCameraInfo(const MEDIA_V_CAMERA_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "reqCameraInfo is NULL!");
        return nullptr;
    }
    MediaLocker lock(m_lock);
    for (auto &kv : m_mapMedia) {
        if (kv.second->Video() == nullptr) {
            continue;
        }
        MEDIA_V_CAMERA_INFO cur;
        std::memset(&cur, 0, sizeof(cur));
        kv.second->GetCurrentCameraInfo(&cur);
        if (strncmp(cur.acUniqueId, info->acUniqueId, sizeof(cur.acUniqueId)) == 0) {
            return kv.second;
        }
    }
    return nullptr;
}

void CMediaManager::SetLastIdForTest(u32 id)
{
    MediaLocker lock(m_lock);
    m_uiLastId = id;
}
