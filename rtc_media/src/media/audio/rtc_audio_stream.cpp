/*
 * Configures one engine audio channel: its codec, SRTP for each direction, redundancy, and the
 * start of sending and receiving. Codec and redundancy settings come from a CRTCAudioCoder
 * description that streams may share, and some steps write results back into it. SRTP set-up
 * records a refused direction in m_uiSrtpRefused, which StartSend and StartRecv check, so SetSrtp
 * has to run before them. Engine failures are logged, not returned to the caller. No method here
 * assigns m_iChannel, so it must hold a real channel before the engine calls are made.
 */
#include "rtc_audio_stream.h"

#include <cstring>

#include "media_global.h"
#include "safestr.h"

// One slot for the whole process, replaced by OpenStream under s_coderLock. A stream works from
// its own m_pCoder, so replacing this one does not change streams that already exist.
std::shared_ptr<CRTCAudioCoder> CRTCAudioStream::m_pRtcAudioCoder;
MediaMutex CRTCAudioStream::s_coderLock;

// The counter runs through 0 to 500 and a packet is logged when it finds 0, so packets 0, 501 and
// 1002 are logged. The number handed out rises by 500 per logged line (0, 500, 1000), so it is a
// close figure and not an exact packet count. pktNum is left untouched when the result is false.
bool tagAudioPktLog::Tick(u32 &pktNum)
{
    u32 n = uiLogCnt.load(std::memory_order_relaxed);
    bool log = n == 0;
    if (log) {
        pktNum = uiCycle.fetch_add(1, std::memory_order_relaxed) * 500u;
    }
    uiLogCnt.store(n >= 500 ? 0 : n + 1, std::memory_order_relaxed);
    return log;
}

// Makes no engine call. The channel starts at -1, and redundancy mode 2 is the one that lets
// GetRedundantType choose automatic redundancy.
CRTCAudioStream::CRTCAudioStream(u32 type, u32 sessionId, u32 ssrc, PFN_MEDIA_SEND_PKT_CB cb,
                                 std::shared_ptr<CRTCAudioCoder> coder)
    : m_uiStreamType(type), m_uiSessionId(sessionId), m_uiStreamSSrc(ssrc), m_pCallback(cb), m_iChannel(-1),
      m_uiMkiFlag(0), m_uiRedundancyMode(2), m_pCoder(std::move(coder))
{
}

// The description is shared by reference: dropping ours never frees what
// another stream still uses.
CRTCAudioStream::~CRTCAudioStream() {}

void CRTCAudioStream::OpenStream(const tagMEDIA_STREAM_PARAMS *params)
{
    // Built before the lock is taken, so the lock covers only the pointer swap and not the parsing
    // of the parameters.
    std::shared_ptr<CRTCAudioCoder> c = std::make_shared<CRTCAudioCoder>(params);
    MediaLocker g(s_coderLock);
    m_pRtcAudioCoder = c;
}

u32 CRTCAudioStream::RedPayloadType() const
{
    // Gives 0 when the stream has no description, so the trace line can be written without a
    // check.
    return m_pCoder ? m_pCoder->m_ucRedPayloadType : 0u;
}

bool CRTCAudioStream::EngineSendReady(tagAudioPktLog &pktLog, const char *func, int channel, int length,
                                      _ZEB_PACK_TYPE_ENUM kind) const
{
    u32 num = 0;
    // Tick runs for each packet, before the callback check, so the throttle advances even while no
    // callback is set.
    bool log = pktLog.Tick(num);
    if (log) {
        MEDIA_LOG_IN(func, MEDIA_LOG_TRACE,
                     m_uiStreamType == AUDIO_STREAM_UP
                         ? "send up: channel(%d) Ssrc(0x%x) RedPT(%d) pktNum(%d) pktType(%d) uiLen(%d)"
                         : "send down: channel(%d) Ssrc(0x%x) RedPT(%d) pktNum(%d) pktType(%d) uiLen(%d)",
                     channel, m_uiStreamSSrc, static_cast<int>(RedPayloadType()), static_cast<int>(num),
                     static_cast<int>(kind), length);
    }
    if (m_pCallback == nullptr) {
        // The missing callback is reported only on packets the throttle picked; otherwise a stream
        // without a callback would log an error for each packet. The false result is returned
        // every time.
        if (log) {
            MEDIA_LOG_IN(func, MEDIA_LOG_ERR, "pCallback is NULL.");
        }
        return false;
    }
    return true;
}

void CRTCAudioStream::StartSend()
{
    // Bit 0 is the send direction. Starting despite a refusal would send packets without the
    // protection that was asked for.
    if (m_uiSrtpRefused & 1u) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp refused: channel(%d) not sending", m_iChannel);
        return;
    }
    int ret = ZEB_StartSend(m_iChannel);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StartSend ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_StartSend");
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_StartSend error! channel(%d)", m_iChannel);
    }
}

// Receiving takes two engine steps, listening and then playout. A refused receive direction (bit
// 1) skips both, whereas a failed listen is only logged and playout is still tried.
void CRTCAudioStream::StartRecv()
{
    int ret = 0;
    if (m_uiSrtpRefused & 2u) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp refused: channel(%d) not listening", m_iChannel);
        return;
    }
    ret = ZEB_StartListen(m_iChannel);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StartListen ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_StartListen");
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_StartListen error! channel(%d)", m_iChannel);
    }
    ret = ZEB_StartPlayout(m_iChannel);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_StartPlayout ok. channel(%d)", m_iChannel);
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_StartPlayout");
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_StartPlayout error! channel(%d)", m_iChannel);
    }
}

// Finds the engine's entry for the described codec, overlays the negotiated values and applies the
// result as send codec or receive payload type. Both encoder steps act alike apart from one log
// text; DECODER_DOWN takes the other branch. Nothing is returned, so a caller learns of a failure
// only from the log.
void CRTCAudioStream::SetupCodec(CodecStep step)
{
    CRTCAudioCoder *coder = m_pCoder.get();
    if (coder == nullptr) {
        // Only the decoder step reports a missing description; the encoder steps return silently.
        if (step == DECODER_DOWN) {
            MEDIA_LOG(MEDIA_LOG_ERR, "m_pDecoder is null.");
        }
        return;
    }
    bool encoder = step != DECODER_DOWN;
    // Done for Opus encoders only, before the send codec is set further down.
    if (encoder && coder->m_uiCodecType == AUDIO_CODEC_TYPE_OPUS) {
        CRTCAudioCommon::ZEBApiCallError(ZEB_SetRTPTimeStampFormat(m_iChannel, 0), "ZEB_SetRTPTimeStampFormat");
    }
    _ZEB_CODEC_PARAMS_STRU codec;
    _ZEB_ENCODE_MODE_STRU mode;
    std::memset(&codec, 0, sizeof(codec));
    std::memset(&mode, 0, sizeof(mode));
    int num = ZEB_GetNofCodecs();
    if (num < 0) {
        // The engine stays as it is: a failed query never stops it.
        CRTCAudioCommon::ZEBApiCallError(num, "ZEB_GetNofCodecs");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_GetNofCodecs error! ret(%d)", num);
        // With a count of 0 the search below is skipped, and the codec is built from the
        // description alone.
        num = 0;
    } else if (step == DECODER_DOWN) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetNofCodecs success, codec num(%d)", num);
    }
    if (step == ENCODER_UP) {
        MEDIA_LOG(MEDIA_LOG_INFO, "GetDefaultDeCodecInfo: name:%s codec number(%d)", coder->m_acName, num);
    } else if (step == ENCODER_DOWN) {
        MEDIA_LOG(MEDIA_LOG_INFO, "GetDefaultDeCodecInfo: name:%s  codec number(%d)", coder->m_acName, num);
    } else {
        MEDIA_LOG(MEDIA_LOG_INFO, "GetDefaultEnCodecInfo: name:%s codec number(%d)", coder->m_acName, num);
    }
    bool found = false;
    // The test for an empty name matters because strstr finds an empty string in any text, so the
    // first engine codec would be taken as a match.
    for (int i = 0; i < num && coder->m_acName[0] != '\0'; ++i) {
        _ZEB_CODEC_PARAMS_STRU c;
        _ZEB_ENCODE_MODE_STRU m;
        std::memset(&c, 0, sizeof(c));
        std::memset(&m, 0, sizeof(m));
        // An index the engine cannot describe is skipped, and the search goes on with the next
        // one.
        if (ZEB_GetCodecInfor(i, &c, &m) != 0) {
            continue;
        }
        // strstr needs a terminated string, so the last byte is forced to zero whatever the engine
        // wrote.
        c.cCodecName[sizeof(c.cCodecName) - 1] = '\0';
        // This is a case-sensitive substring match and the first hit wins. A short name can
        // therefore match a longer engine name, and the engine's own order decides between several
        // candidates.
        if (std::strstr(c.cCodecName, coder->m_acName) != nullptr) {
            codec = c;
            mode = m;
            found = true;
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetCodecInfor for (%s) at index[%d]!", coder->m_acName, i);
            break;
        }
    }
    // Not finding the codec does not end the set-up: codec and mode stay zeroed and the fields
    // below are still filled from the description.
    if (!found) {
        if (encoder) {
            MEDIA_LOG(MEDIA_LOG_ERR, "GetDefaultDeCodecInfo: Failed! No info for (%s)", coder->m_acName);
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "GetDefaultEnCodecInfo: Failed! No info for (%s)", coder->m_acName);
        }
    }
    (void)strncpy_s(codec.cCodecName, sizeof(codec.cCodecName), coder->m_acName, 29);
    // The description's values replace those of the engine's entry. Fields not assigned here keep
    // what the entry held, or zero if none was found.
    codec.iPayloadType = static_cast<s32>(coder->m_uiPayloadType);
    codec.iSampleFreq = static_cast<s32>(coder->m_uiSampleRate);
    codec.iRate = static_cast<s32>(coder->m_uiBitrate);
    codec.iChannels = 1;
    codec.eComplexity = 0;
    codec.cFecFlag = 0;
    // Receives the codec by pointer, so it has to run before the codec is logged and given to the
    // engine.
    CRTCAudioCoder::GetCodecPacketSize(static_cast<s32>(coder->m_uiCodecType), coder->m_uiPacketTime,
                                       coder->m_uiSampleRate, &codec);
    // Both formats take the same seven arguments in the same order; a change to one must be made
    // to the other and to the call below.
    const char *fmt = encoder ? "EnCoder CodecName:%s,PayloadType:%d,SampleFreq:%d,Channels:%d,Rate:%d,"
                                "PacketSize:%d,Complexity:%d"
                              : "DeCoder CodecName:%s,PayloadType:%d,SampleFreq:%d,Channels:%d,Rate:%d,"
                                "PacketSize:%d,Complexity:%d";
    MEDIA_LOG(MEDIA_LOG_INFO, fmt, codec.cCodecName, codec.iPayloadType, codec.iSampleFreq, codec.iChannels,
              codec.iRate, codec.iPacketSize, codec.eComplexity);
    if (encoder) {
        MEDIA_LOG(MEDIA_LOG_INFO, "stEncodeMode.iVadFlag : %d stEncodeMode.iHpfFlag : %d", mode.iVadFlag,
                  mode.iHpfFlag);
        int ret = ZEB_SetSendCodec(m_iChannel, &codec, &mode);
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSendCodec");
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSendCodec channel(%d) ret(%d)", m_iChannel, ret);
    } else {
        MEDIA_LOG(MEDIA_LOG_INFO, "stDecodeMode.iVadFlag : %d stDecodeMode.iHpfFlag : %d", mode.iVadFlag,
                  mode.iHpfFlag);
        // The receive side takes only the codec; the mode found above is just logged for it.
        int ret = ZEB_SetRecvPayloadType(m_iChannel, &codec);
        if (ret == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetRecvPayloadType channel(%d) ret(%d)", m_iChannel, ret);
        } else {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetRecvPayloadType");
            MEDIA_LOG(MEDIA_LOG_ERR, "err ZEB_SetRecvPayloadType:%d", ret);
        }
    }
    // Written to the shared description, so other streams holding it see the value too. It is
    // stored even if the engine rejected the codec.
    coder->m_uiChannels = static_cast<u32>(codec.iChannels);
}

// Only the value 1 enables SRTP; any other value disables both directions. Each direction is set
// up on its own, so a refused send side does not stop the receive side from being tried. Refusal
// bits are only ever added in this class, so a later call does not lift an earlier refusal.
void CRTCAudioStream::SetSrtp(u32 srtpOn, const _MEDIA_V_SRTP_PARAM *srtp)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "set srtp, bEnableSrtp(%d), channel(%d)", static_cast<int>(srtpOn), m_iChannel);
    if (srtpOn == 1) {
        EnableSrtp(srtp, 1);
        EnableSrtp(srtp, 0);
    } else {
        DisableSrtp(1);
        DisableSrtp(0);
    }
}

// Direction 1 is send, anything else is receive. Each check that fails sets the direction's
// refusal bit before returning, which is what keeps StartSend or StartRecv from running it. A new
// early return must do the same.
void CRTCAudioStream::EnableSrtp(const _MEDIA_V_SRTP_PARAM *srtp, u32 direction)
{
    u32 bit = direction == 1 ? 1u : 2u;
    if (srtp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstSrtpParams is null!");
        m_uiSrtpRefused |= bit;
        return;
    }
    const _MEDIA_ZEB_V_SRTP_PARAMS &p = direction == 1 ? srtp->stSend : srtp->stRecv;
    const tagAudioSrtpSuite *suite = nullptr;
    for (const tagAudioSrtpSuite &s : g_AudioSrtpParamsSuite) {
        if (s.uiSuite == p.uiCryptoSuite) {
            suite = &s;
        }
    }
    // An unknown suite is refused instead of being replaced by a default, so a direction cannot
    // run with weaker protection than was requested.
    if (suite == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp suite(%u) refused, channel(%d)", p.uiCryptoSuite, m_iChannel);
        m_uiSrtpRefused |= bit;
        return;
    }
    // Keeps the memcpy below from reading past the end of aucMasterKey.
    if (p.uiKeyLen > sizeof(p.aucMasterKey)) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp key length(%u) refused, channel(%d)", p.uiKeyLen, m_iChannel);
        m_uiSrtpRefused |= bit;
        return;
    }
    // An MKI is one byte on the wire; a longer one is refused, not cut.
    if (p.uiMkiLen > 1) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp mki length(%u) refused, channel(%d)", p.uiMkiLen, m_iChannel);
        m_uiSrtpRefused |= bit;
        return;
    }
    _ZEB_SRTP_POLICY_STRU *policy =
        static_cast<_ZEB_SRTP_POLICY_STRU *>(QOPA_MemMallocSetNull(sizeof(_ZEB_SRTP_POLICY_STRU)));
    if (policy == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "srtp policy alloc failed");
        m_uiSrtpRefused |= bit;
        return;
    }
    policy->uiCipherType = suite->uiCipherType;
    policy->uiKeyLen = p.uiKeyLen;
    policy->uiAuthType = suite->uiAuthType;
    policy->uiAuthKeyLen = suite->uiAuthKeyLen;
    policy->uiRtpTagLen = suite->uiTagLen;
    policy->uiRtcpTagLen = suite->uiTagLen;
    // The mask adds 2 when the suite has a cipher and 1 when its authentication type is 3. A suite
    // with both gives 3, a cipher alone gives 2, and neither gives 0. RTP and RTCP get the same
    // mask.
    u32 services = (suite->uiCipherType != 0 ? 2u : 0u) + (suite->uiAuthType == 3 ? 1u : 0u);
    policy->uiRtpServices = services;
    policy->uiRtcpServices = services;
    std::memcpy(policy->aucKey, p.aucMasterKey, p.uiKeyLen);
    // Each direction's MKI comes from its own record.
    _ZEB_SRTP_MKI_STRU mki;
    std::memset(&mki, 0, sizeof(mki));
    // Length and value must both be non-zero: a length of 1 with value 0 counts as no MKI.
    if (p.uiMkiLen != 0 && p.uiMkiValue != 0) {
        m_uiMkiFlag |= bit;
        mki.uiMkiLen = p.uiMkiLen;
        mki.ucMkiValue = static_cast<u8>(p.uiMkiValue);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_EnableSRTPSend channel(%d) uiMkiValue(%d)", m_iChannel,
                  static_cast<int>(p.uiMkiValue));
    }
    // Pairs each direction's engine functions with their names, so the code below is written once
    // and the log names the function that was really called.
    struct SrtpCalls {
        int (*enable)(int, const _ZEB_SRTP_POLICY_STRU *);
        const char *enableName;
        int (*enableMki)(int, const _ZEB_SRTP_MKI_STRU *);
        const char *mkiName;
    };
    static const SrtpCalls kSend = {ZEB_EnableSRTPSend, "ZEB_EnableSRTPSend", ZEB_EnableSRTPSendMKI,
                                    "ZEB_EnableSRTPSendMKI"};
    static const SrtpCalls kRecv = {ZEB_EnableSRTPReceive, "ZEB_EnableSRTPReceive", ZEB_EnableSRTPRecvMKI,
                                    "ZEB_EnableSRTPRecvMKI"};
    const SrtpCalls &c = direction == 1 ? kSend : kRecv;
    int ret = c.enable(m_iChannel, policy);
    CRTCAudioCommon::ZEBApiCallError(ret, c.enableName);
    MEDIA_LOG(MEDIA_LOG_INFO, "%s channel(%d) ret(%d)", c.enableName, m_iChannel, ret);
    // The MKI is set only once the policy has been accepted. ret is reused, so a failure of either
    // call reaches the refusal check below.
    if (ret == 0 && (m_uiMkiFlag & bit)) {
        ret = c.enableMki(m_iChannel, &mki);
        CRTCAudioCommon::ZEBApiCallError(ret, c.mkiName);
        MEDIA_LOG(MEDIA_LOG_INFO, "%s channel(%d) ret(%d)", c.mkiName, m_iChannel, ret);
    }
    if (ret != 0) {
        m_uiSrtpRefused |= bit;
    }
    // The policy holds a copy of the master key. No path returns between the allocation and this
    // call; an early return added there would leak both.
    QOPA_MemFreeZeroD(policy);
}

// Takes the same direction values as EnableSrtp. The MKI is switched off only where the flag shows
// one was set, and results are logged without affecting the refusal bits.
void CRTCAudioStream::DisableSrtp(u32 direction)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "disable srtp begin.");
    if (direction == 1) {
        int ret = ZEB_DisableSRTPSend(m_iChannel);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DisableSRTPSend channel(%d) ret(%d)", m_iChannel, ret);
        if (m_uiMkiFlag & 1u) {
            ret = ZEB_DisableSRTPSendMKI(m_iChannel);
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DisableSRTPSendMKI channel(%d) ret(%d)", m_iChannel, ret);
        }
    } else {
        int ret = ZEB_DisableSRTPReceive(m_iChannel);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DisableSRTPReceive channel(%d) ret(%d)", m_iChannel, ret);
        if (m_uiMkiFlag & 2u) {
            ret = ZEB_DisableSRTPRecvMKI(m_iChannel);
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DisableSRTPRecvMKI channel(%d) ret(%d)", m_iChannel, ret);
        }
    }
}

// The order of the tests decides. Opus with the switch at 0 is disabled even if its RED type is
// 127. Opus with the switch on and RED type 100 is manual; with RED type 0 in mode 2 it is
// automatic. Another codec with RED type 0 ends up disabled. The description must not be null,
// which SetRedundantInfo checks first.
u32 CRTCAudioStream::GetRedundantType(const CRTCAudioCoder *coder) const
{
    // Opus sends plain packets of the negotiated payload type unless the
    // description switches redundancy on.
    if (coder->m_uiCodecType == AUDIO_CODEC_TYPE_OPUS && (m_uiRedundancyMode == 1 || m_uiRedundancyMode == 2) &&
        coder->m_uiRedSwitch == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "redundantType AUDIO_DISABLE_REDUNDANT");
        return AUDIO_DISABLE_REDUNDANT;
    }
    // 96 to 127 is the dynamic RTP payload range, so a value outside it means no usable RED type
    // was negotiated.
    if (coder->m_ucRedPayloadType >= 96 && coder->m_ucRedPayloadType <= 127) {
        MEDIA_LOG(MEDIA_LOG_INFO, "redundantType AUDIO_MANUAL_REDUNDANT");
        return AUDIO_MANUAL_REDUNDANT;
    }
    if (coder->m_uiCodecType == AUDIO_CODEC_TYPE_OPUS && m_uiRedundancyMode == 2) {
        MEDIA_LOG(MEDIA_LOG_INFO, "redundantType AUDIO_AUTO_REDUNDANT");
        return AUDIO_AUTO_REDUNDANT;
    }
    return AUDIO_DISABLE_REDUNDANT;
}

void CRTCAudioStream::SetRedundantInfo(CRTCAudioCoder *coder)
{
    if (coder == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pAudioCoder is null.");
        return;
    }
    // A disabled result makes no engine call, so whatever redundancy the channel already has stays
    // as it is.
    u32 type = GetRedundantType(coder);
    if (type == AUDIO_MANUAL_REDUNDANT) {
        SetManualRedundantInfo(coder);
    } else if (type == AUDIO_AUTO_REDUNDANT) {
        SetAutoRedundantInfo(coder);
    }
}

namespace {
// Changes only the words tied to the sample rate. At 16000 words 4 and 5 keep the values read from
// the engine, and at a rate not listed all words do.
void NetAteByRate(u32 rate, _ZEB_NETATE_PARAMS_STRU &p)
{
    if (rate == 16000) {
        p.auiWord[1] = 30000;
        p.auiWord[2] = 10000;
        p.auiWord[3] = 120000;
    } else if (rate == 24000) {
        p.auiWord[1] = 31000;
        p.auiWord[2] = 22000;
        p.auiWord[3] = 160000;
        p.auiWord[4] = 1440;
        p.auiWord[5] = 480;
    } else if (rate == 48000) {
        p.auiWord[1] = 64000;
        p.auiWord[2] = 32000;
        p.auiWord[3] = 280000;
        p.auiWord[4] = 2880;
        p.auiWord[5] = 960;
    }
}
}  // namespace

void CRTCAudioStream::SetManualRedundantInfo(CRTCAudioCoder *coder)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "---ZEB_SetRedundancyPT, iChannel(%d), RedPT(%d)", m_iChannel,
              static_cast<int>(coder->m_ucRedPayloadType));
    // Whatever type was negotiated, 127 is used from here on. The line above logs the old value
    // first; afterwards RedPayloadType reports 127 for each stream sharing this description.
    coder->m_ucRedPayloadType = 127;
    int ret = ZEB_SetRedundancyPT(m_iChannel, 127);
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetRedundancyPT");
        MEDIA_LOG(MEDIA_LOG_ERR, "err ZEB_SetRedundancyPT res(%d)", ret);
        // The parameters are not touched if the engine refuses the payload type.
        return;
    }
    _ZEB_NETATE_PARAMS_STRU p;
    std::memset(&p, 0, sizeof(p));
    // The current parameters are read first, so the words not assigned below go back to the engine
    // unchanged.
    ret = ZEB_GetNetATEParams(m_iChannel, &p);
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetNetATEParams");
        MEDIA_LOG(MEDIA_LOG_ERR, "---ZEB_GetNetATEParams Failed!");
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "---ZEB_SetNetATEParams, channel(%d), RedLevel(%d)", m_iChannel,
              static_cast<int>(coder->m_uiRedLevel));
    // Word 0 is what separates the two modes: 0 here, 1 in SetAutoRedundantInfo. Word 6 is set
    // only in this method.
    p.auiWord[0] = 0;
    p.auiWord[6] = 3;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetNetATEParams to use default netATE params");
    NetAteByRate(coder->m_uiSampleRate, p);
    ret = ZEB_SetNetATEParams(m_iChannel, &p);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "---ZEB_SetNetATEParams Success!");
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetNetATEParams");
        MEDIA_LOG(MEDIA_LOG_ERR, "---ZEB_SetNetATEParams Failed!");
    }
}

void CRTCAudioStream::SetAutoRedundantInfo(CRTCAudioCoder *coder)
{
    // When called through SetRedundantInfo the switch is already non-zero, since GetRedundantType
    // returns disabled for Opus in mode 2 with the switch at 0. The test matters only for direct
    // callers, who can skip the payload type and still set the parameters.
    if (coder->m_uiRedSwitch != 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "---ZEB_SetRedundancyPT, iChannel(%d), ucRedundancyPT(%d)", m_iChannel,
                  static_cast<int>(coder->m_ucRedPayloadType));
        // Passes the description's RED type as it stands, unlike the manual path, which replaces
        // it with 127.
        int ret = ZEB_SetRedundancyPT(m_iChannel, coder->m_ucRedPayloadType);
        if (ret != 0) {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetRedundancyPT");
            MEDIA_LOG(MEDIA_LOG_ERR, "err ZEB_SetRedundancyPT res(%d)", ret);
            return;
        }
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "codec: payloadType(%d), RedPT(%d) channel(%d)",
              static_cast<int>(coder->m_uiPayloadType), static_cast<int>(coder->m_ucRedPayloadType), m_iChannel);
    _ZEB_NETATE_PARAMS_STRU p;
    std::memset(&p, 0, sizeof(p));
    int ret = ZEB_GetNetATEParams(m_iChannel, &p);
    // Without the current values there is no base to modify, and writing back the zeroed struct
    // would wipe the engine's other words.
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetNetATEParams");
        MEDIA_LOG(MEDIA_LOG_ERR, "---ZEB_GetNetATEParams Failed!");
        return;
    }
    p.auiWord[0] = 1;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetNetATEParams to use default netATE params");
    // Uses the same rate table as the manual path, so the two differ only in words 0 and 6 and in
    // the payload type.
    NetAteByRate(coder->m_uiSampleRate, p);
    ret = ZEB_SetNetATEParams(m_iChannel, &p);
    if (ret == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "---ZEB_SetNetATEParams Success!");
    } else {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetNetATEParams");
        MEDIA_LOG(MEDIA_LOG_ERR, "---ZEB_SetNetATEParams Failed!");
    }
}
