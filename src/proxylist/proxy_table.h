#pragma once

#include "proxylist/proxy_line.h"
#include "proxylist/row_outcome.h"
#include "proxylist/row_reveal.h"
#include "proxylist/small_text.h"
#include "proxylist/text_arena.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pv::proxylist {

// The state images of a row, shown at the left of its first cell.
enum StateImage : int { kNoImage = -1, kNotVerified = 0, kValid = 1, kInvalid = 2, kSlowValid = 3 };

enum Column : int {
    kNumberColumn = 0,
    kHostColumn = 1,
    kPortColumn = 2,
    kDelayColumn = 3,
    kStatusColumn = 4,
    kColumnCount = 5
};

// One row as it was at one moment.
struct ProxyRow {
    std::string number;
    std::string host; // the proxy's host; the host cell adds protocol and user (HostCell)
    std::string port;
    std::string delay;
    std::string status;
    int stateImage = kNoImage;
    RowOutcome outcome = RowOutcome::kUnchecked;
    ProxyProtocol protocol = ProxyProtocol::kNotGiven;
    std::optional<ProxyLogin> login;
    RowFailure failure;
    std::optional<RowReveal> reveal; // what its last check learned, if anything
    // A line with a login that could not be read, as it was written: never checked, its
    // cells show no password, and the export writes it back. Empty for every other row.
    std::string unreadableLine;

    std::string HostCell() const { return HostCellText(host, protocol, login ? &*login : nullptr); }
    // The proxy in its line's notation, password included.
    std::string ProxyNotation() const {
        return unreadableLine.empty() ? ProxyText(host, port, protocol, login ? &*login : nullptr)
                                      : unreadableLine;
    }
};

// A row's fields as the table holds them, for a pass over many rows: the texts point into
// the table and stay valid only during the visit that hands them out.
struct RowFields {
    std::string_view host;
    std::string_view port;
    std::string_view delay;
    std::string_view status;
    bool hasLogin = false;
    std::string_view user;
    std::string_view password;
    ProxyProtocol protocol = ProxyProtocol::kNotGiven;
    RowOutcome outcome = RowOutcome::kUnchecked;
    std::string_view exitAddress; // empty when its check learned none
    std::string_view country;     // two letters, or empty
    judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
};

// What changed since a view last asked: rows appended and rows whose cells or image changed.
struct TableChanges {
    int rowCount = 0;
    // Rows from here to rowCount are new to the view.
    int firstNewRow = 0;
    // Earlier rows that changed, as an inclusive range; empty when first > last.
    int firstChangedRow = 0;
    int lastChangedRow = -1;
    // The last row that someone asked to be scrolled into view, if any.
    std::optional<int> ensureVisibleRow;
    // Rows were removed since: every row from 0 is new to the view, and the other fields
    // say nothing of earlier rows.
    bool rowsRemoved = false;
};

// The proxy list: the only store of the proxies and their results, and the data of the
// list control that shows them. Rows are only appended, so a row index names a row for the
// table's life.
//
// Rows are removed only by RemoveRows, which the user asks for while no run goes on: the
// rows after a removed one move up, and with them their numbers.
//
// Every operation may be called from any thread. It takes effect at once, in the order
// made, under the table's own short mutex, so workers never wait for the UI thread. A view
// registers a listener, which is called (outside the mutex) when the table changes after
// the view last took the changes; it then takes them in one batch with TakeChanges.
//
// Cell texts are code page 936 bytes. Reading a cell that does not exist gives the empty
// text; writing one does nothing.
class ProxyTable {
public:
    ProxyTable() = default;
    ProxyTable(const ProxyTable&) = delete;
    ProxyTable& operator=(const ProxyTable&) = delete;

    int RowCount() const;
    // Appends a row with all cells empty and the given image; returns its index.
    int InsertRow(int stateImage);
    std::string GetCellText(int row, int column) const;
    // Writing the host cell makes the row a plain "host:port" one: protocol and login go.
    void SetCellText(int row, int column, std::string_view text);
    // 0 to 3 shows that image, -1 removes it; other values are ignored.
    void SetStateImage(int row, int image);
    int GetStateImage(int row) const;     // kNoImage for a row that does not exist
    RowFailure GetFailure(int row) const; // none for a row that does not exist
    // Asks the view to scroll the row into sight; a row past the end does nothing.
    void EnsureVisible(int row);

    // Whole-row operations, each one step that no other operation can come between.
    //
    // Appends a row numbered index + 1, with host, port, "**", "-" and image 0.
    int AppendProxyRow(std::string_view host, std::string_view port);
    // The same for a proxy of any notation: the row keeps its protocol and login too.
    int AppendProxyRow(const ProxyAddress& proxy);
    std::optional<ProxyRow> ReadRow(int row) const;
    // Writes a check's result: delay, status, image and the outcome they show, together, with
    // why the check failed and what it learned of the proxy (an empty reveal: nothing). Only
    // this operation changes a row's outcome.
    void SetResult(int row, std::string_view delay, std::string_view status, int image,
                   RowOutcome outcome, RowFailure failure = {}, const RowReveal& reveal = {});
    // Gives the row the protocol its proxy was found to speak.
    void SetProtocol(int row, ProxyProtocol protocol);

    // Hands `visit` the fields of rows `first` to `end` - 1 (those that exist), in order, all
    // under the table's mutex: keep the range to some tens of thousands of rows where checks
    // may be writing.
    void VisitRows(int first, int end,
                   const std::function<void(int row, const RowFields& fields)>& visit) const;
    // The same over every row, a slice of rows under the mutex at a time, so that checks
    // writing meanwhile wait a few milliseconds at most; each row is read at one moment.
    void VisitAllRows(const std::function<void(int row, const RowFields& fields)>& visit) const;
    // Removes the given rows (indices in any order; those that do not exist are ignored).
    // The rows after them move up; a row numbered by its place is numbered by its new one.
    // Returns how many rows went. Only while no check addresses rows by index.
    int RemoveRows(std::vector<int> rows);
    // Whether someone reads the rows by index over a while (an export that serves the window
    // between rows): rows must not move meanwhile. Pinned while a RowsPinned lives.
    bool RowsArePinned() const { return pins_.load() > 0; }
    friend class RowsPinned;

    void SetChangeListener(std::function<void()> listener);
    TableChanges TakeChanges();

    // Bytes the table holds, its row records and text storage included.
    std::size_t StoreBytes() const;

private:
    enum class Number : std::uint8_t { kEmpty, kRowIndexPlusOne, kOverridden };

    struct Row {
        // Host bytes followed by port bytes, in the arena.
        const char* hostAndPort = nullptr;
        std::uint32_t hostSize = 0;
        std::uint32_t portSize = 0;
        SmallText delay;
        SmallText status;
        std::int8_t image = kNoImage;
        Number number = Number::kEmpty;
        RowOutcome outcome = RowOutcome::kUnchecked;
        ProxyProtocol protocol = ProxyProtocol::kNotGiven;
        bool hasLogin : 1 = false;   // its login is in logins_
        bool unreadable : 1 = false; // its line is in unreadableLines_
        FailReason reason = FailReason::kNone;
        std::uint16_t reasonCode = 0;
    };
    // A row's record is what a plain list costs per row, beside its texts.
    static_assert(sizeof(void*) != 8 || sizeof(Row) <= 56);
    // A login's user bytes followed by its password bytes, in the arena. Only rows with a
    // login have one, so a plain list pays nothing for them.
    struct StoredLogin {
        const char* userAndPassword = nullptr;
        std::uint32_t userSize = 0;
        std::uint32_t passwordSize = 0;
        LoginNotation notation = LoginNotation::kUrl;
    };
    // What a check learned, only for rows where it learned something.
    struct StoredReveal {
        SmallText exitAddress;
        char country[2] = {};
        judge::Anonymity anonymity = judge::Anonymity::kNotKnown;
        bool fromExitAddressOnly = false;
        bool ownAddressUnknown = false;
    };

    bool Exists(int row) const { return row >= 0 && row < static_cast<int>(rows_.size()); }
    std::string NumberText(int row) const;
    std::optional<ProxyLogin> LoginOf(int row) const;
    std::optional<RowReveal> RevealOf(int row) const;
    void StoreReveal(int row, const RowReveal& reveal);
    void StoreHostAndPort(Row& row, std::string_view host, std::string_view port);
    // Records a change for the view; returns whether the listener must be told.
    bool MarkChanged(int row);
    void NotifyIfNeeded(bool notify);

    mutable std::mutex mutex_;
    mutable std::atomic<int> pins_{0};
    std::deque<Row> rows_;
    TextArena arena_;
    std::unordered_map<int, std::string> numberOverrides_;
    std::unordered_map<int, StoredLogin> logins_;
    std::unordered_map<int, std::string_view> unreadableLines_; // in the arena
    std::unordered_map<int, StoredReveal> reveals_;
    std::size_t heapTextBytes_ = 0;

    std::function<void()> listener_;
    bool dirty_ = false;
    bool rowsRemoved_ = false;
    int rowsSeenByView_ = 0;
    int firstChanged_ = 0;
    int lastChanged_ = -1;
    std::optional<int> ensureVisible_;
};

// Keeps a table's rows where they are while it lives (see ProxyTable::RowsArePinned).
class RowsPinned {
public:
    explicit RowsPinned(const ProxyTable& table)
        : table_(table) {
        table_.pins_.fetch_add(1);
    }
    ~RowsPinned() { table_.pins_.fetch_sub(1); }
    RowsPinned(const RowsPinned&) = delete;
    RowsPinned& operator=(const RowsPinned&) = delete;

private:
    const ProxyTable& table_;
};

} // namespace pv::proxylist
