// Helpers of the audio suites: engine start, open parameters, packets.
#ifndef AUDIO_TEST_UTIL_H
#define AUDIO_TEST_UTIL_H

#include <cstring>
#include <vector>

#include "rtc_audio.h"

namespace mediatest {

// Starts the engine with logs in logDir, cut to fit if too long. The result comes from asking
// EngineLoaded after the load.
inline bool LoadAudioEngine(const char *logDir = "")
{
    tagRTC_AUDIO_INITPARAMS a = {};
    a.iLogLevel = 2;
    a.uiLogSizeKB = 1024;
    snprintf(a.acLogDir, sizeof(a.acLogDir), "%s", logDir);
    CRTCAudio::RTCLoadAudio(&a);
    return CRTCAudio::EngineLoaded();
}

// Opus 16 kHz, 20 ms, SRTP suite 1 both ways, SSRCs 1000 to 1003.
inline tagMEDIA_STREAM_PARAMS AudioParams()
{
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    p.uiSrtpOn = 1;
    p.uiBandwidth = 30000;
    p.stSrtp.stSend.uiCryptoSuite = 1;
    p.stSrtp.stSend.uiKeyLen = 30;
    std::memset(p.stSrtp.stSend.aucMasterKey, 0xA5, 30);
    // Copied once the send half is complete, so both directions share one key.
    p.stSrtp.stRecv = p.stSrtp.stSend;
    p.u.stAudio.uiCodec = 14;
    p.u.stAudio.uiPayloadType = 111;
    p.u.stAudio.uiSampleRate = 16;
    p.u.stAudio.uiChannels = 1;
    p.u.stAudio.uiSsrcFirst = 1000;
    p.u.stAudio.uiSsrcLast = 1003;
    return p;
}

// A length below 12 is raised to the size of the RTP header. Only version 2 and the SSRC are set,
// highest byte first, so 1000 becomes 0, 0, 3, 0xE8.
inline std::vector<char> Rtp(u32 ssrc, size_t len)
{
    std::vector<char> pkt(len < 12 ? 12 : len, 0);
    pkt[0] = char(0x80);
    pkt[8] = char(ssrc >> 24);
    pkt[9] = char(ssrc >> 16);
    pkt[10] = char(ssrc >> 8);
    pkt[11] = char(ssrc);
    return pkt;
}

// An empty receiver report from ssrc.
inline std::vector<char> Rtcp(u32 ssrc)
{
    std::vector<char> pkt(8, 0);
    pkt[0] = char(0x80);
    pkt[1] = char(201);
    // RTCP counts its length in 32-bit words minus one, so 8 bytes are 2 words and give 1.
    pkt[3] = 1;
    pkt[4] = char(ssrc >> 24);
    pkt[5] = char(ssrc >> 16);
    pkt[6] = char(ssrc >> 8);
    pkt[7] = char(ssrc);
    return pkt;
}

}  // namespace mediatest

#endif
