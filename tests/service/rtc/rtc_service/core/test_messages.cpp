// Service messages: body limits, names, synchronous answers, notifications.
#include <gtest/gtest.h>

#include <future>

#include "core_test_util.h"
#include "qopa_msg.h"
#include "rtc_errcode.h"
#include "rtc_service_main.h"
#include "rtc_service_msg.h"
#include "yol_os.h"

using namespace core_test;

namespace {

// ---- posting limits, on a queue served by the test thread ----

tagRtcMsgView g_seen;
// Holds its own copy of the bytes, because the payload pointer kept in g_seen leads into the
// message body and must not be followed once the handler has returned.
std::vector<unsigned char> g_seenPayload;

// Runs on the test thread inside QOPA_MSG_GetAndDispatchByName, so the two globals need no lock. A
// message without payload updates g_seen but leaves the earlier bytes in g_seenPayload.
u32 KeepMsg(tagMSG_S_Block *block)
{
    if (RtcServiceMsgParseBlock(block, &g_seen) == 0 && g_seen.payload != nullptr) {
        g_seenPayload.assign(g_seen.payload, g_seen.payload + g_seen.payloadLen);
    }
    return 0;
}

// Creates the notification queue under the name RtcServiceMsgNotify posts to, without starting the
// service. Nothing takes messages out unless the test dispatches them, so the queue length shows
// exactly what was accepted.
class OwnQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, QOPA_MSG_Init(RTC_NOTIFY_QUEUE, 0x10000, 128));
        // Registration goes by queue name, so the queue has to be created first.
        ASSERT_EQ(0u, QOPA_MSG_RegisterMIDByName(RTC_NOTIFY_QUEUE, 0, KeepMsg));
    }
    void TearDown() override
    {
        (void)QOPA_MSG_UnRegMIDByName(RTC_NOTIFY_QUEUE, 0);
        (void)QOPA_MSG_DestroyByName(RTC_NOTIFY_QUEUE);
    }
    u32 Queued()
    {
        // Starts at 0 because the result of the query is ignored.
        u32 n = 0;
        (void)QOPA_MSG_GetQueuedNum(RTC_NOTIFY_QUEUE, &n);
        return n;
    }
};

TEST_F(OwnQueue, LargestPayloadIsCarriedWholeAndOneMoreByteRefused)
{
    std::vector<unsigned char> payload(RTC_MSG_MAX_PAYLOAD);
    for (size_t i = 0; i < payload.size(); ++i) {
        // Since 7 is odd, the pattern repeats only after 256 bytes, so a shifted or cut copy shows
        // up. Index 37, for example, gives 259, stored as 3.
        payload[i] = static_cast<unsigned char>(i * 7);
    }
    // Pins the constant to the literal sizes used in the posts below; a change of the limit has to
    // be carried over to them.
    ASSERT_EQ(8132u, RTC_MSG_MAX_PAYLOAD);
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_CONN_STATE_CHANGE, 5, 6, payload.data(), 8132));
    // Takes the one queued message and runs KeepMsg before returning, so the globals can be
    // checked straight away.
    ASSERT_EQ(0u, QOPA_MSG_GetAndDispatchByName(RTC_NOTIFY_QUEUE, 1000));
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_CONN_STATE_CHANGE), g_seen.msgId);
    EXPECT_EQ(5u, g_seen.param1);
    EXPECT_EQ(6u, g_seen.param2);
    EXPECT_EQ(0u, g_seen.result);
    EXPECT_EQ(payload, g_seenPayload);

    LogCapture::Install();
    // The vector holds only 8132 bytes, so the size has to be refused before any payload is
    // copied.
    EXPECT_EQ(static_cast<u32>(RTC_ERR_MSG_TOO_LARGE),
              RtcServiceMsgNotify(RTC_NOTIFY_CONN_STATE_CHANGE, 0, 0, payload.data(), 8133));
    // The logged size includes 60 bytes besides the payload: 8133 + 60 = 8193. The largest
    // accepted message is thus 8132 + 60 = 8192 bytes.
    EXPECT_TRUE(LogCapture::Contains("msg size err(8193 too large)"));
    // The first message was dispatched above and the refused one never entered the queue.
    EXPECT_EQ(0u, Queued());
}

TEST_F(OwnQueue, ProgressIsNotLoggedWhenPosted)
{
    LogCapture::Install();
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_PROGRESS, 40, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_RESULT, 0, 0, nullptr, 0));
    // The log prints ids in hexadecimal: 0x0c is the progress message, 0x0b the upload result.
    // Finding the second proves that the capture works, so the absence of the first means
    // something.
    EXPECT_FALSE(LogCapture::Contains("uiMsgID = 0x0000000c"));
    EXPECT_TRUE(LogCapture::Contains("uiMsgID = 0x0000000b"));
    // Both messages are queued; only the log line is left out for progress.
    EXPECT_EQ(2u, Queued());
}

TEST(MessageBody, ParseRefusesShortBodiesAndOverlongPayloadClaims)
{
    unsigned char body[RTC_MSG_HEAD_LEN + 4] = {0};
    tag_RTC_MSG head{};
    head.msgId = 20;
    head.payloadLen = 4;
    // Copied bytewise because a plain byte array need not be aligned for the head structure.
    memcpy(body, &head, sizeof(head));
    tagRtcMsgView view;
    EXPECT_EQ(0u, RtcServiceMsgParse(body, sizeof(body), &view));
    EXPECT_EQ(4u, view.payloadLen);
    // The view points into the caller's buffer and copies nothing, so it can be used only as long
    // as that buffer exists.
    EXPECT_EQ(body + RTC_MSG_HEAD_LEN, view.payload);
    // The head still claims 4 payload bytes but only 3 follow it; the next call is one byte short
    // of a complete head.
    EXPECT_EQ(1u, RtcServiceMsgParse(body, RTC_MSG_HEAD_LEN + 3, &view));
    EXPECT_EQ(1u, RtcServiceMsgParse(body, RTC_MSG_HEAD_LEN - 1, &view));
    EXPECT_EQ(1u, RtcServiceMsgParse(nullptr, sizeof(body), &view));
}

// ---- names ----

struct NameCase {
    u32 id;
    const char *name;
};

TEST(MessageNames, TableGivesNamesAndUnknownTextAndIsAbsentBeforeInit)
{
    // Before the table exists the answer is an empty string and not null, so callers can compare
    // or print it directly.
    EXPECT_STREQ("", RtcServiceMsgGetString(20));
    ASSERT_EQ(0u, RtcServiceMsgStrInit());
    // A repeated init succeeds but is not counted: the single uninit below already removes the
    // table.
    ASSERT_EQ(0u, RtcServiceMsgStrInit());
    const NameCase cases[] = {
        {0, "RTC_NOTIFY_BEGIN"},
        {13, "RTC_NOTIFY_AGREED_STREAM_AVAILABLE"},
        {14, "<unknown_msg>: id:14"},
        {15, "RTC_NOTIFY_END"},
        {17, "RTC_SERVICE_MSG_TRANS_NOTIYF"},
        {20, "RTC_SERVICE_MSG_JOIN_ROOM"},
        {39, "RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE"},
        {40, "RTC_SERVICE_MSG_END"},
        {41, "<unknown_msg>: id:41"},
        {4294967295u, "<unknown_msg>: id:4294967295"},
    };
    // The cases cover both ends of each range, the unused id 14 between two named ones, and the
    // largest u32, which must give the unknown text with its decimal id instead of reaching past
    // the table.
    for (const NameCase &c : cases) {
        EXPECT_STREQ(c.name, RtcServiceMsgGetString(c.id)) << c.id;
    }
    RtcServiceMsgStrUnInit();
    EXPECT_STREQ("", RtcServiceMsgGetString(20));
}

// ---- synchronous requests against a main queue served by a test thread ----

struct AnswerPlan {
    u32 result;
    u32 payloadLen;
};

// Set by the test before it sends a request and read by the handler while the sender waits, so the
// two do not touch it at the same time.
AnswerPlan g_plan;

u32 AnswerWithPayload(tagMSG_S_Block *block)
{
    tagRtcMsgView view;
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        // No answer goes out on this path, so a synchronous sender would wait until its timeout.
        return 1;
    }
    std::vector<unsigned char> payload(g_plan.payloadLen);
    for (size_t i = 0; i < payload.size(); ++i) {
        // Starts at 0xA0 so that the few bytes used here never equal the 0x55 filler of the
        // caller's buffer.
        payload[i] = static_cast<unsigned char>(0xA0 + i);
    }
    // Adding 1 to the parameters proves that they travelled both ways: a request with 3 and 4 must
    // come back with 4 and 5. The 7 is fixed and belongs to the answer alone.
    RtcServiceMsgSendResp(block, 0, g_plan.result, view.param1 + 1, view.param2 + 1, 7,
                          payload.empty() ? nullptr : payload.data(), g_plan.payloadLen, 2);
    return 0;
}

class FakeMainQueue : public ::testing::Test {
protected:
    // Belongs to the fixture object, which gtest creates anew for each test, so each case gets its
    // own server.
    MainQueueServer server_{AnswerWithPayload};
};

struct SynCase {
    const char *name;
    u32 answerLen;    // bytes the handler answers with
    u32 cap;          // caller's buffer
    bool giveBuffer;
    // Normally the handler's own result; it differs only where the payload does not fit the given
    // buffer.
    u32 expectRet;
    // Expected both as the reported length and as the number of bytes changed in the buffer.
    u32 expectLen;
};

void PrintTo(const SynCase &c, std::ostream *os)
{
    *os << c.name;
}

class SynAnswer : public FakeMainQueue, public ::testing::WithParamInterface<SynCase> {};

TEST_P(SynAnswer, CopiesOnlyWhatFitsTheCallersBuffer)
{
    const SynCase &c = GetParam();
    g_plan = AnswerPlan{90000009u, c.answerLen};
    unsigned char buf[16];
    // The filler makes it visible if the call writes beyond the bytes it reports.
    memset(buf, 0x55, sizeof(buf));
    tagRtcSynAnswer answer;
    // Starts at a value that no case expects, so a 0 must have been written by the call.
    u32 len = 999;
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_VOLUME, 3, 4, 0, nullptr, 0, &answer,
                                   c.giveBuffer ? buf : nullptr, c.cap, &len);
    EXPECT_EQ(c.expectRet, ret);
    // Holds for the payload that does not fit too: the answer did arrive, and its result and
    // parameters stay readable although the call itself returns an error.
    EXPECT_EQ(1u, answer.answered);
    EXPECT_EQ(90000009u, answer.result);
    EXPECT_EQ(4u, answer.param1);
    EXPECT_EQ(5u, answer.param2);
    EXPECT_EQ(7u, answer.param3);
    EXPECT_EQ(c.expectLen, len);
    for (u32 i = 0; i < sizeof(buf); ++i) {
        // With 8 bytes for a buffer of 4 the expected length is 0, so all 16 bytes must still be
        // 0x55: an oversized payload is not copied in part.
        unsigned char want = (i < c.expectLen) ? static_cast<unsigned char>(0xA0 + i) : 0x55;
        EXPECT_EQ(want, buf[i]) << "byte " << i;
    }
}

// Passing no buffer counts as not wanting the payload: its 8 bytes are dropped and the handler's
// result is returned. A buffer that is too small is an error instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynAnswer,
    ::testing::Values(SynCase{"ExactFit", 4, 4, true, 90000009u, 4}, SynCase{"Roomier", 4, 16, true, 90000009u, 4},
                      SynCase{"TooLarge", 8, 4, true, RTC_ERR_SYSTEM, 0},
                      SynCase{"NoBuffer", 8, 0, false, 90000009u, 0},
                      SynCase{"NoPayload", 0, 16, true, 90000009u, 0}),
    [](const ::testing::TestParamInfo<SynCase> &i) { return std::string(i.param.name); });

TEST(SynRequest, BeforeInitFailsAtOnceWith90000004)
{
    tagRtcSynAnswer answer;
    EXPECT_EQ(static_cast<u32>(RTC_ERR_SYNC_SEND),
              RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_VOLUME, 0, 0, 0, nullptr, 0, &answer, nullptr, 0, nullptr));
    // The answer must read as not answered even though the request never left.
    EXPECT_EQ(0u, answer.answered);
    // The asynchronous post reports the same code as the synchronous one when there is no queue to
    // post to.
    EXPECT_EQ(static_cast<u32>(RTC_ERR_SYNC_SEND),
              RtcServiceMsgAsynSend(RTC_SERVICE_MSG_LEAVE_ROOM, 0, 0, 0, nullptr, 0));
}

// ---- with the service running ----

class RunningService : public ::testing::Test {
protected:
    void SetUp() override
    {
        NotifyRecorder::Clear();
        // Has to come before each Init, because the previous shutdown put the log settings back to
        // their defaults.
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
        ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    }
    void TearDown() override { EXPECT_EQ(0u, XQ_RTC_UnInit()); }
    // Outlives the service: gtest calls TearDown before it destroys the members, so the directory
    // object still exists when the log is closed.
    TempDir dir_;
};

TEST_F(RunningService, NotificationsReachHostInOrderWithTheirPayloads)
{
    tagRtcVolumeChangeInfo vol{1, 77, 1};
    // Zeroed because the whole structure is compared below, including the bytes behind the short
    // texts.
    tagRtcAgreedStreamInfo agreed{};
    snprintf(agreed.roomId, sizeof(agreed.roomId), "room-9");
    snprintf(agreed.userId, sizeof(agreed.userId), "user-3");
    agreed.streamType = 2;
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_RESULT, 1, 0, nullptr, 0));
    // Mixed in between real notifications to show that dropping an id disturbs neither the order
    // nor the following messages.
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_END, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_PROGRESS, 42, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_BEGIN, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_AUDIO_VOLUME_CHANGE, 0, 0, &vol, sizeof(vol)));
    ASSERT_EQ(0u, RtcServiceMsgNotify(16, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_AGREED_STREAM_AVAILABLE, 0, 0, &agreed, sizeof(agreed)));
    // Delivered although 14 has no name: what counts is lying between RTC_NOTIFY_BEGIN (0) and
    // RTC_NOTIFY_END (15). So of the eight posts, ids 15, 0 and 16 are dropped and five arrive.
    ASSERT_EQ(0u, RtcServiceMsgNotify(14, 8, 9, nullptr, 0));
    ASSERT_TRUE(NotifyRecorder::WaitFor(5));
    // Gives a sixth, unwanted record time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_LOG_UPLOAD_RESULT), got[0].id);
    EXPECT_EQ(1u, got[0].param1);
    EXPECT_FALSE(got[0].hasPayload);
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_LOG_UPLOAD_PROGRESS), got[1].id);
    EXPECT_EQ(42u, got[1].param1);
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_AUDIO_VOLUME_CHANGE), got[2].id);
    ASSERT_TRUE(got[2].hasPayload);
    EXPECT_EQ(0, memcmp(&vol, got[2].payload.data(), sizeof(vol)));
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_AGREED_STREAM_AVAILABLE), got[3].id);
    EXPECT_EQ(0, memcmp(&agreed, got[3].payload.data(), sizeof(agreed)));
    EXPECT_EQ(14u, got[4].id);
    EXPECT_EQ(8u, got[4].param1);
    EXPECT_EQ(9u, got[4].param2);
}

// Progress comes often: neither the post nor the dispatcher logs it. The
// wake-up ids 15 and 40 reach neither the host nor a handler.
TEST_F(RunningService, ProgressIsNotLoggedAndWakeUpsAreNotDelivered)
{
    LogCapture::Install();
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_PROGRESS, 42, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_END, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgAsynSend(RTC_SERVICE_MSG_END, 0, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, RtcServiceMsgNotify(RTC_NOTIFY_LOG_UPLOAD_RESULT, 0, 0, nullptr, 0));
    ASSERT_TRUE(NotifyRecorder::WaitFor(2));
    // Id 40 goes through the main queue on another thread, so its handling needs a wait of its
    // own.
    ASSERT_TRUE(WaitUntil([] { return LogCapture::Contains("msgId(40) is not within the processing scope."); }));
    // The upload result was posted last, so once its closing line is logged the progress message
    // has been dealt with and the checks for missing lines are not made too early.
    ASSERT_TRUE(WaitUntil([] { return LogCapture::Contains("notify process msg leave, msgId:0xb["); }));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_LOG_UPLOAD_PROGRESS), got[0].id);
    EXPECT_EQ(42u, got[0].param1);
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_LOG_UPLOAD_RESULT), got[1].id);
    // The dispatcher logs ids with their names and the post logs them as numbers, hence the two
    // separate searches.
    EXPECT_FALSE(LogCapture::Contains("RTC_NOTIFY_LOG_UPLOAD_PROGRESS")) << LogCapture::All();
    EXPECT_FALSE(LogCapture::Contains("uiMsgID = 0x0000000c"));
    EXPECT_TRUE(LogCapture::Contains("msgId:0xf[RTC_NOTIFY_END] not in report scope"));
    // Receiving an end id does not by itself stop either thread.
    EXPECT_EQ(RTC_THREAD_STATUS_RUNNING, RtcServiceGetMainThreadStatus());
    EXPECT_EQ(RTC_THREAD_STATUS_RUNNING, RtcServiceGetNotifyThreadStatus());
}

// A request the main thread drops leaves its sender waiting the full 6 s.
TEST_F(RunningService, UnansweredSynRequestTimesOutWith90000004AndNotifiesHost)
{
    auto start = std::chrono::steady_clock::now();
    tagRtcSynAnswer answer;
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_BEGIN, 0, 0, 0, nullptr, 0, &answer, nullptr, 0, nullptr);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(static_cast<u32>(RTC_ERR_SYNC_SEND), ret);
    EXPECT_EQ(0u, answer.answered);
    // Slightly below the full wait, so that timer rounding does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(5900));
    ASSERT_TRUE(NotifyRecorder::WaitFor(1));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    // The timeout is reported twice: to the caller as return value and to the host as an error
    // notification with the same code.
    ASSERT_EQ(static_cast<u32>(RTC_NOTIFY_ERROR), got[0].id);
    tagRtcErrorInfo info;
    memcpy(&info, got[0].payload.data(), sizeof(info));
    EXPECT_EQ(90000004, info.code);
    EXPECT_STREQ("synchoronize send msg error !", info.message);
}

TEST_F(RunningService, SynchronousHandlersAnswerAtOnce)
{
    auto start = std::chrono::steady_clock::now();
    // Zeroed so that each text field left unset is a terminated empty string.
    tagRtcBasicTrackInfo track{};
    snprintf(track.platform, sizeof(track.platform), "linux");
    EXPECT_EQ(0u, XQ_RTC_SetBasicTrackInfo(&track));
    // a text without its terminator does not fit
    memset(track.carrier, 'c', sizeof(track.carrier));
    EXPECT_EQ(static_cast<u32>(RTC_ERR_PARAM), XQ_RTC_SetBasicTrackInfo(&track));
    // Well under the 6 s an unanswered request waits, so both results, including the refusal, must
    // have come from the handler.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Asynchronous requests are queued; their refusal only shows in the log.
    EXPECT_EQ(0u, XQ_RTC_LeaveRoom());
    EXPECT_EQ(0u, XQ_RTC_EnableLocalVideo(1));
}

// ---- error notifications ----

TEST_F(RunningService, ClientErrorWithoutTextSendsNothingAndOthersCarryTheirText)
{
    RtcClientErrCodeMsgNotify(RTC_ERR_LOG_PARAM_LOCKED);
    // Posted second on purpose: notifications keep their order, so a single record with this code
    // shows that the first call sent nothing.
    RtcClientErrCodeMsgNotify(RTC_ERR_ROOM_NOT_IDLE);
    ASSERT_TRUE(NotifyRecorder::WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    ASSERT_EQ(1u, got.size());
    tagRtcErrorInfo info;
    memcpy(&info, got[0].payload.data(), sizeof(info));
    EXPECT_EQ(90000017, info.code);
    // The space at the end is part of the text the host receives.
    EXPECT_STREQ("the current room is not in idle status ", info.message);
}

struct ServerErrCase {
    const char *code;
    std::string message;
    int expectCode;
    // Null means that the given message is expected back unchanged.
    const char *expectMessage;
};

TEST_F(RunningService, ServerErrorCodesAreParsedFromTheirText)
{
    // One character more than the longest text carried. 256 characters arrive whole, while 257
    // give an empty message, not a cut one, with the code still reported.
    const std::string longText(257, 'x');
    const ServerErrCase cases[] = {
        {"RTC.31000005", "room closed", 31000005, "room closed"},
        {"RTC.31000002", std::string(256, 'y'), 31000002, nullptr},
        {"ERR.42", "other", 0, "other"},
        {"RTC.7", longText, 7, ""},
    };
    // A code without the "RTC." prefix, as in "ERR.42", becomes 0 but keeps its message.
    for (const ServerErrCase &c : cases) {
        RtcServerErrCodeMsgNotify(c.code, c.message.c_str());
    }
    // A null code or message is dropped without a notification; the count of four below includes
    // neither call.
    RtcServerErrCodeMsgNotify(nullptr, "x");
    RtcServerErrCodeMsgNotify("RTC.1", nullptr);
    ASSERT_TRUE(NotifyRecorder::WaitFor(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    ASSERT_EQ(4u, got.size());
    for (size_t i = 0; i < 4; ++i) {
        tagRtcErrorInfo info;
        memcpy(&info, got[i].payload.data(), sizeof(info));
        EXPECT_EQ(cases[i].expectCode, info.code) << i;
        std::string want = cases[i].expectMessage != nullptr ? cases[i].expectMessage : cases[i].message;
        EXPECT_EQ(want, std::string(info.message)) << i;
    }
}

TEST(ErrorCodes, TextsAndMediaResultTranslation)
{
    struct {
        u32 code;
        const char *text;
    } texts[] = {
        {90000001, "SDK system error !"},
        {90000004, "synchoronize send msg error !"},
        {90000005, "prarm error !"},
        {90000016, "media compare error with server's response"},
        {90000018, "server has no response"},
    };
    for (const auto &t : texts) {
        tagRtcErrorInfo info{};
        ASSERT_EQ(0u, RtcGetErrorCodeInfo(t.code, &info)) << t.code;
        EXPECT_EQ(static_cast<int32_t>(t.code), info.code);
        EXPECT_STREQ(t.text, info.message);
    }
    u32 withText = 0;
    // Walks through 20 codes, of which 13 have a text. Adding or removing a text within this range
    // changes the expected count.
    for (u32 code = 90000000; code <= 90000019; ++code) {
        tagRtcErrorInfo info{};
        withText += RtcGetErrorCodeInfo(code, &info) == 0 ? 1 : 0;
    }
    EXPECT_EQ(13u, withText);

    const u32 media[][2] = {{0, 90000001},  {2, 90000001},  {3, 90000005},  {4, 90000003},  {5, 90000001},
                            {8, 90000016},  {9, 90000001},  {10, 90000014}, {11, 90000015}, {12, 90000001},
                            {16, 90000001}, {17, 90000016}, {18, 90000001}, {0xFFFFFFFF, 90000001}};
    // In each pair the media result comes first and the expected service code second. Even 0 turns
    // into an error code, so a caller cannot recognise success from the converted value.
    for (const auto &m : media) {
        EXPECT_EQ(m[1], RtcServiceConvertMediaError(m[0])) << m[0];
    }
}

} // namespace
