// RTCP as a dissector we did not write reads it: datagrams go into a pcap
// (UDP on port 10005, decoded as RTCP) and tshark prints the RTPFB TMMBR and
// TMMBN entries it finds.
#ifndef RTCP_WIRE_UTIL_H
#define RTCP_WIRE_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "zeb_media_types.h"

namespace rtcpwire {

using Bytes = std::vector<u8>;

inline bool HaveTshark()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// One FCI entry of a TMMBR (fmt 3) or TMMBN (fmt 4).
struct TmmbEntry {
    unsigned datagram;  // index of the datagram it came in
    unsigned fmt;
    u32 sender;         // sender SSRC of its RTPFB packet
    u32 ssrc;           // the FCI entry's SSRC
    unsigned long long bps;
};

inline std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) {
        out.push_back(cur);
    }
    if (!s.empty() && s.back() == sep) {
        out.emplace_back();
    }
    return out;
}

// Every TMMBR/TMMBN entry of the datagrams, in order, as tshark decodes them.
inline std::vector<TmmbEntry> TsharkTmmb(const std::vector<Bytes> &grams)
{
    std::vector<TmmbEntry> out;
    char dir[] = "/tmp/rtcp_wire_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "no temp dir";
        return out;
    }
    std::string pcap = std::string(dir) + "/rtcp.pcap";
    FILE *f = fopen(pcap.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << pcap;
        return out;
    }
    const u32 gh[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    fwrite(gh, 1, 24, f);
    u32 ts = 0;
    for (const Bytes &g : grams) {
        u16 ipLen = static_cast<u16>(28 + g.size());
        Bytes fr = {0x45, 0, static_cast<u8>(ipLen >> 8), static_cast<u8>(ipLen), 0, 0, 0x40, 0, 64, 17, 0, 0,
                    127, 0, 0, 51, 127, 0, 0, 52, 0x27, 0x15, 0x27, 0x15,
                    static_cast<u8>((ipLen - 20) >> 8), static_cast<u8>(ipLen - 20), 0, 0};
        fr.insert(fr.end(), g.begin(), g.end());
        const u32 rh[4] = {1700000000, ts++, static_cast<u32>(fr.size()), static_cast<u32>(fr.size())};
        fwrite(rh, 1, 16, f);
        fwrite(fr.data(), 1, fr.size(), f);
    }
    fclose(f);
    // One line per frame; several packets or entries of a frame are joined by ','.
    std::string cmd = "tshark -r '" + pcap +
                      "' -d udp.port==10005,rtcp -T fields -E separator=';' -E aggregator=, -e frame.number "
                      "-e rtcp.senderssrc -e rtcp.rtpfb.fmt -e rtcp.rtpfb.tmmbr.fci.ssrc "
                      "-e rtcp.rtpfb.tmmbr.fci.exp -e rtcp.rtpfb.tmmbr.fci.mantissa 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string text;
    if (p != nullptr) {
        char line[4096];
        while (fgets(line, sizeof(line), p) != nullptr) {
            text += line;
        }
        pclose(p);
    }
    (void)std::system((std::string("rm -rf '") + dir + "'").c_str());
    for (const std::string &l : Split(text, '\n')) {
        std::vector<std::string> col = Split(l, ';');
        if (col.size() < 6 || col[2].empty()) {
            continue;
        }
        unsigned frame = static_cast<unsigned>(std::strtoul(col[0].c_str(), nullptr, 10));
        std::vector<std::string> senders = Split(col[1], ',');
        std::vector<std::string> fmts = Split(col[2], ',');
        std::vector<std::string> ssrcs = Split(col[3], ',');
        std::vector<std::string> exps = Split(col[4], ',');
        std::vector<std::string> mants = Split(col[5], ',');
        // Our compounds end with the RTPFB packet: its sender is the last one.
        u32 sender = senders.empty() ? 0 : static_cast<u32>(std::strtoul(senders.back().c_str(), nullptr, 16));
        unsigned fmt = static_cast<unsigned>(std::strtoul(fmts[0].c_str(), nullptr, 10));
        for (size_t i = 0; i < ssrcs.size() && i < exps.size() && i < mants.size(); ++i) {
            TmmbEntry e;
            e.datagram = frame - 1;
            e.fmt = fmt;
            e.sender = sender;
            e.ssrc = static_cast<u32>(std::strtoul(ssrcs[i].c_str(), nullptr, 16));
            e.bps = std::strtoull(mants[i].c_str(), nullptr, 10) << std::strtoul(exps[i].c_str(), nullptr, 10);
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace rtcpwire

#endif
