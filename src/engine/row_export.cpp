/*
 * Turns list rows into lines of fields joined by "----" and writes them to a file.
 * AppendExportLine builds one line: the proxy's notation, then delay, status and reveal fields as
 * asked, converted to UTF-8 on request. ExportRows creates a LineWriter and pins the table's rows
 * for the export's length. It reads each chosen row, skips those not wanted and writes the rest,
 * recording whether creating, writing and closing succeeded.
 */
#include "engine/row_export.h"

#include "proxylist/proxy_table.h"
#include "text/code_page.h"
#include "text/line_file.h"

#include <string_view>

namespace pv::engine {

namespace {

constexpr std::string_view kFieldSeparator = "----";
constexpr std::string_view kNotKnown = "?";

void AppendReveal(std::string& line, const proxylist::RowReveal& reveal) {
    const auto field = [&line](std::string_view value) {
        // An empty value is written as "?".
        line.append(kFieldSeparator).append(value.empty() ? kNotKnown : value);
    };
    field(reveal.exitAddress);
    field(judge::AnonymityName(reveal.anonymity));
    field(reveal.country);
}

} // namespace

void AppendExportLine(std::string& line, const proxylist::ProxyRow& row, ExportFields fields,
                      ExportEncoding encoding) {
    std::string fieldsAfter;
    // In UTF-8, the fields after the proxy are gathered apart and converted once at the end,
    // because the proxy part below is appended already converted or as raw bytes. In code page
    // 936, they go straight onto the line.
    std::string& tail = encoding == ExportEncoding::kUtf8 ? fieldsAfter : line;
    if (encoding == ExportEncoding::kCp936) {
        line.append(row.ProxyNotation());
    } else if (!row.unreadableLine.empty()) {
        // Whatever of it may be a password goes back as it was read.
        line.append(row.unreadableLine);
    } else if (row.login && row.login->notation == proxylist::LoginNotation::kColonFields &&
               row.protocol == proxylist::ProxyProtocol::kNotGiven) {
        // A login is the bytes the proxy wants, in no code page of ours: it goes back as read.
        line.append(text::Cp936ToUtf8(row.host + ":" + row.port + ":"))
            .append(row.login->user)
            .append(":")
            .append(row.login->password);
    } else {
        // A URL's login is escaped to ASCII.
        line.append(text::Cp936ToUtf8(row.ProxyNotation()));
    }
    tail.append(kFieldSeparator);
    tail.append(row.delay);
    // kDelay stops after the delay, with no status.
    if (fields != ExportFields::kDelay) {
        tail.append(kFieldSeparator).append(row.status);
    }
    if (fields == ExportFields::kWithReveal) {
        // A row without a reveal uses an empty one, so its exit address and country come out as
        // "?".
        AppendReveal(tail, row.reveal.value_or(proxylist::RowReveal{}));
    }
    if (encoding == ExportEncoding::kUtf8) {
        line.append(text::Cp936ToUtf8(tail));
    }
}

ExportResult ExportRows(const proxylist::ProxyTable& table, const std::string& path,
                        const ExportOptions& options) {
    ExportResult result;
    auto writer = text::LineWriter::CreateForWriting(path);
    if (!writer) {
        result.error = "cannot create " + path;
        return result;
    }
    result.created = true;
    // The window is served between rows: no row may move under the export meanwhile.
    const proxylist::RowsPinned pinned(table);
    // Either the number of chosen indices or the table's row count, taken once, after the rows are
    // pinned.
    const int rows = options.rows ? static_cast<int>(options.rows->size()) : table.RowCount();
    // withReveal overrides validOnly, as the field choice below also reflects.
    const bool validOnly = options.validOnly && !options.withReveal;
    const ExportFields fields = options.withReveal ? ExportFields::kWithReveal
                                : validOnly        ? ExportFields::kDelay
                                                   : ExportFields::kDelayAndStatus;
    bool failed = false;
    std::string line;
    for (int index = 0; index < rows && !failed; ++index) {
        if (options.beforeEachRow) {
            options.beforeEachRow();
        }
        const int tableRow =
            options.rows ? (*options.rows)[static_cast<std::size_t>(index)] : index;
        const std::optional<proxylist::ProxyRow> row = table.ReadRow(tableRow);
        if (!row || (validOnly && !proxylist::IsValid(row->outcome))) {
            continue;
        }
        if (row->login || !row->unreadableLine.empty()) {
            // The writer is told the file holds a secret before the line carrying the login is
            // written.
            writer->HoldsSecret();
        }
        line.clear();
        AppendExportLine(line, *row, fields, options.encoding);
        // A failed write ends the loop after this row.
        failed = !writer->WriteLine(line);
        ++result.rowsWritten;
    }
    // Close is called even after a failed write; either failure makes ok false and sets the error.
    failed = !writer->Close() || failed;
    result.ok = !failed;
    if (failed) {
        result.error = "cannot write " + path;
    }
    return result;
}

} // namespace pv::engine
