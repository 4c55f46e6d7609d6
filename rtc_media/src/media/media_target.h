// Targets of media thread messages. A queued message names its target by a
// serial number, never by address: the owning thread looks the serial up when
// it handles the message, and an object deleted meanwhile is simply not found.
#ifndef MEDIA_TARGET_H
#define MEDIA_TARGET_H

#include <memory>
#include <utility>

#include "yol_types.h"

class CMediaTarget {
public:
    CMediaTarget();
    virtual ~CMediaTarget();
    CMediaTarget(const CMediaTarget &) = delete;
    CMediaTarget &operator=(const CMediaTarget &) = delete;
    // Serial of this object, unique for the life of the process (never 0).
    u64 TargetId() const { return m_ulTargetId; }

private:
    u64 m_ulTargetId;
};

// Makes the object findable by its serial.
void MediaTargetRegister(const std::shared_ptr<CMediaTarget> &obj);
// Keeps the object alive for the caller, or null when it is gone.
std::shared_ptr<CMediaTarget> MediaTargetFind(u64 id);

template <typename T, typename... Args>
std::shared_ptr<T> MediaMakeTarget(Args &&...args)
{
    std::shared_ptr<T> obj = std::make_shared<T>(std::forward<Args>(args)...);
    MediaTargetRegister(obj);
    return obj;
}

template <typename T>
std::shared_ptr<T> MediaTargetFindAs(u64 id)
{
    return std::dynamic_pointer_cast<T>(MediaTargetFind(id));
}

#endif
