#pragma once

#include "proxylist/row_order.h"
#include "toolkit/toolkit.h"

#include <QTableView>
#include <functional>
#include <vector>

namespace pv::shell::qt {

class ProxyTableModel;

// The proxy list as the user works with it: a click on a column's name sorts by it and a
// second reverses; rows are selected, Delete removes them and Ctrl+C copies them; the
// context menu holds the handlers' choices and commands. Rows reach the handlers as rows of
// the proxy table, whatever order the list shows them in.
class ProxyListView final : public QTableView {
    Q_OBJECT

public:
    // The window's commands the menu offers beside the handlers'.
    struct WindowCommands {
        std::function<bool()> filterShown;
        std::function<void()> toggleFilter;
        std::function<void()> restoreDefaults;
        // While it holds, commands that move or check rows are not offered.
        std::function<bool()> runGoing;
    };

    ProxyListView(ProxyTableModel& model, const toolkit::WindowHandlers& handlers,
                  WindowCommands commands, QWidget* parent);

    // The selected rows, as table rows in list order.
    std::vector<int> SelectedTableRows() const;
    // Sorts as a click on `column`'s name does: by it, or reversed when it sorts by it already.
    void ClickColumn(int column);
    // Shows the rows by `sort` and the model's filter.
    void SetSort(proxylist::RowSort sort);
    // Copies the selected rows to the clipboard, as the export writes every row.
    void CopySelection();
    // Removes the selected rows, through the handler.
    void RemoveSelection();

    // The columns at the widths the list opens with.
    void SetDefaultColumnWidths();

    // Names each menu group's current choice where the columns are named.
    void ShowMenuChoices();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowMenu(const QPoint& position);

    ProxyTableModel& model_;
    const toolkit::WindowHandlers& handlers_;
    WindowCommands commands_;
};

} // namespace pv::shell::qt
