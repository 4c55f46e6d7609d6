/* The word tables of the media description: index = value. Direction,
 * codec and sec-cap words are read without regard to case, crypto types exactly. */
#include "media_ctrl_inner.h"
#include "rtc_debug.h"

namespace {

// Translates between the words of a media description and the u32 values used in the code, with a
// word's position in its table as its value. Text goes through LookupWord to become a value, and a
// value goes through WordAt to become text, so both directions share one table and reordering an
// entry changes both. The tables hold no state and are only read, so calls need no order. A
// separate small mapping turns a display mode into a display type.
const char *const kDirectWords[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
const char *const kAudioCodecWords[] = {"OPUS", "AACLD"};
const char *const kVideoCodecWords[] = {"H264HP", "H264BP"};
const char *const kSecCapWords[] = {"sec3.0", "sec6.0"};
const char *const kCryptoTypeWords[] = {"no-encrypted", "encrypted"};

// Stops at the first match and writes *value only then, so a caller's preset survives an unknown
// word. With kDirectWords, "RecvOnly" matches index 2 when exact is false.
template <size_t N>
u32 LookupWord(u32 *value, const char *text, const char *const (&table)[N], bool exact)
{
    for (size_t i = 0; i < N; ++i) {
        if ((exact ? QOPA_StrCmp(text, table[i]) : QOPA_StriCmp(text, table[i])) == 0) {
            *value = static_cast<u32>(i);
            return 1;
        }
    }
    return 0;
}

// A value past the table falls back to the first word: 7 in kDirectWords gives "sendrecv".
template <size_t N>
const char *WordAt(u32 value, const char *const (&table)[N])
{
    return value < N ? table[value] : table[0];
}

} // namespace

// An unknown word still returns MEDIA_CTRL_OK and leaves *value alone, so the caller sets its
// default beforehand.
u32 MediaCtrlGetRtpDirect(u32 *value, const char *text)
{
    if (value == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetRtpDirect input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    (void)LookupWord(value, text, kDirectWords, false);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlGetAudioCodecValue(u32 *value, const char *text)
{
    if (value == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetAudioCodecValue input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    (void)LookupWord(value, text, kAudioCodecWords, false);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlGetVideoCodecValue(u32 *value, const char *text)
{
    if (value == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetVideoCodecValue input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    (void)LookupWord(value, text, kVideoCodecWords, false);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlGetSupportSec(u32 *value, const char *text)
{
    if (value == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetSupportSec input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    (void)LookupWord(value, text, kSecCapWords, false);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlGetCryptoTypeValue(u32 *value, const char *text)
{
    if (value == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetCryptoTypeValue input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Unlike the other lookups, a word outside the table is an error here.
    if (LookupWord(value, text, kCryptoTypeWords, true) == 0) {
        RTC_LOG_ERR("MediaCtrlGetCryptoTypeValue crypto type[%s] err", text);
        return MEDIA_CTRL_ERR_JSON;
    }
    return MEDIA_CTRL_OK;
}

// Maps 0 to 1, 1 to 2, and 2 or more to 6.
u32 MediaCtrlConvertDisplayType(u32 mode)
{
    if (mode == 0) {
        return 1;
    }
    return mode == 1 ? 2 : 6;
}

const char *MediaCtrlDirectWord(u32 value)
{
    return WordAt(value, kDirectWords);
}

const char *MediaCtrlAudioCodecWord(u32 value)
{
    return WordAt(value, kAudioCodecWords);
}

const char *MediaCtrlVideoCodecWord(u32 value)
{
    return WordAt(value, kVideoCodecWords);
}

const char *MediaCtrlSecCapWord(u32 value)
{
    return WordAt(value, kSecCapWords);
}
