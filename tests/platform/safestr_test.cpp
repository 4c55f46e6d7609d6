// Bounded string and memory functions: results and what is left in the
// destination when a call fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "safestr.h"
#include "yol_os.h"

namespace {

// Runs bounded functions on destinations filled with known bytes, then checks both the return code
// and what was left behind. The string functions are driven by a table: the parameterised test
// prepares a guarded buffer, RunStrOp calls the function that the row selects, and the row gives
// the expected code and text. Memory, print, scan and token functions have tests of their own,
// since their arguments do not fit the rows. Two families are covered with different codes for the
// same failure: a copy that is too long gives ESNOSPC in one and YOL_ERANGE in the other.
enum class Op { Cpy, NCpy, Cat, NCat, YolCpy, YolNCpy };

// destMax is the size told to the function, not the real size of the buffer, which is 32 bytes for
// each row. count is left at 0 for operations that do not take one.
struct StrCase {
    const char *name;
    Op op;
    size_t destMax;
    const char *initial;
    const char *src;
    size_t count;
    int rc;
    const char *result;
};

int RunStrOp(const StrCase &c, char *dest)
{
    switch (c.op) {
    case Op::Cpy:
        return strcpy_s(dest, c.destMax, c.src);
    case Op::NCpy:
        return strncpy_s(dest, c.destMax, c.src, c.count);
    case Op::Cat:
        return strcat_s(dest, c.destMax, c.src);
    case Op::NCat:
        return strncat_s(dest, c.destMax, c.src, c.count);
    case Op::YolCpy:
        return yol_strcpy_s(dest, c.destMax, c.src);
    case Op::YolNCpy:
        return yol_strncpy_s(dest, c.destMax, c.src, c.count);
    }
    return -1;
}

// In eight bytes "abcdefg" fits with its terminator and "abcdefgh" does not. A failed call empties
// the destination, except when the size itself is refused: then "zzzz" stays untouched. A count
// larger than the room is an error and not a cut, as with 6 characters into 4 bytes.
const StrCase kStrCases[] = {
    {"cpy_fits", Op::Cpy, 8, "zzzz", "abcdefg", 0, EOK, "abcdefg"},
    {"cpy_exactly_too_long", Op::Cpy, 8, "zzzz", "abcdefgh", 0, ESNOSPC, ""},
    {"cpy_null_src", Op::Cpy, 8, "zzzz", nullptr, 0, ESNULLP, ""},
    {"cpy_zero_size", Op::Cpy, 0, "zzzz", "a", 0, ESZEROL, "zzzz"},
    {"cpy_negative_size", Op::Cpy, (size_t)-1, "zzzz", "a", 0, ESLEMAX, "zzzz"},
    {"ncpy_cuts_at_count", Op::NCpy, 8, "zzzz", "abcdefgh", 3, EOK, "abc"},
    {"ncpy_count_over_room", Op::NCpy, 4, "zz", "abcdefgh", 6, ESNOSPC, ""},
    {"ncpy_short_src", Op::NCpy, 8, "zzzz", "ab", 6, EOK, "ab"},
    {"cat_fits", Op::Cat, 8, "abc", "defg", 0, EOK, "abcdefg"},
    {"cat_no_room", Op::Cat, 8, "abcd", "efgh", 0, ESNOSPC, ""},
    {"ncat_count", Op::NCat, 8, "ab", "cdefgh", 2, EOK, "abcd"},
    {"ncat_no_room", Op::NCat, 5, "ab", "cdefgh", 3, ESNOSPC, ""},
    {"yol_cpy_fits", Op::YolCpy, 4, "z", "abc", 0, YOL_EOK, "abc"},
    {"yol_cpy_too_long", Op::YolCpy, 4, "z", "abcd", 0, YOL_ERANGE, ""},
    {"yol_cpy_null_src", Op::YolCpy, 4, "z", nullptr, 0, YOL_EINVAL, ""},
    {"yol_ncpy_cut", Op::YolNCpy, 4, "z", "abcdef", 2, YOL_EOK, "ab"},
    {"yol_ncpy_too_long", Op::YolNCpy, 4, "z", "abcdef", 5, YOL_ERANGE, ""},
};

class BoundedStr : public ::testing::TestWithParam<StrCase> {};

TEST_P(BoundedStr, ResultAndDestination)
{
    const StrCase &c = GetParam();
    // guard bytes after the declared size catch writes past it
    char buf[32];
    memset(buf, '#', sizeof(buf));
    // Comes after the fill, so the bytes behind the initial text are still guards.
    strcpy(buf, c.initial);
    EXPECT_EQ(RunStrOp(c, buf), c.rc);
    EXPECT_STREQ(buf, c.result);
    // The row with the huge size has no guard bytes past its declared end, so it is left out.
    if (c.destMax < sizeof(buf)) {
        // Starts at the larger of the declared size and the initial text with its terminator. For
        // size 0 and "zzzz" that is 5, since the first five bytes were written by the test itself.
        for (size_t i = c.destMax > strlen(c.initial) + 1 ? c.destMax : strlen(c.initial) + 1;
             i < sizeof(buf); i++) {
            ASSERT_EQ(buf[i], '#') << "written past the destination at " << i;
        }
    }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BoundedStr, ::testing::ValuesIn(kStrCases),
                         [](const ::testing::TestParamInfo<StrCase> &i) { return i.param.name; });

TEST(BoundedMem, FailuresZeroTheDestination)
{
    unsigned char d[8];
    const unsigned char src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char zero[8] = {};

    // Filled again before each failing call, so zeroes found afterwards must come from that call.
    memset(d, 0xAA, sizeof(d));
    EXPECT_EQ(memcpy_s(d, sizeof(d), src, 9), ESNOSPC);
    EXPECT_EQ(memcmp(d, zero, 8), 0);

    memset(d, 0xAA, sizeof(d));
    EXPECT_EQ(memcpy_s(d, sizeof(d), nullptr, 4), ESNULLP);
    EXPECT_EQ(memcmp(d, zero, 8), 0);

    memset(d, 0xAA, sizeof(d));
    // Source bytes 2 to 5 and destination bytes 0 to 3 share bytes 2 and 3, which memcpy_s
    // refuses.
    EXPECT_EQ(memcpy_s(d, sizeof(d), d + 2, 4), ESOVRLP);
    EXPECT_EQ(memcmp(d, zero, 8), 0);

    memset(d, 0xAA, sizeof(d));
    EXPECT_EQ(memset_s(d, sizeof(d), 0x55, 9), ESNOSPC);
    EXPECT_EQ(memcmp(d, zero, 8), 0);

    memset(d, 0xAA, sizeof(d));
    EXPECT_EQ(yol_memcpy_s(d, sizeof(d), src, 9), YOL_ERANGE);
    EXPECT_EQ(memcmp(d, zero, 8), 0);
    EXPECT_EQ(yol_memset_s(d, sizeof(d), 1, 9), YOL_ERANGE);
    EXPECT_EQ(yol_memcpy_s(nullptr, 8, src, 1), YOL_EINVAL);

    EXPECT_EQ(memcpy_s(d, sizeof(d), src, 8), EOK);
    EXPECT_EQ(memcmp(d, src, 8), 0);
    EXPECT_EQ(memmove_s(d, sizeof(d), d + 2, 6), EOK); // overlap is fine for move
    // The buffer held 1 to 8, and moving six bytes down by two puts 3 in front.
    EXPECT_EQ(d[0], 3);
}

TEST(BoundedPrintf, FitsOrEmpties)
{
    char buf[8];
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), sizeof(buf) - 1, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    // Plain snprintf would keep seven characters and return 8; here text that does not fit gives
    // -1 and an empty string.
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), sizeof(buf) - 1, "%s", "12345678"), -1);
    EXPECT_STREQ(buf, "");
    // count is a tighter bound than the buffer
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), 3, "%s", "abcd"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(snprintf_s(buf, 0, 3, "x"), -1);

    // Seven digits and the terminator fill the buffer exactly; one digit more fails.
    EXPECT_EQ(yol_sprintf_s(buf, sizeof(buf), "%u", 1234567u), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(yol_sprintf_s(buf, sizeof(buf), "%u", 12345678u), -1);
    EXPECT_STREQ(buf, "");
}

TEST(BoundedScan, SizedFields)
{
    char word[6];
    char c2[2];
    int n = 0;
    unsigned u = 0;
    int pos = 0;

    // Each string or character field takes its buffer size right after the pointer; number fields
    // take none.
    EXPECT_EQ(sscanf_s("42 hello x", "%d %s %c", &n, word, sizeof(word), c2, sizeof(c2)), 3);
    EXPECT_EQ(n, 42);
    EXPECT_STREQ(word, "hello");
    EXPECT_EQ(c2[0], 'x');

    // one character too many for the buffer fails the scan and empties it
    memset(word, 'q', sizeof(word));
    EXPECT_EQ(sscanf_s("7 helloo", "%d %s", &n, word, sizeof(word)), -1);
    EXPECT_STREQ(word, "");

    // "cd" needs three bytes with its terminator and c2 has two, so the whole scan fails although
    // the first field matched.
    EXPECT_EQ(sscanf_s("ab:cd", "%[a-z]:%s%n", word, sizeof(word), c2, sizeof(c2), &pos), -1);

    EXPECT_EQ(sscanf_s("key=val;u=17", "key=%[^;];u=%u%n", word, sizeof(word), &u, &pos), 2);
    EXPECT_STREQ(word, "val");
    EXPECT_EQ(u, 17u);
    // %n stores the characters read so far, all 12 here, and is not counted in the result of 2.
    EXPECT_EQ(pos, 12);

    EXPECT_EQ(sscanf_s("ab", "%3c", word, sizeof(word)), -1); // input ends inside the field
    EXPECT_EQ(sscanf_s("abc", "%3c", c2, sizeof(c2)), -1);   // width over the buffer
    EXPECT_EQ(sscanf_s("", "%d", &n), -1);
    // Input that is present but does not match gives 0, unlike the empty input above, which gives
    // -1.
    EXPECT_EQ(sscanf_s("x1", "y%d", &n), 0);
    // A skipped field takes neither pointer nor size and is not counted.
    EXPECT_EQ(sscanf_s("skip 5", "%*s %d", &n), 1);
    EXPECT_EQ(n, 5);
}

TEST(BoundedTok, WalksTokensWithinTheLength)
{
    char text[] = ",a,,bc;d";
    // Counts the terminator too, so the walk can find the end of the text within the stated
    // length.
    size_t left = sizeof(text);
    char *ctx = nullptr;
    std::string seen;
    for (char *t = strtok_s(text, &left, ",;", &ctx); t != nullptr;
         t = strtok_s(nullptr, &left, ",;", &ctx)) {
        seen += std::string(t) + "|";
    }
    // Leading and doubled separators give no empty tokens.
    EXPECT_EQ(seen, "a|bc|d|");

    // no terminator within the stated length: no token is handed out
    char raw[4] = {'a', 'b', 'c', 'd'};
    size_t rawLeft = sizeof(raw);
    EXPECT_EQ(strtok_s(raw, &rawLeft, ",", &ctx), nullptr);
}

} // namespace
