// The bit-rate policy: received report blocks set the sending channel's loss
// and round trip, and within the NetATE bounds move its Opus bit rate down
// on loss and slowly up without it.
#include <algorithm>

#include "zeb_audio_internal.h"

namespace zeb_audio {

namespace {

// Channel locked.
void AdaptBitrate(Channel &t, uint32_t lossPct)
{
    if (t.netate.auiWord[0] != 1 || t.enc == nullptr || t.netate.auiWord[1] == 0) {
        return;  // manual, or no bounds
    }
    int lo = static_cast<int>(t.netate.auiWord[2]);
    int hi = static_cast<int>(t.netate.auiWord[1]);
    int br = t.bitrate;
    br = lossPct > 5 ? br * 9 / 10 : (lossPct < 1 ? br + br / 20 : br);
    br = std::max(lo, std::min(hi, br));
    if (br != t.bitrate && br > 0) {
        t.bitrate = br;
        opus_encoder_ctl(t.enc, OPUS_SET_BITRATE(br));
    }
}

}  // namespace

void ApplyReportBlocks(const std::vector<BlockNote> &notes)
{
    for (const BlockNote &n : notes) {
        std::vector<std::shared_ptr<Channel>> all;
        {
            std::lock_guard<std::mutex> g(E().m);
            for (auto &kv : E().channels) {
                all.push_back(kv.second);
            }
        }
        for (auto &t : all) {
            std::lock_guard<std::mutex> g(t->m);
            if (!t->deleted && t->ssrc == n.ssrc && !t->rtcpOnly && t->hasSend) {
                t->remoteLoss = n.lossPct;
                if (n.hasRtt) {
                    t->rtt = n.rtt;
                }
                AdaptBitrate(*t, n.lossPct);
            }
        }
    }
}

}  // namespace zeb_audio
