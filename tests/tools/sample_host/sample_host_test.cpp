// The sample host against the bundled room server: two hosts in one room see
// each other join and leave; refusals and Ctrl-C end a host cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"

namespace {

// Run time given to every host: an upper bound only. Each case ends its hosts
// with Ctrl-C once it saw what it waits for, however slowly they run.
constexpr int kLongRun = 600;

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
    // Waits until n lines containing needle were read.
    bool WaitCount(const std::string &needle, size_t n, int timeoutMs)
    {
        std::string line;
        while (LinesWith(needle).size() < n) {
            if (!child_.ReadLine(&line, timeoutMs)) return false;
            lines_.push_back(line);
        }
        return true;
    }
    std::vector<std::string> LinesWith(const std::string &needle) const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines_) {
            if (l.find(needle) != std::string::npos) out.push_back(l);
        }
        return out;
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
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", std::to_string(kLongRun)}));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", {"--seconds", std::to_string(kLongRun)}));
    EXPECT_TRUE(bob.WaitFor("user-joined room=room1 user=alice name=\"Name alice\"", 15000)) << bob.All();
    EXPECT_TRUE(alice.WaitFor("user-joined room=room1 user=bob name=\"Name bob\"", 15000)) << alice.All();
    // Bob leaves once both have seen each other, not when a run time is up.
    bob.child().Signal(SIGINT);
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
    const std::string run = std::to_string(kLongRun);
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", run, "--tls", "--srtp", "--video"}));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", {"--seconds", run, "--tls", "--srtp", "--video"}));
    EXPECT_TRUE(bob.WaitFor("stream-available room=room1 user=alice type=1", 15000)) << bob.All();
    EXPECT_TRUE(bob.WaitFor("joined room=room1 user=bob", 15000)) << bob.All();
    bob.child().Signal(SIGINT);
    EXPECT_EQ(bob.Finish(20000), 0) << bob.All();
    EXPECT_TRUE(alice.WaitFor("user-offline room=room1 user=bob", 15000)) << alice.All();
    alice.child().Signal(SIGINT);
    EXPECT_EQ(alice.Finish(20000), 0) << alice.All();
    std::string join = server.WaitEventWith("join", "\"user\": \"bob\"", 2000);
    EXPECT_NE(join.find("\"srtp\": true"), std::string::npos) << join;
    EXPECT_FALSE(server.WaitEventWith("connect", "\"user\": \"bob\"", 100).empty());
    (void)!system(("rm -rf " + d).c_str());
}

// One "video from=" report of a host.
struct VideoReport {
    unsigned frames = 0, width = 0, height = 0, counter = 0;
    bool haveCounter = false;
    std::string image;
};

bool ParseVideo(const std::string &line, VideoReport *r)
{
    size_t at = line.find(" frames=");
    if (at == std::string::npos) return false;
    char counter[16] = "", image[512] = "";
    int n = sscanf(line.c_str() + at, " frames=%u size=%ux%u counter=%15s image=%511s", &r->frames, &r->width,
                   &r->height, counter, image);
    if (n < 1) return false;
    r->haveCounter = counter[0] != '\0' && counter[0] != '?';
    if (r->haveCounter) r->counter = unsigned(strtoul(counter, nullptr, 10));
    r->image = image;
    return true;
}

// Width, height and pixel bytes of an 8-bit RGB PNG as the host writes it.
bool ReadPng(const std::string &path, unsigned *w, unsigned *h, std::vector<unsigned char> *rows)
{
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) {
        return (unsigned(uint8_t(d[at])) << 24) | (unsigned(uint8_t(d[at + 1])) << 16) |
               (unsigned(uint8_t(d[at + 2])) << 8) | unsigned(uint8_t(d[at + 3]));
    };
    if (d.size() < 33 || d.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || d.compare(12, 4, "IHDR") != 0) return false;
    *w = be32(16);
    *h = be32(20);
    if (d[24] != 8 || d[25] != 2) return false;
    std::string idat;
    for (size_t at = 8; at + 12 <= d.size();) {
        unsigned len = be32(at);
        if (at + 12 + len > d.size()) return false;
        std::string type = d.substr(at + 4, 4);
        uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(d.data() + at + 4), len + 4);
        if (crc != be32(at + 8 + len)) return false;
        if (type == "IDAT") idat += d.substr(at + 8, len);
        at += 12 + len;
    }
    uLongf size = uLongf(*w) * 3 * *h + *h;
    rows->assign(size, 0);
    return uncompress(rows->data(), &size, reinterpret_cast<const Bytef *>(idat.data()), uLong(idat.size())) == Z_OK &&
           size == rows->size();
}

struct MediaCase {
    const char *name;
    bool tls;  // TLS signalling and SRTP media
};

class SampleHostMedia : public ::testing::TestWithParam<MediaCase> {};

// Two hosts with video in one room: each shows the other's test pattern (its
// frame counter moves on from report to report, and the last frame is a
// readable image of the size shown) and hears the other's tone. Each also
// previews its own camera in its local view, reported the same way.
TEST_P(SampleHostMedia, EachShowsAndHearsTheOther)
{
    char dir[] = "/tmp/parley-sample-media-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::vector<std::string> serverArgs;
    std::vector<std::string> common = {"--video", "--report-ms", "500", "--image-dir", d};
    if (GetParam().tls) {
        ASSERT_EQ(system(("sh " + peers::SourcePath("tools/room_server/make_room_certs.sh") + " " + d).c_str()), 0);
        ASSERT_EQ(setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1), 0);
        serverArgs = {"--cert", d + "/server.pem", "--key", d + "/server.key"};
        common.insert(common.end(), {"--tls", "--srtp"});
    }
    RoomServerPeer server;
    ASSERT_TRUE(server.Start(serverArgs));
    Host alice, bob;
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), {"--tone", "440", "--seconds", std::to_string(kLongRun)});
    b.insert(b.end(), {"--tone", "660", "--seconds", std::to_string(kLongRun)});
    ASSERT_TRUE(alice.Start(server.Address(), "alice", a));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", b));
    struct Side {
        Host *host;
        const char *self;
        const char *from;
        unsigned hz;
    } sides[] = {{&alice, "alice", "bob", 660}, {&bob, "bob", "alice", 440}};
    for (const Side &s : sides) {
        // The preview: three reports with frames and moving counters, the
        // last one written beside the others as <user>-self.png.
        std::set<unsigned> selfCounters;
        VideoReport self;
        for (size_t seen = 1; seen <= 80 && selfCounters.size() < 3; seen++) {
            if (!s.host->WaitCount("self-view frames=", seen, 15000)) break;
            VideoReport r;
            if (ParseVideo(s.host->LinesWith("self-view frames=")[seen - 1], &r) && r.frames > 0 && r.haveCounter) {
                selfCounters.insert(r.counter);
                self = r;
            }
        }
        EXPECT_GE(selfCounters.size(), 3u) << s.host->All();
        EXPECT_EQ(self.image, d + "/" + s.self + "-self.png");
        unsigned sw = 0, sh = 0;
        std::vector<unsigned char> selfRows;
        ASSERT_TRUE(ReadPng(self.image, &sw, &sh, &selfRows)) << self.image;
        EXPECT_GT(self.width, 0u);
        EXPECT_EQ(sw, self.width);
        EXPECT_EQ(sh, self.height);
        EXPECT_NE(std::set<unsigned char>(selfRows.begin(), selfRows.end()).size(), 1u) << "a blank preview";

        // Three reports with frames: the counter of the far end's pattern moves.
        std::string needle = std::string("video from=") + s.from + " frames=";
        std::set<unsigned> counters;
        VideoReport last;
        for (size_t seen = 1; seen <= 80 && counters.size() < 3; seen++) {
            if (!s.host->WaitCount(needle, seen, 15000)) break;
            VideoReport r;
            if (ParseVideo(s.host->LinesWith(needle)[seen - 1], &r) && r.frames > 0 && r.haveCounter) {
                counters.insert(r.counter);
                last = r;
            }
        }
        EXPECT_GE(counters.size(), 3u) << s.host->All();
        EXPECT_EQ(last.width, 640u);
        EXPECT_EQ(last.height, 360u);
        unsigned w = 0, h = 0;
        std::vector<unsigned char> rows;
        ASSERT_TRUE(ReadPng(last.image, &w, &h, &rows)) << last.image;
        EXPECT_EQ(w, last.width);
        EXPECT_EQ(h, last.height);
        EXPECT_NE(std::set<unsigned char>(rows.begin(), rows.end()).size(), 1u) << "a blank image";
        // The tone: the strongest 10 Hz bin of the speaker, at a clear level.
        bool heard = false;
        for (const std::string &l : s.host->LinesWith("audio heard=")) {
            unsigned hz = 0, level = 0;
            if (sscanf(l.c_str() + l.find("audio heard="), "audio heard=%uHz level=%u", &hz, &level) == 2 &&
                hz + 10 >= s.hz && hz <= s.hz + 10 && level > 1000) {
                heard = true;
            }
        }
        EXPECT_TRUE(heard) << s.host->All();
    }
    bob.child().Signal(SIGINT);
    alice.child().Signal(SIGINT);
    EXPECT_EQ(bob.Finish(20000), 0) << bob.All();
    EXPECT_EQ(alice.Finish(20000), 0) << alice.All();
    if (GetParam().tls) {
        std::string join = server.WaitEventWith("join", "\"user\": \"bob\"", 2000);
        EXPECT_NE(join.find("\"srtp\": true"), std::string::npos) << join;
    }
    (void)!system(("rm -rf '" + d + "'").c_str());
}

const MediaCase kMediaCases[] = {{"Plain", false}, {"TlsAndSrtp", true}};
INSTANTIATE_TEST_SUITE_P(Room, SampleHostMedia, ::testing::ValuesIn(kMediaCases),
                         [](const ::testing::TestParamInfo<MediaCase> &i) { return std::string(i.param.name); });

// A server holding the key sends bob 300 authenticated packets with the SSRC
// of alice's video (then of her voice) and random sequence numbers. Bob's
// receiver makes the stream's context anew after the real packets fail, and
// alice's video frames and her tone come back.
TEST(SampleHost, VideoAndToneComeBackAfterAnAuthenticatedBurst)
{
    char dir[] = "/tmp/parley-sample-burst-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_EQ(system(("sh " + peers::SourcePath("tools/room_server/make_room_certs.sh") + " " + d).c_str()), 0);
    ASSERT_EQ(setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1), 0);
    RoomServerPeer server;
    ASSERT_TRUE(server.Start({"--cert", d + "/server.pem", "--key", d + "/server.key"}));
    Host alice, bob;
    std::vector<std::string> common = {"--video", "--report-ms", "250", "--tls", "--srtp", "--seconds",
                                       std::to_string(kLongRun)};
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), {"--tone", "440"});
    b.insert(b.end(), {"--tone", "660"});
    ASSERT_TRUE(alice.Start(server.Address(), "alice", a));
    ASSERT_TRUE(alice.WaitFor("joined room=room1 user=alice", 15000)) << alice.All();
    ASSERT_TRUE(bob.Start(server.Address(), "bob", b));
    // Every report of bob's has an "audio heard=" line; the waits below count
    // reports, at most `budget` of them.
    const std::string report = "audio heard=";
    const size_t budget = 160;
    // The frames of alice's that bob rendered, by his latest video report.
    auto frames = [&] {
        std::vector<std::string> lines = bob.LinesWith("video from=alice frames=");
        VideoReport r;
        return !lines.empty() && ParseVideo(lines.back(), &r) ? r.frames : 0u;
    };
    // Alice's tone at a clear level in the report of index i.
    auto tone = [&](size_t i) {
        std::vector<std::string> lines = bob.LinesWith(report);
        unsigned hz = 0, level = 0;
        return i < lines.size() &&
               sscanf(lines[i].c_str() + lines[i].find(report), "audio heard=%uHz level=%u", &hz, &level) == 2 &&
               hz + 10 >= 440 && hz <= 450 && level > 1000;
    };
    // Waits, from the report after index `from` on, for 30 more frames than at
    // its start and for the tone; false when the budget runs out first.
    auto comesBack = [&](size_t from, bool *video, bool *audio) {
        *video = *audio = false;
        unsigned base = 0;
        for (size_t n = from + 1; n <= from + budget && !(*video && *audio); n++) {
            if (!bob.WaitCount(report, n, 15000)) return false;
            unsigned f = frames();
            if (n == from + 1) {
                base = f;
            }
            *video = *video || (base > 0 && f >= base + 30) || (base == 0 && f >= 30);
            *audio = *audio || tone(n - 1);
        }
        return *video && *audio;
    };
    bool video = false, audio = false;
    ASSERT_TRUE(comesBack(0, &video, &audio)) << "video " << video << " audio " << audio << "\n" << bob.All();
    for (const char *kind : {"video", "audio"}) {
        server.Command(std::string("{\"cmd\": \"burst\", \"user\": \"bob\", \"kind\": \"") + kind +
                       "\", \"count\": 300}");
        std::string ev = server.WaitEvent("burst", 10000);
        ASSERT_NE(ev.find("\"sent\": 300"), std::string::npos) << ev;
        // From two reports after the burst on: what was under way has played out.
        size_t at = bob.LinesWith(report).size() + 2;
        ASSERT_TRUE(bob.WaitCount(report, at, 15000)) << bob.All();
        EXPECT_TRUE(comesBack(at, &video, &audio))
            << kind << " burst: video back " << video << ", tone back " << audio << "\n" << bob.All();
    }
    bob.child().Signal(SIGINT);
    alice.child().Signal(SIGINT);
    EXPECT_EQ(bob.Finish(20000), 0) << bob.All();
    EXPECT_EQ(alice.Finish(20000), 0) << alice.All();
    (void)!system(("rm -rf '" + d + "'").c_str());
}

TEST(SampleHost, JoinRefusedByTheServerReachesTheHost)
{
    RoomServerPeer server;
    ASSERT_TRUE(server.Start({"--join-result", "503"}));
    Host alice;
    ASSERT_TRUE(alice.Start(server.Address(), "alice", {"--seconds", std::to_string(kLongRun)}));
    EXPECT_TRUE(alice.WaitFor("error code=503", 15000)) << alice.All();
    // Told; a host that never joined ends with failure.
    alice.child().Signal(SIGINT);
    EXPECT_EQ(alice.Finish(20000), 1) << alice.All();
    EXPECT_FALSE(alice.Saw("joined room=")) << alice.All();
}

TEST(SampleHost, UnreachableServerEndsTheHostWithFailure)
{
    Host alice;
    // Nothing listens on this loopback address.
    ASSERT_TRUE(alice.Start("127.0.0.254", "alice", {"--seconds", std::to_string(kLongRun)}));
    EXPECT_EQ(alice.Finish(60000), 1) << alice.All();
    EXPECT_TRUE(alice.Saw("state=4(failed)")) << alice.All();
}

}  // namespace
