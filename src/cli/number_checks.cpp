/*
 * Builds CLI11 validators for number options. Each one parses the whole text with std::from_chars,
 * refuses leftover characters and out-of-range values, and names the accepted range both in its
 * refusal and as the validator's description.
 */
#include "cli/number_checks.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace pv::cli {

namespace {

// A bound as a person writes it: "100", "0.5", never "100.000000".
std::string BoundText(double bound) {
    // Default stream formatting uses six significant digits and drops trailing zeros, so 0.5 stays
    // 0.5 and 100 stays 100.
    std::ostringstream text;
    text << bound;
    return text.str();
}

std::string WithUnit(const std::string& text, const std::string& unit) {
    return unit.empty() ? text : text + " " + unit;
}

} // namespace

CLI::Validator FiniteFrom(double least, double most, const std::string& unit) {
    const std::string range =
        "a number from " + BoundText(least) + " to " + WithUnit(BoundText(most), unit);
    return CLI::Validator(
        [least, most, range](std::string& text) -> std::string {
            double number = 0;
            // from_chars accepts "nan" and "inf". NaN compares false against both bounds and would
            // pass them, so isfinite refuses these. Trailing text such as "5x" leaves end short of
            // the text's end.
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end != text.data() + text.size() ||
                !std::isfinite(number) || number < least || number > most) {
                return "Value " + text + " is not " + range;
            }
            return {};
        },
        range);
}

CLI::Validator WholeAtLeast(std::int64_t least, const std::string& unit) {
    const std::string range = "a whole number of at least " + WithUnit(std::to_string(least), unit);
    return CLI::Validator(
        [least, range](std::string& text) -> std::string {
            std::int64_t number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end != text.data() + text.size() || number < least) {
                return "Value " + text + " is not " + range;
            }
            return {};
        },
        range);
}

} // namespace pv::cli
