#pragma once

#include "proxylist/row_order.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <array>
#include <optional>
#include <vector>

namespace pv::proxylist {
class ProxyTable;
}

namespace pv::shell::qt {

class WindowLanguage;

// The list view's model over the proxy table. The view sees the rows as they were at the
// last ApplyChanges, which takes the table's changes in one batch: appended rows, rows whose
// results changed, and the row last asked to be scrolled into sight. Cell texts are read
// from the table when the view paints them. UI thread.
//
// Beside the table's five columns it shows what checks learned: protocol, exit address,
// anonymity and country. The user may sort the rows and filter them: the model then shows
// table rows in an order of its own, made when the sort or filter is set and when Reorder is
// called (at the end of a run), so that rows keep their places while checks write into them.
// Rows appended meanwhile follow at the end, if the filter lets them through.
class ProxyTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    // The role that gives a row's state image index (-1 for none) in column 0.
    static constexpr int kStateImageRole = Qt::UserRole + 1;

    ProxyTableModel(proxylist::ProxyTable& table, const WindowLanguage& language,
                    QObject* parent = nullptr);

    // The language its texts are shown in, and the window's.
    const WindowLanguage& Language() const { return language_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    struct AppliedChanges {
        int scrollToRow = -1;        // -1 when none was asked for
        bool lastRowChanged = false; // rows were appended, or the last one changed
    };
    // Brings the view up to date with the table.
    AppliedChanges ApplyChanges();

    // The table row that a row of the view shows, or -1.
    int TableRow(int viewRow) const;
    // The number of the list's last row, the largest, as its cell shows it; shown or not.
    QString LargestNumberText() const;
    // The view's rows as table rows, in the view's order.
    std::vector<int> ShownTableRows() const;

    const proxylist::RowSort& Sort() const { return sort_; }
    const proxylist::RowFilter& Filter() const { return filter_; }
    // Orders and filters the rows anew; the list's own order and no filter show every row as
    // the table holds them.
    void SetSortAndFilter(proxylist::RowSort sort, proxylist::RowFilter filter);
    // Sorts and filters again by the current settings, if any are set.
    void Reorder();

    const std::array<QPixmap, 4>& StateImages() const { return images_; }
    // What the column names show when the pointer rests on them.
    void SetHeaderToolTip(QString text);

private:
    QVariant LearnedText(int tableRow, int column) const;
    AppliedChanges ApplyOrderedChanges();
    void ApplyOrder();

    proxylist::ProxyTable& table_;
    const WindowLanguage& language_;
    int shownRows_ = 0;
    // The table rows shown, in order, while a sort or filter is set; the table's own rows
    // otherwise.
    std::optional<std::vector<int>> order_;
    // Table rows up to here were taken into the order; later ones were appended since.
    int orderedTableRows_ = 0;
    proxylist::RowSort sort_;
    proxylist::RowFilter filter_;
    std::array<QPixmap, 4> images_;
    std::array<QString, proxylist::kSortColumnCount> captions_;
    QString headerToolTip_;
};

} // namespace pv::shell::qt
