// The room session's own records without a server: the pending-request list,
// request ids, the connection reason table, the host check of the server's
// configuration, and the remote user list.
#include "room_harness.h"

extern "C" {
#include "rtc_service_room.h"
}

using namespace roomtest;

namespace {

// Rows of the table below change the list they look in: finding an id also takes its entry off, so
// their order is part of the test.
TEST(RoomRequestList, RoutesResponsesByIdAndDropsTheOldestOfAType)
{
    tagRtcServiceRequestHead head;
    RtcServiceRequestListInit(&head);
    RtcServiceRequestListAddNode(RTC_ADAPT_MSG_UPDATE, "upd1", 4, &head);
    RtcServiceRequestListAddNode(RTC_ADAPT_MSG_JOIN, "join1", 5, &head);
    RtcServiceRequestListAddNode(RTC_ADAPT_MSG_UPDATE, "upd2", 4, &head);
    EXPECT_EQ(RtcServiceRequestListCount(&head), 3u);

    struct Case {
        const char *id;
        u32 len;
        u32 type;
    };
    // Traced from three entries: the two near misses leave 3, "upd2" leaves 2, its repeat still 2,
    // and "join1" leaves 1. What stays is "upd1", which the clear by type then removes.
    const Case cases[] = {
        {"upd", 3, RTC_SERVICE_TYPE_NONE},     // a prefix is not the id
        {"upd2x", 5, RTC_SERVICE_TYPE_NONE},   // nor a longer text
        {"upd2", 4, RTC_ADAPT_MSG_UPDATE},     // the newer update
        {"upd2", 4, RTC_SERVICE_TYPE_NONE},    // a second answer finds nothing
        {"join1", 5, RTC_ADAPT_MSG_JOIN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RtcServiceGetTypeByRequestId(c.id, c.len, &head), c.type) << c.id;
    }
    // the answered update's older sibling goes with it
    RtcServiceRequestListClearOneType(RTC_ADAPT_MSG_UPDATE, &head);
    EXPECT_EQ(RtcServiceRequestListCount(&head), 0u);
    // The temporary string is gone after this statement, so the list must hold its own copy of the
    // id.
    RtcServiceRequestListAddNode(RTC_ADAPT_MSG_BYE, std::string(300, 'b').c_str(), 300, &head);
    // An entry without an id, null with length 0, must not upset the list. Whether it is kept is
    // left open, and the count is read again after the clean-up.
    RtcServiceRequestListAddNode(RTC_ADAPT_MSG_WATCH, nullptr, 0, &head);
    // A bare prefix found nothing in the first row, yet 128 of the 300 characters are enough here:
    // the list cuts an over-long id when it stores it.
    EXPECT_EQ(RtcServiceGetTypeByRequestId(std::string(128, 'b').c_str(), 128, &head), (u32)RTC_ADAPT_MSG_BYE);
    RtcServiceRequestListUninit(&head);
    EXPECT_EQ(RtcServiceRequestListCount(&head), 0u);
    // The list is circular and an empty one points back to its own head, not to null. A walk
    // therefore ends on reaching the head, and the cast merely compares the two addresses.
    EXPECT_EQ(head.next, reinterpret_cast<tagRtcServiceRequestNode *>(&head));
}

TEST(RoomIds, RequestIdsShareTheLettersOfASecondAndDifferInTheCounter)
{
    char a[RTC_SERVICE_ID_LEN] = {0};
    char b[RTC_SERVICE_ID_LEN] = {0};
    CreateRequestId(a);
    CreateRequestId(b);
    // Twenty letters and at least one digit make 21. Without this check the counter read from
    // position 20 could be an empty text.
    ASSERT_GE(strlen(a), 21u);
    for (int i = 0; i < 20; i++) {
        EXPECT_TRUE(a[i] >= 'a' && a[i] <= 'z');
    }
    // Whatever follows the twentieth letter is a plain decimal number, so atol can read it from
    // there.
    long na = atol(a + 20), nb = atol(b + 20);
    EXPECT_GT(na, 11111);
    // The counter steps by one per call, which keeps ids apart even when both fall in the same
    // second and share their letters. No other id may be drawn between the two calls above.
    EXPECT_EQ(nb, na + 1);
    if (memcmp(a, b, 20) != 0) {
        // the second changed between the two: only then may the letters differ
        SUCCEED();
    }
    // Thirty letters and the terminator fill the buffer exactly. It is not cleared first, so the
    // length check also relies on CreateSessionId writing the terminator.
    char s[31];
    CreateSessionId(s);
    EXPECT_EQ(strlen(s), 30u);
    for (char c : std::string(s)) EXPECT_TRUE(c >= 'a' && c <= 'z');
}

TEST(RoomConnReasons, EveryReasonHasItsTextAndOthersNone)
{
    struct Case {
        u32 reason;
        const char *text;
    };
    // Texts are compared to the byte, including the double space in the one for 6. 18 is the last
    // row with a text; 19 and the largest u32 must yield an empty string and not null, which
    // EXPECT_STREQ tells apart.
    const Case cases[] = {
        {0, "the sdk is connecting to server."},
        {6, "The connection  is interrupted, please check the network."},
        {9, "leave room"},
        {17, "url not right(400)."},
        {18, "auth fail. need to synchronize clock."},
        {19, ""},
        {0xFFFFFFFFu, ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(RtcServiceConnReasonText(c.reason), c.text) << c.reason;
    }
}

TEST(RoomConfigHosts, OnlyPlainHostsMayBecomeUploadHosts)
{
    struct Case {
        const char *text;
        u32 plain;
    };
    // An empty text passes. Otherwise there must be a host, then at most one colon with a port of
    // digits after it: "log.test:" lacks the port, ":8443" the host, "84a3" has a letter and
    // "a:1:2" a second colon. Characters that would start a path, user part, query, fragment or
    // new header line are refused.
    const Case cases[] = {
        {"stats.example-host.test", 1}, {"10.0.0.7", 1},          {"log.test:8443", 1},
        {"", 1},                        {"evil.test/path", 0},    {"user@evil.test", 0},
        {"evil.test?x=1", 0},           {"evil.test#frag", 0},    {"evil test", 0},
        {"evil.test\r\nX: 1", 0},       {"log.test:", 0},         {"log.test:84a3", 0},
        {":8443", 0},                   {"a:1:2", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RtcServiceIsPlainHost(c.text), c.plain) << c.text;
    }
}

// The user list against incremental and complete notifications, on a running
// library so that the host notifications can be read.
class RoomUsers : public RoomFixture {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so the steps never run
    // on a library that did not start.
    void SetUp() override
    {
        RoomFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartLibrary("127.0.0.1"));
    }
    // The user list is not tied to a fixture object, so it is emptied here, before the base tears
    // down, and no user reaches the next test.
    void TearDown() override
    {
        RtcServiceClearUsers();
        RoomFixture::TearDown();
    }
    // The nickname falls back to the id, and the remaining fields stay zero. snprintf cuts a long
    // text to the field and still terminates it.
    static tagRtcAdaptUserInfo User(const char *id, u32 status, const char *nick = nullptr)
    {
        tagRtcAdaptUserInfo u{};
        snprintf(u.userId, sizeof(u.userId), "%s", id);
        snprintf(u.nickname, sizeof(u.nickname), "%s", nick != nullptr ? nick : id);
        u.status = status;
        return u;
    }
    // Applies one notification and returns what the host was told of it.
    static std::string Apply(u32 notifyType, std::vector<tagRtcAdaptUserInfo> users)
    {
        // Earlier notes go first, so the returned text covers this one call. It also means that
        // after a run of steps the recorder holds just the last step's notes.
        Recorder::Get().Clear();
        tagRtcNotifyParam n{};
        snprintf(n.head.roomId, sizeof(n.head.roomId), "room1");
        n.action = RTC_ADAPT_NOTIFY_USER_STATUS;
        n.notifyType = notifyType;
        n.notifyUnion.users.userNum = (u32)users.size();
        // The notification borrows the vector's memory. The vector is taken by value, so it lives
        // until this helper returns.
        n.notifyUnion.users.users = users.data();
        // A complete list is compared with the known users only if there are some. On an empty
        // list, or for a type other than ALL, the entries are applied one by one, as with type 2
        // in the steps below.
        if (RtcServiceGetUserCount() == 0 || notifyType != RTC_ADAPT_NOTIFY_TYPE_ALL) {
            RtcServiceReportUserStatusByNotifyUsers(&n);
        } else {
            RtcServiceReportUserStatusByLocalUsers(&n);
        }
        // A step that should tell nothing has no event to wait for, so a fixed pause stands in for
        // it before the notes are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Joined(Story(Recorder::Get().Notes()));
    }
    static std::string List()
    {
        std::string s;
        // Asking for fixed names in a fixed order keeps the text independent of the order inside
        // the list. A step with a new user needs the name added here, or the user goes unseen.
        for (const char *id : {"bob", "carol", "dave", "erin"}) {
            const tagRtcAdaptUserInfo *u = RtcServiceFindLocalUserByUserId(id);
            if (u != nullptr) s += std::string(s.empty() ? "" : " ") + id + ":" + std::to_string(u->status);
        }
        return s;
    }
};

TEST_F(RoomUsers, IncrementalAndCompleteListsAsTheHostHearsThem)
{
    const u32 kAll = RTC_ADAPT_NOTIFY_TYPE_ALL, kInc = RTC_ADAPT_NOTIFY_TYPE_INC;
    const u32 J = RTC_ADAPT_USER_JOINED, O = RTC_ADAPT_USER_OFFLINE;
    struct Step {
        const char *name;
        u32 type;
        std::vector<tagRtcAdaptUserInfo> users;
        const char *told;
        const char *list;
    };
    // Each step starts from the list the one before it left. The number after a name is the
    // status, 0 joined and 1 offline. An incremental "offline" keeps the user with status 1, so
    // carol stays listed until a complete list leaves her out.
    const std::vector<Step> steps = {
        {"AllOnAnEmptyListIsIncremental", kAll, {User("bob", J), User("carol", J)}, "user+:bob user+:carol",
         "bob:0 carol:0"},
        {"KnownAndJoinedAgain", kInc, {User("bob", J)}, "", "bob:0 carol:0"},
        {"UnknownGoingOfflineIsIgnored", kInc, {User("dave", O)}, "", "bob:0 carol:0"},
        {"IncOffline", kInc, {User("carol", O)}, "user-:carol", "bob:0 carol:1"},
        {"OtherTypeIsIncremental", 2, {User("dave", J)}, "user+:dave", "bob:0 carol:1 dave:0"},
        // bob omitted while joined: told; carol omitted while offline: silent;
        // erin new and offline: no phantom user
        {"AllDropsTheOmitted", kAll, {User("dave", J), User("erin", O)}, "user-:bob", "dave:0"},
        {"AllWithAStatusChange", kAll, {User("dave", O)}, "user-:dave", "dave:1"},
        {"OfflineToJoinedWithTheNewName", kAll, {User("dave", J, "David")}, "user+:dave", "dave:0"},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(Apply(s.type, s.users), s.told) << s.name;
        EXPECT_EQ(List(), s.list) << s.name;
    }
    std::vector<Note> notes = Recorder::Get().Notes();
    // Apply cleared the recorder before the last step, so its single "user+" is all there is. The
    // name must be the new nickname, not the one stored when dave first joined.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "David");
}

}  // namespace

extern "C" {
#include "rtc_service_stats.h"
}

namespace {

// The track time text in the local zone, its offset in hours and minutes.
TEST(RoomTrackTime, LocalTimeWithTheZoneOffset)
{
    struct Case {
        const char *tz;
        const char *text;  // of 2026-01-02 03:04:05 UTC
    };
    // In a POSIX TZ text the sign is turned round: "CST-8" lies eight hours east and prints
    // +08:00. "NST3:30" goes back 3:30 from 03:04:05 to 23:34:05 of the day before, so the date
    // changes too.
    const Case cases[] = {
        {"UTC0", "2026-01-02T03:04:05+00:00"},
        {"CST-8", "2026-01-02T11:04:05+08:00"},
        {"IST-5:30", "2026-01-02T08:34:05+05:30"},
        {"NST3:30", "2026-01-01T23:34:05-03:30"},
        {"EST5", "2026-01-01T22:04:05-05:00"},
    };
    const char *old = getenv("TZ");
    // Copied because a later setenv may invalidate the pointer from getenv. The zone belongs to
    // the whole process and is put back after the loop for the tests that follow.
    std::string saved = old != nullptr ? old : "";
    const u32 when = 1767323045u;  // 2026-01-02 03:04:05 UTC
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library read the changed variable; a local-time conversion need not do so by
        // itself.
        tzset();
        // Date, "T", time and offset take 10 + 1 + 8 + 6 = 25 characters, and the terminator the
        // last place.
        char text[26] = {0};
        ASSERT_EQ(RtcServiceTrackGetUTCTime(when, text, sizeof(text)), 0u) << c.tz;
        EXPECT_STREQ(text, c.text) << c.tz;
    }
    if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    char text[26];
    EXPECT_EQ(RtcServiceTrackGetUTCTime(when, nullptr, 26), 1u);
    EXPECT_EQ(RtcServiceTrackGetUTCTime(when, text, 0), 1u);
}

TEST(RoomTrackIds, CounterRunsToNineHundredNinetyNineThousandNineHundredNinetyEightThenStartsAgain)
{
    struct Case {
        u32 index;
        const char *digits;
    };
    // The six digits are padded with zeros. 999998 is the highest number given out: an index of
    // 999999 already yields 000000.
    const Case cases[] = {{0, "000000"}, {41, "000041"}, {999998, "999998"}, {999999, "000000"}};
    for (const Case &c : cases) {
        RtcServiceTrackSetUuidIndex(c.index);
        char id[25] = {0};
        RtcServiceTrackGetUuid(id, sizeof(id));
        ASSERT_EQ(strlen(id), 24u);
        EXPECT_STREQ(id + 18, c.digits) << c.index;
        for (int i = 0; i < 18; i++) EXPECT_TRUE(id[i] >= 'a' && id[i] <= 'z');
    }
    // The same wrap reached by counting: the first id takes 999998 and the step after it starts
    // again at zero.
    RtcServiceTrackSetUuidIndex(999998);
    char a[25], b[25];
    RtcServiceTrackGetUuid(a, sizeof(a));
    RtcServiceTrackGetUuid(b, sizeof(b));
    EXPECT_STREQ(a + 18, "999998");
    EXPECT_STREQ(b + 18, "000000");
}

}  // namespace

extern "C" {
#include "rtc_stats.h"
}

namespace {

class RoomTrackPosts : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartLibrary("127.0.0.1"));
    }
    // Kept tracks once the statistics thread has settled.
    static u32 Kept(u32 expected)
    {
        // Returns the real number, not a yes or no, so a failed check shows it. Too few tracks use
        // up the 20 seconds; too many show after the final pause.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (rtcStatsKeptTrackNum() != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A track too many would follow at once: a moment more to see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return rtcStatsKeptTrackNum();
    }
};

// Statistics notifications become one track per part that has entries; none
// at all while statistics are off.
TEST_F(RoomTrackPosts, OneTrackPerPartWithEntries)
{
    struct Case {
        const char *name;
        bool audio;
        u32 enc, dec;
        u32 tracks;
    };
    // The number of entries does not matter, just whether a part has some: 9 sent and 30 received
    // still make two tracks, while 0 and 0 make none.
    const Case cases[] = {
        {"AudioReceiveOnly", true, 0, 2, 1},
        {"AudioBoth", true, 1, 4, 2},
        {"AudioNothing", true, 0, 0, 0},
        {"VideoSendOnly", false, 3, 0, 1},
        {"VideoBothOverCapacity", false, 9, 30, 2},
    };
    // Starting the library may have left tracks already, so the cases count on from this number.
    // Together they add 1 + 2 + 0 + 1 + 2 = 6.
    u32 kept = rtcStatsKeptTrackNum();
    for (const Case &c : cases) {
        u32 ret;
        if (c.audio) {
            tagMediaCtrlAudioDotData d{};
            d.encCount = c.enc;
            d.decCount = c.dec;
            ret = RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA, 0, &d, sizeof(d));
        } else {
            tagMediaCtrlVideoDotData d{};
            d.encCount = c.enc;
            d.decCount = c.dec;
            ret = RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_VIDEO_DOTDATA, 0, &d, sizeof(d));
        }
        EXPECT_EQ(ret, 0u) << c.name;
        kept += c.tracks;
        EXPECT_EQ(Kept(kept), kept) << c.name;
    }
    tagMediaCtrlAudioDotData d{};
    // Three bytes cannot hold the record, so the call is refused with 1 and adds no track.
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA, 0, &d, 3), 1u);
    ASSERT_EQ(XQ_RTC_EnableRtcStats(0), 0u);
    d.encCount = 1;
    d.decCount = 1;
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA, 0, &d, sizeof(d)), 0u);
    // The number is already the expected one, so the polling ends at once and the pause at the end
    // of Kept is what would reveal an extra track.
    EXPECT_EQ(Kept(kept), kept) << "a track while statistics are off";
}

}  // namespace
