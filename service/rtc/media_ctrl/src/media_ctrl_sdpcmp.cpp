/* Negotiation of the server's media description against the local one. */
#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "safestr.h"

namespace {

/* Negotiated direction by (local, server); local inactive does not occur. */
const u8 kDirTable[4][4] = {
    {MEDIA_CTRL_DIRECT_SENDRECV, MEDIA_CTRL_DIRECT_RECVONLY, MEDIA_CTRL_DIRECT_SENDONLY, MEDIA_CTRL_DIRECT_INACTIVE},
    {MEDIA_CTRL_DIRECT_SENDONLY, MEDIA_CTRL_DIRECT_INACTIVE, MEDIA_CTRL_DIRECT_SENDONLY, MEDIA_CTRL_DIRECT_INACTIVE},
    {MEDIA_CTRL_DIRECT_SENDRECV, MEDIA_CTRL_DIRECT_RECVONLY, MEDIA_CTRL_DIRECT_INACTIVE, MEDIA_CTRL_DIRECT_INACTIVE},
    {MEDIA_CTRL_DIRECT_INACTIVE, MEDIA_CTRL_DIRECT_INACTIVE, MEDIA_CTRL_DIRECT_INACTIVE, MEDIA_CTRL_DIRECT_INACTIVE},
};

// A 0 on either side wins, so MinU32(0, 512) is 0. NegotiateLimit exists for the values where that
// must not happen.
u32 MinU32(u32 a, u32 b)
{
    return a < b ? a : b;
}

// Returns 0 for a match and 1 for none. Codec, channels and sample rate must all agree with one
// valid local slot; the payload type is not compared, so the server may number it differently. The
// caller has to skip invalid remote slots itself.
u32 MediaCtrlMatchAudioCodec(const tagMediaCtrlSdp *local, const tagMediaCtrlCodecItem *remote)
{
    for (const tagMediaCtrlCodecItem &l : local->audio.codecs) {
        if (l.valid != 0 && l.codec == remote->codec && l.channels == remote->channels &&
            l.sampleRate == remote->sampleRate) {
            return 0;
        }
    }
    return 1;
}

// Same 0-for-match convention as the audio version, but the codec alone decides.
u32 MediaCtrlMatchVideoCodec(const tagMediaCtrlSdp *local, const tagMediaCtrlVideoCodecItem *remote)
{
    for (const tagMediaCtrlVideoCodecItem &l : local->video.codecs) {
        if (l.valid != 0 && l.codec == remote->codec) {
            return 0;
        }
    }
    return 1;
}

// The server's codecs have to be a subset of the local ones: with A and B offered, an answer of B
// passes and an answer of B and C fails. An answer without valid codecs passes.
u32 MediaCtrlSdpCmpAudio(const tagMediaCtrlSdp *local, const tagMediaCtrlSdp *remote)
{
    for (const tagMediaCtrlCodecItem &r : remote->audio.codecs) {
        if (r.valid != 0 && MediaCtrlMatchAudioCodec(local, &r) != 0) {
            RTC_LOG_ERR("MediaCtrlSdpCmpAudio codec is invalid");
            return MEDIA_CTRL_ERR_CODEC_MISMATCH;
        }
    }
    return MEDIA_CTRL_OK;
}

// Applies the same subset rule to video. MediaCtrlSdpCmp calls it before looking at the video
// port, so unknown video codecs fail the join even when that port is 0.
u32 MediaCtrlSdpCmpVideo(const tagMediaCtrlSdp *local, const tagMediaCtrlSdp *remote)
{
    for (const tagMediaCtrlVideoCodecItem &r : remote->video.codecs) {
        if (r.valid != 0 && MediaCtrlMatchVideoCodec(local, &r) != 0) {
            RTC_LOG_ERR("MediaCtrlSdpCmpVideo codec is invalid");
            return MEDIA_CTRL_ERR_CODEC_MISMATCH;
        }
    }
    return MEDIA_CTRL_OK;
}

/* The smaller of the two limits; a server limit of 0 would later divide by
 * zero, so the local one is taken instead. */
u32 NegotiateLimit(u32 server, u32 local, const char *what)
{
    // With a local limit of 8160, a server value of 3600 gives 3600, 10000 gives 8160, and 0 gives
    // 8160.
    if (server == 0) {
        RTC_LOG_WARN("MediaCtrlSdpCmp server %s is 0, local %u used", what, local);
        return local;
    }
    return MinU32(server, local);
}

} // namespace

u32 MediaCtrlSdpCmpDir(u32 local, u32 remote)
{
    // Keeps both indexes inside the four by four table, which relies on MEDIA_CTRL_DIRECT_INACTIVE
    // being 3, the last row and column. Anything above counts as inactive. Local 0 with server 1,
    // for example, gives MEDIA_CTRL_DIRECT_RECVONLY.
    if (local > MEDIA_CTRL_DIRECT_INACTIVE || remote > MEDIA_CTRL_DIRECT_INACTIVE) {
        return MEDIA_CTRL_DIRECT_INACTIVE;
    }
    return kDirTable[local][remote];
}

// Does all checks first and works on a local copy, so a failed comparison changes neither the
// control block nor *nego. Codecs come first, then encryption, then the values to agree on.
u32 MediaCtrlSdpCmp(u32 index, const tagMediaCtrlSdp *remote, tagMediaCtrlSdp *nego)
{
    RTC_LOG_INFO("MediaCtrlSdpCmp In");
    if (remote == nullptr || nego == nullptr) {
        RTC_LOG_ERR("MediaCtrlSdpCmp input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlSdpCmp Get block err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMediaCtrlSdp *local = &cb->localSdp;
    if (MediaCtrlSdpCmpAudio(local, remote) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlSdpCmpAudio fail");
        return MEDIA_CTRL_ERR_CODEC_MISMATCH;
    }
    if (MediaCtrlSdpCmpVideo(local, remote) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlSdpCmpVideo fail");
        return MEDIA_CTRL_ERR_CODEC_MISMATCH;
    }
    /* SRTP asked for by the host is never dropped: a server without crypto fails the join. */
    if (local->localCrypto.encrypted != 0 && remote->remoteCrypto.encrypted == 0) {
        RTC_LOG_ERR("MediaCtrlSdpCmp local SRTP on, server no-encrypted");
        return MEDIA_CTRL_ERR_CODEC_MISMATCH;
    }
    // The server's answer is the base: address, ports, codec lists and payload types are taken
    // from it unchanged, and only the fields set below are negotiated.
    tagMediaCtrlSdp out = *remote;
    out.audio.bandwidth = MinU32(remote->audio.bandwidth, local->audio.bandwidth);
    out.audio.direct = MediaCtrlSdpCmpDir(local->audio.direct, remote->audio.direct);
    RTC_LOG_INFO("MediaCtrlSdpCmp audio bandwidth[%u] dir[%u]", out.audio.bandwidth, out.audio.direct);
    // Starts from the block's present value, so a video port of 0 leaves that value as it was, and
    // the video fields stay as the server sent them.
    u32 videoNegotiated = cb->videoNegotiated;
    if (remote->video.port != 0) {
        videoNegotiated = 1;
        out.video.direct = MediaCtrlSdpCmpDir(local->video.direct, remote->video.direct);
        out.video.bandwidth = MinU32(remote->video.bandwidth, local->video.bandwidth);
        // The frame limits go through NegotiateLimit because a 0 must not survive, whereas the
        // bandwidth above takes the plain minimum.
        out.video.maxFs = NegotiateLimit(remote->video.maxFs, local->video.maxFs, "max-fs");
        out.video.maxMbps = NegotiateLimit(remote->video.maxMbps, local->video.maxMbps, "max-mbps");
        RTC_LOG_INFO("MediaCtrlSdpCmp has video mpbs[%u] fs[%u] bandwidth[%u] dir[%u]", out.video.maxMbps,
                     out.video.maxFs, out.video.bandwidth, out.video.direct);
    }
    // SRTP needs both sides at 1. Local on with the server off has already returned, so the other
    // branch covers a local side without encryption, even if the server offers a key.
    if (remote->remoteCrypto.encrypted == 1 && local->localCrypto.encrypted == 1) {
        out.srtpOn = 1;
        // out began as a copy of the server's answer, so the local key has to be brought in from
        // the local description.
        out.localCrypto = local->localCrypto;
        out.remoteCrypto = remote->remoteCrypto;
    } else {
        // Both key blocks are cleared so that a negotiated description with SRTP off carries no
        // key from the server.
        out.srtpOn = 0;
        memset(&out.localCrypto, 0, sizeof(out.localCrypto));
        memset(&out.remoteCrypto, 0, sizeof(out.remoteCrypto));
    }
    // The block is written only here, after the last point of failure, so videoNegotiated and
    // negoSdp change together.
    cb->videoNegotiated = videoNegotiated;
    cb->negoSdp = out;
    *nego = out;
    // memset_s is used since a plain memset of a local that is about to go out of scope may be
    // optimised away. The keys remain in cb->negoSdp and *nego.
    memset_s(&out, sizeof(out), 0, sizeof(out)); /* held the SRTP keys */
    return MEDIA_CTRL_OK;
}
