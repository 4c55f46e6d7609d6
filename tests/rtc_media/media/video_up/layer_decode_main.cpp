// Second process of the up-stream test: reads length-prefixed RTP packets of
// one SSRC from a file, decodes them with its own engine and prints
// "<width>x<height> <frames> <first counter> <last counter> <ordered>".
#include <cstdio>
#include <cstring>
#include <vector>

#include "zeb_video.h"

namespace {
struct Seen {
    u32 w = 0;
    u32 h = 0;
    u32 frames = 0;
    u32 first = 0;
    u32 last = 0;
    bool ordered = true;
};

// Runs for each decoded frame. An unreadable counter clears ordered and drops the frame from the
// totals, so frames counts only pictures whose pattern was read.
void Hook(u64 user, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    Seen *s = reinterpret_cast<Seen *>(user);
    u32 c = 0;
    if (ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &c) != ZEB_V_OK) {
        s->ordered = false;
        return;
    }
    if (s->frames == 0) {
        s->first = c;
    } else if (c <= s->last) {
        s->ordered = false;
    }
    s->last = c;
    s->w = f->uiWidth;
    s->h = f->uiHeight;
    ++s->frames;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        return 2;
    }
    ZEB_V_INIT_PARAMS p{};
    if (ZEB_V_Engine_Init(&p) != ZEB_V_OK) {
        return 3;
    }
    void *dec = nullptr;
    Seen seen;
    // The hook goes in before the start. It writes to seen through a plain integer address, so
    // seen has to outlive the decoder.
    if (ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA) != ZEB_V_OK ||
        ZEB_V_DFX_SetHookCallback(dec, reinterpret_cast<u64>(&seen), ZEB_V_HOOK_DECODER_OUTPUT, Hook) != ZEB_V_OK ||
        ZEB_V_Decoder_Start(dec) != ZEB_V_OK) {
        return 4;
    }
    u8 len[2];
    std::vector<u8> pkt;
    while (fread(len, 1, 2, f) == 2) {
        // The length is big-endian: bytes 0x04 0xB0 give 1200.
        size_t n = static_cast<size_t>(len[0] << 8 | len[1]);
        pkt.resize(n);
        // An empty or cut packet ends the reading; what was decoded before it is still printed.
        if (n == 0 || fread(pkt.data(), 1, n, f) != n) {
            break;
        }
        (void)ZEB_V_Decoder_InputPacket(dec, pkt.data(), static_cast<u32>(n), 0);
    }
    fclose(f);
    printf("%ux%u %u %u %u %d\n", seen.w, seen.h, seen.frames, seen.first, seen.last, seen.ordered ? 1 : 0);
    (void)ZEB_V_Decoder_Delete(dec);
    (void)ZEB_V_Engine_Exit();
    return 0;
}
