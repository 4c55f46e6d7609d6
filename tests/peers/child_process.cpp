/*
 * Runs a test peer as a child process and exchanges text lines with it over pipes. Start makes the
 * pipes, forks and execs; after that a positive pid_ stands for a child not yet reaped, and in_
 * and out_ hold the parent's pipe ends, or -1. Output collects in buf_ until a whole line is
 * there, and lines that WaitLine passes over go to held_, which ReadLine serves first. Exited and
 * Stop do the reaping, and both save the wait status before they reset pid_. No lock guards this
 * state.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#ifndef PARLEY_SOURCE_DIR
// Without a definition from the build, paths resolve from the current working directory.
#define PARLEY_SOURCE_DIR "."
#endif
#ifndef PARLEY_BINARY_DIR
#define PARLEY_BINARY_DIR "."
#endif

namespace peers {
namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as a wait without end.
int MsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The -1 makes a second call harmless; the system may have given the old number to another file by
// then.
void CloseFd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}
}  // namespace

ChildProcess::~ChildProcess()
{
    Stop();
    // Closed only after the child is gone, so a peer still printing while it ends does not meet a
    // broken pipe.
    CloseOutput();
}

bool ChildProcess::Start(const std::vector<std::string> &argv, const Options &opt)
{
    if (pid_ > 0 || argv.empty()) {
        return false;
    }
    // Output left over from an earlier child must not be read as the new one's.
    CloseOutput();
    buf_.clear();
    held_.clear();
    status_ = -1;
    // Everything the child needs is made before the fork: other threads of
    // the test may hold the heap lock at that moment.
    std::vector<char *> cargv;
    for (const std::string &a : argv) {
        cargv.push_back(const_cast<char *>(a.c_str()));
    }
    cargv.push_back(nullptr);
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Each pipe is made only when asked for. A failed step leaves -1 in the later slots, which
    // CloseFd skips below.
    bool ok = nul >= 0 && (!opt.pipeStdin || pipe2(toChild, O_CLOEXEC) == 0) &&
              (!opt.pipeStdout || pipe2(fromChild, O_CLOEXEC) == 0);
    if (ok) {
        pid_ = fork();
    }
    if (ok && pid_ == 0) {
        // The peer must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The copies made by dup2 do not carry O_CLOEXEC, so they survive the exec while the
        // originals close.
        dup2(opt.pipeStdin ? toChild[0] : nul, 0);
        dup2(opt.pipeStdout ? fromChild[1] : nul, 1);
        if (opt.quietStderr) {
            dup2(nul, 2);
        }
        execv(cargv[0], cargv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test. A failed exec thus
        // shows up only as exit status 127, after Start has returned true.
        _exit(127);
    }
    // While the parent held the write end of the output pipe, reads from out_ would never see the
    // end of the output.
    CloseFd(&toChild[0]);
    CloseFd(&fromChild[1]);
    CloseFd(&nul);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (!ok || pid_ < 0) {
        pid_ = -1;
        CloseFd(&in_);
        CloseFd(&out_);
        return false;
    }
    return true;
}

bool ChildProcess::ReadLine(std::string *line, int timeoutMs)
{
    if (!held_.empty()) {
        *line = held_.front();
        held_.erase(held_.begin());
        return true;
    }
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            line->assign(buf_, 0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0) {
            return false;
        }
        struct pollfd pfd = {out_, POLLIN, 0};
        int rc = poll(&pfd, 1, timeoutMs < 0 ? -1 : MsLeft(end));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        // A partial line stays in buf_ for the next call.
        if (rc <= 0) {
            return false;
        }
        char chunk[65536];
        ssize_t n = read(out_, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitLine(const std::string &prefix, std::string *line, int timeoutMs)
{
    // One deadline covers all the lines read here, not each line.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<std::string> skipped;
    bool found = false;
    for (;;) {
        std::string l;
        // Held lines are looked at first, then fresh ones.
        if (!ReadLine(&l, timeoutMs < 0 ? -1 : MsLeft(end))) {
            break;
        }
        if (l.compare(0, prefix.size(), prefix) == 0) {
            *line = l;
            found = true;
            break;
        }
        skipped.push_back(l);
    }
    // Skipped lines go back in front to keep the order of arrival: with A, B, C held and B wanted,
    // A and C remain.
    held_.insert(held_.begin(), skipped.begin(), skipped.end());
    return found;
}

bool ChildProcess::WriteLine(const std::string &line)
{
    if (in_ < 0) {
        return false;
    }
    std::string text = line + "\n";
    size_t done = 0;
    // A pipe may accept only part of the text, so the rest is sent from where the last write
    // ended.
    while (done < text.size()) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::CloseInput()
{
    CloseFd(&in_);
}

void ChildProcess::Signal(int sig)
{
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

bool ChildProcess::Exited(int *status)
{
    // Already reaped: the saved status is given again, or -1 if no child ever ran.
    if (pid_ <= 0) {
        if (status != nullptr) {
            *status = status_;
        }
        return true;
    }
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = st;
        if (status != nullptr) {
            *status = st;
        }
        return true;
    }
    return false;
}

bool ChildProcess::Wait(int timeoutMs, int *status)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Exited(status)) {
            return true;
        }
        // Tested after Exited, so a time-out of 0 still checks the child once.
        if (MsLeft(end) == 0) {
            return false;
        }
        usleep(5000);
    }
}

void ChildProcess::Stop(int graceMs)
{
    CloseInput();  // the peers end at the end of their input
    if (pid_ > 0 && !Wait(graceMs)) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = st;
        pid_ = -1;
    }
}

void ChildProcess::CloseOutput()
{
    CloseFd(&out_);
}

std::vector<std::string> PythonArgv(const std::string &script, const std::vector<std::string> &args)
{
    // With stdout on a pipe, Python would otherwise hold back the ready line in its block buffer.
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string SourcePath(const std::string &rel)
{
    return std::string(PARLEY_SOURCE_DIR) + "/" + rel;
}

std::string BinaryPath(const std::string &rel)
{
    return std::string(PARLEY_BINARY_DIR) + "/" + rel;
}

}  // namespace peers
