// Logging: line layout, level filter, size rotation with a file count, whole
// lines under concurrent writers, and the object interface with its trace.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scribo.h"

namespace {

// "<date> <time>.<ms> [<level>] [<module>] [<tid>] <rest>", rest compared whole.
bool LineIs(const std::string &line, const char *level, const char *module, const std::string &rest)
{
    // %n is reached only after all seven numbers matched. The date takes 10 characters, the space
    // 1 and the time with milliseconds 12, so exactly 23 must be used; shorter fields without
    // leading zeroes are rejected.
    int y, mo, d, h, mi, sec, ms, used = -1;
    if (sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%n", &y, &mo, &d, &h, &mi, &sec, &ms, &used) !=
            7 ||
        used != 23) {
        return false;
    }
    std::string tail = line.substr(23);
    std::string head = std::string(" [") + level + "] [" + module + "] [";
    if (tail.compare(0, head.size(), head) != 0) {
        return false;
    }
    size_t p = head.size();
    size_t digits = 0;
    // The thread id differs between runs, so any digits are accepted, but there must be at least
    // one.
    while (p < tail.size() && isdigit((unsigned char)tail[p])) {
        p++;
        digits++;
    }
    // Compares up to the end of the line, so extra text after the message also fails.
    return digits > 0 && tail.compare(p, std::string::npos, "] " + rest) == 0;
}

class LogDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/parley-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/rtc_service.log";
    }
    void TearDown() override
    {
        // Eight names cover more files than any test here asks for, and removing a missing one
        // does no harm. The directory can only be removed once it is empty.
        for (int i = 0; i < 8; i++) {
            unlink(Name(i).c_str());
        }
        rmdir(dir.c_str());
    }
    // Index 0 is the file being written; higher numbers are rotated files, older as the number
    // grows.
    std::string Name(int i) const { return i == 0 ? path : path + "." + std::to_string(i); }
    static std::vector<std::string> Lines(const std::string &file)
    {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            out.push_back(l);
        }
        return out;
    }
    static bool Exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }
    // Opening at the end makes the read position the size. A file that cannot be opened gives -1,
    // which keeps it apart from an empty one with 0.
    static long Size(const std::string &file)
    {
        std::ifstream in(file, std::ios::ate | std::ios::binary);
        return in ? (long)in.tellg() : -1;
    }
    std::string dir;
    std::string path;
};

TEST_F(LogDir, LineCarriesEveryField)
{
    tagSCRIBO_START_PARAM p{path.c_str(), 1 << 20, 3, SCRIBO_LEVEL_INFO};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    Scribo_Printf(h, "RtcService", SCRIBO_LEVEL_ERROR, "RtcInit", "service/rtc/rtc_service/rtc_service.cpp",
                  246, "start timer task failed:0x%x!", 0x20050001u);
    // The log was started at INFO, so this line is dropped. After the level changes on the open
    // handle the next DEBUG line is written, which makes two lines in all.
    Scribo_Printf(h, "RtcService", SCRIBO_LEVEL_DEBUG, "RtcInit", "x.cpp", 1, "too detailed");
    Scribo_SetLevel(h, SCRIBO_LEVEL_DEBUG);
    Scribo_Printf(h, "RtcService", SCRIBO_LEVEL_DEBUG, "RtcInit", "x.cpp", 2, "now shown");
    EXPECT_EQ(Scribo_CloseLog(h), 0u);
    EXPECT_NE(Scribo_CloseLog(h), 0u); // a closed handle is refused
    Scribo_Printf(h, "m", 0, "f", "x.cpp", 3, "after close"); // writes nothing

    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u);
    // The long source path must be reduced to its file name.
    EXPECT_TRUE(LineIs(lines[0], "ERROR", "RtcService",
                       "RtcInit rtc_service.cpp:246 start timer task failed:0x20050001!"))
        << lines[0];
    EXPECT_NE(lines[1].find("[DEBUG]"), std::string::npos);
    EXPECT_NE(lines[1].find("x.cpp:2 now shown"), std::string::npos);
}

TEST_F(LogDir, RotatesBySizeAndKeepsTheFileCount)
{
    const u32 maxSize = 1000;
    tagSCRIBO_START_PARAM p{path.c_str(), maxSize, 3, SCRIBO_LEVEL_DEBUG};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    // Each line is over 56 bytes, so 200 of them exceed three files of 1000 bytes several times
    // and the oldest must be thrown away.
    for (int i = 0; i < 200; i++) {
        Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "line %04d %s", i, "padding-padding");
    }
    Scribo_CloseLog(h);
    // The count of 3 includes the current file, so only the suffixes 1 and 2 may exist.
    EXPECT_TRUE(Exists(Name(1)));
    EXPECT_TRUE(Exists(Name(2)));
    EXPECT_FALSE(Exists(Name(3)));
    // the kept files hold the newest lines, oldest file first, none lost between them
    std::vector<int> seq;
    for (int i = 2; i >= 0; i--) {
        EXPECT_LE(Size(Name(i)), (long)maxSize);
        for (const std::string &l : Lines(Name(i))) {
            size_t at = l.find("line ");
            ASSERT_NE(at, std::string::npos);
            // Skips the five characters of "line " to reach the number; atoi stops at the space
            // after it.
            seq.push_back(atoi(l.c_str() + at + 5));
        }
    }
    ASSERT_FALSE(seq.empty());
    // The last line written must survive, and the loop below allows no gap where one file ends and
    // the next begins.
    EXPECT_EQ(seq.back(), 199);
    for (size_t i = 1; i < seq.size(); i++) {
        ASSERT_EQ(seq[i], seq[i - 1] + 1);
    }
}

TEST_F(LogDir, SingleFileCountStartsOver)
{
    // With a single file there is nowhere to rotate to: at the limit it starts again from empty
    // and still ends with the newest entry.
    tagSCRIBO_START_PARAM p{path.c_str(), 300, 1, SCRIBO_LEVEL_DEBUG};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    for (int i = 0; i < 50; i++) {
        Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "entry %d", i);
    }
    Scribo_CloseLog(h);
    EXPECT_FALSE(Exists(Name(1)));
    EXPECT_LE(Size(path), 300);
    EXPECT_NE(Lines(path).back().find("entry 49"), std::string::npos);
}

// One huge message is one bounded line ending with its full size; lines
// around the bound are kept whole or cut at the bound exactly.
TEST_F(LogDir, LongMessagesAreCutAtTheLineBound)
{
    struct Case {
        size_t bodyLen;
        bool cut;
    };
    // The limit of 64 MiB keeps all lines in one file, so they can be matched to the cases by
    // index.
    tagSCRIBO_START_PARAM p{path.c_str(), 64u << 20, 2, SCRIBO_LEVEL_DEBUG};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    // the head of "M f a.c:1 " lines is the same for each: measure it
    Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "%s", "");
    Scribo_CloseLog(h);
    std::vector<std::string> probe = Lines(path);
    ASSERT_EQ(probe.size(), 1u);
    // An empty message leaves only the fixed part of the line. It stays the same length for the
    // later lines because the same thread writes them with the same fields.
    const size_t head = probe[0].size();
    // Removes the probe line so that it is not counted among the lines checked below.
    unlink(path.c_str());
    // The bound includes the newline, hence the 1. A body of this length is the longest kept
    // whole, and one byte more is cut.
    const size_t fits = SCRIBO_LINE_MAX - 1 - head;
    const Case cases[] = {{10, false}, {fits, false}, {fits + 1, true}, {SCRIBO_LINE_MAX, true}, {1u << 20, true},
                          {23u << 20, true}};
    h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    for (const Case &c : cases) {
        std::string body(c.bodyLen, 'q');
        Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "%s", body.c_str());
    }
    Scribo_CloseLog(h);
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(cases[i].bodyLen);
        EXPECT_LE(lines[i].size() + 1, (size_t)SCRIBO_LINE_MAX);
        // The mark names the length of the whole message body, not of the part that was kept: a
        // body of 1 MiB ends with " [cut: 1048576 bytes]".
        std::string mark = " [cut: " + std::to_string(cases[i].bodyLen) + " bytes]";
        bool marked = lines[i].size() >= mark.size() &&
                      lines[i].compare(lines[i].size() - mark.size(), mark.size(), mark) == 0;
        EXPECT_EQ(marked, cases[i].cut);
        if (cases[i].cut) {
            // A cut line fills the bound exactly, so the mark takes room from the body instead of
            // making the line longer.
            EXPECT_EQ(lines[i].size() + 1, (size_t)SCRIBO_LINE_MAX);
        } else {
            EXPECT_EQ(lines[i].size(), head + cases[i].bodyLen);
        }
    }
}

// A stream of huge messages rotates one file per line at most: the files stay
// within their cap plus one bounded line, and older lines are not all lost.
TEST_F(LogDir, HugeMessagesKeepEveryFileNearItsCap)
{
    const u32 maxSize = 10240;
    tagSCRIBO_START_PARAM p{path.c_str(), maxSize, 5, SCRIBO_LEVEL_DEBUG};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    // Two huge lines follow, and with one rotation each at most this line is still within the five
    // files.
    Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "first small line");
    std::string huge(1u << 20, '\t');
    Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "%s", huge.c_str());
    Scribo_Printf(h, "M", SCRIBO_LEVEL_INFO, "f", "a.c", 1, "%s", huge.c_str());
    Scribo_CloseLog(h);
    bool firstKept = false;
    for (int i = 0; i < 5; i++) {
        // How many files exist depends on when rotation happens, so missing ones are skipped.
        if (!Exists(Name(i))) continue;
        EXPECT_LE(Size(Name(i)), (long)(maxSize + SCRIBO_LINE_MAX)) << Name(i);
        for (const std::string &l : Lines(Name(i))) firstKept |= l.find("first small line") != std::string::npos;
    }
    EXPECT_TRUE(firstKept);
}

TEST_F(LogDir, ConcurrentWritersKeepLinesWhole)
{
    tagSCRIBO_START_PARAM p{path.c_str(), 64u << 20, 2, SCRIBO_LEVEL_DEBUG};
    uintptr_t h = Scribo_StartLog(&p);
    ASSERT_NE(h, 0u);
    const int threads = 4, perThread = 500;
    std::vector<std::thread> ws;
    for (int t = 0; t < threads; t++) {
        // h and t are copied because the loop changes t while earlier threads may still be
        // starting.
        ws.emplace_back([h, t] {
            for (int i = 0; i < perThread; i++) {
                Scribo_Printf(h, "W", SCRIBO_LEVEL_INFO, "writer", "w.c", 9, "t%d i%d end", t, i);
            }
        });
    }
    for (auto &w : ws) {
        // All writers must be done before the log is closed, as they share its handle.
        w.join();
    }
    Scribo_CloseLog(h);
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), (size_t)(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const std::string &l : lines) {
        // The message has no other " t" after its first field, so searching from the end finds it
        // whatever comes before.
        size_t at = l.rfind(" t");
        ASSERT_NE(at, std::string::npos) << l;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(l.c_str() + at, " t%d i%d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < threads) << l;
        char rest[64];
        snprintf(rest, sizeof(rest), "writer w.c:9 t%d i%d end", t, i);
        // The expected text is rebuilt from the two numbers and compared whole, so a line mixed
        // with another writer's text fails.
        ASSERT_TRUE(LineIs(l, "INFO", "W", rest)) << l;
        EXPECT_EQ(i, next[t]++); // each writer's lines in its own order
    }
}

TEST_F(LogDir, UnopenablePathGivesNoHandle)
{
    std::string bad = dir + "/missing/dir/x.log";
    tagSCRIBO_START_PARAM p{bad.c_str(), 100, 2, 3};
    // Missing directories are not created, so the open fails and no handle comes back.
    EXPECT_EQ(Scribo_StartLog(&p), 0u);
    EXPECT_EQ(Scribo_StartLog(nullptr), 0u);
    EXPECT_EQ(Scribo_Open(bad.c_str()), nullptr);
}

TEST_F(LogDir, ObjectInterfaceAndFunctionTrace)
{
    CScriboLog *log = Scribo_Open(path.c_str());
    ASSERT_NE(log, nullptr);
    log->SetLevel(SCRIBO_LEVEL_DEBUG);
    {
        // The trace writes Enter when it is created and Leave when the block ends, so the line
        // written inside falls between them.
        FunctionTrace trace(&log, "RTCMedia", "MEDIA_Init", "rtc_media/src/media/media.cpp", 42,
                            nullptr, 0, "RTCMedia");
        // Level 2 is printed as INFO, which the check of the second line relies on.
        log->Write("RTCMedia", "MEDIA_Init", "rtc_media/src/media/media.cpp", 43, 2, "value %d", 5);
    }
    // From here until ToFile, lines are kept out of the file, so the next one does not show up in
    // the count below.
    log->ToExternal();
    log->Write("RTCMedia", "f", "a.cpp", 1, 0, "held back");
    log->ToFile();
    log->SetLevel(SCRIBO_LEVEL_WARN);
    log->Write("RTCMedia", "f", "a.cpp", 2, SCRIBO_LEVEL_INFO, "filtered");
    log->Write("RTCMedia", "f", "a.cpp", 3, SCRIBO_LEVEL_WARN, "kept");
    // Takes the address of the pointer and sets it to null, which the quiet trace below depends
    // on.
    Scribo_Close(&log);
    EXPECT_EQ(log, nullptr);
    {
        // with a null handle the trace writes nothing and does not crash
        FunctionTrace quiet(&log, "RTCMedia", "f", "a.cpp", 1, nullptr, 0, "RTCMedia");
    }
    std::vector<std::string> lines = Lines(path);
    // The four are Enter, the value, Leave and "kept"; the held back and filtered lines must be
    // absent.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("MEDIA_Init media.cpp:42 Enter"), std::string::npos);
    EXPECT_NE(lines[1].find("[INFO] [RTCMedia]"), std::string::npos);
    EXPECT_NE(lines[1].find("media.cpp:43 value 5"), std::string::npos);
    EXPECT_NE(lines[2].find("MEDIA_Init media.cpp:42 Leave"), std::string::npos);
    EXPECT_NE(lines[3].find("a.cpp:3 kept"), std::string::npos);

    // opening again appends
    log = Scribo_Open(path.c_str());
    ASSERT_NE(log, nullptr);
    log->Write("RTCMedia", "f", "a.cpp", 4, 0, "appended");
    Scribo_Close(&log);
    // Four lines from the first session and one from the second; a file emptied on opening would
    // hold only one.
    EXPECT_EQ(Lines(path).size(), 5u);
}

} // namespace
