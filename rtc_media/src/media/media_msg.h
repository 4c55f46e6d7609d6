// The three media threads, their queues and the messages between them.
#ifndef MEDIA_MSG_H
#define MEDIA_MSG_H

#include <atomic>

#include "qopa_msg.h"
#include "yol_os.h"
#include "yol_types.h"

enum _MEDIA_MSG_ID_E {
    MEDIA_MSG_ASYN_AUDIO_OPENSTREAM = 2,
    MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM = 3,
    MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM = 4,
    MEDIA_MSG_ASYN_AUDIO_CAPS = 5,
    MEDIA_MSG_ASYN_VIDEO_OPENSTREAM = 7,
    MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM = 8,
    MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM = 9,
    MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO = 10,
    MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO = 11,
    MEDIA_MSG_ASYN_VIDEO_UPSTREAM = 12,
    MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM = 13,
    MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR = 14,
    MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR = 15,
    MEDIA_MSG_EXIT_MEDIAMSG = 16
};

#define MEDIA_MSG_MAX_LEN 10240u
#define MEDIA_MSG_HEAD_LEN 60u
#define MEDIA_MSG_MAX_PAYLOAD (MEDIA_MSG_MAX_LEN - MEDIA_MSG_HEAD_LEN)
// Request payload: 8-byte target serial, argument copy, 8 spare bytes.
#define MEDIA_MSG_TARGET_LEN 8u
#define MEDIA_MSG_SPARE_LEN 8u

#define MEDIA_QUEUE_AUDIO "rtc_m_a"
#define MEDIA_QUEUE_VIDEO "rtc_m_v"
#define MEDIA_QUEUE_UPVIDEO "rtc_m_vu"
#define MEDIA_MID_AUDIO 1u
#define MEDIA_MID_VIDEO 2u
#define MEDIA_MID_UPVIDEO 3u
#define MEDIA_SEND_OPT 3u

struct tag_MEDIA_MSG {
    u32 ulMsgId;
    u32 aulZero[2];
    u32 ulResult;
    u32 ulTag1, ulLen1, ulParam1;
    u32 ulTag2, ulLen2, ulParam2;
    u32 ulTag3, ulLen3, ulParam3;
    u32 ulPayloadTag;
    u32 ulPayloadLen;
    u8 aucPayload[MEDIA_MSG_MAX_PAYLOAD];
};
static_assert(sizeof(tag_MEDIA_MSG) == MEDIA_MSG_MAX_LEN, "media message body");
static_assert(offsetof(tag_MEDIA_MSG, aucPayload) == MEDIA_MSG_HEAD_LEN, "media message header");

// Body of a delivered block, or null when it is shorter than the header or its
// payload length overruns the body.
const tag_MEDIA_MSG *MediaMsgBody(const tagMSG_S_Block *block);

extern std::atomic<QOPA_PTHREAD_T> g_stMainAudioThread;
extern std::atomic<QOPA_PTHREAD_T> g_stMainVideoThread;
extern std::atomic<QOPA_PTHREAD_T> g_stUpStreamVideoThread;
extern std::atomic<u8> g_bMainAudioThreadRuning;
extern std::atomic<u8> g_bMainVideoThreadRuning;
extern std::atomic<u8> g_bUpStreamVideoThreadRuning;
extern std::atomic<u64> g_ulMainAudioThreadId;
extern std::atomic<u64> g_ulMainVideoThreadId;
extern std::atomic<u64> g_ulUpStreamVideoThreadId;

class CMediaMsg {
public:
    CMediaMsg();
    virtual ~CMediaMsg();

    // Starts the three threads once. 0 when all three serve their queues; 1
    // when one of them could not start, after stopping the ones that did.
    u32 Init() const;
    // Stops the threads in the order audio, main video, up-stream video and
    // joins each; 0, or the first error of an exit message post.
    u32 Finish() const;

    u32 MediaMsgAsynSend(u32 msgId, u32 result, u32 p1, u32 p2, u32 p3, const void *payload,
                         u32 payloadLen, const char *fromName, u32 fromMid, const char *toName,
                         u32 toMid, u32 opt) const;
    u32 MediaMsgSynSend(u32 msgId, u32 result, u32 p1, u32 p2, u32 p3, const void *payload,
                        u32 payloadLen, const char *fromName, u32 fromMid, const char *toName,
                        u32 toMid, u32 opt, tagMSG_S_Block **resp) const;
    void MediaMsgSynRespFree(tagMSG_S_Block *resp) const;
    u32 MediaMsgSendResp(tagMSG_S_Block *req, u32 msgId, u32 result, u32 p1, u32 p2, u32 p3,
                         const void *payload, u32 payloadLen, u32 opt) const;

    // The handler of a module's messages (the video handler serves both
    // video queues); set by the audio and the video part at start-up.
    static bool SetHandler(u32 mid, PFN_QOPA_MSG_PROC proc);

    static bool IsMainAudioThread();
    static bool IsMainVideoThread();
    static bool IsUpStreamVideoThread();

    static void *MediaMainAudioProcess(void *arg);
    static void *MediaMainVideoProcess(void *arg);
    static void *MediaUpstreamVideoProcess(void *arg);

    static u32 RegisterMainAudioMsgProc();
    static u32 RegisterMainVideoMsgProc();
    static u32 RegisterUpstreamVideoMsgProc();
    static u32 UnRegisterMainAudioMsgProc();
    static u32 UnRegisterMainVideoMsgProc();
    static u32 UnRegisterUpstreamVideoMsgProc();
};

// Message name for the "Send Msg"/"Handle Msg" lines.
const char *MediaMsgName(u32 msgId);

// Posts a request with the payload convention: target serial, a copy of the
// argument, 8 spare bytes. Queue and module are the receiver's own.
u32 MediaPostRequest(u32 msgId, u32 p2, u32 p3, u64 target, const void *arg, u32 argLen,
                     const char *queue, u32 mid);

// A delivered request split back: target serial (0 when the payload is too
// short for one) and the argument between it and the spare bytes.
struct tagMEDIA_REQUEST {
    u64 ulTarget;
    const u8 *pucArg;
    u32 ulArgLen;
};
tagMEDIA_REQUEST MediaRequestOf(const tag_MEDIA_MSG *msg);


#endif
