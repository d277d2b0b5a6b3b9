#include "shell/qt/proxy_table_model.h"

#include "http/request_failure.h"
#include "proxylist/proxy_table.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/state_images.h"
#include "text/program_texts.h"

#include <algorithm>

namespace pv::shell::qt {

ProxyTableModel::ProxyTableModel(proxylist::ProxyTable& table, QObject* parent)
    : QAbstractTableModel(parent)
    , table_(table)
    , images_(DrawStateImages()) {
    const text::ProgramTexts& t = text::Texts();
    captions_ = {ToQString(t.columnState), ToQString(t.columnHost), ToQString(t.columnPort),
                 ToQString(t.columnDelay), ToQString(t.columnStatus)};
}

int ProxyTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int ProxyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : proxylist::kColumnCount;
}

QVariant ProxyTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows_) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return ToQString(table_.GetCellText(index.row(), index.column()));
    case Qt::DecorationRole:
        if (index.column() == proxylist::kNumberColumn) {
            const int image = table_.GetStateImage(index.row());
            if (image >= 0 && image < static_cast<int>(images_.size())) {
                return images_[static_cast<std::size_t>(image)];
            }
        }
        return {};
    case kStateImageRole:
        return index.column() == proxylist::kNumberColumn ? table_.GetStateImage(index.row())
                                                          : QVariant();
    case Qt::ToolTipRole: {
        // What the check learned of the proxy, over the whole row; why it failed, beside the
        // status it gave.
        const std::optional<proxylist::ProxyRow> row = table_.ReadRow(index.row());
        if (!row) {
            return {};
        }
        std::string tip = row->reveal ? proxylist::RevealLines(*row->reveal) : std::string();
        if (index.column() == proxylist::kStatusColumn) {
            const std::string why = http::FailureText(row->failure);
            tip = why.empty() ? tip : tip.empty() ? why : why + "\n" + tip;
        }
        return tip.empty() ? QVariant() : QVariant(ToQString(tip));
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
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

ProxyTableModel::AppliedChanges ProxyTableModel::ApplyChanges() {
    const proxylist::TableChanges changes = table_.TakeChanges();
    const int oldRows = shownRows_;
    if (changes.rowCount > shownRows_) {
        beginInsertRows({}, shownRows_, changes.rowCount - 1);
        shownRows_ = changes.rowCount;
        endInsertRows();
    }
    const int last = std::min(changes.lastChangedRow, oldRows - 1);
    if (changes.firstChangedRow <= last) {
        emit dataChanged(index(changes.firstChangedRow, 0),
                         index(last, proxylist::kColumnCount - 1));
    }
    AppliedChanges applied;
    applied.lastRowChanged =
        shownRows_ > oldRows || (changes.firstChangedRow <= last && last == shownRows_ - 1);
    if (changes.ensureVisibleRow && *changes.ensureVisibleRow < shownRows_) {
        applied.scrollToRow = *changes.ensureVisibleRow;
    }
    return applied;
}

} // namespace pv::shell::qt
