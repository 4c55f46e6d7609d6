// bench_soak [--minutes N] [--interval S] [--audio-only] [--srtp]: a
// two-party call on the bundled room server (two sample hosts, video and
// tone), with each host's resident set size (VmRSS) printed per interval
// (a minute by default) and, at the end, the growth per minute after the
// first minute. Host output is drained and counted so that neither blocks.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ws_peer.h"

namespace {

// One call party: its process, the thread that reads its output, and its samples. The reader
// thread writes the atomics; rss belongs to the main thread, and entry k is the sample taken at k
// * interval seconds.
struct Host {
    std::string user;
    peers::ChildProcess child;
    std::thread reader;
    std::atomic<long> videoReports{0};
    std::atomic<long> audioReports{0};
    std::atomic<bool> joined{false};
    std::vector<long> rss;
};

// Resident size in kB from the process's status file. A line "VmRSS:   5120 kB" gives 5120, as
// atol skips the blanks and stops at the unit. Returns -1 if the file cannot be opened or has no
// such line, as for a process that has exited.
long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Counts the names ls prints for dir; main uses it on /proc/<pid>/fd to count open descriptors. A
// directory that cannot be read gives 0, since the error text is discarded. dir goes into a shell
// command unquoted, so it must hold no blanks or shell characters.
long CountEntries(const std::string &dir)
{
    long n = 0;
    std::string cmd = "ls " + dir + " 2>/dev/null | wc -l";
    FILE *p = popen(cmd.c_str(), "r");
    if (p != nullptr) {
        if (fscanf(p, "%ld", &n) != 1) n = -1;
        pclose(p);
    }
    return n;
}

// Starts one sample host and its reader thread. On false no thread was started. The thread keeps
// the pointer h, so the Host must stay in place until the reader is joined.
bool StartHost(Host *h, const std::string &server, int seconds, int tone, bool video, bool srtp,
               const std::string &logDir)
{
    std::vector<std::string> argv = {peers::BinaryPath("tools/sample_host/sample_host"),
                                     "--server", server, "--room", "soak-room", "--user", h->user,
                                     "--seconds", std::to_string(seconds), "--tone", std::to_string(tone),
                                     "--log-dir", logDir, "--report-ms", "10000"};
    if (video) argv.push_back("--video");
    if (srtp) argv.push_back("--srtp");
    peers::ChildProcess::Options opt;
    opt.pipeStdin = false;
    opt.quietStderr = true;
    if (!h->child.Start(argv, opt)) return false;
    h->reader = std::thread([h] {
        std::string line;
        // Waits for lines without a time limit and ends when ReadLine reports no more, which is
        // why main ends the child before joining this thread.
        while (h->child.ReadLine(&line, -1)) {
            if (line.find("joined room=") != std::string::npos) h->joined = true;
            if (line.find("video from=") != std::string::npos) h->videoReports++;
            if (line.find("audio heard=") != std::string::npos) h->audioReports++;
        }
    });
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int minutes = 10;
    int interval = 60;
    bool video = true;
    bool srtp = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option without its value falls through to the usage message. A value that is not a
        // number becomes 0 and is refused by the range check below.
        if (a == "--minutes" && i + 1 < argc) {
            minutes = std::atoi(argv[++i]);
        } else if (a == "--interval" && i + 1 < argc) {
            interval = std::atoi(argv[++i]);
        } else if (a == "--audio-only") {
            video = false;
        } else if (a == "--srtp") {
            srtp = true;
        } else {
            fprintf(stderr, "usage: bench_soak [--minutes N] [--interval SECONDS] [--audio-only] [--srtp]\n");
            return 2;
        }
    }
    // The first minute is left out of the growth figures, so a run needs a second one to measure.
    if (minutes < 2 || interval < 1) {
        fprintf(stderr, "bench_soak: at least two minutes and a one-second interval\n");
        return 2;
    }
    RoomServerPeer server;
    if (!server.Start()) {
        fprintf(stderr, "bench_soak: the room server did not start\n");
        return 1;
    }
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char tmpl[] = "/tmp/parley-soak-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string logs = tmpl;
    // Ten seconds longer than the sampling: with ten minutes the hosts run for 610 seconds and are
    // still up for the sample at 600.
    const int seconds = minutes * 60 + 10;
    Host alice, bob;
    alice.user = "alice";
    bob.user = "bob";
    std::string aliceLogs = logs + "/alice", bobLogs = logs + "/bob";
    if (system(("mkdir -p " + aliceLogs + " " + bobLogs).c_str()) != 0 ||
        !StartHost(&alice, server.Address(), seconds, 440, video, srtp, aliceLogs) ||
        !StartHost(&bob, server.Address(), seconds, 660, video, srtp, bobLogs)) {
        fprintf(stderr, "bench_soak: a sample host did not start\n");
        return 1;
    }
    printf("soak: %d minutes, %s%s, room server %s, logs in %s\n", minutes, video ? "video and audio" : "audio only",
           srtp ? ", SRTP" : "", server.Address().c_str(), logs.c_str());
    printf("%8s %14s %14s %10s %10s\n", "seconds", "alice_rss_kb", "bob_rss_kb", "alice_fds", "bob_fds");
    fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    // Rounded down, and the sample at second 0 comes on top. Ten minutes at 60 seconds give 11
    // rows; two minutes at 45 seconds give rows at 0, 45 and 90.
    const int samples = minutes * 60 / interval;
    for (int k = 0; k <= samples; k++) {
        // Waits for a time counted from the start, so the time spent sampling does not add up over
        // the run.
        std::this_thread::sleep_until(start + std::chrono::seconds(k * interval));
        Host *hosts[] = {&alice, &bob};
        long fds[2];
        for (int j = 0; j < 2; j++) {
            hosts[j]->rss.push_back(RssKb(hosts[j]->child.pid()));
            fds[j] = CountEntries("/proc/" + std::to_string(hosts[j]->child.pid()) + "/fd");
        }
        printf("%8d %14ld %14ld %10ld %10ld\n", k * interval, alice.rss.back(), bob.rss.back(), fds[0], fds[1]);
        fflush(stdout);
    }
    int ok = 0;
    for (Host *h : {&alice, &bob}) {
        // Growth per minute from the first minute on (the start-up excluded),
        // and over the second half of the call (one-off steps excluded too).
        size_t first = size_t(60 / interval);
        // With the defaults there are 11 samples, first is 1 and half is 5. The first figure then
        // spans nine minutes and the second five: 50000 kB at one minute and 50900 kB at the end
        // make +100.0 kB per minute.
        size_t half = (h->rss.size() - 1) / 2;
        auto perMinute = [&](size_t from) {
            double mins = double(h->rss.size() - 1 - from) * interval / 60.0;
            return mins > 0 ? double(h->rss.back() - h->rss[from]) / mins : 0.0;
        };
        // Needs a sample after the first minute's and valid readings at both ends. A host that
        // died early reads -1 at the end and gets no line.
        if (h->rss.size() > first + 1 && h->rss[first] > 0 && h->rss.back() > 0) {
            printf("%s: %ld kB after the first minute, %ld kB at the end: %+.1f kB per minute, %+.1f kB per minute "
                   "over the second half; %ld video and %ld audio reports%s\n",
                   h->user.c_str(), h->rss[first], h->rss.back(), perMinute(first), perMinute(std::max(half, first)),
                   h->videoReports.load(), h->audioReports.load(), h->joined ? "" : " (never joined)");
        }
        // ok is the exit status: it turns 1 if either host never joined. Memory growth is printed
        // but does not change it.
        ok |= h->joined ? 0 : 1;
    }
    // Each host is asked to stop with SIGINT and is stopped by the harness if Wait fails. The
    // reader is joined after that, since it runs until the child's output ends, and a thread still
    // joinable at destruction would terminate the program.
    for (Host *h : {&alice, &bob}) {
        h->child.Signal(SIGINT);
        if (!h->child.Wait(10000)) h->child.Stop(0);
        if (h->reader.joinable()) h->reader.join();
    }
    server.Stop();
    // Logs that cannot be removed are reported, without changing the exit status.
    if (system(("rm -rf " + logs).c_str()) != 0) {
        fprintf(stderr, "bench_soak: %s left behind\n", logs.c_str());
    }
    return ok;
}
