/*
 * Finds table rows whose checks have ended, each reported once. The table's change listener wakes
 * WaitForChanges, and TakeEnded scans only the rows TakeChanges names, marking in taken_ each row
 * it returns. The destructor removes the listener so the table stops calling into the destroyed
 * object.
 */
#include "cli/ended_rows.h"

#include <algorithm>
#include <optional>

namespace pv::cli {

EndedRows::EndedRows(proxylist::ProxyTable& table)
    : table_(table) {
    table_.SetChangeListener([this] {
        {
            std::lock_guard lock(mutex_);
            changes_ = true;
        }
        changed_.notify_one();
    });
}

EndedRows::~EndedRows() {
    table_.SetChangeListener(nullptr);
}

void EndedRows::WaitForChanges(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate catches a change that came before the wait began; changes_ is cleared whether
    // the wait ended by change or by timeout.
    changed_.wait_for(lock, limit, [this] { return changes_; });
    changes_ = false;
}

std::vector<std::pair<int, proxylist::ProxyRow>> EndedRows::TakeEnded() {
    const proxylist::TableChanges changes = table_.TakeChanges();
    // Growing only; new rows start as not taken.
    taken_.resize(static_cast<std::size_t>(changes.rowCount), false);
    std::vector<std::pair<int, proxylist::ProxyRow>> ended;
    // Rows new to this view may have ended already; earlier ones only if they changed.
    const auto scan = [&](int first, int last) {
        for (int row = first; row <= last; ++row) {
            if (taken_[static_cast<std::size_t>(row)]) {
                continue;
            }
            if (std::optional<proxylist::ProxyRow> read = table_.ReadRow(row);
                read && read->outcome != proxylist::RowOutcome::kUnchecked) {
                taken_[static_cast<std::size_t>(row)] = true;
                ended.emplace_back(row, std::move(*read));
            }
        }
    };
    // Changed rows below the new ones, then every new row: e.g. changed 3..12, first new 10, 15
    // rows scans 3..9 then 10..14.
    scan(changes.firstChangedRow, std::min(changes.lastChangedRow, changes.firstNewRow - 1));
    scan(changes.firstNewRow, changes.rowCount - 1);
    return ended;
}

} // namespace pv::cli
