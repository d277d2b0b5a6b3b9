/*
 * Builds the text of a row's reveal for people, one line for each fact the check learned, skipping
 * any fact that is not known. The lines are joined by '\n' with no line end after the last one,
 * and a reveal with nothing known gives an empty string.
 */
#include "proxylist/row_reveal.h"

namespace pv::proxylist {

std::string RevealLines(const RowReveal& reveal) {
    std::string lines;
    const auto add = [&lines](std::string_view line) {
        if (!lines.empty()) {
            lines += '\n';
        }
        lines += line;
    };
    if (!reveal.exitAddress.empty()) {
        add("Exit address: " + reveal.exitAddress);
    }
    if (reveal.anonymity != judge::Anonymity::kNotKnown) {
        add("Anonymity: " + std::string(judge::AnonymityName(reveal.anonymity)) +
            (reveal.fromExitAddressOnly
                 ? " (by the exit address alone: this proxy carries the request unchanged)"
                 : ""));
    }
    // This line is checked apart from the level, so it can follow an "Anonymity:" line when both
    // are set.
    if (reveal.ownAddressUnknown) {
        add("Anonymity: not known (the page did not answer the run's direct request, so your "
            "own address is not known)");
    }
    if (!reveal.country.empty()) {
        add("Country: " + reveal.country);
    }
    return lines;
}

} // namespace pv::proxylist
