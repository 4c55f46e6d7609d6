// Media log rules, the engine-log switch, the recursive lock and the byte swap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../media_test_util.h"

using namespace mediatest;

namespace {

// Writes one line for each level from 0 to 3. The number in the text lets a test find out from the
// file which levels got through.
void WriteAllLevels(const char *tag)
{
    MEDIA_LOG(MEDIA_LOG_ERR, "%s-level0", tag);
    MEDIA_LOG(MEDIA_LOG_WARN, "%s-level1", tag);
    MEDIA_LOG(MEDIA_LOG_INFO, "%s-level2", tag);
    MEDIA_LOG(MEDIA_LOG_TRACE, "%s-level3", tag);
}

struct LevelCase {
    u8 level;
    // The highest line level expected in the file; lines from 0 up to it must be present and those
    // above it absent.
    int highestWritten;
};

class MediaLogLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MediaLogLevel, LinesAboveTheAcceptedLevelAreDropped)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), GetParam().level));
    WriteAllLevels("mark");
    CloseMediaLog();
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    for (int l = 0; l <= 3; ++l) {
        std::string line = "mark-level" + std::to_string(l);
        EXPECT_EQ(l <= GetParam().highestWritten, text.find(line) != std::string::npos)
            << "level byte " << int(GetParam().level) << ", line level " << l;
    }
    EXPECT_NE(std::string::npos, text.find("[RTCMedia]"));
}

// Level bytes above 3 are not cut to 3 but act as 0, so 4 and 255 let only error lines through.
INSTANTIATE_TEST_SUITE_P(Levels, MediaLogLevel,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{1, 1}, LevelCase{2, 2},
                                           LevelCase{3, 3}, LevelCase{4, 0}, LevelCase{255, 0}));

TEST(MediaLog, DirectoryWithAndWithoutSlashGiveTheSameFile)
{
    TempDir dir;
    // The second round opens the file that the first one closed. Finding both lines at the end
    // shows that opening appends and does not empty the file.
    for (const std::string &path : {dir.path(), dir.path() + "/"}) {
        ASSERT_EQ(0u, OpenMediaLog(path, 2));
        MEDIA_LOG(MEDIA_LOG_ERR, "written via '%s'", path.c_str());
        EXPECT_STREQ((dir.path() + "/").c_str(), g_strMediaLogPath);
        CloseMediaLog();
    }
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(2u, CountOf(text, "written via"));
}

TEST(MediaLog, EmptyPathWritesIntoTheCurrentDirectory)
{
    TempDir dir;
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    EXPECT_EQ(0u, OpenMediaLog("", 2));
    MEDIA_LOG(MEDIA_LOG_ERR, "in cwd");
    CloseMediaLog();
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The log is then read by its full path.
    EXPECT_EQ(0, chdir(old));
    EXPECT_STREQ("", g_strMediaLogPath);
    EXPECT_NE(std::string::npos, ReadFile(dir.path() + "/rtc_media.log").find("in cwd"));
}

// The INFO line is dropped under level 0, and the TRACE lines pass once the second call has raised
// the level to 3. The new size and count are ignored while the log is open.
TEST(MediaLog, SecondEnableChangesOnlyTheLevel)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 0, 1000, 2));
    MEDIA_LOG(MEDIA_LOG_INFO, "before-change");
    // 1 KB would rotate at once if the new size were taken.
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3, 1, 5));
    std::string filler(200, 'x');
    // Forty lines of over 200 characters make more than 8000 bytes, far above 1 KB but well below
    // the 1000 KB that still applies, so no rotated file may exist.
    for (int i = 0; i < 40; ++i) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "after-change %s", filler.c_str());
    }
    CloseMediaLog();
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(std::string::npos, text.find("before-change"));
    EXPECT_EQ(40u, CountOf(text, "after-change"));
    EXPECT_NE(0, access((dir.path() + "/rtc_media.log.1").c_str(), F_OK));
}

// Sixty lines of over 200 characters exceed 12000 bytes, several times the 2 KB limit, so the file
// rotates repeatedly. That would be enough to reach a ".3" file; its absence shows that the count
// of 3 includes the live file.
TEST(MediaLog, SizeAndCountOfTheFirstEnableRotateTheFile)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3, 2, 3));
    std::string filler(200, 'y');
    for (int i = 0; i < 60; ++i) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "fill %s", filler.c_str());
    }
    CloseMediaLog();
    EXPECT_EQ(0, access((dir.path() + "/rtc_media.log.1").c_str(), F_OK));
    EXPECT_NE(0, access((dir.path() + "/rtc_media.log.3").c_str(), F_OK));
}

TEST(MediaLog, DisabledRecordChangesNothing)
{
    TempDir dir;
    _tagMediaFullLogInfo info = {};
    snprintf(info.acLogPath, sizeof(info.acLogPath), "%s", dir.path().c_str());
    // With this at 0 the call still returns 0 but takes nothing from the record: no file is made
    // and the audio level of 9 is not saved.
    info.uiEnable = 0;
    info.ucMediaLogLevel = 3;
    info.iAudioLogLevel = 9;
    {
        // The global lock is held around each direct call of MediaApplyLogParams in these tests.
        // The inner scope releases it before the checks.
        MediaLocker lock(CMediaGlobal::GetMediaGlobalVar().m_globalLock);
        EXPECT_EQ(0u, MediaApplyLogParams(&info));
    }
    EXPECT_FALSE(CMediaGlobal::LogOpen());
    EXPECT_NE(0, access((dir.path() + "/rtc_media.log").c_str(), F_OK));
    EXPECT_EQ(0, g_ZEBLogParams.iAudioLevel);

    // With a log open, a disabled record leaves it open and writing.
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 2));
    // A copy of the text is needed, because comparing the global buffer with itself would hide a
    // change.
    std::string saved = g_strMediaLogPath;
    {
        MediaLocker lock(CMediaGlobal::GetMediaGlobalVar().m_globalLock);
        // A path that could not be opened shows that a disabled record does not even try it.
        snprintf(info.acLogPath, sizeof(info.acLogPath), "/nonexistent");
        EXPECT_EQ(0u, MediaApplyLogParams(&info));
    }
    EXPECT_TRUE(CMediaGlobal::LogOpen());
    EXPECT_EQ(saved, g_strMediaLogPath);
    CloseMediaLog();
}

TEST(MediaLog, OpenFailureKeepsEverythingSavedBefore)
{
    TempDir dir;
    _tagMediaFullLogInfo info = {};
    snprintf(info.acLogPath, sizeof(info.acLogPath), "%s", dir.path().c_str());
    info.uiEnable = 1;
    info.iAudioLogLevel = 2;
    info.uiAudioLogSizeKB = 512;
    // Must arrive as -1 and not as 255, so the byte has to keep its sign when it is widened to
    // int.
    info.cAudioTraceSwitch = -1;  // byte 0xFF
    info.iVideoLogLevel = 1;
    info.uiVideoLogSize = 64;
    info.uiMediaLogSizeKB = 100;
    info.uiMediaLogFileCount = 1;
    CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
    {
        MediaLocker lock(g.m_globalLock);
        ASSERT_EQ(0u, MediaApplyLogParams(&info));
    }
    EXPECT_EQ(2, g_ZEBLogParams.iAudioLevel);
    EXPECT_EQ(512, g_ZEBLogParams.iAudioSize);
    EXPECT_EQ(-1, g_ZEBLogParams.iAudioTrace);
    EXPECT_EQ(1, g_ZEBLogParams.iVideoLevel);
    EXPECT_EQ(64, g_ZEBLogParams.iVideoSize);
    // The log has to be closed here. While it is open, a second enable only changes the level and
    // the bad path would not be tried.
    CloseMediaLog();

    // Differs from the good record only in its path and audio level. After the failed open the
    // saved path is still the old one and the level is 2, not 3, so a failed call leaves the saved
    // values as they were.
    _tagMediaFullLogInfo bad = info;
    snprintf(bad.acLogPath, sizeof(bad.acLogPath), "%s/missing/dir", dir.path().c_str());
    bad.iAudioLogLevel = 3;
    {
        MediaLocker lock(g.m_globalLock);
        EXPECT_EQ(0xFFFFFFFFu, MediaApplyLogParams(&bad));
    }
    EXPECT_FALSE(CMediaGlobal::LogOpen());
    EXPECT_STREQ((dir.path() + "/").c_str(), g_strMediaLogPath);
    EXPECT_EQ(2, g_ZEBLogParams.iAudioLevel);
}

TEST(MediaLog, ClosedLogEvaluatesNothingOfTheLine)
{
    ASSERT_FALSE(CMediaGlobal::LogOpen());
    int evaluated = 0;
    auto touch = [&] { return ++evaluated; };
    // The arguments are evaluated only when the log is open, so a log line must not contain a call
    // whose side effect the program needs.
    MEDIA_LOG(MEDIA_LOG_ERR, "%d", touch());
    EXPECT_EQ(0, evaluated);
}

// Writers on several threads while the log is closed under them: the close
// waits for the lines in flight (ASan/TSan see any use of a closed log).
TEST(MediaLog, CloseWhileOtherThreadsWriteIsSafe)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The stop flag is shared by reference, but t is copied because the loop changes it while
        // the threads run.
        writers.emplace_back([&stop, t] {
            while (!stop.load()) {
                MEDIA_LOG(MEDIA_LOG_TRACE, "writer %d", t);
                MEDIA_FUNC_TRACE();
            }
        });
    }
    // The first sleep lets the writers get going before the close. The second lets them go on
    // against the closed log, so both sides of the close are exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    CloseMediaLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    for (auto &w : writers) {
        // A std::thread must be joined before it is destroyed, and the file is read only once no
        // writer is left.
        w.join();
    }
    EXPECT_FALSE(CMediaGlobal::LogOpen());
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_NE(std::string::npos, text.find("Enter"));
    EXPECT_NE(std::string::npos, text.find("Leave"));
}

TEST(MediaLog, SourceFileIsNamedFromTheModuleTree)
{
    // The part of the path before "rtc_media/" is cut off, so log lines do not depend on the build
    // directory. A name without that part is returned whole.
    EXPECT_STREQ("rtc_media/src/media/x.cpp", MediaSrcFile("/work/main/rtc_media/src/media/x.cpp"));
    EXPECT_STREQ("other.cpp", MediaSrcFile("other.cpp"));
}

// ---- engine-log switch ----

TEST(MediaLogSwitch, InvalidIndexAndMissingDirectoryAreRefused)
{
    // Valid indexes are 0 to 2, so 3 is the first one refused. The getters below answer it with
    // null or 0 instead of reading past their tables.
    EXPECT_EQ(0xFFFFFFFFu, MediaLogSwitch(static_cast<EN_MEDIA_LOG_INDEX>(3), true, "/tmp", 1, 1, 1,
                                          -1, nullptr, 0));
    // Closing an index that is not open succeeds and needs no directory, while opening one in mode
    // 0 fails for a null or empty directory.
    EXPECT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_AUDIO, false, nullptr, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, MediaLogSwitch(MEDIA_LOG_INDEX_VIDEO, true, nullptr, 1, 1, 1, -1, nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, MediaLogSwitch(MEDIA_LOG_INDEX_VIDEO, true, "", 1, 1, 1, -1, nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, MediaLogUpdateParams(static_cast<EN_MEDIA_LOG_INDEX>(3), 1, 1));
    EXPECT_EQ(0xFFFFFFFFu, MediaLogUpdateParams(MEDIA_LOG_INDEX_AUDIO, 1, 1));  // closed
    EXPECT_EQ(nullptr, MediaLogGetHandle(3));
    EXPECT_EQ(nullptr, MediaLogGetTag(3));
    EXPECT_EQ(0, MediaLogGetMode(3));
    EXPECT_STREQ("YolVideoTrace", MediaLogGetTag(2));
}

TEST(MediaLogSwitch, OpensTheIndexFileAndRedirectsInMode1)
{
    TempDir dir;
    ASSERT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_VIDEO, true, dir.path().c_str(), 1 << 20, 2, -1, -1,
                                 nullptr, 0));
    ASSERT_NE(nullptr, MediaLogGetHandle(1));
    EXPECT_EQ(0, access((dir.path() + "/ZEB_SVC_Video.log").c_str(), F_OK));
    // Redirect: the mode and the function change, the file stays open.
    int marker = 0;
    // A null directory is accepted here because the call only redirects the index that is already
    // open. The marker merely supplies an address to compare.
    EXPECT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_VIDEO, true, nullptr, 0, 0, 0, 0, &marker, 1));
    EXPECT_EQ(1, MediaLogGetMode(1));
    EXPECT_EQ(&marker, MediaLogGetFunc(1));
    // The update succeeds but has no effect in mode 1. On a closed index the same call fails, as
    // the test above shows.
    EXPECT_EQ(0u, MediaLogUpdateParams(MEDIA_LOG_INDEX_VIDEO, 1, 5));  // mode 1: no change
    EXPECT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_VIDEO, false, nullptr, 0, 0, 0, 0, nullptr, 0));
    EXPECT_EQ(nullptr, MediaLogGetHandle(1));
    EXPECT_EQ(nullptr, MediaLogGetFunc(1));
    // Closing clears the handle and the function but not the mode, so only the handle tells
    // whether an index is open.
    EXPECT_EQ(1, MediaLogGetMode(1));  // the mode stays as it was
}

TEST(MediaLogSwitch, UpdateCapsTheFileSize)
{
    TempDir dir;
    ASSERT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_AUDIO, true, (dir.path() + "/").c_str(), 1 << 24, 3,
                                 3, -1, nullptr, 0));
    // The handle is borrowed: the log switch closes it at the end, and the test must not delete it
    // or use it after that.
    CScriboLog *log = MediaLogGetHandle(0);
    ASSERT_NE(nullptr, log);
    // 20000 is taken as 10240: 15 KB of lines must rotate the file.
    ASSERT_EQ(0u, MediaLogUpdateParams(MEDIA_LOG_INDEX_AUDIO, 3, 20000));
    std::string filler(300, 'z');
    // Fifty lines of 300 characters are 15000 bytes of text. That passes 10240 but not 20000, so a
    // rotated file shows that the cap was applied. The opening size of 1 << 24 would not have
    // caused it either.
    for (int i = 0; i < 50; ++i) {
        log->Write("YolAudio", "f", "file.cpp", 1, 0, "%s", filler.c_str());
    }
    EXPECT_EQ(0, access((dir.path() + "/ZEB_SVC_Audio.log.1").c_str(), F_OK));
    EXPECT_EQ(0u, MediaLogSwitch(MEDIA_LOG_INDEX_AUDIO, false, nullptr, 0, 0, 0, 0, nullptr, 0));
}

// ---- byte swap and lock ----

struct SwapCase {
    std::vector<u8> in;
    std::vector<u8> out;
};

class ByteSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(ByteSwap, ReversesInPlace)
{
    // A copy, because the swap works in place and the test parameter is const.
    std::vector<u8> buf = GetParam().in;
    // An empty vector is passed as a null pointer with length 0, which must be accepted and change
    // nothing.
    CMediaGlobal::ByteStreamSwap(buf.empty() ? nullptr : buf.data(), static_cast<int>(buf.size()));
    EXPECT_EQ(GetParam().out, buf);
}

// Covers even and odd lengths; with three bytes the middle one keeps its place.
INSTANTIATE_TEST_SUITE_P(Lengths, ByteSwap,
                         ::testing::Values(SwapCase{{1, 2, 3, 4}, {4, 3, 2, 1}},
                                           SwapCase{{1, 2, 3}, {3, 2, 1}}, SwapCase{{1}, {1}},
                                           SwapCase{{}, {}}));

TEST(MediaMutex, IsRecursiveAndExcludesOtherThreads)
{
    MediaMutex m;
    std::atomic<int> stage{0};
    // Locking twice on one thread must not block, and it takes two unlocks before another thread
    // can enter.
    m.Lock();
    m.Lock();
    std::thread other([&] {
        MediaLocker l(m);
        stage.store(2);
    });
    // Gives the other thread time to reach the lock. If it is slow to start, the check of 0 still
    // passes, so the sleep cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, stage.load());
    m.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, stage.load());  // still held once
    m.Unlock();
    // Joining guarantees that the other thread has taken the lock and stored 2 before the last
    // check.
    other.join();
    EXPECT_EQ(2, stage.load());
}

}  // namespace
