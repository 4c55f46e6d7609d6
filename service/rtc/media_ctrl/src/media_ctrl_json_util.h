/* Small builders and readers over RtcJson shared by the media description and
 * watch texts. A builder returns false when a node could not be made; the
 * caller then releases the whole object it was building. */
#ifndef MEDIA_CTRL_JSON_UTIL_H
#define MEDIA_CTRL_JSON_UTIL_H

#include <cstring>

#include "rtc_json.h"
#include "yol_types.h"

namespace mediactrl {

/* Adds item under key; on any failure the item is released. */
inline bool AddMember(RtcJson *object, const char *key, RtcJson *item)
{
    if (object == nullptr || item == nullptr) {
        RtcJsonFreeItem(item);
        return false;
    }
    RtcJsonAddItemToObject(object, key, item);
    if (item->memberKey == nullptr) {
        RtcJsonFreeItem(item);
        return false;
    }
    return true;
}

/* SSRCs and other unsigned values: 2^31 and more go out as long numbers so
 * that they print as the unsigned value. */
inline bool AddU32(RtcJson *object, const char *key, u32 value)
{
    RtcJson *n = value <= 0x7FFFFFFFu ? RtcJsonCreateNumber(static_cast<s32>(value))
                                      : RtcJsonCreateLongNumber(static_cast<s64>(value));
    return AddMember(object, key, n);
}

inline bool AddText(RtcJson *object, const char *key, const char *text)
{
    RtcJson *n = RtcJsonCreateString(text);
    if (n != nullptr && n->textValue == nullptr) {
        RtcJsonFreeItem(n);
        return false;
    }
    return AddMember(object, key, n);
}

inline bool AddToArray(RtcJson *array, RtcJson *item)
{
    if (array == nullptr || item == nullptr) {
        RtcJsonFreeItem(item);
        return false;
    }
    RtcJsonAddItemToArray(array, item);
    return true;
}

/* For an item built by a chain of builders: adds it when the chain held,
 * releases it otherwise (and on any failure of the add). */
inline bool AddMemberIf(bool built, RtcJson *object, const char *key, RtcJson *item)
{
    if (!built) {
        RtcJsonFreeItem(item);
        return false;
    }
    return AddMember(object, key, item);
}

inline bool AddToArrayIf(bool built, RtcJson *array, RtcJson *item)
{
    if (!built) {
        RtcJsonFreeItem(item);
        return false;
    }
    return AddToArray(array, item);
}

/* A number member as an unsigned 32-bit value; other types and values out of
 * range read as 0. */
inline u32 ReadU32(const RtcJson *node)
{
    if (node == nullptr) {
        return 0;
    }
    if (node->type == RTC_JSON_INT) {
        return static_cast<u32>(node->intValue);
    }
    if (node->type == RTC_JSON_LONG && node->longValue >= 0 && node->longValue <= 0xFFFFFFFFll) {
        return static_cast<u32>(node->longValue);
    }
    return 0;
}

inline const char *StringOf(const RtcJson *node)
{
    if (node == nullptr || node->type != RTC_JSON_STRING || node->textValue == nullptr) {
        return nullptr;
    }
    return node->textValue;
}

/* A member of an object (the codec's lookup); NULL when the node is no object. */
inline RtcJson *Member(const RtcJson *object, const char *key)
{
    if (object == nullptr || object->type != RTC_JSON_OBJECT) {
        return nullptr;
    }
    return RtcJsonGetObjectItem(object, key);
}

inline RtcJson *ArrayMember(const RtcJson *object, const char *key)
{
    RtcJson *a = Member(object, key);
    return (a != nullptr && a->type == RTC_JSON_ARRAY) ? a : nullptr;
}

inline RtcJson *ObjectMember(const RtcJson *object, const char *key)
{
    RtcJson *o = Member(object, key);
    return (o != nullptr && o->type == RTC_JSON_OBJECT) ? o : nullptr;
}

} // namespace mediactrl

#endif
