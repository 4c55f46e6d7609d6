// The exported functions of the audio engine layer: checks of their
// arguments and fault points, then the engine's rooms do the work.
#include <cstring>

#include "zeb_audio_internal.h"

using namespace zeb_audio;

namespace {

// Turns protection on for one direction of a channel and leaves the other as it was. A null policy
// fails before the channel is looked up, so it wins over a bad channel number.
int EnableSrtpDir(int channel, const _ZEB_SRTP_POLICY_STRU *policy, bool send)
{
    if (policy == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        // The policy goes in before the build because BuildSrtp is handed only d, the direction
        // and the SSRC.
        d.policy = *policy;
        d.on = true;
        int code = BuildSrtp(d, send, c.ssrc);
        if (code != 0) {
            // The earlier policy has already been overwritten, so a failed build cannot fall back
            // to it; the direction is cleared instead.
            d.Clear();
        }
        return code;
    });
}

// Stores the MKI choice and rebuilds the direction. Length 0 is valid and means no MKI: length 1
// with value 7 stores true and 7, length 0 with value 7 stores false and 0, and length 2 is
// refused.
int SetMkiDir(int channel, const _ZEB_SRTP_MKI_STRU *mki, bool send)
{
    if (mki == nullptr || mki->uiMkiLen > 1) {
        return Fail(ZEB_ERR_INVALID_ARG);  // one MKI byte at most
    }
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        d.mki = mki->uiMkiLen == 1;
        d.mkiValue = d.mki ? mki->ucMkiValue : 0;
        return BuildSrtp(d, send, c.ssrc);
    });
}

// With mkiOnly set, drops just the MKI and rebuilds from the policy still held in d; otherwise
// clears the whole direction, with nothing to rebuild.
int DisableSrtpDir(int channel, bool send, bool mkiOnly)
{
    return WithChannel(channel, [&](Channel &c) {
        SrtpDir &d = send ? c.srtpSend : c.srtpRecv;
        if (mkiOnly) {
            d.mki = false;
            d.mkiValue = 0;
            return BuildSrtp(d, send, c.ssrc);
        }
        d.Clear();
        return 0;
    });
}

// Opens an engine-wide function. It declares e and lock_ in the caller's own scope, so the engine
// mutex stays held until that function returns, and the macro fits only once per scope. The fault
// check precedes the init check, so an injected fault shows even on an uninitialised engine.
// __func__ expands in the caller, so FaultLocked receives the exported function's name.
#define ZEB_ENGINE_LOCKED()                 \
    Engine &e = E();                        \
    std::lock_guard<std::mutex> lock_(e.m); \
    if (FaultLocked(__func__)) {            \
        return Fail(ZEB_ERR_INJECTED);      \
    }                                       \
    if (!e.inited) {                        \
        return Fail(ZEB_ERR_NOT_INIT);      \
    }

}  // namespace

extern "C" {

// Reads the last error without resetting it. A null pointer returns -1 directly, not through Fail,
// so the stored code stays as it was.
int ZEB_GetLastError(int *code)
{
    if (code == nullptr) {
        return -1;
    }
    *code = g_lastError;
    return 0;
}

// Reads three 32-bit words at byte offsets 8, 12 and 16, so trace380 must point to at least 20
// readable bytes. One nonzero word switches tracing on; three zeros switch it off.
int ZEB_SetSampleTracePoint(const void *trace380)
{
    ZEB_FAULT_POINT();
    if (trace380 == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    u32 words[3];
    std::memcpy(words, static_cast<const u8 *>(trace380) + 8, sizeof(words));
    std::lock_guard<std::mutex> g(E().m);
    E().traceOn = words[0] != 0 || words[1] != 0 || words[2] != 0;
    return 0;
}

int ZEB_Init(const _ZEB_INITPARAMS_STRU *params)
{
    return EngineInit(params);
}

int ZEB_Terminate(void)
{
    return EngineTerminate();
}

// The result is a count, so failures come back as -1 and the reason goes through Fail. The shared
// locking macro would return Fail's result instead.
int ZEB_GetNofCodecs(void)
{
    Engine &e = E();
    std::lock_guard<std::mutex> g(e.m);
    if (FaultLocked("ZEB_GetNofCodecs")) {
        Fail(ZEB_ERR_INJECTED);
        return -1;
    }
    if (!e.inited) {
        Fail(ZEB_ERR_NOT_INIT);
        return -1;
    }
    return kCodecCount;
}

int ZEB_NotifyCallBack_Register(PFN_ZEB_NOTIFY fn)
{
    ZEB_FAULT_POINT();
    std::lock_guard<std::mutex> g(E().m);
    if (!E().inited) {
        return Fail(ZEB_ERR_NOT_INIT);
    }
    E().notify.store(fn);
    return 0;
}

int ZEB_SetLogFile(int level, u32 sizeBytes)
{
    ZEB_FAULT_POINT();
    return EngineSetLogFile(level, sizeBytes);
}

int ZEB_GetVersion(char *buf, u32 size)
{
    ZEB_FAULT_POINT();
    // The size must exceed the length to leave room for the terminator: a five-character version
    // needs at least 6 bytes. Smaller buffers are refused, so the text is never cut.
    if (buf == nullptr || size <= std::strlen(kVersion)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    snprintf(buf, size, "%s", kVersion);
    return 0;
}

// ---- channels ----

int ZEB_CreateChannel(int *channel, u32 localSsrc)
{
    return EngineCreateChannel(channel, localSsrc);
}

int ZEB_DeleteChannel(int channel)
{
    return EngineDeleteChannel(channel);
}

int ZEB_SetSendTransport(int channel, PFN_ZEB_SEND_TRANSPORT fn, void *user)
{
    ZEB_FAULT_POINT();
    // The shared pointer keeps the channel alive until this function returns, even if another
    // thread deletes it meanwhile.
    std::shared_ptr<Channel> c = Find(channel);
    if (!c) {
        return Fail(ZEB_ERR_NO_CHANNEL);
    }
    // sendLock is taken before c->m; code that needs both must keep this order or two threads can
    // deadlock. Since both are held, a holder of either lock never sees a new fn with an old user.
    std::lock_guard<std::mutex> s(c->sendLock);
    std::lock_guard<std::mutex> g(c->m);
    c->transport = fn;
    c->user = user;
    return 0;
}

int ZEB_PacketRecvEX(int channel, const void *data, int length, int isRtcp)
{
    return ReceivePacket(channel, data, length, isRtcp);
}

int ZEB_SetChannelDataType(int channel, int rtcpOnly)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.rtcpOnly = rtcpOnly != 0;
        return 0;
    });
}

int ZEB_EnableRtpExtension(int channel, int enable)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.rtpExt = enable != 0;
        return 0;
    });
}

int ZEB_StartSend(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        // An RTCP-only channel may start without a send codec; other channels need hasSend first.
        // Call ZEB_SetChannelDataType before this function when the channel is to carry RTCP
        // alone.
        if (!c.rtcpOnly && !c.hasSend) {
            return ZEB_ERR_CODEC;
        }
        c.sending = true;
        return 0;
    });
}

// Clears just the flag; codec and transport stay in the channel, so ZEB_StartSend can resume
// without setting them again.
int ZEB_StopSend(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.sending = false;
        return 0;
    });
}

// Listening and playing are separate flags, so starting one does not start the other.
int ZEB_StartListen(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.listening = true;
        return 0;
    });
}

int ZEB_StopListen(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.listening = false;
        return 0;
    });
}

int ZEB_StartPlayout(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.playing = true;
        return 0;
    });
}

int ZEB_StopPlayout(int channel)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.playing = false;
        return 0;
    });
}

// ---- codecs ----

int ZEB_GetCodecInfor(int index, _ZEB_CODEC_PARAMS_STRU *codec, _ZEB_ENCODE_MODE_STRU *mode)
{
    ZEB_FAULT_POINT();
    if (codec == nullptr || index < 0 || index >= kCodecCount) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    {
        // The engine lock covers just the init check and is released at the inner brace, so
        // CodecInfo is called without it.
        std::lock_guard<std::mutex> g(E().m);
        if (!E().inited) {
            return Fail(ZEB_ERR_NOT_INIT);
        }
    }
    return CodecInfo(index, codec, mode);
}

int ZEB_SetSendCodec(int channel, const _ZEB_CODEC_PARAMS_STRU *codec, const _ZEB_ENCODE_MODE_STRU *mode)
{
    ZEB_FAULT_POINT();
    (void)mode;
    if (codec == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // Works on a copy because the caller's struct is const and its name array may lack a
    // terminator. Forcing the last byte to zero bounds later string reads; a name that fills the
    // array loses its last character.
    _ZEB_CODEC_PARAMS_STRU k = *codec;
    k.cCodecName[sizeof(k.cCodecName) - 1] = '\0';
    return WithChannel(channel, [&](Channel &c) { return SetSendCodec(c, k); });
}

// Accepts payload types 0 to 127, the range of the seven-bit RTP header field. A channel keeps one
// receive codec here, so a second call replaces the first.
int ZEB_SetRecvPayloadType(int channel, const _ZEB_CODEC_PARAMS_STRU *codec)
{
    ZEB_FAULT_POINT();
    if (codec == nullptr || codec->iPayloadType < 0 || codec->iPayloadType > 127) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    _ZEB_CODEC_PARAMS_STRU k = *codec;
    k.cCodecName[sizeof(k.cCodecName) - 1] = '\0';
    return WithChannel(channel, [&](Channel &c) {
        c.recv = k;
        c.hasRecv = true;
        return 0;
    });
}

int ZEB_SetRTPTimeStampFormat(int channel, int format)
{
    ZEB_FAULT_POINT();
    if (format != 0 && format != 1) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.tsFormat = format;
        return 0;
    });
}

// ---- SRTP ----

int ZEB_EnableSRTPSend(int channel, const _ZEB_SRTP_POLICY_STRU *policy)
{
    ZEB_FAULT_POINT();
    return EnableSrtpDir(channel, policy, true);
}

int ZEB_EnableSRTPReceive(int channel, const _ZEB_SRTP_POLICY_STRU *policy)
{
    ZEB_FAULT_POINT();
    return EnableSrtpDir(channel, policy, false);
}

int ZEB_EnableSRTPSendMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki)
{
    ZEB_FAULT_POINT();
    return SetMkiDir(channel, mki, true);
}

int ZEB_EnableSRTPRecvMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki)
{
    ZEB_FAULT_POINT();
    return SetMkiDir(channel, mki, false);
}

int ZEB_DisableSRTPSend(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, true, false);
}

int ZEB_DisableSRTPReceive(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, false, false);
}

int ZEB_DisableSRTPSendMKI(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, true, true);
}

int ZEB_DisableSRTPRecvMKI(int channel)
{
    ZEB_FAULT_POINT();
    return DisableSrtpDir(channel, false, true);
}

// ---- redundancy ----

int ZEB_SetRedundancyPT(int channel, int payloadType)
{
    ZEB_FAULT_POINT();
    // Redundancy must use a payload type from the dynamic RTP range: 96 and 127 pass, 95 is
    // refused.
    if (payloadType < 96 || payloadType > 127) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.redPt = payloadType;
        return 0;
    });
}

int ZEB_GetNetATEParams(int channel, _ZEB_NETATE_PARAMS_STRU *params)
{
    ZEB_FAULT_POINT();
    if (params == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        *params = c.netate;
        return 0;
    });
}

int ZEB_SetNetATEParams(int channel, const _ZEB_NETATE_PARAMS_STRU *params)
{
    ZEB_FAULT_POINT();
    // The first word must be 0 or 1; once it passes, the whole struct replaces the channel's
    // settings.
    if (params == nullptr || params->auiWord[0] > 1) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.netate = *params;
        return 0;
    });
}

// ---- devices, volumes ----

int ZEB_GetInputDeviceNum(u32 *count)
{
    // Fault and init checks come first, so an uninitialised engine reports ZEB_ERR_NOT_INIT even
    // when count is null.
    ZEB_ENGINE_LOCKED();
    if (count == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return CountDevices(e.inputs, count);
}

int ZEB_GetOutputDeviceNum(u32 *count)
{
    ZEB_ENGINE_LOCKED();
    if (count == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return CountDevices(e.outputs, count);
}

int ZEB_EnumInputDevices(u32 index, char *name, u32 size, u32 *id)
{
    ZEB_ENGINE_LOCKED();
    return EnumDevice(e.inputs, index, name, size, id);
}

int ZEB_EnumOutputDevices(u32 index, char *name, u32 size, u32 *id)
{
    ZEB_ENGINE_LOCKED();
    return EnumDevice(e.outputs, index, name, size, id);
}

int ZEB_SetInputDevices(const char *name)
{
    ZEB_ENGINE_LOCKED();
    // The null test must come first so that FindDev is not given a null name. Null and unknown
    // names give the same error and keep the current selection.
    if (name == nullptr || FindDev(e.inputs, name) == nullptr) {
        return Fail(ZEB_ERR_NO_DEVICE);
    }
    e.selIn = name;
    return 0;
}

int ZEB_SetOutputDevices(const char *name)
{
    ZEB_ENGINE_LOCKED();
    if (name == nullptr || FindDev(e.outputs, name) == nullptr) {
        return Fail(ZEB_ERR_NO_DEVICE);
    }
    e.selOut = name;
    return 0;
}

int ZEB_SetMicVolume(u8 volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume > 100) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // Posts only on a real change: setting 40 twice in a row posts at most once. The engine mutex
    // is still held during the post.
    if (volume != e.micVol) {
        e.micVol = volume;
        PostLocked(ZEB_MIC_VOLUME_NOTIFY, volume);
    }
    return 0;
}

int ZEB_GetMicVolume(u8 *volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *volume = e.micVol;
    return 0;
}

int ZEB_SetSpeakerVolume(u8 volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume > 100) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    if (volume != e.spkVol) {
        e.spkVol = volume;
        PostLocked(ZEB_SPEAKER_VOLUME_NOTIFY, volume);
    }
    return 0;
}

int ZEB_GetSpeakerVolume(u8 *volume)
{
    ZEB_ENGINE_LOCKED();
    if (volume == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *volume = e.spkVol;
    return 0;
}

int ZEB_SetMicMute(int mute)
{
    ZEB_ENGINE_LOCKED();
    // Nonzero values collapse to 1 before the comparison, so mute 1 followed by mute 5 is no
    // change and posts nothing.
    int m = mute != 0 ? 1 : 0;
    if (m != e.micMute) {
        e.micMute = m;
        PostLocked(ZEB_MIC_MUTE_NOTIFY, m);
    }
    return 0;
}

int ZEB_GetMicMute(int *mute)
{
    ZEB_ENGINE_LOCKED();
    if (mute == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *mute = e.micMute;
    return 0;
}

int ZEB_SetSpeakerMute(int mute)
{
    ZEB_ENGINE_LOCKED();
    int m = mute != 0 ? 1 : 0;
    if (m != e.spkMute) {
        e.spkMute = m;
        PostLocked(ZEB_SPEAKER_MUTE_NOTIFY, m);
    }
    return 0;
}

int ZEB_GetSpeakerMute(int *mute)
{
    ZEB_ENGINE_LOCKED();
    if (mute == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *mute = e.spkMute;
    return 0;
}

int ZEB_SetMicVolumeScale(float scale)
{
    ZEB_ENGINE_LOCKED();
    // The range test is negated so that NaN, which fails both comparisons, is refused too; testing
    // scale < 0 || scale > 10 would let it through. Both 0 and 10 are allowed.
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    e.micScale = scale;
    return 0;
}

int ZEB_GetMicVolumeScale(float *scale)
{
    ZEB_ENGINE_LOCKED();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *scale = e.micScale;
    return 0;
}

int ZEB_SetSpeakerVolumeScale(float scale)
{
    ZEB_ENGINE_LOCKED();
    // Negated for the same NaN reason as the microphone scale; 10.0 passes and 10.5 is refused.
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    e.spkScale = scale;
    return 0;
}

int ZEB_GetSpeakerVolumeScale(float *scale)
{
    ZEB_ENGINE_LOCKED();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    *scale = e.spkScale;
    return 0;
}

int ZEB_SetECStatus(int mode)
{
    ZEB_ENGINE_LOCKED();
    e.ec = mode;
    return 0;
}

int ZEB_SetNRStatus(int mode)
{
    ZEB_ENGINE_LOCKED();
    e.nr = mode;
    return 0;
}

// Unlike the EC and NR modes, which are stored as given, this value is reduced to 0 or 1.
int ZEB_SetAGCStatus(int enable)
{
    ZEB_ENGINE_LOCKED();
    e.agc = enable != 0 ? 1 : 0;
    return 0;
}

// This scale belongs to one channel, so it goes through WithChannel, not the engine-wide macro.
// The range is checked first, so a bad scale wins over a bad channel number.
int ZEB_SetChannelInputVolumeScale(int channel, float scale)
{
    ZEB_FAULT_POINT();
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.inScale = scale;
        return 0;
    });
}

int ZEB_GetChannelInputVolumeScale(int channel, float *scale)
{
    ZEB_FAULT_POINT();
    if (scale == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    // The lambda needs a channel to run on, so after a failed lookup the caller's scale keeps its
    // old value.
    return WithChannel(channel, [&](Channel &c) {
        *scale = c.inScale;
        return 0;
    });
}

int ZEB_SetChannelOutputVolumeScale(int channel, float scale)
{
    ZEB_FAULT_POINT();
    if (!(scale >= 0.0f && scale <= 10.0f)) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        c.outScale = scale;
        return 0;
    });
}

int ZEB_SetChannelMute(int channel, int mute)
{
    ZEB_FAULT_POINT();
    return WithChannel(channel, [&](Channel &c) {
        c.mute = mute != 0;
        return 0;
    });
}

// Filled from the channel that was found; for an unknown number report is left untouched, so
// callers must test the return code before reading it.
int ZEB_GetChannelStatistics(int channel, _ZEB_CHANNEL_STATISTICS_STRU *report)
{
    ZEB_FAULT_POINT();
    if (report == nullptr) {
        return Fail(ZEB_ERR_INVALID_ARG);
    }
    return WithChannel(channel, [&](Channel &c) {
        TakeStatistics(c, report);
        return 0;
    });
}

}  // extern "C"
