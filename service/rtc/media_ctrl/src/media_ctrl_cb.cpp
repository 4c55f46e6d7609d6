/* Media control blocks, the media configuration, the local media address and
 * the local media description with its SRTP key. Main service thread only. */
#include <arpa/inet.h>

#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "rtc_media_socket.h"
#include "safestr.h"

// Keeps a fixed table of per-room blocks and the global settings from which a local media
// description is built. MediaCtrlCbInit has to run before a block can be created. Rooms are then
// found by room id or media session id, and MediaCtrlCbGet turns the resulting index into a live
// block. MediaCtrlConfigInit loads the defaults, the setters overwrite parts of them, and
// MediaCtrlConfigGetLocalCap combines them with the media address, a new SRTP key and the ports of
// newly created sockets. The globals have no lock and rely on calls coming from one thread.
tagMediaCtrlCb *g_MediaCtrlCbList = nullptr;
tagMediaCtrlCfg g_mediaCfg;
// Starts with no window and display mode 1, the same state that MediaCtrlConfigInit and
// MediaCtrlClearLocalRender restore.
tagMediaCtrlLocalView g_localView = {nullptr, 1};
// An empty string means that no address is set, and MediaCtrlConfigGetLocalCap then refuses to
// build a description.
char g_MediaIpAddr[MEDIA_CTRL_ADDR_LEN];
u32 g_mediaCtrlSignalTls = 1;


// The pointer leads into the table itself, not to a copy. MediaCtrlCbDestroy zeroes the block
// behind it and MediaCtrlCbUnInit frees it, so look it up again by index rather than keep it.
tagMediaCtrlCb *MediaCtrlCbGet(u32 index)
{
    // The table and range tests must come before the inUse test, which reads the element.
    if (g_MediaCtrlCbList == nullptr || index >= MEDIA_CTRL_CB_NUM || g_MediaCtrlCbList[index].inUse != 1) {
        return nullptr;
    }
    return &g_MediaCtrlCbList[index];
}

u32 MediaCtrlCbInit(void)
{
    // A second call keeps the existing table and fails; allocating again would lose the live
    // blocks and their timers.
    if (g_MediaCtrlCbList != nullptr) {
        RTC_LOG_ERR("g_MediaCtrlCbList is already initiated");
        return MEDIA_CTRL_ERR_FAIL;
    }
    // MediaCtrlCbCreate takes a slot as free when inUse is 0, so the new table has to read as zero
    // from the start.
    g_MediaCtrlCbList =
        static_cast<tagMediaCtrlCb *>(QOPA_MemMallocSetNull(sizeof(tagMediaCtrlCb) * MEDIA_CTRL_CB_NUM));
    if (g_MediaCtrlCbList == nullptr) {
        RTC_LOG_ERR("QOPA_MemMalloc fail !");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    return MEDIA_CTRL_OK;
}

// Can be called without a table and then does nothing. Indexes handed out earlier find no block
// afterwards.
u32 MediaCtrlCbUnInit(void)
{
    if (g_MediaCtrlCbList != nullptr) {
        // Timers are released for each slot, used or not, while the blocks still exist; after the
        // free they could not be reached.
        for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
            MediaCtrlFreeDefaultStreamTimer(&g_MediaCtrlCbList[i]);
        }
        QOPA_MemFreeZeroD(g_MediaCtrlCbList); /* holds SRTP keys */
        // The null pointer makes MediaCtrlCbGet return nullptr and lets MediaCtrlCbInit run again.
        g_MediaCtrlCbList = nullptr;
    }
    return MEDIA_CTRL_OK;
}

// Takes the lowest free slot. It does not look for a block that already has this room id;
// MediaCtrlCbGetAndCreat does that first, so a direct call can give one room two blocks.
u32 MediaCtrlCbCreate(const char *roomId, u32 *index)
{
    if (roomId == nullptr || index == nullptr || g_MediaCtrlCbList == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbCreate input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
        tagMediaCtrlCb *cb = &g_MediaCtrlCbList[i];
        if (cb->inUse != 0) {
            continue;
        }
        // Clears the whole slot so that no key, user id or negotiated state of an earlier room
        // carries over.
        memset(cb, 0, sizeof(*cb));
        cb->inUse = 1;
        // The marker has to be set after the memset. The device code compares the id with it
        // before using the id as a session.
        cb->mediaSessionId = MEDIA_CTRL_NO_SESSION;
        int ret = strcpy_s(cb->roomId, sizeof(cb->roomId), roomId);
        if (ret != EOK) {
            RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
        }
        *index = i;
        RTC_LOG_INFO("MediaCtrlCbGetAndCreat creat cb[%u] success ", i);
        return MEDIA_CTRL_OK;
    }
    RTC_LOG_ERR("MediaCtrlCbCreate cb all used");
    return MEDIA_CTRL_ERR_FAIL;
}

// Linear search with an exact, case-sensitive comparison. On failure *index is left as it was, so
// callers that read it anyway must preset it. Without a table each lookup gives nullptr and the
// result is simply not found.
u32 MediaCtrlCbGetId(const char *roomId, u32 *index)
{
    if (roomId == nullptr || index == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbGetId input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
        const tagMediaCtrlCb *cb = MediaCtrlCbGet(i);
        if (cb != nullptr && strcmp(cb->roomId, roomId) == 0) {
            *index = i;
            return MEDIA_CTRL_OK;
        }
    }
    RTC_LOG_WARN("MediaCtrlCbGetId  room is not exist, room[%s]", roomId);
    return MEDIA_CTRL_ERR_FAIL;
}

// For a new room the search logs its "not exist" warning before the block is created, so that
// warning is normal on a first join.
u32 MediaCtrlCbGetAndCreat(const char *roomId, u32 *index)
{
    if (roomId == nullptr || index == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbGetAndCreat input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    if (MediaCtrlCbGetId(roomId, index) == MEDIA_CTRL_OK) {
        RTC_LOG_INFO("MediaCtrlCbGetAndCreat get cb[%u] success ", *index);
        return MEDIA_CTRL_OK;
    }
    return MediaCtrlCbCreate(roomId, index);
}

// The slot need not be in use; destroying a free one also returns OK. The index may be given to
// another room by the next MediaCtrlCbCreate, so it must not be used after this call.
u32 MediaCtrlCbDestroy(u32 index)
{
    if (index >= MEDIA_CTRL_CB_NUM || g_MediaCtrlCbList == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbDestroy input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // The timer is released before the wipe, while the block still holds its data. The wipe then
    // clears the SRTP key and sets inUse to 0, which frees the slot.
    MediaCtrlFreeDefaultStreamTimer(&g_MediaCtrlCbList[index]);
    memset_s(&g_MediaCtrlCbList[index], sizeof(tagMediaCtrlCb), 0, sizeof(tagMediaCtrlCb));
    return MEDIA_CTRL_OK;
}

void MediaCtrlCbSetLocalCaps(u32 index, const tagMediaCtrlSdp *sdp)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb != nullptr && sdp != nullptr) {
        // Copies the whole description by value, including the local SRTP key. The caller's record
        // is a second copy of that key with a lifetime of its own.
        cb->localSdp = *sdp;
    }
}

// Maps an event of the media library, which carries a session id, back to a table index. The
// lowest matching slot wins.
u32 MediaCtrlCbFromSessionId(u32 sessionId)
{
    for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
        const tagMediaCtrlCb *cb = MediaCtrlCbGet(i);
        if (cb != nullptr && cb->mediaSessionId == sessionId) {
            return i;
        }
    }
    /* The media library's last events of a session may come after its room
     * has left: the caller drops them. */
    RTC_LOG_WARN("no media ctrl blk for sessionId:%u", sessionId);
    return MEDIA_CTRL_NO_BLOCK;
}

void MediaCtrlSetLocalUserId(u32 index, const char *userId)
{
    if (userId == nullptr) {
        RTC_LOG_ERR("userId is null!");
        return;
    }
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("fail to find media ctrl blk! mediaCtrlCbId:%u", index);
        return;
    }
    if (strcpy_s(cb->localUserId, sizeof(cb->localUserId), userId) != EOK) {
        RTC_LOG_ERR("strcpy_s faied, localUserId:%s", userId);
        return;
    }
    RTC_LOG_DEBUG("locaUserId set successfully:%s", userId);
}

// Answers 1 or 0 from the negotiated directions, not from what was offered locally. With video
// negotiated as receive-only, send=1 gives 0 and send=0 gives 1. A missing block gives 0.
u32 MediaCtrlIsSupportSendOrRecvStream(u32 index, u32 media, u32 send)
{
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlIsSupportSendOrRecvStream get block err, index:%u", index);
        return 0;
    }
    if (media != 0 && cb->videoNegotiated != 1) {
        return 0; /* no video was negotiated: its part is only the server's offer */
    }
    // Media 0 is audio; other values mean video.
    u32 dir = media == 0 ? cb->negoSdp.audio.direct : cb->negoSdp.video.direct;
    if (send != 0) {
        return (dir == MEDIA_CTRL_DIRECT_SENDRECV || dir == MEDIA_CTRL_DIRECT_SENDONLY) ? 1 : 0;
    }
    return (dir == MEDIA_CTRL_DIRECT_SENDRECV || dir == MEDIA_CTRL_DIRECT_RECVONLY) ? 1 : 0;
}

// Replaces the whole configuration and the local view, so values given earlier through
// MediaCtrlSetConfig are lost and it must run before them. The media address and the signal TLS
// flag are not touched.
void MediaCtrlConfigInit(void)
{
    memset(&g_mediaCfg, 0, sizeof(g_mediaCfg));
    // Bandwidths are in bits per second, as the conversion in MediaCtrlSetConfig shows: 4096
    // kbit/s is stored as 4096000.
    g_mediaCfg.totalBandwidth = 4096000;
    g_mediaCfg.audioBandwidth = 64000;
    g_mediaCfg.videoBandwidth = 4096000;
    g_mediaCfg.audioPort = 10010;
    g_mediaCfg.videoPort = 10020;
    g_mediaCfg.audioCodecs[0] = {1, MEDIA_CTRL_AUDIO_OPUS, 116, 1, 16000};
    g_mediaCfg.videoCodecs[0] = {1, MEDIA_CTRL_VIDEO_H264HP, 109};
    g_mediaCfg.maxFs = 900;
    g_mediaCfg.maxMbps = 27000;
    g_mediaCfg.audioPacketTime = 20;
    g_mediaCfg.videoChannelOption = 1;
    g_mediaCfg.secCap = 0;
    // The four SSRC ranges do not overlap, which keeps audio and video, sent and received, apart.
    // Audio sending has equal ends, hence a single value. Keep the ranges disjoint when changing
    // them.
    g_mediaCfg.audioSendSsrcLo = 100;
    g_mediaCfg.audioSendSsrcHi = 100;
    g_mediaCfg.audioRecvSsrcLo = 200;
    g_mediaCfg.audioRecvSsrcHi = 203;
    g_mediaCfg.videoSendSsrcLo = 1000;
    g_mediaCfg.videoSendSsrcHi = 1100;
    g_mediaCfg.videoRecvSsrcLo = 1200;
    g_mediaCfg.videoRecvSsrcHi = 1300;
    g_localView.view = nullptr;
    g_localView.displayMode = 1;
}

// The type decides how the untyped record is read, so the two must match: 1 is encoder settings, 2
// is the local view. A null record or another type changes nothing and still returns OK.
extern "C" u32 MediaCtrlSetConfig(u32 type, const void *record)
{
    if (record == nullptr) {
        return MEDIA_CTRL_OK;
    }
    if (type == 1) {
        const tagRtcVideoEncoderInfo *enc = static_cast<const tagRtcVideoEncoderInfo *>(record);
        // A bitrate of 0 keeps the current bandwidths. Otherwise total and video get the same
        // value: 1500 becomes 1500000 in both, and audio keeps its own.
        if (enc->bitrateKbps != 0) {
            g_mediaCfg.totalBandwidth = enc->bitrateKbps * 1000u;
            g_mediaCfg.videoBandwidth = enc->bitrateKbps * 1000u;
        }
    } else if (type == 2) {
        const tagRtcLocalViewInfo *view = static_cast<const tagRtcLocalViewInfo *>(record);
        // Just the window pointer is stored, so the window must outlive its use here or be removed
        // with MediaCtrlClearLocalRender.
        g_localView.view = view->view;
        g_localView.displayMode = view->viewMode;
    }
    return MEDIA_CTRL_OK;
}

// Null clears the address. The text is not parsed here; MediaCtrlGetRtpPort checks its form when a
// port is needed.
extern "C" u32 MediaCtrlSetMediaIpAddr(const char *ip)
{
    RTC_LOG_INFO("Call MediaCtrlSetMediaIpAddr");
    if (ip == nullptr) {
        g_MediaIpAddr[0] = '\0';
        return MEDIA_CTRL_OK;
    }
    int ret = strcpy_s(g_MediaIpAddr, sizeof(g_MediaIpAddr), ip);
    if (ret != EOK) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
        // Text that is too long leaves no address rather than a cut one, though the call still
        // returns OK. The failure then shows in MediaCtrlConfigGetLocalCap as
        // MEDIA_CTRL_ERR_MEDIA_IP.
        g_MediaIpAddr[0] = '\0';
    }
    return MEDIA_CTRL_OK;
}

extern "C" void MediaCtrlSetSignalTls(u32 enabled)
{
    g_mediaCtrlSignalTls = enabled != 0 ? 1u : 0u;
}

// An unset address is returned as an empty string with OK. A buffer without room for the text and
// its terminator gives MEDIA_CTRL_ERR_FAIL.
extern "C" u32 MediaCtrlGetMediaIpAddr(char *buffer, u32 size)
{
    if (buffer == nullptr || size == 0) {
        RTC_LOG_ERR("invalid input param");
        return MEDIA_CTRL_ERR_PARAM;
    }
    int ret = strcpy_s(buffer, size, g_MediaIpAddr);
    if (ret != EOK) {
        RTC_LOG_ERR("secure func strcpy_s failed, %d", ret);
        return MEDIA_CTRL_ERR_FAIL;
    }
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlGetLocalMediaAddr(tagMediaCtrlLocalAddr *out, const char *text, u32 length)
{
    (void)length;
    if (out == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetLocalMediaAddr input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    in_addr v4;
    in6_addr v6;
    // The parsed binary forms are discarded; parsing just proves that the text is a numeric
    // address and tells its family. The record keeps the text.
    if (QOPA_InetPton(AF_INET, text, &v4) == 1) {
        out->family = 2;
    } else if (QOPA_InetPton(AF_INET6, text, &v6) == 1) {
        // The family is a literal because the value of AF_INET6 differs between platforms.
        out->family = 23;
    } else {
        return MEDIA_CTRL_ERR_MEDIA_IP;
    }
    int ret = strcpy_s(out->address, sizeof(out->address), text);
    if (ret != EOK) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
    }
    return MEDIA_CTRL_OK;
}

// *port goes in with the configured port, and callers read it back after the call. Socket errors
// are passed on unchanged.
u32 MediaCtrlGetRtpPort(u32 index, u32 media, u16 *port)
{
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || port == nullptr) {
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMediaCtrlLocalAddr addr;
    // Rejects malformed address text before a socket is requested; the parsed record itself is not
    // used further.
    u32 ret = MediaCtrlGetLocalMediaAddr(&addr, g_MediaIpAddr, sizeof(g_MediaIpAddr));
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlGetLocalMediaAddr err");
        return ret;
    }
    ret = RtcMediaCreateSocket(cb->mediaSessionId, media, g_MediaIpAddr, port);
    if (ret != 0) {
        RTC_LOG_ERR("call RtcMediaCreateSocket err, ret:%d", static_cast<int>(ret));
    }
    return ret;
}

// With SRTP off the record stays all zero and the result is still OK, so users must test encrypted
// before reading the key. Each enabled call draws a new key.
u32 MediaCtrlGetLocalCryptoParams(tagMediaCtrlCrypto *crypto, u32 enableSrtp)
{
    if (crypto == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetLoclCryptoParams input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_DEBUG("enableSrtp:%u", enableSrtp);
    memset_s(crypto, sizeof(*crypto), 0, sizeof(*crypto));
    if (enableSrtp == 0) {
        return MEDIA_CTRL_OK;
    }
    /* 30 bytes of the secure random source: master key (16) and salt (14). */
    if (YOL_RandomBytes(crypto->key, MEDIA_CTRL_SRTP_KEY_LEN) != 0) {
        // Removes key bytes that may have been written before the random source failed.
        memset_s(crypto, sizeof(*crypto), 0, sizeof(*crypto));
        RTC_LOG_ERR("YOL_RandomBytes fail, no local SRTP key");
        return MEDIA_CTRL_ERR_CRYPTO;
    }
    crypto->encrypted = 1;
    crypto->suite = MEDIA_CTRL_SUITE_AES128_80;
    crypto->keyLen = MEDIA_CTRL_SRTP_KEY_LEN;
    return MEDIA_CTRL_OK;
}

// Fills out in steps, so its content counts just when OK is returned. The result is not stored in
// the block; MediaCtrlCbSetLocalCaps does that.
u32 MediaCtrlConfigGetLocalCap(u32 index, u32 videoFlag, u32 direction, u32 enableSrtp, tagMediaCtrlSdp *out)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlConfigGetLocalCap get block err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    if (direction > MEDIA_CTRL_DIRECT_INACTIVE || out == nullptr) {
        RTC_LOG_ERR("MediaCtrlConfigGetLocalCap input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Checked before out is touched, so a missing address costs neither a key nor a socket.
    if (g_MediaIpAddr[0] == '\0') {
        RTC_LOG_ERR("media ip is null");
        return MEDIA_CTRL_ERR_MEDIA_IP;
    }
    memset_s(out, sizeof(*out), 0, sizeof(*out));
    (void)strcpy_s(out->address, sizeof(out->address), g_MediaIpAddr);
    if (MediaCtrlGetLocalCryptoParams(&out->localCrypto, enableSrtp) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("get local crypto params fail");
        return MEDIA_CTRL_ERR_CRYPTO;
    }
    out->bandwidths = g_mediaCfg.totalBandwidth;
    out->audio.bandwidth = g_mediaCfg.audioBandwidth;
    out->audio.direct = direction;
    out->audio.sendSsrcLo = g_mediaCfg.audioSendSsrcLo;
    out->audio.sendSsrcHi = g_mediaCfg.audioSendSsrcHi;
    out->audio.recvSsrcLo = g_mediaCfg.audioRecvSsrcLo;
    out->audio.recvSsrcHi = g_mediaCfg.audioRecvSsrcHi;
    // The size is that of the destination, so the array in g_mediaCfg must be at least as large.
    memcpy(out->audio.codecs, g_mediaCfg.audioCodecs, sizeof(out->audio.codecs));
    // A local copy goes through the call, so the configured port keeps its value for the next
    // room.
    u16 port = g_mediaCfg.audioPort;
    if (MediaCtrlGetRtpPort(index, 0, &port) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlGetRtpPort audio err");
        return MEDIA_CTRL_ERR_SOCKET;
    }
    out->audio.port = port;
    // Just bit 0 asks for video: 3 includes it, 2 does not. Without it out->video stays zero from
    // the memset_s.
    if ((videoFlag & 1u) == 0) {
        return MEDIA_CTRL_OK;
    }
    memcpy(out->video.codecs, g_mediaCfg.videoCodecs, sizeof(out->video.codecs));
    out->video.maxFs = g_mediaCfg.maxFs;
    out->video.maxMbps = g_mediaCfg.maxMbps;
    out->video.bandwidth = g_mediaCfg.videoBandwidth;
    out->video.sendSsrcLo = g_mediaCfg.videoSendSsrcLo;
    out->video.sendSsrcHi = g_mediaCfg.videoSendSsrcHi;
    out->video.recvSsrcLo = g_mediaCfg.videoRecvSsrcLo;
    out->video.recvSsrcHi = g_mediaCfg.videoRecvSsrcHi;
    out->video.secCap = g_mediaCfg.secCap;
    out->video.direct = direction;
    port = g_mediaCfg.videoPort;
    if (MediaCtrlGetRtpPort(index, 1, &port) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlGetRtpPort video err");
        RtcMediaCloseSocket(cb->mediaSessionId, 1);
        return MEDIA_CTRL_ERR_SOCKET;
    }
    out->video.port = port;
    return MEDIA_CTRL_OK;
}


// Offers the same two sizes for each live block, larger first: 640x360 and exactly half of it in
// both directions. On bad input caps is left unchanged, so the caller cannot rely on count.
void MediaCtrlCbGetUpStreamCaps(u32 index, tagMediaCtrlUpStreamCaps *caps)
{
    if (caps == nullptr || MediaCtrlCbGet(index) == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbGetUpStreamCaps input err");
        return;
    }
    caps->count = 2;
    caps->width[0] = 640;
    caps->height[0] = 360;
    caps->width[1] = 320;
    caps->height[1] = 180;
}
