// Track texts and the gzip helper of the statistics module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rtc_json.h"
#include "rtc_stats.h"
#include "safestr.h"
#include "yol_os.h"

namespace {

// Checks the track text builders, the gzip helper and the message names against exact expected
// texts. A test fills a zeroed track record, hands it to a builder and passes the heap text it
// gets back to Take, which copies and frees it, so the expectations work on plain strings. The
// gzip case compresses and unpacks a text and then tries data that cannot fit the output.
void FillHeader(tagRtcTrackHeader *h, u32 eventId)
{
    strcpy(h->ctime, "2026-12-19T06:00:00+00:00");
    strcpy(h->uuid, "abcdefghijklmnopqr000001");
    strcpy(h->domain, "svc.test");
    strcpy(h->appId, "app");
    strcpy(h->roomId, "room-1");
    strcpy(h->userId, "user-1");
    strcpy(h->version, RTC_TRACK_VERSION);
    h->eventId = eventId;
}

// Takes over the builder's heap text: the copy is made before the block is freed. A null text
// becomes an empty string, so a failed builder shows as a failed comparison.
std::string Take(char *text)
{
    std::string s = text != nullptr ? text : "";
    QOPA_MemFreeD(text);
    return s;
}

TEST(StatsJson, HeadOrderAndJoinMembers)
{
    tagRtcTrackJoinRoom t{};
    FillHeader(&t.header, RTC_TRACK_EVENT_JOIN_ROOM);
    strcpy(t.localaddr, "127.0.0.1");
    strcpy(t.useragent, "ua");
    t.role = 2;
    std::string s = Take(rtcStatsAdaptJsonJoinRoom(&t));
    // With start position 0, rfind can match only at the beginning, so a result of 0 pins the
    // member order from the first brace to the last. Fields left zero by t{} appear as empty
    // strings.
    EXPECT_EQ(s.rfind("{\"ctime\":\"2026-12-19T06:00:00+00:00\",\"uuid\":\"abcdefghijklmnopqr000001\",\"domain\":"
                      "\"svc.test\",\"appId\":\"app\",\"roomId\":\"room-1\",\"userId\":\"user-1\",\"version\":\"1.0.2\","
                      "\"eventId\":1,\"localaddr\":\"127.0.0.1\",\"remoteaddr\":\"\",\"start\":\"\",\"accessNet\":\"\","
                      "\"carrier\":\"\",\"platform\":\"\",\"useragent\":\"ua\",\"role\":2}",
                      0),
              0u)
        << s;
}

TEST(StatsJson, ValueEdgesTable)
{
    tagRtcTrackLeaveRoom leave{};
    FillHeader(&leave.header, RTC_TRACK_EVENT_LEAVE_ROOM);
    leave.reason = -1;
    // The largest u32 is expected in the text as -1, its signed 32-bit reading.
    leave.elapsed = 0xFFFFFFFFu;
    tagRtcTrackAudioEncStats enc{};
    FillHeader(&enc.header, RTC_TRACK_EVENT_AUDIO_ENC);
    enc.count = 7;  // more than the record holds: read as 1
    enc.entries[0].volumeScale = 2.0f;
    // Above 4294967296, so a value cut to 32 bits would print as 705032704 instead.
    enc.entries[0].sendBytes = 5000000000ull;
    tagRtcTrackVideoEncStats venc{};
    FillHeader(&venc.header, RTC_TRACK_EVENT_VIDEO_ENC);
    struct Case { std::string text; const char *want; } cases[] = {
        {Take(rtcStatsAdaptJsonLeaveRoom(&leave)), "\"reason\":-1,\"elapsed\":-1}"},
        {Take(rtcStatsAdaptJsonAudioEncDotdata(&enc)), "\"srcChanInputVolumeSacle\":2.0,"},
        {Take(rtcStatsAdaptJsonAudioEncDotdata(&enc)), "\"sendBytes\":5000000000}]"},
        {Take(rtcStatsAdaptJsonVideoEncDotdata(&venc)), "\"streams\":[]}"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(c.text.find(c.want), std::string::npos) << c.text;
    }
    EXPECT_EQ(rtcStatsAdaptJsonLeaveRoom(nullptr), nullptr);
    EXPECT_EQ(rtcStatsAdaptJsonVideoDecDotdata(nullptr), nullptr);
}

TEST(StatsJson, VideoReceiveSixteenStreamsOfNineMembers)
{
    tagRtcTrackVideoDecStats t{};
    FillHeader(&t.header, RTC_TRACK_EVENT_VIDEO_DEC);
    t.count = 16;
    for (u32 i = 0; i < 16; ++i) {
        snprintf(t.entries[i].ssrcUserId, sizeof(t.entries[i].ssrcUserId), "%u-%s", 1000 + i, std::string(120, 'u').c_str());
        // Each stream gets its own number, so the search for 15 below can match only the last one.
        t.entries[i].decodeOver200msCount = i;
    }
    std::string s = Take(rtcStatsAdaptJsonVideoDecDotdata(&t));
    EXPECT_LE(s.size(), 61437u);
    RtcJson *root = RtcJsonParse(s.c_str());
    // A text cut short would not parse, so this also shows that sixteen full streams fit.
    ASSERT_NE(root, nullptr) << s;
    RtcJson *streams = RtcJsonGetObjectItem(root, "streams");
    ASSERT_NE(streams, nullptr);
    ASSERT_EQ(RtcJsonGetArraySize(streams), 16);
    for (s32 i = 0; i < 16; ++i) {
        EXPECT_EQ(RtcJsonGetArraySize(RtcJsonGetArrayItem(streams, i)), 9);
    }
    EXPECT_NE(s.find("\"buffered\":15,"), std::string::npos);
    RtcJsonFreeItem(root);
}

TEST(StatsGzip, RoundTripAndFullOutput)
{
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "{\"track\":" + std::to_string(i) + "},";
    }
    std::vector<u8> out(15360);
    // In: the room in the output buffer. Out: the bytes written.
    u32 outLen = (u32)out.size();
    ASSERT_EQ(rtcStatsGzipCompress(reinterpret_cast<const u8 *>(text.data()), (u32)text.size(), out.data(), &outLen), 0u);
    // 0x1f 0x8b are the two bytes that open a gzip stream.
    EXPECT_EQ(out[0], 0x1f);
    EXPECT_EQ(out[1], 0x8b);
    std::vector<u8> back(text.size() + 16);
    u32 backLen = (u32)back.size();
    ASSERT_EQ(rtcStatsGzipDecompress(out.data(), outLen, back.data(), &backLen), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back.data()), backLen), text);
    std::vector<u8> noise(60000);
    ASSERT_EQ(YOL_RandomBytes(noise.data(), noise.size()), 0u);
    // The earlier call overwrote the length. Random bytes do not shrink, so 60000 of them cannot
    // fit 15360 and the call must return 1.
    outLen = 15360;
    EXPECT_EQ(rtcStatsGzipCompress(noise.data(), (u32)noise.size(), out.data(), &outLen), 1u);
}

TEST(StatsMsg, NamesTable)
{
    EXPECT_STREQ(RtcStatsMsgGetString(1), "RTC_STATS_MSG_ADD_TRACK");
    EXPECT_STREQ(RtcStatsMsgGetString(4), "RTC_STATS_MSG_END");
    EXPECT_STREQ(RtcStatsMsgGetString(9), "<unknown_msg>: id:9");
}

}  // namespace
