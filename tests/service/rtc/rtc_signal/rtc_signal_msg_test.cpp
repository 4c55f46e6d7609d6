// Signalling messages: reading received texts into records, building every
// request (checked with python's json reader), close-frame error texts.
#include <cstdarg>
#include <utility>

#include "signal_harness.h"

using namespace sigtest;

namespace {

// The tests feed texts and records straight to the RtcAdapter functions and then look at what came
// out through two hooks, the log function and the service callback. Reading and building are table
// driven: RecvCases and BuildCases return rows, and one test walks each table. What the service
// callback was told is collected by TakeTold, which also empties the store, so a test calls it
// before a step to drop leftovers and after it to see the result. Built texts belong to the caller
// and are released with QOPA_MemFreeD. The remaining tests cover size limits, error codes, and
// which log lines may or must appear.
class SignalMsgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetHarness();
        RtcDebugRegLogFunc(CaptureLog);
        RtcAdapterRegisterServiceMsgNotiy(ServiceCallback);
    }
    // Runs even when an ASSERT has left the test body early, so a hook that a test swapped in,
    // such as NamedLog, does not stay registered for the next test.
    void TearDown() override
    {
        RtcAdapterRegisterServiceMsgNotiy(nullptr);
        RtcDebugRegLogFunc(nullptr);
    }
};

// Makes EXPECT_EQ compare characters instead of pointers. The argument must be a terminated string
// and not null.
std::string Str(const char *s) { return s; }

// ---------------- received texts ----------------

struct RecvCase {
    const char *name;
    // Only a borrowed pointer, so it must point at a literal or at something that outlives the
    // table.
    const char *text;
    u32 result;        // of RtcAdapterJsonParseData
    int toldKind;      // kind told to the room service (type 2), -1 for nothing
    // May be null. It runs only after exactly one message was told, so it can read the record
    // without checking that first.
    std::function<void(const Told &)> check;
    // Null means the log is not checked. Otherwise the text must be counted exactly once for the
    // row.
    const char *log = nullptr;  // a line the reader must have logged
};

// One character more than the reader keeps in a head field, while kLong128 is exactly the longest
// it keeps. Together they pin both sides of the limit.
const std::string kLong129(129, 'a');
const std::string kLong128(128, 'b');

std::vector<RecvCase> RecvCases()
{
    // Static because a row keeps only longHead.c_str(), and the test reads it after this function
    // has returned. A plain local would leave that pointer dangling.
    static const std::string longHead =
        R"({"type":"BYE","roomid":")" + kLong129 + R"(","userid":")" + kLong128 + R"("})";
    // Result and told kind are independent. A result of 0 with kind -1 means the text was accepted
    // but nobody was told, as for a WATCH without a body or a JOIN; a result of 1 always goes with
    // kind -1 here.
    return {
        {"bye_reason_9", R"({"type":"BYE","roomid":"r1","userid":"u1","sessionid":"s1","requestid":"q1",
            "reason":{"code":9,"msg":"sfu breakdown"}})", 0, RTC_ADAPT_MSG_BYE,
         [](const Told &t) {
             // 5 is the same number the build table passes to Head() for a BYE, so both directions
             // share one numbering.
             EXPECT_EQ(t.bye.head.type, 5u);
             EXPECT_EQ(Str(t.bye.head.roomId), "r1");
             EXPECT_EQ(Str(t.bye.head.userId), "u1");
             EXPECT_EQ(Str(t.bye.head.sessionId), "s1");
             EXPECT_EQ(Str(t.bye.head.requestId), "q1");
             EXPECT_EQ(t.bye.reasonCode, 9u);
             EXPECT_EQ(Str(t.bye.reasonMsg), "sfu breakdown");
         }},
        {"bye_without_reason", R"({"type":"BYE","roomid":"r1"})", 0, RTC_ADAPT_MSG_BYE,
         [](const Told &t) {
             // The reader does not supply a text for code 0. The message stays empty, although a
             // BYE built with code 0 carries "leave_room".
             EXPECT_EQ(t.bye.reasonCode, 0u);
             EXPECT_EQ(Str(t.bye.reasonMsg), "");
             EXPECT_EQ(Str(t.bye.head.userId), "");
         }},
        {"bye_code_string_stops_reading", R"({"type":"BYE","reason":{"code":"5","msg":"kick_off"}})", 0,
         RTC_ADAPT_MSG_BYE,
         [](const Told &t) {
             // The string "5" is not converted to a number, and the reading of the reason ends
             // there, so the well-formed msg after it is lost as well.
             EXPECT_EQ(t.bye.reasonCode, 0u);
             EXPECT_EQ(Str(t.bye.reasonMsg), "");
         }},
        {"head_of_129_chars_is_empty", longHead.c_str(), 0, RTC_ADAPT_MSG_BYE,
         [](const Told &t) {
             // A value that is too long is dropped whole, not cut to fit. The fields after it are
             // still read, and the message is still told with result 0.
             EXPECT_EQ(Str(t.bye.head.roomId), "");
             EXPECT_EQ(Str(t.bye.head.userId), kLong128);
         },
         "roomId strcpy_s error"},
        {"type_key_other_case", R"({"TyPe":"BYE","ROOMID":"r9"})", 0, RTC_ADAPT_MSG_BYE,
         [](const Told &t) { EXPECT_EQ(Str(t.bye.head.roomId), "r9"); }},
        {"response_sdp_body_whole", R"({"type":"RESPONSE","requestid":"q7","result":200,
            "body":{"sdp":{"address":"10.0.0.1"},"downstreams":[{"userid":"x","ssrc":5}]}})", 0,
         RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) {
             EXPECT_EQ(t.rsp.result, 200);
             // An sdp member in the body decides the content type, yet the whole body is
             // delivered, including downstreams beside it.
             EXPECT_EQ(t.rsp.content.type, RTC_ADAPT_CONTENT_SDP);
             // For a response with an sdp body the length stays 0 although the text is not empty,
             // so a receiver cannot size the text by it. For streams_notify and WATCH the length
             // does match the text.
             EXPECT_EQ(t.rsp.content.len, 0u);
             // Comparing python's compact form ignores spaces and line breaks, but members, values
             // and their order still have to agree.
             EXPECT_EQ(PythonCompact(t.text),
                       R"({"sdp":{"address":"10.0.0.1"},"downstreams":[{"userid":"x","ssrc":5}]})");
         }},
        {"response_plain_body", R"({"type":"RESPONSE","result":200,"body":{"streams":[]}})", 0,
         RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) {
             // Without an sdp member the same kind of body is marked as a plain body.
             EXPECT_EQ(t.rsp.content.type, RTC_ADAPT_CONTENT_BODY);
             EXPECT_EQ(PythonCompact(t.text), R"({"streams":[]})");
         }},
        {"response_without_result", R"({"type":"RESPONSE","requestid":"q"})", 0, RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) {
             // 1 is the value for "no usable result", not 0. A result given as the string "200"
             // ends up as 1 too.
             EXPECT_EQ(t.rsp.result, 1);
             EXPECT_EQ(t.rsp.content.type, RTC_ADAPT_CONTENT_NONE);
             EXPECT_TRUE(t.text.empty());
         }},
        {"response_result_string", R"({"type":"RESPONSE","result":"200"})", 0, RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) { EXPECT_EQ(t.rsp.result, 1); }},
        {"response_body_not_object", R"({"type":"RESPONSE","result":200,"body":"x"})", 0,
         RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) { EXPECT_EQ(t.rsp.content.type, RTC_ADAPT_CONTENT_NONE); }},
        {"response_error_info", R"({"type":"RESPONSE","result":403,
            "error":{"error_code":"RTC.1","error_msg":"denied","hostid":"h1"}})", 0, RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) {
             EXPECT_EQ(t.rsp.result, 403);
             EXPECT_EQ(Str(t.rsp.error.errorCode), "RTC.1");
             EXPECT_EQ(Str(t.rsp.error.errorMsg), "denied");
             EXPECT_EQ(Str(t.rsp.error.hostId), "h1");
         }},
        {"response_error_stops_at_mistyped", R"({"type":"RESPONSE","error":{"error_code":"E","error_msg":7,
            "hostid":"h1"}})", 0, RTC_ADAPT_MSG_RESPONSE,
         [](const Told &t) {
             // The three texts are read in order, and the number 7 in error_msg ends the reading.
             // The code read before it is kept, and the valid hostid after it is not taken.
             EXPECT_EQ(Str(t.rsp.error.errorCode), "E");
             EXPECT_EQ(Str(t.rsp.error.errorMsg), "");
             EXPECT_EQ(Str(t.rsp.error.hostId), "");
         }},
        {"user_status_notify", R"({"type":"NOTIFY","roomid":"r","body":{"action":"user_status_notify",
            "notifytype":"inc","params":[
              {"userid":"a","nickname":"Ann","status":"joined","upstreams":[
                 {"width":640,"height":360},{"width":320},{"height":90},{"width":1280,"height":720},
                 {"width":160,"height":90},{"width":1,"height":1}]},
              {"userid":"b","status":"offline"},
              {"userid":"c","status":"away","nickname":5},
              {"userid":"d","status":1,"upstreams":[{"width":"640","height":70000}]}]}})", 0,
         RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             EXPECT_EQ(t.notify.action, RTC_ADAPT_NOTIFY_USER_STATUS);
             EXPECT_EQ(t.notify.notifyType, RTC_ADAPT_NOTIFY_TYPE_INC);
             // An ASSERT, because the lines below index into the users and would read past the end
             // if one were missing.
             ASSERT_EQ(t.notify.notifyUnion.users.userNum, 4u);
             ASSERT_EQ(t.users.size(), 4u);
             const tagRtcAdaptUserInfo &a = t.users[0];
             EXPECT_EQ(Str(a.userId), "a");
             EXPECT_EQ(Str(a.nickname), "Ann");
             EXPECT_EQ(a.status, RTC_ADAPT_USER_JOINED);
             // six elements: four entries at most; a width alone is kept uncounted
             EXPECT_EQ(a.upStreams.count, 2u);
             // Slots and count do not run together. 640x360 fills slot 0 and is counted, the lone
             // width 320 takes slot 1 uncounted, the lone height takes slot 2 with width 0, and
             // 1280x720 lands in slot 3 as the second counted entry. The last two elements find no
             // slot. So count is 2 while slot 3 is in use, and count is no bound for the index.
             EXPECT_EQ(a.upStreams.stream[0].width, 640);
             EXPECT_EQ(a.upStreams.stream[0].height, 360);
             EXPECT_EQ(a.upStreams.stream[1].width, 320);
             EXPECT_EQ(a.upStreams.stream[1].height, 0);
             EXPECT_EQ(a.upStreams.stream[2].width, 0);
             EXPECT_EQ(a.upStreams.stream[3].width, 1280);
             EXPECT_EQ(t.users[1].status, RTC_ADAPT_USER_OFFLINE);
             // "away" is no known status, and it becomes OTHER instead of failing the message. The
             // numeric nickname of the same user is read as empty.
             EXPECT_EQ(t.users[2].status, RTC_ADAPT_USER_OTHER);
             EXPECT_EQ(Str(t.users[2].nickname), "");
             EXPECT_EQ(t.users[3].status, RTC_ADAPT_USER_OTHER);
             // integer value whatever the type; low 16 bits
             EXPECT_EQ(t.users[3].upStreams.stream[0].width, 0);
             // 70000 is 65536 + 4464, so 4464 remains. The width beside it is the string "640",
             // which has no integer value and gives 0.
             EXPECT_EQ(t.users[3].upStreams.stream[0].height, 70000 & 0xFFFF);
         }},
        {"user_list_not_array", R"({"type":"NOTIFY","body":{"action":"user_status_notify","params":{}}})", 0,
         RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             // A params member of the wrong type is treated as a list without users. The
             // notification is still told, and the missing notifytype reads as OTHER.
             EXPECT_EQ(t.notify.notifyUnion.users.userNum, 0u);
             EXPECT_EQ(t.notify.notifyType, RTC_ADAPT_NOTIFY_TYPE_OTHER);
         }},
        {"user_list_with_junk_element", R"({"type":"NOTIFY","body":{"action":"user_status_notify",
            "params":[{"userid":"a","status":"joined"},7,{"userid":"c","status":"offline"}]}})", 0,
         RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             // the element that is no object is a user with every default
             ASSERT_EQ(t.notify.notifyUnion.users.userNum, 3u);
             ASSERT_EQ(t.users.size(), 3u);
             EXPECT_EQ(Str(t.users[0].userId), "a");
             EXPECT_EQ(t.users[0].status, RTC_ADAPT_USER_JOINED);
             EXPECT_EQ(Str(t.users[1].userId), "");
             EXPECT_EQ(Str(t.users[1].nickname), "");
             EXPECT_EQ(t.users[1].status, RTC_ADAPT_USER_OTHER);
             EXPECT_EQ(t.users[1].upStreams.count, 0u);
             // The junk element keeps its place in the list, so the user behind it is found at
             // index 2 and not at index 1.
             EXPECT_EQ(Str(t.users[2].userId), "c");
             EXPECT_EQ(t.users[2].status, RTC_ADAPT_USER_OFFLINE);
         }},
        {"user_list_empty", R"({"type":"NOTIFY","body":{"action":"user_status_notify","notifytype":"all",
            "params":[]}})", 0, RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             EXPECT_EQ(t.notify.notifyType, RTC_ADAPT_NOTIFY_TYPE_ALL);
             EXPECT_EQ(t.notify.notifyUnion.users.userNum, 0u);
             // An empty list comes with a null pointer, so a receiver has to go by userNum before
             // it touches users.
             EXPECT_EQ(t.notify.notifyUnion.users.users, nullptr);
         }},
        {"streams_notify_whole_body", R"({"type":"NOTIFY","body":{"action":"streams_notify",
            "params":[{"userid":"a","ssrc":1,"status":0}],"extra":true}})", 0, RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             // The body is handed over as one text, with action and the unknown member extra still
             // in it, instead of being taken apart as the user list is.
             EXPECT_EQ(t.notify.action, RTC_ADAPT_NOTIFY_STREAMS);
             EXPECT_EQ(t.notify.notifyUnion.params.len, (u32)t.text.size());
             EXPECT_EQ(PythonCompact(t.text),
                       R"({"action":"streams_notify","params":[{"userid":"a","ssrc":1,"status":0}],"extra":true})");
         }},
        {"config_notify_establishes", R"({"type":"NOTIFY","requestid":"c1","body":{"action":"config_notify",
            "params":{"ops_server":"ops.example.test","log_server":"log.example.test","enable_collection":1}}})",
         0, RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             EXPECT_EQ(t.notify.action, RTC_ADAPT_NOTIFY_CONFIG);
             EXPECT_EQ(Str(t.notify.notifyUnion.config.opsServer), "ops.example.test");
             EXPECT_EQ(Str(t.notify.notifyUnion.config.logServer), "log.example.test");
             EXPECT_EQ(t.notify.notifyUnion.config.bCollection, 1u);
             EXPECT_EQ(t.notify.connData.reason, 1u);
             // 1003 is the link id that the test loop passes to RtcAdapterJsonParseData, so the
             // two numbers must change together.
             EXPECT_EQ(t.notify.connData.linkId, 1003u);
         }},
        {"config_notify_missing_keys", R"({"type":"NOTIFY","body":{"action":"config_notify",
            "params":{"log_server":"l"}}})", 0, RTC_ADAPT_MSG_NOTIFY,
         [](const Told &t) {
             EXPECT_EQ(Str(t.notify.notifyUnion.config.opsServer), "");
             // log_server is present in the text but comes out empty, because ops_server is
             // missing and the reading ends there. The connection data is filled in all the same.
             EXPECT_EQ(Str(t.notify.notifyUnion.config.logServer), "");
             EXPECT_EQ(t.notify.connData.reason, 1u);
         }},
        {"notify_without_body", R"({"type":"NOTIFY"})", 1, -1, nullptr, "body is null"},
        {"notify_without_params", R"({"type":"NOTIFY","body":{"action":"streams_notify"}})", 1, -1, nullptr,
         "[signal]notify action is not support"},
        {"notify_unknown_action", R"({"type":"NOTIFY","body":{"action":"STREAMS_NOTIFY","params":[]}})", 1,
         -1, nullptr, "action is invalid:  STREAMS_NOTIFY"},
        {"notify_action_missing", R"({"type":"NOTIFY","body":{"params":[]}})", 1, -1, nullptr,
         "action is null"},
        {"watch_with_body", R"({"type":"WATCH","requestid":"w","body":{"streams":[{"ssrc":1000,"width":640,
            "height":360}]}})", 0, RTC_ADAPT_MSG_WATCH,
         [](const Told &t) {
             EXPECT_EQ(Str(t.watch.head.requestId), "w");
             // Here the length is the number of characters in the delivered text.
             EXPECT_EQ(t.watch.len, (u32)t.text.size());
             EXPECT_EQ(PythonCompact(t.text), R"({"streams":[{"ssrc":1000,"width":640,"height":360}]})");
         }},
        {"watch_without_body_reaches_nobody", R"({"type":"WATCH","requestid":"w"})", 0, -1, nullptr},
        {"lower_case_type_value", R"({"type":"bye"})", 0, -1, nullptr, "unkonwActionType: 9"},
        {"join_is_not_read", R"({"type":"JOIN","body":{}})", 0, -1, nullptr, "unkonwActionType: 0"},
        {"update_is_not_read", R"({"type":"UPDATE"})", 0, -1, nullptr, "unkonwActionType: 4"},
        {"type_missing", R"({"roomid":"r"})", 1, -1, nullptr, "node is null"},
        {"type_not_string", R"({"type":5})", 1, -1, nullptr, "node->itemType: 3"},
        {"not_json", "this is not json", 1, -1, nullptr, "root is null"},
        {"truncated_json", R"({"type":"BYE","reason":{"code":)", 1, -1, nullptr},
        {"empty_text", "", 1, -1, nullptr, "root is null"},
    };
}

TEST_F(SignalMsgTest, ReadsEveryReceivedTextAsTheTableSays)
{
    for (const RecvCase &c : RecvCases()) {
        SCOPED_TRACE(c.name);
        // Drops whatever an earlier row left behind, so that the counts below belong to this row
        // alone.
        TakeTold();
        ClearLogs();
        // The length excludes the terminator. The result is checked before the callback data, so a
        // row that fails in both ways reports both.
        u32 ret = RtcAdapterJsonParseData(1003, c.text, (u32)strlen(c.text));
        EXPECT_EQ(ret, c.result);
        if (c.log != nullptr) {
            EXPECT_EQ(CountLogs(c.log), 1u) << c.log;
        }
        std::vector<Told> told = TakeTold();
        if (c.toldKind < 0) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        // Fatal on purpose, since told[0] is read next. A failure here ends the whole test, and
        // the rows after it are not run.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].type, RTC_ADAPT_EVT_RECV);
        EXPECT_EQ(told[0].kind, (u32)c.toldKind);
        // An ASSERT inside a check leaves only that lambda, so the loop still goes on to the next
        // row.
        if (c.check) c.check(told[0]);
    }
}

TEST_F(SignalMsgTest, ReadsOnlyTheGivenLength)
{
    // The bytes after the length belong to something else.
    const char text[] = R"({"type":"BYE","roomid":"r"}garbage{"type":"NOTIFY"})";
    // This is 27, the length of the first object. text[27] is the g of "garbage", and a complete
    // NOTIFY follows it, so reading beyond the length would change the outcome.
    u32 len = (u32)strlen(R"({"type":"BYE","roomid":"r"})");
    EXPECT_EQ(RtcAdapterJsonParseData(1, text, len), 0u);
    std::vector<Told> told = TakeTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, (u32)RTC_ADAPT_MSG_BYE);
    // cut inside the object: not JSON any more
    EXPECT_EQ(RtcAdapterJsonParseData(1, text, len - 1), 1u);
    EXPECT_TRUE(TakeTold().empty());
    // an empty message that came without a buffer is an empty text
    ClearLogs();
    // Null is accepted together with length 0 and gives the same refusal as the empty_text row:
    // result 1, one "root is null" line, nobody told.
    EXPECT_EQ(RtcAdapterJsonParseData(1, nullptr, 0), 1u);
    EXPECT_EQ(CountLogs("root is null"), 1u);
    EXPECT_TRUE(TakeTold().empty());
}

TEST_F(SignalMsgTest, StarsKeyValuesWhenLoggingAReceivedText)
{
    // The value sits three levels down, under body, sdp and crypto, so masking only top-level
    // members would not be enough.
    const char *text = R"({"type":"RESPONSE","result":200,"body":{"sdp":{"crypto":{"key":"SECRETKEYVALUE"}}}})";
    EXPECT_EQ(RtcAdapterJsonParseData(1, text, (u32)strlen(text)), 0u);
    // Shows that the text was logged at all. Without this, the zero count on the next line would
    // also hold if nothing had been logged.
    EXPECT_GT(CountLogs("content : "), 0u);
    EXPECT_EQ(CountLogs("SECRETKEYVALUE"), 0u);
    std::vector<Told> told = TakeTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].text.find("SECRETKEYVALUE"), std::string::npos);  // delivered unchanged
}

// ---------------- built texts ----------------

tagRtcEventParam Head(u32 type)
{
    // Zeroing first leaves every unused byte at 0, so the short ids are terminated and a test may
    // later overwrite one of them. The four ids have to match kHeadJson.
    tagRtcEventParam h{};
    h.type = type;
    strcpy(h.roomId, "room1");
    strcpy(h.userId, "user1");
    strcpy(h.sessionId, "sess1");
    strcpy(h.requestId, "req1");
    return h;
}

// The members Head() leads to, in output order and without braces or outer commas, so a row can
// splice them between other members. Rows with a nickname cannot use it, because nickname is
// written between roomid and userid.
const char *kHeadJson = R"("roomid":"room1","userid":"user1","sessionid":"sess1","requestid":"req1")";
const char *kJoinSdp = R"({"sdp":{"address":"10.1.2.3","bandwidths":4096000},"upstreams":[{"width":640,"height":360,"alwaysend":0}]})";
// The expected reading of kJoinSdp. It has to be changed along with that text.
const char *kJoinSdpCompact = R"({"sdp":{"address":"10.1.2.3","bandwidths":4096000},"upstreams":[{"width":640,"height":360,"alwaysend":0}]})";

struct BuildCase {
    const char *name;
    // Returns a text that the caller must free, or null when the request was refused.
    std::function<char *()> build;
    std::string expected;  // python's compact reading; "" for no text
};

std::vector<BuildCase> BuildCases()
{
    std::vector<BuildCase> cases;
    // A std::string, because two raw literals cannot be joined with +.
    const std::string head = kHeadJson;
    // The rows run after BuildCases has returned, so they capture this helper by value; a capture
    // by reference would dangle. The record only points at the sdp literal, and the const_cast is
    // there just to fit the field's type.
    auto join = [](u32 type, const char *nick, const char *sdp) {
        tagRtcJoinParam p{};
        p.head = Head(type);
        // Zero is a value to be sent, not a sign of absence: JOIN and PLAY must write
        // "default_watch":0.
        p.defaultWatch = 0;
        if (nick != nullptr) strcpy(p.nickname, nick);
        p.sdp = const_cast<char *>(sdp);
        p.sdpLen = sdp != nullptr ? (u32)strlen(sdp) : 0;
        return p;
    };
    cases.push_back({"join_with_nickname",
                     [=] { tagRtcJoinParam p = join(0, "Ann", kJoinSdp); return RtcAdapterJsonJoin(&p); },
                     R"({"type":"JOIN","roomid":"room1","nickname":"Ann","userid":"user1","sessionid":"sess1","requestid":"req1","default_watch":0,"version":"v1","userAgent":1,"body":)" +
                         std::string(kJoinSdpCompact) + "}"});
    // An empty nickname leaves the member out altogether instead of writing an empty string.
    cases.push_back({"join_without_nickname",
                     [=] { tagRtcJoinParam p = join(0, "", kJoinSdp); return RtcAdapterJsonJoin(&p); },
                     R"({"type":"JOIN",)" + head + R"(,"default_watch":0,"version":"v1","userAgent":1,"body":)" +
                         kJoinSdpCompact + "}"});
    cases.push_back({"play", [=] { tagRtcJoinParam p = join(1, "", kJoinSdp); return RtcAdapterJsonPlay(&p); },
                     R"({"type":"PLAY",)" + head + R"(,"default_watch":0,"version":"v1","userAgent":1,"body":)" +
                         kJoinSdpCompact + "}"});
    cases.push_back({"publish_has_no_default_watch",
                     [=] { tagRtcJoinParam p = join(2, "N", kJoinSdp); return RtcAdapterJsonPublish(&p); },
                     R"({"type":"PUBLISH","roomid":"room1","nickname":"N","userid":"user1","sessionid":"sess1","requestid":"req1","version":"v1","userAgent":1,"body":)" +
                         std::string(kJoinSdpCompact) + "}"});
    // A description that cannot be parsed refuses the whole request. No JOIN with a missing or
    // partial body is returned.
    cases.push_back({"join_sdp_not_json",
                     [=] { tagRtcJoinParam p = join(0, "", "{\"sdp\":"); return RtcAdapterJsonJoin(&p); }, ""});
    cases.push_back({"join_without_sdp",
                     [=] { tagRtcJoinParam p = join(0, "", nullptr); return RtcAdapterJsonJoin(&p); }, ""});
    cases.push_back({"join_null_record", [] { return RtcAdapterJsonJoin(nullptr); }, ""});
    cases.push_back({"renego",
                     [] {
                         tagRtcReNegoParam p{};
                         p.head = Head(3);
                         strcpy(p.nickname, "Ann");
                         // RENEGO takes the bare description and wraps it as body.sdp. JOIN takes
                         // a text that already has the sdp member and uses it as the whole body.
                         p.sdp = const_cast<char *>(R"({"address":"1.2.3.4"})");
                         p.sdpLen = (u32)strlen(p.sdp);
                         return RtcAdapterJsonReNego(&p);
                     },
                     R"({"type":"RENEGO","roomid":"room1","nickname":"Ann","userid":"user1","sessionid":"sess1","requestid":"req1","version":"v1","userAgent":1,"body":{"sdp":{"address":"1.2.3.4"}}})"});
    cases.push_back({"update",
                     [] { tagRtcEventParam h = Head(4); return RtcAdapterJsonUpdate(&h); },
                     R"({"type":"UPDATE",)" + head + "}"});
    cases.push_back({"bye_code_9",
                     [] {
                         tagRtcByeParam p{};
                         p.head = Head(5);
                         // The record's own message is left empty, so "sfu breakdown" in the
                         // output must come from the code.
                         p.reasonCode = 9;
                         return RtcAdapterJsonBye(&p);
                     },
                     R"({"type":"BYE",)" + head + R"(,"reason":{"code":9,"msg":"sfu breakdown"}})"});
    cases.push_back({"bye_code_0",
                     [] {
                         tagRtcByeParam p{};
                         p.head = Head(5);
                         // A message in the record does not win over the code: the output for code
                         // 0 is "leave_room", and this text appears nowhere.
                         strcpy(p.reasonMsg, "ignored");
                         return RtcAdapterJsonBye(&p);
                     },
                     R"({"type":"BYE",)" + head + R"(,"reason":{"code":0,"msg":"leave_room"}})"});
    cases.push_back({"bye_code_10_has_no_reason",
                     [] {
                         tagRtcByeParam p{};
                         p.head = Head(5);
                         // There is no text for code 10, and then the whole reason member is left
                         // out, not just its msg.
                         p.reasonCode = 10;
                         return RtcAdapterJsonBye(&p);
                     },
                     R"({"type":"BYE",)" + head + "}"});
    cases.push_back({"bye_null_record", [] { return RtcAdapterJsonBye(nullptr); }, ""});
    // The content type decides the form of the body: 0 puts the data under body.sdp, 1 makes the
    // data the body itself, and the row with 2 and no data has no body.
    auto rsp = [](u32 ctype, const char *data, const char *code) {
        tagRtcRspParam p{};
        p.head = Head(6);
        p.result = 200;
        // With no code the error record stays zeroed, and the expected output then has no error
        // member.
        if (code != nullptr) {
            strcpy(p.error.errorCode, code);
            strcpy(p.error.errorMsg, "msg");
            strcpy(p.error.hostId, "host");
        }
        p.content.type = ctype;
        p.content.data = const_cast<char *>(data);
        p.content.len = data != nullptr ? (u32)strlen(data) : 0;
        return p;
    };
    cases.push_back({"response_ack",
                     [=] { tagRtcRspParam p = rsp(2, nullptr, nullptr); return RtcAdapterJsonResponse(&p); },
                     R"({"type":"RESPONSE",)" + head + R"(,"result":200})"});
    cases.push_back({"response_error_and_body",
                     [=] {
                         tagRtcRspParam p = rsp(1, R"({"streams":[{"ssrc":1}]})", "E1");
                         return RtcAdapterJsonResponse(&p);
                     },
                     R"({"type":"RESPONSE",)" + head +
                         R"(,"result":200,"error":{"error_code":"E1","error_msg":"msg","hostid":"host"},"body":{"streams":[{"ssrc":1}]}})"});
    cases.push_back({"response_sdp_content",
                     [=] { tagRtcRspParam p = rsp(0, R"({"address":"a"})", nullptr); return RtcAdapterJsonResponse(&p); },
                     R"({"type":"RESPONSE",)" + head + R"(,"result":200,"body":{"sdp":{"address":"a"}}})"});
    cases.push_back({"response_body_type_len_0",
                     [=] {
                         tagRtcRspParam p = rsp(1, R"({"x":1})", nullptr);
                         // The data still points at valid JSON, so this shows that the length
                         // alone decides: with 0 the response is built without a body.
                         p.content.len = 0;
                         return RtcAdapterJsonResponse(&p);
                     },
                     R"({"type":"RESPONSE",)" + head + R"(,"result":200})"});
    // Unlike missing content, content that cannot be parsed refuses the whole response.
    cases.push_back({"response_body_not_json",
                     [=] { tagRtcRspParam p = rsp(1, "{oops", nullptr); return RtcAdapterJsonResponse(&p); }, ""});
    cases.push_back({"response_sdp_not_json",
                     [=] { tagRtcRspParam p = rsp(0, "{oops", nullptr); return RtcAdapterJsonResponse(&p); }, ""});
    auto notify = [](u32 action, const char *stream) {
        tagRtcNotifyParam p{};
        p.head = Head(7);
        p.action = action;
        p.notifyUnion.params.stream = const_cast<char *>(stream);
        p.notifyUnion.params.len = stream != nullptr ? (u32)strlen(stream) : 0;
        return p;
    };
    cases.push_back({"notify_streams",
                     [=] {
                         tagRtcNotifyParam p = notify(1, R"({"params":[{"ssrc":1000,"status":1}]})");
                         return RtcAdapterJsonNotify(&p);
                     },
                     R"({"type":"NOTIFY",)" + head + R"(,"body":{"params":[{"ssrc":1000,"status":1}]}})"});
    // The stream text is valid JSON, so the refusal comes from the action.
    cases.push_back({"notify_action_0_not_built",
                     [=] { tagRtcNotifyParam p = notify(0, R"({"params":[]})"); return RtcAdapterJsonNotify(&p); }, ""});
    cases.push_back({"notify_stream_not_json",
                     [=] { tagRtcNotifyParam p = notify(1, "[1,"); return RtcAdapterJsonNotify(&p); }, ""});
    auto watch = [](const char *streams) {
        tagRtcWatchParam p{};
        p.head = Head(8);
        p.streams = const_cast<char *>(streams);
        p.len = streams != nullptr ? (u32)strlen(streams) : 0;
        return p;
    };
    cases.push_back({"watch",
                     [=] {
                         tagRtcWatchParam p = watch(R"({"streams":[{"userid":"a","ssrc":1200,"width":640,"height":360}]})");
                         return RtcAdapterJsonWatch(&p);
                     },
                     R"({"type":"WATCH",)" + head +
                         R"(,"body":{"streams":[{"userid":"a","ssrc":1200,"width":640,"height":360}]}})"});
    // WATCH differs from JOIN here: without its data it is still built, with the head alone.
    cases.push_back({"watch_without_streams",
                     [=] { tagRtcWatchParam p = watch(nullptr); return RtcAdapterJsonWatch(&p); },
                     R"({"type":"WATCH",)" + head + "}"});
    cases.push_back({"watch_streams_not_json",
                     [=] { tagRtcWatchParam p = watch("{\"streams\""); return RtcAdapterJsonWatch(&p); }, ""});
    cases.push_back({"texts_are_escaped",
                     [] {
                         tagRtcEventParam h = Head(4);
                         // These are the six characters a, quote, b, backslash, c and newline. The
                         // quote, the backslash and the newline each take two characters in the
                         // JSON text, which makes nine.
                         strcpy(h.userId, "a\"b\\c\n");
                         return RtcAdapterJsonUpdate(&h);
                     },
                     R"({"type":"UPDATE","roomid":"room1","userid":"a\"b\\c\n","sessionid":"sess1","requestid":"req1"})"});
    return cases;
}

TEST_F(SignalMsgTest, BuildsEveryRequestAsAnIndependentReaderSeesIt)
{
    for (const BuildCase &c : BuildCases()) {
        SCOPED_TRACE(c.name);
        char *text = c.build();
        if (c.expected.empty()) {
            EXPECT_EQ(text, nullptr);
            // Called here too, so that a text returned against expectation does not leak.
            QOPA_MemFreeD(text);
            continue;
        }
        // Stops before the lines below build strings from a null pointer.
        ASSERT_NE(text, nullptr);
        // formatted layout: one member per line, TAB-indented
        EXPECT_EQ(std::string(text).rfind("{\n\t\"type\":\t\"", 0), 0u);
        EXPECT_EQ(PythonCompact(text), c.expected);
        QOPA_MemFreeD(text);
    }
}

// The largest JOIN the client builds: every field at its longest, a media
// description with every codec slot, crypto and four offered sizes.
std::string LargestJoinDescription()
{
    std::string addr(64, '9');
    std::string audioCodecs, videoCodecs;
    for (int i = 0; i < 4; i++) {
        // The comma goes in front of every element but the first, so the list never ends with one.
        // The pieces have to add up to valid JSON, or the JOIN would be refused before its size
        // can be measured.
        audioCodecs += std::string(i ? "," : "") +
                       R"({"codec":"AACLD","sample-rate":-2147483648,"channels":-2147483648,"pt":-2147483648})";
        videoCodecs += std::string(i ? "," : "") + R"({"codec":"H264HP","pt":-2147483648})";
    }
    // The longest decimal form of a 32-bit integer: 11 characters with the sign, against 10 for
    // the largest positive value.
    const std::string n = "-2147483648";
    const std::string range = "\"4294967295-4294967295\"";
    std::string ups;
    for (int i = 0; i < 4; i++) {
        ups += std::string(i ? "," : "") + R"({"width":)" + n + R"(,"height":)" + n + R"(,"alwaysend":0})";
    }
    return R"({"sdp":{"address":")" + addr + R"(","bandwidths":)" + n +
           R"(,"crypto":{"type":"encrypted","method":"AES128-80","key":")" + std::string(64, 'K') +
           R"("},"audio":{"port":)" + n + R"(,"codecs":[)" + audioCodecs + R"(],"bandwidth":)" + n +
           R"(,"direct":"sendrecv","recv-ssrc-range":)" + range + R"(,"send-ssrc-range":)" + range +
           R"(},"video":{"port":)" + n + R"(,"bandwidth":)" + n + R"(,"content":"main","codecs":[)" +
           videoCodecs + R"(],"max-fs":)" + n + R"(,"max-mbps":)" + n + R"(,"recv-ssrc-range":)" + range +
           R"(,"send-ssrc-range":)" + range + R"(,"direct":"sendrecv","sec-cap":"sec3.0"}},"downstreams":[{"ssrc":)" +
           n + R"(,"width":)" + n + R"(,"height":)" + n + R"(}],"upstreams":[)" + ups + "]}";
}

TEST_F(SignalMsgTest, LargestJoinFitsTheSendLimit)
{
    tagRtcJoinParam p{};
    p.head.type = RTC_ADAPT_MSG_JOIN;
    // 128 characters is the longest id the reader keeps. memset writes no terminator, so the
    // zeroed record has to provide the one behind them.
    memset(p.head.roomId, 'r', 128);
    memset(p.head.userId, 'u', 128);
    memset(p.head.sessionId, 's', 128);
    memset(p.head.requestId, 'q', 128);
    memset(p.nickname, 'n', 128);
    p.defaultWatch = 0xFFFFFFFFu;
    std::string sdp = LargestJoinDescription();
    // The record borrows this buffer, so sdp must stay alive and unchanged until the JOIN is
    // built.
    p.sdp = const_cast<char *>(sdp.c_str());
    p.sdpLen = (u32)sdp.size();
    char *text = RtcAdapterJsonJoin(&p);
    ASSERT_NE(text, nullptr);
    size_t len = strlen(text);
    // Puts the size in the test report, where a shrinking margin can be seen before the limit is
    // reached.
    RecordProperty("largest_join_bytes", (int)len);
    EXPECT_LT(len, (size_t)RTC_ADAPT_SEND_TEXT_MAX);
    EXPECT_FALSE(PythonCompact(text).empty());
    QOPA_MemFreeD(text);
}

// The largest WATCH: the host's room and user ids at their longest, the
// client's session id (30 letters) and request id (20 letters and a counter),
// and a full watch table of 16 remote videos whose owners have the longest ids.
TEST_F(SignalMsgTest, LargestWatchFitsTheSendLimit)
{
    tagRtcWatchParam p{};
    p.head.type = RTC_ADAPT_MSG_WATCH;
    memset(p.head.roomId, 'r', 128);
    memset(p.head.userId, 'u', 128);
    memset(p.head.sessionId, 's', 30);
    memset(p.head.requestId, 'q', 20);
    // strcat looks for the zero byte that the zeroed record left after the 20 letters. The id
    // becomes 20 + 11 = 31 characters long.
    strcat(p.head.requestId, "-2147483648");
    std::string streams = R"({"streams":[)";
    for (int i = 0; i < 16; i++) {
        // 'a' + i gives the 16 owners different ids, from a to p. 65535 is the largest 16-bit size
        // and takes five digits.
        streams += std::string(i ? "," : "") + R"({"userid":")" + std::string(128, 'a' + i) +
                   R"(","ssrc":-2147483648,"width":65535,"height":65535})";
    }
    streams += "]}";
    p.streams = const_cast<char *>(streams.c_str());
    // Each entry has 189 characters, so 16 of them with 15 commas, the 12 opening and the 2
    // closing characters make 3053. The built text is longer still, through the head and the tabs
    // and line breaks of its layout.
    p.len = (u32)streams.size();
    char *text = RtcAdapterJsonWatch(&p);
    ASSERT_NE(text, nullptr);
    size_t len = strlen(text);
    RecordProperty("largest_watch_bytes", (int)len);
    EXPECT_LE(len, (size_t)RTC_ADAPT_SEND_TEXT_MAX);
    QOPA_MemFreeD(text);
}

// ---------------- close-frame error texts ----------------

TEST_F(SignalMsgTest, ClassifiesCloseFrameErrorTexts)
{
    struct {
        const char *text;
        // Six codes map to 0 to 5, and everything else gives 6: other codes, other letter case, a
        // code that is no string, no code, or a text that is not JSON. The numbering skips
        // 31000003, so 31000004 gives 2 and not 3. The types of the other members do not matter,
        // as the rows with a string ctime and a numeric roomid show.
        u32 expected;
    } cases[] = {
        {R"({"error_code":"RTC.31000001","error_msg":"a","ctime":1,"roomid":"r"})", 0},
        {R"({"error_code":"RTC.31000002"})", 1},
        {R"({"error_code":"RTC.31000004","error_msg":"x"})", 2},
        {R"({"error_code":"RTC.31000005","ctime":"x"})", 3},
        {R"({"error_code":"RTC.31000006","roomid":5})", 4},
        {R"({"error_code":"RTC.31000007"})", 5},
        {R"({"error_code":"RTC.31000003"})", 6},
        {R"({"error_code":"rtc.31000001"})", 6},
        {R"({"error_code":7})", 6},
        {R"({"error_msg":"no code"})", 6},
        {"not json", 6},
        {"", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RtcAdapterGetErrorInfo(c.text), c.expected);
    }
    EXPECT_EQ(RtcAdapterGetErrorInfo(nullptr), 6u);
}


// ---------------- refusals, logged under the called function ----------------

std::vector<std::pair<std::string, std::string>> g_named;  // function, text

// Keeps the function name next to the formatted text, which is what the refusal test has to
// compare. The results go through g_named, so the test must empty it before each call.
void NamedLog(const char *, u32, const char *func, const char *, u32, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Writes at most 511 characters and a terminator, so a longer line is cut. An expected
    // fragment has to lie within that part.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // A std::string cannot be made from null, so a missing function name is stored as an empty
    // one.
    g_named.emplace_back(func != nullptr ? func : "", buf);
}

TEST_F(SignalMsgTest, RefusalsAreLoggedUnderTheCalledFunction)
{
    // One character over the limit plus the terminator set below, so the text is terminated
    // exactly at the length given to RtcAdapterSendMsg.
    std::vector<char> big(RTC_ADAPT_SEND_TEXT_MAX + 2, 'x');
    big.back() = '\0';
    struct {
        const char *func;
        const char *text;
        std::function<bool()> call;  // true when the call refused
    } cases[] = {
        {"RtcAdapterJsonReNego", "param is null", [] { return RtcAdapterJsonReNego(nullptr) == nullptr; }},
        {"RtcAdapterJsonUpdate", "param is null", [] { return RtcAdapterJsonUpdate(nullptr) == nullptr; }},
        {"RtcAdapterJsonResponse", "param is null", [] { return RtcAdapterJsonResponse(nullptr) == nullptr; }},
        {"RtcAdapterJsonNotify", "param is null", [] { return RtcAdapterJsonNotify(nullptr) == nullptr; }},
        {"RtcAdapterJsonWatch", "param is null", [] { return RtcAdapterJsonWatch(nullptr) == nullptr; }},
        {"RtcAdapterReNego", "param: 0", [] { return RtcAdapterReNego(nullptr) == 1u; }},
        {"RtcAdapterUpdate", "param: 0", [] { return RtcAdapterUpdate(nullptr) == 1u; }},
        {"RtcAdapterBye", "param: 0", [] { return RtcAdapterBye(nullptr) == 1u; }},
        {"RtcAdapterNotify", "param: 0", [] { return RtcAdapterNotify(nullptr) == 1u; }},
        {"RtcAdapterWatch", "param: 0", [] { return RtcAdapterWatch(nullptr) == 1u; }},
        {"RtcAdapterResponse", "param: 0", [] { return RtcAdapterResponse(nullptr) == 1u; }},
        {"RtcAdapterSendMsg", "over the send limit",
         [&big] {
             return RtcAdapterSendMsg(big.data(), RTC_ADAPT_SEND_TEXT_MAX + 1, "req-1", 0) ==
                    RTC_ADAPT_ERR_TOO_LONG;
         }},
    };
    // Installed only now, so that g_named receives just the lines of the calls below.
    RtcDebugRegLogFunc(NamedLog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.func);
        g_named.clear();
        EXPECT_TRUE(c.call());
        // Exactly one line per refusal: if both the called function and a helper under it logged
        // the same refusal, this would fail.
        ASSERT_EQ(g_named.size(), 1u);
        EXPECT_EQ(g_named[0].first, c.func);
        EXPECT_NE(g_named[0].second.find(c.text), std::string::npos) << g_named[0].second;
    }
    RtcDebugRegLogFunc(CaptureLog);
    // None of the refused calls may leave a request waiting for an answer, not even the over-long
    // text that was sent with a request id.
    EXPECT_EQ(RtcAdapterGetPendingCount(), 0u);
}

}  // namespace

namespace {

// Every request logs its text before it goes out (here it cannot: there is no
// link), and no log line carries the session id or a key, whatever the kind.
TEST_F(SignalMsgTest, SentTextsReachTheLogWithoutTheSessionIdOrKeys)
{
    const char *kSession = "SESSIONSECRET77";
    // Replaces the usual session id with a marker that occurs nowhere else, so any log line
    // holding it must have taken it from the message.
    auto head = [&](u32 type) {
        tagRtcEventParam h = Head(type);
        strcpy(h.sessionId, kSession);
        return h;
    };
    const char *sdp = R"({"sdp":{"crypto":{"key":"KEYSECRET99"}}})";
    struct Case {
        const char *name;
        std::function<u32()> send;
    };
    // The lambdas capture by reference, which is fine here because they run before the test
    // returns, while head and sdp still exist.
    const Case cases[] = {
        {"join", [&] { tagRtcJoinParam p{}; p.head = head(RTC_ADAPT_MSG_JOIN); p.sdp = const_cast<char *>(sdp);
                       p.sdpLen = (u32)strlen(sdp); return RtcAdapterJoin(&p); }},
        {"renego", [&] { tagRtcReNegoParam p{}; p.head = head(RTC_ADAPT_MSG_RENEGO); p.sdp = const_cast<char *>(sdp);
                         p.sdpLen = (u32)strlen(sdp); return RtcAdapterReNego(&p); }},
        {"update", [&] { tagRtcEventParam p = head(RTC_ADAPT_MSG_UPDATE); return RtcAdapterUpdate(&p); }},
        {"bye", [&] { tagRtcByeParam p{}; p.head = head(RTC_ADAPT_MSG_BYE); return RtcAdapterBye(&p); }},
        {"notify", [&] { tagRtcNotifyParam p{}; p.head = head(RTC_ADAPT_MSG_NOTIFY); p.action = RTC_ADAPT_NOTIFY_STREAMS;
                         // The marker sits under "token" here and not under "key", so masking must
                         // cover that member name as well.
                         p.notifyUnion.params.stream = const_cast<char *>(R"({"token":"KEYSECRET99"})");
                         p.notifyUnion.params.len = (u32)strlen(p.notifyUnion.params.stream);
                         return RtcAdapterNotify(&p); }},
        {"watch", [&] { tagRtcWatchParam p{}; p.head = head(RTC_ADAPT_MSG_WATCH);
                        p.streams = const_cast<char *>("[]"); p.len = 2; return RtcAdapterWatch(&p); }},
        {"response", [&] { tagRtcRspParam p{}; p.head = head(RTC_ADAPT_MSG_RESPONSE); p.result = 200;
                           p.content.type = RTC_ADAPT_CONTENT_SDP; p.content.data = const_cast<char *>(sdp);
                           p.content.len = (u32)strlen(sdp); return RtcAdapterResponse(&p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each kind, or the "content : " line of an earlier request would satisfy the
        // check for this one.
        ClearLogs();
        (void)c.send();
        // Without this check, a request that logged nothing would pass the two zero counts below.
        EXPECT_GT(CountLogs("content : "), 0u) << "the text was not logged at all";
        EXPECT_EQ(CountLogs(kSession), 0u);
        EXPECT_EQ(CountLogs("KEYSECRET99"), 0u);
    }
}

}  // namespace
