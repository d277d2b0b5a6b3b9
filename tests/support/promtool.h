#pragma once

// Prometheus' text in tests: what promtool says of it, and its samples.
#include "support/temp_dir.h"

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace pv::testing_support {

// What `promtool check metrics` says of `text`: empty when it finds nothing wrong, else its
// words (or why it could not run).
inline std::string PromtoolProblems(const std::string& text) {
    TempDir dir;
    const std::string file = dir.File("metrics.txt");
    WriteBytes(file, text);
    FILE* pipe = ::popen(("promtool check metrics < '" + file + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "promtool could not be started";
    }
    std::string said;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        said.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    if (status != 0 && said.empty()) {
        said = "promtool ended with status " + std::to_string(status);
    }
    return said;
}

// The samples of `name` in Prometheus' text `text`, by their labels as written
// ("state=\"live\""; "" for none).
inline std::map<std::string, double> MetricSamples(const std::string& text,
                                                   const std::string& name) {
    std::map<std::string, double> samples;
    const std::regex line("^" + name + R"((\{(.*)\})? (\S+)$)");
    std::smatch match;
    std::istringstream lines(text);
    std::string each;
    while (std::getline(lines, each)) {
        if (std::regex_match(each, match, line)) {
            samples[match[2].str()] = std::stod(match[3].str());
        }
    }
    return samples;
}

// The one sample of `name` with `labels`; -1 when there is none.
inline double MetricSample(const std::string& text, const std::string& name,
                           const std::string& labels = {}) {
    const auto samples = MetricSamples(text, name);
    const auto found = samples.find(labels);
    return found == samples.end() ? -1 : found->second;
}

} // namespace pv::testing_support
