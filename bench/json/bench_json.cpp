// Parse and print of signalling texts and a 1 MB document, RtcJson against
// cJSON; Base64 against OpenSSL's block functions.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quv_base64.h"
#include "rtc_json.h"
#include "yol_os.h"

namespace {

// Builds one participant record as JSON, with each field derived from i so that the texts are the
// same on every run. User(7) gives userId "user-0007", role 1 (7 % 3), audio ssrc 1007 and video
// ssrcs 2007 to 2010. The ranges of neighbours overlap, so the ssrcs are not unique across a list.
std::string User(int i)
{
    char buf[512];
    snprintf(buf, sizeof(buf),
             "{\"userId\":\"user-%04d\",\"userName\":\"Participant %d\",\"role\":%d,\"joinTime\":%lld,"
             "\"audio\":{\"ssrc\":%u,\"mute\":false},\"video\":{\"ssrc\":[%u,%u,%u,%u],\"width\":1280,"
             "\"height\":720,\"fps\":30.0},\"device\":\"desktop\",\"online\":true}",
             i, i, i % 3, 1700000000000LL + i, 1000u + i, 2000u + i, 2001u + i, 2002u + i, 2003u + i);
    return buf;
}

// Assembles a join reply from a fixed head, four computed video layers and three users, to stand
// for a small, deeply nested signalling text.
std::string JoinResponse()
{
    std::string s =
        "{\"type\":\"RESPONSE\",\"seq\":3,\"code\":0,\"msg\":\"success\",\"roomId\":\"room-123456\","
        "\"sessionId\":\"5f2c1d0e9a8b7c6d\",\"serverTime\":1700000000123,\"heartbeat\":25,"
        "\"sdp\":{\"version\":2,\"bundle\":false,"
        "\"audio\":{\"ip\":\"203.0.113.10\",\"port\":40000,\"rtcpPort\":40001,\"bw\":64.0,"
        "\"codecs\":[{\"pt\":111,\"name\":\"opus\",\"rate\":48000,\"channels\":2,\"fmtp\":\"minptime=10;useinbandfec=1\"},"
        "{\"pt\":0,\"name\":\"PCMU\",\"rate\":8000,\"channels\":1}],"
        "\"ssrc\":{\"start\":10000,\"count\":5},"
        "\"crypto\":[{\"tag\":1,\"suite\":\"AES_CM_128_HMAC_SHA1_80\",\"key\":\"d2hhdCBhIHNlY3JldCBrZXkgbWF0ZXJpYWw=\"}]},"
        "\"video\":{\"ip\":\"203.0.113.10\",\"port\":40002,\"rtcpPort\":40003,\"bw\":2500.0,"
        "\"codecs\":[{\"pt\":96,\"name\":\"H264\",\"rate\":90000,\"fmtp\":\"profile-level-id=42e01f;packetization-mode=1\"}],"
        "\"layers\":[";
    const int widths[] = {1280, 640, 320, 160};
    // Each layer follows from its index: layer 0 is 1280x720 at 30 fps and 1500 kbps, layer 3 is
    // 160x90 at 15 fps and 187 kbps (1500 >> 3, rounded down), with ssrc 20003.
    for (int i = 0; i < 4; i++) {
        char buf[256];
        snprintf(buf, sizeof(buf), "%s{\"id\":%d,\"width\":%d,\"height\":%d,\"fps\":%d.0,\"kbps\":%d,\"ssrc\":%d}",
                 i ? "," : "", i, widths[i], widths[i] * 9 / 16, 30 - i * 5, 1500 >> i, 20000 + i);
        s += buf;
    }
    s += "],\"ssrc\":{\"start\":20000,\"count\":24},"
         "\"crypto\":[{\"tag\":1,\"suite\":\"AES_CM_128_HMAC_SHA1_80\",\"key\":\"YW5vdGhlciBzZWNyZXQga2V5IG1hdGVyaWFs\"}]}},"
         "\"users\":[";
    for (int i = 0; i < 3; i++) {
        // The comma goes before every record but the first, which keeps the array valid JSON
        // without trimming a trailing one.
        s += (i ? "," : "") + User(i);
    }
    s += "]}";
    return s;
}

std::string UserList(int n)
{
    std::string s = "{\"type\":\"NOTIFY\",\"event\":\"userList\",\"roomId\":\"room-123456\",\"users\":[";
    for (int i = 0; i < n; i++) {
        s += (i ? "," : "") + User(i);
    }
    return s + "]}";
}

std::string Megabyte()
{
    std::string s = "{\"type\":\"stats\",\"batches\":[";
    // The size is tested before each append, so the text ends just past 1048576 bytes, by less
    // than one record plus the closing brackets.
    for (int i = 0; s.size() < (1u << 20); i++) {
        s += (i ? "," : "") + User(i);
    }
    return s + "]}";
}

// Returns one of the three shared inputs; which must be 0 to 2. The first call builds all three,
// and the benchmarks make that call before their timed loop, so the building is not measured. The
// references stay good until the program exits.
const std::string &Text(int which)
{
    static const std::string texts[] = {JoinResponse(), UserList(50), Megabyte()};
    return texts[which];
}

// Same order as the texts in Text(), since one index picks both the label and the input.
const char *const kNames[] = {"join_response", "user_list_50", "document_1MB"};

// Call it after the timed loop, when state.iterations() holds the full count. The byte rate is
// based on the length of the source text, also for the print benchmarks, so formatted output does
// not count for more although its added white space makes it longer.
void SetLabel(benchmark::State &state, int which)
{
    state.SetLabel(kNames[which]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Text(which).size()));
}

// Times a parse together with the release of its tree. Freeing inside the loop keeps memory flat
// over many iterations, and the cJSON twin does the same, so the two figures compare.
void BM_Parse_RtcJson(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string &t = Text(which);
    for (auto _ : state) {
        RtcJson *j = RtcJsonParse(t.c_str());
        benchmark::DoNotOptimize(j);
        RtcJsonFreeItem(j);
    }
    SetLabel(state, which);
}

void BM_Parse_cJSON(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string &t = Text(which);
    for (auto _ : state) {
        cJSON *j = cJSON_Parse(t.c_str());
        benchmark::DoNotOptimize(j);
        cJSON_Delete(j);
    }
    SetLabel(state, which);
}

// Fmt picks indented or compact output at compile time. The tree is parsed once outside the loop,
// so only printing and freeing the printed text are timed.
template <bool Fmt>
void BM_Print_RtcJson(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    RtcJson *j = RtcJsonParse(Text(which).c_str());
    for (auto _ : state) {
        char *out = Fmt ? RtcJsonPrint(j) : RtcJsonPrintNoFmt(j);
        benchmark::DoNotOptimize(out);
        // The printed text goes back through QOPA_MemFreeD, while the tree has its own release
        // call below.
        QOPA_MemFreeD(out);
    }
    RtcJsonFreeItem(j);
    SetLabel(state, which);
}

template <bool Fmt>
void BM_Print_cJSON(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    cJSON *j = cJSON_Parse(Text(which).c_str());
    for (auto _ : state) {
        char *out = Fmt ? cJSON_Print(j) : cJSON_PrintUnformatted(j);
        benchmark::DoNotOptimize(out);
        // cJSON_free matches the allocator that cJSON printed with, even if its hooks were
        // replaced.
        cJSON_free(out);
    }
    cJSON_Delete(j);
    SetLabel(state, which);
}

// DenseRange includes both ends, so each benchmark runs for texts 0, 1 and 2.
BENCHMARK(BM_Parse_RtcJson)->DenseRange(0, 2);
BENCHMARK(BM_Parse_cJSON)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Print_RtcJson, true)->Name("BM_PrintFmt_RtcJson")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Print_cJSON, true)->Name("BM_PrintFmt_cJSON")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Print_RtcJson, false)->Name("BM_PrintCompact_RtcJson")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Print_cJSON, false)->Name("BM_PrintCompact_cJSON")->DenseRange(0, 2);

// ---- Base64: a 30-byte SRTP master key and salt, 4 KB, 1 MB ----

std::vector<unsigned char> Bytes(size_t n)
{
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; i++) {
        // The cast keeps the low eight bits: 7, 138, then 13 (269 - 256). As 131 is odd, all 256
        // byte values occur before the pattern repeats.
        b[i] = static_cast<unsigned char>(i * 131u + 7u);
    }
    return b;
}

// The codec hands back its own buffer through text, so its allocation and release are part of the
// time. The rate counts raw input bytes, not characters written.
void BM_Base64Encode_Quv(benchmark::State &state)
{
    const std::vector<unsigned char> in = Bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char *text = nullptr;
        benchmark::DoNotOptimize(QUV_BASE64Encode(in.data(), static_cast<s32>(in.size()), &text));
        QUV_BASE64Free(&text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Encode_OpenSSL(benchmark::State &state)
{
    const std::vector<unsigned char> in = Bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // allocate like the codec does, for a like-for-like comparison
        unsigned char *out = static_cast<unsigned char *>(OPENSSL_malloc(4 * ((in.size() + 2) / 3) + 1));
        benchmark::DoNotOptimize(EVP_EncodeBlock(out, in.data(), static_cast<int>(in.size())));
        OPENSSL_free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Prepares decoder input with OpenSSL, so both decoders read identical text. The string holds
// exactly the encoded characters, 40 for 30 bytes; the NUL that EVP_EncodeBlock adds lands on the
// string's own terminator.
std::string Encoded(size_t n)
{
    const std::vector<unsigned char> in = Bytes(n);
    std::string out(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), in.data(), static_cast<int>(n));
    return out;
}

void BM_Base64Decode_Quv(benchmark::State &state)
{
    const std::string text = Encoded(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        u8 *bytes = nullptr;
        benchmark::DoNotOptimize(QUV_BASE64Decode(text.data(), static_cast<s32>(text.size()), &bytes));
        QUV_BASE64Free(&bytes);
    }
    // Counts decoded bytes, not characters read, so decode and encode rates share a unit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode_OpenSSL(benchmark::State &state)
{
    const std::string text = Encoded(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // EVP_DecodeBlock writes three bytes for every four characters and does not drop those
        // that stand for padding. For 4096 bytes the text has 5464 characters and the output takes
        // 4098 bytes, so the buffer is sized from the text.
        unsigned char *out = static_cast<unsigned char *>(OPENSSL_malloc(text.size() / 4 * 3 + 1));
        benchmark::DoNotOptimize(EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(text.data()),
                                                 static_cast<int>(text.size())));
        OPENSSL_free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 30 divides by three and encodes without padding; 4096 and 1048576 each leave one byte over and
// end in two padding characters.
BENCHMARK(BM_Base64Encode_Quv)->Arg(30)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(30)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_Quv)->Arg(30)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(30)->Arg(4096)->Arg(1 << 20);

}  // namespace
