// Message platform: queues served by their own thread, asynchronous and
// synchronous sends across threads, time-outs, destruction and result codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qopa_msg.h"
#include "yol_os.h"

namespace {

// Sent as raw bytes and copied back out with memcpy in the handler, so it has to stay trivially
// copyable.
struct Body {
    u32 sender;
    u32 seq;
    char text[16];
};

// A queue served by its own thread; the handler is a std::function so each
// test decides what the server does with a block.
class Server {
public:
    using Handler = std::function<void(tagMSG_S_Block *)>;

    Server(const char *name, u32 maxNum, Handler h) : m_name(name), m_handler(std::move(h))
    {
        // Registration takes a plain function, so Proc finds its object through this static
        // pointer. That allows one live Server at a time.
        s_current = this;
        // The thread starts in the constructor body, not in the initializer list, because the
        // mutex, condition variable and flags it uses are declared after m_thread and have to
        // exist first. It creates the queue itself, since only the creating thread may dispatch
        // from it.
        m_thread = std::thread([this, maxNum] {
            m_initRc = QOPA_MSG_Init(m_name.c_str(), 0x10000, maxNum);
            if (m_initRc == 0) {
                QOPA_MSG_RegisterMIDByName(m_name.c_str(), 7, &Server::Proc);
            }
            {
                // Set under the mutex, so the constructor cannot check the flag, miss the
                // notification and sleep on.
                std::lock_guard<std::mutex> g(m_mu);
                m_ready = true;
            }
            m_cv.notify_all();
            while (m_initRc == 0 && !m_stop) {
                // A wait of 0 sets no time limit; the loop sleeps until a message or a wake
                // arrives.
                u32 rc = QOPA_MSG_GetAndDispatchByName(m_name.c_str(), 0);
                // NO_MSG is a wake without a message, after which the loop only checks m_stop
                // again. Other codes end the loop and are kept for LoopErr.
                if (rc != 0 && rc != QOPA_MSG_NO_MSG) {
                    m_loopErr = rc;
                    break;
                }
            }
            // Skipped when StopAndDestroyHere takes over the destruction, otherwise the queue
            // would be destroyed twice.
            if (m_initRc == 0 && !m_destroyed) {
                QOPA_MSG_UnRegMIDByName(m_name.c_str(), 7);
                QOPA_MSG_DestroyByName(m_name.c_str());
            }
        });
        std::unique_lock<std::mutex> l(m_mu);
        // Once the constructor returns, InitRc is final and, if it is 0, the queue accepts
        // messages.
        m_cv.wait(l, [this] { return m_ready; });
    }
    ~Server() { Stop(); }

    // Ends the loop: the flag, then a message for no module to wake it.
    void Stop()
    {
        // Makes Stop repeatable: the destructor calls it again after a test already has.
        if (!m_thread.joinable()) {
            return;
        }
        // The flag goes first. If the message came first, the loop could dispatch it, see m_stop
        // still false and go back to sleep for good.
        m_stop = true;
        QOPA_MSG_AsynSend("", 0, "Test", 0, m_name.c_str(), 0, 0);
        m_thread.join();
    }
    // Only sets the flag, without waking or joining. A loop busy in a handler ends after that
    // handler and leaves the remaining messages in the queue.
    void MarkStop() { m_stop = true; }
    // The loop ends and the queue is destroyed from this thread.
    void StopAndDestroyHere()
    {
        // Set before Stop, because the thread reads it as soon as its loop ends.
        m_destroyed = true;
        Stop();
        EXPECT_EQ(QOPA_MSG_DestroyByName(m_name.c_str()), 0u);
    }

    u32 InitRc() const { return m_initRc; }
    // Not atomic, so read it after Stop has joined the thread.
    u32 LoopErr() const { return m_loopErr; }
    const char *Name() const { return m_name.c_str(); }

private:
    static u32 Proc(tagMSG_S_Block *b)
    {
        s_current->m_handler(b);
        return 0;
    }
    static Server *s_current;
    std::string m_name;
    Handler m_handler;
    std::thread m_thread;
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_destroyed{false};
    u32 m_initRc = 0;
    u32 m_loopErr = 0;
};
Server *Server::s_current;

TEST(MsgQueue, AsyncOrderPerSenderAndCopiedBodies)
{
    const u32 perSender = 2000;
    std::mutex mu;
    // Indexed by sender; the senders are 1 and 2, so slot 0 stays unused.
    std::vector<u32> lastSeq(3, 0);
    std::atomic<u32> got{0};
    std::atomic<bool> orderOk{true};
    std::atomic<bool> fieldsOk{true};
    // Declared after the locals its handler captures, so it is destroyed, and its thread joined,
    // before they go. The other tests that capture locals keep the same order.
    Server srv("RtcMain", 128, [&](tagMSG_S_Block *b) {
        Body body;
        memcpy(&body, b->msg, sizeof(body));
        if (b->msgLen != sizeof(Body) || b->isSync != 0 || b->toMid != 7 ||
            strcmp(b->toName, "RtcMain") != 0 || strcmp(b->fromName, "Sender") != 0 ||
            b->fromMid != body.sender || strcmp(body.text, "body") != 0) {
            fieldsOk = false;
        }
        std::lock_guard<std::mutex> g(mu);
        // Sequences start at 1 and the slots at 0, so a lost, repeated or swapped message of one
        // sender shows up here. The order between the two senders is left open.
        if (body.seq != lastSeq[body.sender] + 1) {
            orderOk = false;
        }
        lastSeq[body.sender] = body.seq;
        // Counted last: once the test sees all 4000, both flags have their final values.
        got++;
    });
    ASSERT_EQ(srv.InitRc(), 0u);
    auto send = [&](u32 sender) {
        for (u32 i = 1; i <= perSender; i++) {
            Body body{sender, i, "body"};
            u32 rc;
            // a full queue is an honest answer: wait and send again
            while ((rc = QOPA_MSG_AsynSend(&body, sizeof(body), "Sender", sender, "RtcMain", 7, 2)) ==
                   QOPA_MSG_ERR_QUEUE_FULL) {
                usleep(100);
            }
            ASSERT_EQ(rc, 0u);
            memset(&body, 0xEE, sizeof(body)); // the queue holds its own copy
        }
    };
    std::thread s1(send, 1), s2(send, 2);
    s1.join();
    s2.join();
    while (got < 2 * perSender) {
        usleep(1000);
    }
    EXPECT_TRUE(orderOk);
    EXPECT_TRUE(fieldsOk);
    // Joins the thread so that LoopErr can be read.
    srv.Stop();
    EXPECT_EQ(srv.LoopErr(), 0u);
}

TEST(MsgQueue, BoundedByMaxMsgNum)
{
    // this thread owns the queue and never dispatches, so nothing drains it
    ASSERT_EQ(QOPA_MSG_Init("Full", 64, 3), 0u);
    u32 v = 1;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(QOPA_MSG_AsynSend(&v, sizeof(v), "x", 0, "Full", 0, 0), 0u);
    }
    // The queue was created for three messages, so the fourth is refused and the count stays at 3.
    EXPECT_EQ(QOPA_MSG_AsynSend(&v, sizeof(v), "x", 0, "Full", 0, 0), QOPA_MSG_ERR_QUEUE_FULL);
    u32 num = 0;
    EXPECT_EQ(QOPA_MSG_GetQueuedNum("Full", &num), 0u);
    EXPECT_EQ(num, 3u);
    // nothing registered for mid 0: dropped, but each counts as dispatched
    EXPECT_EQ(QOPA_MSG_GetAndDispatchByName("Full", 10), 0u);
    // Dispatching made room again.
    EXPECT_EQ(QOPA_MSG_AsynSend(&v, sizeof(v), "x", 0, "Full", 0, 0), 0u);
    EXPECT_EQ(QOPA_MSG_DestroyByName("Full"), 0u); // queued bodies go with it
}

// One call with the code it must return; what names the row in a failure message.
struct CodeCase {
    const char *what;
    std::function<u32()> call;
    u32 rc;
};

TEST(MsgQueue, ResultCodes)
{
    ASSERT_EQ(QOPA_MSG_Init("Codes", 16, 4), 0u);
    auto noop = [](tagMSG_S_Block *) -> u32 { return 0; };
    ASSERT_EQ(QOPA_MSG_RegisterMIDByName("Codes", 1, noop), 0u);
    // One byte more than the 16 the queue was created for.
    char big[17] = {};
    // A marker that is not null and is never dereferenced, so the check after the loop can tell
    // that the calls cleared it.
    tagMSG_S_Block *resp = reinterpret_cast<tagMSG_S_Block *>(0x1);
    // The rows share one queue and run in order. Each send to "Codes" is refused, so the queue is
    // still empty when the "dispatch empty" row expects NO_MSG. The long name has 32 characters
    // and is refused.
    const CodeCase cases[] = {
        {"init twice", [] { return QOPA_MSG_Init("Codes", 16, 4); }, QOPA_MSG_ERR_EXISTS},
        {"init empty name", [] { return QOPA_MSG_Init("", 16, 4); }, QOPA_MSG_ERR_PARAM},
        {"init long name",
         [] { return QOPA_MSG_Init("a-name-of-thirty-two-characters!", 16, 4); }, QOPA_MSG_ERR_PARAM},
        {"init no room", [] { return QOPA_MSG_Init("Zero", 16, 0); }, QOPA_MSG_ERR_PARAM},
        {"register twice", [&] { return QOPA_MSG_RegisterMIDByName("Codes", 1, noop); },
         QOPA_MSG_ERR_EXISTS},
        {"register null", [] { return QOPA_MSG_RegisterMIDByName("Codes", 2, nullptr); },
         QOPA_MSG_ERR_PARAM},
        {"register on missing", [&] { return QOPA_MSG_RegisterMIDByName("Nope", 1, noop); },
         QOPA_MSG_ERR_NO_QUEUE},
        {"unregister missing mid", [] { return QOPA_MSG_UnRegMIDByName("Codes", 9); },
         QOPA_MSG_ERR_NO_MID},
        {"send to missing queue",
         [] { return QOPA_MSG_AsynSend("a", 1, "x", 0, "Nope", 1, 0); }, QOPA_MSG_ERR_NO_QUEUE},
        {"send too big", [&] { return QOPA_MSG_AsynSend(big, sizeof(big), "x", 0, "Codes", 1, 0); },
         QOPA_MSG_ERR_TOO_BIG},
        {"send null body", [] { return QOPA_MSG_AsynSend(nullptr, 4, "x", 0, "Codes", 1, 0); },
         QOPA_MSG_ERR_PARAM},
        {"sync to missing queue",
         [&] { return QOPA_MSG_SynSend("a", 1, "x", 0, "Nope", 1, 100, &resp); },
         QOPA_MSG_ERR_NO_QUEUE},
        {"sync to own queue",
         [&] { return QOPA_MSG_SynSend("a", 1, "x", 0, "Codes", 1, 0, &resp); },
         QOPA_MSG_ERR_SELF_SYNC},
        {"sync without answer slot",
         [] { return QOPA_MSG_SynSend("a", 1, "x", 0, "Codes", 1, 0, nullptr); },
         QOPA_MSG_ERR_PARAM},
        {"dispatch empty", [] { return QOPA_MSG_GetAndDispatchByName("Codes", 5); },
         QOPA_MSG_NO_MSG},
        {"dispatch missing", [] { return QOPA_MSG_GetAndDispatchByName("Nope", 5); },
         QOPA_MSG_ERR_NO_QUEUE},
        {"answer null block", [] { return QOPA_MSG_SendResp(nullptr, "a", 1, 2); },
         QOPA_MSG_ERR_PARAM},
        {"destroy missing", [] { return QOPA_MSG_DestroyByName("Nope"); }, QOPA_MSG_ERR_NO_QUEUE},
    };
    for (const CodeCase &c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.what;
    }
    EXPECT_EQ(resp, nullptr); // cleared even when the send fails

    u32 rc = 0;
    // The queue was created by the test's thread, so dispatching from this one is turned away.
    std::thread other([&] { rc = QOPA_MSG_GetAndDispatchByName("Codes", 5); });
    other.join();
    EXPECT_EQ(rc, QOPA_MSG_ERR_NOT_OWNER);
    EXPECT_EQ(QOPA_MSG_DestroyByName("Codes"), 0u);
}

TEST(MsgQueue, AnswerToAnAsyncBlockIsRefused)
{
    std::atomic<u32> rc{0};
    std::atomic<bool> done{false};
    Server srv("RtcNty", 16, [&](tagMSG_S_Block *b) {
        rc = QOPA_MSG_SendResp(b, "x", 1, 2);
        // Set after rc, so the polling test reads the final code.
        done = true;
    });
    ASSERT_EQ(QOPA_MSG_AsynSend("a", 1, "x", 0, "RtcNty", 7, 0), 0u);
    while (!done) {
        usleep(1000);
    }
    EXPECT_EQ(rc.load(), QOPA_MSG_ERR_NOT_SYNC);
}

TEST(MsgSync, AnsweredFromTheServingThread)
{
    std::atomic<u64> handlerThread{0};
    Server srv("RtcMain", 128, [&](tagMSG_S_Block *b) {
        // Compared at the end with the test's own thread, to prove that the handler ran on the
        // server's.
        handlerThread = YOL_GetPthreadSelf();
        ASSERT_EQ(b->isSync, 1u);
        // The body is bytes with a length, so the string is built from both and no terminator is
        // assumed. Round 7 sends "ping7" and expects "ping7-pong".
        std::string answer = std::string(static_cast<char *>(b->msg), b->msgLen) + "-pong";
        EXPECT_EQ(QOPA_MSG_SendResp(b, answer.data(), (u32)answer.size(), 2), 0u);
        // a second answer to the same request is refused
        EXPECT_EQ(QOPA_MSG_SendResp(b, "late", 4, 2), QOPA_MSG_ERR_EXISTS);
    });
    for (int i = 0; i < 50; i++) {
        tagMSG_S_Block *resp = nullptr;
        std::string req = "ping" + std::to_string(i);
        ASSERT_EQ(QOPA_MSG_SynSend(req.data(), (u32)req.size(), "Host", 3, "RtcMain", 7, 6000, &resp),
                  0u);
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(std::string(static_cast<char *>(resp->msg), resp->msgLen), req + "-pong");
        // An answer carries the addresses of the request swapped: it comes from RtcMain, module 7,
        // and goes to Host, module 3.
        EXPECT_STREQ(resp->fromName, "RtcMain");
        EXPECT_EQ(resp->fromMid, 7u);
        EXPECT_STREQ(resp->toName, "Host");
        EXPECT_EQ(resp->toMid, 3u);
        // The sender owns the answer and releases it in every round.
        QOPA_MSG_SynRespFree(resp);
    }
    EXPECT_NE(handlerThread.load(), YOL_GetPthreadSelf());
}

TEST(MsgSync, LateAnswerAfterTimeOutIsDiscarded)
{
    // the handler hands the request to a worker that answers after the sender gave up
    std::mutex mu;
    std::condition_variable cv;
    bool senderGaveUp = false;
    std::atomic<u32> lateRc{0};
    Server srv("RtcMain", 128, [&](tagMSG_S_Block *b) {
        std::unique_lock<std::mutex> l(mu);
        // Holds the answer back until the sender has returned, so the 30 ms time-out is certain to
        // come first, however the threads are scheduled.
        cv.wait(l, [&] { return senderGaveUp; });
        lateRc = QOPA_MSG_SendResp(b, "late", 4, 2);
    });
    tagMSG_S_Block *resp = nullptr;
    u32 rc = QOPA_MSG_SynSend("q", 1, "Host", 0, "RtcMain", 7, 30, &resp);
    EXPECT_EQ(rc, QOPA_MSG_ERR_TIMEOUT);
    EXPECT_EQ(resp, nullptr);
    {
        // Changed under the mutex the handler waits with, so the notification cannot fall between
        // its check and its sleep.
        std::lock_guard<std::mutex> g(mu);
        senderGaveUp = true;
    }
    cv.notify_all();
    // Joins the server thread, so the handler has finished and lateRc is final.
    srv.Stop();
    EXPECT_EQ(lateRc.load(), QOPA_MSG_ERR_TIMEOUT);
}

TEST(MsgSync, UnregisteredModuleFailsTheSenderAtOnce)
{
    Server srv("RtcMain", 128, [](tagMSG_S_Block *) {});
    tagMSG_S_Block *resp = nullptr;
    // Only module 7 is registered. The time-out of 0 sets no limit, so the sender returns only
    // because the dispatcher reports the missing module.
    EXPECT_EQ(QOPA_MSG_SynSend("q", 1, "Host", 0, "RtcMain", 99, 0, &resp), QOPA_MSG_ERR_NO_MID);
    EXPECT_EQ(resp, nullptr);
}

TEST(MsgSync, DestroyWakesWaitingSenders)
{
    // one request is handled without an answer, one never gets dispatched
    std::atomic<int> handled{0};
    std::atomic<bool> hold{true};
    Server srv("RtcMain", 128, [&](tagMSG_S_Block *) {
        handled++;
        // Keeps the server thread busy, so the second request has to stay in the queue.
        while (hold) {
            usleep(1000);
        }
    });
    std::vector<u32> rcs(2, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; i++) {
        senders.emplace_back([&, i] {
            tagMSG_S_Block *resp = nullptr;
            // Each sender writes its own element, and the test reads them only after joining both.
            rcs[i] = QOPA_MSG_SynSend("q", 1, "Host", 0, "RtcMain", 7, 0, &resp);
        });
        while (handled == 0) {
            usleep(1000); // the first request is in the handler before the second goes
        }
    }
    u32 num = 0;
    // Waits until the second request is really queued; destroying earlier could make it fail with
    // NO_QUEUE instead.
    while (QOPA_MSG_GetQueuedNum("RtcMain", &num) == 0 && num == 0) {
        usleep(1000);
    }
    // Has to come before the release of hold, or the loop could dispatch the second request before
    // it sees the stop.
    srv.MarkStop(); // the loop ends after the held request
    hold = false;
    srv.StopAndDestroyHere();
    for (auto &t : senders) {
        t.join();
    }
    EXPECT_EQ(rcs[0], QOPA_MSG_ERR_DESTROYED);
    EXPECT_EQ(rcs[1], QOPA_MSG_ERR_DESTROYED);
    // Shows that the second request was never dispatched, so its sender was woken by the
    // destruction alone.
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(QOPA_MSG_AsynSend("a", 1, "x", 0, "RtcMain", 7, 0), QOPA_MSG_ERR_NO_QUEUE);
}

TEST(MsgPlatform, MainRunsUntilUninit)
{
    EXPECT_EQ(QOPA_MSGP_IsRuning(), 0u);
    // Starts at 1, so the 0 checked after the join must come from Main.
    std::atomic<u32> mainRc{1};
    std::thread msgp([&] { mainRc = QOPA_MSGP_Main(); });
    // Main runs on another thread, so the test polls until the platform reports that it is up; a
    // second Main is then refused.
    while (QOPA_MSGP_IsRuning() == 0) {
        usleep(1000);
    }
    EXPECT_EQ(QOPA_MSGP_Main(), QOPA_MSGP_ERR_RUNNING);
    EXPECT_EQ(QOPA_MSGP_Uninit(), 0u);
    msgp.join();
    EXPECT_EQ(mainRc.load(), 0u);
    EXPECT_EQ(QOPA_MSGP_IsRuning(), 0u);
    // and it can run again after a stop
    std::thread again([&] { mainRc = QOPA_MSGP_Main(); });
    while (QOPA_MSGP_IsRuning() == 0) {
        usleep(1000);
    }
    QOPA_MSGP_Uninit();
    again.join();
    EXPECT_EQ(mainRc.load(), 0u);
}

TEST(MsgPlatform, UninitWakesABlockedDispatcher)
{
    // 0 means that the dispatcher has not returned yet. The loop below relies on NO_MSG being
    // different from 0.
    std::atomic<u32> rc{0};
    std::atomic<bool> ready{false};
    std::thread server([&] {
        ASSERT_EQ(QOPA_MSG_Init("Wake", 64, 8), 0u);
        // Set before the blocking call, so it shows only that the queue exists, not that the wait
        // has begun.
        ready = true;
        rc = QOPA_MSG_GetAndDispatchByName("Wake", 0);
        // Destroyed by the thread that created it, once the wake has let it go.
        QOPA_MSG_DestroyByName("Wake");
    });
    while (!ready) {
        usleep(1000);
    }
    // repeated, since a wake before the wait began is not kept
    while (rc.load() == 0) {
        QOPA_MSGP_Uninit();
        usleep(5000);
    }
    server.join();
    EXPECT_EQ(rc.load(), QOPA_MSG_NO_MSG);
}

} // namespace
