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

#include "pcap_writer.h"
#include "tshark_runner.h"
#include "zeb_media_types.h"

namespace rtcpwire {

using Bytes = std::vector<u8>;

using peers::HaveTshark;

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
    if (!peers::WritePcap(pcap, grams, 10005, 10005)) {
        ADD_FAILURE() << "cannot write " << pcap;
        return out;
    }
    // One line per frame; several packets or entries of a frame are joined by ','.
    std::string text = peers::RunTshark(pcap, "-d udp.port==10005,rtcp -T fields -E separator=';' -E aggregator=, "
                                              "-e frame.number -e rtcp.senderssrc -e rtcp.rtpfb.fmt "
                                              "-e rtcp.rtpfb.tmmbr.fci.ssrc -e rtcp.rtpfb.tmmbr.fci.exp "
                                              "-e rtcp.rtpfb.tmmbr.fci.mantissa")
                           .text;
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
