// Cost of the message platform against a plain mutex + condition variable queue:
// asynchronous messages from one thread to a queue's thread, and the round trip
// of a synchronous request. Each pair does the same work (a copied 64-byte body,
// a bound of 128 queued bodies, one answer copied back).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "qopa_msg.h"

namespace {

constexpr u32 kBodySize = 64;
constexpr u32 kMaxQueued = 128;
// Larger than kMaxQueued, so a sender that outruns its server meets the full queue within a batch
// and has to retry.
constexpr int kBatch = 1000;

// ---- message platform ----

std::atomic<u64> g_handled{0};
// Shared by every MsgServer and cleared in the constructor, so only one server may live at a time.
std::atomic<bool> g_stop{false};

// Runs on the server's thread. The release increment pairs with the acquire load in BM_MsgAsync.
u32 CountProc(tagMSG_S_Block *b)
{
    benchmark::DoNotOptimize(b->msg);
    g_handled.fetch_add(1, std::memory_order_release);
    return 0;
}

// Echoes the request body, so the answer has the size of the question.
u32 AnswerProc(tagMSG_S_Block *b)
{
    QOPA_MSG_SendResp(b, b->msg, b->msgLen, 2);
    return 0;
}

// Runs a named queue on a thread of its own, which creates, serves and destroys it. The name is
// kept as a pointer and must outlive the object; the callers pass literals.
class MsgServer {
public:
    MsgServer(const char *name, PFN_QOPA_MSG_PROC proc) : m_name(name)
    {
        g_stop = false;
        std::atomic<bool> ready{false};
        m_thread = std::thread([&] {
            QOPA_MSG_Init(m_name, 0x10000, kMaxQueued);
            QOPA_MSG_RegisterMIDByName(m_name, 1, proc);
            ready = true;
            while (!g_stop) {
                QOPA_MSG_GetAndDispatchByName(m_name, 0);
            }
            QOPA_MSG_DestroyByName(m_name);
        });
        // Returns only once the queue exists and its handler is registered, so the first send
        // finds both. It also keeps the local ready flag alive until the thread has set it.
        while (!ready) {
            std::this_thread::yield();
        }
    }
    ~MsgServer()
    {
        // The flag must be set before the wake-up message. The other way round, the loop could
        // take the message, still see false and go back to waiting.
        g_stop = true;
        QOPA_MSG_AsynSend("", 0, "Bench", 0, m_name, 0, 0); // wakes the loop
        m_thread.join();
    }

private:
    const char *m_name;
    std::thread m_thread;
};

void BM_MsgAsync(benchmark::State &state)
{
    MsgServer srv("BenchAsync", CountProc);
    char body[kBodySize] = {1};
    u64 sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            // Only a full queue is retried; any other result ends the attempt.
            while (QOPA_MSG_AsynSend(body, sizeof(body), "Bench", 0, "BenchAsync", 1, 2) ==
                   QOPA_MSG_ERR_QUEUE_FULL) {
                std::this_thread::yield();
            }
        }
        sent += kBatch;
        // sent is a running total, so after three batches the wait is for 3000 handled messages.
        // The next batch starts with the queue drained.
        while (g_handled.load(std::memory_order_acquire) < sent) {
            std::this_thread::yield();
        }
    }
    // The library may call this function several times while it settles the iteration count, and
    // the counter is global, so each run has to leave it at zero.
    g_handled = 0;
    state.SetItemsProcessed((int64_t)sent);
}

void BM_MsgSyncRoundTrip(benchmark::State &state)
{
    MsgServer srv("BenchSync", AnswerProc);
    char body[kBodySize] = {1};
    for (auto _ : state) {
        tagMSG_S_Block *resp = nullptr;
        if (QOPA_MSG_SynSend(body, sizeof(body), "Bench", 0, "BenchSync", 1, 6000, &resp) != 0) {
            state.SkipWithError("SynSend failed");
            break;
        }
        benchmark::DoNotOptimize(resp->msg);
        QOPA_MSG_SynRespFree(resp);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- the same exchange over std::mutex + std::condition_variable ----

struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<char> answer;
};

struct Item {
    std::vector<char> body;
    // Not owned; null for asynchronous items, which expect no answer.
    Slot *slot;
};

class StdQueue {
public:
    // Returns false at once when 128 items are queued, leaving the retry to the caller as the
    // message platform does.
    bool Push(Item &&it)
    {
        std::lock_guard<std::mutex> g(m_mu);
        if (m_items.size() >= kMaxQueued) {
            return false;
        }
        m_items.push_back(std::move(it));
        m_cv.notify_one();
        return true;
    }
    bool Pop(Item &out)
    {
        std::unique_lock<std::mutex> l(m_mu);
        m_cv.wait(l, [&] { return !m_items.empty() || m_stop; });
        // Empty after the wait means stopped. Items still queued at Stop() are therefore handed
        // out before Pop returns false.
        if (m_items.empty()) {
            return false;
        }
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void Stop()
    {
        // Setting the flag under the mutex keeps it from slipping in between a waiter's test and
        // its sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> g(m_mu);
        m_stop = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    bool m_stop = false;
};

void BM_StdAsync(benchmark::State &state)
{
    StdQueue q;
    std::atomic<u64> handled{0};
    std::thread server([&] {
        Item it;
        while (q.Pop(it)) {
            benchmark::DoNotOptimize(it.body.data());
            handled.fetch_add(1, std::memory_order_release);
        }
    });
    char body[kBodySize] = {1};
    u64 sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            // Each attempt builds a new Item, so a retry copies the body again.
            while (!q.Push(Item{std::vector<char>(body, body + sizeof(body)), nullptr})) {
                std::this_thread::yield();
            }
        }
        sent += kBatch;
        while (handled.load(std::memory_order_acquire) < sent) {
            std::this_thread::yield();
        }
    }
    // The thread uses q and handled by reference, so it is stopped and joined before they go out
    // of scope.
    q.Stop();
    server.join();
    state.SetItemsProcessed((int64_t)sent);
}

void BM_StdSyncRoundTrip(benchmark::State &state)
{
    StdQueue q;
    std::thread server([&] {
        Item it;
        while (q.Pop(it)) {
            // Held through notify_one on purpose: the requester cannot leave its wait, and destroy
            // the slot, until this lock is released.
            std::lock_guard<std::mutex> g(it.slot->mu);
            it.slot->answer = it.body;
            it.slot->done = true;
            it.slot->cv.notify_one();
        }
    });
    char body[kBodySize] = {1};
    for (auto _ : state) {
        Slot slot;
        q.Push(Item{std::vector<char>(body, body + sizeof(body)), &slot});
        std::unique_lock<std::mutex> l(slot.mu);
        // The done test covers an answer that came before the wait began.
        slot.cv.wait(l, [&] { return slot.done; });
        benchmark::DoNotOptimize(slot.answer.data());
    }
    q.Stop();
    server.join();
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Real time, because much of the work happens on the server thread.
BENCHMARK(BM_MsgAsync)->UseRealTime();
BENCHMARK(BM_StdAsync)->UseRealTime();
BENCHMARK(BM_MsgSyncRoundTrip)->UseRealTime();
BENCHMARK(BM_StdSyncRoundTrip)->UseRealTime();

BENCHMARK_MAIN();
