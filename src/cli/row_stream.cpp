/*
 * Streams a ProxyTable's rows to an output as their checks end. The caller alternates
 * WaitForChanges and WriteEnded, then ends with WriteRest. EndedRows supplies the rows ended since
 * the last call, and written_ and heldBack_ are indexed by row and grow with the table's row
 * count. Unordered, an ended row is written at once; ordered, it is marked held back and
 * WriteReadyInOrder releases the unbroken run starting at nextInOrder_. Write turns one row into a
 * JSON or export line and flushes it.
 */
#include "cli/row_stream.h"

#include "cli/json_row.h"
#include "engine/row_export.h"

#include <optional>

namespace pv::cli {

RowStream::RowStream(proxylist::ProxyTable& table, std::ostream& out, StreamForm form, bool ordered,
                     proxylist::ProxyProtocol bareLines, TextLines lines)
    : table_(table)
    , out_(out)
    , form_(form)
    , ordered_(ordered)
    , bareLines_(bareLines)
    , lines_(lines)
    , ended_(table) {}

void RowStream::WriteEnded() {
    std::vector<std::pair<int, proxylist::ProxyRow>> ended = ended_.TakeEnded();
    // Resizing with false keeps the flags already set and adds the rows the table gained since the
    // last call.
    written_.resize(static_cast<std::size_t>(ended_.RowCount()), false);
    heldBack_.resize(written_.size(), false);
    for (const auto& [row, read] : ended) {
        // A row already written is skipped, so no row is written twice.
        if (!written_[static_cast<std::size_t>(row)]) {
            Take(row, read);
        }
    }
    if (ordered_) {
        WriteReadyInOrder();
    }
}

void RowStream::WriteRest() {
    WriteEnded();
    // Ordered, every row below nextInOrder_ is written already, so the scan can start there.
    for (int row = ordered_ ? nextInOrder_ : 0; row < static_cast<int>(written_.size()); ++row) {
        if (!written_[static_cast<std::size_t>(row)]) {
            if (const std::optional<proxylist::ProxyRow> read = table_.ReadRow(row)) {
                Write(*read);
            }
            // Marked written even when ReadRow gives nothing, so the row is never tried again.
            written_[static_cast<std::size_t>(row)] = true;
        }
    }
    nextInOrder_ = static_cast<int>(written_.size());
}

void RowStream::Take(int row, const proxylist::ProxyRow& read) {
    if (ordered_) {
        heldBack_[static_cast<std::size_t>(row)] = true;
        return;
    }
    Write(read);
    written_[static_cast<std::size_t>(row)] = true;
}

void RowStream::WriteReadyInOrder() {
    while (nextInOrder_ < static_cast<int>(heldBack_.size()) &&
           heldBack_[static_cast<std::size_t>(nextInOrder_)]) {
        // An ended row stays as its check left it.
        if (const std::optional<proxylist::ProxyRow> read = table_.ReadRow(nextInOrder_)) {
            Write(*read);
        }
        written_[static_cast<std::size_t>(nextInOrder_)] = true;
        ++nextInOrder_;
    }
}

void RowStream::Write(const proxylist::ProxyRow& row) {
    if (form_ == StreamForm::kJsonLines) {
        out_ << JsonRow(row, bareLines_) << '\n' << std::flush;
        return;
    }
    if (form_ == StreamForm::kValidLines && !proxylist::IsValid(row.outcome)) {
        return;
    }
    std::string line;
    engine::AppendExportLine(line, row,
                             form_ == StreamForm::kAllLines ? engine::ExportFields::kDelayAndStatus
                                                            : engine::ExportFields::kDelay,
                             lines_ == TextLines::kCp936File ? engine::ExportEncoding::kCp936
                                                             : engine::ExportEncoding::kUtf8);
    out_ << line << (lines_ == TextLines::kTerminal ? "\n" : "\r\n") << std::flush;
}

} // namespace pv::cli
