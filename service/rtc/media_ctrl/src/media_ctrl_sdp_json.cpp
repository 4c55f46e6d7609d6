/* The "sdp" object: written from the local description, read from the
 * server's join response. Readers take server input: every member is checked
 * for presence and type before it is used. */
#include "media_ctrl_inner.h"
#include "media_ctrl_json_util.h"
#include "quv_base64.h"
#include "rtc_debug.h"
#include "safestr.h"

using namespace mediactrl;

namespace {

// Joins both bounds into one text member, so 100 and 200 go out as "100-200", the form ReadRange
// takes apart again. The bounds are written as given, with no check that lo is below hi.
bool AddRange(RtcJson *object, const char *key, u32 lo, u32 hi)
{
    // Two ten-digit u32 values, the dash and the terminator need 22 bytes, so 24 holds the widest
    // range.
    char text[24];
    if (snprintf_s(text, sizeof(text), sizeof(text) - 1, "%u-%u", lo, hi) < 0) {
        return false;
    }
    return AddText(object, key, text);
}

/* "%u-%u" without sign or overflow surprises; a missing high end reads as 0. */
void ReadRange(const RtcJson *node, u32 *lo, u32 *hi)
{
    *lo = 0;
    *hi = 0;
    // A null text skips the loop below, got stays 0 and both ends keep the 0 stored above.
    const char *p = StringOf(node);
    u64 values[2] = {0, 0};
    int got = 0;
    while (p != nullptr && got < 2) {
        // Blanks are skipped before a number but not after it: "100- 200" gives 100 and 200, while
        // "100 -200" stops at the blank and gives 100 and 0.
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        // A leading sign or any other non-digit ends the parse, so "-5" yields no number at all
        // and "5-" yields 5 and 0.
        if (*p < '0' || *p > '9') {
            break;
        }
        u64 v = 0;
        // Testing v before each digit keeps the product inside u64: v is at most 4294967295 when
        // it is multiplied by 10. The loop leaves as soon as v no longer fits a u32.
        while (*p >= '0' && *p <= '9' && v <= 0xFFFFFFFFull) {
            v = v * 10 + static_cast<u64>(*p - '0');
            ++p;
        }
        // A number that does not fit a u32 is dropped, not cut. "1-4294967296" therefore reads as
        // 1 and 0, and an oversized first number leaves both ends 0.
        if (v > 0xFFFFFFFFull) {
            break;
        }
        // got counts the numbers accepted so far and stays below 2 here through the loop
        // condition. Text after the second number is ignored, so "1-2-3" reads as 1 and 2.
        values[got++] = v;
        if (*p != '-') {
            break;
        }
        ++p;
    }
    if (got == 0) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", 0);
        return;
    }
    *lo = static_cast<u32>(values[0]);
    *hi = static_cast<u32>(values[1]);
}

// Builds the "crypto" object completely before it is attached to parent. Until the AddMember call
// each failing path has to free obj itself; after that call obj is no longer touched here,
// whatever the result.
u32 EncodeCrypto(const tagMediaCtrlCrypto *crypto, RtcJson *parent)
{
    RtcJson *obj = RtcJsonCreateObject();
    if (obj == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    // Without encryption the type word is the whole object. DecodeCrypto matches this: it returns
    // before asking for a method or key when the type says unencrypted.
    if (crypto->encrypted == 0) {
        if (!AddText(obj, "type", "no-encrypted")) {
            RtcJsonFreeItem(obj);
            return MEDIA_CTRL_ERR_JSON;
        }
        return AddMember(parent, "crypto", obj) ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
    }
    if (!AddText(obj, "type", "encrypted") || !AddText(obj, "method", "AES128-80")) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    char *b64 = nullptr;
    // The stored length is capped, so a larger value in the structure cannot make the encoder read
    // more than MEDIA_CTRL_KEY_LEN bytes.
    u32 keyLen = crypto->keyLen <= MEDIA_CTRL_KEY_LEN ? crypto->keyLen : MEDIA_CTRL_KEY_LEN;
    // b64 comes from the encoder and has to go back through QUV_BASE64Free. Both the returned
    // length and the pointer are tested before the text is used.
    if (QUV_BASE64Encode(crypto->key, static_cast<s32>(keyLen), &b64) <= 0 || b64 == nullptr) {
        RTC_LOG_ERR("keySalt base64 encode err");
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_FAIL;
    }
    // The result is kept in ok so that the key text is released once, before the success and
    // failure paths part.
    bool ok = AddText(obj, "key", b64);
    QUV_BASE64Free(&b64);
    if (!ok) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    return AddMember(parent, "crypto", obj) ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
}

// One flag, ok, runs through the whole build: the first failure turns it false, later steps are
// skipped by short-circuit, and a single exit frees the object. The result is attached to parent
// only when complete.
u32 EncodeAudio(const tagMediaCtrlSdpAudio *audio, RtcJson *parent)
{
    RtcJson *obj = RtcJsonCreateObject();
    RtcJson *codecs = RtcJsonCreateArray();
    // Both containers are created before either is tested; the && order keeps AddU32 from running
    // on a null object.
    bool ok = obj != nullptr && codecs != nullptr && AddU32(obj, "port", audio->port);
    for (u32 i = 0; ok && i < MEDIA_CTRL_CODEC_NUM; ++i) {
        const tagMediaCtrlCodecItem &c = audio->codecs[i];
        // Unused slots are left out, so the array is dense: with slots 0 and 2 valid, the server
        // sees two elements, not three.
        if (c.valid == 0) {
            continue;
        }
        RtcJson *item = RtcJsonCreateObject();
        // The chain stops at a null item or at the first field that fails. AddToArrayIf is called
        // in either case and receives that outcome together with the item, and its result decides
        // whether the loop goes on.
        ok = AddToArrayIf(item != nullptr && AddText(item, "codec", MediaCtrlAudioCodecWord(c.codec)) &&
                              AddU32(item, "sample-rate", c.sampleRate) && AddU32(item, "channels", c.channels) &&
                              AddU32(item, "pt", c.payloadType),
                          codecs, item);
    }
    // codecs has no free of its own in this function. It is handed to AddMemberIf together with ok
    // even after an earlier failure, so this call must stay ahead of the error exit.
    ok = AddMemberIf(ok, obj, "codecs", codecs) && AddU32(obj, "bandwidth", audio->bandwidth) &&
         AddText(obj, "direct", MediaCtrlDirectWord(audio->direct)) &&
         AddRange(obj, "recv-ssrc-range", audio->recvSsrcLo, audio->recvSsrcHi) &&
         AddRange(obj, "send-ssrc-range", audio->sendSsrcLo, audio->sendSsrcHi);
    if (!ok) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    return AddMember(parent, "audio", obj) ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
}

// Same scheme as EncodeAudio, with one ok flag and one error exit. Video codecs carry no sample
// rate or channel count, and the object adds the frame limits and the security capability word.
u32 EncodeVideo(const tagMediaCtrlSdpVideo *video, RtcJson *parent)
{
    RtcJson *obj = RtcJsonCreateObject();
    RtcJson *codecs = RtcJsonCreateArray();
    bool ok = obj != nullptr && codecs != nullptr && AddU32(obj, "port", video->port) &&
              AddU32(obj, "bandwidth", video->bandwidth) && AddText(obj, "content", "main");
    for (u32 i = 0; ok && i < MEDIA_CTRL_CODEC_NUM; ++i) {
        const tagMediaCtrlVideoCodecItem &c = video->codecs[i];
        if (c.valid == 0) {
            continue;
        }
        RtcJson *item = RtcJsonCreateObject();
        ok = AddToArrayIf(item != nullptr && AddText(item, "codec", MediaCtrlVideoCodecWord(c.codec)) &&
                              AddU32(item, "pt", c.payloadType),
                          codecs, item);
    }
    // The frame limits written here are the local ones; MediaCtrlSdpCmp later takes the smaller of
    // these and the server's. As with audio, AddMemberIf must see codecs even when ok is already
    // false.
    ok = AddMemberIf(ok, obj, "codecs", codecs) && AddU32(obj, "max-fs", video->maxFs) &&
         AddU32(obj, "max-mbps", video->maxMbps) &&
         AddRange(obj, "recv-ssrc-range", video->recvSsrcLo, video->recvSsrcHi) &&
         AddRange(obj, "send-ssrc-range", video->sendSsrcLo, video->sendSsrcHi) &&
         AddText(obj, "direct", MediaCtrlDirectWord(video->direct)) &&
         AddText(obj, "sec-cap", MediaCtrlSecCapWord(video->secCap));
    if (!ok) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    return AddMember(parent, "video", obj) ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
}

// Fills crypto step by step, so a failing return can leave it partly set, for example encrypted at
// 1 with keyLen still 0. The contents count only when the result is MEDIA_CTRL_OK.
u32 DecodeCrypto(tagMediaCtrlCrypto *crypto, const RtcJson *obj)
{
    // Cleared first so that an unencrypted answer, which returns early, leaves no key or suite
    // from whatever the structure held before.
    memset_s(crypto, sizeof(*crypto), 0, sizeof(*crypto));
    const char *type = StringOf(Member(obj, "type"));
    if (type == nullptr) {
        RTC_LOG_ERR("get type fail");
        return MEDIA_CTRL_ERR_JSON;
    }
    u32 encrypted = 0;
    u32 ret = MediaCtrlGetCryptoTypeValue(&encrypted, type);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("MediaCtrlGetCryptoTypeValue get isSrtp error, ret:%d", static_cast<int>(ret));
        return MEDIA_CTRL_ERR_JSON;
    }
    if (encrypted == 0) {
        return MEDIA_CTRL_OK;
    }
    crypto->encrypted = 1;
    const char *method = StringOf(Member(obj, "method"));
    if (method == nullptr) {
        RTC_LOG_ERR("get method fail");
        return MEDIA_CTRL_ERR_JSON;
    }
    // want is the exact key length for the method. It stays 0 for a method not known here, which
    // later means that no key is stored.
    u32 want = 0;
    if (QOPA_StrCmp(method, "AES128-80") == 0) {
        crypto->suite = MEDIA_CTRL_SUITE_AES128_80;
        want = MEDIA_CTRL_SRTP_KEY_LEN;
        RTC_LOG_DEBUG("remote is AES128-80");
    } else if (QOPA_StrCmp(method, "AES256-80") == 0) {
        crypto->suite = MEDIA_CTRL_SUITE_AES256_80;
        want = MEDIA_CTRL_SRTP256_KEY_LEN;
        RTC_LOG_DEBUG("remote is AES256-80");
    } else {
        // An unknown method is not an error at this point. Its key must still be present and
        // decode, but it is not copied, so keyLen stays 0 beside MEDIA_CTRL_SUITE_OTHER.
        crypto->suite = MEDIA_CTRL_SUITE_OTHER;
    }
    const char *key = StringOf(Member(obj, "key"));
    if (key == nullptr) {
        RTC_LOG_ERR("get key fail");
        return MEDIA_CTRL_ERR_JSON;
    }
    u8 *raw = nullptr;
    size_t textLen = strlen(key);
    // The decoder takes a signed 32-bit length. A longer text is turned into a result of 0 without
    // calling it, which leads into the failure branch below.
    s32 got = textLen > 0x7FFFFFFF ? 0 : QUV_BASE64Decode(key, static_cast<s32>(textLen), &raw);
    if (got <= 0 || raw == nullptr) {
        RTC_LOG_ERR("keySalt base64 decode fail");
        // The failure test also lets in a result of 0 or less with raw already set, so the buffer
        // is released on this path too.
        QUV_BASE64Free(&raw);
        return MEDIA_CTRL_ERR_FAIL;
    }
    // The length check records its verdict instead of returning, so that raw is freed at one place
    // for both outcomes.
    u32 ret2 = MEDIA_CTRL_OK;
    if (want != 0) {
        /* A key of another length than the method's is refused, never padded. */
        if (static_cast<u32>(got) != want) {
            RTC_LOG_ERR("remote key length %d, method needs %u", got, want);
            ret2 = MEDIA_CTRL_ERR_JSON;
        } else {
            // got equals want here, so the copy reads exactly the decoded bytes. keyLen is set
            // along with the key and stays 0 on every other path.
            memcpy(crypto->key, raw, want);
            crypto->keyLen = want;
        }
    }
    QUV_BASE64Free(&raw);
    return ret2;
}

// Tests presence only; a member of the wrong type passes and is left to StringOf or ReadU32. n may
// be smaller than the array, which lets DecodeVideo check a leading group of names first.
bool HasAll(const RtcJson *obj, const char *const *keys, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (Member(obj, keys[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

// Copies array elements into the slots in order and stops at the first malformed one, leaving
// earlier slots filled. An empty array is accepted and marks no slot valid.
u32 DecodeAudioCodecs(tagMediaCtrlSdpAudio *audio, const RtcJson *codecs)
{
    if (codecs == nullptr || codecs->type != RTC_JSON_ARRAY) {
        return MEDIA_CTRL_ERR_JSON;
    }
    static const char *const kKeys[] = {"codec", "sample-rate", "channels", "pt"};
    u32 slot = 0;
    // Elements beyond MEDIA_CTRL_CODEC_NUM are ignored without an error. Slots past the last
    // element keep what they held before the call.
    for (const RtcJson *e = codecs->firstChild; e != nullptr && slot < MEDIA_CTRL_CODEC_NUM; e = e->next, ++slot) {
        tagMediaCtrlCodecItem &c = audio->codecs[slot];
        c.valid = 1;
        const char *word = StringOf(Member(e, "codec"));
        if (word == nullptr || !HasAll(e, kKeys, 4)) {
            return MEDIA_CTRL_ERR_JSON;
        }
        // The lookup's result is not checked, so v starts from the slot's present codec and is
        // defined whatever the lookup does.
        u32 v = c.codec;
        (void)MediaCtrlGetAudioCodecValue(&v, word);
        c.codec = static_cast<u8>(v);
        c.sampleRate = ReadU32(Member(e, "sample-rate"));
        c.channels = static_cast<u8>(ReadU32(Member(e, "channels")));
        c.payloadType = static_cast<u8>(ReadU32(Member(e, "pt")));
    }
    return MEDIA_CTRL_OK;
}

// Works like DecodeAudioCodecs, but an element needs just its codec word and payload type, the two
// things video matching and sending use from it.
u32 DecodeVideoCodecs(tagMediaCtrlSdpVideo *video, const RtcJson *codecs)
{
    if (codecs == nullptr || codecs->type != RTC_JSON_ARRAY) {
        return MEDIA_CTRL_ERR_JSON;
    }
    u32 slot = 0;
    // The slot limit bounds the writes however many elements the server sends; the surplus is
    // ignored.
    for (const RtcJson *e = codecs->firstChild; e != nullptr && slot < MEDIA_CTRL_CODEC_NUM; e = e->next, ++slot) {
        tagMediaCtrlVideoCodecItem &c = video->codecs[slot];
        c.valid = 1;
        const char *word = StringOf(Member(e, "codec"));
        if (word == nullptr || Member(e, "pt") == nullptr) {
            return MEDIA_CTRL_ERR_JSON;
        }
        u32 v = c.codec;
        (void)MediaCtrlGetVideoCodecValue(&v, word);
        c.codec = static_cast<u8>(v);
        c.payloadType = static_cast<u8>(ReadU32(Member(e, "pt")));
    }
    return MEDIA_CTRL_OK;
}

// Members are stored as soon as they have been checked, so audio can be half filled when a later
// one is missing. On failure the caller has to discard the structure.
u32 DecodeAudio(tagMediaCtrlSdpAudio *audio, const RtcJson *obj)
{
    static const char *const kKeys[] = {"port", "bandwidth", "codecs", "direct", "recv-ssrc-range",
                                        "send-ssrc-range"};
    // MediaCtrlDecodeSdpJson passes ObjectMember's result straight in, so this is where an answer
    // without an "audio" object is refused.
    if (obj == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    if (Member(obj, "port") == nullptr || Member(obj, "bandwidth") == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    audio->port = static_cast<u16>(ReadU32(Member(obj, "port")));
    audio->bandwidth = ReadU32(Member(obj, "bandwidth"));
    if (DecodeAudioCodecs(audio, Member(obj, "codecs")) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_JSON;
    }
    const char *direct = StringOf(Member(obj, "direct"));
    // The direction must be a string, while the two ranges only need to be present: text that
    // ReadRange cannot parse gives 0 and 0 rather than an error.
    if (direct == nullptr || !HasAll(obj, kKeys, 6)) {
        return MEDIA_CTRL_ERR_JSON;
    }
    (void)MediaCtrlGetRtpDirect(&audio->direct, direct);
    ReadRange(Member(obj, "recv-ssrc-range"), &audio->recvSsrcLo, &audio->recvSsrcHi);
    ReadRange(Member(obj, "send-ssrc-range"), &audio->sendSsrcLo, &audio->sendSsrcHi);
    return MEDIA_CTRL_OK;
}

// Video is mandatory in the answer even when none is wanted; MediaCtrlSdpCmp takes a port of 0 to
// mean no video. As with audio, a failure leaves the structure partly filled.
u32 DecodeVideo(tagMediaCtrlSdpVideo *video, const RtcJson *obj)
{
    static const char *const kKeys[] = {"content", "port", "bandwidth", "codecs", "max-fs", "max-mbps",
                                        "recv-ssrc-range", "send-ssrc-range"};
    // The order of kKeys matters: the first three names are needed before anything is stored, the
    // full eight only after the codecs. A new name has to go into the right group and the counts
    // have to follow.
    if (obj == nullptr || !HasAll(obj, kKeys, 3)) {
        return MEDIA_CTRL_ERR_JSON;
    }
    video->port = static_cast<u16>(ReadU32(Member(obj, "port")));
    video->bandwidth = ReadU32(Member(obj, "bandwidth"));
    if (DecodeVideoCodecs(video, Member(obj, "codecs")) != MEDIA_CTRL_OK || !HasAll(obj, kKeys, 8)) {
        return MEDIA_CTRL_ERR_JSON;
    }
    video->maxFs = ReadU32(Member(obj, "max-fs"));
    video->maxMbps = ReadU32(Member(obj, "max-mbps"));
    ReadRange(Member(obj, "recv-ssrc-range"), &video->recvSsrcLo, &video->recvSsrcHi);
    ReadRange(Member(obj, "send-ssrc-range"), &video->sendSsrcLo, &video->sendSsrcHi);
    // "direct" and "sec-cap" are not in kKeys. Their null test covers both a missing member and
    // one of the wrong type, each with its own log line.
    const char *direct = StringOf(Member(obj, "direct"));
    if (direct == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeSdpVideoJson direct parse err");
        return MEDIA_CTRL_ERR_JSON;
    }
    (void)MediaCtrlGetRtpDirect(&video->direct, direct);
    const char *sec = StringOf(Member(obj, "sec-cap"));
    if (sec == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeSdpVideoJson sec-cap parse err");
        return MEDIA_CTRL_ERR_JSON;
    }
    (void)MediaCtrlGetSupportSec(&video->secCap, sec);
    return MEDIA_CTRL_OK;
}

} // namespace

// Plain forwarder, so a missing or non-numeric node gives whatever ReadU32 gives for it.
u32 MediaCtrlJsonU32(const RtcJson *node)
{
    return ReadU32(node);
}

// The "sdp" object is built apart and joined to parent last, so a failed encode adds nothing to
// parent. Only localCrypto is written, as remoteCrypto belongs to the server's side.
u32 MediaCtrlEncodeSdpJson(u32 videoFlag, const tagMediaCtrlSdp *sdp, RtcJson *parent)
{
    if (sdp == nullptr || parent == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeSdpJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RtcJson *obj = RtcJsonCreateObject();
    if (obj == nullptr || !AddText(obj, "address", sdp->address) || !AddU32(obj, "bandwidths", sdp->bandwidths)) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    u32 ret = EncodeCrypto(&sdp->localCrypto, obj);
    if (ret == MEDIA_CTRL_OK) {
        ret = EncodeAudio(&sdp->audio, obj);
    }
    // Bit 0 alone decides about video: a flag of 3 writes it, a flag of 2 does not.
    if (ret == MEDIA_CTRL_OK && (videoFlag & 1u) != 0) {
        ret = EncodeVideo(&sdp->video, obj);
    }
    // Every inner error, including the MEDIA_CTRL_ERR_FAIL of a failed key encoding, reaches the
    // caller as MEDIA_CTRL_ERR_JSON.
    if (ret != MEDIA_CTRL_OK) {
        RtcJsonFreeItem(obj);
        return MEDIA_CTRL_ERR_JSON;
    }
    return AddMember(parent, "sdp", obj) ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
}

// Writes into sdp while it parses, in the order address, bandwidth, crypto, audio, video, and
// gives up at the first failure. The caller may use sdp only after MEDIA_CTRL_OK. Crypto goes to
// remoteCrypto; localCrypto is left alone.
u32 MediaCtrlDecodeSdpJson(tagMediaCtrlSdp *sdp, const RtcJson *obj)
{
    if (sdp == nullptr || obj == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeSdpJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const char *address = StringOf(Member(obj, "address"));
    if (address == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    int cp = strcpy_s(sdp->address, sizeof(sdp->address), address);
    if (cp != EOK) {
        /* an address that does not fit is refused, not cut or left empty */
        RTC_LOG_ERR("secure func strcpy_s failed, %d", cp);
        return MEDIA_CTRL_ERR_JSON;
    }
    if (Member(obj, "bandwidths") == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    sdp->bandwidths = ReadU32(Member(obj, "bandwidths"));
    const RtcJson *crypto = ObjectMember(obj, "crypto");
    // A failed key decode comes back from DecodeCrypto with another code and is reported here as a
    // JSON error too.
    if (crypto == nullptr || DecodeCrypto(&sdp->remoteCrypto, crypto) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_JSON;
    }
    if (DecodeAudio(&sdp->audio, ObjectMember(obj, "audio")) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_JSON;
    }
    return DecodeVideo(&sdp->video, ObjectMember(obj, "video"));
}
