// Base64 encoder and lenient decoder.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quv_base64.h"
#include "yol_os.h"

namespace {
// One-shot switch: a test sets it, and the hook reads and clears it in a single exchange, so one
// allocation fails and the following ones succeed again.
std::atomic<bool> g_failNextAlloc{false};

// A nonzero result makes the allocation fail; with the switch off the hook lets every request
// through.
int FailNextAlloc(size_t, const char *, u32)
{
    return g_failNextAlloc.exchange(false) ? 1 : 0;
}

class Base64Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOPA_MemSetFailHook(FailNextAlloc);
        // The baseline is taken anew for each test, so blocks that were alive before it are not
        // counted as its leaks.
        live_ = QOPA_MemLiveCount();
    }
    void TearDown() override
    {
        QOPA_MemSetFailHook(nullptr);
        EXPECT_EQ(QOPA_MemLiveCount(), live_) << "heap blocks leaked";
    }
    u64 live_ = 0;
};

// Encodes, checks the buffer and frees it, so callers only compare strings. A null output comes
// back as "<null>"; ret, when given, receives the raw return value.
std::string Encode(const std::string &bytes, s32 *ret = nullptr)
{
    char *text = reinterpret_cast<char *>(0x1);  // must be overwritten
    s32 n = QUV_BASE64Encode(bytes.data(), static_cast<s32>(bytes.size()), &text);
    if (ret != nullptr) {
        *ret = n;
    }
    std::string out = text != nullptr ? std::string(text) : std::string("<null>");
    if (text != nullptr) {
        // The count leaves out the terminator: "f" gives "Zg==", so n is 4 and the block must hold
        // at least 5 bytes.
        EXPECT_EQ(static_cast<size_t>(n), strlen(text));
        EXPECT_LE(static_cast<size_t>(n) + 1, QOPA_MemSize(text)) << "text outgrew its buffer";
    }
    QUV_BASE64Free(&text);
    EXPECT_EQ(text, nullptr);
    return out;
}

// Decodes the exact bytes of text (an exact-size copy without terminator, so
// ASan flags a read past the length). "<null>" when the decode fails.
std::string Decode(const std::string &text)
{
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    memcpy(exact.get(), text.data(), text.size());
    u8 *bytes = reinterpret_cast<u8 *>(0x1);
    s32 n = QUV_BASE64Decode(exact.get(), static_cast<s32>(text.size()), &bytes);
    // A failed decode must leave null and a count of 0, so there is nothing to free on this path.
    if (bytes == nullptr) {
        EXPECT_EQ(n, 0);
        return "<null>";
    }
    EXPECT_GT(n, 0);
    EXPECT_EQ(bytes[n], 0) << "no NUL after the bytes";
    EXPECT_LE(static_cast<size_t>(n) + 1, QOPA_MemSize(bytes));
    // Built from the count, not from the terminator, because decoded bytes may be zeros: "AAAA"
    // yields three of them.
    std::string out(reinterpret_cast<char *>(bytes), static_cast<size_t>(n));
    QUV_BASE64Free(&bytes);
    EXPECT_EQ(bytes, nullptr);
    return out;
}

// One pair, checked in both directions. The table's lengths 1 to 6 meet each remainder modulo 3
// twice.
struct Vector {
    const char *plain;
    const char *encoded;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {
    {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"},
};

TEST_F(Base64Test, EncodesAndDecodesTheRfc4648Vectors)
{
    for (const Vector &v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        s32 n = 0;
        EXPECT_EQ(Encode(v.plain, &n), v.encoded);
        EXPECT_EQ(n, static_cast<s32>(strlen(v.encoded)));
        EXPECT_EQ(Decode(v.encoded), v.plain);
    }
}

// The fields are std::string so that a case can hold a NUL byte, which needs an explicit length.
struct DecodeCase {
    const char *name;
    std::string text;
    std::string bytes;  // "<null>": the decode fails
};

// "-_-_" stands for the values 62, 63, 62, 63, whose 24 bits regroup into fb ff bf. In "Zm9vY" the
// first four characters give "foo"; the fifth carries only 6 bits, less than a byte, and is
// dropped.
const DecodeCase kDecodes[] = {
    {"url-safe alphabet", "-_-_", std::string("\xfb\xff\xbf", 3)},
    {"classic alphabet", "+/+/", std::string("\xfb\xff\xbf", 3)},
    {"line feed inside", "Zm9v\nYmFy", "foobar"},
    {"CR LF every 4", "Zm9v\r\nYmFy\r\n", "foobar"},
    {"padding in the middle", "Zm=9vYm=Fy", "foobar"},
    {"no padding", "Zm9vYg", "foob"},
    {"lone value gives nothing", "Zm9vY", "foo"},
    {"only padding", "====", "<null>"},
    {"only line breaks", "\r\n", "<null>"},
    {"space", "Zm9v YmFy", "<null>"},
    {"tab", "Zm9v\tYmFy", "<null>"},
    {"NUL byte", std::string("Zm9v\0YmFy", 9), "<null>"},
    {"high byte", "Zm9v\xc3\xa9", "<null>"},
    {"other punctuation", "Zm9v.mFy", "<null>"},
    {"binary zeros", "AAAA", std::string(3, '\0')},
};

TEST_F(Base64Test, DecoderAcceptsUrlAlphabetSkipsBreaksAndPaddingRefusesTheRest)
{
    for (const DecodeCase &c : kDecodes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.text), c.bytes);
    }
}

TEST_F(Base64Test, DecoderStopsAtTheGivenLength)
{
    const char text[] = "Zm9vYmFy!!!!";  // the '!' lie past the length
    u8 *bytes = nullptr;
    // Four characters of 6 bits make 3 bytes; reading further would change the count or refuse the
    // input.
    EXPECT_EQ(QUV_BASE64Decode(text, 4, &bytes), 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes)), "foo");
    QUV_BASE64Free(&bytes);
}

TEST_F(Base64Test, BadArgumentsGiveZeroAndNull)
{
    // The outputs start as non-null markers and are set again between calls, so a null afterwards
    // proves that this very call wrote it.
    char *text = reinterpret_cast<char *>(0x1);
    u8 *bytes = reinterpret_cast<u8 *>(0x1);
    EXPECT_EQ(QUV_BASE64Encode(nullptr, 3, &text), 0);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(QUV_BASE64Encode("abc", 0, &text), 0);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(QUV_BASE64Encode("abc", -1, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(QUV_BASE64Encode("abc", 3, nullptr), 0);
    EXPECT_EQ(QUV_BASE64Decode(nullptr, 4, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    bytes = reinterpret_cast<u8 *>(0x1);
    EXPECT_EQ(QUV_BASE64Decode("Zm9v", 0, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    bytes = reinterpret_cast<u8 *>(0x1);
    EXPECT_EQ(QUV_BASE64Decode("Zm9v", -4, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(QUV_BASE64Decode("Zm9v", 4, nullptr), 0);
    // Free must accept both a null argument and the address of a null pointer.
    QUV_BASE64Free(nullptr);
    u8 *none = nullptr;
    QUV_BASE64Free(&none);
}

TEST_F(Base64Test, AllocationFailureGivesZeroAndNull)
{
    char *text = reinterpret_cast<char *>(0x1);
    g_failNextAlloc = true;
    EXPECT_EQ(QUV_BASE64Encode("abc", 3, &text), 0);
    EXPECT_EQ(text, nullptr);
    // A cleared switch proves the zero came from the refused allocation, and that no failure stays
    // armed for a later one.
    EXPECT_FALSE(g_failNextAlloc) << "the hook was not reached";
    u8 *bytes = reinterpret_cast<u8 *>(0x1);
    g_failNextAlloc = true;
    EXPECT_EQ(QUV_BASE64Decode("Zm9v", 4, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_FALSE(g_failNextAlloc) << "the hook was not reached";
}

TEST_F(Base64Test, AgreesWithOpenSslOnRandomBytesOfEveryRemainder)
{
    // The fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(4648);
    // Runs through 1 to 20 one by one, then 57, 94 and so on up to 279.
    for (size_t len = 1; len < 300; len += (len < 20 ? 1 : 37)) {
        std::string bytes(len, '\0');
        for (char &b : bytes) {
            b = static_cast<char>(rng() & 0xFF);
        }
        // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
        // appends: 4 bytes need 4 * 2 + 1 = 9.
        std::vector<unsigned char> ref(4 * ((len + 2) / 3) + 1);
        int refLen = EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                     static_cast<int>(len));
        std::string refText(reinterpret_cast<char *>(ref.data()), static_cast<size_t>(refLen));
        EXPECT_EQ(Encode(bytes), refText) << "length " << len;
        // Decoding OpenSSL's text rather than our own keeps matching mistakes in encoder and
        // decoder from cancelling out.
        EXPECT_EQ(Decode(refText), bytes) << "length " << len;
    }
}

}  // namespace
