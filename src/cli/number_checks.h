#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace pv::cli {

// CLI11 checks of a number option whose refusals name the real bounds in the option's own
// unit ("not a number from 0 to 100 %"), and which refuse NaN and the infinities, which
// compare as no bound expects.
CLI::Validator FiniteFrom(double least, double most, const std::string& unit);
// A whole number of at least `least`, with no upper bound short of the type's.
CLI::Validator WholeAtLeast(std::int64_t least, const std::string& unit);

} // namespace pv::cli
