#pragma once

#include "metrics/metrics_text.h"

#include <functional>
#include <string>
#include <vector>

namespace pv::metrics {

// Everything one process shows Prometheus: the parts that write their metrics, in the
// order added. Built before serving starts; rendered from any thread after.
class MetricsPage {
public:
    using Part = std::function<void(MetricsText&)>;

    void Add(Part part) { parts_.push_back(std::move(part)); }
    std::string Render() const {
        MetricsText text;
        for (const Part& part : parts_) {
            part(text);
        }
        return text.Take();
    }

private:
    std::vector<Part> parts_;
};

} // namespace pv::metrics
