// Helpers shared by the JSON suites: log capture, heap hooks, tree compare.
#ifndef JSON_TEST_UTIL_H
#define JSON_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtc_json.h"
#include "yol_os.h"

namespace jsontest {

// Captured log lines of the client log function.
std::vector<std::string> &Logs();
void StartLogCapture();
void StopLogCapture();
bool LogContains(const std::string &text);

// Heap hooks: fail the n-th allocation from now (0 = never), and record
// blocks released through the zero-filling free.
void FailAllocationAfter(int n);
std::set<const void *> &ZeroFreed();

struct JsonFree {
    void operator()(RtcJson *j) const { RtcJsonFreeItem(j); }
};
using JsonPtr = std::unique_ptr<RtcJson, JsonFree>;

struct TextFree {
    void operator()(char *t) const { QOPA_MemFreeD(t); }
};
using TextPtr = std::unique_ptr<char, TextFree>;

inline std::string Str(const char *t) { return t == nullptr ? std::string("<null>") : std::string(t); }

std::string PrintFmt(const RtcJson *j);
std::string PrintCompact(const RtcJson *j);

// Same structure and values; int, long and float compare by numeric value
// (a float against an integer when numericLoose is set).
bool SameTree(const RtcJson *a, const RtcJson *b, bool numericLoose, std::string *why);

// Every allocation is released by the end of each test.
class HeapCheckedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        live_ = QOPA_MemLiveCount();
        StartLogCapture();
    }
    void TearDown() override
    {
        FailAllocationAfter(0);
        StopLogCapture();
        EXPECT_EQ(QOPA_MemLiveCount(), live_) << "heap blocks leaked";
    }
    u64 live_ = 0;
};

}  // namespace jsontest

#endif
