/*
 * Runs tshark through the shell and collects its output, with a separate check that the shell
 * finds it.
 */
#include "tshark_runner.h"

#include <cstdio>
#include <cstdlib>

namespace peers {

bool HaveTshark()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

TsharkOutput RunTshark(const std::string &pcap, const std::string &args, bool withErrors)
{
    // The status stays -1 when popen fails.
    TsharkOutput out{-1, std::string()};
    std::string cmd = "tshark -r '" + pcap + "' " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        out.text.append(buf, n);
    }
    // The pipe is read to its end before pclose waits.
    out.status = pclose(p);
    return out;
}

}  // namespace peers
