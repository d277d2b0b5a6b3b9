#pragma once

#include "judge/anonymity.h"
#include "proxylist/proxy_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pv::proxylist {

class ProxyTable;
struct RowFields;

// What a list can be sorted by; each is also the list column that shows it.
enum class SortColumn : std::uint8_t {
    kNumber,      // the list's own order
    kHost,        // addresses by value (IPv4 before IPv6), then names by text
    kPort,        // as a number
    kDelay,       // as a number; rows without one last
    kStatus,      // valid, invalid, time-out; unchecked rows last
    kProtocol,    // rows without one last
    kExitAddress, // as the host; rows without one last
    kAnonymity,   // transparent, anonymous, elite; rows without one last
    kCountry,     // by code; rows without one last
};
inline constexpr int kSortColumnCount = 9;

struct RowSort {
    SortColumn column = SortColumn::kNumber;
    bool descending = false;
    friend bool operator==(const RowSort&, const RowSort&) = default;
};

// Every row of the table, by `sort`. Rows without a value stay last either way, and rows
// that tie keep their list order. The table may change meanwhile: each row is read at one
// moment, and the table's mutex is held for a slice of rows at a time.
std::vector<int> SortedRows(const ProxyTable& table, RowSort sort);

enum class StateFilter : std::uint8_t { kAll, kValid, kInvalid, kTimeout, kUnchecked };

// Which rows a filtered list shows; a row must pass every part that is set.
struct RowFilter {
    // Found in the host, the port, the user or "host:port", ASCII letters in either case,
    // by whole code page 936 characters.
    std::string text;
    StateFilter state = StateFilter::kAll; // valid includes slow ones
    std::optional<ProxyProtocol> protocol;
    std::optional<judge::Anonymity> anonymity;
    std::string country; // a two-letter code in either case; empty: any

    bool Active() const;
    bool Matches(const RowFields& row) const;
    friend bool operator==(const RowFilter&, const RowFilter&) = default;
};

// The rows of `order` (a list of row indices; all rows in list order when null) that
// `filter` lets through, in that order, followed by those of the table's rows past the end
// of `order` that it lets through (rows appended after the order was made).
std::vector<int> FilteredRows(const ProxyTable& table, const std::vector<int>* order,
                              const RowFilter& filter);

} // namespace pv::proxylist
