// Layout of the boundary records as both compilers see it, and the edge
// records the media library must accept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zeb_media_types.h"

extern "C" {
size_t RecordFactCountC(void);
const char *RecordFactNameC(size_t i);
size_t RecordFactValueC(size_t i);
}

namespace {

struct Fact {
    const char *name;
    size_t value;
};

#define FACT(expr) {#expr, (expr)}

const Fact kCxxFacts[] = {
    FACT(sizeof(_MediaInit)),
    FACT(sizeof(tagMEDIA_STREAM_PARAMS)),
    FACT(offsetof(tagMEDIA_STREAM_PARAMS, u.stAudio.uiSsrcFirst)),
    FACT(offsetof(tagMEDIA_STREAM_PARAMS, u.stVideo.uiSsrcLast)),
    FACT(offsetof(_tagMediaFullLogInfo, pfnLogFunc)),
    FACT(sizeof(tagMEDIA_S_UP_STREAM_INFO)),
    FACT(sizeof(tagMEDIA_S_DOWN_STREAM_INFO)),
    FACT(sizeof(_AudioCaps)),
    FACT(offsetof(_AudioCapsInfo, pstCodecs)),
    FACT(offsetof(_VideoCaps, uiMask)),
    FACT(offsetof(_VideoCapsInfo, stResolution)),
    FACT(sizeof(_AUDIO_DOTDATA_STATISTICS)),
    FACT(sizeof(_VIDEO_DOTDATA_STATISTICS)),
    FACT(offsetof(_tagRtcMediaCallBackParams, uiDataLen)),
};

const size_t kExpected[] = {40, 856, 204, 852, 288, 328, 1160, 600, 208, 560, 32, 224, 1400, 16};

TEST(MediaRecords, CAndCxxAgreeOnEveryCheckedLayout)
{
    const size_t n = sizeof(kCxxFacts) / sizeof(kCxxFacts[0]);
    ASSERT_EQ(n, RecordFactCountC());
    ASSERT_EQ(n, sizeof(kExpected) / sizeof(kExpected[0]));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_STREQ(kCxxFacts[i].name, RecordFactNameC(i));
        EXPECT_EQ(kExpected[i], kCxxFacts[i].value) << kCxxFacts[i].name;
        EXPECT_EQ(kCxxFacts[i].value, RecordFactValueC(i)) << kCxxFacts[i].name;
    }
}

// The bytes a peer library writes at the documented offsets land in the
// named fields: the records are read from raw buffers on the other side.
TEST(MediaRecords, RawBytesAtDocumentedOffsetsReachTheFields)
{
    unsigned char raw[sizeof(tagMEDIA_STREAM_PARAMS)] = {};
    auto put32 = [](unsigned char *buf, size_t off, u32 v) { std::memcpy(buf + off, &v, 4); };
    put32(raw, 0, 1);
    put32(raw, 12, 2048);
    put32(raw, 24 + 68, 30);    // send key length
    put32(raw, 104 + 76, 7);    // receive MKI value
    put32(raw, 764, 0x10003);   // decoder count, low 16 bits used
    put32(raw, 848, 5000);
    put32(raw, 852, 5003);
    tagMEDIA_STREAM_PARAMS p;
    std::memcpy(&p, raw, sizeof(p));
    EXPECT_EQ(1u, p.uiMediaType);
    EXPECT_EQ(2048u, p.uiBandwidth);
    EXPECT_EQ(30u, p.stSrtp.stSend.uiKeyLen);
    EXPECT_EQ(7u, p.stSrtp.stRecv.uiMkiValue);
    EXPECT_EQ(3u, p.u.stVideo.uiDecoderCount & 0xFFFFu);
    EXPECT_EQ(5000u, p.u.stVideo.uiSsrcFirst);
    EXPECT_EQ(5003u, p.u.stVideo.uiSsrcLast);

    unsigned char wnd[sizeof(tagMEDIA_S_DOWN_STREAM_INFO)] = {};
    put32(wnd, 0, 2);
    put32(wnd, 8 + 48 + 8, 0xABCD);  // second window's SSRC
    put32(wnd, 8 + 48 + 40, 1);      // its mirror type
    tagMEDIA_S_DOWN_STREAM_INFO d;
    std::memcpy(&d, wnd, sizeof(d));
    EXPECT_EQ(2u, d.uiCount);
    EXPECT_EQ(0xABCDu, d.astWnd[1].uiSsrc);
    EXPECT_EQ(1u, d.astWnd[1].uiMirrorType);
}

TEST(MediaRecords, RequestTagOf128CharactersFitsWithItsTerminator)
{
    tagMEDIA_S_UP_STREAM_INFO info = {};
    std::string tag(128, 'w');
    std::memcpy(info.acRequestTag, tag.c_str(), tag.size() + 1);
    EXPECT_EQ(128u, std::strlen(info.acRequestTag));
    EXPECT_EQ(0, info.acRequestTag[128]);
    EXPECT_EQ(132u, offsetof(tagMEDIA_S_UP_STREAM_INFO, uiCount));
}

}  // namespace
