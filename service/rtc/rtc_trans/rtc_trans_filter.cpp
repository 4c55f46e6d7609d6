// Log text filters: address masking and starring of secret values.
#include "rtc_trans_filter.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <strings.h>

#include "safestr.h"
#include "yol_os.h"

namespace {

// Written on the WebSocket service thread, read on the main service thread;
// the lock keeps a reader from seeing half of a new address.
char g_ipAddrStr[RTC_TRANS_IP_STR_LEN];
std::mutex g_ipAddrLock;

constexpr size_t kIpMinLen = 7;   // 1.2.3.4
constexpr size_t kIpMaxLen = 45;
constexpr size_t kIpv4MaxLen = 15;
constexpr size_t kIpv6MinLen = 15;
// Two more than the ten groups a mask accepts, so a longer text counts as 11 or 12 and is refused.
constexpr size_t kMaxV6Parts = 12;

struct Part {
    // Points into the split text and is not terminated: print it with len, and only while that
    // text lives.
    const char *p;
    size_t len;
};

// Splits at sep, skipping empty parts (runs of sep count as one). Returns the
// number of parts read (at most maxParts) or -1 when a part exceeds maxLen.
int SplitParts(const char *s, size_t len, char sep, Part *parts, size_t maxParts, size_t maxPartLen,
               bool checkAll)
{
    size_t count = 0;
    size_t i = 0;
    while (i < len) {
        while (i < len && s[i] == sep) {
            i++;
        }
        if (i >= len) {
            break;
        }
        size_t start = i;
        while (i < len && s[i] != sep) {
            i++;
        }
        size_t plen = i - start;
        // The table is full. Without checkAll the rest is ignored; with it the remaining parts are
        // still measured but not stored, so "1.2.3.4.5555" with 4 parts of at most 3 characters
        // gives -1.
        if (count >= maxParts) {
            if (!checkAll) {
                break;
            }
            if (plen > maxPartLen) {
                return -1;
            }
            continue;
        }
        if (plen > maxPartLen) {
            return -1;
        }
        parts[count].p = s + start;
        parts[count].len = plen;
        count++;
    }
    return static_cast<int>(count);
}

// Tries each position in turn with only A to Z folded, so the locale plays no part. The result
// points into hay; the caller must rule out an empty needle.
const char *FindNoCase(const char *hay, const char *needle, size_t needleLen)
{
    for (; *hay != '\0'; hay++) {
        size_t k = 0;
        while (k < needleLen && hay[k] != '\0') {
            unsigned char a = static_cast<unsigned char>(hay[k]);
            unsigned char b = static_cast<unsigned char>(needle[k]);
            if (a >= 'A' && a <= 'Z') {
                a = static_cast<unsigned char>(a + 32);
            }
            if (b >= 'A' && b <= 'Z') {
                b = static_cast<unsigned char>(b + 32);
            }
            if (a != b) {
                break;
            }
            k++;
        }
        if (k == needleLen) {
            return hay;
        }
        if (hay[k] == '\0' && k < needleLen) {
            return nullptr;  // the rest is shorter than the needle
        }
    }
    return nullptr;
}

}  // namespace

u32 RTC_TRANS_Filter_setIP_str(const char *ip)
{
    if (ip == nullptr) {
        return 1;
    }
    size_t len = strnlen(ip, RTC_TRANS_IP_STR_MAX + 1u);
    if (len > RTC_TRANS_IP_STR_MAX) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_ipAddrLock);
    memset(g_ipAddrStr, 0, sizeof(g_ipAddrStr));
    memcpy(g_ipAddrStr, ip, len);
    return 0;
}

u32 RTC_TRANS_Filter_getIP_str(char *buf, u32 size)
{
    if (buf == nullptr || size == 0) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_ipAddrLock);
    size_t len = strnlen(g_ipAddrStr, sizeof(g_ipAddrStr));
    if (len >= size) {
        buf[0] = '\0';
        return 1;
    }
    memcpy(buf, g_ipAddrStr, len + 1u);
    return 0;
}

u32 RTC_TRANS_Filter_ipaddr_str(const char *addr, char *buf, u32 bufSize)
{
    if (addr == nullptr || buf == nullptr || bufSize < RTC_TRANS_IP_STR_LEN) {
        return 1;
    }
    // buf is cleared before addr is read, so the two must not share memory. A refusal after this
    // point leaves buf zeroed.
    memset(buf, 0, bufSize);
    size_t len = strnlen(addr, kIpMaxLen + 1u);
    if (len < kIpMinLen || len > kIpMaxLen) {
        return 1;
    }
    int written = -1;
    if (memchr(addr, ':', len) != nullptr) {
        if (len < kIpv6MinLen) {
            return 1;
        }
        Part parts[kMaxV6Parts];
        int n = SplitParts(addr, len, ':', parts, kMaxV6Parts, 4, false);
        // Empty parts do not count, so a shortened address such as fe80::1c2d:3e4f:5a6b:7c8d
        // yields 5 and is refused. 2001:db8:1:2:3:4:5:6 becomes 2001:db8:****:****:****:****:5:6.
        if (n == 8) {
            written = snprintf(buf, bufSize, "%.*s:%.*s:****:****:****:****:%.*s:%.*s",
                               (int)parts[0].len, parts[0].p, (int)parts[1].len, parts[1].p,
                               (int)parts[6].len, parts[6].p, (int)parts[7].len, parts[7].p);
        } else if (n == 10) {
            written = snprintf(buf, bufSize, "%.*s:%.*s:****:****:****:****:%.*s:%.*s:%.*s:%.*s",
                               (int)parts[0].len, parts[0].p, (int)parts[1].len, parts[1].p,
                               (int)parts[6].len, parts[6].p, (int)parts[7].len, parts[7].p,
                               (int)parts[8].len, parts[8].p, (int)parts[9].len, parts[9].p);
        } else {
            return 1;
        }
    } else if (memchr(addr, '.', len) != nullptr) {
        if (len > kIpv4MaxLen) {
            return 1;
        }
        Part parts[4];
        int n = SplitParts(addr, len, '.', parts, 4, 3, true);
        // Also catches the -1 for an overlong part.
        if (n < 4) {
            return 1;
        }
        written = snprintf(buf, bufSize, "%.*s.**.**.%.*s", (int)parts[0].len, parts[0].p,
                           (int)parts[3].len, parts[3].p);
    } else {
        return 1;
    }
    // snprintf returns the length it wanted. Ten groups can need 6 * 4 + 4 * 4 + 9 = 49
    // characters, more than a 46-byte buffer holds; a cut mask is refused, not returned.
    if (written < 0 || static_cast<u32>(written) >= bufSize) {
        memset(buf, 0, bufSize);
        return 1;
    }
    return 0;
}

u32 RTC_TRANS_Replace_ipaddr_str(const char *text, char **outText, u32 *outLen)
{
    if (outText != nullptr) {
        *outText = nullptr;
    }
    if (text == nullptr || outText == nullptr || outLen == nullptr || text[0] == '\0') {
        return 1;
    }
    char addr[RTC_TRANS_IP_STR_LEN];
    // Works on a private copy, so the lock is not held during the search and a new address cannot
    // change it midway.
    if (RTC_TRANS_Filter_getIP_str(addr, sizeof(addr)) != 0) {
        return 1;
    }
    size_t addrLen = strlen(addr);
    char masked[RTC_TRANS_IP_STR_LEN];
    // The length test also catches an empty address, which means none is remembered; strstr would
    // find it at every position and the counting loop below would not end.
    if (addrLen < kIpMinLen || addrLen > kIpMaxLen ||
        RTC_TRANS_Filter_ipaddr_str(addr, masked, sizeof(masked)) != 0) {
        return 1;
    }
    size_t maskedLen = strlen(masked);
    size_t textLen = strlen(text);

    // Sized exactly, so a text with many occurrences is never cut short.
    size_t count = 0;
    for (const char *p = strstr(text, addr); p != nullptr; p = strstr(p + addrLen, addr)) {
        count++;
    }
    size_t outSize = textLen - count * addrLen + count * maskedLen + 1u;
    if (outSize - 1u > UINT32_MAX) {
        return 1;
    }
    char *out = static_cast<char *>(QOPA_MemMallocSetNull(outSize));
    if (out == nullptr) {
        return 1;
    }
    size_t o = 0;
    const char *rest = text;
    for (const char *p = strstr(rest, addr); p != nullptr; p = strstr(rest, addr)) {
        size_t before = static_cast<size_t>(p - rest);
        memcpy(out + o, rest, before);
        o += before;
        memcpy(out + o, masked, maskedLen);
        o += maskedLen;
        rest = p + addrLen;
    }
    size_t tail = strlen(rest);
    memcpy(out + o, rest, tail);
    o += tail;
    out[o] = '\0';
    *outText = out;
    *outLen = static_cast<u32>(o);
    return 0;
}

u32 RTC_TRANS_FilterKeyWord(char *text, const char *key, const char *endMark, u32 includeKey)
{
    if (text == nullptr || key == nullptr || endMark == nullptr || key[0] == '\0' || endMark[0] == '\0') {
        return 0;
    }
    const size_t keyLen = strlen(key);
    const size_t markLen = strlen(endMark);
    const char *hit = FindNoCase(text, key, keyLen);
    while (hit != nullptr) {
        char *keyStart = text + (hit - text);
        char *valueStart = keyStart + keyLen;
        char *end = strstr(valueStart, endMark);
        char *starFrom = includeKey != 0 ? keyStart : valueStart;
        if (end == nullptr) {
            // a value running to the end of the text is starred to the end
            memset(starFrom, '*', strlen(starFrom));
            break;
        }
        // Starring keeps the length, so positions stay valid: "signature=ab12&ctime=5" becomes
        // "signature=****&ctime=5".
        memset(starFrom, '*', static_cast<size_t>(end - starFrom));
        // Resumes at the end mark itself, as the next key may begin with it. The mark lies past
        // the key just found, so the loop moves on.
        hit = FindNoCase(end + (markLen > 0 ? 0 : 1), key, keyLen);
    }
    return 0;
}

u32 RTC_TRANS_FilterWsPath(char *path)
{
    // Stars path itself, so hand in a copy or a path that is no longer needed.
    RTC_TRANS_FilterKeyWord(path, "signature=", "&", 0);
    RTC_TRANS_FilterKeyWord(path, "sessionid=", "&", 0);
    return 0;
}

u32 RTC_TRANS_FilterJsonKey(char *text)
{
    // Everything after the colon goes, a closing comma and later members on the same line
    // included, so the result may no longer parse as JSON.
    return RTC_TRANS_FilterKeyWord(text, "\"key\":", "\n", 0);
}

namespace {

// Members whose values never reach a log, compared ignoring letter case.
const char *const kSecretMembers[] = {"sessionid", "signature", "key", "token"};

bool IsSecretName(const char *name, size_t len)
{
    for (const char *secret : kSecretMembers) {
        // The length is compared first because name is not terminated and only a whole name
        // counts: "Token" matches, "tokens" does not.
        if (strlen(secret) == len && strncasecmp(name, secret, len) == 0) {
            return true;
        }
    }
    return false;
}

// End of the string token that opens at text[at] (a '"'): the index of its
// closing quote, or len when it is not closed.
size_t StringEnd(const char *text, size_t len, size_t at)
{
    size_t i = at + 1;
    while (i < len && text[i] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not close the
        // string: in "a\"b" the end is index 5, not 3. The i + 1 < len test keeps i from passing
        // len.
        i += (text[i] == '\\' && i + 1 < len) ? 2 : 1;
    }
    return i < len ? i : len;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stars in place the value of every secret member: a string's content, or a
// bare value up to the next separator.
void StarSecretMembers(char *text, size_t len)
{
    size_t i = 0;
    while (i < len) {
        if (text[i] != '"') {
            i++;
            continue;
        }
        size_t end = StringEnd(text, len, i);
        if (end >= len) {
            return;
        }
        size_t next = end + 1;
        while (next < len && IsSpace(text[next])) {
            next++;
        }
        // A string without a colon after it is a value, and members with other names stay
        // readable. Skipping the whole token keeps an escaped quote inside it from being taken for
        // the start of a new string.
        if (next >= len || text[next] != ':' || !IsSecretName(text + i + 1, end - i - 1)) {
            i = end + 1;
            continue;
        }
        size_t v = next + 1;
        while (v < len && IsSpace(text[v])) {
            v++;
        }
        if (v < len && text[v] == '"') {
            // For an unclosed value vend is len: everything after the opening quote is starred,
            // and i = len + 1 ends the loop.
            size_t vend = StringEnd(text, len, v);
            memset(text + v + 1, '*', vend - v - 1);
            i = vend + 1;
        } else {
            // Numbers and literals end up here: "key":1234, becomes "key":****, with the separator
            // kept.
            size_t vend = v;
            while (vend < len && text[vend] != ',' && text[vend] != '}' && text[vend] != ']' &&
                   !IsSpace(text[vend])) {
                vend++;
            }
            memset(text + v, '*', vend - v);
            i = vend;
        }
    }
}

}  // namespace

char *RTC_TRANS_FilterJsonForLog(const char *text, u32 length)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t len = strnlen(text, length);
    // The address mask reads a terminated text: work from a copy.
    char *copy = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    char *masked = nullptr;
    u32 maskedLen = 0;
    // With no usable address, or no memory for the masked text, the plain copy goes on to be
    // starred.
    if (len > 0 && RTC_TRANS_Replace_ipaddr_str(copy, &masked, &maskedLen) == 0 && masked != nullptr) {
        QOPA_MemFreeZeroD(copy);
    } else {
        masked = copy;
        maskedLen = static_cast<u32>(len);
    }
    StarSecretMembers(masked, maskedLen);
    if (maskedLen > RTC_TRANS_LOG_TEXT_MAX) {
        // Cut after starring, so that no half value is left unstarred.
        const size_t markMax = 32;
        // The marker takes at most 5 + 10 + 7 = 22 characters plus the terminator, within the 32
        // bytes added. The number it shows is the length after address masking, which can differ
        // from the input's.
        char *cut = static_cast<char *>(QOPA_MemMalloc(RTC_TRANS_LOG_TEXT_MAX + markMax));
        if (cut == nullptr) {
            QOPA_MemFreeZeroD(masked);
            return nullptr;
        }
        memcpy(cut, masked, RTC_TRANS_LOG_TEXT_MAX);
        (void)snprintf(cut + RTC_TRANS_LOG_TEXT_MAX, markMax, " ...[%u bytes]", maskedLen);
        QOPA_MemFreeZeroD(masked);
        masked = cut;
    }
    return masked;
}
