#include "media_target.h"

#include <atomic>
#include <unordered_map>

#include "media_global.h"

namespace {
std::atomic<u64> g_nextTargetId{1};

struct TargetTable {
    MediaMutex lock;
    std::unordered_map<u64, std::weak_ptr<CMediaTarget>> map;
};

TargetTable &Table()
{
    // Built before the media global (its constructor asks for it), so it is
    // freed after the global has deleted the sessions left at unload.
    static TargetTable t;
    return t;
}
}  // namespace

CMediaTarget::CMediaTarget() : m_ulTargetId(g_nextTargetId.fetch_add(1)) {}

CMediaTarget::~CMediaTarget()
{
    TargetTable &t = Table();
    MediaLocker g(t.lock);
    t.map.erase(m_ulTargetId);
}

void MediaTargetRegister(const std::shared_ptr<CMediaTarget> &obj)
{
    if (!obj) {
        return;
    }
    TargetTable &t = Table();
    MediaLocker g(t.lock);
    t.map[obj->TargetId()] = obj;
}

std::shared_ptr<CMediaTarget> MediaTargetFind(u64 id)
{
    TargetTable &t = Table();
    MediaLocker g(t.lock);
    auto it = t.map.find(id);
    if (it == t.map.end()) {
        return nullptr;
    }
    return it->second.lock();
}
