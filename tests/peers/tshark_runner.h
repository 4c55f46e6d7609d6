// tshark, the dissector our wire tests read their pcaps back with.
#pragma once

#include <string>

namespace peers {

bool HaveTshark();

struct TsharkOutput {
    int status;  // as pclose reports it; 0 when tshark ended well
    std::string text;
};

// Runs "tshark -r '<pcap>' <args>". Its standard error goes into the text with
// withErrors, and is dropped otherwise.
TsharkOutput RunTshark(const std::string &pcap, const std::string &args, bool withErrors = false);

}  // namespace peers
