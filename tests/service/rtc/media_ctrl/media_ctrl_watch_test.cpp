// The watch table: the decision for a view request as one table of steps on
// one room, the default stream's part in it, the size choice, the SSRC search
// and the matching of the server's answer.
#include "media_ctrl_test_util.h"
#include "rtc_adapt_json.h"

using namespace mctest;

namespace {

// Checks how a view request changes the table of watched streams, and what is later read from that
// table. The fixture builds a fresh room for each test and gives it the video SSRC range 1200 to
// 1300, from which new watches take their numbers. Request wraps MediaCtrlGetDownStream, and the
// tests compare its result, its action and the rows left in cb_->downStreams. Other tests cover
// the size choice on its own and the matching of a server answer with rows written by hand.
void *View(uintptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// Builds the published sizes in the order given, which matters because the first of two equal
// widths wins. The list has to fit the stream array.
tagRtcAdaptUpStreams Published(std::initializer_list<std::pair<u16, u16>> sizes)
{
    tagRtcAdaptUpStreams p = {};
    for (const auto &s : sizes) {
        p.stream[p.count].width = s.first;
        p.stream[p.count].height = s.second;
        ++p.count;
    }
    return p;
}

class MediaCtrlWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        MediaCtrlConfigInit();
        ASSERT_EQ(0u, MediaCtrlCbInit());
        ASSERT_EQ(0u, MediaCtrlCbCreate("room", &index_));
        cb_ = MediaCtrlCbGet(index_);
        // Stands in for the negotiation with the server; with both ends included, the first watch
        // gets 1200 and the next free one 1201.
        cb_->negoSdp.video.sendSsrcLo = 1200;
        cb_->negoSdp.video.sendSsrcHi = 1300;
    }
    void TearDown() override { MediaCtrlCbUnInit(); }
    void SetDefault(const char *user, u32 ssrc, u16 w, u16 h)
    {
        cb_->defaultStreamActive = 1;
        strcpy(cb_->defaultStream.userId, user);
        cb_->defaultStream.ssrc = ssrc;
        cb_->defaultStream.width = w;
        cb_->defaultStream.height = h;
    }
    // A view of 0 asks to stop watching the user. The action is preset to 0xEE, so a successful
    // call that forgets to set it does not pass as 0, 1 or 3.
    u32 Request(const char *user, uintptr_t view, u32 type, u32 mode, const tagRtcAdaptUpStreams &pub, u8 *action,
                u32 notListed = 0)
    {
        tagRtcRemoteViewInfo r = {};
        r.view = View(view);
        r.viewMode = mode;
        r.streamType = type;
        strcpy(r.userId, user);
        tagMediaCtrlDownStreamItem copy[MEDIA_CTRL_STREAM_NUM];
        *action = 0xEE;
        u32 ret = MediaCtrlGetDownStream(index_, &r, &pub, notListed, copy, action);
        if (ret == 0) {
            // On success the caller's copy has to equal the room's table byte for byte, unused
            // rows included. After a refusal the copy is not looked at.
            EXPECT_EQ(0, memcmp(copy, cb_->downStreams, sizeof(copy)));
        }
        return ret;
    }
    u32 index_ = 0;
    tagMediaCtrlCb *cb_ = nullptr;
};

struct Entry {
    u32 index;
    u32 ssrc;
    u16 w, h;
    const char *user;
    uintptr_t view;
    u32 mode;
};

// The steps share one room, so each starts from the rows the previous one left, and moving or
// removing a step changes what the later ones should expect.
TEST_F(MediaCtrlWatch, DecisionTable)
{
    const tagRtcAdaptUpStreams both = Published({{640, 360}, {320, 180}});
    const tagRtcAdaptUpStreams none = Published({});
    struct Step {
        const char *name;
        const char *user;
        uintptr_t view;
        u32 type, mode;
        tagRtcAdaptUpStreams pub;
        u32 result;
        u8 action;
        std::vector<Entry> table;  // every valid entry afterwards
    };
    // Action 0 goes with an unchanged table, 1 with a new view or display mode only, and 3 with a
    // change of user, size or SSRC or with a removed row. For example, dave has nothing published,
    // so type 2 gives him its own 1280x720 in row 1 with 1201. Carol then takes his view: her row
    // 0 empties and row 1 becomes hers. Her next request moves her to 1200, the number row 0 gave
    // up.
    const std::vector<Step> steps = {
        {"first request", "bob", 0xA1, 1, 1, both, 0, 3, {{0, 1200, 640, 360, "bob", 0xA1, 1}}},
        {"same again", "bob", 0xA1, 1, 1, both, 0, 0, {{0, 1200, 640, 360, "bob", 0xA1, 1}}},
        {"view mode alone", "bob", 0xA1, 1, 2, both, 0, 1, {{0, 1200, 640, 360, "bob", 0xA1, 2}}},
        {"smaller type", "bob", 0xA1, 0, 2, both, 0, 3, {{0, 1200, 320, 180, "bob", 0xA1, 2}}},
        {"new view, same type", "bob", 0xA2, 0, 2, both, 0, 1, {{0, 1200, 320, 180, "bob", 0xA2, 2}}},
        {"view handed to another user", "carol", 0xA2, 0, 0, both, 0, 3, {{0, 1200, 320, 180, "carol", 0xA2, 0}}},
        {"second user, nothing published", "dave", 0xA3, 2, 1, none, 0, 3,
         {{0, 1200, 320, 180, "carol", 0xA2, 0}, {1, 1201, 1280, 720, "dave", 0xA3, 1}}},
        {"user moves to another's view", "carol", 0xA3, 1, 1, both, 0, 3, {{1, 1201, 640, 360, "carol", 0xA3, 1}}},
        {"user of another width, new ssrc", "carol", 0xA4, 2, 1, none, 0, 3, {{1, 1200, 1280, 720, "carol", 0xA4, 1}}},
        {"stop a user not watched", "eve", 0, 1, 1, both, 13, 3, {{1, 1200, 1280, 720, "carol", 0xA4, 1}}},
        {"stop watching", "carol", 0, 1, 1, both, 0, 3, {}},
    };
    for (const Step &s : steps) {
        u8 action = 0;
        EXPECT_EQ(s.result, Request(s.user, s.view, s.type, s.mode, s.pub, &action)) << s.name;
        // A refused request is judged by its result and the table alone.
        if (s.result == 0) {
            EXPECT_EQ(s.action, action) << s.name;
        }
        // Counting the valid rows catches leftovers that the loop over the expected entries would
        // not see.
        u32 valid = 0;
        for (const auto &e : cb_->downStreams) {
            valid += e.valid;
        }
        EXPECT_EQ(s.table.size(), valid) << s.name;
        for (const Entry &e : s.table) {
            const tagMediaCtrlDownStreamItem &d = cb_->downStreams[e.index];
            EXPECT_EQ(1, d.valid) << s.name;
            EXPECT_EQ(e.ssrc, d.ssrc) << s.name;
            EXPECT_EQ(e.w, d.width) << s.name;
            EXPECT_EQ(e.h, d.height) << s.name;
            EXPECT_STREQ(e.user, d.userId) << s.name;
            EXPECT_EQ(e.view, d.view) << s.name;
            EXPECT_EQ(e.mode, d.displayMode) << s.name;
        }
    }
}

// Each user has a view of his own, so no request takes over another's row, and rows 0 to 15 get
// 1200 to 1215 in order.
TEST_F(MediaCtrlWatch, SixteenUsersFillTheTable)
{
    const tagRtcAdaptUpStreams none = Published({});
    u8 action = 0;
    for (u32 i = 0; i < 16; ++i) {
        std::string user = "user" + std::to_string(i);
        ASSERT_EQ(0u, Request(user.c_str(), 0x100 + i, 1, 1, none, &action));
        EXPECT_EQ(1200 + i, cb_->downStreams[i].ssrc);
    }
    tagMediaCtrlDownStreamItem before[MEDIA_CTRL_STREAM_NUM];
    memcpy(before, cb_->downStreams, sizeof(before));
    // With no row left the request is refused with 11, and the snapshot shows that nothing was
    // altered on the way.
    EXPECT_EQ(11u, Request("user16", 0x200, 1, 1, none, &action));
    EXPECT_EQ(0, memcmp(before, cb_->downStreams, sizeof(before)));

    // a free row but no free SSRC in the server's range
    ASSERT_EQ(0u, Request("user3", 0, 1, 1, none, &action));
    // The range now holds 16 numbers, of which 15 are in use, so the search has to find the single
    // gap at 1203.
    cb_->negoSdp.video.sendSsrcHi = 1215;
    EXPECT_EQ(1203u, MediaCtrlGetSsrc(cb_));  // the row freed last
    cb_->negoSdp.video.sendSsrcHi = 1202;      // every SSRC of the range in use
    EXPECT_EQ(0xFFFFFFFFu, MediaCtrlGetSsrc(cb_));
    // Row 3 is free, yet the request still fails with 11, because a watch needs both a row and an
    // SSRC.
    EXPECT_EQ(11u, Request("late", 0x300, 1, 1, none, &action));
    cb_->negoSdp.video.sendSsrcLo = 1300;  // empty range
    cb_->negoSdp.video.sendSsrcHi = 1299;
    EXPECT_EQ(0xFFFFFFFFu, MediaCtrlGetSsrc(cb_));
}

// The default stream here is dan at 640x360 on 1200. Type 1 has that same size, so the watch keeps
// 1200 and reports action 1. Type 2 means 1280x720, so it needs a new number, and 1201 comes next
// because the default stream still holds 1200.
TEST_F(MediaCtrlWatch, DefaultStreamIsTakenOverOrEnded)
{
    const tagRtcAdaptUpStreams none = Published({});
    struct Case {
        const char *name;
        u32 type;
        u32 notListed;
        u32 result;
        u8 action;
        u32 ssrc;
    };
    const Case cases[] = {
        {"default user at the default size takes its SSRC", 1, 0, 0, 1, 1200},
        {"default user at another size gets a new SSRC", 2, 0, 0, 3, 1201},
        {"not listed, same size", 1, 1, 0, 1, 1200},
        {"not listed, stream type outside the table", 7, 1, 18, 0, 0},
    };
    for (const Case &c : cases) {
        // Each case expects its watch in row 0, so the previous case's row has to be cleared and
        // the default stream set again.
        memset(cb_->downStreams, 0, sizeof(cb_->downStreams));
        SetDefault("dan", 1200, 640, 360);
        u8 action = 0;
        EXPECT_EQ(c.result, Request("dan", 0xD1, c.type, 1, none, &action, c.notListed)) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(c.action, action) << c.name;
            EXPECT_EQ(c.ssrc, cb_->downStreams[0].ssrc) << c.name;
            EXPECT_EQ(0u, cb_->defaultStreamActive) << c.name;  // the first watch ends it
            EXPECT_EQ('\0', cb_->defaultStream.userId[0]) << c.name;
        } else {
            EXPECT_EQ(1u, cb_->defaultStreamActive) << c.name;  // a refusal changes nothing
            EXPECT_EQ(0, cb_->downStreams[0].valid) << c.name;
        }
    }
}

// No room is needed, as these functions work from their arguments alone. For type 1 the target
// width is 640: with 1280 and 320 published the smaller 320x180 is chosen, and a larger size is
// used only when nothing at or below the target exists.
TEST(MediaCtrlWatchSizes, SizeChoiceAndStreamTypes)
{
    struct Case {
        const char *name;
        u32 type;
        tagRtcAdaptUpStreams pub;
        u16 w, h;
    };
    const Case cases[] = {
        {"largest below", 1, Published({{1280, 720}, {320, 180}}), 320, 180},
        {"only a larger one", 1, Published({{1280, 720}}), 1280, 720},
        {"same width takes the type's size", 1, Published({{640, 480}}), 640, 360},
        {"nothing published", 2, Published({}), 0, 0},
        {"first of equal widths below", 1, Published({{320, 200}, {320, 180}}), 320, 200},
        {"smallest above", 0, Published({{1920, 1080}, {960, 540}, {960, 500}}), 960, 540},
        {"fifth size not looked at", 3, Published({{1280, 720}, {1280, 720}, {1280, 720}, {1280, 720}}), 1280, 720},
    };
    for (const Case &c : cases) {
        // Preset to 1 so that the 0x0 result for an empty list proves the function wrote both
        // values.
        u16 w = 1;
        u16 h = 1;
        MediaCtrlGetRealVideoDimension(c.type, &c.pub, &w, &h);
        EXPECT_EQ(c.w, w) << c.name;
        EXPECT_EQ(c.h, h) << c.name;
    }
    // Type 9 is outside the table and falls back to 640x360, the size of type 1.
    const u32 types[][3] = {{0, 320, 180}, {1, 640, 360}, {2, 1280, 720}, {3, 160, 90}, {9, 640, 360}};
    for (const auto &t : types) {
        EXPECT_EQ(t[1], MediaCtrlGetWidth(t[0]));
        EXPECT_EQ(t[2], MediaCtrlGetHeight(t[0]));
    }
    // A width of 641 already counts as type 2, while 0 and 1281 fall back to type 1. The last
    // width is 65696, whose low 16 bits are 160, so it gives type 3 just as 160 does.
    const u32 widths[][2] = {{160, 3}, {320, 0}, {640, 1}, {641, 2}, {1280, 2}, {1281, 1}, {0, 1}, {65536 + 160, 3}};
    for (const auto &w : widths) {
        EXPECT_EQ(w[1], MediaCtrlGetStreamType(w[0])) << w[0];
    }
}

TEST_F(MediaCtrlWatch, ServerAnswerMatchedAgainstTheTable)
{
    // The rows are spread out on purpose, so the result has to skip the empty ones between them.
    cb_->downStreams[0] = {1, 1200, 0xA1, 640, 360, 1, "bob"};
    cb_->downStreams[4] = {1, 1201, 0xA2, 640, 360, 1, "carol"};
    cb_->downStreams[9] = {1, 3000000000u, 0xA3, 640, 360, 1, "dave"};
    tagMediaCtrlWatchIndList answer;
    ASSERT_EQ(0u, MediaCtrlDecodeWatchIndJson(&answer, 0, R"({"streams": [
        {"userid": "carol", "ssrc": 1299, "status": 0},
        {"userid": "bob", "ssrc": 1200, "status": 4},
        {"userid": "dave", "ssrc": 3000000000, "status": 0},
        {"userid": "zed", "ssrc": 1, "status": 0}]})"));
    tagRtcWatchResult result = {};
    ASSERT_EQ(0u, MediaCtrlGetWatchResult(index_, &answer, &result));
    // Results follow the table's order, not the answer's: bob comes first although carol leads the
    // answer. Zed has no row and is left out.
    ASSERT_EQ(3u, result.count);
    EXPECT_STREQ("bob", result.items[0].userId);
    EXPECT_EQ(4, result.items[0].status);
    EXPECT_STREQ("carol", result.items[1].userId);
    EXPECT_EQ(1, result.items[1].status);  // another SSRC
    EXPECT_EQ(0, result.items[2].status);  // an SSRC above 2^31 matches
    // The call allocates the items and the caller frees them, so this has to happen before result
    // is filled again below.
    QOPA_MemFreeD(result.items);
    // With an empty answer all three rows are still reported, now with status 1.
    answer.count = 0;
    ASSERT_EQ(0u, MediaCtrlGetWatchResult(index_, &answer, &result));
    EXPECT_EQ(1, result.items[0].status);  // not in the answer
    QOPA_MemFreeD(result.items);

    // An SSRC found nowhere leaves the caller's buffer as it was, so callers have to preset it.
    char user[MEDIA_CTRL_ID_LEN] = "untouched";
    MediaCtrlGetUserIdFromSsrc(cb_, 77, user, sizeof(user));
    EXPECT_STREQ("untouched", user);
    MediaCtrlGetUserIdFromSsrc(cb_, 1201, user, sizeof(user));
    EXPECT_STREQ("carol", user);
    // Dan's default stream and carol's row now share 1201, and the default stream wins.
    SetDefault("dan", 1201, 640, 360);
    MediaCtrlGetUserIdFromSsrc(cb_, 1201, user, sizeof(user));
    EXPECT_STREQ("dan", user);

    void *view = nullptr;
    EXPECT_EQ(0u, MediaCtrlGetRemoveViewProc(index_, "carol", &view));
    EXPECT_EQ(View(0xA2), view);
    // An unknown user is not an error: the call returns 0 and overwrites the view left from carol
    // with null.
    EXPECT_EQ(0u, MediaCtrlGetRemoveViewProc(index_, "nobody", &view));
    EXPECT_EQ(nullptr, view);
}

}  // namespace
