// SVC up-stream layer: open, update, close, RTCP in, capture binding.
#include "rtc_video_upstream.h"

#include <cstring>

#include "media_global.h"
#include "rtc_video_error.h"

// Runs one SVC layer: an encoder fed by a capture, paired with a decoder that takes the peer's
// RTCP about that layer. Opening stores the parameters, creates and configures the encoder, binds
// it to the capture, then adds the decoder, sets the SSRC and starts both. Updating changes the
// stored values and sends them to the encoder again; closing stops, disconnects and deletes. The
// layer owns encoder and decoder but only borrows the capture. The null state of these pointers
// tells the methods what is open, so they are reset together.
u32 CRTCVideoUpStream::s_uiKeyFrameInterval = 10;
// Shared by all layers, like the key frame interval, and read on each SetEncoderParams call. A new
// value therefore reaches an open layer at its next update.
u32 CRTCVideoUpStream::s_uiMTUValue = 1500;

namespace {
constexpr u32 kFirInterval = 1000;
constexpr u32 kArqValue = 500;
}  // namespace

CRTCVideoUpStream::CRTCVideoUpStream()
    : m_uiSsrc(0),
      m_uiWidth(0),
      m_uiHeight(0),
      m_uiFrameRate(0),
      m_uiRtcpRefused(0),
      m_uiRtcpInput(0),
      m_bHardEncoder(0),
      m_uiCodecFlag(0),
      m_uiPayloadType(109),
      m_uiFirInterval(kFirInterval),
      m_uiRtpSeqExt(1),
      m_uiArqValue(kArqValue),
      m_uiHarqId(1),
      m_pEncoder(nullptr),
      m_pDecoder(nullptr),
      m_pCapture(nullptr),
      m_bCaptureConnect(0),
      m_uiPN(0),
      m_uiLastSendRoc(0)
{
    memset(&m_stResSet, 0, sizeof(m_stResSet));
}

// Frees the objects only, since their destructors make no engine call. An open layer must go
// through SVCCloseUpStream first so that its engine channels are deleted.
CRTCVideoUpStream::~CRTCVideoUpStream()
{
    delete m_pEncoder;
    delete m_pDecoder;
}

// Returns the layer to its unopened state. Codec flag, payload type, HARQ id and hardware flag are
// left alone because SetBasicParams overwrites them at the next open.
void CRTCVideoUpStream::SVCClearUpStream()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "SVCClearUpStream Ssrc(%d)", m_uiSsrc.load());
    m_uiSsrc = 0;
    m_uiWidth = 0;
    m_uiHeight = 0;
    m_uiFrameRate = 0;
    m_uiFirInterval = kFirInterval;
    m_uiRtpSeqExt = 1;
    m_uiArqValue = kArqValue;
    // Only forgets the pointers. Callers delete the objects first; otherwise the last reference to
    // them would be lost here.
    m_pEncoder = nullptr;
    m_pDecoder = nullptr;
    m_pCapture = nullptr;
    m_bCaptureConnect = 0;
    m_uiPN = 0;
    memset(&m_stResSet, 0, sizeof(m_stResSet));
}

void CRTCVideoUpStream::SetBasicParams(const tagRTCVUpStreamBasicParams &p)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "trace in ssrc(%d)", p.uiSsrc);
    m_uiSsrc = p.uiSsrc;
    m_uiWidth = p.uiWidth;
    m_uiHeight = p.uiHeight;
    m_uiFrameRate = p.uiFrameRate;
    m_stResSet = p.stResSet;
    u32 rows = p.stResSet.ulDataRateNum < STRATEGY_MAX_RATE_ROW_NUM ? p.stResSet.ulDataRateNum
                                                                      : STRATEGY_MAX_RATE_ROW_NUM;
    for (u32 i = 0; i < rows; ++i) {
        m_stResSet.astDataRate[i] = p.stResSet.astDataRate[i];
    }
    m_bHardEncoder = p.bHardEncoder;
    m_uiPN = p.uiPN;
    m_pCapture = p.pCapture;
    m_uiCodecFlag = p.uiCodecFlag;
    m_uiPayloadType = p.uiPayloadType;
    m_uiHarqId = p.uiHarqId;
    m_uiRtpSeqExt = p.uiRtpSeqExt;
}

u32 CRTCVideoUpStream::SVCOpenUpStream(const tagRTCVUpStreamBasicParams &p, u64 user, PFN_ZEB_V_PKT_CB pktCb,
                                       PFN_ZEB_V_UNSENT_CB unsentCb)
{
    SetBasicParams(p);
    return OpenSvcSingleLocalVideo(user, pktCb, unsentCb);
}

// Undoes a half-finished open. The encoder leaves the capture while its handle still exists, then
// each engine channel is deleted, and its object last, because the handle lives in the object.
void CRTCVideoUpStream::DropChannels()
{
    // The engine channels go with their objects: nothing may stay behind.
    if (m_pCapture != nullptr && m_bCaptureConnect != 0 && m_pEncoder != nullptr) {
        (void)m_pCapture->DisconnectEncoder(m_pEncoder->GetHandle());
    }
    if (m_pEncoder != nullptr) {
        // A null handle means the engine channel is already gone, as after a refused Start, so
        // there is nothing left to delete.
        if (m_pEncoder->GetHandle() != nullptr) {
            (void)m_pEncoder->Delete();
        }
        delete m_pEncoder;
    }
    if (m_pDecoder != nullptr) {
        if (m_pDecoder->GetHandle() != nullptr) {
            (void)m_pDecoder->Delete();
        }
        delete m_pDecoder;
    }
    m_pEncoder = nullptr;
    m_pDecoder = nullptr;
    m_bCaptureConnect = 0;
}

// Failing to create the encoder, its callbacks or the decoder undoes the whole open and clears the
// layer. Refusals from most other setters, and from the two Start calls, do not change the result;
// IsStarted on each channel tells whether it really runs.
u32 CRTCVideoUpStream::OpenSvcSingleLocalVideo(u64 user, PFN_ZEB_V_PKT_CB pktCb, PFN_ZEB_V_UNSENT_CB unsentCb)
{
    const u32 ssrc = m_uiSsrc;
    MEDIA_LOG(MEDIA_LOG_INFO, "ssrc(%u)", ssrc);
    bool failed = false;
    if (m_pEncoder == nullptr) {
        m_pEncoder = CRTCVideoEncoder::CreateEncoder(ZEB_V_CHANNEL_MEDIA);
        if (m_pEncoder == nullptr) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Create failed");
            failed = true;
        } else if (m_pEncoder->SetEncoderCallBack(user, pktCb, unsentCb) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>SetEncoderCallBack failed");
            failed = true;
        }
    }
    if (!failed) {
        (void)SetEncoderParams();
        (void)m_pEncoder->SetFecParams();
        (void)m_pEncoder->SetEncoder264Params();
        _ZEB_V_PRE_PROCESS_PARAMS pre{{0, 0, 2}};
        (void)m_pEncoder->SetPreProcessParams(pre);
        // A layer may open without a capture. It then only logs here, and UpdateCapture can bind
        // one later.
        if (m_pCapture != nullptr && m_bCaptureConnect == 0) {
            u32 r = m_pCapture->ConnectEncoder(m_pEncoder->GetHandle());
            if (r == 0) {
                m_bCaptureConnect = 1;
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Capture_Connect ok ssrc(%d) hCapture(%p) hEncoder(%p)", ssrc,
                          m_pCapture->GetCaptureHandle(), m_pEncoder->GetHandle());
            } else {
                MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Connect(capture,encoder):ret(%d)", r);
            }
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>no capture to connect, or connected already: ssrc(%d)", ssrc);
        }
        (void)m_pEncoder->SetChrParams();
    }
    if (failed) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>OpenSvcSingleLocalVideo:Open fail");
        DropChannels();
        SVCClearUpStream();
        return RTCV_UP_PART_FAILED;
    }
    m_pDecoder = CRTCVideoDecoder::CreateDecoder(ZEB_V_CHANNEL_RECEIVER);
    if (m_pDecoder == nullptr) {
        // Undone whole: the encoder leaves the capture and the engine.
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Decoder_Create:failed");
        DropChannels();
        SVCClearUpStream();
        return RTCV_UP_PART_FAILED;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Decoder_Create ok! ssrc(%d) hDecoder(%p)", ssrc, m_pDecoder->GetHandle());
    (void)m_pEncoder->ConnectDecoder(m_pDecoder->GetHandle());
    u32 r = m_pEncoder->SetRtcpParams(1);
    if (r != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>EncoderSetRtcpParams:ret(%d) ssrc(%d)", r, ssrc);
    }
    (void)m_pEncoder->SetArsParams(m_stResSet);
    (void)m_pDecoder->SetArqParams(m_uiArqValue);
    if (m_uiRtpSeqExt != 0) {
        u32 n = ZEB_SrtpGetLastSendSn(ssrc);
        // Continues after the last number SRTP sent for this SSRC. SRTP builds its packet index
        // from the sequence number, so a reopened layer should not repeat earlier ones. A result
        // above 65535 is no valid sequence number, and the engine's own start is then kept.
        if (n <= 65535) {
            // A last number of 4711 gives 4712, and 65535 wraps to 0.
            u16 seq = static_cast<u16>((n + 1) & 0xFFFF);
            r = m_pEncoder->SetHighExtAttribute(ZEB_V_ENCODER_RTP_SEQ_EXT, &seq, sizeof(seq));
            if (r != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetHighExtAttribute(ZEB_V_ENCODER_RTP_SEQ_EXT):ret(%d)",
                          r);
            }
        }
    }
    _ZEB_V_SSRC_PARAMS s{0, ssrc, ssrc};
    // Set before Start, so the channel begins with the same SSRC whose sequence was looked up
    // above.
    r = m_pEncoder->SetLocalSSRC(&s);
    if (r != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_SetLocalSSRC ret(%d)", r);
        return RTCV_UP_PART_FAILED;  // stays allocated and unstarted until closed
    }
    (void)m_pEncoder->SetFirResponseInterval(m_uiFirInterval);
    (void)m_pEncoder->Start();
    (void)m_pDecoder->Start();
    MEDIA_LOG(MEDIA_LOG_INFO, "trace out ssrc(%d)", ssrc);
    return 0;
}

// Builds a fresh record from the stored values, for opening as well as updating. pResSet points at
// the member; the encoder reads it during the call and does not keep the pointer.
u32 CRTCVideoUpStream::SetEncoderParams()
{
    if (m_pEncoder == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SetEncoderParams m_pEncode is null");
        return RTCV_UP_PART_FAILED;
    }
    _RTC_VIDEO_ENCODER_PARAMS p{};
    p.uiWidth = m_uiWidth;
    p.uiHeight = m_uiHeight;
    p.pResSet = &m_stResSet;
    p.fFrameRate = static_cast<float>(m_uiFrameRate);
    p.uiPayloadType = m_uiPayloadType;
    p.uiKeyFrameInterval = s_uiKeyFrameInterval;
    p.uiMTU = s_uiMTUValue;
    p.uiHarqId = m_uiHarqId;
    p.uiCodecFlag = m_uiCodecFlag;
    p.bHardEncoder = m_bHardEncoder;
    p.uiWord1 = 1;
    p.uiPN = m_uiPN;
    p.uiWord2 = 1;
    p.uiWord3 = 1;
    return m_pEncoder->SetEncoderParams(p);
}

// Compares size and row count only. A set with the same width, height and three rows but new
// bitrates or frame rates returns false.
bool CRTCVideoUpStream::IsChanged(const tagMEDIA_S_SVC_RESOLUTION_SET &set) const
{
    return set.usWidth != m_uiWidth || set.usHeight != m_uiHeight || set.ulDataRateNum != m_stResSet.ulDataRateNum;
}

// Zero means "keep the current value", so a record with only uiWidth 640 changes the width alone.
// It follows that hardware encoding can be switched on here but not off. The resolution set is
// replaced as a whole, and only when it carries an SSRC.
void CRTCVideoUpStream::SetUpStreamModifiedParams(const tagRTCV_UP_STREAM_MODIFIED_PARAMS &p)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "SSRC:%d Params: bHardEncoder:%d stResSet.uiSsrc:%d H:%d W:%d PN:%d", m_uiSsrc.load(),
              p.bHardEncoder, p.stResSet.ulSsrc, p.uiHeight, p.uiWidth, p.uiPN);
    if (p.bHardEncoder != 0) {
        m_bHardEncoder = p.bHardEncoder;
    }
    if (p.stResSet.ulSsrc != 0) {
        memset(&m_stResSet, 0, sizeof(m_stResSet));
        m_stResSet = p.stResSet;
        u32 rows = p.stResSet.ulDataRateNum < STRATEGY_MAX_RATE_ROW_NUM ? p.stResSet.ulDataRateNum
                                                                          : STRATEGY_MAX_RATE_ROW_NUM;
        for (u32 i = 0; i < rows; ++i) {
            m_stResSet.astDataRate[i] = p.stResSet.astDataRate[i];
        }
    }
    if (p.uiHeight != 0) {
        m_uiHeight = p.uiHeight;
    }
    if (p.uiWidth != 0) {
        m_uiWidth = p.uiWidth;
    }
    if (p.uiPN != 0) {
        m_uiPN = p.uiPN;
    }
}

// The result is a flag, not an error code: 1 when the encoder took the new adaptation limits, 0
// when there is no encoder or it refused them. The new values are stored first in either case.
u32 CRTCVideoUpStream::SVCUpdateUpStream(const tagRTCV_UP_STREAM_MODIFIED_PARAMS &p)
{
    SetUpStreamModifiedParams(p);
    (void)SetEncoderParams();
    if (m_pEncoder == nullptr) {
        return 0;
    }
    u32 r = m_pEncoder->SetArsParams(m_stResSet);
    if (r != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>EncoderSetArsParams:iResult(%d) ssrc(%u)", r, m_uiSsrc.load());
        return 0;
    }
    return 1;
}

// The decoder stops first, which ends feedback into the encoder. The encoder then stops and is
// detached from decoder and capture before its channel is deleted. Failures along the way are
// logged without ending the close, so the objects are freed and the layer is cleared regardless.
void CRTCVideoUpStream::SVCCloseUpStream()
{
    // Copied because SVCClearUpStream zeroes the member before the last log line needs it.
    const u32 ssrc = m_uiSsrc;
    MEDIA_LOG(MEDIA_LOG_INFO, "trace in ssrc(%d)", ssrc);
    if (m_pDecoder != nullptr) {
        (void)m_pDecoder->Stop();
    }
    if (m_pEncoder != nullptr) {
        (void)m_pEncoder->Stop();
        u32 r = ZEB_V_Encoder_Disconnect(m_pEncoder->GetHandle());
        if (r == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_Disconnect ok ssrc(%d)", ssrc);
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Encoder_Disconnect ret(%d)", r);
        }
        if (m_pCapture != nullptr) {
            r = m_pCapture->DisconnectEncoder(m_pEncoder->GetHandle());
            if (r == 0) {
                m_bCaptureConnect = 0;
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Capture_Disconnect ok ssrc(%d)", ssrc);
            } else {
                MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Disconnect(capture,encoder) ret(%d)", r);
            }
        }
        if (m_pEncoder->GetHandle() != nullptr) {
            (void)m_pEncoder->Delete();
        }
    }
    // Comes after the encoder was disconnected, so the decoder is no longer its feedback partner
    // when it goes.
    if (m_pDecoder != nullptr && m_pDecoder->GetHandle() != nullptr) {
        (void)m_pDecoder->Delete();
    }
    delete m_pEncoder;
    delete m_pDecoder;
    m_pEncoder = nullptr;
    m_pDecoder = nullptr;
    SVCClearUpStream();
    MEDIA_LOG(MEDIA_LOG_INFO, "trace out ssrc(%d)", ssrc);
}

// The limit enters through the decoder because that is the channel connected to the encoder for
// feedback. A layer without a decoder returns RTCV_UP_PART_FAILED.
u32 CRTCVideoUpStream::SetUpStreamTmmbr(u32 kbps)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "SetUpStreamTmmbr ssrc(%d) tmmbr:%d", m_uiSsrc.load(), kbps);
    if (m_pDecoder == nullptr) {
        return RTCV_UP_PART_FAILED;
    }
    return m_pDecoder->SetAssignedTMMBR(kbps);
}

u32 CRTCVideoUpStream::RecvRtcpPacket(const _RTCP_PACKET *packet)
{
    CRTCVideoDecoder *dec = m_pDecoder;
    if (packet == nullptr || dec == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>RecvRtcpPacket pRtcpPacket is null");
        return RTCV_UP_PART_FAILED;
    }
    if (dec->IsStarted() != 0) {
        u32 before = m_uiRtcpInput++;
        // before holds the count ahead of this packet, so the log shows packets 1, 801, 1601 and
        // so on.
        if (before % 800 == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "svc_rtcp_decode input packet, ssrc:%u, count:%u", m_uiSsrc.load(), before + 1);
        }
        // The stated length is capped at the buffer size so the engine is not told to read past
        // it. A length of 0 passes here and is refused by InputPacket.
        u32 len = packet->usLength < sizeof(packet->aucData) ? packet->usLength : sizeof(packet->aucData);
        return dec->InputPacket(packet->aucData, static_cast<s32>(len), 1);
    }
    // Packets arriving while the decoder is not started are dropped, not queued. They have their
    // own counter, logged at 1, 201, 401 and so on.
    u32 before = m_uiRtcpRefused++;
    if (before % 200 == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "ssrc(%u), len(%u), count:(%u), not start", m_uiSsrc.load(), packet->usLength,
                  before + 1);
    }
    return RTCV_UP_PART_FAILED;
}

// A capture binds, null unbinds. Calls that do not fit the current state return 0 and change
// nothing: passing capture B while A is bound keeps A, so switching takes a call with null first
// and then one with B.
u32 CRTCVideoUpStream::UpdateCapture(CRTCVideoCapture *capture)
{
    if (capture != nullptr) {
        if (m_pCapture != nullptr || m_bCaptureConnect != 0 || m_pEncoder == nullptr) {
            return 0;
        }
        m_pCapture = capture;
        u32 r = capture->ConnectEncoder(m_pEncoder->GetHandle());
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_V_Capture_Connect(capture,encoder):ret(%d)", r);
            return r;
        }
        m_bCaptureConnect = 1;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Capture_Connect ok ssrc(%d) hCapture(%p) hEncoder(%p)", m_uiSsrc.load(),
                  capture->GetCaptureHandle(), m_pEncoder->GetHandle());
        return 0;
    }
    if (m_pCapture == nullptr || m_bCaptureConnect == 0 || m_pEncoder == nullptr) {
        return 0;
    }
    u32 r = m_pCapture->DisconnectEncoder(m_pEncoder->GetHandle());
    if (r == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "CaptureDisconnect ok ssrc(%d) hCapture(%p) hEncoder(%p)", m_uiSsrc.load(),
                  m_pCapture->GetCaptureHandle(), m_pEncoder->GetHandle());
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>CaptureDisconnect(capture,encoder):ret(%d)", r);
    }
    // Forgotten even when the engine refused the disconnect, so the layer no longer uses this
    // capture and can take a new one; the refusal still reaches the caller through r.
    m_pCapture = nullptr;
    m_bCaptureConnect = 0;
    return r;
}
