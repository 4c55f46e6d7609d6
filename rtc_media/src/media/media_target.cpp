#include "media_target.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {
std::atomic<u64> g_nextTargetId{1};

struct TargetTable {
    std::mutex lock;
    std::unordered_map<u64, std::weak_ptr<CMediaTarget>> map;
};

TargetTable &Table()
{
    // Never destroyed: objects may still unregister during process exit.
    static TargetTable *t = new TargetTable;
    return *t;
}
}  // namespace

CMediaTarget::CMediaTarget() : m_ulTargetId(g_nextTargetId.fetch_add(1)) {}

CMediaTarget::~CMediaTarget()
{
    TargetTable &t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    t.map.erase(m_ulTargetId);
}

void MediaTargetRegister(const std::shared_ptr<CMediaTarget> &obj)
{
    if (!obj) {
        return;
    }
    TargetTable &t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    t.map[obj->TargetId()] = obj;
}

std::shared_ptr<CMediaTarget> MediaTargetFind(u64 id)
{
    TargetTable &t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.map.find(id);
    if (it == t.map.end()) {
        return nullptr;
    }
    return it->second.lock();
}
