/*
 * Serves the proxy table to Qt as a model: the table's own columns followed by what checks
 * learned, with cell texts, state images and tool tips read from the table whenever the view asks.
 * Without a sort or filter, view rows are table rows one for one. With either, order_ lists the
 * table rows shown, and orderedTableRows_ marks how much of the table that order covers.
 * ApplyChanges takes the table's batched changes and reports them to the view as inserts, resets
 * or repaints. SetSortAndFilter and Reorder rebuild the order through ApplyOrder.
 */
#include "shell/qt/proxy_table_model.h"

#include "http/request_failure.h"
#include "judge/anonymity.h"
#include "proxylist/proxy_table.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/state_images.h"
#include "shell/qt/window_language.h"
#include "text/program_texts.h"

#include <QCoreApplication>
#include <algorithm>

namespace pv::shell::qt {

ProxyTableModel::ProxyTableModel(proxylist::ProxyTable& table, const WindowLanguage& language,
                                 QObject* parent)
    : QAbstractTableModel(parent)
    , table_(table)
    , language_(language)
    , images_(DrawStateImages()) {
    // The table's five column names are program texts shown in the window's language; the four
    // learned columns come from Qt's translations under the "Window" context.
    const text::ProgramTexts& t = text::Texts();
    const WindowLanguage& l = language;
    captions_ = {l.Shown(t.columnState),
                 l.Shown(t.columnHost),
                 l.Shown(t.columnPort),
                 l.Shown(t.columnDelay),
                 l.Shown(t.columnStatus),
                 QCoreApplication::translate("Window", "Protocol"),
                 QCoreApplication::translate("Window", "Exit address"),
                 QCoreApplication::translate("Window", "Anonymity"),
                 QCoreApplication::translate("Window", "Country")};
}

int ProxyTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root index has rows, and no item has children.
    return parent.isValid() ? 0 : shownRows_;
}

int ProxyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : proxylist::kSortColumnCount;
}

// Returns -1 outside the shown rows. For example, with order_ {7, 3, 9}, view row 1 gives table
// row 3 and view row 3 gives -1; with no order_, view row n is table row n.
int ProxyTableModel::TableRow(int viewRow) const {
    if (viewRow < 0 || viewRow >= shownRows_) {
        return -1;
    }
    return order_ ? (*order_)[static_cast<std::size_t>(viewRow)] : viewRow;
}

std::vector<int> ProxyTableModel::ShownTableRows() const {
    if (order_) {
        return *order_;
    }
    // With no order, the shown rows are 0 to shownRows_ - 1 in table order.
    std::vector<int> rows(static_cast<std::size_t>(shownRows_));
    for (int row = 0; row < shownRows_; ++row) {
        rows[static_cast<std::size_t>(row)] = row;
    }
    return rows;
}

// Reads the whole row once. A row that cannot be read gives an empty cell. Exit address, anonymity
// and country stay blank until a check has revealed them, while the protocol name is always shown,
// in upper case.
QVariant ProxyTableModel::LearnedText(int tableRow, int column) const {
    const std::optional<proxylist::ProxyRow> row = table_.ReadRow(tableRow);
    if (!row) {
        return {};
    }
    switch (static_cast<proxylist::SortColumn>(column)) {
    case proxylist::SortColumn::kProtocol:
        return QString::fromLatin1(proxylist::ProtocolName(row->protocol)).toUpper();
    case proxylist::SortColumn::kExitAddress:
        return row->reveal ? ToQString(row->reveal->exitAddress) : QString();
    case proxylist::SortColumn::kAnonymity:
        return row->reveal ? language_.Shown(judge::AnonymityName(row->reveal->anonymity))
                           : QString();
    case proxylist::SortColumn::kCountry:
        return row->reveal ? QString::fromLatin1(row->reveal->country) : QString();
    default:
        return {};
    }
}

QString ProxyTableModel::LargestNumberText() const {
    const int rows = table_.RowCount();
    // Takes the table's last row rather than the view's, so the text is the same whatever sort or
    // filter is shown; an empty table gives an empty string.
    return rows > 0 ? ToQString(table_.GetCellText(rows - 1, proxylist::kNumberColumn)) : QString();
}

QVariant ProxyTableModel::data(const QModelIndex& index, int role) const {
    // Invalid indexes and view rows outside the shown range yield nothing for every role.
    const int tableRow = index.isValid() ? TableRow(index.row()) : -1;
    if (tableRow < 0) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // Columns from kColumnCount on are the learned ones, which the table's GetCellText does
        // not hold.
        if (index.column() >= proxylist::kColumnCount) {
            return LearnedText(tableRow, index.column());
        }
        if (index.column() == proxylist::kStatusColumn) {
            // The status is data (the export writes it as it stands); the list shows it in
            // the window's language.
            return language_.Shown(table_.GetCellText(tableRow, index.column()));
        }
        return ToQString(table_.GetCellText(tableRow, index.column()));
    case Qt::DecorationRole:
        if (index.column() == proxylist::kNumberColumn) {
            const int image = table_.GetStateImage(tableRow);
            // Only indexes 0–3 map to one of the four drawn images; -1 or any other value shows no
            // icon.
            if (image >= 0 && image < static_cast<int>(images_.size())) {
                return images_[static_cast<std::size_t>(image)];
            }
        }
        return {};
    case kStateImageRole:
        // The raw index is given for the number column only, and -1 passes through unchanged.
        return index.column() == proxylist::kNumberColumn ? table_.GetStateImage(tableRow)
                                                          : QVariant();
    case Qt::ToolTipRole: {
        // What the check learned of the proxy, over the whole row; why it failed, beside the
        // status it gave.
        const std::optional<proxylist::ProxyRow> row = table_.ReadRow(tableRow);
        if (!row) {
            return {};
        }
        std::string tip = row->reveal ? proxylist::RevealLines(*row->reveal) : std::string();
        if (index.column() == proxylist::kStatusColumn) {
            const std::string why = http::FailureText(row->failure);
            // The failure text goes first, then the revealed lines on the following lines. Either
            // one alone stands alone; with neither, the status cell has no tool tip.
            tip = why.empty() ? tip : tip.empty() ? why : why + "\n" + tip;
        }
        return tip.empty() ? QVariant() : QVariant(language_.Shown(tip));
    }
    default:
        return {};
    }
}

QVariant ProxyTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(captions_.size())) {
        return captions_[static_cast<std::size_t>(section)];
    }
    // The same tool tip is shown over every column name, and only when ShowMenuChoices has set
    // some text.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && !headerToolTip_.isEmpty()) {
        return headerToolTip_;
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

void ProxyTableModel::SetHeaderToolTip(QString text) {
    headerToolTip_ = std::move(text);
}

Qt::ItemFlags ProxyTableModel::flags(const QModelIndex& index) const {
    // Cells can be selected but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// The filter is stored before ApplyOrder runs, which rebuilds the order from both values.
void ProxyTableModel::SetSortAndFilter(proxylist::RowSort sort, proxylist::RowFilter filter) {
    sort_ = sort;
    filter_ = std::move(filter);
    ApplyOrder();
}

void ProxyTableModel::Reorder() {
    if (order_) {
        // Without a sort or filter the view already follows the table row for row, so there is
        // nothing to rebuild.
        ApplyOrder();
    }
}

void ProxyTableModel::ApplyOrder() {
    // Rows the table has now, with the changes that brought them.
    table_.TakeChanges();
    // A full reset, because every view row may now show a different table row.
    beginResetModel();
    const bool sorted = sort_ != proxylist::RowSort{};
    // When neither sort nor filter applies, the order is dropped and the view shows the table as
    // it is.
    if (!sorted && !filter_.Active()) {
        order_.reset();
        shownRows_ = table_.RowCount();
    } else {
        std::optional<std::vector<int>> sortedRows;
        if (sorted) {
            sortedRows = proxylist::SortedRows(table_, sort_);
        }
        if (filter_.Active()) {
            // Filters either the sorted rows or, given nullptr, the table's own order.
            order_ = proxylist::FilteredRows(table_, sortedRows ? &*sortedRows : nullptr, filter_);
        } else {
            order_ = std::move(sortedRows);
        }
        shownRows_ = static_cast<int>(order_->size());
    }
    // Records how far the new order reaches, so that ApplyOrderedChanges can tell which rows were
    // appended afterwards.
    orderedTableRows_ = table_.RowCount();
    endResetModel();
}

ProxyTableModel::AppliedChanges ProxyTableModel::ApplyChanges() {
    if (order_) {
        return ApplyOrderedChanges();
    }
    const proxylist::TableChanges changes = table_.TakeChanges();
    // Removed rows shift every later table row, so only a reset keeps view rows correct. The reset
    // requests no scroll and reports the last row as changed.
    if (changes.rowsRemoved) {
        beginResetModel();
        shownRows_ = changes.rowCount;
        endResetModel();
        return AppliedChanges{-1, true};
    }
    const int oldRows = shownRows_;
    if (changes.rowCount > shownRows_) {
        // Appended rows are inserted at the end, from the old count up to the table's new count.
        beginInsertRows({}, shownRows_, changes.rowCount - 1);
        shownRows_ = changes.rowCount;
        endInsertRows();
    }
    // Only rows the view had before need a dataChanged; rows just inserted are already new to it.
    // For example, with 10 old rows, changes to rows 8–12 and 13 rows now, rows 10–12 are inserted
    // and rows 8–9 are repainted.
    const int last = std::min(changes.lastChangedRow, oldRows - 1);
    if (changes.firstChangedRow <= last) {
        emit dataChanged(index(changes.firstChangedRow, 0),
                         index(last, proxylist::kSortColumnCount - 1));
    }
    AppliedChanges applied;
    applied.lastRowChanged =
        shownRows_ > oldRows || (changes.firstChangedRow <= last && last == shownRows_ - 1);
    // A scroll target beyond the shown rows is dropped.
    if (changes.ensureVisibleRow && *changes.ensureVisibleRow < shownRows_) {
        applied.scrollToRow = *changes.ensureVisibleRow;
    }
    return applied;
}

ProxyTableModel::AppliedChanges ProxyTableModel::ApplyOrderedChanges() {
    const proxylist::TableChanges changes = table_.TakeChanges();
    if (changes.rowsRemoved) {
        // After removals, the whole order is rebuilt from the table rather than patched.
        ApplyOrder();
        return AppliedChanges{-1, true};
    }
    AppliedChanges applied;
    const int tableRowsBefore = orderedTableRows_;
    // Rows appended since the order was made follow it, as the filter lets them through.
    if (changes.rowCount > orderedTableRows_) {
        std::vector<int> added;
        // Visits only the rows appended since the order was made. Matching rows go at the end
        // whatever the sort, so rows already shown keep their places.
        table_.VisitRows(orderedTableRows_, changes.rowCount,
                         [&](int row, const proxylist::RowFields& fields) {
                             if (filter_.Matches(fields)) {
                                 added.push_back(row);
                             }
                         });
        // Coverage advances even when no row matched, so rows the filter rejected are not visited
        // again.
        orderedTableRows_ = changes.rowCount;
        if (!added.empty()) {
            beginInsertRows({}, shownRows_, shownRows_ + static_cast<int>(added.size()) - 1);
            order_->insert(order_->end(), added.begin(), added.end());
            shownRows_ = static_cast<int>(order_->size());
            endInsertRows();
        }
    }
    // The largest number is the list's last row's, shown or filtered out, wherever it stands.
    applied.lastRowChanged =
        changes.rowCount > tableRowsBefore || (changes.firstChangedRow <= changes.lastChangedRow &&
                                               changes.lastChangedRow >= changes.rowCount - 1);
    // Changed rows stand anywhere in the order: the view repaints what it shows. The rows
    // keep their places; the list follows no check's row.
    if (changes.firstChangedRow <= changes.lastChangedRow && shownRows_ > 0) {
        // The changed rows' places in the order are not looked up, so every shown row is
        // repainted.
        emit dataChanged(index(0, 0), index(shownRows_ - 1, proxylist::kSortColumnCount - 1));
    }
    return applied;
}

} // namespace pv::shell::qt
