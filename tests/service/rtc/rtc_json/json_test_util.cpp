/*
 * Lets a test watch and disturb the JSON codec from outside: it collects log lines, makes one
 * chosen allocation fail, notes which blocks go through the zero-filling free, and compares trees.
 * FailAllocationAfter sets a countdown and installs FailHook, which asks ShouldFail at each
 * allocation. The free is replaced by symbol precedence and forwards to the real function found
 * through Next. This state is global to the process, so a test must clear or disarm what it uses
 * before relying on it.
 */
#include "json_test_util.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "rtc_debug.h"

namespace jsontest {

namespace {
std::mutex g_logLock;
std::vector<std::string> g_logs;
std::atomic<int> g_failCountdown{0};
// Addresses of blocks that are already released: compare them, but do not dereference them.
std::set<const void *> g_zeroFreed;

// Stores "function: message", the form in which the tests search for a message together with its
// source. Messages longer than 511 characters are cut.
void CaptureLog(const char *, u32, const char *func, const char *, u32, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logs.push_back(std::string(func) + ": " + buf);
}

// Counts down atomically and reports true once. After a start value of 3 the calls give false,
// false, true, and then false, because the countdown rests at 0. A failed exchange reloads n, so
// the loop retries with the current value.
bool ShouldFail()
{
    int n = g_failCountdown.load();
    while (n > 0) {
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) {
            return n == 1;
        }
    }
    return false;
}

template <typename Fn>
Fn Next(const char *name)
{
    // RTLD_NEXT searches the objects after this one; a plain lookup could return the replacement
    // itself and recurse without end.
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == nullptr) {
        fprintf(stderr, "heap hook: %s not found\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(sym);
}
}  // namespace

std::vector<std::string> &Logs() { return g_logs; }
void StartLogCapture()
{
    g_logs.clear();
    RtcDebugRegLogFunc(CaptureLog);
}
void StopLogCapture() { RtcDebugRegLogFunc(nullptr); }
bool LogContains(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    for (const std::string &l : g_logs) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int FailHook(size_t, const char *, u32) { return ShouldFail() ? 1 : 0; }

void FailAllocationAfter(int n)
{
    g_failCountdown.store(n);
    QOPA_MemSetFailHook(n > 0 ? FailHook : nullptr);
}
std::set<const void *> &ZeroFreed() { return g_zeroFreed; }

std::string PrintFmt(const RtcJson *j)
{
    TextPtr t(RtcJsonPrint(j));
    return Str(t.get());
}

std::string PrintCompact(const RtcJson *j)
{
    TextPtr t(RtcJsonPrintNoFmt(j));
    return Str(t.get());
}

namespace {
bool IsNumber(u32 t) { return t == RTC_JSON_INT || t == RTC_JSON_LONG || t == RTC_JSON_FLOAT; }
double NumberOf(const RtcJson *j)
{
    switch (j->type) {
        case RTC_JSON_INT: return j->intValue;
        case RTC_JSON_LONG: return static_cast<double>(j->longValue);
        default: return j->floatValue;
    }
}
}  // namespace

// Walks both trees in step, so the order of children matters. The innermost mismatch writes why,
// and the outer levels pass the failure on without overwriting it.
bool SameTree(const RtcJson *a, const RtcJson *b, bool numericLoose, std::string *why)
{
    auto fail = [why](const std::string &m) {
        if (why != nullptr) {
            *why = m;
        }
        return false;
    };
    if (a == nullptr || b == nullptr) {
        return a == b ? true : fail("one side is null");
    }
    if (IsNumber(a->type) && IsNumber(b->type)) {
        bool aInt = a->type != RTC_JSON_FLOAT;
        bool bInt = b->type != RTC_JSON_FLOAT;
        if (aInt && bInt) {
            // Int and long are widened to 64 bits, so the same value matches whichever kind holds
            // it.
            s64 va = a->type == RTC_JSON_INT ? a->intValue : a->longValue;
            s64 vb = b->type == RTC_JSON_INT ? b->intValue : b->longValue;
            return va == vb ? true : fail("integer " + std::to_string(va) + " vs " + std::to_string(vb));
        }
        if (aInt != bInt && !numericLoose) {
            return fail("float against integer");
        }
        // The tolerance is absolute: 0.5 matches 0.5004 but not 0.502.
        return std::fabs(NumberOf(a) - NumberOf(b)) < 1e-3 ? true : fail("number differs");
    }
    if (a->type != b->type) {
        return fail("type " + std::to_string(a->type) + " vs " + std::to_string(b->type));
    }
    if (a->type == RTC_JSON_STRING && Str(a->textValue) != Str(b->textValue)) {
        return fail("string '" + Str(a->textValue) + "' vs '" + Str(b->textValue) + "'");
    }
    if (a->type == RTC_JSON_ARRAY || a->type == RTC_JSON_OBJECT) {
        const RtcJson *ca = a->firstChild;
        const RtcJson *cb = b->firstChild;
        for (; ca != nullptr && cb != nullptr; ca = ca->next, cb = cb->next) {
            if (a->type == RTC_JSON_OBJECT && Str(ca->memberKey) != Str(cb->memberKey)) {
                return fail("key '" + Str(ca->memberKey) + "' vs '" + Str(cb->memberKey) + "'");
            }
            if (!SameTree(ca, cb, numericLoose, why)) {
                return false;
            }
        }
        if (ca != nullptr || cb != nullptr) {
            return fail("child count differs");
        }
    }
    return true;
}

}  // namespace jsontest

// Records blocks released through the zero-filling free: this definition takes
// precedence over the platform's, which is reached with RTLD_NEXT.
extern "C" void QOPA_MemFreeZeroD(void *p)
{
    static auto real = jsontest::Next<void (*)(void *)>("QOPA_MemFreeZeroD");
    // A null pointer is forwarded but not recorded.
    if (p != nullptr) {
        jsontest::g_zeroFreed.insert(p);
    }
    real(p);
}
