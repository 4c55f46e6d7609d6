// Parser, printers and tree functions of the JSON codec.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_test_util.h"
#include "rtc_json.h"

using namespace jsontest;

namespace {

// Inherits the log capture and the heap check, so each test here also fails when it leaks a block.
class RtcJsonTest : public HeapCheckedTest {};

// ---- scalars at the top level ----

struct ScalarCase {
    const char *text;
    // When false, the parse must return null and the remaining fields are not looked at.
    bool ok;
    u32 type;
    s64 integer;       // int or long value (false 0, true 1)
    // Compared after narrowing to float, the precision in which a node stores it.
    double real;       // float value
    const char *str;   // string value
};

// At the top level the parser reads one value and ignores what follows: "1e5" and "1 2" both give
// 1, and "nullx" gives null. Leading bytes from 0x01 to 0x20 are skipped. An int covers a
// magnitude up to 2147483647, so -2147483648 already becomes a long, and values beyond 64 bits
// fail. A surrogate pair is joined: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
// four UTF-8 bytes. A lone half becomes U+FFFD.
const ScalarCase kScalars[] = {
    {"  \n\t\r 7", true, RTC_JSON_INT, 7, 0, nullptr},
    {"\x01\x1f 8", true, RTC_JSON_INT, 8, 0, nullptr},
    {"2147483647", true, RTC_JSON_INT, 2147483647, 0, nullptr},
    {"-2147483647", true, RTC_JSON_INT, -2147483647, 0, nullptr},
    {"2147483648", true, RTC_JSON_LONG, 2147483648LL, 0, nullptr},
    {"-2147483648", true, RTC_JSON_LONG, -2147483648LL, 0, nullptr},
    {"9223372036854775807", true, RTC_JSON_LONG, INT64_MAX, 0, nullptr},
    {"-9223372036854775808", true, RTC_JSON_LONG, INT64_MIN, 0, nullptr},
    {"9223372036854775808", false, 0, 0, 0, nullptr},
    {"-9223372036854775809", false, 0, 0, 0, nullptr},
    {"123456789012345678901234567890", false, 0, 0, 0, nullptr},
    {"-7", true, RTC_JSON_INT, -7, 0, nullptr},
    {"0123", true, RTC_JSON_INT, 123, 0, nullptr},
    {"0", true, RTC_JSON_INT, 0, 0, nullptr},
    {"-0", true, RTC_JSON_INT, 0, 0, nullptr},
    {"00", true, RTC_JSON_INT, 0, 0, nullptr},
    {"1e5", true, RTC_JSON_INT, 1, 0, nullptr},
    {"1 2", true, RTC_JSON_INT, 1, 0, nullptr},
    {"-0.5", true, RTC_JSON_FLOAT, 0, -0.5, nullptr},
    {"-1.5", true, RTC_JSON_FLOAT, 0, -1.5, nullptr},
    {"-12.25.1", true, RTC_JSON_FLOAT, 0, -12.25, nullptr},
    {"-.5", true, RTC_JSON_INT, 0, 0, nullptr},
    {"-", true, RTC_JSON_INT, 0, 0, nullptr},
    {"0.5", true, RTC_JSON_FLOAT, 0, 0.5, nullptr},
    {"12.", true, RTC_JSON_FLOAT, 0, 12.0, nullptr},
    {"1.2.3", true, RTC_JSON_FLOAT, 0, 1.2, nullptr},
    {"1.5e3", true, RTC_JSON_FLOAT, 0, 1.5, nullptr},
    {"0.00000000000000000000000000000000000000000000000000001", true, RTC_JSON_FLOAT, 0, 0.0, nullptr},
    {"1000000000000000000000000000000000000000.0", false, 0, 0, 0, nullptr},  // beyond float
    {"340282346638528859811704183484516925440.0", true, RTC_JSON_FLOAT, 0, 3.4028234663852886e38, nullptr},
    {"-340282366920938463463374607431768211456.0", false, 0, 0, 0, nullptr},  // -2^128
    {"null", true, RTC_JSON_NULL, 0, 0, nullptr},
    {"nullx", true, RTC_JSON_NULL, 0, 0, nullptr},
    {"true", true, RTC_JSON_TRUE, 1, 0, nullptr},
    {"false", true, RTC_JSON_FALSE, 0, 0, nullptr},
    {"Null", false, 0, 0, 0, nullptr},
    {"nul", false, 0, 0, 0, nullptr},
    {"+1", false, 0, 0, 0, nullptr},
    {".5", false, 0, 0, 0, nullptr},
    {"", false, 0, 0, 0, nullptr},
    {" \n ", false, 0, 0, 0, nullptr},
    {"x", false, 0, 0, 0, nullptr},
    {"\"a\\tb\"", true, RTC_JSON_STRING, 0, 0, "a\tb"},
    {"\"\\b\\f\\n\\r\\t\"", true, RTC_JSON_STRING, 0, 0, "\b\f\n\r\t"},
    {"\"\\\"\\\\\\/\"", true, RTC_JSON_STRING, 0, 0, "\"\\/"},
    {"\"\\u0041\\u00e9\\u20AC\"", true, RTC_JSON_STRING, 0, 0, "A\xc3\xa9\xe2\x82\xac"},
    {"\"\\ud83d\\ude00\"", true, RTC_JSON_STRING, 0, 0, "\xf0\x9f\x98\x80"},
    {"\"\\ud83dx\\ude00\"", true, RTC_JSON_STRING, 0, 0, "\xef\xbf\xbdx\xef\xbf\xbd"},
    {"\"\\u001f\\u007f\"", true, RTC_JSON_STRING, 0, 0, "\x1f\x7f"},
    {"\"\\u00zz\\u12\"", true, RTC_JSON_STRING, 0, 0, "u00zzu12"},
    {"\"\\u004", true, RTC_JSON_STRING, 0, 0, "u004"},
    {"\"a\\u0000b\"", false, 0, 0, 0, nullptr},
    {"\"\\q\"", true, RTC_JSON_STRING, 0, 0, "q"},
    {"\"\xc3\xa9\x01\x7f\"", true, RTC_JSON_STRING, 0, 0, "\xc3\xa9\x01\x7f"},
    {"\"\"", true, RTC_JSON_STRING, 0, 0, ""},
    {"\"abc", true, RTC_JSON_STRING, 0, 0, "abc"},
    {"\"abc\\", true, RTC_JSON_STRING, 0, 0, "abc"},
    {"\"ab\\\"", true, RTC_JSON_STRING, 0, 0, "ab\""},
};

TEST_F(RtcJsonTest, ParsesScalarsByTheFixedRules)
{
    for (const ScalarCase &c : kScalars) {
        SCOPED_TRACE(std::string("text: ") + c.text);
        JsonPtr j(RtcJsonParse(c.text));
        if (!c.ok) {
            EXPECT_EQ(j, nullptr);
            continue;
        }
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->type, c.type);
        // A root value has neither a key nor siblings, whatever its type.
        EXPECT_EQ(j->memberKey, nullptr);
        EXPECT_EQ(j->next, nullptr);
        EXPECT_EQ(j->prev, nullptr);
        switch (c.type) {
            // True and false also fill intValue, with 1 and 0, so they share the check with int.
            case RTC_JSON_INT:
            case RTC_JSON_TRUE:
            case RTC_JSON_FALSE: EXPECT_EQ(j->intValue, c.integer); break;
            case RTC_JSON_LONG: EXPECT_EQ(j->longValue, c.integer); break;
            // Allows a few units in the last place, since the parser's decimal conversion need not
            // match the compiler's rounding exactly.
            case RTC_JSON_FLOAT: EXPECT_FLOAT_EQ(j->floatValue, static_cast<float>(c.real)); break;
            case RTC_JSON_STRING: EXPECT_EQ(Str(j->textValue), c.str); break;
            default: break;
        }
    }
}

// ---- containers: parse, then compact print ----

struct ContainerCase {
    const char *text;
    const char *compact;  // nullptr: the parse fails
    // Matched as a part of a captured line, so it may include the name of the logging function.
    const char *log;      // a message the failure logs, or nullptr
};

// Inside a container a value must be followed by a comma or the closing bracket, so leftovers that
// are ignored at the top level become errors: "[1e5]" reads 1 and then fails on the e. The digits
// after a second dot are swallowed with the number, so "[1.2.3,0.5]" gives 1.2 and 0.5. Duplicate
// keys are both kept in text order, and text after the root's closing bracket is ignored.
const ContainerCase kContainers[] = {
    {"[]", "[]", nullptr},
    {"{}", "{}", nullptr},
    {" [ ] ", "[]", nullptr},
    {"{ \n}", "{}", nullptr},
    {"[1,2]", "[1,2]", nullptr},
    {"[ 1 ,\n\t2 ]", "[1,2]", nullptr},
    {"[1.2.3,0.5]", "[1.2,0.5]", nullptr},
    {"[2147483648,-2147483648,-7]", "[2147483648,-2147483648,-7]", nullptr},
    {"[null,true,false,\"s\"]", "[null,true,false,\"s\"]", nullptr},
    {" { \"a\" : [ 1 , { } ] , \"b\":{\"c\":[]} } ", "{\"a\":[1,{}],\"b\":{\"c\":[]}}", nullptr},
    {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}", nullptr},
    {"{\"k\\\"ey\":\"v\"}", "{\"k\\\"ey\":\"v\"}", nullptr},
    {"[1,]", nullptr, nullptr},
    {"[1 2]", nullptr, nullptr},
    {"[-0.5,-1.5]", "[-0.5,-1.5]", nullptr},
    {"[-.5]", nullptr, nullptr},
    {"[00]", nullptr, nullptr},
    {"[1e5]", nullptr, nullptr},
    {"[", nullptr, nullptr},
    {"[1", nullptr, nullptr},
    {"[1,", nullptr, nullptr},
    {"[\"abc", nullptr, nullptr},
    {"[,1]", nullptr, nullptr},
    {"[1,2]]", "[1,2]", nullptr},
    {"[1]x", "[1]", nullptr},
    {"{a:1}", nullptr, "RtcJsonParseString: is not string"},
    {"{\"a\":1,}", nullptr, "RtcJsonParseString: is not string"},
    {"{\"a\" 1}", nullptr, nullptr},
    {"{\"a\"", nullptr, nullptr},
    {"{\"a\":}", nullptr, nullptr},
    {"{\"a\":1", nullptr, nullptr},
    {"{\"a\":1 \"b\":2}", nullptr, nullptr},
    {"{\"a\":[1,}", nullptr, nullptr},
    {"[123456789012345678901234567890]", nullptr, "number out of range"},
    {"{\"n\":-99999999999999999999}", nullptr, "number out of range"},
};

TEST_F(RtcJsonTest, ParsesContainersAndRejectsSyntaxErrors)
{
    for (const ContainerCase &c : kContainers) {
        SCOPED_TRACE(std::string("text: ") + c.text);
        // Emptied for each row, so a message left by an earlier row cannot satisfy the log check.
        Logs().clear();
        JsonPtr j(RtcJsonParse(c.text));
        if (c.compact == nullptr) {
            EXPECT_EQ(j, nullptr);
            if (c.log != nullptr) {
                EXPECT_TRUE(LogContains(c.log));
            }
            continue;
        }
        ASSERT_NE(j, nullptr);
        // The compact text shows nesting, order, keys and values in one comparison; it relies on
        // the printer, which the layout tests check on its own.
        EXPECT_EQ(PrintCompact(j.get()), c.compact);
    }
}

// The printers show the forward links at best, so the prev pointers and both ends of the list are
// checked by hand here.
TEST_F(RtcJsonTest, ChildListIsDoublyLinkedInTextOrder)
{
    JsonPtr j(RtcJsonParse("{\"a\":1,\"b\":2,\"c\":3}"));
    ASSERT_NE(j, nullptr);
    const RtcJson *a = j->firstChild;
    ASSERT_NE(a, nullptr);
    const RtcJson *b = a->next;
    const RtcJson *c = b->next;
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(c->prev, b);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(Str(a->memberKey) + Str(b->memberKey) + Str(c->memberKey), "abc");
    EXPECT_EQ(a->textValue, nullptr);  // the key moved out of textValue
}

// ---- formatted and compact layout ----

struct LayoutCase {
    const char *text;
    const char *formatted;
    const char *compact;
};

const LayoutCase kLayouts[] = {
    {"[]", "[]", "[]"},
    {"{}", "{\n}", "{}"},
    {"[1,2,[3]]", "[1, 2, [3]]", "[1,2,[3]]"},
    {"{\"a\":[1,2],\"b\":{}}", "{\n\t\"a\":\t[1, 2],\n\t\"b\":\t{\n\t}\n}", "{\"a\":[1,2],\"b\":{}}"},
    {"{\"o\":{\"x\":1,\"y\":\"s\"},\"z\":null}",
     "{\n\t\"o\":\t{\n\t\t\"x\":\t1,\n\t\t\"y\":\t\"s\"\n\t},\n\t\"z\":\tnull\n}",
     "{\"o\":{\"x\":1,\"y\":\"s\"},\"z\":null}"},
    {"[{\"a\":true}]", "[{\n\t\t\"a\":\ttrue\n\t}]", "[{\"a\":true}]"},
    {"\"a\\tb\"", "\"a\\tb\"", "\"a\\tb\""},
    {"\"\\u0041\\u0001\"", "\"A\\u0001\"", "\"A\\u0001\""},
    {"\"\x01\x1f\x7f\xc3\xa9/\"", "\"\\u0001\\u001f\x7f\xc3\xa9/\"", "\"\\u0001\\u001f\x7f\xc3\xa9/\""},
    {"\"\\\"\\\\\\b\\f\\n\\r\"", "\"\\\"\\\\\\b\\f\\n\\r\"", "\"\\\"\\\\\\b\\f\\n\\r\""},
    {"0.5", "0.5", "0.5"},
    {"3.", "3.0", "3.0"},
    {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
};

TEST_F(RtcJsonTest, PrintsFormattedAndCompactLayouts)
{
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(std::string("text: ") + c.text);
        JsonPtr j(RtcJsonParse(c.text));
        ASSERT_NE(j, nullptr);
        // Both layouts are printed from one tree, so the first print must not change it.
        EXPECT_EQ(PrintFmt(j.get()), c.formatted);
        EXPECT_EQ(PrintCompact(j.get()), c.compact);
    }
}

TEST_F(RtcJsonTest, FloatsPrintWithOneDecimalLikePrintf)
{
    // Chosen around rounding. 0.05f lies just above 0.05 and prints as 0.1; 0.95f lies just below
    // 0.95 and prints as 0.9. -2.25f is an exact tie, -0.04f keeps its sign as -0.0, and 16777217
    // is not representable as a float, so it becomes 16777216.0.
    const float values[] = {0.0f, 0.5f, 3.0f, -2.25f, 0.05f, 0.95f, 123456.75f, -0.04f, 1e28f, 16777217.0f};
    for (float v : values) {
        char expected[64];
        // The expected text is taken from the C library at run time, in the same
        // locale-independent form as long as LC_NUMERIC is "C"; the locale test below therefore
        // has to restore it.
        snprintf(expected, sizeof(expected), "%.1f", static_cast<double>(v));
        JsonPtr j(RtcJsonCreateFloatNumber(v));
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(PrintCompact(j.get()), expected) << "value " << v;
    }
}

TEST_F(RtcJsonTest, FloatsWithoutAShortTextFailThePrint)
{
    // 1e28f still prints in the test above, while 1e30f is already too long. Infinity and NaN have
    // no JSON form at all.
    const float values[] = {1e30f, -3.4e38f, INFINITY, -INFINITY, NAN};
    for (float v : values) {
        JsonPtr arr(RtcJsonCreateArray());
        // A valid number comes first, so the failure strikes after some text exists; that partial
        // text must be released and not returned.
        RtcJsonAddItemToArray(arr.get(), RtcJsonCreateNumber(1));
        RtcJsonAddItemToArray(arr.get(), RtcJsonCreateFloatNumber(v));
        TextPtr fmt(RtcJsonPrint(arr.get()));
        TextPtr compact(RtcJsonPrintNoFmt(arr.get()));
        EXPECT_EQ(fmt, nullptr) << "value " << v;
        EXPECT_EQ(compact, nullptr) << "value " << v;
    }
}

TEST_F(RtcJsonTest, UnknownNodeTypeFailsTheWholePrint)
{
    JsonPtr obj(RtcJsonParse("{\"a\":{\"b\":[1,2]}}"));
    ASSERT_NE(obj, nullptr);
    // Index 1 is the second item, the number 2, three containers deep, so the failure has to
    // travel up through each level.
    RtcJson *two = RtcJsonGetArrayItem(RtcJsonGetObjectItem(RtcJsonGetObjectItem(obj.get(), "a"), "b"), 1);
    ASSERT_NE(two, nullptr);
    two->type = 9;
    EXPECT_EQ(TextPtr(RtcJsonPrint(obj.get())), nullptr);
    EXPECT_EQ(TextPtr(RtcJsonPrintNoFmt(obj.get())), nullptr);
    // Gives the node a valid type again before the tree is released.
    two->type = RTC_JSON_INT;
}

// A locale with a decimal comma; built into a private directory when the
// system has none installed.
const char *UseCommaLocale(const std::string &dir)
{
    // The same locale goes by different spellings, depending on the system.
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    for (const char *n : names) {
        if (setlocale(LC_NUMERIC, n) != nullptr) {
            return n;
        }
    }
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        return nullptr;
    }
    // LOCPATH makes the C library look for locales in the private directory, so that directory
    // must stay until the locale has been loaded.
    setenv("LOCPATH", dir.c_str(), 1);
    return setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
}

TEST_F(RtcJsonTest, NumbersIgnoreTheProcessLocale)
{
    char tmpl[] = "/tmp/rtc_json_locale_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const char *chosen = UseCommaLocale(dir);
    if (chosen == nullptr) {
        // The directory is removed on the skip path too, which leaves before the common clean-up.
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        GTEST_SKIP() << "no locale with a decimal comma available";
    }
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 0.5);
    // Without a real decimal comma the checks below would pass without testing anything.
    EXPECT_STREQ(probe, "0,5") << "the locale did not take effect";

    JsonPtr j(RtcJsonParse("[0.5,1234567,-2.5,5000000000]"));
    // Printing happens while the comma locale is active; the results are kept as strings and
    // judged after it is switched back.
    std::string printed = j ? PrintCompact(j.get()) : "";
    std::string formatted = j ? PrintFmt(j.get()) : "";
    // The locale and the environment belong to the whole process, so they are restored before the
    // first ASSERT that could leave the test early.
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    ASSERT_NE(j, nullptr);
    EXPECT_FLOAT_EQ(j->firstChild->floatValue, 0.5f);
    EXPECT_EQ(printed, "[0.5,1234567,-2.5,5000000000]");
    EXPECT_EQ(formatted, "[0.5, 1234567, -2.5, 5000000000]");
}

// ---- bounds ----

std::string Nested(int depth, const char *open, const char *close, const char *inner)
{
    // Repeats open and close depth times around inner: depth 2 with "[", "]" and "1" gives
    // "[[1]]".
    std::string s;
    for (int i = 0; i < depth; i++) {
        s += open;
    }
    s += inner;
    for (int i = 0; i < depth; i++) {
        s += close;
    }
    return s;
}

struct DepthCase {
    int depth;
    const char *open;
    const char *close;
    bool ok;
};

// The limit itself passes and one level more fails, for arrays and for objects. The last row opens
// two containers per step, so it asks for 400000 levels; a parser that recursed without a limit
// would run out of stack.
const DepthCase kDepths[] = {
    {RTC_JSON_MAX_DEPTH, "[", "]", true},
    {RTC_JSON_MAX_DEPTH + 1, "[", "]", false},
    {RTC_JSON_MAX_DEPTH, "{\"k\":", "}", true},
    {RTC_JSON_MAX_DEPTH + 1, "{\"k\":", "}", false},
    {200000, "[", "]", false},
    {200000, "{\"k\":[", "]}", false},
};

TEST_F(RtcJsonTest, NestingBeyondTheLimitFailsCleanly)
{
    for (const DepthCase &c : kDepths) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " of " + c.open);
        // The deep-nesting message must come from this row, so earlier lines are dropped.
        Logs().clear();
        std::string text = Nested(c.depth, c.open, c.close, "1");
        JsonPtr j(RtcJsonParse(text.c_str()));
        if (c.ok) {
            ASSERT_NE(j, nullptr);
            // The input has no white space, so the compact print must give back the very same
            // text; this also shows that the printer reaches the same depth as the parser.
            EXPECT_EQ(PrintCompact(j.get()), text);
        } else {
            EXPECT_EQ(j, nullptr);
            EXPECT_TRUE(LogContains("nesting deeper than"));
        }
        // an unclosed text fails the same way
        std::string open = Nested(c.depth, c.open, "", "");
        // At an allowed depth this fails because the text ends early, beyond it because of the
        // limit. In both cases the nodes built so far must be released.
        EXPECT_EQ(JsonPtr(RtcJsonParse(open.c_str())), nullptr);
    }
}

TEST_F(RtcJsonTest, BuiltTreesDeeperThanTheLimitDoNotPrintAndFreeWithoutRecursion)
{
    JsonPtr root(RtcJsonCreateArray());
    RtcJson *cur = root.get();
    // The root is level 1 and the loop adds 299999 more, which makes 300000.
    for (int i = 1; i < 300000; i++) {
        RtcJson *child = RtcJsonCreateArray();
        ASSERT_NE(child, nullptr);
        // The parent takes ownership, so root releases the whole chain and cur is just a borrowed
        // pointer to its end.
        RtcJsonAddItemToArray(cur, child);
        cur = child;
        // After step i the tree has i + 1 levels, so here it has exactly RTC_JSON_MAX_DEPTH and
        // must still print.
        if (i == RTC_JSON_MAX_DEPTH - 1) {
            EXPECT_NE(TextPtr(RtcJsonPrintNoFmt(root.get())), nullptr);
        }
    }
    // Building has no depth limit, but printing does, in both layouts.
    EXPECT_EQ(TextPtr(RtcJsonPrint(root.get())), nullptr);
    EXPECT_EQ(TextPtr(RtcJsonPrintNoFmt(root.get())), nullptr);
    root.reset();  // 300000 levels: a recursive release would overflow the stack
}

struct LengthCase {
    const char *bytes;
    // Number of bytes handed to the parser; often shorter than the literal, to cut a token in the
    // middle.
    u32 len;
    const char *compact;  // nullptr: fails
};

// The end of the length acts like the end of the text. A cut number or string keeps what was read:
// 3 bytes of 123456 give 123, and 4 bytes of "abcdef" include the opening quote and give "abc". A
// backslash as the last byte is dropped. A cut keyword or an unclosed container fails. A zero byte
// is not skipped like other leading control bytes, so a text with one before its value fails.
const LengthCase kLengths[] = {
    {"[1,2]", 5, "[1,2]"},
    {"[1,2]", 4, nullptr},
    {"[1,2]", 3, nullptr},
    {"123456", 3, "123"},
    {"\"abcdef\"", 4, "\"abc\""},
    {"\"ab\\n\"", 4, "\"ab\""},
    {"nul", 3, nullptr},
    {"null", 4, "null"},
    {"true", 3, nullptr},
    {"1.25", 3, "1.2"},
    {"{\"a\":1}", 6, nullptr},
    {"[1]\0[2]", 7, "[1]"},
    {"  \0 7", 5, nullptr},
    {"", 0, nullptr},
};

TEST_F(RtcJsonTest, ParseWithLengthNeverReadsPastTheLength)
{
    for (const LengthCase &c : kLengths) {
        SCOPED_TRACE(std::string("text: ") + std::string(c.bytes, c.len));
        // an exact-size heap copy without a terminator: ASan flags any over-read
        std::unique_ptr<char[]> exact(new char[c.len > 0 ? c.len : 1]);
        memcpy(exact.get(), c.bytes, c.len);
        JsonPtr j(RtcJsonParseWithLength(exact.get(), c.len));
        // A row without expected text must yield no tree, whether the text was cut, empty or had a
        // zero byte in front.
        if (c.compact == nullptr) {
            EXPECT_EQ(j, nullptr);
        } else {
            ASSERT_NE(j, nullptr);
            EXPECT_EQ(PrintCompact(j.get()), c.compact);
        }
    }
}

TEST_F(RtcJsonTest, PrintToBufferFailsOnTruncation)
{
    JsonPtr j(RtcJsonParse("{\"a\":[1,2],\"b\":\"x\"}"));
    ASSERT_NE(j, nullptr);
    const std::string compact = PrintCompact(j.get());
    const std::string formatted = PrintFmt(j.get());
    struct {
        u32 formattedFlag;
        const std::string *expected;
    } kinds[] = {{0, &compact}, {1, &formatted}};
    for (const auto &k : kinds) {
        // The text plus its terminator, the smallest size that must succeed.
        const u32 fit = static_cast<u32>(k.expected->size() + 1);
        // Eight spare bytes filled with Z stand behind the size that is passed, so a write past
        // the end becomes visible.
        std::vector<char> buf(fit + 8, 'Z');
        EXPECT_EQ(RtcJsonPrintToBuffer(j.get(), buf.data(), fit, k.formattedFlag), 0u);
        EXPECT_EQ(std::string(buf.data()), *k.expected);
        // One byte short leaves no room for the terminator alone, half cuts the text in the
        // middle, and 1 leaves room for nothing but the terminator.
        for (u32 size : {fit - 1, fit / 2, 1u}) {
            std::fill(buf.begin(), buf.end(), 'Z');
            EXPECT_EQ(RtcJsonPrintToBuffer(j.get(), buf.data(), size, k.formattedFlag), 1u) << size;
            // A failed print leaves an empty string, so a caller that ignores the result does not
            // use half a text.
            EXPECT_EQ(buf[0], '\0');
            EXPECT_EQ(buf[size], 'Z') << "wrote past the buffer";
        }
    }
    char one[4];
    // A null tree, a null buffer and a zero size each return 1, the same result as a truncation.
    EXPECT_EQ(RtcJsonPrintToBuffer(nullptr, one, sizeof(one), 0), 1u);
    EXPECT_EQ(RtcJsonPrintToBuffer(j.get(), nullptr, 10, 0), 1u);
    EXPECT_EQ(RtcJsonPrintToBuffer(j.get(), one, 0, 0), 1u);
}

// ---- round trips ----

const char *const kRoundTrips[] = {
    "{\"type\":\"RESPONSE\",\"code\":0,\"msg\":\"ok\",\"sessionId\":\"a1b2\",\"seq\":2147483648,"
    "\"sdp\":{\"audio\":{\"ip\":\"10.0.0.1\",\"port\":5004,\"crypto\":[{\"suite\":\"AES_CM_128_HMAC_SHA1_80\","
    "\"key\":\"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\"}]},\"video\":{\"ssrc\":[1,2,3,4],\"bw\":1.5}},"
    "\"users\":[{\"id\":\"u\\\"1\",\"name\":\"\\u00e9\\t\",\"flags\":[true,false,null]}],\"empty\":{},\"none\":[]}",
    "[[[[]]],{},{\"\":\"\"},-1,0,1.5,\"\\\\\"]",
    "\"\x01\x02 raw \xe2\x82\xac\"",
};

// Takes the tree through text and back in both layouts. The floats in the inputs have one decimal,
// because the printer writes no more than that and a value like 1.25 would come back changed.
TEST_F(RtcJsonTest, ParsePrintParseKeepsTheTree)
{
    for (const char *text : kRoundTrips) {
        SCOPED_TRACE(text);
        JsonPtr first(RtcJsonParse(text));
        ASSERT_NE(first, nullptr);
        for (bool fmt : {true, false}) {
            std::string printed = fmt ? PrintFmt(first.get()) : PrintCompact(first.get());
            JsonPtr second(RtcJsonParse(printed.c_str()));
            ASSERT_NE(second, nullptr) << printed;
            std::string why;
            // Strict compare: a float must come back as a float, which works because the printer
            // keeps the decimal even for whole values such as 3.0.
            EXPECT_TRUE(SameTree(first.get(), second.get(), false, &why)) << why << "\n" << printed;
            // Printing the second tree must repeat the first text byte for byte, which also covers
            // details that SameTree tolerates.
            EXPECT_EQ(fmt ? PrintFmt(second.get()) : PrintCompact(second.get()), printed);
        }
    }
}

// ---- building, lookups and release ----

TEST_F(RtcJsonTest, BuildsTreesWithTheAddFunctions)
{
    JsonPtr root(RtcJsonCreateObject());
    ASSERT_NE(root, nullptr);
    RtcJson *arr = RtcJsonCreateArray();
    RtcJsonAddItemToArray(arr, RtcJsonCreateNumber(-3));
    RtcJsonAddItemToArray(arr, RtcJsonCreateLongNumber(5000000000LL));
    RtcJsonAddItemToArray(arr, RtcJsonCreateFloatNumber(2.5f));
    RtcJsonAddItemToArray(arr, nullptr);  // adds nothing
    // From here on root owns arr; the pointer stays usable for the lookups below as long as root
    // lives.
    RtcJsonAddItemToObject(root.get(), "list", arr);
    RtcJsonAddItemToObject(root.get(), "Type", RtcJsonCreateString("JOIN"));
    // Differs from the previous key only in case. Adding does not merge the two, so both members
    // are kept and printed.
    RtcJsonAddItemToObject(root.get(), "type", RtcJsonCreateString("second"));
    RtcJson *flag = RtcJsonCreateObject();
    flag->type = RTC_JSON_TRUE;  // callers write true/false/null themselves
    RtcJsonAddItemToObject(root.get(), "flag", flag);

    EXPECT_EQ(PrintCompact(root.get()),
              "{\"list\":[-3,5000000000,2.5],\"Type\":\"JOIN\",\"type\":\"second\",\"flag\":true}");
    // Counts the direct children of an object as well as of an array; the three numbers in the
    // list are not included.
    EXPECT_EQ(RtcJsonGetArraySize(root.get()), 4);
    EXPECT_EQ(RtcJsonGetArraySize(arr), 3);
    EXPECT_EQ(Str(RtcJsonGetObjectItem(root.get(), "TYPE")->textValue), "JOIN");  // first of the duplicates
    // The whole key must match; a prefix is not enough.
    EXPECT_EQ(RtcJsonGetObjectItem(root.get(), "typ"), nullptr);
    EXPECT_EQ(RtcJsonGetObjectItem(nullptr, "type"), nullptr);
    // A negative index gives the first item, while an index equal to the size, as below with 3,
    // gives null.
    EXPECT_EQ(RtcJsonGetArrayItem(arr, -5)->intValue, -3);
    EXPECT_EQ(RtcJsonGetArrayItem(arr, 1)->longValue, 5000000000LL);
    EXPECT_EQ(RtcJsonGetArrayItem(arr, 3), nullptr);
    EXPECT_EQ(RtcJsonGetArrayNextItem(RtcJsonGetArrayItem(arr, 1)), RtcJsonGetArrayItem(arr, 2));
    EXPECT_EQ(RtcJsonGetArrayNextItem(RtcJsonGetArrayItem(arr, 2)), nullptr);
}

TEST_F(RtcJsonTest, AddItemToObjectReplacesTheKey)
{
    JsonPtr a(RtcJsonCreateObject());
    JsonPtr b(RtcJsonCreateObject());
    RtcJson *item = RtcJsonCreateNumber(1);
    // The add stores "old" as the key of item, and its memberKey is what the next call passes in.
    RtcJsonAddItemToObject(a.get(), "old", item);
    // re-keying with its own key text must not read the released key
    RtcJsonAddItemToObject(b.get(), item->memberKey, RtcJsonCreateNumber(2));
    EXPECT_EQ(PrintCompact(b.get()), "{\"old\":2}");
    RtcJson *moved = b->firstChild;
    // Detaches the single child by hand: b is now empty and nobody owns moved until it is added
    // again. Its key pointer is then both the new key and the one being replaced, so the copy has
    // to be made before the old text is released.
    b->firstChild = nullptr;
    RtcJsonAddItemToObject(b.get(), moved->memberKey, moved);
    EXPECT_EQ(PrintCompact(b.get()), "{\"old\":2}");
}

struct NullArgCase {
    const char *name;
    // A plain function pointer; lambdas without captures convert to it, so each row can carry its
    // own call and check.
    void (*call)();
};

// The name must equal the function that logs, because it is matched together with the message. The
// two add functions return nothing, so for them the log line is the whole check.
const NullArgCase kNullArgs[] = {
    {"RtcJsonParse", [] { EXPECT_EQ(RtcJsonParse(nullptr), nullptr); }},
    {"RtcJsonParseWithLength", [] { EXPECT_EQ(RtcJsonParseWithLength(nullptr, 4), nullptr); }},
    {"RtcJsonPrint", [] { EXPECT_EQ(RtcJsonPrint(nullptr), nullptr); }},
    {"RtcJsonPrintNoFmt", [] { EXPECT_EQ(RtcJsonPrintNoFmt(nullptr), nullptr); }},
    {"RtcJsonCreateString", [] { EXPECT_EQ(RtcJsonCreateString(nullptr), nullptr); }},
    {"RtcJsonAddItemToArray", [] { RtcJsonAddItemToArray(nullptr, nullptr); }},
    {"RtcJsonAddItemToObject", [] { RtcJsonAddItemToObject(nullptr, "k", nullptr); }},
    {"RtcJsonGetArraySize", [] { EXPECT_EQ(RtcJsonGetArraySize(nullptr), 0); }},
    {"RtcJsonGetArrayItem", [] { EXPECT_EQ(RtcJsonGetArrayItem(nullptr, 0), nullptr); }},
    {"RtcJsonGetArrayNextItem", [] { EXPECT_EQ(RtcJsonGetArrayNextItem(nullptr), nullptr); }},
};

TEST_F(RtcJsonTest, NullArgumentsLogParamError)
{
    for (const NullArgCase &c : kNullArgs) {
        SCOPED_TRACE(c.name);
        Logs().clear();
        c.call();
        EXPECT_TRUE(LogContains(std::string(c.name) + ": param error!"));
    }
    // Releasing null has no expected message; the call just has to return.
    RtcJsonFreeItem(nullptr);
}

TEST_F(RtcJsonTest, AddItemToObjectWithANullArgumentLeavesTheItemToTheCaller)
{
    JsonPtr obj(RtcJsonCreateObject());
    // The item keeps its own owner. If one of the refused adds took it over, it would be released
    // twice at the end of the test.
    JsonPtr item(RtcJsonCreateString("v"));
    RtcJsonAddItemToObject(obj.get(), nullptr, item.get());
    RtcJsonAddItemToObject(nullptr, "k", item.get());
    EXPECT_EQ(RtcJsonGetArraySize(obj.get()), 0);
    // A refused add must not leave a key behind either.
    EXPECT_EQ(item->memberKey, nullptr);
    EXPECT_TRUE(LogContains("param error!"));
}

TEST_F(RtcJsonTest, ReleaseZeroFillsEveryStringValue)
{
    JsonPtr j(RtcJsonParse("{\"key\":\"secret\",\"list\":[\"a\",{\"deep\":\"b\"}],\"n\":1}"));
    ASSERT_NE(j, nullptr);
    // The addresses are noted while the tree is alive, since the nodes cannot be read after the
    // release. They cover a direct member, an array item and an object inside an array.
    std::vector<const void *> texts = {
        RtcJsonGetObjectItem(j.get(), "key")->textValue,
        RtcJsonGetArrayItem(RtcJsonGetObjectItem(j.get(), "list"), 0)->textValue,
        RtcJsonGetObjectItem(RtcJsonGetArrayItem(RtcJsonGetObjectItem(j.get(), "list"), 1), "deep")->textValue,
    };
    // Earlier releases may have recorded the same addresses, so the set is emptied right before
    // the release under test.
    ZeroFreed().clear();
    j.reset();
    for (const void *t : texts) {
        EXPECT_EQ(ZeroFreed().count(t), 1u);
    }
}

TEST_F(RtcJsonTest, ReleaseTakesFollowingSiblingsAndRefusesALinkedNode)
{
    // a detached chain: the first node's release takes the rest
    RtcJson *a = RtcJsonCreateString("a");
    RtcJson *b = RtcJsonCreateNumber(2);
    RtcJson *c = RtcJsonCreateArray();
    RtcJsonAddItemToArray(c, RtcJsonCreateString("c"));
    // Links the three nodes by hand, as siblings without a parent; c also has a child of its own,
    // so the release must go down as well as along.
    a->next = b;
    b->prev = a;
    b->next = c;
    c->prev = b;
    RtcJsonFreeItem(a);

    // a member with a preceding sibling is part of a tree: refused
    JsonPtr tree(RtcJsonParse("[1,\"two\",3]"));
    ASSERT_NE(tree, nullptr);
    // The node has a preceding sibling. Releasing it would also take the 3 behind it and leave the
    // 1 pointing at freed memory, so the call must log and change nothing.
    RtcJsonFreeItem(RtcJsonGetArrayItem(tree.get(), 1));
    EXPECT_TRUE(LogContains("not freed"));
    EXPECT_EQ(PrintCompact(tree.get()), "[1,\"two\",3]");
}

// ---- allocation failures: NULL, nothing leaked, at every step ----

TEST_F(RtcJsonTest, AllocationFailureAtAnyStepLeavesNothingBehind)
{
    const char *text = kRoundTrips[0];
    JsonPtr reference(RtcJsonParse(text));
    ASSERT_NE(reference, nullptr);
    const std::string expected = PrintFmt(reference.get());
    bool succeeded = false;
    // Each pass lets the n-th allocation fail. The loop ends at the first n larger than the number
    // of allocations a full parse needs, because then nothing fails; 400 is just an upper bound.
    for (int n = 1; n < 400 && !succeeded; n++) {
        const u64 before = QOPA_MemLiveCount();
        FailAllocationAfter(n);
        JsonPtr j(RtcJsonParse(text));
        // Disarmed before the result is printed, since printing allocates too and could use up the
        // countdown.
        FailAllocationAfter(0);
        if (j) {
            succeeded = true;
            EXPECT_EQ(PrintFmt(j.get()), expected);
        }
        // Releases the tree before the count, so on the successful pass too the heap must be back
        // at its starting level.
        j.reset();
        EXPECT_EQ(QOPA_MemLiveCount(), before) << "after failing allocation " << n;
    }
    // Shows that the loop got past the last allocation instead of stopping at the bound.
    EXPECT_TRUE(succeeded);

    FailAllocationAfter(1);
    EXPECT_EQ(TextPtr(RtcJsonPrint(reference.get())), nullptr);
    // The countdown was used up by the first print, so it has to be armed again.
    FailAllocationAfter(1);
    EXPECT_EQ(TextPtr(RtcJsonPrintNoFmt(reference.get())), nullptr);
}

struct AllocMessageCase {
    const char *what;
    // Number of the allocation to fail, counted from 1 at the start of the call.
    int failAt;
    void (*call)();
    const char *message;
};

// The order of allocations gives failAt. A string value needs its node and then its text, so 2
// hits the text. For an object with one member the root and the member node come first, so 3 hits
// the key.
const AllocMessageCase kAllocMessages[] = {
    {"parse root", 1, [] { EXPECT_EQ(RtcJsonParse("1"), nullptr); }, "RtcJsonParse: RtcJsonAllocItem fail"},
    {"parse root with length", 1, [] { EXPECT_EQ(RtcJsonParseWithLength("1", 1), nullptr); },
     "RtcJsonParseWithLength: RtcJsonAllocItem fail"},
    {"parse node", 1, [] { EXPECT_EQ(RtcJsonParse("1"), nullptr); }, "RtcJsonAllocItem: RtcJsonAllocItem malloc fail!"},
    {"parse string", 2, [] { EXPECT_EQ(RtcJsonParse("\"abc\""), nullptr); }, "RtcJsonParseString: ptrOut malloc fail"},
    {"parse key", 3, [] { EXPECT_EQ(RtcJsonParse("{\"k\":1}"), nullptr); }, "RtcJsonParseString: ptrOut malloc fail"},
    {"parse child", 2, [] { EXPECT_EQ(RtcJsonParse("[1]"), nullptr); }, "RtcJsonAllocItem malloc fail!"},
    {"int", 1, [] { EXPECT_EQ(RtcJsonCreateNumber(1), nullptr); }, "alloc fail"},
    {"long", 1, [] { EXPECT_EQ(RtcJsonCreateLongNumber(1), nullptr); }, "alloc fail"},
    {"float", 1, [] { EXPECT_EQ(RtcJsonCreateFloatNumber(1), nullptr); }, "alloc fail"},
    {"object", 1, [] { EXPECT_EQ(RtcJsonCreateObject(), nullptr); }, "RtcJsonAllocItem malloc fail!"},
    {"array", 1, [] { EXPECT_EQ(RtcJsonCreateArray(), nullptr); }, "RtcJsonAllocItem malloc fail!"},
};

TEST_F(RtcJsonTest, AllocationFailuresLogTheirMessages)
{
    for (const AllocMessageCase &c : kAllocMessages) {
        SCOPED_TRACE(c.what);
        Logs().clear();
        FailAllocationAfter(c.failAt);
        c.call();
        // Disarmed after each row, so a call that made fewer allocations than expected cannot pass
        // its failure on to the next one.
        FailAllocationAfter(0);
        EXPECT_TRUE(LogContains(c.message));
    }
    // a string node whose copy fails keeps the node, without text
    FailAllocationAfter(2);
    // The first allocation is the node and the second the text copy, so the caller gets a string
    // node here and not null.
    JsonPtr s(RtcJsonCreateString("abc"));
    FailAllocationAfter(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, static_cast<u32>(RTC_JSON_STRING));
    EXPECT_EQ(s->textValue, nullptr);
    // A string node without text prints as an empty string instead of failing the print.
    EXPECT_EQ(PrintCompact(s.get()), "\"\"");
}

}  // namespace
