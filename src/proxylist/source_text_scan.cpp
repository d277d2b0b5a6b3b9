#include "proxylist/source_text_scan.h"

#include "text/ascii.h"

#include <vector>

namespace pv::proxylist {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A cell's text: its tags left out, the few entities a table of addresses uses read, blanks
// trimmed.
std::string CellText(std::string_view html) {
    if (html.find_first_of("<&") == std::string_view::npos) {
        return std::string(text::TrimAsciiSpace(html));
    }
    std::string text;
    text.reserve(html.size());
    bool inTag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (inTag) {
            inTag = c != '>';
        } else if (c == '<') {
            inTag = true;
        } else if (c == '&') {
            const std::string_view rest = html.substr(i);
            if (rest.starts_with("&nbsp;")) {
                text += ' ';
                i += 5;
            } else if (rest.starts_with("&amp;")) {
                text += '&';
                i += 4;
            } else {
                text += c;
            }
        } else {
            text += c;
        }
    }
    return std::string(text::TrimAsciiSpace(text));
}

// Whether `tag` ("<tr", "</td", in lower case) stands at `at` in `html`, in any letter case,
// with its name ending there (so "<tr" is not "<track").
bool TagAt(std::string_view html, std::size_t at, std::string_view tag) {
    if (html.size() - at < tag.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (text::AsciiLower(html[at + i]) != tag[i]) {
            return false;
        }
    }
    const std::size_t after = at + tag.size();
    return after >= html.size() || html[after] == '>' || html[after] == ' ' ||
           html[after] == '\t' || html[after] == '\n' || html[after] == '\r' || html[after] == '/';
}

// The position of `tag` from `from` on in `html`; npos when there is none.
std::size_t FindTag(std::string_view html, std::string_view tag, std::size_t from) {
    for (std::size_t at = html.find('<', from); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        if (TagAt(html, at, tag)) {
            return at;
        }
    }
    return std::string_view::npos;
}

bool CellOpensAt(std::string_view html, std::size_t at) {
    return TagAt(html, at, "<td") || TagAt(html, at, "<th");
}

bool CellEndsAt(std::string_view html, std::size_t at) {
    return CellOpensAt(html, at) || TagAt(html, at, "</td") || TagAt(html, at, "</th");
}

// The texts of a row's cells, in one walk over its tags.
std::vector<std::string> RowCells(std::string_view row) {
    std::vector<std::string> cells;
    std::size_t contentStart = std::string_view::npos;
    for (std::size_t at = row.find('<'); at != std::string_view::npos; at = row.find('<', at + 1)) {
        if (contentStart != std::string_view::npos && CellEndsAt(row, at)) {
            cells.push_back(CellText(row.substr(contentStart, at - contentStart)));
            contentStart = std::string_view::npos;
        }
        if (CellOpensAt(row, at)) {
            const std::size_t open = row.find('>', at);
            if (open == std::string_view::npos) {
                break;
            }
            contentStart = open + 1;
            at = open;
        }
    }
    if (contentStart != std::string_view::npos) {
        cells.push_back(CellText(row.substr(contentStart)));
    }
    return cells;
}

// The protocol a cell names as a word of its own.
std::optional<ProxyProtocol> ProtocolOfCell(std::string_view cell) {
    std::size_t start = 0;
    while (start < cell.size()) {
        std::size_t end = start;
        while (end < cell.size() &&
               (std::isalnum(static_cast<unsigned char>(cell[end])) != 0 || cell[end] == '/')) {
            ++end;
        }
        if (end > start) {
            if (const auto protocol = ProtocolWord(cell.substr(start, end - start))) {
                return protocol;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The cells of each table row: an address cell followed by a port cell gives a proxy.
void ScanTables(std::string_view body, SourceLines& lines) {
    for (std::size_t row = FindTag(body, "<tr", 0); row != std::string::npos;) {
        const std::size_t next = FindTag(body, "<tr", row + 3);
        const std::size_t end = std::min(FindTag(body, "</tr", row), next);
        const std::vector<std::string> cells = RowCells(body.substr(row, end - row));
        std::optional<ProxyProtocol> protocol;
        for (const std::string& cell : cells) {
            if (!IsAddressText(cell) && !IsPortText(cell) && (protocol = ProtocolOfCell(cell))) {
                break;
            }
        }
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
            if (IsAddressText(cells[i]) && IsPortText(cells[i + 1])) {
                std::string_view host = cells[i];
                if (host.front() == '[') {
                    host = host.substr(1, host.size() - 2);
                }
                lines.Add(host, cells[i + 1], protocol.value_or(ProxyProtocol::kNotGiven));
            }
        }
        row = next;
    }
}

// The address that ends just before the colon at `colon`: "[IPv6]", or an IPv4 address that
// stands apart from digits and dots before it; empty for none.
std::string_view AddressBefore(std::string_view body, std::size_t colon) {
    if (colon == 0) {
        return {};
    }
    if (body[colon - 1] == ']') {
        const std::size_t open = body.rfind('[', colon - 1);
        if (open == std::string_view::npos || colon - open > 47) {
            return {};
        }
        const std::string_view host = body.substr(open + 1, colon - open - 2);
        return host.find(':') != std::string_view::npos && IsAddressText(host) ? host
                                                                               : std::string_view();
    }
    std::size_t start = colon;
    while (start > 0 && colon - start < 16 &&
           (IsDigit(body[start - 1]) || body[start - 1] == '.')) {
        --start;
    }
    if (start > 0 && (IsDigit(body[start - 1]) || body[start - 1] == '.')) {
        return {};
    }
    const std::string_view host = body.substr(start, colon - start);
    return IsAddressText(host) ? host : std::string_view();
}

// Every IPv4:port and [IPv6]:port of the text, standing apart from digits and dots around it,
// found from its colons.
void ScanAddresses(std::string_view body, SourceLines& lines) {
    for (std::size_t colon = body.find(':'); colon != std::string_view::npos;
         colon = body.find(':', colon + 1)) {
        const std::string_view host = AddressBefore(body, colon);
        if (host.empty()) {
            continue;
        }
        std::size_t portEnd = colon + 1;
        while (portEnd < body.size() && IsDigit(body[portEnd])) {
            ++portEnd;
        }
        if (portEnd + 1 < body.size() && body[portEnd] == '.' && IsDigit(body[portEnd + 1])) {
            continue; // "1.2.3.4:5.6": not a port; a full stop after one ends a sentence
        }
        lines.Add(host, body.substr(colon + 1, portEnd - colon - 1));
    }
}

} // namespace

void ScanTextForProxies(std::string_view body, SourceLines& lines) {
    ScanTables(body, lines);
    ScanAddresses(body, lines);
}

} // namespace pv::proxylist
