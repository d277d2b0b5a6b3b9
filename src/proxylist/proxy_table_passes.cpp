// The table's passes over many rows at once: visiting them, and removing some.
#include "proxylist/proxy_table.h"

#include <algorithm>

namespace pv::proxylist {

// Clamps the range to the rows that exist, so a negative first or an end past the row count visits
// only real rows, and an empty or inverted range visits none. A single RowFields is reused for
// every row and each of its fields is set again each time. `visit` runs with the table's mutex
// held, and std::mutex is not recursive, so it must not call back into the table.
void ProxyTable::VisitRows(int first, int end,
                           const std::function<void(int, const RowFields&)>& visit) const {
    std::lock_guard lock(mutex_);
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(rows_.size()));
    RowFields fields;
    for (int row = first; row < end; ++row) {
        const Row& r = rows_[static_cast<std::size_t>(row)];
        fields.host = {r.hostAndPort, r.hostSize};
        fields.port = {r.hostAndPort + r.hostSize, r.portSize};
        fields.delay = r.delay.View();
        fields.status = r.status.View();
        fields.hasLogin = r.hasLogin;
        // Cleared for each row so that a row without a login does not show the previous row's user
        // and password.
        fields.user = {};
        fields.password = {};
        if (r.hasLogin) {
            // A row with hasLogin set has an entry in logins_ under its index; at() throws
            // std::out_of_range if that ever fails to hold.
            const StoredLogin& login = logins_.at(row);
            fields.user = {login.userAndPassword, login.userSize};
            // The password bytes follow the user bytes in one arena run.
            fields.password = {login.userAndPassword + login.userSize, login.passwordSize};
        }
        fields.protocol = r.protocol;
        fields.outcome = r.outcome;
        // Reset like the login fields, because only rows with an entry in reveals_ overwrite them
        // below.
        fields.exitAddress = {};
        fields.country = {};
        fields.anonymity = judge::Anonymity::kNotKnown;
        if (const auto found = reveals_.find(row); found != reveals_.end()) {
            const StoredReveal& reveal = found->second;
            fields.exitAddress = reveal.exitAddress.View();
            // A zero first byte means no country. Otherwise both bytes are the code, such as "de".
            fields.country = reveal.country[0] == '\0' ? std::string_view()
                                                       : std::string_view(reveal.country, 2);
            fields.anonymity = reveal.anonymity;
        }
        visit(row, fields);
    }
}

// The row count is read once, so rows appended during the pass are not visited. Each slice of
// 32768 rows takes the lock separately. For example, 70000 rows are visited as 0–32767,
// 32768–65535 and 65536–69999, and VisitRows clamps the last slice if rows went meanwhile.
void ProxyTable::VisitAllRows(const std::function<void(int, const RowFields&)>& visit) const {
    constexpr int kRowsPerSlice = 32 * 1024;
    const int rows = RowCount();
    for (int first = 0; first < rows; first += kRowsPerSlice) {
        VisitRows(first, std::min(rows, first + kRowsPerSlice), visit);
    }
}

namespace {

// Moves the entries of rows that stay to their new indices and drops the others.
template <typename Map>
void Renumber(Map& map, const std::vector<int>& newIndex) {
    // Built into a fresh map, because a kept row's new index may still be the key of another entry
    // that has not moved yet. Every key must be below newIndex.size().
    Map moved;
    moved.reserve(map.size());
    for (auto& [row, value] : map) {
        if (const int to = newIndex[static_cast<std::size_t>(row)]; to >= 0) {
            moved.emplace(to, std::move(value));
        }
    }
    map = std::move(moved);
}

} // namespace

// Works in two passes: removed indices are marked -1 (duplicates and indices that do not exist
// change nothing), and then the kept rows are compacted in order while their new indices are
// recorded. Example: five rows, rows {3, 1, 1} removed: newIndex becomes [0, -1, 1, -1, 2], rows 2
// and 4 move to 1 and 2, and the call returns 2.
int ProxyTable::RemoveRows(std::vector<int> rows) {
    bool notify = false;
    int removed = 0;
    {
        std::lock_guard lock(mutex_);
        std::vector<int> newIndex(rows_.size(), 0);
        for (const int row : rows) {
            if (Exists(row)) {
                newIndex[static_cast<std::size_t>(row)] = -1;
            }
        }
        int kept = 0;
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            if (newIndex[row] < 0) {
                Row& gone = rows_[row];
                // Keeps heapTextBytes_, which StoreBytes reports, in step with the delay and
                // status texts that leave.
                heapTextBytes_ -= gone.delay.HeapBytes() + gone.status.HeapBytes();
                continue;
            }
            newIndex[row] = kept;
            if (static_cast<std::size_t>(kept) != row) {
                // kept never exceeds row, so a move overwrites only a slot that was removed or
                // whose row has already moved down.
                rows_[static_cast<std::size_t>(kept)] = std::move(rows_[row]);
            }
            ++kept;
        }
        removed = static_cast<int>(rows_.size()) - kept;
        // Nothing went: return before touching the view's change state or telling the listener.
        if (removed == 0) {
            return 0;
        }
        rows_.resize(static_cast<std::size_t>(kept));
        Renumber(numberOverrides_, newIndex);
        Renumber(logins_, newIndex);
        Renumber(unreadableLines_, newIndex);
        Renumber(reveals_, newIndex);
        // Every later index has shifted, so the ranges kept for the view mean nothing now. The
        // next TakeChanges reports every row as new, and a pending scroll target, which may now
        // name another row, is dropped.
        rowsRemoved_ = true;
        rowsSeenByView_ = 0;
        firstChanged_ = 0;
        lastChanged_ = -1;
        ensureVisible_.reset();
        // The listener is told only when dirty_ was still false, that is, on the first change
        // since the view last took changes. The call is made after the lock is released.
        notify = !std::exchange(dirty_, true);
    }
    NotifyIfNeeded(notify);
    return removed;
}

} // namespace pv::proxylist
