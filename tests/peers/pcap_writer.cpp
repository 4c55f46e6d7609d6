/*
 * Builds the whole capture in memory and then writes it to disk in one call. The overload that
 * takes bare payloads pairs each with the same two ports and hands the list to the other, which
 * emits the file header and then a record header, IPv4 header, UDP header and payload per
 * datagram. Record fields keep the host's byte order, while the packet headers inside use network
 * order.
 */
#include "pcap_writer.h"

#include <cstdio>

namespace peers {

namespace {

void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    // The file's own byte order, as the magic number tells a reader.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    out.insert(out.end(), p, p + 4);
}

// Ports and UDP lengths travel high byte first whatever the host: 0x1234 becomes 0x12, 0x34.
void PutBe16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

bool WritePcap(const std::string &path, const std::vector<PcapDatagram> &grams)
{
    std::vector<uint8_t> file;
    Put32(file, 0xa1b2c3d4u);
    Put32(file, 0x00040002u);  // version 2.4
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 65535);  // snap length
    Put32(file, 101);    // raw IPv4
    uint32_t frame = 0;
    for (const PcapDatagram &g : grams) {
        // A 160-byte payload gives 188, used for both the captured and the original length.
        const uint16_t total = static_cast<uint16_t>(20 + 8 + g.payload.size());
        // Seconds, then microseconds: frame 51 is stamped 1 s and 20000 us.
        Put32(file, frame / 50);
        Put32(file, (frame % 50) * 20000);
        Put32(file, total);
        Put32(file, total);
        ++frame;
        const uint8_t ip[12] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0, 0, 0x40, 0,
                                64, 17, 0, 0};
        file.insert(file.end(), ip, ip + sizeof(ip));
        const uint8_t addrs[8] = {127, 0, 0, 1, 127, 0, 0, 2};
        file.insert(file.end(), addrs, addrs + sizeof(addrs));
        PutBe16(file, g.srcPort);
        PutBe16(file, g.dstPort);
        PutBe16(file, static_cast<uint16_t>(8 + g.payload.size()));
        PutBe16(file, 0);  // no UDP checksum
        file.insert(file.end(), g.payload.begin(), g.payload.end());
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose runs first, so the file is closed even after a short write, and an error while
    // flushing still yields false.
    return std::fclose(f) == 0 && written;
}

bool WritePcap(const std::string &path, const std::vector<std::vector<uint8_t>> &payloads, uint16_t srcPort,
               uint16_t dstPort)
{
    std::vector<PcapDatagram> grams;
    grams.reserve(payloads.size());
    for (const std::vector<uint8_t> &p : payloads) {
        grams.push_back({srcPort, dstPort, p});
    }
    return WritePcap(path, grams);
}

}  // namespace peers
