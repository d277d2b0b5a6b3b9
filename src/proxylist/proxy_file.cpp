/*
 * Reads proxy lists line by line, either from a file through LineReader or from text in memory.
 * Each line goes to a callback with its parsed proxy, if it has one, and lines longer than
 * kLongestProxyLine are counted instead. A NUL or Ctrl-Z byte ends reading, and the report notes
 * it when bytes follow. ListReadNotices turns a report into messages, and AppendProxyFile adds one
 * shard of the parsed proxies to a table.
 */
#include "proxylist/proxy_file.h"

#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"

#include <algorithm>

namespace pv::proxylist {

// Gives no notice when nothing was skipped or cut short.
std::vector<std::string> ListReadNotices(const ListReadReport& report, const std::string& source) {
    std::vector<std::string> notices;
    if (report.tooLongLines > 0) {
        notices.push_back(std::to_string(report.tooLongLines) +
                          (report.tooLongLines == 1 ? " line was" : " lines were") +
                          " longer than 64 KiB and skipped");
    }
    if (const auto& stopped = report.stoppedEarly) {
        notices.push_back("reading stopped at " +
                          std::string(stopped->byte == '\0' ? "a NUL" : "a Ctrl-Z") +
                          " byte on line " + std::to_string(stopped->line) + "; the rest of " +
                          source + " (" + std::to_string(stopped->bytesAfter) +
                          (stopped->bytesAfter == 1 ? " byte" : " bytes") + ") was not read");
    }
    return notices;
}

std::optional<ListReadReport> ForEachProxyLine(
    const std::string& path,
    const std::function<void(std::string_view, const std::optional<ProxyAddress>&)>& each) {
    auto reader = text::LineReader::OpenForReading(path);
    if (!reader) {
        // nullopt tells the caller the file could not be opened, not that it was empty.
        return std::nullopt;
    }
    reader->SetLongestLine(kLongestProxyLine);
    ListReadReport report;
    while (!reader->AtEnd()) {
        // The string_view and address passed to `each` are valid only during that call.
        const std::string line = reader->ReadLine(); // the parsed proxy points into it
        if (reader->LastLineTooLong()) {
            ++report.tooLongLines;
            continue;
        }
        each(line, ParseProxyLine(line));
    }
    // A text that merely ends with a Ctrl-Z is the old DOS way and says nothing.
    if (const auto stopped = reader->EndedBeforeTheFileEnd(); stopped && stopped->bytesAfter > 0) {
        report.stoppedEarly = stopped;
    }
    reader->Close();
    return report;
}

ListReadReport ForEachProxyLineIn(
    std::string_view text,
    const std::function<void(std::string_view, const std::optional<ProxyAddress>&)>& each) {
    ListReadReport report;
    std::uint64_t lineNumber = 1;
    std::size_t start = 0;
    std::size_t i = 0;
    const auto endLine = [&](std::size_t end) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > kLongestProxyLine) {
            ++report.tooLongLines;
        } else {
            each(line, ParseProxyLine(line));
        }
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\0' || c == '\x1A') {
            if (i > start) {
                endLine(i);
            }
            // A stop byte that is the text's last byte is not reported.
            if (i + 1 < text.size()) {
                report.stoppedEarly = text::LineReader::TextEnd{c, lineNumber, text.size() - i - 1};
            }
            return report;
        }
        if (c == '\n') {
            endLine(i);
            ++lineNumber;
            start = ++i;
            continue;
        }
        // A NUL ends the text even as a second byte.
        const bool pair =
            static_cast<unsigned char>(c) >= 0x80 && i + 1 < text.size() && text[i + 1] != '\0';
        i += pair ? 2 : 1;
    }
    // The last line needs no newline.
    if (start < text.size()) {
        endLine(text.size());
    }
    return report;
}

std::optional<ListReadReport> AppendProxyFile(const std::string& path, ProxyTable& table,
                                              const std::function<void()>& afterEachRow,
                                              ListShard shard) {
    // A count below 1 keeps every proxy.
    const long long count = std::max(shard.count, 1);
    long long usable = 0;
    return ForEachProxyLine(path, [&](std::string_view, const std::optional<ProxyAddress>& proxy) {
        // Only parsed proxies advance usable. With count 3 and index 1, the 2nd, 5th and 8th
        // proxies are kept (usable 1, 4 and 7).
        if (!proxy || usable++ % count != shard.index) {
            return;
        }
        table.AppendProxyRow(*proxy);
        if (afterEachRow) {
            afterEachRow();
        }
    });
}

} // namespace pv::proxylist
