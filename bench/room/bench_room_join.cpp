// Time from XQ_RTC_JoinRoom to "join room success" against the bundled room
// server on a loopback address of its own, over repeated joins; each leave is
// outside the timing. On this path no wait is mandatory: the service address
// is an address (no domain wait, lookup or probe) and the server confirms each
// connection at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "ws_peer.h"
#include "xq_rtc.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
unsigned g_joins = 0;
unsigned g_leaves = 0;

void OnNotify(uint32_t id, uint32_t, uint32_t, const void *)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (id == RTC_NOTIFY_JOIN_ROOM_SUCCESS) g_joins++;
    if (id == RTC_NOTIFY_LEAVE_ROOM) g_leaves++;
    g_cv.notify_all();
}

bool WaitCount(unsigned *counter, unsigned target)
{
    std::unique_lock<std::mutex> lock(g_mu);
    return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return *counter >= target; });
}

void BM_JoinRoom(benchmark::State &state)
{
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_joins = g_leaves = 0;
    }
    RoomServerPeer server;
    if (!server.Start()) {
        state.SkipWithError("the room server did not start");
        return;
    }
    if (XQ_RTC_Init(server.Address().c_str(), "bench-app", OnNotify) != 0 || XQ_RTC_EnableTls(0) != 0) {
        state.SkipWithError("XQ_RTC_Init failed");
        return;
    }
    tagRtcJoinRoomInfo join{};
    snprintf(join.roomId, sizeof(join.roomId), "bench-room");
    snprintf(join.userId, sizeof(join.userId), "bench-user");
    snprintf(join.userName, sizeof(join.userName), "bench");
    snprintf(join.signature, sizeof(join.signature), "bench-signature");
    join.role = static_cast<uint32_t>(state.range(0));
    unsigned joins = 0, leaves = 0;
    for (auto _ : state) {
        if (XQ_RTC_JoinRoom(&join) != 0 || !WaitCount(&g_joins, ++joins)) {
            state.SkipWithError("join did not succeed");
            break;
        }
        state.PauseTiming();
        server.Drain(20);  // its event lines must be read, or its output pipe fills
        if (XQ_RTC_LeaveRoom() != 0 || !WaitCount(&g_leaves, ++leaves)) {
            state.SkipWithError("leave did not finish");
            state.ResumeTiming();
            break;
        }
        state.ResumeTiming();
    }
    state.counters["mandatory_wait_ms"] = 0;
    (void)XQ_RTC_UnInit();
    server.Stop();
}

}  // namespace

// Roles: 0 join, 1 publish, 2 play.
BENCHMARK(BM_JoinRoom)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

BENCHMARK_MAIN();
