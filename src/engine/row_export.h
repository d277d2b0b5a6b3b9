#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pv::proxylist {
class ProxyTable;
struct ProxyRow;
} // namespace pv::proxylist

namespace pv::engine {

enum class ExportEncoding { kCp936, kUtf8 };

struct ExportOptions {
    // Only rows found valid (slow ones included), as "host:port----delay"; otherwise every
    // row as "host:port----delay----status".
    bool validOnly = false;
    // Every row with what its check learned: "proxy----delay----status----exit address----
    // anonymity----country", "?" for what is not known. validOnly is then ignored.
    bool withReveal = false;
    ExportEncoding encoding = ExportEncoding::kCp936;
    // The rows to write, in this order (those that no longer exist are passed over); every
    // row in list order when none are given.
    std::optional<std::vector<int>> rows;
    // Runs before each row is read, e.g. to serve the window's messages.
    std::function<void()> beforeEachRow;
};

struct ExportResult {
    bool created = false; // the file could be created (or emptied)
    bool ok = false;      // and every line is in it
    int rowsWritten = 0;
    std::string error; // what went wrong, in English; empty when ok
};

// The fields of an exported row, each after "----".
enum class ExportFields {
    kDelay,          // "proxy----delay"
    kDelayAndStatus, // "proxy----delay----status"
    // "proxy----delay----status----exit address----anonymity----country", "?" for what is
    // not known
    kWithReveal,
};

// Appends the row as the export writes it, without the line's end. In UTF-8 the row's texts
// are converted, but a login stays the bytes that were read: it is what the proxy expects.
void AppendExportLine(std::string& line, const proxylist::ProxyRow& row, ExportFields fields,
                      ExportEncoding encoding = ExportEncoding::kCp936);

// Writes the rows of the table to the file at `path`, one line per row ended by CR LF. Each
// row is read whole, at one moment, while checks may go on writing results.
ExportResult ExportRows(const proxylist::ProxyTable& table, const std::string& path,
                        const ExportOptions& options);

} // namespace pv::engine
