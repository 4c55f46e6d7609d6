// Texts of a given size for the "send" command: a JSON object grown to an
// exact length, or a user list of many made-up members. They let a test hand
// a client signalling texts of any size without a command line of that size.
#pragma once

#include <cstddef>
#include <string>

namespace room {

// The object text grown by a "pad" member of 'x's to exactly size bytes
// (unchanged when it is that long already; at least the object with an empty
// pad when that is longer than size). A text that is not a JSON object becomes
// size bytes of fill.
std::string PadText(const std::string &objectText, size_t size, char fill = 'x');

// A user_status_notify ("all") to the member user of room with count users
// "u1".."uN" who joined, each with two up-streams.
std::string UserListText(const std::string &room, const std::string &user, const std::string &session,
                         const std::string &requestId, size_t count);

}  // namespace room
