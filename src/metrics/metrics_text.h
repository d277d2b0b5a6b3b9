#pragma once

#include "metrics/metric_values.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace pv::metrics {

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The text format Prometheus scrapes (version 0.0.4): each family's HELP and TYPE lines, then
// its samples. Label values are escaped; a family is written once, its samples together.
class MetricsText {
public:
    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

    // type: "counter", "gauge" or "histogram".
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, Labels labels, double value);
    void Sample(std::string_view name, Labels labels, std::int64_t value);
    void Sample(std::string_view name, Labels labels, std::uint64_t value);
    // A family of one sample without labels.
    template <typename Number>
    void Single(std::string_view name, std::string_view type, std::string_view help, Number value) {
        Family(name, type, help);
        Sample(name, {}, value);
    }
    // NAME_bucket{le=...} for each bound and +Inf (cumulative), NAME_sum and NAME_count.
    void Histogram(std::string_view name, Labels labels, const HistogramSnapshot& snapshot);

    const std::string& Text() const { return text_; }
    std::string Take() { return std::move(text_); }

private:
    void Start(std::string_view name, Labels labels, std::string_view extraName = {},
               std::string_view extraValue = {});

    std::string text_;
};

} // namespace pv::metrics
