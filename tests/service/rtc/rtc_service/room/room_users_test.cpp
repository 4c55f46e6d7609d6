// User lists crafted by the room server and sent to a member: whatever a list
// says of the member itself, the host never hears of itself as a remote user
// joining or going offline; the other users of the same lists are reported
// as the incremental and complete updates order.
#include "room_harness.h"

using namespace roomtest;

namespace {

class RoomUserLists : public RoomFixture {
protected:
    struct Entry {
        const char *user;
        const char *status;
    };

    // A "user_status_notify" of the session, as the server writes one.
    std::string UserList(const char *type, const std::vector<Entry> &users)
    {
        std::string params;
        for (const Entry &e : users) {
            params += std::string(params.empty() ? "" : ", ") + "{\"userid\": " + JsonQuote(e.user) +
                      ", \"nickname\": " + JsonQuote(std::string(e.user) + "-nick") +
                      ", \"status\": " + JsonQuote(e.status) + ", \"upstreams\": []}";
        }
        return "{\"type\": \"NOTIFY\", \"roomid\": \"room1\", \"userid\": \"alice\", \"sessionid\": " +
               JsonQuote(session_) + ", \"requestid\": \"crafted-" + std::to_string(++sent_) +
               "\", \"body\": {\"action\": \"user_status_notify\", \"notifytype\": \"" + type +
               "\", \"params\": [" + params + "]}}";
    }

    void SendToAlice(const std::string &text)
    {
        server_.Command("{\"cmd\": \"send\", \"user\": \"alice\", \"text\": " + JsonQuote(text) + "}");
    }

    // Sends a list, then a mark user of its own in an incremental list: once
    // the host hears of the mark, it has heard all the list made it tell.
    // Returns what the list told, marks left out.
    std::string Tell(const char *type, const std::vector<Entry> &users)
    {
        size_t before = Recorder::Get().Notes().size();
        SendToAlice(UserList(type, users));
        std::string mark = "mark" + std::to_string(sent_);
        SendToAlice(UserList("inc", {{mark.c_str(), "joined"}}));
        bool seen = Recorder::Get().WaitFor([&](const std::vector<Note> &v) {
            for (size_t i = before; i < v.size(); i++)
                if (v[i].id == RTC_NOTIFY_USER_JOINED && v[i].user == mark) return true;
            return false;
        });
        EXPECT_TRUE(seen) << "no word of " << mark;
        std::vector<Note> notes = Recorder::Get().Notes();
        std::vector<Note> told(notes.begin() + (long)before, notes.end());
        std::string out;
        for (const std::string &w : Story(told)) {
            if (w.find(":mark") == std::string::npos) out += (out.empty() ? "" : " ") + w;
        }
        return out;
    }

    std::string session_;
    int sent_ = 0;
};

TEST_F(RoomUserLists, TheLocalUserIsNeverARemoteUser)
{
    ASSERT_TRUE(StartServer());
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(JoinAndWait(Join("room1", "alice")));
    session_ = JsonString(ServerEvent("join", "alice"), "session");
    ASSERT_FALSE(session_.empty());
    Recorder::Get().Clear();

    struct Case {
        const char *what;
        const char *type;
        std::vector<Entry> users;
        const char *told;
    } cases[] = {
        // a complete list while no remote user is known counts as incremental
        {"first complete list", "all", {{"alice", "joined"}, {"carol", "joined"}}, "user+:carol"},
        {"incremental, self joined again", "inc", {{"alice", "joined"}}, ""},
        {"incremental, self and carol offline", "inc", {{"alice", "offline"}, {"carol", "offline"}}, "user-:carol"},
        {"complete, self and carol back", "all", {{"alice", "joined"}, {"carol", "joined"}}, "user+:carol"},
        {"complete list naming only self", "all", {{"alice", "joined"}}, "user-:carol"},
        {"incremental, self offline", "inc", {{"alice", "offline"}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tell(c.type, c.users), c.told);
    }
    for (const Note &n : Recorder::Get().Notes()) {
        EXPECT_NE(n.user, "alice") << "the host was told of itself: " << Joined(Story({n}));
    }
    // every list was answered, none of them ended the room
    EXPECT_EQ(Recorder::Count(Recorder::Get().Notes(), RTC_NOTIFY_LEAVE_ROOM), 0u);
    EXPECT_NE(ServerEvent("recv", "crafted-" + std::to_string(sent_)), "");
}

}  // namespace
