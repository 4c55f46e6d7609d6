// UDP datagrams as a pcap file that a dissector we did not write reads: raw
// IPv4 frames (link type 101) from 127.0.0.1 to 127.0.0.2, 20 ms apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

struct PcapDatagram {
    uint16_t srcPort;
    uint16_t dstPort;
    std::vector<uint8_t> payload;
};

// False when the file cannot be written.
bool WritePcap(const std::string &path, const std::vector<PcapDatagram> &grams);
// Every payload as a datagram from srcPort to dstPort.
bool WritePcap(const std::string &path, const std::vector<std::vector<uint8_t>> &payloads, uint16_t srcPort,
               uint16_t dstPort);

}  // namespace peers
