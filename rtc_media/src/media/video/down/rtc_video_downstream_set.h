// The session's 24 down-stream slots following the host's window list, and
// the video receive path: SRTP/SRTCP removal, routing by SSRC to the
// down-stream decoders and the up-stream layers, and the RTCP split.
#ifndef RTC_VIDEO_DOWNSTREAM_SET_H
#define RTC_VIDEO_DOWNSTREAM_SET_H

#include <atomic>

#include "CVZebMulti.h"
#include "rtc_video_downstream.h"
#include "zeb_media_types.h"

#define RTCV_MAX_DOWN_STREAM_NUM 24u
#define RTCV_RTCP_SPLIT_MAX 20u
// Working copy of a received packet (SRTP is removed in it, never in the caller's buffer).
#define RTCV_RECV_PKT_MAX 2048u
// srtp_unprotect's authentication failure.
#define RTCV_SRTP_AUTH_FAIL 7u

class IRTCVideoDownStreamOwner {
public:
    virtual MediaMutex &DownStreamLock() = 0;  // the session lock
    // The negotiated receive codec table (at most 18 entries); returns the count.
    virtual u16 DownStreamDecoders(u16 *payloadTypes, u16 *protocols, u16 max) = 0;
    virtual u32 MainUpStreamSsrc() = 0;
    virtual u32 SrtpRecvOn() = 0;
    // RTCP of one SSRC: true when an up-stream layer holds the SSRC (it got the packet).
    virtual bool LayerRecvRtcp(const _RTCP_PACKET &packet) = 0;
    virtual void HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info) = 0;
    virtual void HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &info) = 0;
    // The receiver encoder's RTCP and the engine messages of a down-stream.
    virtual s32 DownStreamRtcpSend(CRTCVideoDownStream *ds, s32 kind, u8 *data, u32 length, s32 extra) = 0;
    virtual void DownStreamEngineMsg(CRTCVideoDownStream *ds, _ZEB_V_MSG_TYPE type, void *data) = 0;

protected:
    ~IRTCVideoDownStreamOwner() = default;
};

class CRTCVideoDownStreamSet {
public:
    explicit CRTCVideoDownStreamSet(IRTCVideoDownStreamOwner &owner);
    ~CRTCVideoDownStreamSet();
    CRTCVideoDownStreamSet(const CRTCVideoDownStreamSet &) = delete;
    CRTCVideoDownStreamSet &operator=(const CRTCVideoDownStreamSet &) = delete;

    // On the main video thread. The list's views are the caller's; every
    // retain the caller took for the hop is given back by the caller.
    u32 UpdateDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list);
    void RemoveAll();
    u32 IsExistInSvcDownStream(u32 ssrc, u32 *index) const;
    static u32 IsExistInWindows(u32 ssrc, const tagMEDIA_S_DOWN_STREAM_INFO *list);
    // 0 and the first slot holding the SSRC, or 1.
    u32 GetStreamIndex(u32 ssrc, u32 *index) const;
    // Receivers of the down-streams report as this SSRC (the largest layer's).
    void UpdateEncSsrc(u32 mainSsrc);

    // Receive path, on the socket threads.
    void RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length);
    void VideoSvcDecoderRecvRtpPacket(const u8 *data, u32 length);
    void VideoSvcDecoderRecvRtcpPacket(const u8 *data, u32 length);

    CRTCVideoDownStream *Slot(u32 index) { return index < RTCV_MAX_DOWN_STREAM_NUM ? m_apSlots[index] : nullptr; }
    u32 Count() const;
    u64 NoDownStreamDrops() const { return m_ulNoDownStream.load(); }
    u64 DroppedRtcp() const { return m_ulRtcpDropped.load(); }
    u64 TooLongDrops() const { return m_ulTooLong.load(); }
    u64 SrtcpFailures() const { return m_ulSrtcpFailed.load(); }

    // The engine callbacks of every down-stream (user: the down-stream).
    static void DownStreamPacketCallback(u64 user, s32 kind, u8 *data, u32 length, s32 extra);
    static void DownStreamMsgCallback(u64 user, _ZEB_V_MSG_TYPE type, void *data);

private:
    IRTCVideoDownStreamOwner &m_owner;
    CRTCVideoDownStream *m_apSlots[RTCV_MAX_DOWN_STREAM_NUM];
    std::atomic<u64> m_ulNoDownStream;
    std::atomic<u64> m_ulRtcpDropped;
    std::atomic<u64> m_ulRtcpNoStream;
    std::atomic<u64> m_ulTooLong;
    std::atomic<u64> m_ulSrtcpFailed;
};

// The SSRC bytes of a packet as they lie (bytes 4-7 of RTCP, 8-11 of RTP), or 0.
u32 VideoGetSsrc(const u8 *pkt, u32 length, u32 isRtcp);

#endif
