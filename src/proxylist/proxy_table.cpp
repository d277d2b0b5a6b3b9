#include "proxylist/proxy_table.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace pv::proxylist {

namespace {

bool IsImage(int image) {
    return image >= kNoImage && image <= kSlowValid;
}

std::string_view Capped(std::string_view text) {
    return text.substr(0, std::numeric_limits<std::uint32_t>::max());
}

} // namespace

int ProxyTable::RowCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::string ProxyTable::NumberText(int row) const {
    switch (rows_[static_cast<std::size_t>(row)].number) {
    case Number::kEmpty:
        return {};
    case Number::kRowIndexPlusOne:
        return std::to_string(row + 1);
    case Number::kOverridden:
        return numberOverrides_.at(row);
    }
    return {};
}

std::optional<ProxyLogin> ProxyTable::LoginOf(int row) const {
    if (!rows_[static_cast<std::size_t>(row)].hasLogin) {
        return std::nullopt;
    }
    const StoredLogin& stored = logins_.at(row);
    return ProxyLogin{std::string(stored.userAndPassword, stored.userSize),
                      std::string(stored.userAndPassword + stored.userSize, stored.passwordSize),
                      stored.notation};
}

void ProxyTable::StoreHostAndPort(Row& row, std::string_view host, std::string_view port) {
    host = Capped(host);
    port = Capped(port);
    row.hostAndPort = arena_.Store(host, port).data();
    row.hostSize = static_cast<std::uint32_t>(host.size());
    row.portSize = static_cast<std::uint32_t>(port.size());
}

bool ProxyTable::MarkChanged(int row) {
    if (row < rowsSeenByView_) {
        if (firstChanged_ > lastChanged_) {
            firstChanged_ = lastChanged_ = row;
        } else {
            firstChanged_ = std::min(firstChanged_, row);
            lastChanged_ = std::max(lastChanged_, row);
        }
    }
    return !std::exchange(dirty_, true);
}

void ProxyTable::NotifyIfNeeded(bool notify) {
    if (!notify) {
        return;
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) {
        listener();
    }
}

int ProxyTable::InsertRow(int stateImage) {
    bool notify = false;
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(rows_.size());
        rows_.emplace_back().image =
            static_cast<std::int8_t>(IsImage(stateImage) ? stateImage : kNoImage);
        notify = MarkChanged(index);
    }
    NotifyIfNeeded(notify);
    return index;
}

int ProxyTable::AppendProxyRow(std::string_view host, std::string_view port) {
    return AppendProxyRow(ProxyAddress{host, port, ProxyProtocol::kNotGiven, std::nullopt, {}, {}});
}

int ProxyTable::AppendProxyRow(const ProxyAddress& proxy) {
    bool notify = false;
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(rows_.size());
        Row& row = rows_.emplace_back();
        row.image = kNotVerified;
        row.number = Number::kRowIndexPlusOne;
        StoreHostAndPort(row, proxy.host, proxy.port);
        row.delay.Assign(kUncheckedDelay);
        row.status.Assign(kUncheckedStatus);
        row.protocol = proxy.protocol;
        if (proxy.login) {
            const std::string_view user = Capped(proxy.login->user);
            const std::string_view password = Capped(proxy.login->password);
            StoredLogin stored;
            stored.userAndPassword = arena_.Store(user, password).data();
            stored.userSize = static_cast<std::uint32_t>(user.size());
            stored.passwordSize = static_cast<std::uint32_t>(password.size());
            stored.notation = proxy.login->notation;
            logins_.emplace(index, stored);
            row.hasLogin = true;
        }
        if (!proxy.unreadableLine.empty()) {
            unreadableLines_.emplace(index, arena_.Store(Capped(proxy.unreadableLine)));
            row.unreadable = true;
        }
        notify = MarkChanged(index);
    }
    NotifyIfNeeded(notify);
    return index;
}

std::string ProxyTable::GetCellText(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (!Exists(row)) {
        return {};
    }
    const Row& r = rows_[static_cast<std::size_t>(row)];
    switch (column) {
    case kNumberColumn:
        return NumberText(row);
    case kHostColumn: {
        const std::string_view host(r.hostAndPort, r.hostSize);
        if (r.protocol == ProxyProtocol::kNotGiven && !r.hasLogin) {
            return std::string(host);
        }
        const std::optional<ProxyLogin> login = LoginOf(row);
        return HostCellText(host, r.protocol, login ? &*login : nullptr);
    }
    case kPortColumn:
        return std::string(r.hostAndPort + r.hostSize, r.portSize);
    case kDelayColumn:
        return std::string(r.delay.View());
    case kStatusColumn:
        return std::string(r.status.View());
    default:
        return {};
    }
}

void ProxyTable::SetCellText(int row, int column, std::string_view text) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!Exists(row) || column < 0 || column >= kColumnCount) {
            return;
        }
        Row& r = rows_[static_cast<std::size_t>(row)];
        switch (column) {
        case kNumberColumn:
            numberOverrides_.erase(row);
            if (text.empty()) {
                r.number = Number::kEmpty;
            } else if (text == std::to_string(row + 1)) {
                r.number = Number::kRowIndexPlusOne;
            } else {
                r.number = Number::kOverridden;
                numberOverrides_.emplace(row, std::string(text));
            }
            break;
        case kHostColumn: {
            const std::string port(r.hostAndPort + r.hostSize, r.portSize);
            StoreHostAndPort(r, text, port);
            r.protocol = ProxyProtocol::kNotGiven;
            r.hasLogin = false;
            logins_.erase(row);
            r.unreadable = false;
            unreadableLines_.erase(row);
            break;
        }
        case kPortColumn: {
            const std::string host(r.hostAndPort, r.hostSize);
            StoreHostAndPort(r, host, text);
            break;
        }
        default: {
            SmallText& cell = column == kDelayColumn ? r.delay : r.status;
            heapTextBytes_ -= cell.HeapBytes();
            cell.Assign(text);
            heapTextBytes_ += cell.HeapBytes();
            break;
        }
        }
        notify = MarkChanged(row);
    }
    NotifyIfNeeded(notify);
}

void ProxyTable::SetStateImage(int row, int image) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!Exists(row) || !IsImage(image)) {
            return;
        }
        rows_[static_cast<std::size_t>(row)].image = static_cast<std::int8_t>(image);
        notify = MarkChanged(row);
    }
    NotifyIfNeeded(notify);
}

int ProxyTable::GetStateImage(int row) const {
    std::lock_guard lock(mutex_);
    return Exists(row) ? int{rows_[static_cast<std::size_t>(row)].image} : int{kNoImage};
}

RowFailure ProxyTable::GetFailure(int row) const {
    std::lock_guard lock(mutex_);
    if (!Exists(row)) {
        return {};
    }
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return RowFailure{r.reason, r.reasonCode};
}

void ProxyTable::EnsureVisible(int row) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!Exists(row)) {
            return;
        }
        ensureVisible_ = row;
        notify = !std::exchange(dirty_, true);
    }
    NotifyIfNeeded(notify);
}

std::optional<ProxyRow> ProxyTable::ReadRow(int row) const {
    std::lock_guard lock(mutex_);
    if (!Exists(row)) {
        return std::nullopt;
    }
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return ProxyRow{NumberText(row),
                    std::string(r.hostAndPort, r.hostSize),
                    std::string(r.hostAndPort + r.hostSize, r.portSize),
                    std::string(r.delay.View()),
                    std::string(r.status.View()),
                    r.image,
                    r.outcome,
                    r.protocol,
                    LoginOf(row),
                    RowFailure{r.reason, r.reasonCode},
                    RevealOf(row),
                    r.unreadable ? std::string(unreadableLines_.at(row)) : std::string()};
}

void ProxyTable::SetProtocol(int row, ProxyProtocol protocol) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!Exists(row)) {
            return;
        }
        rows_[static_cast<std::size_t>(row)].protocol = protocol;
        notify = MarkChanged(row);
    }
    NotifyIfNeeded(notify);
}

void ProxyTable::SetResult(int row, std::string_view delay, std::string_view status, int image,
                           RowOutcome outcome, RowFailure failure, const RowReveal& reveal) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (!Exists(row)) {
            return;
        }
        Row& r = rows_[static_cast<std::size_t>(row)];
        heapTextBytes_ -= r.delay.HeapBytes() + r.status.HeapBytes();
        r.delay.Assign(delay);
        r.status.Assign(status);
        heapTextBytes_ += r.delay.HeapBytes() + r.status.HeapBytes();
        if (IsImage(image)) {
            r.image = static_cast<std::int8_t>(image);
        }
        r.outcome = outcome;
        r.reason = failure.reason;
        r.reasonCode = failure.code;
        StoreReveal(row, reveal);
        notify = MarkChanged(row);
    }
    NotifyIfNeeded(notify);
}

void ProxyTable::StoreReveal(int row, const RowReveal& reveal) {
    if (reveal.Empty()) {
        reveals_.erase(row);
        return;
    }
    StoredReveal& stored = reveals_[row];
    stored.exitAddress.Assign(reveal.exitAddress);
    stored.country[0] = reveal.country.size() == 2 ? reveal.country[0] : '\0';
    stored.country[1] = reveal.country.size() == 2 ? reveal.country[1] : '\0';
    stored.anonymity = reveal.anonymity;
    stored.fromExitAddressOnly = reveal.fromExitAddressOnly;
    stored.ownAddressUnknown = reveal.ownAddressUnknown;
}

std::optional<RowReveal> ProxyTable::RevealOf(int row) const {
    const auto found = reveals_.find(row);
    if (found == reveals_.end()) {
        return std::nullopt;
    }
    const StoredReveal& stored = found->second;
    RowReveal reveal;
    reveal.exitAddress = stored.exitAddress.View();
    if (stored.country[0] != '\0') {
        reveal.country.assign(stored.country, 2);
    }
    reveal.anonymity = stored.anonymity;
    reveal.fromExitAddressOnly = stored.fromExitAddressOnly;
    reveal.ownAddressUnknown = stored.ownAddressUnknown;
    return reveal;
}

void ProxyTable::SetChangeListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

TableChanges ProxyTable::TakeChanges() {
    std::lock_guard lock(mutex_);
    TableChanges changes;
    changes.rowCount = static_cast<int>(rows_.size());
    changes.firstNewRow = rowsSeenByView_;
    changes.firstChangedRow = firstChanged_;
    changes.lastChangedRow = lastChanged_;
    changes.ensureVisibleRow = std::exchange(ensureVisible_, std::nullopt);
    changes.rowsRemoved = std::exchange(rowsRemoved_, false);
    rowsSeenByView_ = changes.rowCount;
    firstChanged_ = 0;
    lastChanged_ = -1;
    dirty_ = false;
    return changes;
}

std::size_t ProxyTable::StoreBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t overrides = 0;
    for (const auto& [row, text] : numberOverrides_) {
        overrides += sizeof(row) + sizeof(text) + text.capacity();
    }
    // A login's node: its key and record, the list link and the bucket slot.
    const std::size_t logins =
        logins_.size() * (sizeof(std::pair<const int, StoredLogin>) + 2 * sizeof(void*));
    const std::size_t unreadable =
        unreadableLines_.size() *
        (sizeof(std::pair<const int, std::string_view>) + 2 * sizeof(void*));
    std::size_t reveals =
        reveals_.size() * (sizeof(std::pair<const int, StoredReveal>) + 2 * sizeof(void*));
    for (const auto& [row, stored] : reveals_) {
        reveals += stored.exitAddress.HeapBytes();
    }
    return sizeof(*this) + rows_.size() * sizeof(Row) + arena_.AllocatedBytes() + heapTextBytes_ +
           overrides + logins + unreadable + reveals;
}

} // namespace pv::proxylist
