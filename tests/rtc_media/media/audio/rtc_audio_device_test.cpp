// Engine loading, device hot-plug through the engine's hook, and the
// process-wide controls and queries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "audio_test_util.h"
#include "rtc_audio.h"

using namespace mediatest;

namespace {

// An engine event in a form that can be compared and printed. Device events fill name and state
// and leave volume at 0; volume events fill state and volume and leave the name empty.
struct Ev {
    u32 id;
    std::string name;
    u32 state;  // device state, or the mute flag of a volume event
    u32 volume;
    bool operator==(const Ev &o) const
    {
        return id == o.id && name == o.name && state == o.state && volume == o.volume;
    }
};
// googletest uses this to print the expected and the received list when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Ev &e)
{
    return os << "{" << e.id << "," << e.name << "," << e.state << "," << e.volume << "}";
}

std::mutex g_lock;
std::vector<Ev> g_events;

// Event callback of the fixture: turns the two payload types into Ev and appends it under g_lock,
// since the tests poll the list from their own thread. The length is checked before each cast, so
// a payload of another size is not read.
unsigned OnEvent(u32 id, u32 sid, void *data, u32 len)
{
    EXPECT_EQ(0u, sid);
    Ev e{id, "", 0, 0};
    if ((id == RTC_MEDIA_NTF_A_MIC_DEVICE || id == RTC_MEDIA_NTF_A_SPK_DEVICE) &&
        len == sizeof(_AudioDeviceNameState)) {
        auto *d = static_cast<_AudioDeviceNameState *>(data);
        e.name = d->acName;
        e.state = d->uiState;
    } else if ((id == RTC_MEDIA_NTF_A_MIC_VOLUME || id == RTC_MEDIA_NTF_A_SPK_VOLUME) &&
               len == sizeof(_AudioVolumeState)) {
        auto *v = static_cast<_AudioVolumeState *>(data);
        e.state = v->uiMute;
        e.volume = v->ucVolume;
    } else {
        // Other events are left out, because the tests compare whole lists and an unrelated entry
        // would break them.
        return 0;
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_events.push_back(e);
    return 0;
}

class AudioDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is opened at level 3 before the engine is loaded. Several tests count lines in
        // it, so a lower level could remove what they look for.
        ASSERT_EQ(0u, OpenMediaLog(m_dir.path(), 3));
        ASSERT_TRUE(LoadAudioEngine(m_dir.path().c_str()));
        CRTCAudio::RTCAudioSetEventCallback(OnEvent);
        std::lock_guard<std::mutex> g(g_lock);
        g_events.clear();
    }
    void TearDown() override
    {
        CRTCAudio::RTCAudioSetEventCallback(nullptr);
        CRTCAudio::RTCUnloadAudio();
        CloseMediaLog();
    }
    // Everything the engine raised before this marker has been delivered. The
    // marker is a volume change of the microphone or of the speaker.
    std::vector<Ev> Drain(bool micMarker = true)
    {
        // Alternates between 50 and 51 for the whole run of the program, so two markers in a row
        // never set the same volume.
        static u8 vol = 50;
        vol = vol == 50 ? 51 : 50;
        u32 id = micMarker ? RTC_MEDIA_NTF_A_MIC_VOLUME : RTC_MEDIA_NTF_A_SPK_VOLUME;
        EXPECT_EQ(0, micMarker ? ZEB_SetMicVolume(vol) : ZEB_SetSpeakerVolume(vol));
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(g_lock);
            // The marker has to be the last entry. The list is then returned without it and
            // emptied, so each Drain covers just the time since the one before.
            return !g_events.empty() && g_events.back().id == id && g_events.back().volume == vol;
        }));
        std::lock_guard<std::mutex> g(g_lock);
        std::vector<Ev> out(g_events.begin(), g_events.end() - 1);
        g_events.clear();
        return out;
    }
    std::string Log()
    {
        // Closing the log makes sure that everything is in the file before it is read. Reopening
        // keeps the earlier text, so counts grow over a test:
        // SameDeviceTwiceReachesTheEngineOnceUntilARescan finds a line once and later twice.
        CloseMediaLog();
        std::string s = ReadFile(m_dir.path() + "/rtc_media.log");
        EXPECT_EQ(0u, OpenMediaLog(m_dir.path(), 3));
        return s;
    }
    TempDir m_dir;
};

TEST_F(AudioDevices, HotPlugSequencesReportEachChangeOnce)
{
    _AudioCapsInfo info = {};
    info.uiTopMask = 0x1;
    info.uiDeviceMask = 0x3;
    ASSERT_EQ(0u, CRTCAudio::RTCAudioGetAudioCaps(&info));  // the lists learn the present devices
    CRTCAudio::RTCAudioFreeAudioCaps(&info);
    EXPECT_TRUE(Drain().empty()) << "the query itself raises nothing";

    // State 1 is plugged and 2 is removed; id 2 is a microphone and 3 a speaker. A change is
    // noticed by the number of devices. Swapping Headset Mic for Desk Mic keeps it at two, so
    // nothing is reported and the known list still holds Headset Mic. When all microphones go,
    // Headset Mic is reported as removed and Desk Mic is not mentioned.
    struct Step {
        const char *what;
        std::vector<std::pair<const char *, int>> mics;  // name, present
        std::vector<std::pair<const char *, int>> spks;
        std::vector<Ev> want;
    } steps[] = {
        {"a microphone plugged", {{"USB Mic", 1}}, {}, {{2, "USB Mic", 1, 0}}},
        {"a second one", {{"Headset Mic", 1}}, {}, {{2, "Headset Mic", 1, 0}}},
        {"one of three removed", {{"USB Mic", 0}}, {}, {{2, "USB Mic", 2, 0}}},
        {"one replaced by another: the count stays", {{"Headset Mic", 0}, {"Desk Mic", 1}}, {}, {}},
        {"a speaker plugged", {}, {{"USB Speaker", 1}}, {{3, "USB Speaker", 1, 0}}},
        {"every microphone gone (count answer -8)",
         {{"Built-in Microphone", 0}, {"Desk Mic", 0}},
         {},
         {{2, "Built-in Microphone", 2, 0}, {2, "Headset Mic", 2, 0}}},
        {"a speaker removed", {}, {{"Built-in Output", 0}}, {{3, "Built-in Output", 2, 0}}},
    };
    for (const Step &s : steps) {
        for (auto &m : s.mics) {
            // The devices are changed quietly and announced together by one
            // ZEB_TestRaiseDeviceChange, so a step with two changes is seen as a single one.
            ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_INPUT, m.first, m.second, 0));
        }
        for (auto &m : s.spks) {
            ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_OUTPUT, m.first, m.second, 0));
        }
        ASSERT_EQ(0, ZEB_TestRaiseDeviceChange());
        EXPECT_EQ(s.want, Drain()) << s.what;
    }
    // Starts at 7 to show that the query writes 0 even though it answers with a warning.
    u32 n = 7;
    EXPECT_EQ(ZEB_WARN_NO_DEVICE, ZEB_GetInputDeviceNum(&n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, CRTCAudio::IsMicExist("Headset Mic"));
    EXPECT_EQ(1u, CRTCAudio::IsSpkExist("USB Speaker"));
}

TEST_F(AudioDevices, VolumeAndMuteNotificationsBecomeEventsZeroAndOne)
{
    struct Step {
        const char *what;
        std::function<void()> act;
        // The marker is set on the device that is not being tested, because it would otherwise
        // change the very volume the next step depends on.
        bool micMarker;
        std::vector<Ev> want;  // {id, "", mute, volume}
    } steps[] = {
        {"microphone volume 0", [] { CRTCAudio::RTCAudioSetMicVolume(0); }, false, {{0, "", 0, 0}}},
        {"microphone mute at volume 0: no event", [] { CRTCAudio::RTCAudioSetMicMute(1); }, false, {}},
        {"microphone volume 10, still muted", [] { CRTCAudio::RTCAudioSetMicVolume(10); }, false, {{0, "", 1, 10}}},
        {"microphone unmuted", [] { CRTCAudio::RTCAudioSetMicMute(0); }, false, {{0, "", 0, 10}}},
        // The other half of each event is read when it is delivered; the
        // speaker markers above left the speaker at 50.
        {"speaker muted", [] { CRTCAudio::RTCAudioSetSpkMute(1); }, true, {{1, "", 1, 50}}},
    };
    // The steps build on each other: the mute at volume 0 raises no event, but it is kept and
    // appears in the event for volume 10. HotPlugSequencesReportEachChangeOnce drains eight times,
    // so the marker value starts at 50 here and the four speaker markers are 51, 50, 51 and 50.
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(s.want, Drain(s.micMarker)) << s.what;
    }
    // A volume above 0 unmutes first: the unmute's event reads the volume when
    // it is delivered (50 before the new volume, 40 after), then the volume's.
    CRTCAudio::RTCAudioSetSpkVolume(40);
    std::vector<Ev> got = Drain(true);
    // Fatal, because both entries are read below.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1u, got[0].id);
    EXPECT_EQ(0u, got[0].state);
    EXPECT_TRUE(got[0].volume == 50 || got[0].volume == 40) << got[0];
    EXPECT_EQ((Ev{1, "", 0, 40}), got[1]);
}

TEST_F(AudioDevices, SameDeviceTwiceReachesTheEngineOnceUntilARescan)
{
    _AudioCaps caps = {};
    caps.uiTopMask = 0x1;
    caps.uiDeviceMask = 0x1;
    std::strcpy(caps.acInputDev, "Built-in Microphone");
    CRTCAudio::RTCAudioModifyDevice(&caps);
    // The name is the same as in the call before, so it does not reach the engine and the success
    // line stays at one.
    CRTCAudio::RTCAudioModifyDevice(&caps);
    const char *line = "ZEB_SetInputDevices name:Built-in Microphone success";
    EXPECT_EQ(1u, CountOf(Log(), line));
    ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_INPUT, "USB Mic", 1, 1));
    (void)Drain();
    // The plugged microphone caused a rescan, which forgets the remembered name. The Drain before
    // this makes sure the rescan has been handled, and the same name now goes to the engine again.
    CRTCAudio::RTCAudioModifyDevice(&caps);
    EXPECT_EQ(2u, CountOf(Log(), line));
    // An unknown device fails in the engine and is not remembered.
    std::strcpy(caps.acInputDev, "Nowhere");
    CRTCAudio::RTCAudioModifyDevice(&caps);
    CRTCAudio::RTCAudioModifyDevice(&caps);
    // Both calls reach the engine and fail. Had the name been remembered after the first failure,
    // there would be just one error line.
    EXPECT_EQ(2u, CountOf(Log(), "err>ZEB_SetInputDevices ret("));
    // A name that is not UTF-8 stops the call before any device is selected.
    std::strcpy(caps.acInputDev, "\xff\xfe");
    // The added bit asks for the output device as well. The bad input name must stop the call
    // before that, so no output line may appear in the log.
    caps.uiDeviceMask = 0x5;
    std::strcpy(caps.acOutputDev, "Built-in Output");
    CRTCAudio::RTCAudioModifyDevice(&caps);
    std::string log = Log();
    EXPECT_EQ(1u, CountOf(log, "err YOL_Utf8ToLocale"));
    EXPECT_EQ(0u, CountOf(log, "ZEB_SetOutputDevices name:"));
}

TEST_F(AudioDevices, ControlsAndQueries)
{
    // The cases run in order on one engine and share its state: the third one unmutes the speaker
    // that the second one left muted.
    struct Case {
        const char *what;
        std::function<void()> act;
        std::function<bool()> check;
    } cases[] = {
        {"speaker volume above 100 is 100",
         [] {
             // Goes to 40 first, so that the 100 read back has to come from the second call.
             CRTCAudio::RTCAudioSetSpkVolume(40);
             CRTCAudio::RTCAudioSetSpkVolume(250);
         },
         [] {
             u8 v = 0;
             return ZEB_GetSpeakerVolume(&v) == 0 && v == 100;
         }},
        {"speaker volume 0 keeps the mute",
         [] {
             CRTCAudio::RTCAudioSetSpkMute(1);
             CRTCAudio::RTCAudioSetSpkVolume(0);
         },
         [] {
             int m = 0;
             return ZEB_GetSpeakerMute(&m) == 0 && m == 1;
         }},
        {"a speaker volume above 0 unmutes first", [] { CRTCAudio::RTCAudioSetSpkVolume(30); },
         [] {
             int m = 1;
             return ZEB_GetSpeakerMute(&m) == 0 && m == 0;
         }},
        {"microphone volume above 100 is 100", [] { CRTCAudio::RTCAudioSetMicVolume(200); },
         [] {
             u8 v = 0;
             return ZEB_GetMicVolume(&v) == 0 && v == 100;
         }},
    };
    for (const Case &c : cases) {
        c.act();
        EXPECT_TRUE(c.check()) << c.what;
    }
    // The third case already left the speaker at 30, so this call is skipped and just logged.
    CRTCAudio::RTCAudioSetSpkVolume(30);
    EXPECT_EQ(1u, CountOf(Log(), "need not set speaker:volume is same"));

    // Global mute by device scale.
    auto mute = [](u32 micSel, u32 micMute, u32 spkSel, u32 spkMute) {
        _AudioCaps caps = {};
        caps.uiTopMask = 0x2;
        caps.uiParamMask = 0x4;
        // Bit 1 selects the microphone and bit 2 the speaker. The mute values are used for a
        // selected device, so mute(0, 0, 1, 0) leaves the microphone alone.
        caps.uiSignalMuteMask = (micSel ? 1u : 0u) | (spkSel ? 2u : 0u);
        caps.uiMicSignalMute = micMute;
        caps.uiSpkSignalMute = spkMute;
        CRTCAudio::RTCAudioSetGlobalAudioCaps(&caps);
    };
    auto micScale = [] {
        // No scale is negative, so a read that fails shows up as -1 in the comparison.
        float f = -1;
        ZEB_GetMicVolumeScale(&f);
        return f;
    };
    auto spkScale = [] {
        float f = -1;
        ZEB_GetSpeakerVolumeScale(&f);
        return f;
    };
    ASSERT_EQ(0, ZEB_SetMicVolumeScale(0.0f));
    mute(1, 1, 0, 0);  // already 0.0: nothing saved
    mute(1, 0, 0, 0);
    EXPECT_FLOAT_EQ(1.0f, micScale()) << "no mute saved a scale: 1.0";
    // The mute saves 0.5 and sets 0.0. The second mute finds 0.0 and must not save it, or the
    // unmute would restore silence instead of 0.5.
    ASSERT_EQ(0, ZEB_SetMicVolumeScale(0.5f));
    mute(1, 1, 0, 0);
    EXPECT_FLOAT_EQ(0.0f, micScale());
    ASSERT_EQ(0, ZEB_SetMicVolumeScale(0.0f));
    mute(1, 1, 0, 0);  // a second mute at 0.0 keeps what the first saved
    mute(1, 0, 0, 0);
    EXPECT_FLOAT_EQ(0.5f, micScale());
    // Makes the next call of that function fail once. The first mute call therefore stops at the
    // microphone and leaves the speaker at 1.0; the second goes through and mutes it.
    ASSERT_EQ(0, ZEB_TestSetFault("ZEB_SetMicVolumeScale", 1));
    mute(1, 0, 1, 1);
    EXPECT_FLOAT_EQ(1.0f, spkScale()) << "a failing microphone change skips the speaker";
    mute(1, 0, 1, 1);
    EXPECT_FLOAT_EQ(0.0f, spkScale());
    mute(0, 0, 1, 0);
    EXPECT_FLOAT_EQ(1.0f, spkScale());

    // Voice processing: echo cancellation only for AEC mode 1.
    _AudioCaps vp = {};
    vp.uiTopMask = 0x1;
    vp.uiDeviceMask = 0x8;
    vp.uiAecMode = 0;
    CRTCAudio::RTCAudioSetGlobalAudioCaps(&vp);
    vp.uiAecMode = 1;
    vp.uiAgcMode = 1;
    CRTCAudio::RTCAudioSetGlobalAudioCaps(&vp);
    std::string log = Log();
    // Two calls were made, with AEC mode 0 and then 1, and just one of them may have switched echo
    // cancellation on.
    EXPECT_EQ(1u, CountOf(log, "ZEB_SetECStatus(2)"));
    EXPECT_EQ(1u, CountOf(log, "ZEB_SetAGCStatus iAgcMode(1) ret(0)"));

    // Queries: microphones but no speakers; codecs; ranges.
    ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_OUTPUT, "Built-in Output", 0, 0));
    _AudioCapsInfo info = {};
    info.uiTopMask = 0x1 | 0x40;
    info.uiDeviceMask = 0x3;
    info.uiGainMask = 0x3;
    ASSERT_EQ(0u, CRTCAudio::RTCAudioGetAudioCaps(&info));
    EXPECT_NE(std::string::npos, std::string(info.acVersion).find("ZEB Audio"));
    // Fatal, because the entry is read next. The same goes for the codec count, since the entries
    // 0 and 3 are read after it.
    ASSERT_EQ(1, info.ucInputCount);
    EXPECT_STREQ("Built-in Microphone", info.pstInputDevs[0].acName);
    EXPECT_EQ(0, info.ucOutputCount);
    EXPECT_EQ(nullptr, info.pstOutputDevs);
    ASSERT_EQ(4, info.ucCodecCount);
    EXPECT_STREQ("opus", info.pstCodecs[0].acName);
    EXPECT_EQ(120u, info.pstCodecs[0].uiPayloadType);
    EXPECT_STREQ("AAC_LD", info.pstCodecs[3].acName);
    EXPECT_EQ(0, info.cVolumeMin);
    EXPECT_EQ(100, info.cVolumeMax);
    EXPECT_EQ(-10, info.cGainMin);
    EXPECT_EQ(10, info.cGainMax);
    // Frees the lists the query allocated, so it has to come after the last check that reads them.
    CRTCAudio::RTCAudioFreeAudioCaps(&info);
}

TEST_F(AudioDevices, AFailedQueryNeverStopsAStartedEngine)
{
    // Any number the engine would not give, to show that a failing query leaves the output alone
    // while the call still returns 0. The fault lasts for one call, and the same query then gives
    // 4.
    u32 n = 77;
    ASSERT_EQ(0, ZEB_TestSetFault("ZEB_GetNofCodecs", 1));
    EXPECT_EQ(0u, CRTCAudio::RTCAudioGetNumCodecs(&n));
    EXPECT_EQ(77u, n) << "unchanged";
    EXPECT_TRUE(CRTCAudio::EngineLoaded());
    u8 v = 0;
    EXPECT_EQ(0, ZEB_GetMicVolume(&v)) << "the engine still runs";
    EXPECT_EQ(0u, CRTCAudio::RTCAudioGetNumCodecs(&n));
    EXPECT_EQ(4u, n);
    EXPECT_NE(0u, CountOf(Log(), "ZEB api call error:"));
}

TEST(AudioEngineLoad, LevelsSizesAndAFailedStart)
{
    TempDir dir;
    ASSERT_EQ(0, ZEB_TestSetFault("ZEB_Init", 1));
    EXPECT_FALSE(LoadAudioEngine(dir.path().c_str())) << "a failed start leaves it not started";
    u32 n = 0;
    // Without a started engine each of these queries returns 2 instead of calling into it.
    EXPECT_EQ(2u, CRTCAudio::RTCAudioGetNumCodecs(&n));
    EXPECT_EQ(2u, CRTCAudio::RTCAudioGetNumOfDevices(1, &n));
    char name[128];
    EXPECT_EQ(2u, CRTCAudio::RTCAudioGetDeviceName(1, 0, name, sizeof(name)));
    ASSERT_TRUE(LoadAudioEngine(dir.path().c_str())) << "and a later load tries again";
    // Levels 9 and 2 become 3, while 4, 0 and 7 become 1. The size goes from KB to bytes: 10240 *
    // 1024 = 10485760. All rows write to the same log file, so each has its own size and cannot be
    // satisfied by the line of another row.
    struct Case {
        u32 level;
        u32 sizeKB;
        const char *line;
    } cases[] = {
        {9, 10240, "level(3) size(10485760)"},
        {2, 1, "level(3) size(1024)"},
        {4, 5, "level(1) size(5120)"},
        {0, 2, "level(1) size(2048)"},
        {7, 3, "level(1) size(3072)"},
    };
    for (const Case &c : cases) {
        CRTCAudio::RTCAudioSetZEBLog(c.level, c.sizeKB);
        EXPECT_NE(0u, CountOf(ReadFile(dir.path() + "/zeb_audio.log"), c.line)) << c.level;
    }
    EXPECT_EQ(0u, CRTCAudio::RTCUnloadAudio());
    EXPECT_FALSE(CRTCAudio::EngineLoaded());
}

}  // namespace
