// The engine's devices: synthetic microphones that play a tone and
// synthetic outputs whose sinks keep what was played.
#include <cstdio>
#include <cstring>

#include "zeb_audio_internal.h"

namespace zeb_audio {

// The match is exact and passes over absent devices. The result points into the vector, so it
// holds only until the list is changed.
Device *FindDev(std::vector<Device> &list, const std::string &name)
{
    for (Device &d : list) {
        if (d.present && d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

// The selected device, or the first present one.
Device *Current(std::vector<Device> &list, const std::string &sel)
{
    Device *d = FindDev(list, sel);
    if (d != nullptr) {
        return d;
    }
    for (Device &x : list) {
        if (x.present) {
            return &x;
        }
    }
    return nullptr;
}

// Empty selections make Current fall back to the first present device. EngineInit stores its
// device name after this call, which would otherwise wipe it.
void ResetDevices(Engine &e)
{
    e.inputs.clear();
    e.outputs.clear();
    Device mic;
    mic.name = "Built-in Microphone";
    e.inputs.push_back(mic);
    Device spk;
    spk.name = "Built-in Output";
    e.outputs.push_back(spk);
    e.selIn.clear();
    e.selOut.clear();
    e.micVol = 100;
    e.spkVol = 100;
    e.micMute = 0;
    e.spkMute = 0;
    e.micScale = 1.0f;
    e.spkScale = 1.0f;
}

// The count is written even when it is zero. The warning is returned directly, without Fail, so
// the thread's last error stays as it was.
int CountDevices(std::vector<Device> &list, u32 *count)
{
    u32 n = 0;
    for (Device &d : list) {
        n += d.present ? 1u : 0u;
    }
    *count = n;
    return n == 0 ? ZEB_WARN_NO_DEVICE : 0;
}

// index counts present devices only, while id is the position in the whole list: with an absent
// device in front of a present one, index 0 yields id 1.
int EnumDevice(std::vector<Device> &list, u32 index, char *name, u32 size, u32 *id)
{
    u32 k = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].present) {
            continue;
        }
        if (k++ == index) {
            if (name == nullptr || size == 0) {
                return Fail(ZEB_ERR_INVALID_ARG);
            }
            snprintf(name, size, "%s", list[i].name.c_str());
            if (id != nullptr) {
                *id = static_cast<u32>(i);
            }
            return 0;
        }
    }
    return Fail(ZEB_ERR_NO_DEVICE);
}

}  // namespace zeb_audio
