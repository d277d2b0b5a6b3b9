#include "cli/row_stream.h"

#include "cli/json_row.h"
#include "engine/row_export.h"

#include <optional>

namespace pv::cli {

namespace {

bool Ended(const proxylist::ProxyRow& row) {
    return row.outcome != proxylist::RowOutcome::kUnchecked;
}

} // namespace

RowStream::RowStream(proxylist::ProxyTable& table, std::ostream& out, StreamForm form, bool ordered,
                     proxylist::ProxyProtocol bareLines, TextLines lines)
    : table_(table)
    , out_(out)
    , form_(form)
    , ordered_(ordered)
    , bareLines_(bareLines)
    , lines_(lines) {
    table_.SetChangeListener([this] {
        {
            std::lock_guard lock(mutex_);
            changes_ = true;
        }
        changed_.notify_one();
    });
}

RowStream::~RowStream() {
    table_.SetChangeListener(nullptr);
}

void RowStream::WaitForChanges(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return changes_; });
    changes_ = false;
}

void RowStream::WriteEnded() {
    const proxylist::TableChanges changes = table_.TakeChanges();
    written_.resize(static_cast<std::size_t>(changes.rowCount), false);
    ended_.resize(written_.size(), false);
    // Rows new to this view may have ended already; earlier ones only if they changed.
    const auto scan = [this](int first, int last) {
        for (int row = first; row <= last; ++row) {
            if (written_[static_cast<std::size_t>(row)] || ended_[static_cast<std::size_t>(row)]) {
                continue;
            }
            if (const std::optional<proxylist::ProxyRow> read = table_.ReadRow(row);
                read && Ended(*read)) {
                Take(row, *read);
            }
        }
    };
    scan(changes.firstChangedRow, std::min(changes.lastChangedRow, changes.firstNewRow - 1));
    scan(changes.firstNewRow, changes.rowCount - 1);
    if (ordered_) {
        WriteReadyInOrder();
    }
}

void RowStream::WriteRest() {
    WriteEnded();
    for (int row = ordered_ ? nextInOrder_ : 0; row < static_cast<int>(written_.size()); ++row) {
        if (!written_[static_cast<std::size_t>(row)]) {
            if (const std::optional<proxylist::ProxyRow> read = table_.ReadRow(row)) {
                Write(*read);
            }
            written_[static_cast<std::size_t>(row)] = true;
        }
    }
    nextInOrder_ = static_cast<int>(written_.size());
}

void RowStream::Take(int row, const proxylist::ProxyRow& read) {
    if (ordered_) {
        ended_[static_cast<std::size_t>(row)] = true;
        return;
    }
    Write(read);
    written_[static_cast<std::size_t>(row)] = true;
}

void RowStream::WriteReadyInOrder() {
    while (nextInOrder_ < static_cast<int>(ended_.size()) &&
           ended_[static_cast<std::size_t>(nextInOrder_)]) {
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
