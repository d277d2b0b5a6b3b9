#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <array>

namespace pv::proxylist {
class ProxyTable;
}

namespace pv::shell::qt {

// The list view's model over the proxy table. The view sees the rows as they were at the
// last ApplyChanges, which takes the table's changes in one batch: appended rows, rows whose
// results changed, and the row last asked to be scrolled into sight. Cell texts are read
// from the table when the view paints them. UI thread.
class ProxyTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    // The role that gives a row's state image index (-1 for none) in column 0.
    static constexpr int kStateImageRole = Qt::UserRole + 1;

    explicit ProxyTableModel(proxylist::ProxyTable& table, QObject* parent = nullptr);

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

    const std::array<QPixmap, 4>& StateImages() const { return images_; }
    // What the column names show when the pointer rests on them.
    void SetHeaderToolTip(QString text);

private:
    proxylist::ProxyTable& table_;
    int shownRows_ = 0;
    std::array<QPixmap, 4> images_;
    std::array<QString, 5> captions_;
    QString headerToolTip_;
};

} // namespace pv::shell::qt
