// Calls out to the host are made with nothing of the library held.
//
// Every exported function, and every engine callback that reaches the strategy,
// runs inside a MediaCallScope. A host event raised while the thread is inside
// one (it may hold the global lock, the strategy lock or a session) is copied
// and delivered when the thread leaves its outermost scope. A delete or uninit
// asked for from inside a scope (a packet or event callback made during a
// library call) waits there as well, so it never waits for the thread itself.
#ifndef MEDIA_CALLOUT_H
#define MEDIA_CALLOUT_H

#include "yol_types.h"

class MediaCallScope {
public:
    MediaCallScope();
    ~MediaCallScope();
    MediaCallScope(const MediaCallScope &) = delete;
    MediaCallScope &operator=(const MediaCallScope &) = delete;
};

// Scopes this thread is in; 0 outside the library.
u32 MediaCallDepth();

// Keeps a copy of an event for the end of the outermost scope; false (nothing
// kept) when out of memory.
bool MediaCallQueueEvent(u32 eventId, u32 sessionId, const void *data, u32 length);

// Carried out at the end of the outermost scope.
bool MediaCallQueueDelete(u32 sessionId);
bool MediaCallQueueUninit();

#endif
