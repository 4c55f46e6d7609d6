// JSON codec: parser over a checked reader, two-pass printer, tree helpers.
#include "rtc_json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "rtc_debug.h"
#include "yol_os.h"

namespace {

// The one reader of outside text: every fetch checks the remaining length,
// and the parser reads the text only through these.
struct RtcJsonReader {
    // Moves forward together with rem, so cur[0] to cur[rem - 1] are the unread bytes. The reader
    // does not own the text, which must stay in place for the whole parse.
    const char *cur;
    size_t rem;
};

// Tells the real end apart from a zero byte, since ReaderPeek gives 0 for both. The public entry
// points cut the text at its first NUL, so during a parse a peek of 0 means the end.
inline bool ReaderAtEnd(const RtcJsonReader *r) { return r->rem == 0; }

// 0 at the end of the text (the NUL that ends it, or the length).
inline unsigned char ReaderPeek(const RtcJsonReader *r, size_t ahead = 0)
{
    return ahead < r->rem ? static_cast<unsigned char>(r->cur[ahead]) : 0;
}

// Clamps n to what is left, so an oversized skip stops exactly at the end and rem cannot wrap
// round to a huge value.
inline void ReaderSkip(RtcJsonReader *r, size_t n)
{
    if (n > r->rem) {
        n = r->rem;
    }
    r->cur += n;
    r->rem -= n;
}

// The length is compared first, so memcmp never reads beyond the text when it ends in the middle
// of a word. No NUL is needed after the text.
inline bool ReaderStartsWith(const RtcJsonReader *r, const char *word, size_t len)
{
    return r->rem >= len && memcmp(r->cur, word, len) == 0;
}

// The next n bytes, or null when fewer remain.
inline const char *ReaderView(const RtcJsonReader *r, size_t n) { return n <= r->rem ? r->cur : nullptr; }

// Length of the run of decimal digits from offset 'from' on.
inline size_t ReaderDigits(const RtcJsonReader *r, size_t from)
{
    size_t n = from;
    // The cast to unsigned char makes one comparison do for both bounds: '7' gives 7, while '/'
    // gives -1, which becomes 255 and ends the run.
    while (n < r->rem && static_cast<unsigned char>(r->cur[n] - '0') <= 9) {
        n++;
    }
    return n - from;
}

// Length of the quoted text from here (the opening quote passed): up to the
// next unescaped quote, or the end of the text (a trailing backslash ends
// it too). *escaped tells whether the span holds a backslash.
inline size_t ReaderStringSpan(const RtcJsonReader *r, bool *escaped)
{
    const char *p = r->cur;
    const size_t rem = r->rem;
    size_t span = 0;
    bool esc = false;
    // Keys and values are short: a plain loop beats a library search here.
    while (span < rem) {
        const char c = p[span];
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            esc = true;
            // This may step one past the end when the backslash is the last byte; the final clamp
            // brings the result back to rem. For the text ab\"c" the span is 5, because the quote
            // after the backslash is jumped over.
            span += 2;  // the escaped character goes with it
        } else {
            span++;
        }
    }
    *escaped = esc;
    return span < rem ? span : rem;
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bounded output for the printer; a NULL base only counts.
struct RtcJsonWriter {
    // With NULL here, WriterPut only advances len and overflow stays false. That lets the same
    // print functions measure a text and write it.
    char *base;
    size_t cap;  // bytes available for text (the NUL is extra)
    size_t len;
    // Set once a piece does not fit and not cleared by the writer. The callers discard the text
    // when they see it, so the print functions need not test every single write.
    bool overflow;
};

inline void WriterPut(RtcJsonWriter *w, const char *s, size_t n)
{
    if (w->base != nullptr) {
        // A piece that does not fit is dropped whole, without a partial copy. cap leaves out the
        // NUL: a caller's buffer of 8 bytes has cap 7, so a 7-character text fits and the caller
        // can still store the terminator at index 7.
        if (w->len + n > w->cap) {
            w->overflow = true;
            return;
        }
        memcpy(w->base + w->len, s, n);
    }
    w->len += n;
}

inline void WriterPutChar(RtcJsonWriter *w, char c) { WriterPut(w, &c, 1); }

inline void WriterPutTabs(RtcJsonWriter *w, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        WriterPutChar(w, '\t');
    }
}

// Gives an unlinked node with NULL pointers. As RTC_JSON_FALSE is 0, a node that has not been
// filled yet already counts as a valid false value, so a half-built tree can be walked and
// released.
RtcJson *RtcJsonAllocItem()
{
    RtcJson *item = static_cast<RtcJson *>(QOPA_MemMalloc(sizeof(RtcJson)));
    if (item == nullptr) {
        RTC_LOG_ERR("RtcJsonAllocItem malloc fail!");
        return nullptr;
    }
    memset(item, 0, sizeof(*item));  // a fixed size: a few stores, no call
    return item;
}

// Copies len bytes and adds the NUL, so s itself needs no terminator. A len of 0 yields an empty
// heap text, not NULL; NULL means that the allocation failed.
char *RtcJsonStrdupLen(const char *s, size_t len)
{
    char *copy = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (len > 0) {
        memcpy(copy, s, len);
    }
    copy[len] = '\0';
    return copy;
}

// s must not be NULL, as strlen reads it at once; both callers test their argument first.
char *RtcJsonStrdup(const char *s) { return RtcJsonStrdupLen(s, strlen(s)); }

void RtcJsonSkipChar(RtcJsonReader *r)
{
    // Every byte from 0x01 to 0x20 counts as white space, which takes in all control characters
    // and not just space, TAB, CR and LF. Bytes of 0x80 and above stop the skip because ReaderPeek
    // returns them unsigned.
    while (!ReaderAtEnd(r) && ReaderPeek(r) >= 0x01 && ReaderPeek(r) <= 0x20) {
        ReaderSkip(r, 1);
    }
}

// Declared early because values and containers call each other: ParseValue enters ParseArray or
// ParseObject, whose shared child loop comes back here for each element. The depth limit in the
// container functions bounds this recursion and so the stack it uses.
bool RtcJsonParseValue(RtcJson *item, RtcJsonReader *r, u32 depth);

// Maps the character after a backslash to the byte it stands for. An unknown escape is not an
// error: the backslash is dropped and the character kept, so \q gives q.
u8 RtcJsonParseSpecialChar(unsigned char c)
{
    switch (c) {
        case 'b': return 0x08;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        default: return c;  // \" \\ \/ and \u (digits stay plain) alike
    }
}

// The -1 for a character that is not a hex digit lets ReadHex4 reject the whole group. Both letter
// cases are accepted.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Four hex digits at s[0..3] (all inside the span), or -1.
long ReadHex4(const char *s, size_t avail)
{
    // The caller passes the bytes left inside the quoted span, so an escape cut short by the
    // closing quote is turned down here before s is read.
    if (avail < 4) {
        return -1;
    }
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int h = HexValue(static_cast<unsigned char>(s[i]));
        if (h < 0) {
            return -1;
        }
        // Each digit shifts the earlier ones up by four bits: 20AC goes through 0x2, 0x20, 0x20A
        // to 0x20AC. The result lies between 0 and 0xFFFF, which leaves -1 free as the failure
        // value.
        v = (v << 4) | h;
    }
    return v;
}

// Writes one to four bytes without a NUL and returns how many. out must have room for them, and cp
// must already be free of surrogates, since no check is made here. For example 0xE9 gives C3 A9
// and 0x20AC gives E2 82 AC.
size_t PutUtf8(char *out, unsigned long cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes a quoted text into item->textValue. \uXXXX escapes (and
// surrogate pairs) become UTF-8, so what the printer escapes reads back as it
// was; a lone surrogate becomes U+FFFD, \u0000 is refused (it cannot live in
// a C text), and a \u without four hex digits is a plain u.
bool RtcJsonParseString(RtcJson *item, RtcJsonReader *r)
{
    // An object key reaches this test without a check of its own, so a missing key, as after a
    // trailing comma, makes the parse fail here.
    if (ReaderPeek(r) != '"' || ReaderAtEnd(r)) {
        RTC_LOG_ERR("is not string");
        return false;
    }
    ReaderSkip(r, 1);

    // Where the string stops: the next unescaped quote or the end of the text.
    bool escaped = false;
    const size_t span = ReaderStringSpan(r, &escaped);
    const char *s = ReaderView(r, span);

    // Decoding never grows the text, so span bytes are enough.
    char *out = static_cast<char *>(QOPA_MemMalloc(span + 1));
    // On every failure path item->textValue is left unset, so item never points at a buffer that
    // was not made or was already released.
    if (out == nullptr) {
        RTC_LOG_ERR("ptrOut malloc fail");
        return false;
    }
    size_t o = 0;
    size_t k = 0;
    // The common case without a backslash is one copy. Setting k to span makes the decoding loop
    // below end before its first turn.
    if (!escaped) {
        memcpy(out, s, span);
        o = span;
        k = span;
    }
    while (k < span) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c != '\\') {
            // A run of plain characters up to the next escape goes at once.
            const void *b = memchr(s + k, '\\', span - k);
            size_t run = (b != nullptr ? static_cast<size_t>(static_cast<const char *>(b) - s) : span) - k;
            memcpy(out + o, s + k, run);
            o += run;
            k += run;
            continue;
        }
        // A backslash that is the last byte of the span has nothing to escape and is left out of
        // the result.
        if (k + 1 >= span) {
            break;
        }
        unsigned char e = static_cast<unsigned char>(s[k + 1]);
        long cp = (e == 'u') ? ReadHex4(s + k + 2, span - (k + 2)) : -1;
        if (cp < 0) {
            out[o++] = static_cast<char>(RtcJsonParseSpecialChar(e));
            k += 2;
            continue;
        }
        // Passes the backslash, the u and four digits. This comes before the surrogate test, which
        // looks for a second escape starting at the new k.
        k += 6;
        if (cp == 0) {
            RTC_LOG_ERR("NUL escape in string");
            QOPA_MemFreeZeroD(out);
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            long low = (k + 1 < span && s[k] == '\\' && s[k + 1] == 'u') ? ReadHex4(s + k + 2, span - (k + 2)) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                k += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        o += PutUtf8(out + o, static_cast<unsigned long>(cp));
    }
    out[o] = '\0';
    // The closing quote lies outside the span and is passed separately below. Until this point r
    // stood on the first character of the text, which is what s points at.
    ReaderSkip(r, span);
    if (ReaderPeek(r) == '"' && !ReaderAtEnd(r)) {
        ReaderSkip(r, 1);
    }
    // Ownership of the buffer passes to the node. For an object member the child loop then moves
    // this pointer on to memberKey.
    item->textValue = out;
    item->type = RTC_JSON_STRING;
    return true;
}

// Digits followed by '.': the float is the value of the leading [-]digits,
// '.', digits; the whole run of '.' and digits is consumed (1.2.3 is 1.2).
bool RtcJsonParseFloat(RtcJson *item, RtcJsonReader *r)
{
    const size_t sign = (ReaderPeek(r) == '-') ? 1 : 0;
    size_t run = sign;
    // Finds the whole run to consume, while the next loop finds the shorter part to convert, which
    // stops before a second dot. For 1.2.3 run is 5 and conv is 3.
    while (IsDigit(ReaderPeek(r, run)) || ReaderPeek(r, run) == '.') {
        run++;
    }
    size_t conv = sign;
    bool dot = false;
    while (conv < run) {
        unsigned char c = ReaderPeek(r, conv);
        if (c == '.') {
            if (dot) {
                break;
            }
            dot = true;
        }
        conv++;
    }
    double value = 0.0;
    const char *text = ReaderView(r, conv);
    // from_chars ignores the process locale and needs no NUL, so it can work on the text in place.
    // It accepts the leading minus itself, and the fixed format keeps it from reading an exponent.
    std::from_chars_result res = std::from_chars(text, text + conv, value, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small for a double is zero; too large is refused below.
        bool zeroInt = true;
        // The error code is the same for too small and too large, so the digits before the dot
        // decide. All zeros, as in 0.000...1, means too small; any other digit means too large.
        for (size_t k = sign; k < conv && ReaderPeek(r, k) != '.'; k++) {
            zeroInt = zeroInt && ReaderPeek(r, k) == '0';
        }
        value = zeroInt ? 0.0 : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        return false;
    }
    float narrowed = static_cast<float>(value);
    // The narrowed value is tested too, because a number with a 40-digit integer part fits a
    // double but not a float.
    if (!std::isfinite(narrowed) || !std::isfinite(value)) {
        RTC_LOG_ERR("float out of range");
        return false;
    }
    item->floatValue = narrowed;
    item->type = RTC_JSON_FLOAT;
    // The reader moves only after success and past the full run, sign included, so the caller
    // continues behind the last digit or dot.
    ReaderSkip(r, run);
    return true;
}

bool RtcJsonParseNumber(RtcJson *item, RtcJsonReader *r)
{
    // Digits followed by '.' make a float, with or without a leading '-' (the
    // printer writes negative floats, so the parser must read them back).
    const size_t sign = (ReaderPeek(r) == '-') ? 1 : 0;
    const size_t lead = ReaderDigits(r, sign);
    // Decided before anything is consumed, because the float parser starts from the sign again.
    if (lead > 0 && ReaderPeek(r, sign + lead) == '.') {
        return RtcJsonParseFloat(item, r);
    }
    const bool negative = sign == 1;
    ReaderSkip(r, sign);
    // For a plain 0 the digit test below then fails, magnitude stays 0 and the node becomes the
    // int 0.
    if (ReaderPeek(r) == '0') {
        ReaderSkip(r, 1);
    }
    u64 magnitude = 0;
    if (ReaderPeek(r) >= '1' && ReaderPeek(r) <= '9') {
        // 2^63 is the largest magnitude a signed 64-bit value holds (negative only).
        const u64 limit = negative ? (static_cast<u64>(INT64_MAX) + 1u) : static_cast<u64>(INT64_MAX);
        const size_t n = ReaderDigits(r, 0);
        const char *d = ReaderView(r, n);
        // Up to 18 digits cannot reach 2^63; longer runs check every step.
        const size_t safe = n < 18 ? n : 18;
        size_t i = 0;
        for (; i < safe; i++) {
            magnitude = magnitude * 10u + static_cast<u64>(d[i] - '0');
        }
        for (; i < n; i++) {
            u64 digit = static_cast<u64>(d[i] - '0');
            // Tests before multiplying, so the product cannot wrap. For 9223372036854775808 the
            // first 18 digits give 922337203685477580; with the last digit 8 the positive bound is
            // 922337203685477579 and the number is refused, while the negative bound is
            // 922337203685477580 and it is accepted.
            if (magnitude > (limit - digit) / 10u) {
                RTC_LOG_ERR("number out of range");
                return false;
            }
            magnitude = magnitude * 10u + digit;
        }
        ReaderSkip(r, n);
    }
    // Below 2^31 both signs fit an s32 and -v cannot overflow. The test looks at the magnitude
    // only, so -2147483648 becomes a long although an s32 could hold it.
    if (magnitude < 0x80000000ull) {
        s32 v = static_cast<s32>(magnitude);
        item->intValue = negative ? -v : v;
        item->type = RTC_JSON_INT;
    } else {
        // The negation is done in unsigned arithmetic, because 2^63 has no positive s64
        // counterpart. For that magnitude the subtraction gives 2^63 again, which the cast turns
        // into the lowest s64 value.
        item->longValue = negative ? static_cast<s64>(0u - magnitude) : static_cast<s64>(magnitude);
        item->type = RTC_JSON_LONG;
    }
    return true;
}

// The elements of an array or the members of an object (keyed), from the
// opening bracket on; each element is linked in before it is parsed.
bool RtcJsonParseChildren(RtcJson *item, RtcJsonReader *r, u32 depth, unsigned char close, bool keyed)
{
    ReaderSkip(r, 1);
    RtcJsonSkipChar(r);
    // An empty container is recognised only here, before the first child is made, and keeps
    // firstChild NULL. After a comma another element must follow, so [1,] fails.
    if (ReaderPeek(r) == close && !ReaderAtEnd(r)) {
        ReaderSkip(r, 1);
        return true;
    }
    // Remembers the last child so that appending takes constant time, unlike
    // RtcJsonAddItemToArray, which walks the list.
    RtcJson *tail = nullptr;
    for (;;) {
        RtcJson *child = RtcJsonAllocItem();
        if (child == nullptr) {
            return false;
        }
        // Linking first means a failure further down needs no cleanup here: the child already
        // hangs on the root, and RtcJsonParseText releases the whole partial tree.
        if (tail == nullptr) {
            item->firstChild = child;
        } else {
            tail->next = child;
            child->prev = tail;
        }
        tail = child;
        if (keyed) {
            if (!RtcJsonParseString(child, r)) {
                return false;
            }
            child->memberKey = child->textValue;  // the key moves out of the value
            // Without this the node would own the same text twice, and RtcJsonFreeNode would
            // release it twice. The type goes back to that of a fresh node, as the string parser
            // had set it to string.
            child->textValue = nullptr;
            child->type = RTC_JSON_FALSE;
            RtcJsonSkipChar(r);
            if (ReaderAtEnd(r) || ReaderPeek(r) != ':') {
                return false;
            }
            ReaderSkip(r, 1);
            RtcJsonSkipChar(r);
        }
        if (!RtcJsonParseValue(child, r, depth)) {
            return false;
        }
        RtcJsonSkipChar(r);
        if (ReaderAtEnd(r)) {
            return false;
        }
        unsigned char c = ReaderPeek(r);
        // The closing bracket is consumed here, so the caller resumes right behind the container.
        // For a mismatched bracket, as in [1}, the comma test below fails the parse.
        if (c == close) {
            ReaderSkip(r, 1);
            return true;
        }
        if (c != ',') {
            return false;
        }
        ReaderSkip(r, 1);
        RtcJsonSkipChar(r);
    }
}

bool RtcJsonParseArray(RtcJson *item, RtcJsonReader *r, u32 depth)
{
    if (ReaderPeek(r) != '[' || ReaderAtEnd(r)) {
        RTC_LOG_ERR("is not array");
        return false;
    }
    // The root container arrives with depth 1, so level 128 is accepted and level 129 refused
    // before any of its children are allocated.
    if (depth > RTC_JSON_MAX_DEPTH) {
        RTC_LOG_ERR("nesting deeper than %u", (unsigned)RTC_JSON_MAX_DEPTH);
        return false;
    }
    item->type = RTC_JSON_ARRAY;
    return RtcJsonParseChildren(item, r, depth, ']', false);
}

bool RtcJsonParseObject(RtcJson *item, RtcJsonReader *r, u32 depth)
{
    if (ReaderPeek(r) != '{' || ReaderAtEnd(r)) {
        RTC_LOG_ERR("is not object");
        return false;
    }
    if (depth > RTC_JSON_MAX_DEPTH) {
        RTC_LOG_ERR("nesting deeper than %u", (unsigned)RTC_JSON_MAX_DEPTH);
        return false;
    }
    item->type = RTC_JSON_OBJECT;
    return RtcJsonParseChildren(item, r, depth, '}', true);
}

// depth: number of containers around item.
bool RtcJsonParseValue(RtcJson *item, RtcJsonReader *r, u32 depth)
{
    if (item == nullptr || r == nullptr) {
        RTC_LOG_ERR("param error!");
        return false;
    }
    // The first byte alone chooses the kind of value. White space must already be skipped, as a
    // space falls into the default case and fails.
    switch (ReaderPeek(r)) {
    case 'n':
        // Only these four bytes are compared. What follows is left to the caller: inside an array
        // nullx fails, because x is neither a comma nor the closing bracket.
        if (ReaderStartsWith(r, "null", 4)) {
            item->type = RTC_JSON_NULL;
            ReaderSkip(r, 4);
            return true;
        }
        return false;
    case 'f':
        if (ReaderStartsWith(r, "false", 5)) {
            item->type = RTC_JSON_FALSE;
            item->intValue = 0;
            ReaderSkip(r, 5);
            return true;
        }
        return false;
    case 't':
        if (ReaderStartsWith(r, "true", 4)) {
            item->type = RTC_JSON_TRUE;
            item->intValue = 1;
            ReaderSkip(r, 4);
            return true;
        }
        return false;
    case '"':
        return RtcJsonParseString(item, r);
    case '{':
        // Adding 1 counts the container about to be opened; the child loop hands the same number
        // on for its elements.
        return RtcJsonParseObject(item, r, depth + 1);
    case '[':
        return RtcJsonParseArray(item, r, depth + 1);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return RtcJsonParseNumber(item, r);
    default:
        return false;  // the end of the text included
    }
}

// ---- printing: one pass counts, the second fills a buffer of that size ----

const char kHex[] = "0123456789abcdef";

void RtcJsonPrintSpecialChar(RtcJsonWriter *w, unsigned char c)
{
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case 0x08: esc[1] = 'b'; break;
        case 0x0C: esc[1] = 'f'; break;
        case 0x0A: esc[1] = 'n'; break;
        case 0x0D: esc[1] = 'r'; break;
        case 0x09: esc[1] = 't'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 0x0F];
            WriterPut(w, esc, 6);
            return;
    }
    WriterPut(w, esc, 2);
}

// Serves both values and keys. A NULL text prints as an empty quoted text, which also covers a
// string node whose copy failed and a member without a key.
void RtcJsonPrintStringPtr(RtcJsonWriter *w, const char *text)
{
    WriterPutChar(w, '"');
    if (text != nullptr) {
        const char *run = text;
        const char *p = text;
        for (; *p != '\0'; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            // Bytes of 0x80 and above are not escaped, so UTF-8 text goes out unchanged. Plain
            // characters collect in run and are written in one piece: a"b is put out as a, then
            // \", then b.
            if (c < 0x20 || c == '"' || c == '\\') {
                WriterPut(w, run, static_cast<size_t>(p - run));
                RtcJsonPrintSpecialChar(w, c);
                run = p + 1;
            }
        }
        // Writes the plain rest after the last escape, or the whole text when nothing needed
        // escaping.
        WriterPut(w, run, static_cast<size_t>(p - run));
    }
    WriterPutChar(w, '"');
}

void RtcJsonPrintString(RtcJsonWriter *w, const RtcJson *item) { RtcJsonPrintStringPtr(w, item->textValue); }

bool RtcJsonPrintNumber(RtcJsonWriter *w, const RtcJson *item)
{
    // The longest s32, -2147483648, takes 11 characters. to_chars writes no NUL, so the length
    // comes from res.ptr.
    char buf[12];
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), item->intValue);
    if (res.ec != std::errc()) {
        return false;
    }
    WriterPut(w, buf, static_cast<size_t>(res.ptr - buf));
    return true;
}

bool RtcJsonPrintLong(RtcJsonWriter *w, const RtcJson *item)
{
    // An s64 needs at most 20 characters, sign included.
    char buf[32];
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), item->longValue);
    if (res.ec != std::errc()) {
        return false;
    }
    WriterPut(w, buf, static_cast<size_t>(res.ptr - buf));
    return true;
}

// "%.1f" of the widened value; a text over 31 characters (|v| >= 1e30) or a
// value that is not finite has no JSON form here and fails the print.
bool RtcJsonPrintFloat(RtcJsonWriter *w, const RtcJson *item)
{
    double v = static_cast<double>(item->floatValue);
    if (!std::isfinite(v)) {
        return false;
    }
    // Holds 29 integer digits, the dot and one decimal; a minus sign takes the place of one digit.
    // Because of the single decimal, 2.46 is printed as 2.5 and does not read back as the same
    // value.
    char buf[31];
    std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 1);
    if (res.ec != std::errc()) {
        return false;
    }
    WriterPut(w, buf, static_cast<size_t>(res.ptr - buf));
    return true;
}

// Declared early for the mutual recursion with the array and object printers, which pass depth + 1
// for their children.
bool RtcJsonPrintValue(RtcJsonWriter *w, const RtcJson *item, u32 depth, bool fmt);

// Even the formatted layout keeps elements on one line, parted by a comma and a space. depth still
// grows, so an object inside the array indents its members one level further.
bool RtcJsonPrintArray(RtcJsonWriter *w, const RtcJson *item, u32 depth, bool fmt)
{
    WriterPutChar(w, '[');
    for (const RtcJson *child = item->firstChild; child != nullptr; child = child->next) {
        if (!RtcJsonPrintValue(w, child, depth + 1, fmt)) {
            return false;
        }
        if (child->next != nullptr) {
            WriterPut(w, fmt ? ", " : ",", fmt ? 2 : 1);
        }
    }
    WriterPutChar(w, ']');
    return true;
}

void RtcJsonComposeNullObjectString(RtcJsonWriter *w, u32 depth, bool fmt)
{
    if (fmt) {
        WriterPut(w, "{\n", 2);
        WriterPutTabs(w, depth);
        WriterPutChar(w, '}');
    } else {
        WriterPut(w, "{}", 2);
    }
}

// Formatted, an object with the single member a = 1 at depth 0 becomes an opening brace, line
// feed, TAB, "a", colon, TAB, 1, line feed and closing brace. Members stand one TAB deeper than
// the closing brace.
bool RtcJsonComposeObjectString(RtcJsonWriter *w, const RtcJson *item, u32 depth, bool fmt)
{
    if (item->firstChild == nullptr) {
        RtcJsonComposeNullObjectString(w, depth, fmt);
        return true;
    }
    WriterPutChar(w, '{');
    if (fmt) {
        WriterPutChar(w, '\n');
    }
    for (const RtcJson *child = item->firstChild; child != nullptr; child = child->next) {
        if (fmt) {
            WriterPutTabs(w, depth + 1);
        }
        RtcJsonPrintStringPtr(w, child->memberKey);
        WriterPutChar(w, ':');
        if (fmt) {
            WriterPutChar(w, '\t');
        }
        if (!RtcJsonPrintValue(w, child, depth + 1, fmt)) {
            return false;
        }
        // The comma depends on a following sibling, but the line feed after it does not: the last
        // member needs one too, so that the closing brace gets its own line.
        if (child->next != nullptr) {
            WriterPutChar(w, ',');
        }
        if (fmt) {
            WriterPutChar(w, '\n');
        }
    }
    if (fmt) {
        WriterPutTabs(w, depth);
    }
    WriterPutChar(w, '}');
    return true;
}

bool RtcJsonPrintValue(RtcJsonWriter *w, const RtcJson *item, u32 depth, bool fmt)
{
    if (item == nullptr || w == nullptr) {
        RTC_LOG_ERR("param error!");
        return false;
    }
    // Ends the walk soon after a buffer has filled up. An overflow in the very last piece is not
    // seen here, which is why the callers look at the flag again.
    if (w->overflow) {
        return false;
    }
    // Reads only the field that belongs to the type. Code that changes type directly must
    // therefore fill the matching field as well; an unknown type fails the print.
    switch (item->type) {
        case RTC_JSON_FALSE: WriterPut(w, "false", 5); return true;
        case RTC_JSON_TRUE: WriterPut(w, "true", 4); return true;
        case RTC_JSON_NULL: WriterPut(w, "null", 4); return true;
        case RTC_JSON_INT: return RtcJsonPrintNumber(w, item);
        case RTC_JSON_LONG: return RtcJsonPrintLong(w, item);
        case RTC_JSON_FLOAT: return RtcJsonPrintFloat(w, item);
        case RTC_JSON_STRING: RtcJsonPrintString(w, item); return true;
        case RTC_JSON_ARRAY:
        case RTC_JSON_OBJECT:
            // depth counts the containers around this one
            if (depth >= RTC_JSON_MAX_DEPTH) {
                RTC_LOG_ERR("nesting deeper than %u", (unsigned)RTC_JSON_MAX_DEPTH);
                return false;
            }
            return item->type == RTC_JSON_ARRAY ? RtcJsonPrintArray(w, item, depth, fmt)
                                                : RtcJsonComposeObjectString(w, item, depth, fmt);
        default: return false;
    }
}

// node is not NULL (the callers log a NULL node as theirs).
char *RtcJsonPrintAlloc(const RtcJson *node, bool fmt)
{
    RtcJsonWriter count = {nullptr, 0, 0, false};
    if (!RtcJsonPrintValue(&count, node, 0, fmt)) {
        return nullptr;
    }
    char *out = static_cast<char *>(QOPA_MemMalloc(count.len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    RtcJsonWriter fill = {out, count.len, 0, false};
    // Both passes run the same code over the same tree, so the lengths must agree. The check keeps
    // a text from being returned if they differ, for instance because the tree changed in between.
    if (!RtcJsonPrintValue(&fill, node, 0, fmt) || fill.overflow || fill.len != count.len) {
        QOPA_MemFreeD(out);
        return nullptr;
    }
    out[fill.len] = '\0';
    return out;
}

// Releases one node with its text and key and does not look at its links. The caller must have
// read next and detached the children beforehand.
void RtcJsonFreeNode(RtcJson *node)
{
    if (node->textValue != nullptr) {
        QOPA_MemFreeZeroD(node->textValue);
    }
    QOPA_MemFreeD(node->memberKey);
    QOPA_MemFreeD(node);
}

// One value from the text; *rootFailed tells a failed root allocation (which
// the public callers log as theirs) from a syntax error.
RtcJson *RtcJsonParseText(RtcJsonReader *reader, bool *rootFailed)
{
    *rootFailed = false;
    // Leading white space has to go first, as the value parser does not skip any itself.
    RtcJsonSkipChar(reader);
    RtcJson *root = RtcJsonAllocItem();
    if (root == nullptr) {
        *rootFailed = true;
        return nullptr;
    }
    if (!RtcJsonParseValue(root, reader, 0)) {
        // Everything parsed so far is reachable from root, so one call releases it. root has no
        // prev, so the release is not refused.
        RtcJsonFreeItem(root);
        return nullptr;
    }
    return root;
}

}  // namespace

RtcJson *RtcJsonParseWithLength(const char *text, u32 len)
{
    if (text == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    // A NUL before len ends the text.
    const void *nul = memchr(text, '\0', len);
    RtcJsonReader reader = {text, nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text) : len};
    bool rootFailed = false;
    RtcJson *root = RtcJsonParseText(&reader, &rootFailed);
    if (rootFailed) {
        RTC_LOG_ERR("RtcJsonAllocItem fail");
    }
    return root;
}

RtcJson *RtcJsonParse(const char *text)
{
    if (text == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    // strlen fixes the length up front; from here on both entry points share the same bounded
    // reader.
    RtcJsonReader reader = {text, strlen(text)};
    bool rootFailed = false;
    RtcJson *root = RtcJsonParseText(&reader, &rootFailed);
    if (rootFailed) {
        RTC_LOG_ERR("RtcJsonAllocItem fail");
    }
    return root;
}

char *RtcJsonPrint(const RtcJson *node)
{
    if (node == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    return RtcJsonPrintAlloc(node, true);
}

char *RtcJsonPrintNoFmt(const RtcJson *node)
{
    if (node == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    return RtcJsonPrintAlloc(node, false);
}

u32 RtcJsonPrintToBuffer(const RtcJson *node, char *buf, u32 size, u32 formatted)
{
    if (node == nullptr || buf == nullptr || size == 0) {
        RTC_LOG_ERR("param error!");
        return 1;
    }
    // One byte is held back for the NUL. A size of 1 thus has room for no text at all, and every
    // value fails with buf emptied. The text goes straight into buf in a single pass, without a
    // heap copy.
    RtcJsonWriter fill = {buf, size - 1u, 0, false};
    if (!RtcJsonPrintValue(&fill, node, 0, formatted != 0) || fill.overflow) {
        // Pieces written before the failure may still be in buf; only the first byte is reset, so
        // that it reads as an empty text.
        buf[0] = '\0';
        return 1;
    }
    buf[fill.len] = '\0';
    return 0;
}

void RtcJsonFreeItem(RtcJson *node)
{
    if (node == nullptr) {
        return;
    }
    if (node->prev != nullptr) {
        RTC_LOG_ERR("node is linked to a parent, not freed");
        return;
    }
    // Iterative: each node's children are spliced in right after it, so any
    // depth is released without recursion.
    RtcJson *cur = node;
    while (cur != nullptr) {
        if (cur->firstChild != nullptr) {
            RtcJson *last = cur->firstChild;
            // Each child list is walked once for its last node, so the whole release takes time in
            // proportion to the number of nodes.
            while (last->next != nullptr) {
                last = last->next;
            }
            // For a node A with children B, C and sibling D the chain becomes A, B, C, D. The old
            // next must be saved in the last child before cur->next is overwritten. The prev links
            // are not kept up, as nothing below reads them.
            last->next = cur->next;
            cur->next = cur->firstChild;
            cur->firstChild = nullptr;
        }
        // Read before the node is released, since cur must not be touched afterwards.
        RtcJson *next = cur->next;
        RtcJsonFreeNode(cur);
        cur = next;
    }
}

RtcJson *RtcJsonCreateNumber(s32 value)
{
    RtcJson *item = RtcJsonAllocItem();
    if (item == nullptr) {
        RTC_LOG_ERR("alloc fail");
        return nullptr;
    }
    item->type = RTC_JSON_INT;
    item->intValue = value;
    return item;
}

RtcJson *RtcJsonCreateLongNumber(s64 value)
{
    RtcJson *item = RtcJsonAllocItem();
    if (item == nullptr) {
        RTC_LOG_ERR("alloc fail");
        return nullptr;
    }
    item->type = RTC_JSON_LONG;
    item->longValue = value;
    return item;
}

RtcJson *RtcJsonCreateFloatNumber(float value)
{
    RtcJson *item = RtcJsonAllocItem();
    if (item == nullptr) {
        RTC_LOG_ERR("alloc fail");
        return nullptr;
    }
    item->type = RTC_JSON_FLOAT;
    item->floatValue = value;
    return item;
}

RtcJson *RtcJsonCreateString(const char *text)
{
    if (text == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    RtcJson *item = RtcJsonAllocItem();
    if (item == nullptr) {
        return nullptr;
    }
    item->type = RTC_JSON_STRING;
    // The type is already string when this copy fails, so such a node still prints, as an empty
    // quoted text.
    item->textValue = RtcJsonStrdup(text);
    return item;
}

RtcJson *RtcJsonCreateArray(void)
{
    RtcJson *item = RtcJsonAllocItem();
    if (item != nullptr) {
        item->type = RTC_JSON_ARRAY;
    }
    return item;
}

RtcJson *RtcJsonCreateObject(void)
{
    RtcJson *item = RtcJsonAllocItem();
    if (item != nullptr) {
        item->type = RTC_JSON_OBJECT;
    }
    return item;
}

void RtcJsonAddItemToArray(RtcJson *array, RtcJson *item)
{
    if (array == nullptr) {
        RTC_LOG_ERR("param error!");
        return;
    }
    if (item == nullptr) {
        return;
    }
    RtcJson *child = array->firstChild;
    if (child == nullptr) {
        // The first child keeps prev NULL, just as in a parsed tree. item->next is not touched, so
        // any siblings already following item come along into the list.
        array->firstChild = item;
        item->prev = nullptr;
        return;
    }
    // Each append walks the whole list, so building a long array this way takes quadratic time.
    while (child->next != nullptr) {
        child = child->next;
    }
    child->next = item;
    item->prev = child;
}

void RtcJsonAddItemToObject(RtcJson *object, const char *key, RtcJson *item)
{
    if (object == nullptr || key == nullptr || item == nullptr) {
        RTC_LOG_ERR("param error!");
        return;
    }
    char *copy = RtcJsonStrdup(key);  // before releasing: key may be item's own
    if (copy == nullptr) {
        RTC_LOG_ERR("key copy fail");
        return;
    }
    QOPA_MemFreeD(item->memberKey);
    item->memberKey = copy;
    // Members and elements share one kind of list; the key is the only difference. It is set
    // before linking, so a failed copy leaves both the object and the item as they were.
    RtcJsonAddItemToArray(object, item);
}

s32 RtcJsonGetArraySize(const RtcJson *node)
{
    if (node == nullptr) {
        RTC_LOG_ERR("param error!");
        return 0;
    }
    s32 n = 0;
    // Counts by walking the list, so a loop over indexes repeats the work; following
    // RtcJsonGetArrayNextItem visits each child once. A scalar node has no children and gives 0.
    for (const RtcJson *c = node->firstChild; c != nullptr; c = c->next) {
        n++;
    }
    return n;
}

// The child still belongs to the tree and must not be released by the caller. An index equal to
// the size walks off the list and gives NULL.
RtcJson *RtcJsonGetArrayItem(const RtcJson *node, s32 index)
{
    if (node == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    RtcJson *c = node->firstChild;
    while (c != nullptr && index > 0) {
        index--;
        c = c->next;
    }
    return c;
}

// Works for object members too, as both use next; NULL comes back after the last sibling.
RtcJson *RtcJsonGetArrayNextItem(const RtcJson *node)
{
    if (node == nullptr) {
        RTC_LOG_ERR("param error!");
        return nullptr;
    }
    return node->next;
}

// A missing argument gives NULL without a log entry, unlike the other getters, so the result looks
// the same as a key that was not found.
RtcJson *RtcJsonGetObjectItem(const RtcJson *object, const char *key)
{
    if (object == nullptr || key == nullptr) {
        return nullptr;
    }
    for (RtcJson *c = object->firstChild; c != nullptr; c = c->next) {
        // Members without a key are passed over. The search runs in list order, so with the keys
        // Id and id both spellings find whichever was added first.
        if (c->memberKey != nullptr && QOPA_StriCmp(c->memberKey, key) == 0) {
            return c;
        }
    }
    return nullptr;
}
