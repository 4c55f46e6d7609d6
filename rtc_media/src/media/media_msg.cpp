/*
 * Runs the three media message threads and builds, sends and unpacks the messages they serve. A
 * table row for each thread holds its queue, handler and state flags, and the row functions do the
 * same work for whichever row they are given. Init starts the threads and waits until they serve;
 * Finish stops and joins them. A request goes through PostBody into a queue, comes out on that
 * row's thread and reaches the handler installed with SetHandler; MediaMsgBody and MediaRequestOf
 * take the message apart again. Init and Finish do not guard against each other, so callers have
 * to serialise them.
 */
#include "media_msg.h"

#include <cstring>

#include "media_global.h"

// The table rows hold references to these, so a row's handle, flag and id are the same objects.
// They are constant-initialised, which matters because the CMediaMsg built at load stores into
// them, perhaps before other statics of this module are built.
std::atomic<QOPA_PTHREAD_T> g_stMainAudioThread{0};
std::atomic<QOPA_PTHREAD_T> g_stMainVideoThread{0};
std::atomic<QOPA_PTHREAD_T> g_stUpStreamVideoThread{0};
std::atomic<u8> g_bMainAudioThreadRuning{0};
std::atomic<u8> g_bMainVideoThreadRuning{0};
std::atomic<u8> g_bUpStreamVideoThreadRuning{0};
std::atomic<u64> g_ulMainAudioThreadId{0};
std::atomic<u64> g_ulMainVideoThreadId{0};
std::atomic<u64> g_ulUpStreamVideoThreadId{0};

namespace {

const u32 kDispatchNoMsg = 0x80168023u;
const u32 kQueueMaxMsgSize = 0xFFFFu;
const u32 kQueueMaxMsgNum = 1024u;
const u32 kSynSendTimeoutMs = 6000u;
const u32 kDrainWaitMs = 1u;

// One row per media thread; the rows differ only in these values.
struct MediaThreadRow {
    const char *threadName;
    const char *queue;
    u32 mid;
    PFN_QOPA_MSG_PROC proc;
    const char *regName;    // in the register lines
    const char *unregName;  // in the remove lines
    const char *regErrLine; // after a failed register
    const char *initErrFmt;
    const char *joinErrFmt;
    std::atomic<QOPA_PTHREAD_T> &handle;
    std::atomic<u8> &running;
    std::atomic<u64> &threadId;
    std::atomic<u8> stop;    // set by Finish; the loop and the start-up check it
    std::atomic<u8> leaving; // set by the thread once it has left its loop
    std::atomic<u8> ended;   // set by the thread as its last act
    // Not atomic because only Init and StopRow touch it, never the row's own thread. It tells
    // StopRow whether there is a thread to join.
    bool created;
};

// Installed by the audio and the video part (CMediaMsg::SetHandler) when they
// are linked in; constant-initialised, so installing during start-up is safe.
std::atomic<PFN_QOPA_MSG_PROC> g_audioHandler{nullptr};
std::atomic<PFN_QOPA_MSG_PROC> g_videoHandler{nullptr};

// Without an installed handler a message counts as handled and is dropped with 0. The acquire load
// pairs with the release store in SetHandler, so the handler's earlier set-up is visible here.
u32 CallHandler(const std::atomic<PFN_QOPA_MSG_PROC> &h, tagMSG_S_Block *b)
{
    PFN_QOPA_MSG_PROC proc = h.load(std::memory_order_acquire);
    return proc != nullptr ? proc(b) : 0;
}
u32 AudioProc(tagMSG_S_Block *b) { return CallHandler(g_audioHandler, b); }
// Both video rows use this one handler, so it can be called on two threads at the same time.
u32 VideoProc(tagMSG_S_Block *b) { return CallHandler(g_videoHandler, b); }

// The order is fixed: the function array in Init, the thread entry points and the register
// functions all pick their row by index.
MediaThreadRow g_rows[3] = {
    {"RTCA-Process", MEDIA_QUEUE_AUDIO, MEDIA_MID_AUDIO, AudioProc, "audio", "audio",
     "RegisterMsgProc err. ret(%d)", "QOPA_MSG_Init err. ret(%u)",
     "QOPA_PthreadJoin g_stMainMediaThread failed. ret(0x%x)", g_stMainAudioThread,
     g_bMainAudioThreadRuning, g_ulMainAudioThreadId, {0}, {0}, {0}, false},
    {"RTCV-Process", MEDIA_QUEUE_VIDEO, MEDIA_MID_VIDEO, VideoProc, "video", "Video",
     "RegisterMainVideoMsgProc err. ret(%d)", "QOPA_MSG_Init err:%u",
     "QOPA_PthreadJoin g_stMainVideoThread failed. ret(0x%x)", g_stMainVideoThread,
     g_bMainVideoThreadRuning, g_ulMainVideoThreadId, {0}, {0}, {0}, false},
    {"RTCV-UpStream", MEDIA_QUEUE_UPVIDEO, MEDIA_MID_UPVIDEO, VideoProc, "video upstream",
     "Video upstream", "RegisterUpstreamVideoMsgProc err. ret(%d)", "QOPA_MSG_Init err. ret(%u)",
     "QOPA_PthreadJoin g_stUpStreamVideoThread failed. ret(0x%x)", g_stUpStreamVideoThread,
     g_bUpStreamVideoThreadRuning, g_ulUpStreamVideoThreadId, {0}, {0}, {0}, false},
};

std::atomic<bool> g_bThreadsStarted{false};

// A failure is flattened to 1. The library's own code appears only in the line logged here; the
// line RowThread adds afterwards shows the 1.
u32 RegisterRow(MediaThreadRow &r)
{
    u32 ret = QOPA_MSG_RegisterMIDByName(r.queue, r.mid, r.proc);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "QOPA_MSG_RegisterMIDByName err(%s) ret(%d)", r.regName, (int)ret);
        return 1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_MSG_RegisterMIDByName ok(%s)", r.regName);
    return 0;
}

u32 UnRegisterRow(MediaThreadRow &r)
{
    u32 ret = QOPA_MSG_UnRegMIDByName(r.queue, r.mid);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "QOPA_MSG_UnRegMIDByName err(%s) ret(%d)", r.unregName, (int)ret);
        return 1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_MSG_UnRegMIDByName ok(%s)", r.unregName);
    return 0;
}

// Whole life of a media thread: make the queue, register the handler, serve, drain, tear down.
// Each way out sets ended, because Init watches that flag to give up at once instead of waiting
// its full time.
void *RowThread(MediaThreadRow &r)
{
    if (QOPA_PthreadSetName(r.threadName) != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_PthreadSetName %s fail !", r.threadName);
    }
    u32 ret = QOPA_MSG_Init(r.queue, kQueueMaxMsgSize, kQueueMaxMsgNum);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, r.initErrFmt, ret);
        // The flag carries the failure to Init; the return value is lost, since StopRow joins with
        // a null result pointer.
        r.ended.store(1);
        return reinterpret_cast<void *>(static_cast<uintptr_t>(0xFFFFFFFFu));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "QOPA_MSG_Init ok");
    ret = RegisterRow(r);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, r.regErrLine, (int)ret);
        // The queue already exists at this point, so it has to be undone here; the normal teardown
        // further down is not reached.
        QOPA_MSG_DestroyByName(r.queue);
        r.ended.store(1);
        return reinterpret_cast<void *>(static_cast<uintptr_t>(0xFFFFFFFFu));
    }
    // Identity first, then the flag: a request seen as "on this thread" must
    // find the thread already serving.
    r.threadId.store(YOL_GetPthreadSelf());
    // A stop that came during start-up must not be overwritten by raising running. If it arrives
    // between this test and the store, the loop condition still catches it, as it checks stop as
    // well.
    if (r.stop.load() == 0) {
        r.running.store(1);
    }
    bool failed = false;
    while (r.running.load() == 1 && r.stop.load() == 0) {
        ret = QOPA_MSG_GetAndDispatchByName(r.queue, 0);
        if (ret == 0 || ret == kDispatchNoMsg) {
            continue;
        }
        char text[65] = {0};
        // Read straight after the failed call, before another call can replace the error number.
        s32 err = QOPA_GetLastErr();
        QOPA_StrError_S(err, text, sizeof(text));
        MEDIA_LOG(MEDIA_LOG_ERR,
                  "QOPA_MSG_GetAndDispatchByName failed! ret(0x%x), Error code=%d, Error str = %s",
                  ret, err, text);
        // 0xFFFFFFFF is logged and the loop tries again. Any other unexpected code ends the
        // service, and failed then skips the drain, which would dispatch from the same queue.
        if (ret != 0xFFFFFFFFu) {
            r.running.store(0);
            failed = true;
        }
    }
    // Requests posted before the stop are still handed out: their targets are
    // usually gone by now, and a queued down-stream list carries view retains
    // that only its handler gives back.
    for (u32 i = 0; !failed && i < kQueueMaxMsgNum; ++i) {
        // The first non-zero return, an empty queue included, ends the drain. The loop is also
        // capped at 1024 rounds, the queue's capacity, so senders that keep posting cannot hold
        // the thread here.
        if (QOPA_MSG_GetAndDispatchByName(r.queue, kDrainWaitMs) != 0) {
            break;
        }
    }
    // Set before the queue goes away. StopRow, seeing its post fail, can then tell a queue removed
    // in the normal course from a real send error.
    r.leaving.store(1);
    (void)UnRegisterRow(r);
    QOPA_MSG_DestroyByName(r.queue);
    // Cleared so that the thread checks answer false from now on, even if the system gives the
    // same id to a later thread.
    r.threadId.store(0);
    MEDIA_LOG(MEDIA_LOG_TRACE, "Leave");
    r.ended.store(1);
    return nullptr;
}

// Stops one row: flag down, exit message, and a join in every case. A failed
// post destroys the queue instead, which wakes the blocked dispatch.
u32 StopRow(const CMediaMsg &m, MediaThreadRow &r)
{
    // Covers rows whose thread was never created and rows already stopped, so a repeated Finish
    // does no harm to a joined handle.
    if (!r.created) {
        return 0;
    }
    u32 result = 0;
    r.stop.store(1);
    r.running.store(0);
    // Carries no data; its arrival makes a waiting dispatch return so that the loop looks at stop.
    // It is dispatched to the row's handler like other messages, so handlers have to accept this
    // id.
    u32 ret = m.MediaMsgAsynSend(MEDIA_MSG_EXIT_MEDIAMSG, 0, 0, 0, 0, nullptr, 0, r.queue, r.mid,
                                 r.queue, r.mid, MEDIA_SEND_OPT);
    // A thread that saw the stop flag may already have removed its queue.
    if (ret != 0 && r.leaving.load() == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "MediaMsgAsynSend MEDIA_MSG_EXIT_MEDIAMSG failed. ret(%d)", (int)ret);
        result = ret;
        // Only a thread that is already serving could be blocked in its queue.
        if (r.ended.load() == 0) {
            QOPA_MSG_DestroyByName(r.queue);
        }
    }
    // Waits for the message in hand and for the drain. Finish must therefore not run on a media
    // thread, which would wait for itself, nor under a lock that a handler needs.
    ret = QOPA_PthreadJoin(r.handle.load(), nullptr);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, r.joinErrFmt, ret);
    }
    r.handle.store(0);
    r.created = false;
    return result;
}

// The one path for outgoing messages. The body is a fixed head, then head bytes, payload and spare
// bytes. A non-null req makes it a response, otherwise sync chooses between waiting for an answer
// in resp and only queueing. Returns the library's code, or 0xFFFFFFFF when the message is too
// long or memory runs out.
u32 PostBody(u32 msgId, u32 result, u32 p1, u32 p2, u32 p3, const void *head, u32 headLen,
             const void *payload, u32 payloadLen, u32 spareLen, const char *fromName, u32 fromMid,
             const char *toName, u32 toMid, u32 opt, bool sync, tagMSG_S_Block **resp,
             tagMSG_S_Block *req)
{
    if (payload == nullptr) {
        payloadLen = 0;
    }
    // Summed in 64 bits: with a payloadLen of 0xFFFFFFFF and a headLen of 8, a 32-bit sum would
    // wrap to a small number and pass the size check.
    u64 total64 = static_cast<u64>(MEDIA_MSG_HEAD_LEN) + headLen + payloadLen + spareLen;
    if (total64 > MEDIA_MSG_MAX_LEN) {
        MEDIA_LOG(MEDIA_LOG_ERR, "msg size err(%u too large)", static_cast<u32>(total64));
        return 0xFFFFFFFFu;
    }
    u32 total = static_cast<u32>(total64);
    // The buffer has the maximum size whatever the message needs, but only total bytes are sent.
    // The spare bytes at the end are not written below.
    tag_MEDIA_MSG *msg = static_cast<tag_MEDIA_MSG *>(QOPA_MemMallocSetNull(MEDIA_MSG_MAX_LEN));
    if (msg == nullptr) {
        return 0xFFFFFFFFu;
    }
    msg->ulMsgId = msgId;
    msg->ulResult = result;
    // Each parameter is a tag, a length and a value: tags 1 to 3 with 4 bytes each, then tag 4 for
    // the payload.
    msg->ulTag1 = 1;
    msg->ulLen1 = 4;
    msg->ulParam1 = p1;
    msg->ulTag2 = 2;
    msg->ulLen2 = 4;
    msg->ulParam2 = p2;
    msg->ulTag3 = 3;
    msg->ulLen3 = 4;
    msg->ulParam3 = p3;
    msg->ulPayloadTag = 4;
    // Counts the head bytes and the spare as well: a headLen of 8, a payloadLen of 20 and a
    // spareLen of 4 give 32. MediaRequestOf takes both off again.
    msg->ulPayloadLen = total - MEDIA_MSG_HEAD_LEN;
    if (headLen > 0) {
        std::memcpy(msg->aucPayload, head, headLen);
    }
    if (payloadLen > 0) {
        std::memcpy(msg->aucPayload + headLen, payload, payloadLen);
    }

    u32 ret;
    if (req != nullptr) {
        ret = QOPA_MSG_SendResp(req, msg, total, opt);
    } else if (sync) {
        // A thread that sends to its own queue would wait for an answer that only it can give.
        // This only warns; the message is still sent.
        if (fromName != nullptr && toName != nullptr && std::strcmp(fromName, toName) == 0) {
            MEDIA_LOG(MEDIA_LOG_WARN,
                      "[%s] sends msg to itself using SynSend, this may cause problem, use "
                      "AsynSend insteed",
                      fromName);
        }
        MEDIA_LOG(MEDIA_LOG_TRACE,
                  "QOPA_MSG_SynSend ulMsgID = 0x%08x[%u], ulParam123 = [%u, %u, %u], from [%s] to "
                  "[%s], from id [%u] to [%u]",
                  msgId, msgId, p1, p2, p3, fromName, toName, fromMid, toMid);
        ret = QOPA_MSG_SynSend(msg, total, fromName, fromMid, toName, toMid, kSynSendTimeoutMs, resp);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR,
                      "QOPA_MSG_SynSend ret(%08x) msg(0x%x) result(%u) params(%u, %u, %u) len(%u) "
                      "from [%s:%u] to [%s:%u]",
                      ret, msgId, result, p1, p2, p3, total, fromName, fromMid, toName, toMid);
        }
    } else {
        MEDIA_LOG(MEDIA_LOG_TRACE,
                  "QOPA_MSG_AsynSend ulMsgID = 0x%08x[%u], ulParam123 = [%u, %u, %u], from [%s] to "
                  "[%s], from id [%u] to [%u]",
                  msgId, msgId, p1, p2, p3, fromName, toName, fromMid, toMid);
        ret = QOPA_MSG_AsynSend(msg, total, fromName, fromMid, toName, toMid, opt);
        if (ret != 0) {
            char text[65] = {0};
            s32 err = QOPA_GetLastErr();
            QOPA_StrError_S(err, text, sizeof(text));
            MEDIA_LOG(MEDIA_LOG_ERR, "ret(%08x) system errno is %d: %s", ret, err, text);
        }
    }
    // The body may carry stream records with SRTP keys.
    QOPA_MemFreeZeroD(msg);
    return ret;
}

}  // namespace

// Checks a received block before its fields are used; null means it must not be read. The block
// length is tested first, so ulPayloadLen lies inside the block and the subtraction cannot wrap.
// The result points into the block and lives no longer than it.
const tag_MEDIA_MSG *MediaMsgBody(const tagMSG_S_Block *block)
{
    if (block == nullptr || block->msg == nullptr || block->msgLen < MEDIA_MSG_HEAD_LEN ||
        block->msgLen > MEDIA_MSG_MAX_LEN) {
        return nullptr;
    }
    const tag_MEDIA_MSG *m = static_cast<const tag_MEDIA_MSG *>(block->msg);
    if (m->ulPayloadLen > block->msgLen - MEDIA_MSG_HEAD_LEN) {
        return nullptr;
    }
    return m;
}

CMediaMsg::CMediaMsg()
{
    g_stMainAudioThread.store(0);
    g_bMainAudioThreadRuning.store(0);
    g_stMainVideoThread.store(0);
    g_bMainVideoThreadRuning.store(0);
}

CMediaMsg::~CMediaMsg() {}

// Returns 0 when the threads are serving. Otherwise whatever was started is stopped again and the
// answer is 1, so a failed start leaves no thread behind and Init can be called anew.
u32 CMediaMsg::Init() const
{
    // Only says that a start was made and no Finish followed; it does not look at whether the
    // threads still serve. A restart needs Finish first.
    if (g_bThreadsStarted.load()) {
        return 0;
    }
    PFN_QOPA_THREAD fns[3] = {MediaMainAudioProcess, MediaMainVideoProcess, MediaUpstreamVideoProcess};
    bool createFailed = false;
    for (int i = 0; i < 3; ++i) {
        MediaThreadRow &r = g_rows[i];
        // Reset before the thread is created, since it may run at once and its own stores would
        // otherwise be overwritten.
        r.stop.store(0);
        r.leaving.store(0);
        r.ended.store(0);
        r.running.store(0);
        QOPA_PTHREAD_T t = 0;
        u32 ret = QOPA_PthreadCreate(&t, nullptr, fns[i], nullptr);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "QOPA_PthreadCreate %s failed. ret(0x%x)", r.threadName, ret);
            r.created = false;
            // Makes anyEnded true, so the wait below is skipped. The remaining rows are still
            // created and then stopped by Finish.
            r.ended.store(1);
            createFailed = true;
            continue;
        }
        r.handle.store(t);
        r.created = true;
    }
    g_bThreadsStarted.store(true);

    u32 count = 0;
    auto allServing = [] {
        for (auto &r : g_rows) {
            if (r.running.load() != 1) {
                return false;
            }
        }
        return true;
    };
    auto anyEnded = [] {
        for (auto &r : g_rows) {
            if (r.ended.load() != 0) {
                return true;
            }
        }
        return false;
    };
    // Polls every 10 ms and at most 500 times, about 5 seconds in all. It leaves early when the
    // threads serve or when one of them has ended.
    while (!allServing() && !anyEnded() && count < 500) {
        QOPA_SleepMs(10);
        ++count;
    }
    if (allServing() && !createFailed) {
        MEDIA_LOG(MEDIA_LOG_INFO, "wait meidiamain msg init finish count: %u", count);
        return 0;
    }
    if (count >= 500) {
        MEDIA_LOG(MEDIA_LOG_WARN, "media msg thread init extra 5s!");
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "media msg thread start-up failed, stopping the started ones");
    (void)Finish();
    return 1;
}

bool CMediaMsg::SetHandler(u32 mid, PFN_QOPA_MSG_PROC proc)
{
    if (mid == MEDIA_MID_AUDIO) {
        g_audioHandler.store(proc, std::memory_order_release);
        return true;
    }
    // Both ids fill the same slot, so the last handler installed under either one serves both
    // video threads. A null proc takes the handler out again.
    if (mid == MEDIA_MID_VIDEO || mid == MEDIA_MID_UPVIDEO) {
        g_videoHandler.store(proc, std::memory_order_release);
        return true;
    }
    return false;
}

u32 CMediaMsg::Finish() const
{
    MEDIA_LOG(MEDIA_LOG_TRACE, "Enter");
    u32 first = 0;
    // A failure does not stop the loop: the other rows are still joined, and the first non-zero
    // code is returned. Join errors are only logged and do not show in the result.
    for (auto &r : g_rows) {
        u32 ret = StopRow(*this, r);
        if (first == 0) {
            first = ret;
        }
    }
    g_bThreadsStarted.store(false);
    MEDIA_LOG(MEDIA_LOG_TRACE, "Leave");
    return first;
}

u32 CMediaMsg::MediaMsgAsynSend(u32 msgId, u32 result, u32 p1, u32 p2, u32 p3, const void *payload,
                                u32 payloadLen, const char *fromName, u32 fromMid,
                                const char *toName, u32 toMid, u32 opt) const
{
    return PostBody(msgId, result, p1, p2, p3, nullptr, 0, payload, payloadLen, 0, fromName, fromMid,
                    toName, toMid, opt, false, nullptr, nullptr);
}

// On 0 the caller owns *resp and gives it back with MediaMsgSynRespFree. opt has no effect here,
// as the synchronous send takes a timeout instead.
u32 CMediaMsg::MediaMsgSynSend(u32 msgId, u32 result, u32 p1, u32 p2, u32 p3, const void *payload,
                               u32 payloadLen, const char *fromName, u32 fromMid, const char *toName,
                               u32 toMid, u32 opt, tagMSG_S_Block **resp) const
{
    if (resp == nullptr) {
        return 0xFFFFFFFFu;
    }
    *resp = nullptr;
    (void)opt;
    u32 ret = PostBody(msgId, result, p1, p2, p3, nullptr, 0, payload, payloadLen, 0, fromName,
                       fromMid, toName, toMid, opt, true, resp, nullptr);
    if (ret != 0) {
        return ret;
    }
    // A send that succeeds without an answer is turned into 1, so a caller that got 0 can use
    // *resp without testing it.
    if (*resp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstRespMsg is NULL.");
        return 1;
    }
    return 0;
}

void CMediaMsg::MediaMsgSynRespFree(tagMSG_S_Block *resp) const
{
    if (resp != nullptr) {
        QOPA_MSG_SynRespFree(resp);
    }
}

u32 CMediaMsg::MediaMsgSendResp(tagMSG_S_Block *req, u32 msgId, u32 result, u32 p1, u32 p2, u32 p3,
                                const void *payload, u32 payloadLen, u32 opt) const
{
    // PostBody takes a null req to mean a new message, so it has to be refused here or the
    // response would be posted with null queue names.
    if (req == nullptr) {
        return 0xFFFFFFFFu;
    }
    return PostBody(msgId, result, p1, p2, p3, nullptr, 0, payload, payloadLen, 0, nullptr, 0,
                    nullptr, 0, opt, false, nullptr, req);
}

bool CMediaMsg::IsMainAudioThread()
{
    u64 self = YOL_GetPthreadSelf();
    u64 id = g_ulMainAudioThreadId.load();
    MEDIA_LOG(MEDIA_LOG_INFO, "IsMainAudioThread self(%p) g_ulMainAudioThreadId(%p)",
              reinterpret_cast<void *>(self), reinterpret_cast<void *>(id));
    // The id is 0 before the thread serves and after it has left, and the first test keeps 0 from
    // counting as a match.
    return id != 0 && self == id;
}

bool CMediaMsg::IsMainVideoThread()
{
    u64 self = YOL_GetPthreadSelf();
    u64 id = g_ulMainVideoThreadId.load();
    MEDIA_LOG(MEDIA_LOG_INFO, "IsMainVideoThread self(%p) g_ulMainVideoThreadId(%p)",
              reinterpret_cast<void *>(self), reinterpret_cast<void *>(id));
    return id != 0 && self == id;
}

bool CMediaMsg::IsUpStreamVideoThread()
{
    u64 self = YOL_GetPthreadSelf();
    u64 id = g_ulUpStreamVideoThreadId.load();
    MEDIA_LOG(MEDIA_LOG_INFO, "IsUpStreamVideoThread self(%p) g_ulUpStreamVideoThreadId(%p)",
              reinterpret_cast<void *>(self), reinterpret_cast<void *>(id));
    return id != 0 && self == id;
}

void *CMediaMsg::MediaMainAudioProcess(void *) { return RowThread(g_rows[0]); }
void *CMediaMsg::MediaMainVideoProcess(void *) { return RowThread(g_rows[1]); }
void *CMediaMsg::MediaUpstreamVideoProcess(void *) { return RowThread(g_rows[2]); }

u32 CMediaMsg::RegisterMainAudioMsgProc() { return RegisterRow(g_rows[0]); }
u32 CMediaMsg::RegisterMainVideoMsgProc() { return RegisterRow(g_rows[1]); }
u32 CMediaMsg::RegisterUpstreamVideoMsgProc() { return RegisterRow(g_rows[2]); }
u32 CMediaMsg::UnRegisterMainAudioMsgProc() { return UnRegisterRow(g_rows[0]); }
u32 CMediaMsg::UnRegisterMainVideoMsgProc() { return UnRegisterRow(g_rows[1]); }
u32 CMediaMsg::UnRegisterUpstreamVideoMsgProc() { return UnRegisterRow(g_rows[2]); }

// Returns string literals, which need no freeing. An id without a case of its own gets the unknown
// name, so a new message needs a line here.
const char *MediaMsgName(u32 msgId)
{
    switch (msgId) {
    case MEDIA_MSG_ASYN_AUDIO_OPENSTREAM: return "MEDIA_MSG_ASYN_AUDIO_OPENSTREAM";
    case MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM: return "MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM";
    case MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM: return "MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM";
    case MEDIA_MSG_ASYN_AUDIO_CAPS: return "MEDIA_MSG_ASYN_AUDIO_CAPS";
    case MEDIA_MSG_ASYN_VIDEO_OPENSTREAM: return "MEDIA_MSG_ASYN_VIDEO_OPENSTREAM";
    case MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM: return "MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM";
    case MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM: return "MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM";
    case MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO: return "MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO";
    case MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO: return "MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO";
    case MEDIA_MSG_ASYN_VIDEO_UPSTREAM: return "MEDIA_MSG_ASYN_VIDEO_UPSTREAM";
    case MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM: return "MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM";
    case MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR: return "MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR";
    case MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR:
        return "MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR";
    case MEDIA_MSG_EXIT_MEDIAMSG: return "MEDIA_MSG_EXIT_MEDIAMSG";
    default: return "MEDIA_MSG_UNKNOWN";
    }
}

// Puts the 8-byte target in front of the argument and spare bytes behind it, the layout
// MediaRequestOf expects. The first parameter is always 0; p2 and p3 are free for the caller. A
// null arg sends the target alone with the spare.
u32 MediaPostRequest(u32 msgId, u32 p2, u32 p3, u64 target, const void *arg, u32 argLen,
                     const char *queue, u32 mid)
{
    // Sender and receiver are the same queue: (queue, 0) to (queue, mid).
    return PostBody(msgId, 0, 0, p2, p3, &target, MEDIA_MSG_TARGET_LEN, arg, argLen,
                    MEDIA_MSG_SPARE_LEN, queue, 0, queue, mid, MEDIA_SEND_OPT, false, nullptr,
                    nullptr);
}

// Splits a payload laid out by MediaPostRequest. msg must not be null and should have passed
// MediaMsgBody, since the lengths are taken from it as they stand.
tagMEDIA_REQUEST MediaRequestOf(const tag_MEDIA_MSG *msg)
{
    tagMEDIA_REQUEST req;
    req.ulTarget = 0;
    // A payload too short for a target leaves it 0. The bytes are copied rather than read in
    // place, so the payload needs no u64 alignment.
    if (msg->ulPayloadLen >= MEDIA_MSG_TARGET_LEN) {
        std::memcpy(&req.ulTarget, msg->aucPayload, sizeof(req.ulTarget));
    }
    // Points into msg and is set even when there is no argument, so ulArgLen has to be looked at
    // before reading, and msg must outlive the result.
    req.pucArg = msg->aucPayload + MEDIA_MSG_TARGET_LEN;
    // Tested before subtracting so that a short payload gives 0 and not a wrapped length. With a
    // target of 8 and a spare of 4, a payload of 32 leaves 20 and one of 10 leaves 0.
    req.ulArgLen = msg->ulPayloadLen >= MEDIA_MSG_TARGET_LEN + MEDIA_MSG_SPARE_LEN
                       ? msg->ulPayloadLen - MEDIA_MSG_TARGET_LEN - MEDIA_MSG_SPARE_LEN
                       : 0u;
    return req;
}
