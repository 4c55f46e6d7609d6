/*
 * Builds JSON texts by letting cJSON parse, escape and print a small object, then growing the
 * printed string directly. Both functions count on compact output ending in the closing brace,
 * with no whitespace after it, and share no state.
 */
#include "room_texts.h"

#include <cjson/cJSON.h>

namespace room {

std::string PadText(const std::string &objectText, size_t size, char fill)
{
    // Text that is already long enough is returned without being parsed, so it need not be JSON.
    if (objectText.size() >= size && !objectText.empty()) {
        return objectText;
    }
    cJSON *o = cJSON_Parse(objectText.c_str());
    if (!cJSON_IsObject(o)) {
        cJSON_Delete(o);
        return std::string(size, fill);
    }
    // An old pad is dropped first so that the new one is appended as the last member, where the
    // insert below expects it.
    cJSON_DeleteItemFromObject(o, "pad");
    cJSON_AddStringToObject(o, "pad", "");
    char *p = cJSON_PrintUnformatted(o);
    std::string text = p != nullptr ? p : "";
    cJSON_free(p);
    cJSON_Delete(o);
    // The empty pad value is the last two characters before the closing brace.
    if (text.size() >= size || text.size() < 4) {
        return text;
    }
    // Inserts between the two quotes: {"a":1} with size 20 prints as the 16 characters
    // {"a":1,"pad":""}, so four x's go in.
    text.insert(text.size() - 2, size - text.size(), 'x');
    return text;
}

std::string UserListText(const std::string &room, const std::string &user, const std::string &session,
                         const std::string &requestId, size_t count)
{
    cJSON *head = cJSON_CreateObject();
    cJSON_AddStringToObject(head, "type", "NOTIFY");
    cJSON_AddStringToObject(head, "roomid", room.c_str());
    cJSON_AddStringToObject(head, "userid", user.c_str());
    cJSON_AddStringToObject(head, "sessionid", session.c_str());
    cJSON_AddStringToObject(head, "requestid", requestId.c_str());
    char *p = cJSON_PrintUnformatted(head);
    std::string text = p != nullptr ? p : "{}";
    cJSON_free(p);
    cJSON_Delete(head);
    // Built as text: a hundred thousand cJSON items would take seconds.
    text.pop_back();
    text += ",\"body\":{\"action\":\"user_status_notify\",\"notifytype\":\"all\",\"params\":[";
    for (size_t i = 1; i <= count; i++) {
        std::string id = "u" + std::to_string(i);
        if (i > 1) {
            text += ',';
        }
        text += "{\"userid\":\"" + id + "\",\"nickname\":\"" + id +
                "-name\",\"status\":\"joined\",\"upstreams\":[{\"width\":640,\"height\":360},"
                "{\"width\":320,\"height\":180}]}";
    }
    // Closes params, body and the outer object whose brace was popped above; a count of 0 leaves
    // params an empty array.
    text += "]}}";
    return text;
}

}  // namespace room
