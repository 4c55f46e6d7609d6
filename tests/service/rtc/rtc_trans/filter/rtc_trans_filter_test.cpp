// Log text filters: address masking, remembered-address replacement, starring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc_json.h"
#include "rtc_trans_filter.h"
#include "yol_os.h"

namespace {

// Checks the log text filters with tables of input and expected text: masking an address,
// replacing a remembered address in a copy, and starring secret values in paths and JSON. The
// remembered address is state that outlives a single call, so the fixture clears it before and
// after each test, and tests that need one set it first. Replacement builds on the mask, so an
// address that cannot be masked makes it fail. The starring filters for plain text, paths and
// printed JSON work in place, while the replacement and the log filter return a new heap text the
// test must free.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The count of live heap blocks is compared again in TearDown, so a test that forgets to
        // free a returned text fails there.
        live_ = QOPA_MemLiveCount();
        RTC_TRANS_Filter_setIP_str("");
    }
    void TearDown() override
    {
        RTC_TRANS_Filter_setIP_str("");
        EXPECT_EQ(QOPA_MemLiveCount(), live_) << "heap blocks leaked";
    }
    u64 live_ = 0;
};

struct MaskCase {
    const char *addr;
    const char *masked;  // nullptr: the mask fails
};

const MaskCase kMasks[] = {
    {"10.1.2.3", "10.**.**.3"},
    {"1.2.3.4", "1.**.**.4"},
    {"192.168.1.20", "192.**.**.20"},
    {"255.255.255.255", "255.**.**.255"},
    {"1..2.3.4", "1.**.**.4"},
    {"1.2.3.4.5", "1.**.**.4"},
    {"1.2.3", nullptr},
    {"1.2.3..", nullptr},
    {"1234.1.2.3", nullptr},
    {"192.168.100.2001", nullptr},
    {"abcdefgh", nullptr},
    {"", nullptr},
    {"fe80:1:2:3:4:5:6:7", "fe80:1:****:****:****:****:6:7"},
    {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "2001:0db8:****:****:****:****:0370:7334"},
    {"1:2:3:4:5:6:7:8:9:10", "1:2:****:****:****:****:7:8:9:10"},
    {"fe80::1:2:3:4", nullptr},
    {"2001:db8::1", nullptr},
    {"2001:db8:0:0:0:0:0:1:2", nullptr},
    {"12345:1:2:3:4:5:6:7", nullptr},
    {"1:2:3:4:5:6:7:8:9:10:11:12:13", nullptr},
    {"2001:0db8:85a3:0000:0000:8a2e:0370:7334:abcd:ef", nullptr},  // 46 characters
};

TEST_F(FilterTest, MasksAddresses)
{
    for (const MaskCase &c : kMasks) {
        SCOPED_TRACE(c.addr);
        // Four bytes more than the size passed in. The first of them must still hold 'Z' after the
        // call, which shows that nothing was written past the end.
        char buf[RTC_TRANS_IP_STR_LEN + 4];
        memset(buf, 'Z', sizeof(buf));
        u32 ret = RTC_TRANS_Filter_ipaddr_str(c.addr, buf, RTC_TRANS_IP_STR_LEN);
        EXPECT_EQ(buf[RTC_TRANS_IP_STR_LEN], 'Z') << "wrote past the buffer";
        if (c.masked == nullptr) {
            EXPECT_EQ(ret, 1u);
            // After a failure the whole buffer has to be zero, so that no part of the unmasked
            // address is left for a log line.
            for (u32 i = 0; i < RTC_TRANS_IP_STR_LEN; i++) {
                ASSERT_EQ(buf[i], '\0') << "byte " << i << " left after a failed mask";
            }
        } else {
            EXPECT_EQ(ret, 0u);
            EXPECT_STREQ(buf, c.masked);
        }
    }
}

TEST_F(FilterTest, TenGroupMaskLongerThanTheBufferFailsInsteadOfBeingCut)
{
    // 37 characters in, 49 out: a cut mask would be a wrong address text
    const char *addr = "aaaa:bbbb:c:d:e:f:gggg:hhhh:iiii:jjjj";
    // The four one-letter groups grow to four stars each, 12 characters more in all, which takes
    // 37 to 49.
    const char *masked = "aaaa:bbbb:****:****:****:****:gggg:hhhh:iiii:jjjj";
    char buf[64];
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(RTC_TRANS_Filter_ipaddr_str(addr, buf, RTC_TRANS_IP_STR_LEN), 1u);
    for (u32 i = 0; i < RTC_TRANS_IP_STR_LEN; i++) {
        ASSERT_EQ(buf[i], '\0') << "byte " << i;
    }
    EXPECT_EQ(buf[RTC_TRANS_IP_STR_LEN], 'Z');
    // The same address succeeds with 64 bytes, so the refusal above came from the room, not from
    // the address.
    EXPECT_EQ(RTC_TRANS_Filter_ipaddr_str(addr, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, masked);
}

TEST_F(FilterTest, MaskRefusesBadArguments)
{
    // One byte under the required size. The mask 10.**.**.3 would fit, but the size is refused
    // whatever the result needs.
    char small[RTC_TRANS_IP_STR_LEN - 1];
    char buf[RTC_TRANS_IP_STR_LEN];
    EXPECT_EQ(RTC_TRANS_Filter_ipaddr_str("10.1.2.3", small, sizeof(small)), 1u);
    EXPECT_EQ(RTC_TRANS_Filter_ipaddr_str(nullptr, buf, sizeof(buf)), 1u);
    EXPECT_EQ(RTC_TRANS_Filter_ipaddr_str("10.1.2.3", nullptr, sizeof(buf)), 1u);
}

TEST_F(FilterTest, RemembersAnAddressOfAtMost44Characters)
{
    // The text is no address at all and is still accepted: only the length is checked when
    // remembering. Whether it can be masked shows later, in the replacement.
    const std::string max(RTC_TRANS_IP_STR_MAX, 'a');
    char buf[RTC_TRANS_IP_STR_LEN];
    EXPECT_EQ(RTC_TRANS_Filter_setIP_str(nullptr), 1u);
    EXPECT_EQ(RTC_TRANS_Filter_setIP_str((max + "a").c_str()), 1u);
    EXPECT_EQ(RTC_TRANS_Filter_setIP_str(max.c_str()), 0u);
    EXPECT_EQ(RTC_TRANS_Filter_getIP_str(buf, sizeof(buf)), 0u);
    EXPECT_EQ(std::string(buf), max);
    EXPECT_EQ(RTC_TRANS_Filter_setIP_str("10.1.2.3"), 0u);  // replaces, no leftovers of the longer one
    EXPECT_EQ(RTC_TRANS_Filter_getIP_str(buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "10.1.2.3");
    // The address has 8 characters and needs 9 bytes with its terminator. The failed call leaves
    // an empty string rather than a cut address.
    EXPECT_EQ(RTC_TRANS_Filter_getIP_str(buf, 8), 1u);
    EXPECT_EQ(buf[0], '\0');
}

struct ReplaceCase {
    const char *remembered;
    const char *text;
    const char *expected;  // nullptr: fails
};

// Each occurrence is replaced, and a text without the address comes back as an unchanged copy with
// success. An empty text, no remembered address, or one that cannot be masked fails.
const ReplaceCase kReplaces[] = {
    {"10.1.2.3", "local 10.1.2.3 via 10.1.2.3!", "local 10.**.**.3 via 10.**.**.3!"},
    {"10.1.2.3", "10.1.2.3", "10.**.**.3"},
    {"10.1.2.3", "no address here", "no address here"},
    {"192.168.100.200", "{\"ip\":\"192.168.100.200\"}", "{\"ip\":\"192.**.**.200\"}"},
    {"fe80:1:2:3:4:5:6:7", "at fe80:1:2:3:4:5:6:7.", "at fe80:1:****:****:****:****:6:7."},
    {"10.1.2.3", "", nullptr},
    {"", "local 10.1.2.3", nullptr},       // nothing remembered yet
    {"fe80::1:2", "local fe80::1:2", nullptr},  // cannot be masked
    {"abcdefgh", "abcdefgh", nullptr},
};

TEST_F(FilterTest, ReplacesTheRememberedAddressInACopy)
{
    for (const ReplaceCase &c : kReplaces) {
        SCOPED_TRACE(std::string(c.remembered) + " in " + c.text);
        ASSERT_EQ(RTC_TRANS_Filter_setIP_str(c.remembered), 0u);
        const std::string original = c.text;
        // Values no call would leave by chance: on failure the pointer must have been set to null,
        // not merely left alone.
        char *out = reinterpret_cast<char *>(0x1);
        u32 len = 12345;
        u32 ret = RTC_TRANS_Replace_ipaddr_str(c.text, &out, &len);
        EXPECT_EQ(std::string(c.text), original) << "input changed";
        if (c.expected == nullptr) {
            EXPECT_EQ(ret, 1u);
            EXPECT_EQ(out, nullptr);
            // On failure there is no copy, so nothing is freed.
            continue;
        }
        ASSERT_EQ(ret, 0u);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected);
        // The length does not include the terminating zero.
        EXPECT_EQ(len, strlen(c.expected));
        QOPA_MemFreeD(out);
    }
}

TEST_F(FilterTest, ReplaceMasksEveryOccurrenceOfALongText)
{
    // each mask is 2 characters longer than 1.2.3.4: a copy sized text+100
    // would run out of room and leave the tail unlogged
    ASSERT_EQ(RTC_TRANS_Filter_setIP_str("1.2.3.4"), 0u);
    std::string text, expected;
    // 500 times 8 characters make 4000 going in, and 500 times 10 make 5000 coming out, so the
    // copy needs 1000 characters more than the text.
    for (int i = 0; i < 500; i++) {
        text += "1.2.3.4 ";
        expected += "1.**.**.4 ";
    }
    char *out = nullptr;
    u32 len = 0;
    ASSERT_EQ(RTC_TRANS_Replace_ipaddr_str(text.c_str(), &out, &len), 0u);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(len, expected.size());
    QOPA_MemFreeD(out);
}

TEST_F(FilterTest, ReplaceRefusesNullArguments)
{
    ASSERT_EQ(RTC_TRANS_Filter_setIP_str("10.1.2.3"), 0u);
    char *out = nullptr;
    u32 len = 0;
    EXPECT_EQ(RTC_TRANS_Replace_ipaddr_str(nullptr, &out, &len), 1u);
    EXPECT_EQ(RTC_TRANS_Replace_ipaddr_str("10.1.2.3", nullptr, &len), 1u);
    EXPECT_EQ(RTC_TRANS_Replace_ipaddr_str("10.1.2.3", &out, nullptr), 1u);
    // None of the refused calls may leave a pointer behind that a caller would then free.
    EXPECT_EQ(out, nullptr);
}

// One starring case: the value after key is starred up to mark or the end of the text, and
// includeKey 1 stars the key as well.
struct StarCase {
    const char *text;
    const char *key;
    const char *mark;
    u32 includeKey;
    const char *expected;
};

// One star replaces one character, so the length stays the same. Keys match in either letter case.
// With includeKey, "signature=abc" becomes 13 stars. For JSON the mark is the line end, so the
// tab, quotes and comma are starred too: 8 stars for the tab, "c2Vj" in quotes and the comma.
// Compact JSON has no line end, so all the rest is starred. An empty key or mark changes nothing.
const StarCase kStars[] = {
    {"/ws?signature=abc&ctime=1", "signature=", "&", 0, "/ws?signature=***&ctime=1"},
    {"/ws?ctime=1&signature=abc", "signature=", "&", 0, "/ws?ctime=1&signature=***"},
    {"a=1&signature=abc&b", "signature=", "&", 1, "a=1&*************&b"},
    {"SIGNATURE=abc&x", "signature=", "&", 0, "SIGNATURE=***&x"},
    {"k=1;k=22;K=3", "k=", ";", 0, "k=*;k=**;K=*"},
    {"signature=&x", "signature=", "&", 0, "signature=&x"},
    {"nothing to hide", "signature=", "&", 0, "nothing to hide"},
    {"signatur", "signature=", "&", 0, "signatur"},
    {"{\n\t\"key\":\t\"c2Vj\",\n\t\"x\":\t1\n}", "\"key\":", "\n", 0, "{\n\t\"key\":********\n\t\"x\":\t1\n}"},
    {"{\n\t\"Key\":\t\"c2Vj\"\n}", "\"key\":", "\n", 0, "{\n\t\"Key\":*******\n}"},
    {"{\"key\":\"c2Vj\",\"x\":1}", "\"key\":", "\n", 0, "{\"key\":*************"},
    {"{\n\t\"keyId\":\t7\n}", "\"key\":", "\n", 0, "{\n\t\"keyId\":\t7\n}"},
    {"abc", "", "&", 0, "abc"},
    {"abc", "a", "", 0, "abc"},
};

TEST_F(FilterTest, StarsValuesAfterAKey)
{
    for (const StarCase &c : kStars) {
        SCOPED_TRACE(c.text);
        // The filter writes into the text it is given, and a string literal must not be written
        // to, so each case gets its own copy with the terminator.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(RTC_TRANS_FilterKeyWord(text.data(), c.key, c.mark, c.includeKey), 0u);
        EXPECT_STREQ(text.data(), c.expected);
    }
    // Null arguments count as nothing to do: the result is 0 and the text stays as it was.
    EXPECT_EQ(RTC_TRANS_FilterKeyWord(nullptr, "k", "&", 0), 0u);
    char t[] = "k=1";
    EXPECT_EQ(RTC_TRANS_FilterKeyWord(t, nullptr, "&", 0), 0u);
    EXPECT_EQ(RTC_TRANS_FilterKeyWord(t, "k=", nullptr, 0), 0u);
    EXPECT_STREQ(t, "k=1");
}

// Reuses StarCase, but the path filter takes only the text, so key, mark and includeKey are unused
// here. Both "sessionid" and "sessionId" must be starred.
const StarCase kPaths[] = {
    {"/room?appid=a&signature=s1g&sessionid=XYZ&ctime=5", nullptr, nullptr, 0,
     "/room?appid=a&signature=***&sessionid=***&ctime=5"},
    {"/room?appid=a&sessionId=XYZ", nullptr, nullptr, 0, "/room?appid=a&sessionId=***"},
    {"/room?signature=abc", nullptr, nullptr, 0, "/room?signature=***"},
    {"/room?appid=a", nullptr, nullptr, 0, "/room?appid=a"},
};

TEST_F(FilterTest, StarsSignatureAndSessionIdOfTheWebSocketPath)
{
    for (const StarCase &c : kPaths) {
        SCOPED_TRACE(c.text);
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(RTC_TRANS_FilterWsPath(text.data()), 0u);
        EXPECT_STREQ(text.data(), c.expected);
    }
    EXPECT_EQ(RTC_TRANS_FilterWsPath(nullptr), 0u);
}

TEST_F(FilterTest, NoKeyValueOfAPrintedMediaDescriptionSurvives)
{
    const char *secrets[] = {"S3cr3tK3yMaterialA==", "An0therK3yB==", "Th1rdK3yC=="};
    RtcJson *root = RtcJsonCreateObject();
    RtcJson *audio = RtcJsonCreateObject();
    RtcJson *crypto = RtcJsonCreateArray();
    // Two entries in the array, so a filter that stopped after the first match would leave the
    // second key readable.
    for (const char *s : {secrets[0], secrets[1]}) {
        RtcJson *entry = RtcJsonCreateObject();
        RtcJsonAddItemToObject(entry, "suite", RtcJsonCreateString("AES_CM_128_HMAC_SHA1_80"));
        RtcJsonAddItemToObject(entry, "key", RtcJsonCreateString(s));
        RtcJsonAddItemToArray(crypto, entry);
    }
    RtcJsonAddItemToObject(audio, "crypto", crypto);
    RtcJsonAddItemToObject(audio, "port", RtcJsonCreateNumber(5004));
    RtcJsonAddItemToObject(root, "audio", audio);
    // An upper-case name outside the crypto array checks that neither letter case nor nesting
    // matters.
    RtcJsonAddItemToObject(root, "KEY", RtcJsonCreateString(secrets[2]));
    RtcJsonAddItemToObject(root, "type", RtcJsonCreateString("JOIN"));

    for (bool fmt : {true, false}) {
        char *printed = fmt ? RtcJsonPrint(root) : RtcJsonPrintNoFmt(root);
        ASSERT_NE(printed, nullptr);
        const std::string sent = printed;
        // The filter changes text in place, so it gets a copy. The printed text stands for what is
        // sent and must stay unchanged.
        std::vector<char> copy(printed, printed + strlen(printed) + 1);
        RTC_TRANS_FilterJsonKey(copy.data());
        EXPECT_EQ(std::string(printed), sent) << "the text to send changed";
        for (const char *s : secrets) {
            EXPECT_EQ(std::string(copy.data()).find(s), std::string::npos) << s << " in\n" << copy.data();
        }
        // Only the formatted text has line ends to stop the starring. In the compact one it may
        // run to the end, so other members are not checked there.
        if (fmt) {
            // members on other lines stay readable
            EXPECT_NE(std::string(copy.data()).find("\"port\":\t5004"), std::string::npos) << copy.data();
            EXPECT_NE(std::string(copy.data()).find("\"type\":\t\"JOIN\""), std::string::npos);
        }
        QOPA_MemFreeD(printed);
    }
    // Frees the whole tree. The added items belong to root by then and are not freed one by one.
    RtcJsonFreeItem(root);
}

}  // namespace

namespace {

struct LogFilterCase {
    const char *name;
    const char *text;
    const char *shown;
};

// Here the starring follows the JSON: the quotes around a value stay and only its characters turn
// to stars, so members behind it remain readable even in compact text. An escaped quote does not
// end the value: ab\"cd is six characters and gives six stars. Bare values are starred as well,
// 12345 as five stars and null as four. A name must match as a whole and stand as a member name,
// so "keyboard" and a value "sessionid" are left alone.
const LogFilterCase kLogFilterCases[] = {
    {"CompactSessionId", R"({"type":"UPDATE","sessionid":"S3CR3T","x":1})",
     R"({"type":"UPDATE","sessionid":"******","x":1})"},
    {"FormattedAnyCase", "{\n\t\"SessionId\":\t\"abc\",\n\t\"Signature\" : \"sig\"\n}",
     "{\n\t\"SessionId\":\t\"***\",\n\t\"Signature\" : \"***\"\n}"},
    {"NestedKeys", R"({"sdp":{"crypto":[{"type":"AES128-80","key":"QUJD"},{"KEY":"REVG"}]}})",
     R"({"sdp":{"crypto":[{"type":"AES128-80","key":"****"},{"KEY":"****"}]}})"},
    {"BareValues", R"({"token":12345,"key":null})", R"({"token":*****,"key":****})"},
    {"EscapedQuoteInsideAValue", R"({"signature":"ab\"cd","n":2})", R"({"signature":"******","n":2})"},
    {"NameAsAValueIsNotAMember", R"({"a":"sessionid","b":"keep"})", R"({"a":"sessionid","b":"keep"})"},
    {"LongerNamesAreNotSecret", R"({"keyboard":"x","tokens":"y","sessionids":"z"})",
     R"({"keyboard":"x","tokens":"y","sessionids":"z"})"},
    {"UnclosedValueStarredToTheEnd", R"({"token":"abc)", R"({"token":"***)"},
    {"NotJsonAtAll", "plain text", "plain text"},
};

// Every JSON text on its way to a log: secret member values starred wherever
// they stand, nothing else touched.
TEST_F(FilterTest, LogFilterStarsSecretMembers)
{
    for (const LogFilterCase &c : kLogFilterCases) {
        char *shown = RTC_TRANS_FilterJsonForLog(c.text, (u32)strlen(c.text));
        ASSERT_NE(shown, nullptr) << c.name;
        EXPECT_STREQ(shown, c.shown) << c.name;
        QOPA_MemFreeZeroD(shown);
    }
    EXPECT_EQ(RTC_TRANS_FilterJsonForLog(nullptr, 4), nullptr);
}

TEST_F(FilterTest, LogFilterMasksTheLocalAddressAndReadsOnlyTheLength)
{
    ASSERT_EQ(RTC_TRANS_Filter_setIP_str("192.168.1.20"), 0u);
    const char *text = R"({"address":"192.168.1.20","key":"k"}TAIL)";
    // Passes a length 4 short of the end, so TAIL must not appear in the result: the filter goes
    // by the length, not by the terminator.
    char *shown = RTC_TRANS_FilterJsonForLog(text, (u32)(strlen(text) - 4));
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown, R"({"address":"192.**.**.20","key":"*"})");
    QOPA_MemFreeZeroD(shown);
}

// A huge text becomes a bounded one that says how long it was; a secret that
// straddles the cut is starred as far as it is shown.
TEST_F(FilterTest, LogFilterCutsLongTexts)
{
    struct Case {
        size_t len;
        bool cut;
    };
    // Exactly the limit is shown whole, one byte more is already cut, and a text of 1 MiB checks
    // the bound far beyond it.
    for (Case c : {Case{RTC_TRANS_LOG_TEXT_MAX, false}, Case{RTC_TRANS_LOG_TEXT_MAX + 1, true},
                   Case{1u << 20, true}}) {
        SCOPED_TRACE(c.len);
        std::string text = "{\"pad\":\"";
        const std::string tail = "\",\"sessionid\":\"";
        // Sizes the padding so that the session id starts 20 characters before the limit, which
        // puts the cut inside the value for the longest text.
        size_t padLen = RTC_TRANS_LOG_TEXT_MAX - 20 - text.size() - tail.size();
        text += std::string(padLen, 'p') + tail;
        // The 2 taken off are the closing quote and brace. At exactly the limit this leaves 18 'S'
        // characters, and one byte more gives 19.
        text += std::string(c.len > text.size() + 2 ? c.len - text.size() - 2 : 0, 'S') + "\"}";
        text.resize(c.len, '}');
        char *shown = RTC_TRANS_FilterJsonForLog(text.c_str(), (u32)text.size());
        ASSERT_NE(shown, nullptr);
        std::string s(shown);
        QOPA_MemFreeZeroD(shown);
        // An upper-case S occurs nowhere in the input but in the session id, so a single one found
        // means part of the value was shown.
        EXPECT_EQ(s.find('S'), std::string::npos) << "a session id character was shown";
        std::string mark = " ...[" + std::to_string(c.len) + " bytes]";
        if (c.cut) {
            // The note comes on top of the limit, so a cut result is longer than
            // RTC_TRANS_LOG_TEXT_MAX by the note's length. The number in it is the length of the
            // full text.
            EXPECT_EQ(s.size(), RTC_TRANS_LOG_TEXT_MAX + mark.size());
            EXPECT_EQ(s.substr(RTC_TRANS_LOG_TEXT_MAX), mark);
        } else {
            EXPECT_EQ(s.size(), c.len);
        }
    }
}

}  // namespace
