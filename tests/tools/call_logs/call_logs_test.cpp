// The service logs of a whole sample call: the three small files a log
// upload carries must still hold the call's join when the call is over, with
// no line the WebSocket library writes for its own debugging and no ERROR
// line beyond those the service logs by design.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"

namespace {

class CallHost {
public:
    ~CallHost()
    {
        child_.Stop();
        if (!dir_.empty()) {
            (void)!system(("rm -rf '" + dir_ + "'").c_str());
        }
    }
    bool Start(const std::string &server, const std::string &user, int seconds, int tone)
    {
        char dir[] = "/tmp/parley-call-logs-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        dir_ = dir;
        return child_.Start({peers::BinaryPath("tools/sample_host/sample_host"), "--server", server, "--room", "call",
                             "--user", user, "--name", user, "--seconds", std::to_string(seconds), "--video",
                             "--tone", std::to_string(tone), "--log-dir", dir_});
    }
    bool WaitFor(const std::string &needle, int timeoutMs)
    {
        std::string line;
        while (child_.ReadLine(&line, timeoutMs)) {
            out_ += line + "\n";
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    int Finish(int timeoutMs)
    {
        int st = 0;
        if (!child_.Wait(timeoutMs, &st)) return -1;
        std::string line;
        while (child_.ReadLine(&line, 100)) out_ += line + "\n";
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // The service log files, oldest first, as one list of lines.
    std::vector<std::string> ServiceLog() const
    {
        std::vector<std::string> lines;
        for (const char *name : {"rtc_service.log.2", "rtc_service.log.1", "rtc_service.log"}) {
            std::ifstream in(dir_ + "/" + name);
            std::string l;
            while (std::getline(in, l)) lines.push_back(l);
        }
        return lines;
    }
    const std::string &out() const { return out_; }

private:
    peers::ChildProcess child_;
    std::string dir_;
    std::string out_;
};

size_t Find(const std::vector<std::string> &lines, const std::string &needle)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos) return i;
    }
    return lines.size();
}

// ERROR lines the service writes by design in a good call: the server's
// configuration names no statistics host, which the statistics module refuses.
const char *const kExpectedErrors[] = {
    "input addr is null or len is zero!",
    "rtcStatsSetServerAddr fail, ret:1",
};

void CheckLog(const std::string &who, const std::vector<std::string> &log)
{
    SCOPED_TRACE(who);
    ASSERT_FALSE(log.empty());
    // The join from its first step to its success, and the end of the call.
    size_t start = Find(log, "[signal]connection state from 0 change to 1, reason :0");
    size_t joined = Find(log, "[signal]connection state from 1 change to 2, reason :1");
    size_t left = Find(log, "change to 0, reason :9");
    EXPECT_LT(start, log.size()) << "the join's start is gone; the oldest line kept: " << log.front();
    EXPECT_LT(joined, log.size());
    EXPECT_LT(left, log.size());
    EXPECT_LT(start, joined);
    EXPECT_LT(joined, left);
    EXPECT_LT(Find(log, "RtcUnInit leave"), log.size());
    for (const std::string &l : log) {
        for (const char *kind :
             {"[LLL_INFO]", "[LLL_DEBUG]", "[LLL_PARSER]", "[LLL_HEADER]", "[LLL_EXT]", "[LLL_LATENCY]"}) {
            EXPECT_EQ(l.find(kind), std::string::npos) << l;
        }
        if (l.find("[ERROR]") == std::string::npos) continue;
        bool expected = false;
        for (const char *e : kExpectedErrors) expected = expected || l.find(e) != std::string::npos;
        EXPECT_TRUE(expected) << l;
    }
}

// The main job's call: alice for 13 s, bob for 10 s of it, both with video.
TEST(CallLogs, AWholeSampleCallKeepsItsJoinInTheServiceLog)
{
    RoomServerPeer server;
    ASSERT_TRUE(server.Start());
    CallHost alice, bob;
    ASSERT_TRUE(alice.Start(server.Address(), "alice", 13, 440));
    ASSERT_TRUE(alice.WaitFor("joined room=call user=alice", 15000)) << alice.out();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", 10, 660));
    ASSERT_TRUE(bob.WaitFor("joined room=call user=bob", 15000)) << bob.out();
    EXPECT_EQ(bob.Finish(30000), 0) << bob.out();
    EXPECT_TRUE(alice.WaitFor("user-offline room=call user=bob", 15000)) << alice.out();
    EXPECT_EQ(alice.Finish(30000), 0) << alice.out();
    CheckLog("alice", alice.ServiceLog());
    CheckLog("bob", bob.ServiceLog());
}

}  // namespace
