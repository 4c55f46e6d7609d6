// Audio devices of the process: the microphone and speaker lists and counts,
// the selected names, volumes and mutes, hot-plug re-scans, and the device
// and codec capabilities the host asks for.
#include "rtc_audio.h"

#include <cstring>
#include <new>
#include <vector>

#include "media_global.h"
#include "rtc_audio_common.h"
#include "safestr.h"

// Microphone count from the last re-scan that ran to its end. RTCAudioInspectDevices compares the
// engine's current count with it and re-scans only on a difference. The speaker count works the
// same way.
u32 CRTCAudio::s_uiNumOfMics = 0;
u32 CRTCAudio::s_uiNumOfSpks = 0;
// Name of the input device the engine last accepted. An empty string means nothing is known to be
// selected, so the next RTCAudioModifyDeviceName goes to the engine.
char CRTCAudio::s_szInputDeviceName[128] = {0};
char CRTCAudio::s_szOutputDeviceName[128] = {0};
// Scale saved when the microphone signal is muted and written back on unmute. The starting 1.0 is
// what an unmute sets if no mute came before it.
float CRTCAudio::s_fCurrentMicScale = 1.0f;
float CRTCAudio::s_fCurrentSpkScale = 1.0f;
// The lists own their entries as raw pointers: whoever removes an entry must also delete it.
std::list<_AudioDeviceNameState *> CRTCAudio::m_listInputDevice;
std::list<_AudioDeviceNameState *> CRTCAudio::m_listOutputDevice;
// Guards both lists, the selected names and the counts. RTCAudioGetDeviceName does not take it,
// because the re-scan and the capability query call that method with the lock held.
MediaMutex CRTCAudio::s_devLock;

namespace {

// Kinds are bits and are mostly tested with a mask, but RTCAudioGetDeviceCapsByType compares for
// equality, so pass it exactly one of the two.
const u32 kKindMic = 0x1u;
const u32 kKindSpk = 0x1000u;

// Deletes the entries before clearing, since clear() on a list of pointers frees only the nodes.
// The caller holds the device lock.
void ClearList(std::list<_AudioDeviceNameState *> &list)
{
    for (_AudioDeviceNameState *d : list) {
        delete d;
    }
    list.clear();
}

// Exact byte comparison, bounded by the size of the name field. The name must not be null, and the
// caller holds the device lock.
bool ListHas(const std::list<_AudioDeviceNameState *> &list, const char *name)
{
    for (const _AudioDeviceNameState *d : list) {
        if (std::strncmp(d->acName, name, sizeof(d->acName)) == 0) {
            return true;
        }
    }
    return false;
}

// Returns null when memory runs out, so callers must test the result. A name too long for the
// field is cut, and the caller owns the new entry.
_AudioDeviceNameState *NewState(const char *name, u32 state)
{
    _AudioDeviceNameState *d = new (std::nothrow) _AudioDeviceNameState();
    if (d != nullptr) {
        (void)strncpy_s(d->acName, sizeof(d->acName), name, sizeof(d->acName) - 1);
        d->uiState = state;
    }
    return d;
}

// Keeps its own copy of the device state, so an event outlives the list entry it describes and can
// be raised once the lock is released.
struct PendingEvent {
    u32 uiEventId;
    _AudioDeviceNameState stState;
};

// Re-scan of one device kind, under the device lock; events are collected
// for the caller to raise after the lock is released.
void RescanKind(bool mic, u32 count, std::vector<PendingEvent> &events)
{
    const char *tag = mic ? "mic" : "spk";
    std::list<_AudioDeviceNameState *> &list = mic ? CRTCAudio::m_listInputDevice : CRTCAudio::m_listOutputDevice;
    char *sel = mic ? CRTCAudio::s_szInputDeviceName : CRTCAudio::s_szOutputDeviceName;
    // A reference, so that the assignment near the end updates the static count of the chosen
    // kind.
    u32 &stored = mic ? CRTCAudio::s_uiNumOfMics : CRTCAudio::s_uiNumOfSpks;
    u32 eventId = mic ? RTC_MEDIA_NTF_A_MIC_DEVICE : RTC_MEDIA_NTF_A_SPK_DEVICE;
    // Dropping the selection makes the next RTCAudioModifyDeviceName reach the engine even when
    // the host asks for the same name as before the hot-plug.
    sel[0] = '\0';
    // Locale form of a name, used for the log alone; the lists and events keep the bytes the
    // engine gave.
    char local[257];
    MEDIA_LOG(MEDIA_LOG_INFO, "---%s before---", tag);
    MEDIA_LOG(MEDIA_LOG_INFO, "---%s num before(%u), %s.size(%d)", tag, stored,
              mic ? "m_listInputDevice" : "m_listOutputDevice", static_cast<int>(list.size()));
    int idx = 0;
    for (const _AudioDeviceNameState *d : list) {
        if (YOL_Utf8ToLocale(d->acName, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "---%s index[%d] name:%s", tag, idx++, local);
    }
    // One snapshot of the engine's names, used by both passes below so that they judge the same
    // set. A count of 0 gives an empty table, and then every listed device is reported as
    // unplugged.
    std::vector<_AudioDeviceNameState> table(count);
    for (u32 i = 0; i < count; ++i) {
        std::memset(&table[i], 0, sizeof(table[i]));
        // The call asks the engine for its count again, so it can fail for an index that was valid
        // when the re-scan began. The slot then holds an empty name, which the insert pass skips.
        if (CRTCAudio::RTCAudioGetDeviceName(mic ? kKindMic : kKindSpk, i, table[i].acName,
                                             sizeof(table[i].acName)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "Get audio device name failed");
            table[i].acName[0] = '\0';
        }
    }
    // First pass: names in the table but not in the list. With a stored count of 1, a list of A
    // and a table of B and C, this pass adds B and C, the next one drops A, and the events come
    // out as B in, C in, A out.
    for (u32 i = 0; i < count; ++i) {
        // New entries join the list during the loop, so a second device with the same name is
        // found here and skipped. The list can therefore be shorter than the count.
        if (table[i].acName[0] == '\0' || ListHas(list, table[i].acName)) {
            continue;
        }
        if (YOL_Utf8ToLocale(table[i].acName, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return;  // the table goes with this frame
        }
        _AudioDeviceNameState *d = NewState(table[i].acName, 1);
        // Out of memory costs this device its entry and its event, but the other devices are still
        // handled.
        if (d == nullptr) {
            continue;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "---%s inserted, changed device name:%s", tag, local);
        // The event takes a copy with state 1, the value for an inserted device.
        events.push_back({eventId, *d});
        list.push_back(d);
    }
    // Second pass: listed names that the table no longer has. The iterator moves by hand because
    // erase() already returns the next position.
    for (auto it = list.begin(); it != list.end();) {
        bool present = false;
        for (u32 i = 0; i < count; ++i) {
            if (std::strncmp(table[i].acName, (*it)->acName, sizeof(table[i].acName)) == 0) {
                present = true;
            }
        }
        if (present) {
            ++it;
            continue;
        }
        if (YOL_Utf8ToLocale((*it)->acName, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "---%s unplugged, changed device name:%s", tag, local);
        // The copy has to be made before the delete below. State 2 in it tells the host that the
        // device has gone.
        PendingEvent ev{eventId, **it};
        ev.stState.uiState = 2;
        events.push_back(ev);
        delete *it;
        it = list.erase(it);
    }
    // Stored only after both passes are done. An early return above leaves the old count, so the
    // next inspection still sees a difference and scans again.
    stored = count;
    MEDIA_LOG(MEDIA_LOG_INFO, "---%s after---", tag);
    idx = 0;
    for (const _AudioDeviceNameState *d : list) {
        // The lists are final by now, so a name that can't be converted only loses its log line.
        if (YOL_Utf8ToLocale(d->acName, local, sizeof(local)) == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "---%s index[%d] name:%s", tag, idx++, local);
        }
    }
}

}  // namespace

// Empties lists and names under one lock, so no reader that takes the lock sees one without the
// other. With the names gone, the next selection is sent to the engine again.
void CRTCAudio::ForgetDevices()
{
    MediaLocker g(s_devLock);
    ClearList(m_listInputDevice);
    ClearList(m_listOutputDevice);
    s_szInputDeviceName[0] = '\0';
    s_szOutputDeviceName[0] = '\0';
}

// Returns 2 before the audio is initialised and 1 when the engine fails or the index is out of
// range. 0 covers success, but also a null or zero-sized buffer and an unknown kind. On 1 or 2 the
// buffer is not written, so callers clear it themselves.
u32 CRTCAudio::RTCAudioGetDeviceName(u32 kind, u32 index, char *out, u32 size)
{
    if (s_bRTCAudioInited.load() == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "rtc audio is uninit!");
        return 2;
    }
    if (out == nullptr || size == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstDeviceName is null!");
        return 0;
    }
    // The microphone wins when both bits are set: a kind of 0x1001 reads an input device.
    bool mic = (kind & kKindMic) != 0;
    bool spk = (kind & kKindSpk) != 0;
    if (!mic && !spk) {
        out[0] = '\0';
        return 0;
    }
    u32 num = 0;
    int ret = mic ? ZEB_GetInputDeviceNum(&num) : ZEB_GetOutputDeviceNum(&num);
    // The no-device warning is let through as an answer. While num is 0, the range test below then
    // rejects any index.
    if (ret != 0 && ret != ZEB_WARN_NO_DEVICE) {
        MEDIA_LOG(MEDIA_LOG_ERR, mic ? "err>ZEB_GetInputDeviceNum error" : "err>ZEB_GetOutputDeviceNum error");
        return 1;
    }
    if (index >= num) {
        MEDIA_LOG(MEDIA_LOG_ERR, "uiDeviceID is invalid");
        return 1;
    }
    char name[128] = {0};
    u32 id = 0;
    ret = mic ? ZEB_EnumInputDevices(index, name, sizeof(name), &id)
              : ZEB_EnumOutputDevices(index, name, sizeof(name), &id);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, mic ? "err>ZEB_EnumInputDevices error" : "err>ZEB_EnumOutputDevices error");
        return 1;
    }
    // The terminator is forced before the log and strnlen read the name. The copy takes at most
    // size - 1 bytes, so a long name is cut to fit the caller's buffer.
    name[sizeof(name) - 1] = '\0';
    MEDIA_LOG(MEDIA_LOG_INFO, mic ? "mic index[%u],name:%s" : "spk index[%u],name:%s", index, name);
    (void)strncpy_s(out, size, name, strnlen(name, size - 1));
    return 0;
}

// Re-scans each kind whose count has changed and raises the collected events afterwards. The
// result is 0 even when an engine query fails; that is only reported.
u32 CRTCAudio::RTCAudioInspectDevices()
{
    std::vector<PendingEvent> events;
    {
        MediaLocker g(s_devLock);
        u32 num = 0;
        int ret = ZEB_GetInputDeviceNum(&num);
        // No device is a valid state: when the last microphone is pulled out, num is 0 and the
        // re-scan has to run to empty the list.
        if (ret != 0 && ret != ZEB_WARN_NO_DEVICE) {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetInputDeviceNum");
        } else if (num != s_uiNumOfMics) {
            RescanKind(true, num, events);
        }
        // Cleared so that a speaker query that writes nothing can't pass on the microphone count.
        num = 0;
        ret = ZEB_GetOutputDeviceNum(&num);
        if (ret != 0 && ret != ZEB_WARN_NO_DEVICE) {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetOutputDeviceNum");
        } else if (num != s_uiNumOfSpks) {
            RescanKind(false, num, events);
        }
    }
    // Raised outside the lock, so a handler may call methods such as IsMicExist that take it.
    // Microphone events come first, and the payload lives in this local vector only until the
    // function returns.
    for (PendingEvent &ev : events) {
        RaiseEvent(ev.uiEventId, 0, &ev.stState, sizeof(ev.stState));
    }
    return 0;
}

// Answers from the kept list, not from the engine, so a device is known only after a re-scan or a
// capability query has recorded it. A null name gives 0.
u32 CRTCAudio::IsMicExist(const char *name)
{
    MediaLocker g(s_devLock);
    return name != nullptr && ListHas(m_listInputDevice, name) ? 1u : 0u;
}

u32 CRTCAudio::IsSpkExist(const char *name)
{
    MediaLocker g(s_devLock);
    return name != nullptr && ListHas(m_listOutputDevice, name) ? 1u : 0u;
}

// Turns engine notifications into host events. The type of pValue depends on uiType: one unsigned
// byte for a volume, a signed 32-bit value for a mute. With no event callback set, nothing is
// done, not even the re-scan for a device change.
void CRTCAudio::RTCAudioNotifyFromZeb(_ZEB_NOTIFY_CALLBACK_STRU *n)
{
    if (n == nullptr || s_AudioEventCallback.load() == nullptr) {
        return;
    }
    // Only these four types read pValue; a device change may come with a null one.
    bool valued = n->uiType == ZEB_MIC_VOLUME_NOTIFY || n->uiType == ZEB_SPEAKER_VOLUME_NOTIFY ||
                  n->uiType == ZEB_MIC_MUTE_NOTIFY || n->uiType == ZEB_SPEAKER_MUTE_NOTIFY;
    if (valued && n->pValue == nullptr) {
        return;
    }
    _AudioVolumeState st;
    // The event hands over the whole structure by size, so no byte of it may be left unset.
    std::memset(&st, 0, sizeof(st));
    switch (n->uiType) {
    case ZEB_MIC_VOLUME_NOTIFY:
    case ZEB_SPEAKER_VOLUME_NOTIFY: {
        bool mic = n->uiType == ZEB_MIC_VOLUME_NOTIFY;
        st.ucVolume = *static_cast<u8 *>(n->pValue);
        int mute = 0;
        // The notification carries the volume alone, while the event reports volume and mute
        // together, so the mute is asked for here. It starts at 0 in case the query writes
        // nothing.
        CRTCAudioCommon::ZEBApiCallError(mic ? ZEB_GetMicMute(&mute) : ZEB_GetSpeakerMute(&mute),
                                         mic ? "ZEB_GetMicMute" : "ZEB_GetSpeakerMute");
        st.uiMute = static_cast<u32>(mute);
        MEDIA_LOG(MEDIA_LOG_INFO,
                  mic ? "ZEB_MIC_VOLUME_NOTIFY: Volume of mic(%d) bMute(%d)"
                      : "ZEB_SPEAKER_VOLUME_NOTIFY: Volume of spk(%d) bMute(%d)",
                  st.ucVolume, mute);
        RaiseEvent(mic ? RTC_MEDIA_NTF_A_MIC_VOLUME : RTC_MEDIA_NTF_A_SPK_VOLUME, 0, &st, sizeof(st));
        break;
    }
    case ZEB_MIC_MUTE_NOTIFY:
    case ZEB_SPEAKER_MUTE_NOTIFY: {
        bool mic = n->uiType == ZEB_MIC_MUTE_NOTIFY;
        u8 vol = 0;
        int ret = mic ? ZEB_GetMicVolume(&vol) : ZEB_GetSpeakerVolume(&vol);
        // A mute change is reported only with a readable volume above 0. At volume 40 a mute of 1
        // is raised as 40 and 1; at volume 0 the event is dropped and only logged.
        if (ret == 0 && vol != 0) {
            st.ucVolume = vol;
            st.uiMute = static_cast<u32>(*static_cast<s32 *>(n->pValue));
            MEDIA_LOG(MEDIA_LOG_INFO,
                      mic ? "ZEB_MIC_MUTE_NOTIFY: Volume of mic(%d) bMute(%d)"
                          : "ZEB_SPEAKER_MUTE_NOTIFY: Volume of spk(%d) bMute(%d)",
                      vol, static_cast<int>(st.uiMute));
            // Mute changes use the same event id as volume changes, so the host gets both values
            // in one form.
            RaiseEvent(mic ? RTC_MEDIA_NTF_A_MIC_VOLUME : RTC_MEDIA_NTF_A_SPK_VOLUME, 0, &st, sizeof(st));
        } else {
            MEDIA_LOG(MEDIA_LOG_WARN,
                      mic ? "ZEB_MIC_MUTE_NOTIFY: Cancel notify mute status change, Volume of mic change(%d)"
                          : "ZEB_SPEAKER_MUTE_NOTIFY: Cancel notify mute status change, Volume of spk change(%d)",
                      vol);
        }
        break;
    }
    case ZEB_DEVICE_CHANGE_NOTIFY:
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_DEVICE_CHANGE_NOTIFY");
        // The re-scan runs on the thread that delivered the notification and takes the device lock
        // there.
        RTCAudioInspectDevices();
        break;
    default:
        break;
    }
}

// ================= controls =================

u32 CRTCAudio::RTCAudioSetGlobalAudioCaps(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_TRACE, "pstAudioCaps->uiParamMask(0x%x)", caps->uiTopMask);
    // Two masks decide: the top mask picks a group, the group's own mask picks the setting. A top
    // mask of 0x3 with device mask 0x8 and parameter mask 0x4 applies the device options, then the
    // signal mutes. Device names are not applied here but in RTCAudioModifyDevice.
    if (caps->uiTopMask & 0x1u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "pstAudioCaps->stAudioDevice.uiParamMask(0x%x)", caps->uiDeviceMask);
        if (caps->uiDeviceMask & 0x8u) {
            RTCAudioModifyDeviceOption(caps);
        }
    }
    if (caps->uiTopMask & 0x2u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "pstAudioCaps->stAudioParams.uiParamMask(0x%x)", caps->uiParamMask);
        if (caps->uiParamMask & 0x4u) {
            RTCAudioSetGlobalVolumeInfo(caps);
        }
    }
    // The route has no inner mask; the top bit alone applies it.
    if (caps->uiTopMask & 0x8u) {
        RTCAudioSetAudioRoute(static_cast<int>(caps->uiAudioRoute));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "RETURN");
    return 0;
}

// Expects a non-null caps, which the caller has checked. The engine calls are independent: a
// failed one is reported and the next still runs.
void CRTCAudio::RTCAudioModifyDeviceOption(const _AudioCaps *caps)
{
    // Any mode other than 1 leaves the engine's current setting alone, while the two settings
    // below are written on each call.
    if (caps->uiAecMode == 1) {
        CRTCAudioCommon::ZEBApiCallError(ZEB_SetECStatus(2), "ZEB_SetECStatus");
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetECStatus(2)");
    }
    int ret = ZEB_SetNRStatus(static_cast<int>(caps->uiNsMode));
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetNRStatus");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetNRStatus iAncMode(%d) ret(%d)", static_cast<int>(caps->uiNsMode), ret);
    // Only 1 switches it on; every other value, 2 for example, is sent as 0.
    ret = ZEB_SetAGCStatus(caps->uiAgcMode == 1 ? 1 : 0);
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetAGCStatus");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetAGCStatus iAgcMode(%d) ret(%d)", static_cast<int>(caps->uiAgcMode), ret);
}

// Mutes the signal by setting its scale to 0 and unmutes by writing the saved scale back. The
// device volume and the device mute are not touched.
u32 CRTCAudio::RTCAudioSetGlobalVolumeInfo(const _AudioCaps *caps)
{
    if (caps->uiSignalMuteMask & 0x1u) {
        if (caps->uiMicSignalMute == 1) {
            float scale = 0.0f;
            CRTCAudioCommon::ZEBApiCallError(ZEB_GetMicVolumeScale(&scale), "ZEB_GetMicVolumeScale");
            // Keeps a repeated mute from saving 0. With a scale of 0.8 the first mute saves 0.8
            // and sets 0, the second reads 0 and skips, and the unmute still restores 0.8.
            if (scale != 0.0f) {
                s_fCurrentMicScale = scale;
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetMicVolumeScale (%f)", static_cast<double>(scale));
                int ret = ZEB_SetMicVolumeScale(0.0f);
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetMicVolumeScale mute ret(%d)", ret);
                if (ret != 0) {
                    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetMicVolumeScale");
                    // A failed microphone write ends the call, so the speaker part below is not
                    // reached.
                    return 0;
                }
            }
        } else {
            int ret = ZEB_SetMicVolumeScale(s_fCurrentMicScale);
            if (ret != 0) {
                CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetMicVolumeScale");
                MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetMicVolumeScale fail! fMicLevel(%f) ret(%d)",
                          static_cast<double>(s_fCurrentMicScale), ret);
                return 0;
            }
        }
    }
    if (caps->uiSignalMuteMask & 0x2u) {
        if (caps->uiSpkSignalMute == 1) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetSpeakerVolumeScale start");
            float scale = 0.0f;
            CRTCAudioCommon::ZEBApiCallError(ZEB_GetSpeakerVolumeScale(&scale), "ZEB_GetSpeakerVolumeScale");
            // Same guard as for the microphone: an already muted speaker must not replace the
            // saved scale with 0.
            if (scale != 0.0f) {
                s_fCurrentSpkScale = scale;
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetSpeakerVolumeScale (%f)", static_cast<double>(scale));
                int ret = ZEB_SetSpeakerVolumeScale(0.0f);
                MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSpeakerVolumeScale mute ret(%d)", ret);
                if (ret != 0) {
                    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSpeakerVolumeScale");
                    MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetSpeakerVolumeScale fail!");
                }
            }
        } else {
            int ret = ZEB_SetSpeakerVolumeScale(s_fCurrentSpkScale);
            if (ret != 0) {
                CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSpeakerVolumeScale");
                MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetSpeakerVolumeScale fail! fSpeakerLevel(%f) ret(%d)",
                          static_cast<double>(s_fCurrentSpkScale), ret);
            }
        }
    }
    return 0;
}

// Applies the device names the host chose. A name that can't be converted for the log ends the
// call, so a bad input name also keeps the output name from being applied.
u32 CRTCAudio::RTCAudioModifyDevice(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "modify global device");
    char local[257];
    // One byte more than the 128 copied, so a name that fills its whole field still ends with a
    // terminator.
    char in[129];
    char out[129];
    std::memcpy(in, caps->acInputDev, 128);
    in[128] = '\0';
    std::memcpy(out, caps->acOutputDev, 128);
    out[128] = '\0';
    if (caps->uiDeviceMask & 0x1u) {
        if (YOL_Utf8ToLocale(in, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return 0;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "modify input device, Device Name:%s", local);
        RTCAudioModifyDeviceName(in, nullptr);
    }
    // The output name has bit 0x4 here, whereas the capability query uses 0x2 for speakers in its
    // own device mask.
    if (caps->uiDeviceMask & 0x4u) {
        if (YOL_Utf8ToLocale(out, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return 0;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "modify output device, Device Name:%s", local);
        RTCAudioModifyDeviceName(nullptr, out);
    }
    return 0;
}

// A null argument leaves that direction alone, and a name equal to the current selection is not
// sent again. The lock is held across the engine call so that comparing, setting and storing are
// one step.
u32 CRTCAudio::RTCAudioModifyDeviceName(const char *input, const char *output)
{
    MediaLocker g(s_devLock);
    if (input != nullptr && std::strncmp(input, s_szInputDeviceName, sizeof(s_szInputDeviceName)) != 0) {
        int ret = ZEB_SetInputDevices(input);
        // The name is stored only once the engine has accepted it, so a failed selection is tried
        // again on the next call.
        if (ret == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetInputDevices name:%s success", input);
            (void)strncpy_s(s_szInputDeviceName, sizeof(s_szInputDeviceName), input, strnlen(input, 127));
        } else {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetInputDevices");
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_SetInputDevices ret(%d)", ret);
        }
    }
    if (output != nullptr && std::strncmp(output, s_szOutputDeviceName, sizeof(s_szOutputDeviceName)) != 0) {
        int ret = ZEB_SetOutputDevices(output);
        if (ret == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetOutputDevices name:%s success", output);
            (void)strncpy_s(s_szOutputDeviceName, sizeof(s_szOutputDeviceName), output, strnlen(output, 127));
        } else {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetOutputDevices");
            MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SetOutputDevices ret(%d)", ret);
        }
    }
    return 0;
}

// Values above 100 are cut to 100, so 130 sets 100. Unlike the speaker setter, this one neither
// reads the current volume nor changes the mute.
void CRTCAudio::RTCAudioSetMicVolume(u8 volume)
{
    u8 v = volume > 100 ? 100 : volume;
    int ret = ZEB_SetMicVolume(v);
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetMicVolume");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetMicVolume: micVolume(%d) ret(%d)", v, ret);
}

// Reads the current volume first and changes nothing if that fails. With 30 set and 130 asked for,
// it unmutes the speaker and then sets 100.
void CRTCAudio::RTCAudioSetSpkVolume(u8 volume)
{
    u8 v = volume > 100 ? 100 : volume;
    u8 cur = 0;
    int ret = ZEB_GetSpeakerVolume(&cur);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetSpeakerVolume ret(%d) volume(%d)", ret, cur);
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetSpeakerVolume");
        MEDIA_LOG(MEDIA_LOG_INFO, "RETURN");
        return;
    }
    // This return comes before the unmute, so asking for the volume already set leaves a muted
    // speaker muted.
    if (v == cur) {
        MEDIA_LOG(MEDIA_LOG_INFO, "need not set speaker:volume is same");
        return;
    }
    // A volume above 0 should be heard, so the mute is lifted first; 0 leaves it as it is. A
    // failed unmute does not stop the volume from being set.
    if (v != 0) {
        ret = ZEB_SetSpeakerMute(0);
        if (ret == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSpeakerMute iMute(%d) ret(%d)", 0, ret);
        } else {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSpeakerMute");
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_SetSpeakerMute iMute(%d) error", 0);
        }
    }
    ret = ZEB_SetSpeakerVolume(v);
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSpeakerVolume");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSpeakerVolume: spkVolume(%d) ret(%d)", v, ret);
}

// The value goes to the engine unchanged, but RTCAudioGetMuteStatus reports only 1 as muted.
void CRTCAudio::RTCAudioSetMicMute(u32 mute)
{
    int ret = ZEB_SetMicMute(static_cast<int>(mute));
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetMicMute");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetMicMute: bMute(%d) ret(%d)", static_cast<int>(mute), ret);
}

void CRTCAudio::RTCAudioSetSpkMute(u32 mute)
{
    int ret = ZEB_SetSpeakerMute(static_cast<int>(mute));
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_SetSpeakerMute");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSpeakerMute: bMute(%d) ret(%d)", static_cast<int>(mute), ret);
}

// ================= queries =================

u32 CRTCAudio::RTCAudioGetAudioCaps(_AudioCapsInfo *info)
{
    // Only a null info gives the error value. Failures further down are logged and the result is
    // still 0.
    if (info == nullptr) {
        return 0xFFFFFFFFu;
    }
    char ver[128] = {0};
    int ret = ZEB_GetVersion(ver, sizeof(ver));
    if (ret == 0) {
        ver[sizeof(ver) - 1] = '\0';
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetVersion:%s", ver);
        (void)strcpy_s(info->acVersion, sizeof(info->acVersion), ver);
    } else {
        // The version field then keeps whatever the caller had in it.
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_GetVersion err");
    }
    // The masks in info are input: groups not asked for keep their fields. RTCAudioFreeAudioCaps
    // deletes all three array pointers, so the caller must set them to null before the query.
    if (info->uiTopMask & 0x1u) {
        if (info->uiDeviceMask & 0x1u) {
            RTCAudioGetDeviceCapsByType(kKindMic, info);
        }
        if (info->uiDeviceMask & 0x2u) {
            RTCAudioGetDeviceCapsByType(kKindSpk, info);
        }
    }
    if (info->uiTopMask & 0x40u) {
        RTCAudioGetCodecsCaps(info);
    }
    if (info->uiTopMask & 0x20u) {
        RTCAudioGetMuteStatus(info);
    }
    if (info->uiTopMask & 0x10u) {
        RTCAudioGetDeviceVolume(info);
    }
    return 0;
}

// Fills info with an array of device names that RTCAudioFreeAudioCaps later frees, and records
// names not yet in the kept list.
void CRTCAudio::RTCAudioGetDeviceCapsByType(u32 kind, _AudioCapsInfo *info)
{
    bool mic = kind == kKindMic;
    u32 num = 0;
    if (RTCAudioGetNumOfDevices(kind, &num) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Get audio device number failed");
        return;
    }
    _AudioDeviceNameState *&arr = mic ? info->pstInputDevs : info->pstOutputDevs;
    u8 &count = mic ? info->ucInputCount : info->ucOutputCount;
    // The old pointer is overwritten and not freed, so an info that was filled before has to be
    // freed before it is used again.
    arr = nullptr;
    count = 0;
    if (num == 0) {
        return;
    }
    // The count field has 8 bits: 300 devices would be stored as 44, so both the array and the
    // count stop at 255.
    if (num > 255) {
        num = 255;
    }
    arr = new (std::nothrow) _AudioDeviceNameState[num]();
    if (arr == nullptr) {
        return;
    }
    // Set only after the allocation succeeded, so a non-zero count never goes with a null array.
    count = static_cast<u8>(num);
    MediaLocker g(s_devLock);
    std::list<_AudioDeviceNameState *> &list = mic ? m_listInputDevice : m_listOutputDevice;
    char local[257];
    for (u32 i = 0; i < num; ++i) {
        if (RTCAudioGetDeviceName(kind, i, arr[i].acName, sizeof(arr[i].acName)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "Get audio device name failed");
            // The slot stays in the array with an empty name, so positions still match the
            // engine's indexes.
            arr[i].acName[0] = '\0';
            continue;
        }
        if (YOL_Utf8ToLocale(arr[i].acName, local, sizeof(local)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err YOL_Utf8ToLocale");
            return;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, mic ? "mic Index[%u], Device Name:%s" : "spk Index[%u], Device Name:%s", i, local);
        // Devices first seen here are recorded without an event, and a later re-scan will not
        // report them as inserted.
        if (arr[i].acName[0] != '\0' && !ListHas(list, arr[i].acName)) {
            _AudioDeviceNameState *d = NewState(arr[i].acName, 1);
            if (d != nullptr) {
                list.push_back(d);
            }
        }
    }
}

void CRTCAudio::RTCAudioGetCodecsCaps(_AudioCapsInfo *info)
{
    // Starts at 0 because RTCAudioGetNumCodecs leaves it untouched when it fails; the codec array
    // then stays null.
    u32 num = 0;
    (void)RTCAudioGetNumCodecs(&num);
    info->pstCodecs = nullptr;
    info->ucCodecCount = 0;
    if (num > 255) {
        num = 255;
    }
    if (num != 0) {
        info->pstCodecs = new (std::nothrow) _AudioCodecInfo[num]();
        if (info->pstCodecs != nullptr) {
            info->ucCodecCount = static_cast<u8>(num);
            for (u32 i = 0; i < num; ++i) {
                _ZEB_CODEC_PARAMS_STRU c;
                // RTCAudioGetCodecCapsInfo returns 0 even when the engine query fails, so the
                // zeroed structure is what gives such a codec an empty name.
                std::memset(&c, 0, sizeof(c));
                RTCAudioGetCodecCapsInfo(i, &c);
                c.cCodecName[sizeof(c.cCodecName) - 1] = '\0';
                (void)strncpy_s(info->pstCodecs[i].acName, sizeof(info->pstCodecs[i].acName), c.cCodecName,
                                strnlen(c.cCodecName, 29));
                // Keeps the low byte only: 111 stays 111, and -1 becomes 255.
                info->pstCodecs[i].uiPayloadType = static_cast<u32>(c.iPayloadType) & 0xFFu;
            }
        }
    }
    // Fixed limits. The volume range matches the cut at 100 in the two volume setters.
    info->cVolumeMin = 0;
    info->cVolumeMax = 100;
    info->cGainMin = -10;
    info->cGainMax = 10;
    if (info->uiGainMask & 0x1u) {
        // The cast drops the fraction, so a gain of 2.7 is reported as 2.
        info->uiInputGain = static_cast<u32>(CRTCAudioStreamMgr::m_fInGain);
    }
    if (info->uiGainMask & 0x2u) {
        info->uiOutputGain = static_cast<u32>(CRTCAudioStreamMgr::m_fOutGain);
    }
}

// Returns 0 on each path, so callers can't tell a failure from the result and should pass a zeroed
// structure.
u32 CRTCAudio::RTCAudioGetCodecCapsInfo(u32 index, _ZEB_CODEC_PARAMS_STRU *codec)
{
    if (codec == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstCodecCaps is null!");
        return 0;
    }
    _ZEB_ENCODE_MODE_STRU mode;
    std::memset(&mode, 0, sizeof(mode));
    if (ZEB_GetCodecInfor(static_cast<int>(index), codec, &mode) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_GetCodecInfor error");
        return 0;
    }
    codec->cCodecName[sizeof(codec->cCodecName) - 1] = '\0';
    MEDIA_LOG(MEDIA_LOG_INFO,
              "cCodecName:%s iPayloadType:%d iSampleFreq:%d iChannels:%d iRate:%d iPacketSize:%d eComplexity:%d "
              "cFecFlag:%d cLossPercent:%d iVadFlag:%d iHpfFlag:%d",
              codec->cCodecName, codec->iPayloadType, codec->iSampleFreq, codec->iChannels, codec->iRate,
              codec->iPacketSize, codec->eComplexity, codec->cFecFlag, codec->cLossPercent, mode.iVadFlag,
              mode.iHpfFlag);
    // The host gets the name "opus" for this engine name. The log above comes first, so it still
    // shows the engine's own name.
    if (std::strcmp(codec->cCodecName, "OPUS16K") == 0) {
        (void)strcpy_s(codec->cCodecName, sizeof(codec->cCodecName), "opus");
    }
    MEDIA_LOG(MEDIA_LOG_TRACE, "index:%-2d, payload:%-3d, name:%s", static_cast<int>(index), codec->iPayloadType,
              codec->cCodecName);
    return 0;
}

// Writes the count only on success, so callers set it beforehand. 2 means the audio is not
// initialised; a null pointer or an engine error still returns 0.
u32 CRTCAudio::RTCAudioGetNumCodecs(u32 *num)
{
    if (s_bRTCAudioInited.load() == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "mma is uninit!");
        return 2;
    }
    if (num == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "puiNumCodecs is null!");
        return 0;
    }
    int n = ZEB_GetNofCodecs();
    // The engine returns either the count or a negative error code through the same value.
    if (n < 0) {
        // The engine stays started: a failed query is only reported.
        CRTCAudioCommon::ZEBApiCallError(n, "ZEB_GetNofCodecs");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_GetNofCodecs error! ret(%d)", n);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetNofCodecs success,codec num(%d)", n);
    *num = static_cast<u32>(n);
    MEDIA_LOG(MEDIA_LOG_INFO, "codec num(%d)", n);
    return 0;
}

// The count is set to 0 before the engine is asked, so a failed query looks like no devices, with
// result 0. Only the uninitialised case returns 2, and it leaves the count unwritten.
u32 CRTCAudio::RTCAudioGetNumOfDevices(u32 kind, u32 *num)
{
    if (s_bRTCAudioInited.load() == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "rtc audio is uninit!");
        return 2;
    }
    if (num == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "puiNumOfDevices is null!");
        return 0;
    }
    *num = 0;
    if (kind & kKindMic) {
        u32 n = 0;
        int ret = ZEB_GetInputDeviceNum(&n);
        if (ret == 0 || ret == ZEB_WARN_NO_DEVICE) {
            MEDIA_LOG(MEDIA_LOG_INFO, "mic count(%u)", n);
            *num = n;
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_GetInputDeviceNum error");
        }
    }
    // Runs after the microphone branch and writes to the same count, so with both bits set a
    // successful speaker query decides the result.
    if (kind & kKindSpk) {
        u32 n = 0;
        int ret = ZEB_GetOutputDeviceNum(&n);
        if (ret == 0 || ret == ZEB_WARN_NO_DEVICE) {
            MEDIA_LOG(MEDIA_LOG_INFO, "spk count(%u)", n);
            *num = n;
        } else {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_GetOutputDeviceNum error");
        }
    }
    return 0;
}

// A failed query is reported as not muted, and so is any engine value other than 1. Fields whose
// mask bit is clear are not written.
void CRTCAudio::RTCAudioGetMuteStatus(_AudioCapsInfo *info)
{
    if (info->uiMuteMask & 0x1u) {
        int m = 0;
        int ret = ZEB_GetMicMute(&m);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetMicMute: iMute(%d) ret(%d)", m, ret);
        info->uiMicMute = (ret == 0 && m == 1) ? 1u : 0u;
    }
    if (info->uiMuteMask & 0x2u) {
        int m = 0;
        int ret = ZEB_GetSpeakerMute(&m);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetSpeakerMute: iMute(%d) ret(%d)", m, ret);
        info->uiSpkMute = (ret == 0 && m == 1) ? 1u : 0u;
    }
}

// A failed query is reported as volume 0, which the host can't tell from a real 0.
void CRTCAudio::RTCAudioGetDeviceVolume(_AudioCapsInfo *info)
{
    if (info->uiVolumeMask & 0x1u) {
        u8 v = 0;
        int ret = ZEB_GetMicVolume(&v);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetMicVolume: micVolume(%d) ret(%d)", v, ret);
        info->ucMicVolume = ret == 0 ? v : 0;
    }
    if (info->uiVolumeMask & 0x2u) {
        u8 v = 0;
        int ret = ZEB_GetSpeakerVolume(&v);
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetSpeakerVolume: spkVolume(%d) ret(%d)", v, ret);
        info->ucSpkVolume = ret == 0 ? v : 0;
    }
}

// Releases the arrays allocated by RTCAudioGetAudioCaps. Deleting null is allowed and the pointers
// are cleared, so a second call does nothing.
void CRTCAudio::RTCAudioFreeAudioCaps(_AudioCapsInfo *info)
{
    if (info == nullptr) {
        return;
    }
    delete[] info->pstInputDevs;
    delete[] info->pstOutputDevs;
    delete[] info->pstCodecs;
    info->pstInputDevs = nullptr;
    info->pstOutputDevs = nullptr;
    info->pstCodecs = nullptr;
}
