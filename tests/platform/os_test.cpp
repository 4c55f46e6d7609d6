// OS adapter: heap, threads, semaphores, mutexes, byte queues, sockets, files,
// time and the view-handle table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "objc_shim.h"
#include "yol_os.h"

namespace {

// Checks the adapter's return codes and side effects against the real system: threads are started,
// loopback sockets are opened and a temporary directory is filled and emptied again. Tests share
// process-wide state only through the allocation and retain counters and the fail hook with its
// two globals, so counts are compared with a value taken when the test starts, not with zero. The
// queue tests get a new queue from their fixture, which deletes it afterwards. ASSERT guards steps
// that later lines depend on, while EXPECT lets the rest of the test go on and report more.
TEST(OsMem, TagsCountsAndZeroes)
{
    u64 before = QOPA_MemLiveCount();
    unsigned char *a = (unsigned char *)QOPA_MemMallocSetNull(64);
    void *b = QOPA_MemMalloc(13);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(QOPA_MemLiveCount(), before + 2);
    EXPECT_EQ(QOPA_MemSize(a), 64u);
    EXPECT_EQ(QOPA_MemSize(b), 13u);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(a[i], 0);
    }
    // QOPA_MemSize finds the size from the pointer alone, yet the pointer must still be aligned
    // for any standard scalar type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(max_align_t), 0u);
    // The two blocks are released through different free calls, and both must lower the same live
    // count.
    QOPA_MemFreeZeroD(a);
    QOPA_MemFree(b);
    // Freeing null has to be a no-op; if it were counted, the comparison below would be off by
    // one.
    QOPA_MemFree(nullptr);
    EXPECT_EQ(QOPA_MemLiveCount(), before);
    // A zero-byte request gives null rather than a unique pointer, so there is nothing to free
    // here.
    EXPECT_EQ(QOPA_MemMalloc(0), nullptr);
}

// Pairs a thread name as it is set with the text that must be read back.
struct NameCase {
    const char *set;
    const char *expect;
};

// The fail hook sees each request with the place that made it, also through
// the zero-filling allocation, and stops failing once removed.
const char *g_failFile = nullptr;
// Keeps the line of the last request the hook saw, which later shows that a removed hook is no
// longer called.
u32 g_failLine = 0;
int FailFromLine42(size_t size, const char *file, u32 line)
{
    g_failFile = file;
    g_failLine = line;
    return (line == 42 && size == 16) ? 1 : 0;
}

TEST(OsMem, FailHookFailsChosenRequests)
{
    u64 before = QOPA_MemLiveCount();
    QOPA_MemSetFailHook(FailFromLine42);
    EXPECT_EQ(QOPA_MemMallocD(16, "a.c", 42), nullptr);
    EXPECT_EQ(QOPA_MemMallocSetNullD(16, "b.c", 42), nullptr);
    // The name "b.c" can only come from the second request, so the zero-filling call passes on its
    // own caller's place.
    EXPECT_STREQ(g_failFile, "b.c");
    void *other = QOPA_MemMallocD(16, "a.c", 43);
    EXPECT_NE(other, nullptr);
    // The hook applies to the whole process, so it has to be removed before the test ends or later
    // tests would run with it.
    QOPA_MemSetFailHook(nullptr);
    void *again = QOPA_MemMallocD(16, "a.c", 42);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(g_failLine, 43u);
    QOPA_MemFreeD(other);
    QOPA_MemFreeD(again);
    // Only two of the four requests got memory, so the count returns to its start only if refused
    // requests were not counted.
    EXPECT_EQ(QOPA_MemLiveCount(), before);
}

TEST(OsThread, NamesAreCutTo15Characters)
{
    // Linux keeps a thread name in 16 bytes with its terminator. The second name has exactly 15
    // characters and survives whole; the third has 18 and loses "nit".
    const NameCase cases[] = {
        {"short", "short"},
        {"exactly15chars!", "exactly15chars!"},
        {"RtcServiceMsgpInit", "RtcServiceMsgpI"},
    };
    for (const NameCase &c : cases) {
        std::string got;
        // Starts as a failure value, so a thread that never stored its result cannot pass.
        u32 rc = 1;
        // The name belongs to the calling thread, so each case runs in a new one and the test
        // runner keeps its own name. The join makes it safe to read rc and got without a lock.
        std::thread t([&] {
            rc = QOPA_PthreadSetName(c.set);
            char buf[32];
            if (QOPA_PthreadGetName(buf, sizeof(buf)) == 0) {
                got = buf;
            }
        });
        t.join();
        EXPECT_EQ(rc, 0u) << c.set;
        EXPECT_EQ(got, c.expect);
    }
    EXPECT_EQ(QOPA_PthreadSetName(nullptr), QOPA_ERR_PARAM);
}

TEST(OsThread, CreateJoinAndSelf)
{
    // Static storage lets the lambda use this without a capture; a lambda with captures would not
    // convert to the plain function pointer that the start routine needs.
    static std::atomic<u64> seen{0};
    QOPA_PTHREAD_T th;
    ASSERT_EQ(QOPA_PthreadCreate(&th, nullptr,
                                 [](void *arg) -> void * {
                                     seen = YOL_GetPthreadSelf();
                                     return arg;
                                 },
                                 (void *)0x1234),
              0u);
    void *ret = nullptr;
    ASSERT_EQ(QOPA_PthreadJoin(th, &ret), 0u);
    // The argument is also the thread's return value, so one comparison covers the way in through
    // create and the way out through join.
    EXPECT_EQ(ret, (void *)0x1234);
    EXPECT_NE(seen.load(), YOL_GetPthreadSelf());
    EXPECT_EQ(QOPA_PthreadCreate(&th, nullptr, nullptr, nullptr), QOPA_ERR_PARAM);
}

TEST(OsSync, SemaphoreTimedWaitAndPost)
{
    QOPA_SEM_T sem;
    // The count starts at zero, so both the limited wait and the try below must fail, and they
    // report the same code.
    ASSERT_EQ(QOPA_SemInit(&sem, 0, 0), 0u);
    EXPECT_EQ(QOPA_SemWaitTimeOut(&sem, 20), QOPA_ERR_TIMEOUT);
    EXPECT_EQ(QOPA_SemTryWait(&sem), QOPA_ERR_TIMEOUT);
    std::thread poster([&] { QOPA_SemPost(&sem); });
    // The order of the two threads does not matter: a post that comes first is counted and taken
    // here. The long limit only stops a broken run from hanging.
    EXPECT_EQ(QOPA_SemWaitTimeOut(&sem, 10000), 0u);
    poster.join();
    QOPA_SemPost(&sem);
    QOPA_SemPost(&sem);
    EXPECT_EQ(QOPA_SemTryWait(&sem), 0u); // counting: two posts, two takes
    // The blocking wait returns at once because the second post is still pending.
    EXPECT_EQ(QOPA_SemWait(&sem), 0u);
    EXPECT_EQ(QOPA_SemTryWait(&sem), QOPA_ERR_TIMEOUT);
    EXPECT_EQ(QOPA_SemDestroy(&sem), 0u);
}

TEST(OsSync, RecursiveAndPlainMutex)
{
    QOPA_MUTEX_T rec, plain;
    ASSERT_EQ(QOPA_MutexInitRecursive(&rec, nullptr), 0u);
    ASSERT_EQ(QOPA_MutexInit(&plain, nullptr), 0u);
    EXPECT_EQ(QOPA_MutexLock(&rec), 0u);
    // The owner may lock again only because this mutex is recursive. Each lock needs its own
    // unlock, hence the two below.
    EXPECT_EQ(QOPA_MutexLock(&rec), 0u);
    EXPECT_EQ(QOPA_MutexUnlock(&rec), 0u);
    EXPECT_EQ(QOPA_MutexUnlock(&rec), 0u);
    EXPECT_EQ(QOPA_MutexLock(&plain), 0u);
    u32 other = 0;
    // The attempt comes from a second thread and is joined before the unlock, so the mutex is
    // certainly held while it is tried. A busy mutex gives QOPA_ERR_STATE instead of a wait.
    std::thread t([&] { other = QOPA_MutexTryLock(&plain); });
    t.join();
    EXPECT_EQ(other, QOPA_ERR_STATE);
    EXPECT_EQ(QOPA_MutexUnlock(&plain), 0u);
    // POSIX leaves destroying a locked mutex undefined, so both are fully unlocked by now.
    EXPECT_EQ(QOPA_MutexDestroy(&plain), 0u);
    EXPECT_EQ(QOPA_MutexDestroy(&rec), 0u);
}

// ---- byte queues ----

class ByteQueue : public ::testing::Test {
protected:
    // Two entries of at most eight bytes are small enough to fill with two writes and to exceed
    // with a nine-byte one.
    void SetUp() override { ASSERT_EQ(YOL_QueueCreate(&q, 2, 8), 0u); }
    // This also runs when SetUp fails, so the handle may still be null here.
    void TearDown() override
    {
        if (q != nullptr) {
            EXPECT_EQ(YOL_QueueDelete(q), 0u);
        }
    }
    YOL_QUEUE_H q = nullptr;
};

TEST_F(ByteQueue, ResultCodes)
{
    char buf[16];
    u32 len = 99;
    u32 num = 9;
    // A read that does not wait reports an empty queue, and one that waited in vain reports a
    // timeout. A write to a full queue gives the same code in both situations.
    EXPECT_EQ(YOL_QueueRead(q, buf, sizeof(buf), &len, 0), YOL_QUEUE_ERR_EMPTY);
    EXPECT_EQ(YOL_QueueRead(q, buf, sizeof(buf), &len, 20), YOL_QUEUE_ERR_TIMEOUT);
    EXPECT_EQ(YOL_QueueWrite(q, "123456789", 9, 0), YOL_QUEUE_ERR_TOO_LONG);
    EXPECT_EQ(YOL_QueueWrite(q, nullptr, 3, 0), YOL_QUEUE_ERR_PARAM);
    EXPECT_EQ(YOL_QueueWrite(q, "abcdef", 6, 0), 0u);
    EXPECT_EQ(YOL_QueueWrite(q, "xy", 2, 0), 0u);
    EXPECT_EQ(YOL_QueueWrite(q, "z", 1, 0), YOL_QUEUE_ERR_FULL);
    EXPECT_EQ(YOL_QueueWrite(q, "z", 1, 20), YOL_QUEUE_ERR_FULL);
    // Five of the seven calls above failed or found nothing, and only the two accepted writes may
    // be counted.
    EXPECT_EQ(YOL_QueueGetMsgNum(q, &num), 0u);
    EXPECT_EQ(num, 2u);

    // a buffer too small keeps the entry and says how much is needed
    EXPECT_EQ(YOL_QueueRead(q, buf, 3, &len, 0), YOL_QUEUE_ERR_BUF_SMALL);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(YOL_QueueRead(q, buf, sizeof(buf), &len, 0), 0u);
    EXPECT_EQ(std::string(buf, len), "abcdef");
    // Entries come out in the order written and keep their own lengths; they are not joined into
    // one stream.
    EXPECT_EQ(YOL_QueueRead(q, buf, sizeof(buf), &len, 0), 0u);
    EXPECT_EQ(std::string(buf, len), "xy");

    YOL_QUEUE_H bad = nullptr;
    EXPECT_EQ(YOL_QueueCreate(&bad, 0, 8), YOL_QUEUE_ERR_PARAM);
    EXPECT_EQ(YOL_QueueCreate(nullptr, 1, 8), YOL_QUEUE_ERR_PARAM);
}

TEST_F(ByteQueue, CrossThreadFifoWithBlockingWriter)
{
    // With room for only two entries the writer cannot run far ahead, so 500 values force it to
    // wait for the reader. Any lost, repeated or swapped value breaks the comparison with i.
    const u32 total = 500;
    std::thread writer([&] {
        for (u32 i = 0; i < total; i++) {
            ASSERT_EQ(YOL_QueueWrite(q, &i, sizeof(i), YOL_QUEUE_WAIT_FOREVER), 0u);
        }
    });
    for (u32 i = 0; i < total; i++) {
        u32 v = 0;
        u32 len = 0;
        // The limited wait turns a lost entry into a failed test instead of a hang.
        ASSERT_EQ(YOL_QueueRead(q, &v, sizeof(v), &len, 10000), 0u);
        ASSERT_EQ(len, sizeof(v));
        ASSERT_EQ(v, i);
    }
    writer.join();
}

TEST_F(ByteQueue, DeleteWakesBlockedReaderAndFreesEntries)
{
    // A second queue is used because TearDown deletes the fixture's own, and this one is deleted
    // inside the test.
    YOL_QUEUE_H q2 = nullptr;
    ASSERT_EQ(YOL_QueueCreate(&q2, 1, 4), 0u);
    // Starts at the success value, so the code checked at the end must come from the read itself.
    std::atomic<u32> rc{0};
    std::thread blocked([&] {
        char buf[4];
        u32 len;
        rc = YOL_QueueRead(q2, buf, sizeof(buf), &len, YOL_QUEUE_WAIT_FOREVER);
    });
    usleep(50000); // let the reader block; the result does not depend on it
    EXPECT_EQ(YOL_QueueDelete(q2), 0u);
    blocked.join();
    EXPECT_EQ(rc.load(), YOL_QUEUE_ERR_DELETED);

    // entries still queued go with the queue (the leak checker watches)
    ASSERT_EQ(YOL_QueueWrite(q, "stays", 5, 0), 0u);
}

// ---- sockets ----

TEST(OsSocket, UdpLoopbackWithPoll)
{
    s32 a = QOPA_Socket(AF_INET, SOCK_DGRAM, 0);
    s32 b = QOPA_Socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(QOPA_InetPton(AF_INET, "127.0.0.1", &addr.sin_addr), 1);
    // The port in addr is zero, so the system picks a free one. getsockname then writes it into
    // addr, which later serves as the destination.
    ASSERT_EQ(QOPA_Bind(b, (sockaddr *)&addr, sizeof(addr)), 0u);
    socklen_t sl = sizeof(addr);
    ASSERT_EQ(getsockname(b, (sockaddr *)&addr, &sl), 0);

    u32 nb = 1;
    // Without this the receive on the empty socket below would block for good instead of returning
    // -1.
    ASSERT_EQ(QOPA_IoctlSocket(b, QOPA_FIONBIO, &nb), 0u);
    char buf[32];
    EXPECT_EQ(QOPA_RecvFrom(b, buf, sizeof(buf), nullptr, nullptr), -1);
    s16 rev = 0;
    // Zero means the time ran out with no event; one means the socket is ready.
    EXPECT_EQ(QOPA_PollOne(b, POLLIN, &rev, 10), 0);

    ASSERT_EQ(QOPA_SendTo(a, "ping", 4, (sockaddr *)&addr, sizeof(addr)), 4);
    // The socket does not block, so the test must wait for the datagram here before it receives.
    ASSERT_EQ(QOPA_PollOne(b, POLLIN, &rev, 5000), 1);
    EXPECT_TRUE(rev & POLLIN);
    sockaddr_in from{};
    // Goes in as the room available and comes back as the size of the sender's address.
    u32 fromLen = sizeof(from);
    ASSERT_EQ(QOPA_RecvFrom(b, buf, sizeof(buf), (sockaddr *)&from, &fromLen), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(fromLen, (u32)sizeof(from));
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(QOPA_InetNtop(AF_INET, &from.sin_addr, text, sizeof(text)), "127.0.0.1");
    EXPECT_EQ(QOPA_GetSockError(b), 0);
    EXPECT_EQ(QOPA_CloseSocket(a), 0u);
    EXPECT_EQ(QOPA_CloseSocket(b), 0u);
    EXPECT_EQ(QOPA_CloseSocket(-1), QOPA_ERR_PARAM);
}

TEST(OsSocket, NonBlockingConnectReportsRefusal)
{
    // a listening socket closed again gives a port nobody serves
    s32 l = QOPA_Socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(QOPA_Bind(l, (sockaddr *)&addr, sizeof(addr)), 0u);
    socklen_t sl = sizeof(addr);
    ASSERT_EQ(getsockname(l, (sockaddr *)&addr, &sl), 0);
    // The socket was bound but never listened. After the close, addr still names its port with no
    // socket behind it.
    QOPA_CloseSocket(l);

    s32 c = QOPA_Socket(AF_INET, SOCK_STREAM, 0);
    u32 nb = 1;
    ASSERT_EQ(QOPA_IoctlSocket(c, QOPA_FIONBIO, &nb), 0u);
    s32 rc = QOPA_Connect(c, (sockaddr *)&addr, sizeof(addr));
    // Connect hands back the error number itself. A refusal may come at once, or the attempt may
    // go on in the background; then the socket turns writable when it ends and its pending error
    // holds the outcome. Both ways leave the result in rc.
    if (rc == EINPROGRESS) {
        s16 rev = 0;
        ASSERT_EQ(QOPA_PollOne(c, POLLOUT, &rev, 5000), 1);
        rc = QOPA_GetSockError(c);
    }
    EXPECT_EQ(rc, ECONNREFUSED);
    QOPA_CloseSocket(c);
}

// The expected result follows inet_pton: 1 for a converted address, 0 for text that is not valid
// in that family.
struct AddrCase {
    s32 family;
    const char *text;
    s32 ok;
};

TEST(OsSocket, AddressConversion)
{
    const AddrCase cases[] = {
        {AF_INET, "10.1.2.3", 1},  {AF_INET, "256.1.1.1", 0}, {AF_INET, "::1", 0},
        {AF_INET6, "::1", 1},      {AF_INET6, "fe80::1:2", 1}, {AF_INET6, "1.2.3", 0},
        {AF_INET, "", 0},
    };
    for (const AddrCase &c : cases) {
        // Sixteen bytes hold an IPv6 address; an IPv4 one fills only the first four.
        unsigned char raw[16];
        EXPECT_EQ(QOPA_InetPton(c.family, c.text, raw), c.ok) << c.text;
        if (c.ok) {
            char back[64];
            // The valid texts are already in their shortest standard form, so converting back must
            // give the same string.
            EXPECT_STREQ(QOPA_InetNtop(c.family, raw, back, sizeof(back)), c.text);
        }
    }
    unsigned char v4[4] = {1, 2, 3, 4};
    char tiny[4];
    EXPECT_EQ(QOPA_InetNtop(AF_INET, v4, tiny, sizeof(tiny)), nullptr);
    EXPECT_EQ(QOPA_InetPton(AF_INET, nullptr, v4), 0);
}

// ---- files, time, errors, random ----

TEST(OsFile, DirectoryWalkRenameRemove)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/parley-os-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    ASSERT_EQ(QOPA_MkDir((dir + "/sub").c_str(), 0700), 0u);
    EXPECT_EQ(QOPA_MkDir((dir + "/sub").c_str(), 0700), QOPA_ERR_FAIL);
    FILE *f = fopen((dir + "/a.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("hello", f);
    fclose(f);
    struct stat st;
    ASSERT_EQ(QOPA_Stat((dir + "/a.txt").c_str(), &st), 0u);
    // The file has to be closed before this check, as the text may sit in the stream's buffer
    // until then.
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(QOPA_Rename((dir + "/a.txt").c_str(), (dir + "/b.txt").c_str()), 0u);
    EXPECT_EQ(QOPA_Access((dir + "/a.txt").c_str()), QOPA_ERR_NOT_FOUND);
    EXPECT_EQ(QOPA_Access((dir + "/b.txt").c_str()), 0u);

    QOPA_DIR_H d = QOPA_OpenDir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    char name[256];
    // Directory order is not fixed, so the names go into a set. The expected set has no "." or
    // "..", so the reader must leave them out.
    while (QOPA_ReadDir_S(d, name, sizeof(name)) == 0) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"sub", "b.txt"}));
    EXPECT_EQ(QOPA_CloseDir(d), 0u);

    d = QOPA_OpenDir(dir.c_str());
    char small[3];
    u32 rc;
    // Three bytes hold two characters and a terminator, so the first name of either entry ends the
    // loop. The code checked below tells this apart from a normal end of the directory.
    while ((rc = QOPA_ReadDir_S(d, small, sizeof(small))) == 0) {
    }
    EXPECT_EQ(rc, QOPA_ERR_PARAM); // "sub" and "b.txt" do not fit three bytes
    QOPA_CloseDir(d);

    // The contents go first because only an empty directory can be removed.
    EXPECT_EQ(QOPA_Remove((dir + "/b.txt").c_str()), 0u);
    EXPECT_EQ(QOPA_Remove((dir + "/sub").c_str()), 0u);
    EXPECT_EQ(QOPA_Remove(dir.c_str()), 0u);
    EXPECT_EQ(QOPA_OpenDir(dir.c_str()), nullptr);
}

TEST(OsTime, LocalZoneAndWallClock)
{
    // 365 days after the epoch is 1 January 1971, which tm_year counts as 71. Only the UTC result
    // is checked for the year, as zones west of it are still in 1970.
    time_t t = 86400 * 365;
    struct tm lt, gt;
    ASSERT_EQ(QOPA_LocalTime_S(&t, &lt), 0u);
    ASSERT_EQ(QOPA_GmTime_S(&t, &gt), 0u);
    EXPECT_EQ(gt.tm_year, 71);
    EXPECT_EQ(QOPA_LocalTime_S(nullptr, &lt), QOPA_ERR_PARAM);
    u64 ms = QOPA_GetSysTimeMs();
    u32 sec = QOPA_GetSysTimeSec();
    // Allows the milliseconds, read first, to be up to one second ahead of the seconds.
    EXPECT_LE(ms / 1000 - 1, (u64)sec);
    // The range fits minutes west of UTC: UTC+14 gives -840 and UTC-12 gives 720.
    EXPECT_GE(QOPA_GetTimezone(), -14 * 60);
    EXPECT_LE(QOPA_GetTimezone(), 12 * 60);
}

TEST(OsError, TextIsBounded)
{
    errno = ENOENT;
    EXPECT_EQ(QOPA_GetLastErr(), ENOENT);
    char buf[64];
    EXPECT_STREQ(QOPA_StrError_S(ENOENT, buf, sizeof(buf)), strerror(ENOENT));
    char tiny[5];
    QOPA_StrError_S(ENOENT, tiny, sizeof(tiny));
    // Five bytes leave four characters and the terminator: a long text is cut, not dropped.
    EXPECT_EQ(strlen(tiny), 4u);
}

TEST(OsRandom, FillsAndDiffers)
{
    // Both arrays start as zeroes, so a call that reports success without writing leaves them
    // equal and fails the comparison. Two equal random results of 32 bytes are too unlikely to
    // matter.
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(YOL_RandomBytes(a, sizeof(a)), 0u);
    ASSERT_EQ(YOL_RandomBytes(b, sizeof(b)), 0u);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(YOL_RandomBytes(nullptr, 4), QOPA_ERR_PARAM);
    // Null is accepted only when no bytes are asked for.
    EXPECT_EQ(YOL_RandomBytes(nullptr, 0), 0u);
}

TEST(OsStrings, NullSafeCompare)
{
    EXPECT_EQ(QOPA_StrCmp("a", "a"), 0);
    // Null sorts before any text instead of being read.
    EXPECT_LT(QOPA_StrCmp(nullptr, "a"), 0);
    EXPECT_EQ(QOPA_StriCmp("RtcMain", "rtcmain"), 0);
    EXPECT_EQ(QOPA_StrLen(nullptr), 0u);
}

TEST(ObjcShim, EveryRetainIsMatched)
{
    // Retains are counted by address alone, so plain integers can stand for objects.
    int v1 = 0, v2 = 0;
    u32 live = objc_live_objects();
    EXPECT_EQ(objc_retain(nullptr), nullptr);
    EXPECT_EQ(objc_retain(&v1), &v1);
    objc_retain(&v1);
    objc_retain(&v2);
    EXPECT_EQ(objc_retain_count(&v1), 2u);
    // Three retains on two addresses add two live objects, and the null retain adds none.
    EXPECT_EQ(objc_live_objects(), live + 2);
    objc_release(&v1);
    EXPECT_EQ(objc_retain_count(&v1), 1u);
    objc_release(&v1);
    objc_release(&v1); // one too many: ignored, never negative
    EXPECT_EQ(objc_retain_count(&v1), 0u);
    objc_release(&v2);
    EXPECT_EQ(objc_live_objects(), live);
}

} // namespace
