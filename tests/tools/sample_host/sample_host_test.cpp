// The sample host against the bundled room server: two hosts in one room see
// each other join and leave; refusals and Ctrl-C end a host cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"

namespace {

// One sample host as a child process; its output lines are collected.
class Host {
public:
    ~Host()
    {
        child_.Stop();
        if (!logDir_.empty()) {
            (void)!system(("rm -rf '" + logDir_ + "'").c_str());
        }
    }
    bool Start(const std::string &server, const std::string &user, const std::vector<std::string> &extra)
    {
        // The library's logs go to a directory of this host's own.
        char dir[] = "/tmp/parley-sample-log-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        logDir_ = dir;
        std::vector<std::string> argv = {peers::BinaryPath("tools/sample_host/sample_host"), "--server", server,
                                         "--room", "room1", "--user", user, "--name", "Name " + user,
                                         "--log-dir", logDir_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return child_.Start(argv);
    }
    // Waits for a line containing needle; every line read is kept.
    bool WaitFor(const std::string &needle, int timeoutMs)
    {
        for (const std::string &l : lines_) {
            if (l.find(needle) != std::string::npos) return true;
        }
        std::string line;
        while (child_.ReadLine(&line, timeoutMs)) {
            lines_.push_back(line);
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    // Exit status, -1 when it did not end in time.
    int Finish(int timeoutMs)
    {
        int st = 0;
        if (!child_.Wait(timeoutMs, &st)) return -1;
        std::string line;
        while (child_.ReadLine(&line, 100)) lines_.push_back(line);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    bool Saw(const std::string &needle) const
    {
        for (const std::string &l : lines_) {
            if (l.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    std::string All() const
    {
        std::string out;
        for (const std::string &l : lines_) out += l + "\n";
        return out;
    }
    peers::ChildProcess &child() { return child_; }

private:
    peers::ChildProcess child_;
    std::vector<std::string> lines_;
    std::string logDir_;
};

TEST(SampleHost, TwoHostsInOneRoomSeeEachOtherJoinAndLeave)
{
    RoomServerPeer server;
    ASSERT_TRUE(server.Start());
    Host alice, bob;
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", "30"}));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", {"--seconds", "2"}));
    EXPECT_TRUE(bob.WaitFor("user-joined room=room1 user=alice name=\"Name alice\"", 15000)) << bob.All();
    EXPECT_TRUE(alice.WaitFor("user-joined room=room1 user=bob name=\"Name bob\"", 15000)) << alice.All();
    EXPECT_EQ(bob.Finish(20000), 0) << bob.All();
    EXPECT_TRUE(bob.Saw("left room=room1 user=bob")) << bob.All();
    EXPECT_TRUE(alice.WaitFor("user-offline room=room1 user=bob", 15000)) << alice.All();
    alice.child().Signal(SIGINT);
    EXPECT_EQ(alice.Finish(20000), 0) << alice.All();
    EXPECT_TRUE(alice.Saw("leaving")) << alice.All();
}

// The same over TLS with SRTP and video: the host trusts the test's CA only.
TEST(SampleHost, TwoHostsMeetOverTlsWithSrtpAndVideo)
{
    char dir[] = "/tmp/parley-sample-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_EQ(system(("sh " + peers::SourcePath("tools/room_server/make_room_certs.sh") + " " + d).c_str()), 0);
    ASSERT_EQ(setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1), 0);
    RoomServerPeer server;
    ASSERT_TRUE(server.Start({"--cert", d + "/server.pem", "--key", d + "/server.key"}));
    Host alice, bob;
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", "30", "--tls", "--srtp", "--video"}));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", {"--seconds", "2", "--tls", "--srtp", "--video"}));
    EXPECT_TRUE(bob.WaitFor("stream-available room=room1 user=alice type=1", 15000)) << bob.All();
    EXPECT_TRUE(bob.WaitFor("joined room=room1 user=bob", 15000)) << bob.All();
    EXPECT_EQ(bob.Finish(20000), 0) << bob.All();
    EXPECT_TRUE(alice.WaitFor("user-offline room=room1 user=bob", 15000)) << alice.All();
    alice.child().Signal(SIGINT);
    EXPECT_EQ(alice.Finish(20000), 0) << alice.All();
    std::string join = server.WaitEventWith("join", "\"user\": \"bob\"", 2000);
    EXPECT_NE(join.find("\"srtp\": true"), std::string::npos) << join;
    EXPECT_FALSE(server.WaitEventWith("connect", "\"user\": \"bob\"", 100).empty());
    (void)!system(("rm -rf " + d).c_str());
}

TEST(SampleHost, JoinRefusedByTheServerReachesTheHost)
{
    RoomServerPeer server;
    ASSERT_TRUE(server.Start({"--join-result", "503"}));
    Host alice;
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", "3"}));
    EXPECT_TRUE(alice.WaitFor("error code=503", 15000)) << alice.All();
    EXPECT_EQ(alice.Finish(20000), 1) << alice.All();
    EXPECT_FALSE(alice.Saw("joined room=")) << alice.All();
}

TEST(SampleHost, UnreachableServerEndsTheHostWithFailure)
{
    Host alice;
    // Nothing listens on this loopback address.
    ASSERT_TRUE(alice.Start("127.0.0.254", "alice", {"--seconds", "30"}));
    EXPECT_EQ(alice.Finish(60000), 1) << alice.All();
    EXPECT_TRUE(alice.Saw("state=4(failed)")) << alice.All();
}

}  // namespace
