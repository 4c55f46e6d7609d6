// One launcher for every test peer: a child process with a pipe on its stdin
// and one on its stdout (both O_CLOEXEC), a ready line awaited with a
// time-out, and a stop that closes its input, waits a grace period, then
// kills and reaps it. Peers bind port 0 and report the port in the ready line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

class ChildProcess {
public:
    struct Options {
        bool pipeStdin = true;
        bool pipeStdout = true;
        bool quietStderr = false;  // stderr to /dev/null instead of the test's
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv (argv[0] an absolute path). False when it could not start.
    // The child is killed when the starting thread ends, so start peers from
    // the test's own thread, not from a worker that finishes early.
    bool Start(const std::vector<std::string> &argv, const Options &opt);
    bool Start(const std::vector<std::string> &argv) { return Start(argv, Options()); }

    // Reads lines until one starts with prefix (earlier lines are kept for
    // ReadLine). timeoutMs < 0 waits without end. False on time-out or EOF.
    bool WaitLine(const std::string &prefix, std::string *line, int timeoutMs);
    // The next stdout line without its newline.
    bool ReadLine(std::string *line, int timeoutMs);
    bool WriteLine(const std::string &line);
    void CloseInput();

    // Sends sig (the process stays to be reaped by Stop or Wait).
    void Signal(int sig);
    // Reaps the child if it has ended; true when it has (status in *status).
    bool Exited(int *status = nullptr);
    // Waits up to timeoutMs for the child to end on its own.
    bool Wait(int timeoutMs, int *status = nullptr);
    // Closes the input, waits graceMs, then SIGKILL; always reaps.
    void Stop(int graceMs = 2000);
    void CloseOutput();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    int exitStatus() const { return status_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buf_;
    std::vector<std::string> held_;  // lines read while waiting for another
};

// argv of an unbuffered Python peer script.
std::vector<std::string> PythonArgv(const std::string &script, const std::vector<std::string> &args);

// Path of a file of the source tree (tests/peers/... and so on).
std::string SourcePath(const std::string &rel);
std::string BinaryPath(const std::string &rel);

}  // namespace peers
