// A second process that decodes RTP packets with the video engine and prints
// the test-pattern counter of every decoded frame, one per line.
// Input file: packets as a 2-byte big-endian length followed by the bytes.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "zeb_video.h"

namespace {

// OnFrame appends under this lock and main holds it while printing, so a hook call on another
// thread cannot grow the vector during the loop.
std::mutex g_lock;
std::vector<u32> g_counters;

void OnFrame(u64, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    u32 c = 0xFFFFFFFFu;
    // A frame whose counter cannot be read adds nothing, so there can be fewer printed lines than
    // decoded frames.
    if (ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &c) == ZEB_V_OK) {
        std::lock_guard<std::mutex> g(g_lock);
        g_counters.push_back(c);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        return 2;
    }
    std::vector<std::vector<u8>> pkts;
    unsigned char len[2];
    while (std::fread(len, 1, 2, f) == 2) {
        // The high byte comes first: 0x01 0x2C gives 300 bytes. A length of 0 passes the size
        // check below and is kept as an empty packet.
        std::vector<u8> p(static_cast<size_t>((len[0] << 8) | len[1]));
        // A file cut off inside a packet loses that packet; the complete ones before it are still
        // decoded.
        if (std::fread(p.data(), 1, p.size(), f) != p.size()) {
            break;
        }
        pkts.push_back(p);
    }
    std::fclose(f);
    ZEB_V_INIT_PARAMS init = {};
    init.uiLogKeep = 95;
    void *dec = nullptr;
    ZEB_V_DECODER_PARAMS dp = {0, 2, ZEB_V_CODEC_H264_SW_DEC, 0, 109, 320, 180, 0, 0, 0, {1, 1}, 30};
    // The order matters: the hook is set before the start so that no early frame goes uncounted.
    // The first failing step skips the rest and ends with 3, while 2 stands for bad input.
    if (ZEB_V_Engine_Init(&init) != ZEB_V_OK || ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA) != ZEB_V_OK ||
        ZEB_V_Decoder_SetParams(dec, &dp) != ZEB_V_OK ||
        ZEB_V_DFX_SetHookCallback(dec, 0, ZEB_V_HOOK_DECODER_OUTPUT, OnFrame) != ZEB_V_OK ||
        ZEB_V_Decoder_Start(dec) != ZEB_V_OK) {
        return 3;
    }
    for (const auto &p : pkts) {
        (void)ZEB_V_Decoder_InputPacket(dec, p.data(), static_cast<u32>(p.size()), 0);
    }
    // Leaves decoding a fixed half second to finish before the stop, however many packets were
    // queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ZEB_V_Decoder_Stop(dec);
    ZEB_V_Decoder_Delete(dec);
    ZEB_V_Engine_Exit();
    std::lock_guard<std::mutex> g(g_lock);
    for (u32 c : g_counters) {
        std::printf("%u\n", c);
    }
    return 0;
}
