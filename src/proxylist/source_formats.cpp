/*
 * Turns a fetched proxy list into the text of a list file, a proxy per line, from JSON, CSV, plain
 * lines or a scan of text and HTML tables. ReadSourceList drops a UTF-8 BOM and then follows the
 * format it is given. Without one, it tries JSON when the content starts with a bracket or brace,
 * then a CSV header that names a host and a port, then a count of lines that read as proxies, and
 * last the text scan. JSON objects and CSV rows go through Fields, which hands host, port,
 * protocol and login to SourceLines. A format that is named but cannot be read gives an empty list
 * of that format.
 */
#include "proxylist/source_formats.h"

#include "proxylist/proxy_line.h"
#include "proxylist/source_lines.h"
#include "proxylist/source_text_scan.h"
#include "text/ascii.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace pv::proxylist {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using text::TrimAsciiSpace;

std::string_view WithoutBom(std::string_view body) {
    return body.starts_with(kUtf8Bom) ? body.substr(kUtf8Bom.size()) : body;
}

// The names a list's fields go by, in JSON keys and CSV headers alike.
enum class Field { kNone, kHost, kPort, kProtocol, kUser, kPassword };

// Names are trimmed and lower-cased, so " IP " and "Host" both give kHost. A name not listed gives
// kNone, and its column or key is ignored.
Field FieldNamed(std::string_view name) {
    const std::string lower = text::AsciiLower(TrimAsciiSpace(name));
    if (lower == "ip" || lower == "host" || lower == "address" || lower == "addr") {
        return Field::kHost;
    }
    if (lower == "port") {
        return Field::kPort;
    }
    if (lower == "protocol" || lower == "type" || lower == "protocols") {
        return Field::kProtocol;
    }
    if (lower == "username" || lower == "user") {
        return Field::kUser;
    }
    if (lower == "password" || lower == "pass") {
        return Field::kPassword;
    }
    return Field::kNone;
}

// A proxy's fields as a list gave them.
struct Fields {
    std::string host;
    std::string port;
    std::optional<ProxyProtocol> protocol;
    std::string user;
    std::string password;

    // Takes a field's text; the first protocol named stands.
    void Set(Field field, std::string text) {
        switch (field) {
        case Field::kHost:
            host = std::move(text);
            break;
        case Field::kPort:
            port = std::move(text);
            break;
        case Field::kProtocol:
            // A word that ProtocolWord cannot read leaves the protocol unset, so a later protocol
            // column can still set it.
            protocol = protocol ? protocol : ProtocolWord(text);
            break;
        case Field::kUser:
            user = std::move(text);
            break;
        case Field::kPassword:
            password = std::move(text);
            break;
        case Field::kNone:
            break;
        }
    }

    void Add(SourceLines& lines) const {
        std::string_view address = host;
        std::string_view portText = port;
        // "host:port" in the address field, without a port of its own.
        if (portText.empty()) {
            const std::size_t colon = address.rfind(':');
            if (colon == std::string_view::npos ||
                (address.find(':') != colon && address.front() != '[')) {
                return;
            }
            portText = address.substr(colon + 1);
            address = address.substr(0, colon);
        }
        // The brackets are taken off because SourceLines::Add puts them back on an IPv6 host. The
        // size check leaves "[]" as it is.
        if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        // SourceLines::Add checks the host and the port itself, so a row with a bad host or port
        // adds nothing.
        lines.Add(address, portText, protocol.value_or(ProxyProtocol::kNotGiven), user, password);
    }
};

// A JSON value's text: a string as it is, a whole number written out; empty for others.
std::string JsonText(const nlohmann::json& value) {
    // A JSON port of 8080 becomes "8080". Fractions, booleans and null give an empty text, which
    // Fields treats as a field not given.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_unsigned() || value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return {};
}

// For an array, the first string item that names a protocol wins: ["socks4","socks5"] gives
// socks4, and items that are not strings are passed over.
std::optional<ProxyProtocol> JsonProtocol(const nlohmann::json& value) {
    if (value.is_string()) {
        return ProtocolWord(value.get<std::string>());
    }
    if (value.is_array()) {
        for (const nlohmann::json& item : value) {
            if (item.is_string()) {
                if (const auto protocol = ProtocolWord(item.get<std::string>())) {
                    return protocol;
                }
            }
        }
    }
    return std::nullopt;
}

void AddJsonProxy(const nlohmann::json& item, SourceLines& lines) {
    if (item.is_string()) {
        // A string is a line of a list; one that breaks its line is as many lines.
        const std::string text = item.get<std::string>();
        std::string_view rest = text;
        // Each piece between '\r' or '\n' is trimmed and added. "a\r\nb" gives "a", an empty piece
        // that AddLine refuses, and "b".
        while (!rest.empty()) {
            const std::size_t end = rest.find_first_of("\r\n");
            lines.AddLine(TrimAsciiSpace(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return;
    }
    if (!item.is_object()) {
        return;
    }
    Fields fields;
    for (const auto& [key, value] : item.items()) {
        const Field field = FieldNamed(key);
        // The protocol is read with JsonProtocol rather than Set because its value may be an
        // array. Once a protocol is found, later protocol keys are ignored.
        if (field == Field::kProtocol) {
            fields.protocol = fields.protocol ? fields.protocol : JsonProtocol(value);
        } else {
            fields.Set(field, JsonText(value));
        }
    }
    fields.Add(lines);
}

// The array of proxies in a JSON document: the document itself, or one level down.
const nlohmann::json* ProxyArray(const nlohmann::json& document) {
    if (document.is_array()) {
        return &document;
    }
    if (document.is_object()) {
        for (const char* key : {"data", "proxies", "results", "list"}) {
            const auto found = document.find(key);
            if (found != document.end() && found->is_array()) {
                return &*found;
            }
        }
    }
    return nullptr;
}

std::optional<SourceList> ReadJson(std::string_view body) {
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    const nlohmann::json* array = ProxyArray(document);
    // A JSON scalar, or an object without one of the array keys, is not a list of proxies, so
    // detection goes on to CSV.
    if (array == nullptr) {
        return std::nullopt;
    }
    SourceLines lines;
    for (const nlohmann::json& item : *array) {
        AddJsonProxy(item, lines);
    }
    // An empty array still gives a kJson list, so detection stops here.
    return SourceList{SourceFormat::kJson, lines.Take()};
}

// The fields of a CSV line; a field in double quotes may hold commas and doubled quotes.
std::vector<std::string> CsvFields(std::string_view line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The line at the start of `rest`, which moves on past it.
std::string_view NextLine(std::string_view& rest) {
    // Lines are split only at '\n', so a '\r' before it stays in the line. Callers trim each line
    // before reading it.
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// The column of each field a CSV header names; nothing unless it names a host and a port.
std::optional<std::vector<Field>> CsvHeader(std::string_view body) {
    // Only the first non-blank line can be the header. "ip,port,type" gives host, port and
    // protocol columns, while "Proxy list" gives nothing, so the body is not read as CSV.
    while (!body.empty()) {
        const std::string_view line = NextLine(body);
        if (TrimAsciiSpace(line).empty()) {
            continue;
        }
        std::vector<Field> columns;
        bool host = false;
        bool port = false;
        for (const std::string& name : CsvFields(TrimAsciiSpace(line))) {
            columns.push_back(FieldNamed(name));
            host = host || columns.back() == Field::kHost;
            port = port || columns.back() == Field::kPort;
        }
        if (!host || !port) {
            return std::nullopt;
        }
        return columns;
    }
    return std::nullopt;
}

SourceList ReadCsv(std::string_view body, const std::vector<Field>& columns) {
    SourceLines lines;
    bool header = true;
    for (std::string_view rest = body; !rest.empty();) {
        const std::string_view line = NextLine(rest);
        if (TrimAsciiSpace(line).empty()) {
            continue;
        }
        // std::exchange returns true only for the first non-blank line, which is the header that
        // CsvHeader read. Every later line is read as a row.
        if (std::exchange(header, false)) {
            continue;
        }
        const std::vector<std::string> cells = CsvFields(TrimAsciiSpace(line));
        Fields fields;
        // Cells past the last named column are ignored, and columns without a cell leave their
        // fields empty.
        for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
            fields.Set(columns[i], std::string(TrimAsciiSpace(cells[i])));
        }
        fields.Add(lines);
    }
    return SourceList{SourceFormat::kCsv, lines.Take()};
}

// Whether a line reads as a proxy whose port is a port: "Updated: 12:00" does not.
bool IsProxyLine(std::string_view line) {
    // Hosts with blanks, tabs, angle brackets or quotes are refused, so prose or markup that
    // happens to split at a colon counts against the lines.
    const std::optional<ProxyAddress> address = ParseProxyLine(line);
    return address && IsPortText(address->port) &&
           address->host.find_first_of(" \t<>\"") == std::string_view::npos;
}

// Whether the body is a list of lines: no HTML, and of its first lines that are not blank or
// comments (a thousand tell), at least half read as proxies.
bool LooksLikeLines(std::string_view body) {
    // Only the first 4096 bytes, lower-cased, are searched for HTML markers.
    const std::string lower = text::AsciiLower(body.substr(0, 4096));
    if (lower.find("<html") != std::string::npos || lower.find("<table") != std::string::npos ||
        lower.find("<tr") != std::string::npos || lower.find("<!doctype") != std::string::npos) {
        return false;
    }
    std::size_t proxies = 0;
    std::size_t others = 0;
    for (std::string_view rest = body; !rest.empty();) {
        const std::string_view line = NextLine(rest);
        const std::string_view trimmed = TrimAsciiSpace(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        // The increment goes to whichever counter the test picks.
        ++(IsProxyLine(trimmed) ? proxies : others);
        // At most 1000 counted lines decide the result, so a large body is not read to its end.
        if (proxies + others == 1000) {
            break;
        }
    }
    // A tie counts as lines: 3 proxy lines and 3 others give true. A body with no proxy lines at
    // all is never lines.
    return proxies > 0 && proxies >= others;
}

// The result is labelled kHtml whether or not the body held HTML.
SourceList ScanText(std::string_view body) {
    SourceLines lines;
    ScanTextForProxies(body, lines);
    return SourceList{SourceFormat::kHtml, lines.Take()};
}

} // namespace

// Matches in any letter case, so "JSON" and "json" both name kJson.
std::optional<SourceFormat> SourceFormatNamed(std::string_view name) {
    const std::string lower = text::AsciiLower(name);
    if (lower == "lines") {
        return SourceFormat::kLines;
    }
    if (lower == "json") {
        return SourceFormat::kJson;
    }
    if (lower == "csv") {
        return SourceFormat::kCsv;
    }
    if (lower == "html") {
        return SourceFormat::kHtml;
    }
    return std::nullopt;
}

SourceList ReadSourceList(std::string_view body, std::optional<SourceFormat> format) {
    const std::string_view content = WithoutBom(body);
    if (format == SourceFormat::kLines) {
        // The original body is returned, BOM included, not the trimmed content.
        return SourceList{SourceFormat::kLines, std::string(body)};
    }
    if (format == SourceFormat::kJson) {
        std::optional<SourceList> json = ReadJson(content);
        // JSON that cannot be read gives an empty list here. Because the format was asked for, the
        // reader does not fall back to another one.
        return json ? std::move(*json) : SourceList{SourceFormat::kJson, {}};
    }
    if (format == SourceFormat::kCsv) {
        const std::optional<std::vector<Field>> columns = CsvHeader(content);
        return columns ? ReadCsv(content, *columns) : SourceList{SourceFormat::kCsv, {}};
    }
    if (format == SourceFormat::kHtml) {
        return ScanText(content);
    }
    // Only the first 64 bytes, trimmed, decide whether JSON is tried. If the parse fails,
    // detection goes on to CSV.
    const std::string_view start = TrimAsciiSpace(content.substr(0, 64));
    if (!start.empty() && (start.front() == '[' || start.front() == '{')) {
        if (std::optional<SourceList> json = ReadJson(content)) {
            return std::move(*json);
        }
    }
    if (const std::optional<std::vector<Field>> columns = CsvHeader(content)) {
        return ReadCsv(content, *columns);
    }
    if (LooksLikeLines(content)) {
        return SourceList{SourceFormat::kLines, std::string(body)};
    }
    // The scan comes last because it accepts any body.
    return ScanText(content);
}

} // namespace pv::proxylist
