#pragma once

#include "judge/anonymity.h"

#include <string>

namespace pv::proxylist {

// What a check learned of where its proxy comes out and how much it hides.
struct RowReveal {
    std::string exitAddress; // the address the judge saw; empty without a judge answer
    judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
    // The proxy could not add headers (SOCKS, or a tunnel to an https page): the level
    // follows from the exit address alone.
    bool fromExitAddressOnly = false;
    // The page answered as a judge through the proxy, but not the run's direct request: the
    // user's own address, and with it the level, is not known.
    bool ownAddressUnknown = false;
    // The ISO code of the exit address's country, or of the proxy's host without a judge
    // answer; empty when not known.
    std::string country;

    bool Empty() const { return exitAddress.empty() && country.empty() && !ownAddressUnknown; }
    friend bool operator==(const RowReveal&, const RowReveal&) = default;
};

// What a row's check learned, for people, a line each: "Exit address: 203.0.113.7",
// "Anonymity: elite", "Country: DE"; only the lines that are known. ASCII.
std::string RevealLines(const RowReveal& reveal);

} // namespace pv::proxylist
