/*
 * Holds back host events, session deletes and uninit requests made inside a library call, and
 * carries them out when the thread's outermost call returns. Each MediaCallScope raises a
 * per-thread depth, the queue functions append to a per-thread list, and the last scope to close
 * replays that list in order. The state is thread local, so it needs no lock, and an item runs on
 * the thread that queued it.
 */
#include "media_callout.h"

#include <deque>
#include <new>
#include <vector>

#include "media.h"
#include "media_api.h"

namespace {

enum class PendingKind { Event, Delete, Uninit };

struct Pending {
    PendingKind kind;
    u32 eventId;
    u32 sessionId;
    std::vector<u8> data;
};

// Trivially destructible on purpose: a thread-local with a destructor would
// keep the library mapped after dlclose. The list exists only while
// something waits in it.
struct CallState {
    u32 depth;
    bool flushing;
    std::deque<Pending> *pending;
};

thread_local CallState t_state = {0, false, nullptr};

CallState &State()
{
    return t_state;
}

bool HasPending(const CallState &s)
{
    return s.pending != nullptr && !s.pending->empty();
}

// The payload is copied, so the caller's buffer may go once this returns. Null data or zero length
// is later delivered as null and 0. False means memory ran out and the item is lost.
bool Queue(PendingKind kind, u32 eventId, u32 sessionId, const void *data, u32 length)
{
    try {
        Pending p{kind, eventId, sessionId, {}};
        if (data != nullptr && length != 0) {
            const u8 *b = static_cast<const u8 *>(data);
            p.data.assign(b, b + length);
        }
        CallState &s = State();
        if (s.pending == nullptr) {
            s.pending = new std::deque<Pending>();
        }
        s.pending->push_back(std::move(p));
        return true;
    } catch (const std::bad_alloc &) {
        MEDIA_LOG(MEDIA_LOG_ERR, "no memory to keep event(%u) for session(%u)", eventId, sessionId);
        return false;
    }
}

// Runs with the depth at 0: what the host does from a delivered event opens
// scopes of its own and, when it queues more, is delivered by this same loop.
void Flush(CallState &s)
{
    if (s.flushing) {
        return;
    }
    s.flushing = true;
    while (HasPending(s)) {
        // Moved out and removed before it is acted on, because the action may append to this same
        // list.
        Pending p = std::move(s.pending->front());
        s.pending->pop_front();
        switch (p.kind) {
        case PendingKind::Event: {
            void *data = p.data.empty() ? nullptr : p.data.data();
            CRTCMediaCallback::HandleExternalEvent(p.eventId, p.sessionId, data,
                                                   static_cast<u32>(p.data.size()));
            break;
        }
        case PendingKind::Delete:
            MEDIA_LOG(MEDIA_LOG_INFO, "deferred delete of sessionId(%u)", p.sessionId);
            (void)MEDIA_DeleteSession(p.sessionId);
            break;
        case PendingKind::Uninit:
            MEDIA_LOG(MEDIA_LOG_INFO, "deferred uninit");
            (void)MEDIA_Uninit();
            break;
        }
    }
    delete s.pending;
    s.pending = nullptr;
    s.flushing = false;
}

}  // namespace

MediaCallScope::MediaCallScope()
{
    ++State().depth;
}

MediaCallScope::~MediaCallScope()
{
    CallState &s = State();
    // The depth must reach 0 before the flush. At any other depth HandleExternalEvent would queue
    // the event again and the loop would never end.
    if (--s.depth == 0 && HasPending(s)) {
        Flush(s);
    }
}

u32 MediaCallDepth()
{
    return State().depth;
}

bool MediaCallQueueEvent(u32 eventId, u32 sessionId, const void *data, u32 length)
{
    return Queue(PendingKind::Event, eventId, sessionId, data, length);
}

bool MediaCallQueueDelete(u32 sessionId)
{
    return Queue(PendingKind::Delete, 0, sessionId, nullptr, 0);
}

bool MediaCallQueueUninit()
{
    return Queue(PendingKind::Uninit, 0, 0, nullptr, 0);
}
