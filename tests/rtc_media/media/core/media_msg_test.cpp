// The three media threads: start-up, stop order, delivery on the owning
// thread in posting order, size limits and start-up failure.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>

#include "../media_test_util.h"

using namespace mediatest;

namespace {

// Registration is per queue name, so this one handler id serves all three queues: MediaThreads
// registers Probe under it on each of them.
const u32 kProbeMid = 9;

struct Delivery {
    std::string queue;
    u32 msgId;
    u32 p1;
    u32 bodyLen;
    u32 payloadLen;
    u64 thread;
};

// Guards both the delivery list and the action. Probe runs on three media threads while the test
// thread reads the list and swaps the action.
std::mutex g_probeLock;
std::vector<Delivery> g_deliveries;
std::function<void(const Delivery &)> g_probeAction;

// Runs on whichever media thread serves the queue. It copies plain values out of the block, so a
// Delivery can be checked after the block is gone.
u32 Probe(tagMSG_S_Block *b)
{
    // A block without a usable body is still recorded, with zeros for the fields that come from
    // it, so the delivery count stays right.
    const tag_MEDIA_MSG *m = MediaMsgBody(b);
    Delivery d{b->toName, m ? m->ulMsgId : 0u, m ? m->ulParam1 : 0u, b->msgLen,
               m ? m->ulPayloadLen : 0u, YOL_GetPthreadSelf()};
    std::function<void(const Delivery &)> action;
    {
        std::lock_guard<std::mutex> g(g_probeLock);
        g_deliveries.push_back(d);
        action = g_probeAction;
    }
    // The copied action runs with the lock released. One action waits up to 2000 ms, and holding
    // the lock that long would stall the probes on the other threads and DeliveredCount.
    if (action) {
        action(d);
    }
    return 0;
}

const char *const kQueues[3] = {MEDIA_QUEUE_AUDIO, MEDIA_QUEUE_VIDEO, MEDIA_QUEUE_UPVIDEO};

CMediaMsg &Msg()
{
    return *CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg;
}

// Returns the send result unchanged: 0 means the message was accepted, anything else that it was
// refused and Probe will not see it.
u32 PostProbe(const char *queue, u32 id, u32 p1, const void *payload = nullptr, u32 len = 0)
{
    return Msg().MediaMsgAsynSend(id, 0, p1, 0, 0, payload, len, queue, 0, queue, kProbeMid,
                                  MEDIA_SEND_OPT);
}

size_t DeliveredCount()
{
    std::lock_guard<std::mutex> g(g_probeLock);
    return g_deliveries.size();
}

std::string ThreadName(QOPA_PTHREAD_T t)
{
    char name[32] = {0};
    pthread_getname_np(t, name, sizeof(name));
    return name;
}

class MediaThreads : public MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        // Registration comes after the base SetUp because the queues are created by Init.
        for (const char *q : kQueues) {
            ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(q, kProbeMid, Probe));
        }
    }
    // The action goes first. It captures locals of the test body by reference, and these are gone
    // by now, while Finish may still let the threads handle queued messages.
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> g(g_probeLock);
            g_probeAction = nullptr;
        }
        MediaThreadsFixture::TearDown();
        // No lock is needed here: Finish has joined the threads, so no Probe can be running.
        g_deliveries.clear();
    }
};

TEST_F(MediaThreads, StartServesThreeNamedQueuesOnce)
{
    EXPECT_EQ(1, g_bMainAudioThreadRuning.load());
    EXPECT_EQ(1, g_bMainVideoThreadRuning.load());
    EXPECT_EQ(1, g_bUpStreamVideoThreadRuning.load());
    EXPECT_EQ("RTCA-Process", ThreadName(g_stMainAudioThread.load()));
    EXPECT_EQ("RTCV-Process", ThreadName(g_stMainVideoThread.load()));
    EXPECT_EQ("RTCV-UpStream", ThreadName(g_stUpStreamVideoThread.load()));
    // Handle and id are noted before the second Init. That call must report success and leave the
    // running thread in place; a replaced thread would change them.
    QOPA_PTHREAD_T audio = g_stMainAudioThread.load();
    u64 audioId = g_ulMainAudioThreadId.load();
    EXPECT_EQ(0u, Msg().Init());
    EXPECT_EQ(audio, g_stMainAudioThread.load());
    EXPECT_EQ(audioId, g_ulMainAudioThreadId.load());
    // The caller is none of the media threads.
    EXPECT_FALSE(CMediaMsg::IsMainAudioThread());
    EXPECT_FALSE(CMediaMsg::IsMainVideoThread());
    EXPECT_FALSE(CMediaMsg::IsUpStreamVideoThread());
}

TEST_F(MediaThreads, EachQueueDeliversOnItsThreadInPostingOrder)
{
    const u32 perQueue = 40;
    // Posts go round the queues in turn, 40 each and 120 in all, so the three streams overlap in
    // time and a delivery on the wrong thread would show.
    for (u32 i = 0; i < perQueue; ++i) {
        for (const char *q : kQueues) {
            ASSERT_EQ(0u, PostProbe(q, 100, i));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return DeliveredCount() == 3 * perQueue; }));
    std::map<std::string, u64> owner = {{MEDIA_QUEUE_AUDIO, g_ulMainAudioThreadId.load()},
                                        {MEDIA_QUEUE_VIDEO, g_ulMainVideoThreadId.load()},
                                        {MEDIA_QUEUE_UPVIDEO, g_ulUpStreamVideoThreadId.load()}};
    // The next expected number per queue. A missing key starts at 0, so each queue must yield 0,
    // 1, 2 and so on up to 39; a gap, a repeat or a swap fails. Order between queues is not
    // checked.
    std::map<std::string, u32> next;
    std::lock_guard<std::mutex> g(g_probeLock);
    for (const Delivery &d : g_deliveries) {
        EXPECT_EQ(owner[d.queue], d.thread) << d.queue;
        EXPECT_EQ(next[d.queue], d.p1) << d.queue;
        next[d.queue] = d.p1 + 1;
    }
}

TEST_F(MediaThreads, ThreadChecksAnswerTrueOnlyOnTheirOwnThread)
{
    std::atomic<int> answers{0};
    std::atomic<int> asked{0};
    {
        std::lock_guard<std::mutex> g(g_probeLock);
        g_probeAction = [&](const Delivery &d) {
            // Each check has its own bit, so a wrong extra yes shows too: an audio thread that
            // also claims to be the video thread gives 3 instead of 1.
            int bits = (CMediaMsg::IsMainAudioThread() ? 1 : 0) | (CMediaMsg::IsMainVideoThread() ? 2 : 0) |
                       (CMediaMsg::IsUpStreamVideoThread() ? 4 : 0);
            int expect = d.queue == MEDIA_QUEUE_AUDIO ? 1 : d.queue == MEDIA_QUEUE_VIDEO ? 2 : 4;
            if (bits == expect) {
                answers.fetch_add(1);
            }
            // Counted after answers, so once asked reaches 3 the matching answers are in as well.
            asked.fetch_add(1);
        };
    }
    for (const char *q : kQueues) {
        ASSERT_EQ(0u, PostProbe(q, 101, 0));
    }
    // A delivery is recorded before its action runs: wait for the answers.
    ASSERT_TRUE(WaitFor([&] { return asked.load() == 3; }));
    EXPECT_EQ(3, answers.load());
}

TEST_F(MediaThreads, BodySizeLimitAndNullPayload)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    // One byte more than the largest payload, so that the refused post below still points at
    // enough real memory.
    std::vector<u8> payload(MEDIA_MSG_MAX_LEN - MEDIA_MSG_HEAD_LEN + 1, 0x5A);
    EXPECT_EQ(0u, PostProbe(MEDIA_QUEUE_AUDIO, 102, 1, payload.data(), MEDIA_MSG_MAX_PAYLOAD));
    // One byte over is refused at the call and never queued. That is why only two deliveries are
    // awaited, numbers 1 and 3.
    EXPECT_EQ(0xFFFFFFFFu,
              PostProbe(MEDIA_QUEUE_AUDIO, 102, 2, payload.data(), MEDIA_MSG_MAX_PAYLOAD + 1));
    // A null payload overrides its stated length: the 77 is dropped and the body is the bare head
    // with payload length 0.
    EXPECT_EQ(0u, PostProbe(MEDIA_QUEUE_AUDIO, 102, 3, nullptr, 77));
    ASSERT_TRUE(WaitFor([&] { return DeliveredCount() == 2; }));
    {
        std::lock_guard<std::mutex> g(g_probeLock);
        EXPECT_EQ(MEDIA_MSG_MAX_LEN, g_deliveries[0].bodyLen);
        EXPECT_EQ(MEDIA_MSG_MAX_PAYLOAD, g_deliveries[0].payloadLen);
        EXPECT_EQ(MEDIA_MSG_HEAD_LEN, g_deliveries[1].bodyLen);
        EXPECT_EQ(0u, g_deliveries[1].payloadLen);
    }
    // The log is closed before it is read back. The 10241 in its line is head plus payload, one
    // over the limit of 10240 for the whole body.
    CloseMediaLog();
    EXPECT_NE(std::string::npos,
              ReadFile(dir.path() + "/rtc_media.log").find("msg size err(10241 too large)"));
}

TEST_F(MediaThreads, PostToAMissingQueueReportsThePlatformError)
{
    EXPECT_NE(0u, PostProbe("rtc_m_none", 103, 0));
}

// Audio must be joined before the video threads are told to stop: while the
// audio thread finishes its last message, both video threads still serve.
TEST_F(MediaThreads, FinishStopsAudioThenVideoThenUpStream)
{
    // -1 means the probe never ran, which no flag value of 0 or 1 can be mistaken for.
    std::atomic<int> videoRunningSeenByAudio{-1};
    std::atomic<int> audioRunningSeenByAudio{-1};
    std::atomic<int> upRunningSeenByVideo{-1};
    std::atomic<bool> videoProbeRan{false};
    {
        std::lock_guard<std::mutex> g(g_probeLock);
        g_probeAction = [&](const Delivery &d) {
            if (d.queue == MEDIA_QUEUE_AUDIO) {
                // Give Finish time to clear our flag and wait for us.
                WaitFor([] { return g_bMainAudioThreadRuning.load() == 0; }, 2000);
                // The pause gives a Finish that does not wait for the audio thread time to clear
                // the video flag too, so that the load below would catch it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                audioRunningSeenByAudio.store(g_bMainAudioThreadRuning.load());
                videoRunningSeenByAudio.store(g_bMainVideoThreadRuning.load());
                // Posted while Finish still waits for the audio thread, so it is in the video
                // queue before that thread is told to stop and must still be handled.
                PostProbe(MEDIA_QUEUE_VIDEO, 105, 0);
            } else if (d.queue == MEDIA_QUEUE_VIDEO) {
                upRunningSeenByVideo.store(g_bUpStreamVideoThreadRuning.load());
                videoProbeRan.store(true);
            }
        };
    }
    // This message holds the audio thread until Finish clears its flag, so the order is observed
    // from inside the shutdown.
    ASSERT_EQ(0u, PostProbe(MEDIA_QUEUE_AUDIO, 104, 0));
    EXPECT_EQ(0u, Msg().Finish());
    EXPECT_EQ(0, audioRunningSeenByAudio.load());
    EXPECT_EQ(1, videoRunningSeenByAudio.load());
    EXPECT_TRUE(videoProbeRan.load());
    EXPECT_EQ(1, upRunningSeenByVideo.load());
    EXPECT_EQ(0u, g_stMainAudioThread.load());
    EXPECT_EQ(0u, g_stMainVideoThread.load());
    EXPECT_EQ(0u, g_stUpStreamVideoThread.load());
    EXPECT_EQ(0u, g_ulMainAudioThreadId.load());
    EXPECT_EQ(0u, g_ulUpStreamVideoThreadId.load());
    // Start again after a stop: all three serve anew.
    ASSERT_EQ(0u, Msg().Init());
    EXPECT_EQ(1, g_bUpStreamVideoThreadRuning.load());
    EXPECT_NE(0u, g_ulMainVideoThreadId.load());
}

// The audio queue is full and its thread busy, so its exit message cannot be
// posted: Finish reports that, and still stops and joins every thread.
TEST(MediaThreadsStop, AFailedExitPostStillJoinsEveryThread)
{
    ASSERT_EQ(0u, Msg().Init());
    // The handler is a lambda without captures, passed as a plain function, so it can reach only
    // statics. They are reset below in case the test runs more than once in a process.
    static std::atomic<bool> s_release{false};
    static std::atomic<bool> s_busy{false};
    s_release.store(false);
    s_busy.store(false);
    ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(MEDIA_QUEUE_AUDIO, kProbeMid, [](tagMSG_S_Block *) -> u32 {
                  s_busy.store(true);
                  while (!s_release.load()) {
                      QOPA_SleepMs(1);
                  }
                  return 0;
              }));
    ASSERT_EQ(0u, PostProbe(MEDIA_QUEUE_AUDIO, 106, 0));
    // The first message must have left the queue before it is filled. Still waiting there, it
    // would take a slot and the count would end at 1023 instead of 1024.
    ASSERT_TRUE(WaitFor([] { return s_busy.load(); }));
    u32 queued = 0;
    // Counts accepted posts until one is refused. The 4096 only ends the loop if the queue never
    // fills.
    while (PostProbe(MEDIA_QUEUE_AUDIO, 106, 1) == 0 && queued < 4096) {
        ++queued;
    }
    ASSERT_EQ(1024u, queued);
    std::atomic<u32> result{0};
    // Finish joins the audio thread, which spins until s_release is set. Called on this thread it
    // would never return, so it gets its own.
    std::thread stopper([&] { result.store(Msg().Finish()); });
    // The cleared flag shows that Finish has begun, and the short sleep lets it try its exit post
    // while the queue is still full. Releasing earlier would let the audio thread make room and
    // the post succeed.
    ASSERT_TRUE(WaitFor([] { return g_bMainAudioThreadRuning.load() == 0; }));
    QOPA_SleepMs(20);
    s_release.store(true);
    stopper.join();
    EXPECT_EQ(QOPA_MSG_ERR_QUEUE_FULL, result.load());
    EXPECT_EQ(0u, g_stMainAudioThread.load());
    EXPECT_EQ(0u, g_stMainVideoThread.load());
    EXPECT_EQ(0u, g_stUpStreamVideoThread.load());
    EXPECT_EQ(0, g_bMainVideoThreadRuning.load());
    EXPECT_EQ(0, g_bUpStreamVideoThreadRuning.load());
    EXPECT_EQ(0u, g_ulUpStreamVideoThreadId.load());
    // Everything can start again.
    ASSERT_EQ(0u, Msg().Init());
    EXPECT_EQ(1, g_bMainAudioThreadRuning.load());
    EXPECT_EQ(0u, Msg().Finish());
}

// A queue that cannot be created fails the start-up at once, and the threads
// that did start are stopped again.
TEST(MediaThreadsStart, QueueCreationFailureStopsTheOthers)
{
    std::atomic<bool> release{false};
    std::atomic<bool> created{false};
    // Takes the up-stream queue's name first, so that Init cannot create it. The thread stays
    // alive while it holds the queue and destroys it itself.
    std::thread squatter([&] {
        created.store(QOPA_MSG_Init(MEDIA_QUEUE_UPVIDEO, 0xFFFF, 16) == 0);
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QOPA_MSG_DestroyByName(MEDIA_QUEUE_UPVIDEO);
    });
    ASSERT_TRUE(WaitFor([&] { return created.load(); }));
    // Here the failure is reported as 1. The checks below show that the audio and video threads
    // were taken down before Init returned.
    EXPECT_EQ(1u, Msg().Init());
    EXPECT_EQ(0, g_bMainAudioThreadRuning.load());
    EXPECT_EQ(0, g_bMainVideoThreadRuning.load());
    EXPECT_EQ(0u, g_stMainAudioThread.load());
    EXPECT_EQ(0u, g_stMainVideoThread.load());
    EXPECT_EQ(0u, g_ulMainAudioThreadId.load());
    // The name is free only once the squatter has destroyed its queue, so the join must come
    // before the next Init.
    release.store(true);
    squatter.join();
    ASSERT_EQ(0u, Msg().Init());
    EXPECT_EQ(1, g_bUpStreamVideoThreadRuning.load());
    EXPECT_EQ(0u, Msg().Finish());
}

TEST(MediaThreadsStart, FinishWithoutStartDoesNothing)
{
    EXPECT_EQ(0u, Msg().Finish());
    EXPECT_EQ(0u, g_stMainAudioThread.load());
}

}  // namespace
