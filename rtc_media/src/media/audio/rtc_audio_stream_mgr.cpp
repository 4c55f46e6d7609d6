/*
 * Keeps the audio streams of a session in a map from SSRC to stream and applies gains and mutes to
 * their engine channels. An open stores a coder, and an update then hands that coder to the
 * streams it creates, so an open comes first. Received packets are matched to a stream by the SSRC
 * read from their header. m_lock guards the map, the saved caps and the coder;
 * RTCAudioSaveAudioCaps and RTCAudioSetAudioCapsEx take no lock themselves and run while their
 * callers here hold it.
 */
#include "rtc_audio_stream_mgr.h"

#include <cstring>

#include "rtc_audio_downstream.h"
#include "rtc_audio_upstream.h"

// Last scales applied to any channel, shared by every manager in the process. They start at zero,
// which the unmute step in RTCAudioSetAudioCapsEx takes as no output gain to restore.
float CRTCAudioStreamMgr::m_fInGain = 0.0f;
float CRTCAudioStreamMgr::m_fOutGain = 0.0f;

CRTCAudioStreamMgr::CRTCAudioStreamMgr()
    : m_fSavedOutScale(0.0f), m_uiReceiving(0), m_uiUpStreamSsrc(0), m_ulDropped(0)
{
    // The zeroed uiParamMask means that no saved gain or mute is applied until an update or a caps
    // call sets its bits.
    std::memset(&m_stCaps, 0, sizeof(m_stCaps));
    m_stCaps.uiInputGain = 10;  // 1.0 in tenths
    m_stCaps.uiOutputGain = 10;
}

CRTCAudioStreamMgr::~CRTCAudioStreamMgr()
{
    // Engine channels are closed while the streams still exist. After an explicit close the map is
    // empty and this does nothing.
    RTCAudioCloseStream();
}

// Builds the coder before taking a lock, then publishes it twice: in the static slot under
// s_coderLock and in this manager under m_lock. The two locks are held one after the other, not
// nested. Streams already in the map are not touched; the new coder goes to streams created later.
u32 CRTCAudioStreamMgr::RTCAudioOpenStream(const tagMEDIA_STREAM_PARAMS *params)
{
    std::shared_ptr<CRTCAudioCoder> c = std::make_shared<CRTCAudioCoder>(params);
    {
        MediaLocker g(CRTCAudioStream::s_coderLock);
        CRTCAudioStream::m_pRtcAudioCoder = c;
    }
    MediaLocker lock(m_lock);
    m_pCoder = c;
    return 0;
}

std::shared_ptr<CRTCAudioCoder> CRTCAudioStreamMgr::Coder()
{
    // The returned copy shares ownership, so the coder stays alive for the caller even if another
    // open replaces m_pCoder.
    MediaLocker lock(m_lock);
    return m_pCoder;
}

size_t CRTCAudioStreamMgr::StreamCount()
{
    MediaLocker lock(m_lock);
    return m_mapStreams.size();
}

// Creates the streams that are missing for one direction and leaves existing ones as they are.
// Each new stream is built, put in the map and set up under m_lock, then given the saved caps. A
// direction that is neither up nor down changes nothing and returns 0.
u32 CRTCAudioStreamMgr::RTCAudioUpdateStream(u32 sessionId, u32 direction, const void *list,
                                             PFN_MEDIA_SEND_PKT_CB cb, u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp)
{
    if (direction == MEDIA_STREAM_DIR_UP) {
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {0, 0};
        // A null list leaves both fields zero, which gives an RTCP-only stream with SSRC 0.
        if (list != nullptr) {
            std::memcpy(&up, list, sizeof(up));
        }
        {
            MediaLocker lock(m_lock);
            // Selects the output gain and deselects the input gain for the caps step below,
            // keeping the mute bit: mask 0x5 becomes 0x6. The down branch does the reverse, so 0x6
            // becomes 0x5.
            m_stCaps.uiParamMask = (m_stCaps.uiParamMask & ~0x1u) | 0x2u;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "update up stream, uiStreamSSrc(%d), bRtcpOnly(%d)", static_cast<int>(up.uiSsrc),
                  up.uiSendRtp == 0 ? 1 : 0);
        CRTCAudioStream *s = nullptr;
        {
            MediaLocker lock(m_lock);
            if (m_mapStreams.count(up.uiSsrc) != 0) {
                return 0;  // an existing stream is not changed
            }
            std::unique_ptr<CRTCAudioStream> st(
                new CRTCAudioUpStream(sessionId, up.uiSsrc, cb, m_pCoder, up.uiSendRtp == 0 ? 1u : 0u));
            s = st.get();
            m_mapStreams[up.uiSsrc] = std::move(st);
            // Set up under the guard: no receive reaches a half-made stream.
            s->UpdateStream(srtpOn, srtp);
        }
        // This overload takes m_lock itself, so the guard above ends first.
        RTCAudioSetAudioCaps(up.uiSsrc);
        MediaLocker lock(m_lock);
        // Down streams receive this SSRC when they are constructed, so the up stream should be
        // updated before them; until then they are given 0.
        m_uiUpStreamSsrc = up.uiSsrc;
        return 0;
    }
    if (direction != MEDIA_STREAM_DIR_DOWN) {
        return 0;
    }
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down;
    std::memset(&down, 0, sizeof(down));
    if (list != nullptr) {
        std::memcpy(&down, list, sizeof(down));
    }
    {
        MediaLocker lock(m_lock);
        m_stCaps.uiParamMask = (m_stCaps.uiParamMask | 0x1u) & ~0x2u;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "update down stream, uiStreamNum(%d)", static_cast<int>(down.uiCount));
    // Bounds the loop by the array size; entries beyond the maximum are ignored.
    u32 n = down.uiCount > MEDIA_AUDIO_DOWN_STREAM_MAX ? MEDIA_AUDIO_DOWN_STREAM_MAX : down.uiCount;
    for (u32 i = 0; i < n; ++i) {
        u32 ssrc = down.auiSsrc[i];
        {
            MediaLocker lock(m_lock);
            // Also catches an SSRC listed twice in the same request: the second entry finds the
            // stream made by the first.
            if (m_mapStreams.count(ssrc) != 0) {
                MEDIA_LOG(MEDIA_LOG_INFO, "stream has already exist, uiStreamSSrc(0x%x)", ssrc);
                continue;
            }
            std::unique_ptr<CRTCAudioStream> st(
                new CRTCAudioDownStream(sessionId, ssrc, m_uiUpStreamSsrc, cb, m_pCoder));
            CRTCAudioStream *s = st.get();
            m_mapStreams[ssrc] = std::move(st);
            s->UpdateStream(srtpOn, srtp);
        }
        RTCAudioSetAudioCaps(ssrc);
        MEDIA_LOG(MEDIA_LOG_INFO, "update down stream, uiStreamSSrc(0x%x)", ssrc);
    }
    return 0;
}

// Closes each stream before destroying it, all under m_lock, so no packet is routed to a stream
// that is going away. The coder and saved caps remain, so a later update can create streams
// without another open.
u32 CRTCAudioStreamMgr::RTCAudioCloseStream()
{
    MEDIA_FUNC_TRACE();
    MediaLocker lock(m_lock);
    for (auto &kv : m_mapStreams) {
        kv.second->CloseStream();
        kv.second.reset();
    }
    m_mapStreams.clear();
    return 0;
}

// Reads the big-endian SSRC at byte 8 of an RTP header (12 bytes at least) or the sender SSRC at
// byte 4 of an RTCP header (8 bytes at least). Bytes 12 34 56 78 in hex give 0x12345678. Null or
// short input returns 0.
u32 CRTCAudioStreamMgr::AudioGetSsrc(const char *data, s32 length, u32 rtcp)
{
    if (data == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pucPktBuf is  null ssrc is 0!");
        return 0;
    }
    const u8 *p = reinterpret_cast<const u8 *>(data);
    s32 need = rtcp != 0 ? 8 : 12;
    if (length < need) {
        if (rtcp != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "RTCP uiPktLen(%d) < 8 ssrc is 0", length);
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "RTP uiPktLen(%d) < 12 ssrc is 0", length);
        }
        return 0;
    }
    const u8 *s = p + (rtcp != 0 ? 4 : 8);
    return (static_cast<u32>(s[0]) << 24) | (static_cast<u32>(s[1]) << 16) | (static_cast<u32>(s[2]) << 8) |
           static_cast<u32>(s[3]);
}

void CRTCAudioStreamMgr::RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    if (type != RTC_MEDIA_PKT_AUDIO_RTP && type != RTC_MEDIA_PKT_AUDIO_RTCP) {
        m_ulDropped.fetch_add(1);
        return;
    }
    // Clamped because a length such as 0x80000000 would turn negative in the cast and look like a
    // short packet. The stream still gets the original length.
    s32 len = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<s32>(length);
    u32 rtcp = type == RTC_MEDIA_PKT_AUDIO_RTCP ? 1u : 0u;
    // Tests the same minimum lengths as AudioGetSsrc, since its return of 0 cannot be told from a
    // real SSRC of 0.
    if (data == nullptr || len < (rtcp != 0 ? 8 : 12)) {
        (void)AudioGetSsrc(data, len, rtcp);  // logs the short packet
        m_ulDropped.fetch_add(1);
        return;
    }
    u32 ssrc = AudioGetSsrc(data, len, rtcp);
    // Held through RecvPacket, so a concurrent close cannot destroy the stream while it handles
    // the packet.
    MediaLocker lock(m_lock);
    auto it = m_mapStreams.find(ssrc);
    if (it == m_mapStreams.end()) {
        // Only the stream of its SSRC takes a packet.
        m_ulDropped.fetch_add(1);
        return;
    }
    it->second->RecvPacket(type, data, length);
    m_uiReceiving.store(1);
}

// Lists streams in ascending SSRC order, the order of the map. The array holds five; further
// streams are left out, and unused entries stay zero.
void CRTCAudioStreamMgr::RTCAudioGetAllStreamInfo(tagAllStreamsInfo &info)
{
    std::memset(&info, 0, sizeof(info));
    MediaLocker lock(m_lock);
    u32 k = 0;
    for (auto &kv : m_mapStreams) {
        if (k == 5) {
            break;
        }
        info.astStream[k].uiStreamType = kv.second->StreamType();
        info.astStream[k].uiSsrc = kv.second->Ssrc();
        info.astStream[k].iChannel = kv.second->ChannelId();
        ++k;
    }
    info.ucCount = static_cast<u8>(k);
}

u32 CRTCAudioStreamMgr::RTCAudioIsRtcpOnly()
{
    MediaLocker lock(m_lock);
    for (auto &kv : m_mapStreams) {
        if (kv.second->StreamType() == AUDIO_STREAM_UP && kv.second->IsRtcpOnly() == 1) {
            return 1;
        }
    }
    return 0;
}

// Saves the caps for streams created later, then applies the caller's values to the current ones.
// It stops with an error at the first stream without a channel; the saved caps and the streams
// before it keep their new values.
u32 CRTCAudioStreamMgr::RTCAudioSetAudioCaps(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "null point! pstAudioCaps(0x%x)", 0u);
        return 0xFFFFFFFFu;
    }
    MediaLocker lock(m_lock);
    RTCAudioSaveAudioCaps(caps);
    for (auto &kv : m_mapStreams) {
        if (kv.second->ChannelId() == -1) {
            return 0xFFFFFFFFu;
        }
        RTCAudioSetAudioCapsEx(caps, kv.second->ChannelId());
    }
    return 0;
}

// Merges rather than replaces: a gain or mute is copied when its bit is set, and the others keep
// their earlier values. These copies also need bit 0x2 of uiTopMask, whereas uiParamMask is taken
// over in every case.
void CRTCAudioStreamMgr::RTCAudioSaveAudioCaps(const _AudioCaps *caps)
{
    if ((caps->uiTopMask & 0x2u) != 0) {
        if (caps->uiParamMask & 0x1u) {
            m_stCaps.uiInputGain = caps->uiInputGain;
        }
        if (caps->uiParamMask & 0x2u) {
            m_stCaps.uiOutputGain = caps->uiOutputGain;
        }
        if (caps->uiParamMask & 0x4u) {
            m_stCaps.uiSignalMuteMask = caps->uiSignalMuteMask;
            if (caps->uiSignalMuteMask & 0x1u) {
                m_stCaps.uiMicSignalMute = caps->uiMicSignalMute;
            }
            if (caps->uiSignalMuteMask & 0x2u) {
                m_stCaps.uiSpkSignalMute = caps->uiSpkSignalMute;
            }
        }
    }
    m_stCaps.uiParamMask = caps->uiParamMask;
}

// Replays the saved caps on one channel, which is how a newly created stream gets the session's
// current gains and mutes.
u32 CRTCAudioStreamMgr::RTCAudioSetAudioCaps(u32 ssrc)
{
    MediaLocker lock(m_lock);
    auto it = m_mapStreams.find(ssrc);
    if (it == m_mapStreams.end()) {
        MEDIA_LOG(MEDIA_LOG_ERR, "cannot find ChannelId by SSRC(0x%x)", ssrc);
        return 0xFFFFFFFFu;
    }
    RTCAudioSetAudioCapsEx(&m_stCaps, it->second->ChannelId());
    return 0;
}

// Applies the parts of caps chosen by uiParamMask to one channel. Gains are in tenths, so 15
// becomes a scale of 1.5. The gain steps come before the mute step, so a gain and a speaker mute
// in one call end with the speaker silent and the gain remembered.
void CRTCAudioStreamMgr::RTCAudioSetAudioCapsEx(const _AudioCaps *caps, s32 channel)
{
    if (caps->uiParamMask & 0x1u) {
        float scale = static_cast<float>(caps->uiInputGain) / 10.0f;
        CRTCAudioCommon::ZEBApiCallError(ZEB_SetChannelInputVolumeScale(channel, scale),
                                         "ZEB_SetChannelInputVolumeScale");
        m_fInGain = scale;
    }
    if (caps->uiParamMask & 0x2u) {
        float scale = static_cast<float>(caps->uiOutputGain) / 10.0f;
        CRTCAudioCommon::ZEBApiCallError(ZEB_SetChannelOutputVolumeScale(channel, scale),
                                         "ZEB_SetChannelOutputVolumeScale");
        m_fOutGain = scale;
    }
    if (caps->uiParamMask & 0x4u) {
        // With bit 0x4 set, a microphone bit missing from uiSignalMuteMask counts as unmuted, not
        // as unchanged.
        int mute = ((caps->uiSignalMuteMask & 0x1u) != 0 && caps->uiMicSignalMute != 0) ? 1 : 0;
        CRTCAudioCommon::ZEBApiCallError(ZEB_SetChannelMute(channel, mute), "ZEB_SetChannelMute");
        if ((caps->uiSignalMuteMask & 0x2u) != 0 && caps->uiSpkSignalMute != 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "muting speaker...");
            // Speaker mute is done by setting the output scale to 0.0 without touching m_fOutGain.
            // With a gain of 1.5, muting saves 1.5 and sends 0.0, and unmuting sends 1.5 again.
            m_fSavedOutScale = m_fOutGain;
            CRTCAudioCommon::ZEBApiCallError(ZEB_SetChannelOutputVolumeScale(channel, 0.0f),
                                             "ZEB_SetChannelOutputVolumeScale");
        } else {
            MEDIA_LOG(MEDIA_LOG_INFO, "unmuting speaker...");
            float scale = m_fOutGain != 0.0f ? m_fOutGain : m_fSavedOutScale;
            // Nothing applied and nothing saved: unmute to unity.
            if (scale == 0.0f) {
                scale = 1.0f;
            }
            CRTCAudioCommon::ZEBApiCallError(ZEB_SetChannelOutputVolumeScale(channel, scale),
                                             "ZEB_SetChannelOutputVolumeScale");
        }
    }
}
