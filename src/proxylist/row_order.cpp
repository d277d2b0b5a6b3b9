/*
 * Puts the table's rows in display order and picks those a filter shows. SortedRows reads each row
 * once through VisitAllRows, and KeyMaker turns it into a SortEntry: a rank, a 128-bit numeric key
 * in two halves, and optionally a text kept in a shared vector. The entries are then sorted and
 * their row indices returned. Rank 0 (numeric keys) comes before rank 1 (texts), and kMissing
 * stays last in either direction. FilteredRows evaluates RowFilter::Matches once per row into a
 * flag vector, then lists the passing rows of a given order followed by rows appended after it.
 */
#include "proxylist/row_order.h"

#include "proxylist/proxy_table.h"
#include "text/ascii.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>

namespace pv::proxylist {

namespace {

// Rows without a value: last in either direction.
constexpr std::uint8_t kMissing = 255;

// high and low compare as one unsigned 128-bit value. text is 1-based, so 0 means the entry has no
// text.
struct SortEntry {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t text = 0; // 1 + its index in the texts, or 0
    std::int32_t row = 0;
    std::uint8_t rank = kMissing;
};

// Reads big-endian, so comparing the numbers compares the bytes in order.
std::uint64_t Bytes8(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// An address as 16 bytes, IPv4 mapped into IPv6 so that it sorts first; false for a name.
bool AddressKey(std::string_view text, SortEntry& entry) {
    // An address in brackets such as "[::1]" is read as "::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // The limit leaves room for the terminating zero that inet_pton needs in zeroEnded.
    if (text.empty() || text.size() >= 64) {
        return false;
    }
    char zeroEnded[64] = {};
    std::memcpy(zeroEnded, text.data(), text.size());
    std::array<unsigned char, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, zeroEnded, &v4) == 1) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4, 4);
    } else if (inet_pton(AF_INET6, zeroEnded, bytes.data()) != 1) {
        return false;
    }
    entry.high = Bytes8(bytes.data());
    entry.low = Bytes8(bytes.data() + 8);
    return true;
}

// A text of 1 to 9 digits as its number.
std::optional<std::uint64_t> Digits(std::string_view text) {
    // Nine digits at most, so the value is far below overflow. "0080" gives 80. Longer or
    // non-digit text falls back: to text for a port, and to missing for a delay.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Valid and slow valid share key 0, so they tie and keep their list order. Unchecked rows are also
// ranked missing by Make.
std::uint64_t StatusKey(RowOutcome outcome) {
    switch (outcome) {
    case RowOutcome::kValid:
    case RowOutcome::kSlowValid:
        return 0;
    case RowOutcome::kInvalid:
        return 1;
    case RowOutcome::kTimeout:
        return 2;
    case RowOutcome::kUnchecked:
        break;
    }
    return 3;
}

class KeyMaker {
public:
    explicit KeyMaker(std::vector<std::string>& texts)
        : texts_(texts) {}

    SortEntry Make(SortColumn column, int row, const RowFields& fields) {
        SortEntry entry;
        entry.row = row;
        // Rank 0 means a numeric key. The cases below change it to 1 for a text key or to
        // kMissing.
        entry.rank = 0;
        switch (column) {
        case SortColumn::kNumber:
            // Sorting by number is list order, and descending reverses it.
            entry.high = static_cast<std::uint64_t>(row);
            break;
        case SortColumn::kHost:
            Address(fields.host, entry);
            break;
        case SortColumn::kPort:
            if (const auto port = Digits(fields.port)) {
                entry.high = *port;
            } else {
                // Rank 1 puts non-numeric ports after numeric ones when ascending and before them
                // when descending, because the comparator reverses the rank as well.
                Text(fields.port, 1, entry);
            }
            break;
        case SortColumn::kDelay:
            if (const auto delay = Digits(fields.delay)) {
                entry.high = *delay;
            } else {
                entry.rank = kMissing;
            }
            break;
        case SortColumn::kStatus:
            entry.high = StatusKey(fields.outcome);
            entry.rank = fields.outcome == RowOutcome::kUnchecked ? kMissing : 0;
            break;
        case SortColumn::kProtocol:
            entry.high = static_cast<std::uint64_t>(fields.protocol);
            entry.rank = fields.protocol == ProxyProtocol::kNotGiven ? kMissing : 0;
            break;
        case SortColumn::kExitAddress:
            if (fields.exitAddress.empty()) {
                entry.rank = kMissing;
            } else {
                Address(fields.exitAddress, entry);
            }
            break;
        case SortColumn::kAnonymity:
            entry.high = static_cast<std::uint64_t>(fields.anonymity);
            entry.rank = fields.anonymity == judge::Anonymity::kNotKnown ? kMissing : 0;
            break;
        case SortColumn::kCountry:
            if (fields.country.size() == 2) {
                // Both letters, lowered, packed into one number: "DE" gives 'd' << 8 | 'e' =
                // 0x6465.
                entry.high = (static_cast<std::uint64_t>(
                                  static_cast<unsigned char>(text::AsciiLower(fields.country[0])))
                              << 8) |
                             static_cast<unsigned char>(text::AsciiLower(fields.country[1]));
            } else {
                entry.rank = kMissing;
            }
            break;
        }
        return entry;
    }

private:
    void Address(std::string_view address, SortEntry& entry) {
        if (!AddressKey(address, entry)) {
            Text(address, 1, entry);
        }
    }
    // The text is copied, and entry.text becomes the new size, which is its index + 1.
    void Text(std::string_view text, std::uint8_t rank, SortEntry& entry) {
        entry.rank = rank;
        texts_.emplace_back(text);
        entry.text = static_cast<std::uint32_t>(texts_.size());
    }

    std::vector<std::string>& texts_;
};

} // namespace

std::vector<int> SortedRows(const ProxyTable& table, RowSort sort) {
    std::vector<std::string> texts;
    std::vector<SortEntry> entries;
    entries.reserve(static_cast<std::size_t>(table.RowCount()));
    KeyMaker maker(texts);
    table.VisitAllRows([&](int row, const RowFields& fields) {
        entries.push_back(maker.Make(sort.column, row, fields));
    });
    const auto textOf = [&texts](const SortEntry& entry) -> std::string_view {
        return entry.text == 0 ? std::string_view() : texts[entry.text - 1];
    };
    // Compares the keys alone; ties fall to the row.
    const auto keyLess = [&textOf](const SortEntry& a, const SortEntry& b) {
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        if (a.high != b.high) {
            return a.high < b.high;
        }
        if (a.low != b.low) {
            return a.low < b.low;
        }
        return textOf(a) < textOf(b);
    };
    // Missing rows go after the others whatever the direction. Among present rows keyLess decides,
    // with its answer swapped when descending. Full ties, and any two missing rows, fall to
    // ascending row index, so equal keys keep list order in both directions.
    std::sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
        const bool aMissing = a.rank == kMissing;
        const bool bMissing = b.rank == kMissing;
        if (aMissing != bMissing) {
            return bMissing;
        }
        if (!aMissing) {
            if (keyLess(a, b)) {
                return !sort.descending;
            }
            if (keyLess(b, a)) {
                return sort.descending;
            }
        }
        return a.row < b.row;
    });
    std::vector<int> rows;
    rows.reserve(entries.size());
    for (const SortEntry& entry : entries) {
        rows.push_back(entry.row);
    }
    return rows;
}

namespace {

// Whether `needle` (already in lower case) starts at a character of `haystack`, letters
// compared in either case.
bool ContainsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) {
        return false;
    }
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t start = 0; start <= last;) {
        std::size_t i = 0;
        while (i < needle.size() && text::AsciiLower(haystack[start + i]) == needle[i]) {
            ++i;
        }
        if (i == needle.size()) {
            return true;
        }
        start += static_cast<unsigned char>(haystack[start]) >= 0x80 ? 2 : 1;
    }
    return false;
}

// Valid uses IsValid, which the header says also counts slow valid rows. A value outside the enum
// lets the row through.
bool StatePasses(StateFilter state, RowOutcome outcome) {
    switch (state) {
    case StateFilter::kAll:
        return true;
    case StateFilter::kValid:
        return IsValid(outcome);
    case StateFilter::kInvalid:
        return outcome == RowOutcome::kInvalid;
    case StateFilter::kTimeout:
        return outcome == RowOutcome::kTimeout;
    case StateFilter::kUnchecked:
        return outcome == RowOutcome::kUnchecked;
    }
    return true;
}

std::string Folded(std::string_view text) {
    return text::AsciiLower(text);
}

} // namespace

bool RowFilter::Active() const {
    return !text.empty() || state != StateFilter::kAll || protocol || anonymity || !country.empty();
}

bool RowFilter::Matches(const RowFields& row) const {
    if (!StatePasses(state, row.outcome)) {
        return false;
    }
    if (protocol && row.protocol != *protocol) {
        return false;
    }
    if (anonymity && row.anonymity != *anonymity) {
        return false;
    }
    // Compared with both sides folded, so a filter of "DE" passes a row with "de". A row with no
    // country fails any country filter that is set.
    if (!country.empty() && Folded(row.country) != Folded(country)) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    const std::string needle = Folded(text);
    if (ContainsFolded(row.host, needle) || ContainsFolded(row.port, needle) ||
        ContainsFolded(row.user, needle)) {
        return true;
    }
    const std::size_t colon = needle.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    // Across the colon: the end of the host, then the start of the port.
    const std::string_view hostEnd = std::string_view(needle).substr(0, colon);
    const std::string_view portStart = std::string_view(needle).substr(colon + 1);
    // Guards both substr calls below against a part longer than the field it is compared with.
    if (hostEnd.size() > row.host.size() || portStart.size() > row.port.size()) {
        return false;
    }
    return Folded(row.host.substr(row.host.size() - hostEnd.size())) == hostEnd &&
           Folded(row.port.substr(0, portStart.size())) == portStart;
}

// The flag vector is sized from a row count read before the pass, so rows appended during the pass
// are skipped by the check below. Out-of-range indices in `order` are skipped too. Rows from
// order->size() on are treated as appended after the order was made, which holds when `order`
// lists rows 0 to size - 1, as SortedRows gives. Example: order [2, 0, 1], five rows, and rows 0,
// 3 and 4 pass: the result is [0, 3, 4].
std::vector<int> FilteredRows(const ProxyTable& table, const std::vector<int>* order,
                              const RowFilter& filter) {
    const int rows = table.RowCount();
    std::vector<char> passes(static_cast<std::size_t>(rows), 0);
    table.VisitAllRows([&](int row, const RowFields& fields) {
        if (static_cast<std::size_t>(row) < passes.size()) {
            passes[static_cast<std::size_t>(row)] = filter.Matches(fields) ? 1 : 0;
        }
    });
    std::vector<int> shown;
    int past = 0;
    if (order != nullptr) {
        for (const int row : *order) {
            if (row >= 0 && row < rows && passes[static_cast<std::size_t>(row)] != 0) {
                shown.push_back(row);
            }
        }
        past = static_cast<int>(order->size());
    }
    for (int row = past; row < rows; ++row) {
        if (passes[static_cast<std::size_t>(row)] != 0) {
            shown.push_back(row);
        }
    }
    return shown;
}

} // namespace pv::proxylist
