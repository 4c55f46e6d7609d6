// Argument checks of the exported functions, and what they do once started.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_test_util.h"
#include "rtc_config.h"
#include "rtc_log.h"
#include "rtc_service_main.h"

using namespace core_test;

namespace {

// The baseline that passes the join checks; a case then spoils one field, so a refusal can be
// traced to that field. Zero-initialising terminates the strings and leaves ctime at 0. The user
// name holds spaces and quotes on purpose: it is not held to the character set of the two ids.
tagRtcJoinRoomInfo ValidJoin()
{
    tagRtcJoinRoomInfo j{};
    snprintf(j.userId, sizeof(j.userId), "user_1");
    snprintf(j.userName, sizeof(j.userName), "Any Name \"ok\"");
    snprintf(j.signature, sizeof(j.signature), "sig");
    snprintf(j.optionInfo, sizeof(j.optionInfo), "a=b");
    snprintf(j.roomId, sizeof(j.roomId), "room-1");
    j.role = RTC_ROLE_PUBLISH;
    j.mediaType = 1;
    return j;
}

// The edit works on a fresh record per call, so one case cannot leak its change into another.
u32 Join(const std::function<void(tagRtcJoinRoomInfo &)> &edit)
{
    tagRtcJoinRoomInfo j = ValidJoin();
    edit(j);
    return XQ_RTC_JoinRoom(&j);
}

u32 RemoteView(void *view, u32 mode, u32 stream, const char *user)
{
    tagRtcRemoteViewInfo v{};
    v.view = view;
    v.viewMode = mode;
    v.streamType = stream;
    snprintf(v.userId, sizeof(v.userId), "%s", user);
    return XQ_RTC_SetupRemoteView(&v);
}

// The view pointer stays null, which is accepted here: mode 2 gets past the checks with it.
u32 LocalView(u32 mode)
{
    tagRtcLocalViewInfo v{};
    v.viewMode = mode;
    return XQ_RTC_SetupLocalView(&v);
}

// With terminated false the path argument is ignored and the array is filled to its last byte,
// leaving no terminator for the length check to find.
u32 LogParam(u32 level, const std::string &path, bool terminated = true)
{
    tagRtcLogInfo info{};
    info.level = level;
    if (terminated) {
        snprintf(info.logPath, sizeof(info.logPath), "%s", path.c_str());
    } else {
        memset(info.logPath, 'p', sizeof(info.logPath));
    }
    return XQ_RTC_SetLogParam(1, &info);
}

// Just its address is used, as a non-null view handle; RemoteView needs one for its mode and
// stream type to be checked.
int g_view;

// The call is stored as a function so that it runs inside the test, after the log sink is
// installed, and not while the table is being built.
struct ArgCase {
    const char *name;
    std::function<u32()> call;
    u32 expect;          // before start-up: 90000005 for a refused argument,
                         // 90000004 once the checks passed and the post failed
    const char *logLine; // expected log line, or null
};

const u32 kParam = RTC_ERR_PARAM;
const u32 kPosted = RTC_ERR_SYNC_SEND;

// The longest room id accepted: 128 characters plus the terminator take the 129 bytes given to
// snprintf in the table.
const std::string k128(128, 'a');
const std::string k129(129, 'a');

// Several rows fix more than one value. JoinMediaTypeBeforeRole spoils both fields and expects the
// mediaType line, so that check must come first. RemoteViewStopAnyMode passes mode 9 and stream 9,
// because a null view skips both checks. A user id of 8131 characters is posted and one of 8132 is
// too large, while an over-long video device id comes back as the send error instead. The switches
// give 1 before start-up, and SetLogParam succeeds with 0 because it needs no running service.
std::vector<ArgCase> Cases()
{
    return {
        {"JoinNull", [] { return XQ_RTC_JoinRoom(nullptr); }, kParam, "Invalid param, joinRoomInfo NULL"},
        {"JoinValid", [] { return Join([](tagRtcJoinRoomInfo &) {}); }, kPosted, nullptr},
        {"JoinRoomIdEmpty", [] { return Join([](tagRtcJoinRoomInfo &j) { j.roomId[0] = 0; }); }, kParam,
         "roomId is error"},
        {"JoinRoomId128", [] { return Join([](tagRtcJoinRoomInfo &j) { snprintf(j.roomId, 129, "%s", k128.c_str()); }); },
         kPosted, nullptr},
        {"JoinRoomIdUnterminated",
         [] { return Join([](tagRtcJoinRoomInfo &j) { memset(j.roomId, 'r', sizeof(j.roomId)); }); }, kParam,
         "roomId is error"},
        {"JoinRoomIdSpace", [] { return Join([](tagRtcJoinRoomInfo &j) { snprintf(j.roomId, 129, "ro om"); }); },
         kParam, "roomId is error"},
        {"JoinRoomIdMode1Marks",
         [] { return Join([](tagRtcJoinRoomInfo &j) { snprintf(j.roomId, 129, "r!#$%%&()+,-.:;<=>?@[]^_{|}~"); }); },
         kPosted, nullptr},
        {"JoinUserIdSlash", [] { return Join([](tagRtcJoinRoomInfo &j) { snprintf(j.userId, 129, "u/1"); }); },
         kParam, "userId is error"},
        {"JoinUserIdEmpty", [] { return Join([](tagRtcJoinRoomInfo &j) { j.userId[0] = 0; }); }, kParam,
         "userId is error"},
        {"JoinUserNameUnterminated",
         [] { return Join([](tagRtcJoinRoomInfo &j) { memset(j.userName, 'n', sizeof(j.userName)); }); }, kParam,
         "userName is error"},
        {"JoinMediaType3", [] { return Join([](tagRtcJoinRoomInfo &j) { j.mediaType = 3; }); }, kParam,
         "mediaType is error"},
        {"JoinMediaTypeBeforeRole", [] { return Join([](tagRtcJoinRoomInfo &j) { j.mediaType = 3; j.role = 3; }); },
         kParam, "mediaType is error"},
        {"JoinRole3", [] { return Join([](tagRtcJoinRoomInfo &j) { j.role = 3; }); }, kParam, "role is error"},
        {"JoinSignatureUnterminated",
         [] { return Join([](tagRtcJoinRoomInfo &j) { memset(j.signature, 's', sizeof(j.signature)); }); }, kParam,
         "signature length is error"},
        {"JoinOptionUnterminated",
         [] { return Join([](tagRtcJoinRoomInfo &j) { memset(j.optionInfo, 'o', sizeof(j.optionInfo)); }); }, kParam,
         "optionInfo length is error"},
        {"LocalViewNull", [] { return XQ_RTC_SetupLocalView(nullptr); }, kParam, "Invalid param, viewInfo NULL"},
        {"LocalViewMode3", [] { return LocalView(3); }, kParam, "viewMode is error"},
        {"LocalViewMode2", [] { return LocalView(2); }, kPosted, nullptr},
        {"RemoteViewNull", [] { return XQ_RTC_SetupRemoteView(nullptr); }, kParam, "Invalid param, viewInfo NULL"},
        {"RemoteViewUserEmpty", [] { return RemoteView(&g_view, 0, 0, ""); }, kParam, "userId length is error"},
        {"RemoteViewMode3", [] { return RemoteView(&g_view, 3, 0, "u"); }, kParam, "viewMode is error"},
        {"RemoteViewStream4", [] { return RemoteView(&g_view, 2, 4, "u"); }, kParam, "streamType is error"},
        {"RemoteViewStopAnyMode", [] { return RemoteView(nullptr, 9, 9, "u"); }, kPosted, nullptr},
        {"RemoteViewOfUserNull", [] { return XQ_RTC_GetRemoteViewFromUserId(nullptr, nullptr); }, kParam, nullptr},
        {"RemoteViewOfUserTooLong",
         [] { return XQ_RTC_GetRemoteViewFromUserId(std::string(8132, 'u').c_str(), nullptr); },
         static_cast<u32>(RTC_ERR_MSG_TOO_LARGE), "msg size err"},
        {"RemoteViewOfUserLongest",
         [] { return XQ_RTC_GetRemoteViewFromUserId(std::string(8131, 'u').c_str(), nullptr); }, kPosted, nullptr},
        {"SwitchCameraNull", [] { return XQ_RTC_SwitchCamera(nullptr); }, kParam, nullptr},
        {"VideoEncoderNull", [] { return XQ_RTC_SetVideoEncoder(nullptr); }, kParam, nullptr},
        {"BasicTrackNull", [] { return XQ_RTC_SetBasicTrackInfo(nullptr); }, kParam,
         "invalid param, basicInfo is null!"},
        {"PlaybackDevicesNullCount", [] {
             // The array is valid, so the null count alone must cause the refusal; the next two
             // cases do the reverse.
             tagRtcDeviceInfo devs[2] = {};
             return XQ_RTC_GetPlaybackDevices(nullptr, devs);
         }, kParam,
         "invalid param, counts or deviceinfo is null!"},
        {"RecordingDevicesNullArray", [] {
             u32 count = 2;
             return XQ_RTC_GetRecordingDevices(&count, nullptr);
         },
         kParam, "invalid param, counts or deviceinfo is null!"},
        {"VideoDevicesNullArray", [] {
             u32 count = 2;
             return XQ_RTC_GetVideoDevices(&count, nullptr);
         }, kParam,
         "invalid param, num or deviceinfo is null!"},
        {"SetPlaybackDeviceNull", [] { return XQ_RTC_SetPlaybackDevice(nullptr); }, kParam,
         "invalid param, deviceId is null!"},
        {"SetVideoDeviceTooLong", [] { return XQ_RTC_SetVideoDevice(std::string(9000, 'd').c_str()); }, kPosted,
         "send msg error"},
        {"CurrentVideoDevice256",
         [] {
             // One byte short of the minimum, so the length check refuses it; the case after this
             // one, with 257 bytes, gets through to the post.
             char b[256];
             return XQ_RTC_GetCurrentVideoDevice(b, sizeof(b));
         },
         kParam, "invalid param, deviceId is null or len is too small!"},
        {"CurrentVideoDevice257",
         [] {
             char b[257];
             return XQ_RTC_GetCurrentVideoDevice(b, sizeof(b));
         },
         kPosted, nullptr},
        {"CurrentPlaybackDeviceNull", [] { return XQ_RTC_GetCurrentPlaybackDevice(nullptr, 300); }, kParam, nullptr},
        {"PlaybackVolume100", [] { return XQ_RTC_SetPlaybackDevicesVolume(100); }, kPosted, nullptr},
        {"PlaybackVolume101", [] { return XQ_RTC_SetPlaybackDevicesVolume(101); }, kParam,
         "set playback device error, volume = 101"},
        {"RecordingVolume101", [] { return XQ_RTC_SetRecordingDevicesVolume(101); }, kParam,
         "set recording device error, volume = 101"},
        {"GetPlaybackVolumeNull", [] { return XQ_RTC_GetPlaybackDevicesVolume(nullptr); }, kParam,
         "invalid param, volume is null!"},
        {"GetRecordingMuteNull", [] { return XQ_RTC_GetRecordingDeviceMute(nullptr); }, kParam,
         "invalid param, mute is null!"},
        {"PlaybackScale101", [] { return XQ_RTC_AdjustPlaybackVolumeScale(101); }, kParam,
         "set playback volume scale error, scale = 101"},
        {"RecordingScale101", [] { return XQ_RTC_AdjustRecordingVolumeScale(101); }, kParam,
         "set recording volume scale error, scale = 101"},
        {"RecordingScale100", [] { return XQ_RTC_AdjustRecordingVolumeScale(100); }, kPosted, nullptr},
        {"SetMute", [] { return XQ_RTC_SetPlaybackDeviceMute(1); }, kPosted, nullptr},
        {"LogParamNull", [] { return XQ_RTC_SetLogParam(1, nullptr); }, kParam, nullptr},
        {"LogParamLevel4", [] { return LogParam(4, "/tmp"); }, kParam, nullptr},
        {"LogParamEmptyPath", [] { return LogParam(2, ""); }, kParam, nullptr},
        {"LogParamUnterminatedPath", [] { return LogParam(2, "", false); }, kParam, nullptr},
        {"LogParamOk", [] { return LogParam(2, "/tmp/x"); }, 0, nullptr},
        {"LogParamOffIgnoresRecord", [] { return XQ_RTC_SetLogParam(0, nullptr); }, 0, nullptr},
        {"StatsBeforeInit", [] { return XQ_RTC_EnableRtcStats(0); }, 1, nullptr},
        {"TlsBeforeInit", [] { return XQ_RTC_EnableTls(0); }, 1, nullptr},
        {"SrtpBeforeInit", [] { return XQ_RTC_EnableSrtp(0); }, 1, nullptr},
        {"LogUploadBeforeInit", [] { return XQ_RTC_LogUpload(); }, 1, nullptr},
        {"LeaveBeforeInit", [] { return XQ_RTC_LeaveRoom(); }, kPosted, nullptr},
    };
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// failures; without it the struct would show as raw bytes.
void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExportedArgs : public ::testing::TestWithParam<ArgCase> {};

// The service is not started here, so a call that passes its checks has no queue to post to and
// fails at that point. That failure is what tells an accepted argument from a refused one.
TEST_P(ExportedArgs, CheckedBeforeAnythingIsPosted)
{
    const ArgCase &c = GetParam();
    LogCapture::Install();
    EXPECT_EQ(c.expect, c.call());
    if (c.logLine != nullptr) {
        EXPECT_TRUE(LogCapture::Contains(c.logLine)) << LogCapture::All();
    }
    // Neither a refused argument nor a failed post may start the service as a side effect.
    EXPECT_EQ(RTC_SERVICE_STATE_NONE, RtcServiceGetState());
}

// Test names come from the table, so a case name has to be unique and made of letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, ExportedArgs, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ArgCase> &i) { return std::string(i.param.name); });

// ---- XQ_RTC_Init's own checks ----

struct InitCase {
    // A null domain or appId is a test input in its own right; a null logLine marks the case as
    // one where start-up must succeed.
    const char *name;
    const char *domain;
    const char *appId;
    const char *logLine; // null: accepted
};

// Also used as app ids, since both identifiers share the limit of 128 characters. They live at
// namespace scope so that the c_str() pointers in the case table stay valid.
const std::string kDomain128(128, 'd');
const std::string kDomain129(129, 'd');

void PrintTo(const InitCase &c, std::ostream *os)
{
    *os << c.name;
}

class InitArgs : public ::testing::TestWithParam<InitCase> {
protected:
    // The log directory must be set before XQ_RTC_Init, which locks the log settings.
    void SetUp() override { ASSERT_EQ(0u, SetLogDir(dir_.Path())); }
    // Runs after refused cases too, so shutting down a service that did not start must also return
    // 0. It comes before dir_ is destroyed, so the service has stopped when its log directory is
    // removed.
    void TearDown() override { EXPECT_EQ(0u, XQ_RTC_UnInit()); }
    TempDir dir_;
};

TEST_P(InitArgs, RefusesBadIdentifiers)
{
    const InitCase &c = GetParam();
    LogCapture::Install();
    u32 ret = XQ_RTC_Init(c.domain, c.appId, NotifyRecorder::Callback);
    if (c.logLine == nullptr) {
        EXPECT_EQ(0u, ret);
        EXPECT_EQ(RTC_SERVICE_STATE_INITIALIZED, RtcServiceGetState());
    } else {
        // A refused identifier must leave the state at NONE, with no half-finished start behind
        // it.
        EXPECT_EQ(kParam, ret);
        EXPECT_TRUE(LogCapture::Contains(c.logLine)) << LogCapture::All();
        EXPECT_EQ(RTC_SERVICE_STATE_NONE, RtcServiceGetState());
    }
}

// The domain and the app id follow different sets of marks: '!' is refused in DomainBang and
// accepted in AppIdBangAccepted. The 128 and 129 character cases sit on either side of the length
// limit, and DomainHighByte shows that bytes above 127 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, InitArgs,
    ::testing::Values(InitCase{"DomainNull", nullptr, "app", "Invalid param"},
                      InitCase{"AppIdNull", "10.0.0.1", nullptr, "Invalid param"},
                      InitCase{"DomainEmpty", "", "app", "domain is error"},
                      InitCase{"Domain129", kDomain129.c_str(), "app", "domain is error"},
                      InitCase{"DomainSpace", "10.0.0 .1", "app", "domain is error"},
                      InitCase{"DomainSlash", "10.0.0.1/x", "app", "domain is error"},
                      InitCase{"DomainBang", "10.0.0.1!", "app", "domain is error"},
                      InitCase{"DomainHighByte", "10.0.0.\xC3\xA9", "app", "domain is error"},
                      InitCase{"AppIdEmpty", "10.0.0.1", "", "appId is error"},
                      InitCase{"AppIdSpace", "10.0.0.1", "my app", "appId is error"},
                      InitCase{"AppIdQuote", "10.0.0.1", "a'pp", "appId is error"},
                      InitCase{"AppId129", "10.0.0.1", kDomain129.c_str(), "appId is error"},
                      InitCase{"AppIdBangAccepted", "10.0.0.1", "app!#$%&()+", nullptr},
                      InitCase{"AppId128Accepted", "10.0.0.1", kDomain128.c_str(), nullptr}),
    [](const ::testing::TestParamInfo<InitCase> &i) { return std::string(i.param.name); });

// Every byte against the two modes' sets of marks.
TEST(IdentifierCheck, EveryByteInBothModes)
{
    // Mode 1 takes the marks of mode 0 and eight more, 18 + 8 = 26. The size assertions catch a
    // mark lost or added while editing these strings.
    const std::string mode0 = ",-.:;<=>?@[]^_{|}~";
    const std::string mode1 = mode0 + "!#$%&()+";
    ASSERT_EQ(18u, mode0.size());
    ASSERT_EQ(26u, mode1.size());
    // Starts at 1 because byte 0 would be the terminator and make the text empty. As an example,
    // byte 33 is '!': it is missing from mode0 and present in mode1, so the two calls must return
    // 0 and 1.
    for (int b = 1; b < 256; ++b) {
        char text[2] = {static_cast<char>(b), 0};
        // Spelled out as ASCII ranges instead of isalnum, whose answer depends on the locale and
        // which must not be given a negative char.
        bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        bool in0 = alnum || mode0.find(static_cast<char>(b)) != std::string::npos;
        bool in1 = alnum || mode1.find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(in0 ? 1u : 0u, RtcServiceIsLegalString(text, sizeof(text), 0)) << "byte " << b;
        EXPECT_EQ(in1 ? 1u : 0u, RtcServiceIsLegalString(text, sizeof(text), 1)) << "byte " << b;
    }
}

TEST(IdentifierCheck, StopsAtSizeOrTerminatorAndRefusesNoText)
{
    LogCapture::Install();
    // Size 3 ends the scan before the space at index 3, so the text passes. With size 4 the space
    // is reached, the text is refused and the log line names index 3.
    EXPECT_EQ(1u, RtcServiceIsLegalString("abc def", 3, 1));
    EXPECT_EQ(0u, RtcServiceIsLegalString("abc def", 4, 1));
    EXPECT_TRUE(LogCapture::Contains("i:3, str: "));
    // Empty text counts as legal here, so the refusal of an empty domain or app id has to come
    // from a separate check. A null pointer or a size of 0 gives 0.
    EXPECT_EQ(1u, RtcServiceIsLegalString("", 129, 0));
    EXPECT_EQ(0u, RtcServiceIsLegalString(nullptr, 129, 0));
    EXPECT_EQ(0u, RtcServiceIsLegalString("abc", 0, 0));
}

// ---- answers of a main queue served by the test: five devices, camera "cam-7" ----

constexpr u32 kListed = 5;

// Runs on the thread of MainQueueServer while the exported function waits for the response.
// Unknown requests are answered with an error, so their callers still get a reply.
u32 AnswerDevices(tagMSG_S_Block *block)
{
    tagRtcMsgView view;
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        return 1;
    }
    if (view.msgId == RTC_SERVICE_MSG_GET_DEVICE_LIST) {
        // Zeroed first, so the bytes behind the short names and ids are defined when the whole
        // array is sent.
        tagRtcDeviceInfo list[kListed] = {};
        for (u32 i = 0; i < kListed; ++i) {
            // The device type from the request goes into the name, so a test can tell that the
            // right kind was asked for: playback is type 0 and gives "dev0-type0" for the first
            // entry.
            snprintf(list[i].deviceName, sizeof(list[i].deviceName), "dev%u-type%u", i, view.param1);
            snprintf(list[i].deviceId, sizeof(list[i].deviceId), "%u", i);
        }
        RtcServiceMsgSendResp(block, 0, 0, kListed, 0, 0, list, sizeof(list), 2);
    } else if (view.msgId == RTC_SERVICE_MSG_GET_CUR_DEVICE) {
        char id[RTC_DEVICE_LEN] = {0};
        // The number is the requested device type plus 5: the video call sends 2 and gets "cam-7",
        // the recording call sends 1 and gets "cam-6".
        snprintf(id, sizeof(id), "cam-%u", view.param1 + 5);
        RtcServiceMsgSendResp(block, 0, 0, 0, 0, 0, id, sizeof(id), 2);
    } else {
        RtcServiceMsgSendResp(block, 0, RTC_ERR_SYSTEM, 0, 0, 0, nullptr, 0, 2);
    }
    return 0;
}

// The member's constructor returns once the queue is served, so a test body can call the exported
// functions at once, without XQ_RTC_Init.
class DeviceAnswers : public ::testing::Test {
protected:
    MainQueueServer server_{AnswerDevices};
};

// expectCount is the smaller of capacity and the five listed devices.
struct ListCase {
    const char *name;
    u32 capacity;
    u32 expectCount;
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the one from DeviceAnswers.
class DeviceList : public DeviceAnswers, public ::testing::WithParamInterface<ListCase> {};

// The host gets no more entries than its array holds, and no more than listed.
TEST_P(DeviceList, WritesTheSmallerOfCapacityAndListedCount)
{
    const ListCase &c = GetParam();
    // One entry more than RTC_DEVICE_LIST_MAX, so the last case can claim a capacity above that
    // limit and still own the memory.
    tagRtcDeviceInfo devs[RTC_DEVICE_LIST_MAX + 1];
    // A fill pattern that the answers do not produce in bulk, so a stray write behind the last
    // counted entry shows up.
    memset(devs, 0x5A, sizeof(devs));
    // Goes in as the capacity of the array and comes back as the number of entries written.
    u32 count = c.capacity;
    ASSERT_EQ(0u, XQ_RTC_GetPlaybackDevices(&count, devs));
    EXPECT_EQ(c.expectCount, count);
    for (u32 i = 0; i < c.expectCount; ++i) {
        EXPECT_EQ("dev" + std::to_string(i) + "-type0", std::string(devs[i].deviceName));
        EXPECT_EQ(std::to_string(i), std::string(devs[i].deviceId));
    }
    // Checks from the first uncounted entry to the end of the array. With capacity 3 that starts
    // at devs[3]; with capacity 0 it covers the whole array, so nothing at all may be written.
    const unsigned char *rest = reinterpret_cast<const unsigned char *>(&devs[c.expectCount]);
    size_t restLen = sizeof(devs) - c.expectCount * sizeof(devs[0]);
    EXPECT_TRUE(std::all_of(rest, rest + restLen, [](unsigned char b) { return b == 0x5A; }))
        << "written past the entries counted";
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceList,
                         ::testing::Values(ListCase{"CapacityThreeOfFive", 3, 3}, ListCase{"CapacityZero", 0, 0},
                                           ListCase{"RoomForAll", RTC_DEVICE_LIST_MAX + 1, kListed}),
                         [](const ::testing::TestParamInfo<ListCase> &i) { return std::string(i.param.name); });

TEST_F(DeviceAnswers, CurrentDeviceNeedsA257ByteBuffer)
{
    char small[256];
    memset(small, 0x5A, sizeof(small));
    EXPECT_EQ(kParam, XQ_RTC_GetCurrentVideoDevice(small, sizeof(small)));
    // The refused call must leave the buffer untouched, not even storing an empty string in it.
    EXPECT_EQ(0x5A, static_cast<unsigned char>(small[0]));
    char id[RTC_DEVICE_LEN];
    memset(id, 0x5A, sizeof(id));
    ASSERT_EQ(0u, XQ_RTC_GetCurrentVideoDevice(id, sizeof(id)));
    EXPECT_STREQ("cam-7", id);
    // Reuses the buffer that holds "cam-7", so the next comparison also shows that the old id was
    // replaced.
    ASSERT_EQ(0u, XQ_RTC_GetCurrentRecordingDevice(id, sizeof(id)));
    EXPECT_STREQ("cam-6", id);
}

// ---- once started ----

class StartedApi : public ::testing::Test {
protected:
    // Old records are dropped before start-up, or a notification from an earlier test could
    // satisfy WaitFor. The log directory follows, ahead of XQ_RTC_Init, because it cannot be
    // changed later.
    void SetUp() override
    {
        NotifyRecorder::Clear();
        ASSERT_EQ(0u, SetLogDir(dir_.Path()));
        ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    }
    void TearDown() override { EXPECT_EQ(0u, XQ_RTC_UnInit()); }
    TempDir dir_;
};

TEST_F(StartedApi, SwitchesApplyUntilShutdownAndRequestsAreQueued)
{
    // Points at the live configuration, so the switches below are visible through it without
    // asking again. After the restart it is fetched anew, as the old pointer is not assumed to
    // survive shutdown.
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    ASSERT_NE(nullptr, cfg);
    EXPECT_EQ(1u, cfg->enableTls);
    EXPECT_EQ(1u, cfg->enableSrtp);
    EXPECT_EQ(1u, cfg->enableStats);
    EXPECT_EQ(0u, XQ_RTC_EnableTls(0));
    // The value is stored as given: 7 stays 7 and is not reduced to 1.
    EXPECT_EQ(0u, XQ_RTC_EnableSrtp(7));
    EXPECT_EQ(0u, XQ_RTC_EnableRtcStats(0));
    EXPECT_EQ(0u, cfg->enableTls);
    EXPECT_EQ(7u, cfg->enableSrtp);
    EXPECT_EQ(0u, RtcConfifGetStatsEnabled());

    // From here the same kinds of calls that failed with the send error before start-up must
    // return 0. That tells of acceptance alone; whether the room is joined or the camera switches
    // is not checked.
    tagRtcJoinRoomInfo join = ValidJoin();
    EXPECT_EQ(0u, XQ_RTC_JoinRoom(&join));
    tagRtcLocalViewInfo local{&g_view, 1};
    EXPECT_EQ(0u, XQ_RTC_SetupLocalView(&local));
    tagRtcSwitchCameraInfo cam{1, 90, 0, 0};
    EXPECT_EQ(0u, XQ_RTC_SwitchCamera(&cam));
    tagRtcVideoEncoderInfo enc{0, 800, 0};
    EXPECT_EQ(0u, XQ_RTC_SetVideoEncoder(&enc));
    EXPECT_EQ(0u, XQ_RTC_SetSpeakerModel(1));

    tagRtcLogInfo info{2, "/tmp"};
    // A running service refuses a well-formed record as well as switching the log off, so the lock
    // is not just an argument check.
    EXPECT_EQ(static_cast<u32>(RTC_ERR_LOG_PARAM_LOCKED), XQ_RTC_SetLogParam(1, &info));
    EXPECT_EQ(static_cast<u32>(RTC_ERR_LOG_PARAM_LOCKED), XQ_RTC_SetLogParam(0, nullptr));

    // Shutdown must undo three things: the switch returns 1 again, the log settings are unlocked,
    // and TLS, set to 0 above, is back at its default of 1 after the next start. The second start
    // also leaves TearDown a running service to stop.
    ASSERT_EQ(0u, XQ_RTC_UnInit());
    EXPECT_EQ(1u, XQ_RTC_EnableTls(1));
    ASSERT_EQ(0u, SetLogDir(dir_.Path()));
    ASSERT_EQ(0u, XQ_RTC_Init("127.0.0.1", "app", NotifyRecorder::Callback));
    EXPECT_EQ(1u, RtcConfigGetGlobalCfg()->enableTls);
}

TEST_F(StartedApi, LogUploadWithoutUploaderReportsFailure)
{
    // Returns 0 because the request was accepted; the failure arrives separately, as a
    // notification with param1 set to 1.
    EXPECT_EQ(0u, XQ_RTC_LogUpload());
    // Has to be an ASSERT: on a timeout the list may be empty and got[0] below would read past its
    // end.
    ASSERT_TRUE(NotifyRecorder::WaitFor(1));
    std::vector<NotifyRecord> got = NotifyRecorder::Take();
    EXPECT_EQ(static_cast<u32>(RTC_NOTIFY_LOG_UPLOAD_RESULT), got[0].id);
    EXPECT_EQ(1u, got[0].param1);
}

} // namespace
