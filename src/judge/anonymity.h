#pragma once

#include "judge/judge_answer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pv::judge {

// How much of the user a proxy shows the sites it visits, from least hidden to most.
enum class Anonymity : std::uint8_t {
    kNotKnown = 0, // no judge answer, or the user's own address is not known
    kTransparent,  // the user's own address reached the judge
    kAnonymous,    // the judge saw that a proxy was in between, but not the user's address
    kElite,        // neither
};

// "transparent", "anonymous", "elite"; empty when not known.
std::string_view AnonymityName(Anonymity level);
// The level a name gives, as AnonymityName writes them; nothing for any other text.
std::optional<Anonymity> AnonymityNamed(std::string_view name);
// Whether `level` hides at least as much as `minimum`; a level not known never does.
bool HidesAtLeast(Anonymity level, Anonymity minimum);

// The level a judge's answer shows, given the user's own addresses (canonical).
// `headersReachJudge`: the request went as plain HTTP through an HTTP proxy, which can add
// headers; through a SOCKS proxy or a tunnel only the exit address tells.
Anonymity JudgeAnonymity(const JudgeAnswer& answer, std::span<const std::string> ownAddresses,
                         bool headersReachJudge);

} // namespace pv::judge
