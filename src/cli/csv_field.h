#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace pv::cli {

// A JSON value as one CSV field: empty for null, quoted when it holds a comma, a quote or a
// line end.
inline std::string CsvField(const nlohmann::ordered_json& value) {
    if (value.is_null()) {
        return {};
    }
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Writes an object's values as one CSV line, after a line of its names the first time.
inline void WriteCsvLine(const nlohmann::ordered_json& fields, bool& headerWritten,
                         std::ostream& out) {
    std::string line;
    if (!headerWritten) {
        for (const auto& [name, value] : fields.items()) {
            line += (line.empty() ? "" : ",") + name;
        }
        out << line << '\n';
        line.clear();
        headerWritten = true;
    }
    bool first = true;
    for (const auto& [name, value] : fields.items()) {
        line += (first ? "" : ",") + CsvField(value);
        first = false;
    }
    out << line << '\n';
}

} // namespace pv::cli
