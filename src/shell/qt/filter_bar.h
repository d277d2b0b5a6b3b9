#pragma once

#include "proxylist/row_order.h"

#include <QWidget>

class QComboBox;
class QLineEdit;

namespace pv::shell::qt {

// The bar above the proxy list that says which rows it shows: a text found in host, port or
// user, the state, the protocol, the anonymity and the country. Every change is told at once.
class FilterBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 24;

    explicit FilterBar(QWidget* parent);

    proxylist::RowFilter Filter() const;
    // Shows `filter` without telling of it.
    void SetFilter(const proxylist::RowFilter& filter);

signals:
    void FilterChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* text_;
    QComboBox* state_;
    QComboBox* protocol_;
    QComboBox* anonymity_;
    QLineEdit* country_;
};

} // namespace pv::shell::qt
