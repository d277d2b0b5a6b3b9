#include "proxylist/source_text_scan.h"

#include "text/ascii.h"

#include <vector>

namespace pv::proxylist {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The position of `tag` ("<tr", "</td") from `from` on in `lower`, where a tag's name ends
// there (so "<tr" is not "<track"); npos when there is none.
std::size_t FindTag(std::string_view lower, std::string_view tag, std::size_t from) {
    for (std::size_t at = lower.find(tag, from); at != std::string_view::npos;
         at = lower.find(tag, at + 1)) {
        const std::size_t after = at + tag.size();
        if (after >= lower.size() || lower[after] == '>' || lower[after] == ' ' ||
            lower[after] == '\t' || lower[after] == '\n' || lower[after] == '\r' ||
            lower[after] == '/') {
            return at;
        }
    }
    return std::string_view::npos;
}

// A cell's text: its tags left out, the few entities a table of addresses uses read, blanks
// trimmed.
std::string CellText(std::string_view html) {
    std::string text;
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
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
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
    const std::string lower = text::AsciiLower(body);
    for (std::size_t row = FindTag(lower, "<tr", 0); row != std::string::npos;) {
        const std::size_t next = FindTag(lower, "<tr", row + 3);
        const std::size_t end = std::min(FindTag(lower, "</tr", row), next);
        const std::string_view rowLower = std::string_view(lower).substr(row, end - row);
        std::vector<std::string> cells;
        for (std::size_t cell = 0;;) {
            const std::size_t td = FindTag(rowLower, "<td", cell);
            const std::size_t th = FindTag(rowLower, "<th", cell);
            const std::size_t open = std::min(td, th);
            if (open == std::string::npos) {
                break;
            }
            const std::size_t contentStart = rowLower.find('>', open);
            if (contentStart == std::string::npos) {
                break;
            }
            std::size_t close = std::min(
                {FindTag(rowLower, "</td", contentStart), FindTag(rowLower, "</th", contentStart),
                 FindTag(rowLower, "<td", contentStart), FindTag(rowLower, "<th", contentStart)});
            close = std::min(close, rowLower.size());
            cells.push_back(
                CellText(body.substr(row + contentStart + 1, close - contentStart - 1)));
            cell = close;
        }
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

// Every IPv4:port and [IPv6]:port of the text, standing apart from digits and dots around it.
void ScanAddresses(std::string_view body, SourceLines& lines) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        std::size_t hostEnd = 0;
        std::string_view host;
        if (c == '[') {
            const std::size_t close = body.find(']', i);
            if (close == std::string_view::npos || close - i > 46) {
                continue;
            }
            host = body.substr(i + 1, close - i - 1);
            if (host.find(':') == std::string_view::npos || !IsAddressText(host)) {
                continue;
            }
            hostEnd = close + 1;
        } else if (IsDigit(c) && (i == 0 || (!IsDigit(body[i - 1]) && body[i - 1] != '.'))) {
            std::size_t end = i;
            while (end < body.size() && end - i < 16 && (IsDigit(body[end]) || body[end] == '.')) {
                ++end;
            }
            host = body.substr(i, end - i);
            if (!IsAddressText(host) || host.find(':') != std::string_view::npos) {
                continue;
            }
            hostEnd = end;
        } else {
            continue;
        }
        if (hostEnd >= body.size() || body[hostEnd] != ':') {
            continue;
        }
        std::size_t portEnd = hostEnd + 1;
        while (portEnd < body.size() && IsDigit(body[portEnd])) {
            ++portEnd;
        }
        const std::string_view port = body.substr(hostEnd + 1, portEnd - hostEnd - 1);
        if (portEnd + 1 < body.size() && body[portEnd] == '.' && IsDigit(body[portEnd + 1])) {
            continue; // "1.2.3.4:5.6": not a port; a full stop after one ends a sentence
        }
        if (lines.Add(host, port)) {
            i = portEnd - 1;
        }
    }
}

} // namespace

void ScanTextForProxies(std::string_view body, SourceLines& lines) {
    ScanTables(body, lines);
    ScanAddresses(body, lines);
}

} // namespace pv::proxylist
