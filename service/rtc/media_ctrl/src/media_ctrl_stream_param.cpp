/* The media library's stream records: stream parameters of MEDIA_OpenStream,
 * their SRTP part, the up- and down-stream lists of MEDIA_UpdateStream, and
 * the watch-table lookups the lists are built from. */
#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "rtc_adapt_json.h"
#include "safestr.h"

namespace {

// Stores the address family and the address as the classifier returns them, not the raw text. If
// classification fails, the record keeps what it held before and the caller gets no sign of it.
void FillAddr(tagMEDIA_ADDR *addr, const char *text)
{
    tagMediaCtrlLocalAddr classified = {};
    if (MediaCtrlGetLocalMediaAddr(&classified, text, MEDIA_CTRL_ADDR_LEN) == MEDIA_CTRL_OK) {
        addr->uiFamily = classified.family;
        (void)strcpy_s(addr->acAddr, sizeof(addr->acAddr), classified.address);
    }
}

// Describes the audio channel from the first negotiated codec; later entries in the codec list are
// not looked at. The sample rate is divided down to kHz with integer division, so 48000 becomes 48
// and 44100 becomes 44.
void GetAudioMediaChanPara(const tagMediaCtrlSdp *nego, tagMEDIA_AUDIO_CHAN_PARAMS *a)
{
    const tagMediaCtrlCodecItem &c = nego->audio.codecs[0];
    a->uiCodec = MediaCtrlGetAudioProtocol(c.codec);
    a->uiPayloadType = c.payloadType;
    a->uiPacketTime = g_mediaCfg.audioPacketTime;
    a->uiSampleRate = c.sampleRate / 1000;
    a->uiChannels = c.channels;
    a->uiSsrcFirst = nego->audio.recvSsrcLo;
    a->uiSsrcLast = nego->audio.recvSsrcHi;
    FillAddr(&a->stLocalAddr, nego->address);
    a->usRtpPort = nego->audio.port;
    // RTCP takes the port after RTP, the usual RTP pairing: 50000 for media gives 50001 for
    // control.
    a->usRtcpPort = static_cast<u16>(nego->audio.port + 1);
}

// Fills the encoder fields from the negotiated description first, then one decoder entry that
// reuses the size and frame rate just computed. Both descriptions must hold a codec at index 0,
// since neither codec list is checked for being empty.
void MediaCtrlGetVideoMediaChanPara(const tagMediaCtrlSdp *local, const tagMediaCtrlSdp *nego,
                                    tagMEDIA_VIDEO_CHAN_PARAMS *v)
{
    const tagMediaCtrlVideoCodecItem &c = nego->video.codecs[0];
    v->uiEncCodec = 0;
    v->uiEncPayloadType = c.payloadType;
    v->ucProfile = static_cast<u8>(MediaCtrlGetVideoProfile(c.codec));
    // Has to run before the decoder entry is filled, because level, width and height there are
    // read back from these two results.
    MediaCtrlGetVideoWidthAndHeight(nego->video.maxFs, &v->uiMaxWidth, &v->uiMaxHeight);
    v->uiWord204 = 64;
    v->uiBandwidth = nego->video.bandwidth / 1000;
    // max-mbps is macroblocks per second and max-fs is macroblocks per frame, so their quotient is
    // frames per second: 108000 / 3600 gives 30. A max-fs of 0 would divide by zero, hence the
    // fixed rate in the other branch.
    if (nego->video.maxFs != 0) {
        v->uiMaxFrameRate = nego->video.maxMbps / nego->video.maxFs;
    } else {
        v->uiMaxFrameRate = 30; /* the default 27000 / 900 */
        RTC_LOG_WARN("MediaCtrlGetVideoMediaChanPara max-fs 0, frame rate 30");
    }
    v->uiWord216 = 5;
    FillAddr(&v->stLocalAddr, nego->address);
    v->usRtpPort = nego->video.port;
    v->usRtcpPort = static_cast<u16>(nego->video.port + 1);
    tagMEDIA_VIDEO_DECODER_ENTRY &d = v->astDecoder[0];
    d.uiCodec = 0;
    // Payload type and profile for decoding come from the local description, while the encoder
    // fields above use the negotiated one. The two numbers may differ, so one must not be copied
    // over the other.
    d.usPayloadType = local->video.codecs[0].payloadType;
    d.usProfile = static_cast<u16>(MediaCtrlGetVideoProfile(local->video.codecs[0].codec));
    d.uiLevel = MediaCtrlGetVideoLevel(v->uiMaxWidth);
    d.uiWidth = v->uiMaxWidth;
    d.uiHeight = v->uiMaxHeight;
    d.uiFrameRate = v->uiMaxFrameRate;
    v->uiDecoderCount = 1;
    v->uiPFrameMode = 1;
    v->uiWord772 = 1000;
    v->uiWord776 = g_mediaCfg.videoChannelOption;
    v->uiWord780 = 1;
    v->uiSsrcFirst = nego->video.recvSsrcLo;
    v->uiSsrcLast = nego->video.recvSsrcHi;
    RTC_LOG_INFO("MediaCtrlGetVideoMediaChanPara rtp ip[%s][%u]", v->stLocalAddr.acAddr,
                 static_cast<u32>(v->usRtpPort));
    RTC_LOG_INFO("MediaCtrlGetVideoMediaChanPara [%u][%u][%u][%u][%u][%u][%u]", v->uiMaxFrameRate, v->uiEncCodec,
                 v->uiEncPayloadType, static_cast<u32>(v->ucProfile), v->uiMaxWidth, v->uiMaxHeight, v->uiBandwidth);
}

// Writes one direction's key material; the caller runs it once for sending and once for receiving,
// so both directions get the same suite and the same MKI settings.
void FillSrtpPart(_MEDIA_ZEB_V_SRTP_PARAMS *part, const tagMediaCtrlCrypto *crypto)
{
    part->uiCryptoSuite = 1; /* AES-128 counter mode, 80-bit HMAC-SHA1 tag */
    // Bounds the copy by the key buffer size. MediaCtrlGetSrtpParam has already insisted on one
    // exact key length, so the clamp matters for a caller that skips that check.
    u32 len = crypto->keyLen <= MEDIA_CTRL_KEY_LEN ? crypto->keyLen : MEDIA_CTRL_KEY_LEN;
    memcpy(part->aucMasterKey, crypto->key, len);
    part->uiKeyLen = len;
    part->uiMkiLen = 1;
    part->uiMkiValue = 1;
}

// Allocates a list for one of the stream builders below. They increment uiCount without setting it
// first, so they depend on the block starting out zeroed. On success the block leaves through
// stream->pvList and is not freed here; releasing it is up to whoever holds the stream record.
template <typename T>
T *NewList(const char *what)
{
    T *list = static_cast<T *>(QOPA_MemMallocSetNull(sizeof(T)));
    if (list == nullptr) {
        RTC_LOG_ERR("%s memalloc err", what);
    }
    return list;
}

} // namespace

// A codec other than AAC-LD falls through to 14, unknown values included; there is no error
// result.
u32 MediaCtrlGetAudioProtocol(u32 codec)
{
    return codec == MEDIA_CTRL_AUDIO_AACLD ? 12u : 14u;
}

// The results are H.264 profile_idc values: 66 is Baseline and 100 is High. Whatever is not the
// baseline codec is reported as High.
u32 MediaCtrlGetVideoProfile(u32 codec)
{
    return codec == MEDIA_CTRL_VIDEO_H264BP ? 66u : 100u;
}

// Picks a 16:9 size from the frame limit in macroblocks. 1280x720 is 80 by 45 macroblocks, or
// 3600, so 3600 still yields 720p and 3601 moves up to 1920x1080. A limit of 0 lands in the
// smallest size.
void MediaCtrlGetVideoWidthAndHeight(u32 maxFs, u32 *width, u32 *height)
{
    if (maxFs <= 900) {
        *width = 640;
        *height = 360;
    } else if (maxFs <= 2025) {
        *width = 960;
        *height = 540;
    } else if (maxFs <= 3600) {
        *width = 1280;
        *height = 720;
    } else {
        *width = 1920;
        *height = 1080;
    }
}

// H.264 level times ten: 40 stands for level 4.0 and 31 for 3.1. It expects a width from
// MediaCtrlGetVideoWidthAndHeight, where 1920 is the largest.
u32 MediaCtrlGetVideoLevel(u32 width)
{
    return width == 1920 ? 40u : 31u;
}

// The caller must set uiMediaType beforehand, since it selects which member of the union is
// written. With a type that is neither audio nor video the record is left as it was, without an
// error.
void MediaCtrlGetMediaChanPara(const tagMediaCtrlSdp *local, const tagMediaCtrlSdp *nego, tagMEDIA_STREAM_PARAMS *p)
{
    if (local == nullptr || nego == nullptr || p == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetMediaChanPara input param err");
        return;
    }
    if (p->uiMediaType == MEDIA_STREAM_TYPE_AUDIO) {
        // Bandwidth is scaled down by 1000, so 64000 is stored as 64; the video branch does the
        // same.
        p->uiBandwidth = nego->audio.bandwidth / 1000;
        GetAudioMediaChanPara(nego, &p->u.stAudio);
    } else if (p->uiMediaType == MEDIA_STREAM_TYPE_VIDEO) {
        p->uiBandwidth = nego->video.bandwidth / 1000;
        MediaCtrlGetVideoMediaChanPara(local, nego, &p->u.stVideo);
    }
}

// The local key protects what is sent and the remote key opens what is received. With SRTP off the
// call succeeds and leaves the key parts untouched. uiSrtpOn is stored before the keys are
// checked, so after a failure it still reads as on and the return code is what counts.
u32 MediaCtrlGetSrtpParam(const tagMediaCtrlSdp *nego, tagMEDIA_STREAM_PARAMS *p)
{
    if (nego == nullptr || p == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetSrtpParam input para err");
        return MEDIA_CTRL_ERR_FAIL;
    }
    p->uiSrtpOn = nego->srtpOn;
    if (nego->srtpOn == 0) {
        return MEDIA_CTRL_OK;
    }
    // Suite and key length must both match; a key of another length is refused here rather than
    // cut or padded later.
    if (nego->localCrypto.suite != MEDIA_CTRL_SUITE_AES128_80 ||
        nego->localCrypto.keyLen != MEDIA_CTRL_SRTP_KEY_LEN) {
        RTC_LOG_ERR("cryptoSuiteType error, we only support AES128-80");
        return MEDIA_CTRL_ERR_FAIL;
    }
    FillSrtpPart(&p->stSrtp.stSend, &nego->localCrypto);
    if (nego->remoteCrypto.suite != MEDIA_CTRL_SUITE_AES128_80 ||
        nego->remoteCrypto.keyLen != MEDIA_CTRL_SRTP_KEY_LEN) {
        RTC_LOG_ERR("cryptoSuiteType error, we only support AES128-80");
        // The send half is already filled at this point. Wiping the whole SRTP part keeps a
        // rejected call from leaving a usable key for one direction.
        memset_s(&p->stSrtp, sizeof(p->stSrtp), 0, sizeof(p->stSrtp));
        return MEDIA_CTRL_ERR_FAIL;
    }
    FillSrtpPart(&p->stSrtp.stRecv, &nego->remoteCrypto);
    RTC_LOG_DEBUG("MediaCtrlGetSrtpParam leave");
    return MEDIA_CTRL_OK;
}

// Builds a list with a single audio entry. The stream record is written after the allocation has
// succeeded, so on an error it keeps its old contents.
u32 MediaCtrlGetAudioUpStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb)
{
    if (stream == nullptr || cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetAudioUpStreamPara input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_AUDIO_UP_STREAM_INFO *list = NewList<tagMEDIA_S_AUDIO_UP_STREAM_INFO>("pstAudioUpStream");
    if (list == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    u32 dir = cb->negoSdp.audio.direct;
    // Receive-only and inactive directions give 0, which keeps the entry in the list but turns
    // sending off.
    list->uiSendRtp = (dir == MEDIA_CTRL_DIRECT_SENDRECV || dir == MEDIA_CTRL_DIRECT_SENDONLY) ? 1 : 0;
    // Up-streams use the recv SSRC range, while the audio down-stream list walks the send range.
    // Keep this pairing when touching either builder.
    list->uiSsrc = cb->negoSdp.audio.recvSsrcLo;
    stream->uiDirection = MEDIA_STREAM_DIR_UP;
    stream->uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    stream->pvList = list;
    RTC_LOG_INFO("MediaCtrlGetAudioUpStreamPara uiStreamNum[%u] ssrc[%u]", list->uiSendRtp, list->uiSsrc);
    return MEDIA_CTRL_OK;
}

// Turns the valid rows of cb->upStreams into a video send list marked with the requester. A null
// requester is allowed and leaves the tag empty.
u32 MediaCtrlGetVideoUpStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb, const char *requester)
{
    if (stream == nullptr || cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetVideoUpStreamPara input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_UP_STREAM_INFO *list = NewList<tagMEDIA_S_UP_STREAM_INFO>("pstVideoUpStream");
    if (list == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    // The length is tested before copying, so an oversized tag is logged and left out while the
    // list itself is still built.
    if (requester != nullptr && strlen(requester) < MEDIA_CTRL_ID_LEN) {
        (void)strcpy_s(list->acRequestTag, sizeof(list->acRequestTag), requester);
    } else if (requester != nullptr) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", ESNOSPC);
    }
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        const tagMediaCtrlUpStreamItem &r = cb->upStreams[i];
        if (r.valid == 0) {
            continue;
        }
        // Rows are packed without gaps: if table slots 0 and 3 are valid, they end up in rows 0
        // and 1. A row's index therefore says nothing about its slot in the table.
        tagMEDIA_S_UP_STREAM_ROW &row = list->astRow[list->uiCount++];
        row.uiSsrc = r.ssrc;
        row.usHeight = r.height;
        row.usWidth = r.width;
        row.usKbps = r.kbps;
        row.usStatus = 0;
        RTC_LOG_DEBUG("MediaCtrlGetVideoUpStreamPara loop[%u][%u][%u][%u][%u]", i, r.ssrc,
                      static_cast<u32>(r.height), static_cast<u32>(r.width), static_cast<u32>(r.kbps));
    }
    RTC_LOG_INFO("MediaCtrlGetVideoUpStreamPara TableNum[%u]", list->uiCount);
    stream->uiDirection = MEDIA_STREAM_DIR_UP;
    stream->uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    stream->pvList = list;
    return MEDIA_CTRL_OK;
}

// Expands the negotiated send SSRC range into an explicit list, both ends included. A range of 100
// to 102 gives three entries; a low end above the high end gives none.
u32 MediaCtrlGetAudioDownStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb)
{
    if (stream == nullptr || cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetAudioDownStreamPara input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO *list = NewList<tagMEDIA_S_AUDIO_DOWN_STREAM_INFO>("pstAudioDownStream");
    if (list == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    // 64-bit counters matter when the range ends at 0xFFFFFFFF: a 32-bit counter would wrap to 0,
    // still pass the comparison and add SSRCs outside the range.
    u64 lo = cb->negoSdp.audio.sendSsrcLo;
    u64 hi = cb->negoSdp.audio.sendSsrcHi;
    for (u64 s = lo; s <= hi && list->uiCount < MEDIA_AUDIO_DOWN_STREAM_MAX; ++s) {
        list->auiSsrc[list->uiCount++] = static_cast<u32>(s);
    }
    RTC_LOG_INFO("MediaCtrlGetAudioDownStreamPara uiStreamNum ssrc[%u],number[%u]", cb->negoSdp.audio.sendSsrcLo,
                 list->uiCount);
    stream->uiDirection = MEDIA_STREAM_DIR_DOWN;
    stream->uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    stream->pvList = list;
    return MEDIA_CTRL_OK;
}

// Maps each valid row of cb->downStreams to a render window, packed in table order as in the
// up-stream builder.
u32 MediaCtrlGetVideoDownStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb)
{
    if (stream == nullptr || cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetVideoDownStreamPara input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_DOWN_STREAM_INFO *list = NewList<tagMEDIA_S_DOWN_STREAM_INFO>("pstVideoDownStream");
    if (list == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        const tagMediaCtrlDownStreamItem &e = cb->downStreams[i];
        if (e.valid == 0) {
            continue;
        }
        tagMEDIA_DOWN_STREAM_WND &w = list->astWnd[list->uiCount++];
        w.ulView = e.view;
        w.uiSsrc = e.ssrc;
        w.uiWidth = e.width;
        w.uiHeight = e.height;
        w.uiWord20 = 1;
        w.uiDisplayType = MediaCtrlConvertDisplayType(e.displayMode);
        RTC_LOG_DEBUG("down stream [%llu][%u][%u][%u][%u]", static_cast<unsigned long long>(w.ulView), w.uiSsrc,
                      w.uiWidth, w.uiHeight, w.uiDisplayType);
    }
    // With nothing watched, the count is raised to 1 over the still zeroed first window, so a
    // successful call hands over at least one window. Code reading the list must accept view 0
    // with SSRC 0.
    if (list->uiCount == 0) {
        RTC_LOG_INFO("no view");
        list->uiCount = 1; /* one all-zero window */
    }
    stream->uiDirection = MEDIA_STREAM_DIR_DOWN;
    stream->uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    stream->pvList = list;
    return MEDIA_CTRL_OK;
}

/* ---- watch table lookups ---- */

u32 MediaCtrlGetWidth(u32 streamType)
{
    // Indexed by stream type, in step with kHeight below: type 2 is 1280 here and 720 there. A new
    // type needs an entry in both tables and a higher bound in both checks. Out-of-range types
    // fall back to the values of type 1.
    static const u16 kWidth[] = {320, 640, 1280, 160};
    return streamType < 4 ? kWidth[streamType] : 640u;
}

u32 MediaCtrlGetHeight(u32 streamType)
{
    static const u16 kHeight[] = {180, 360, 720, 90};
    return streamType < 4 ? kHeight[streamType] : 360u;
}

// Reverses MediaCtrlGetWidth for the table widths and sorts other values into a class: 700 gives
// type 2, while 0, 500 or 1920 give the default type 1.
u32 MediaCtrlGetStreamType(u32 width)
{
    u16 w = static_cast<u16>(width);
    if (w == 160) {
        return 3;
    }
    if (w == 320) {
        return 0;
    }
    if (w >= 641 && w <= 1280) {
        return 2;
    }
    return 1;
}

// Finds the published size that best serves a requested type: an exact width first, then the
// widest one below it, then the narrowest one above it. If 640 is wanted and 320 and 1280 are
// published, the result is 320. With nothing published both outputs stay 0.
void MediaCtrlGetRealVideoDimension(u32 streamType, const tagRtcAdaptUpStreams *published, u16 *width, u16 *height)
{
    *width = 0;
    *height = 0;
    u32 w = MediaCtrlGetWidth(streamType);
    u32 n = published == nullptr ? 0 : published->count;
    // Caps the scan at four entries whatever count the record claims, so a larger count cannot
    // lead the loop further.
    if (n > 4) {
        n = 4;
    }
    int below = -1;
    int above = -1;
    for (u32 i = 0; i < n; ++i) {
        u32 pw = published->stream[i].width;
        // On an exact width the height comes from the table, not from the published entry; the
        // fallback at the end uses the published height instead.
        if (pw == w) {
            *width = static_cast<u16>(w);
            *height = static_cast<u16>(MediaCtrlGetHeight(streamType));
            RTC_LOG_DEBUG("MediaCtrlGetRealVideoDimension width*height:%u*%u", static_cast<u32>(*width),
                          static_cast<u32>(*height));
            return;
        }
        // The strict comparison means that of two entries with equal width the earlier one is
        // kept.
        if (pw < w && (below < 0 || pw > published->stream[below].width)) {
            below = static_cast<int>(i);
        }
        if (pw > w && (above < 0 || pw < published->stream[above].width)) {
            above = static_cast<int>(i);
        }
    }
    int pick = below >= 0 ? below : above;
    if (pick >= 0) {
        *width = published->stream[pick].width;
        *height = published->stream[pick].height;
    }
    RTC_LOG_DEBUG("MediaCtrlGetRealVideoDimension width*height:%u*%u", static_cast<u32>(*width),
                  static_cast<u32>(*height));
}

// Returns the lowest SSRC of the video send range that neither the active default stream nor a
// valid down-stream row uses. Nothing is reserved: until the caller stores the value, a second
// call returns the same one. 0xFFFFFFFF means that none was found.
u32 MediaCtrlGetSsrc(const tagMediaCtrlCb *cb)
{
    u64 lo = cb->negoSdp.video.sendSsrcLo;
    u64 hi = cb->negoSdp.video.sendSsrcHi;
    for (u64 s = lo; s <= hi; ++s) {
        bool taken = cb->defaultStreamActive != 0 && cb->defaultStream.ssrc == s;
        for (u32 i = 0; !taken && i < MEDIA_CTRL_STREAM_NUM; ++i) {
            taken = cb->downStreams[i].valid != 0 && cb->downStreams[i].ssrc == s;
        }
        if (!taken) {
            return static_cast<u32>(s);
        }
        // The 16 table rows and the default stream can block 17 values, so among the 18 at offsets
        // 0 to 17 one must be free. The break just bounds the search on a huge range.
        if (s - lo > MEDIA_CTRL_STREAM_NUM + 1) {
            break; /* at most 17 values can be taken */
        }
    }
    return 0xFFFFFFFFu;
}

// The active default stream is looked at before the table. If no stream has this SSRC, out is left
// unchanged, so the caller should set it to an empty string first.
void MediaCtrlGetUserIdFromSsrc(const tagMediaCtrlCb *cb, u32 ssrc, char *out, u32 size)
{
    if (cb == nullptr || out == nullptr || size == 0) {
        return;
    }
    const char *found = nullptr;
    if (cb->defaultStreamActive != 0 && cb->defaultStream.ssrc == ssrc) {
        found = cb->defaultStream.userId;
    } else {
        for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
            if (cb->downStreams[i].valid != 0 && cb->downStreams[i].ssrc == ssrc) {
                found = cb->downStreams[i].userId;
            }
        }
    }
    if (found != nullptr) {
        int ret = strcpy_s(out, size, found);
        if (ret != EOK) {
            RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
        }
    }
}
