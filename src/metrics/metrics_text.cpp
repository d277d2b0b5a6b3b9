/*
 * Writes the Prometheus text format into one growing string. Family writes the HELP and TYPE
 * header and Start a sample's name and labels. The Sample overloads finish a line with its number.
 * Histogram turns a snapshot's per-bucket counts into cumulative bucket lines, then sum and count.
 */
#include "metrics/metrics_text.h"

#include <charconv>
#include <cmath>

namespace pv::metrics {

namespace {

// Backslash and newline are escaped everywhere; a double quote only inside label values, as HELP
// text keeps it.
void AppendEscaped(std::string& into, std::string_view text, bool quotes) {
    for (const char c : text) {
        if (c == '\\') {
            into += "\\\\";
        } else if (c == '\n') {
            into += "\\n";
        } else if (c == '"' && quotes) {
            into += "\\\"";
        } else {
            into += c;
        }
    }
}

// NaN and the infinities are spelled as Prometheus reads them; to_chars without a format gives the
// shortest text that reads back as the same double.
void AppendNumber(std::string& into, double value) {
    if (std::isnan(value)) {
        into += "NaN";
    } else if (std::isinf(value)) {
        into += value > 0 ? "+Inf" : "-Inf";
    } else {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        into.append(buffer, end);
    }
}

} // namespace

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    AppendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

void MetricsText::Start(std::string_view name, Labels labels, std::string_view extraName,
                        std::string_view extraValue) {
    text_ += name;
    // With no labels the name is followed straight by a space, with no empty braces.
    if (labels.size() == 0 && extraName.empty()) {
        text_ += ' ';
        return;
    }
    // The first label opens the braces and each later one is preceded by a comma.
    char separator = '{';
    const auto label = [&](std::string_view key, std::string_view value) {
        text_ += separator;
        text_ += key;
        text_ += "=\"";
        AppendEscaped(text_, value, true);
        text_ += '"';
        separator = ',';
    };
    for (const auto& [key, value] : labels) {
        label(key, value);
    }
    if (!extraName.empty()) {
        label(extraName, extraValue);
    }
    text_ += "} ";
}

void MetricsText::Sample(std::string_view name, Labels labels, double value) {
    Start(name, labels);
    AppendNumber(text_, value);
    text_ += '\n';
}

void MetricsText::Sample(std::string_view name, Labels labels, std::int64_t value) {
    Start(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void MetricsText::Sample(std::string_view name, Labels labels, std::uint64_t value) {
    Start(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void MetricsText::Histogram(std::string_view name, Labels labels,
                            const HistogramSnapshot& snapshot) {
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t below = 0;
    // One line more than there are bounds, the last at +Inf carrying the total. E.g. buckets 2, 0,
    // 3 over bounds 0.1 and 1 give le 0.1 → 2, le 1 → 2, +Inf → 5.
    for (std::size_t i = 0; i <= snapshot.bounds.size(); ++i) {
        below += snapshot.buckets[i];
        std::string bound;
        AppendNumber(bound, i < snapshot.bounds.size() ? snapshot.bounds[i] : INFINITY);
        Start(bucket, labels, "le", bound);
        text_ += std::to_string(below);
        text_ += '\n';
    }
    Sample(std::string(name) + "_sum", labels, snapshot.sum);
    Sample(std::string(name) + "_count", labels, snapshot.count);
}

} // namespace pv::metrics
