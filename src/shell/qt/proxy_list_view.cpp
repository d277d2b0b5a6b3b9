/*
 * Lets the user sort, select, copy, remove and act on proxy rows in a table view over
 * ProxyTableModel. The view never sorts by itself: a header click goes through ClickColumn to
 * SetSort, which passes the new RowSort to the model together with the model's current filter. Any
 * selection handed to a handler is first turned from view rows into table rows through the model's
 * TableRow, so handlers see table rows whatever sort or filter is shown. The context menu is built
 * anew from the handlers on each request, and picking a menu choice refreshes the header tool tip
 * through ShowMenuChoices.
 */
#include "shell/qt/proxy_list_view.h"

#include "shell/qt/banded_paint_style.h"
#include "shell/qt/proxy_table_model.h"
#include "shell/qt/qt_text.h"
#include "shell/qt/state_images.h"
#include "shell/qt/window_language.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>

namespace pv::shell::qt {

namespace {

// The five columns at the widths the list opens with, then what checks learned.
constexpr std::array kColumnWidths{72, 120, 50, 62, 96, 64, 110, 76, 56};
// Ties the width table to the column count, so a sort column added without a width fails to
// compile.
static_assert(kColumnWidths.size() == proxylist::kSortColumnCount);

} // namespace

ProxyListView::ProxyListView(ProxyTableModel& model, const toolkit::WindowHandlers& handlers,
                             WindowCommands commands, QWidget* parent)
    : QTableView(parent)
    , model_(model)
    , handlers_(handlers)
    , commands_(std::move(commands)) {
    setModel(&model);
    setShowGrid(true);
    setSortingEnabled(false); // the model sorts, on the header's clicks below
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list is one tab stop among the others: Tab leaves it instead of walking its cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setIconSize(QSize(kStateImageSize, kStateImageSize));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are tall enough for both the state image and a line of text, each with 4 px to spare;
    // for example a 16 px image and an 18 px font height give 22 px rows.
    verticalHeader()->setDefaultSectionSize(
        std::max(kStateImageSize + 4, fontMetrics().height() + 4));
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No indicator at first: ClickColumn reads a shown indicator as "a clicked sort is in effect",
    // which is what lets a second click reverse the order.
    header->setSortIndicatorShown(false);
    SetDefaultColumnWidths();
    connect(header, &QHeaderView::sectionClicked, this, &ProxyListView::ClickColumn);
    // The list follows a run, so its scroll bar is repainted several times a second. Filling
    // its own background makes it opaque to the repaint, which then leaves the frame and group
    // box below it alone; and the tall vertical bar is drawn in bands (see BandedPaintStyle).
    for (QScrollBar* scrollBar : {verticalScrollBar(), horizontalScrollBar()}) {
        scrollBar->setAutoFillBackground(true);
    }
    auto* scrollBarStyle = new BandedPaintStyle();
    // Parented to the view so that the style lives as long as the scroll bar that draws with it.
    scrollBarStyle->setParent(this);
    verticalScrollBar()->setStyle(scrollBarStyle);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ProxyListView::ShowMenu);
    // Fills the header tool tip with the current choices before the menu is ever opened.
    ShowMenuChoices();
}

void ProxyListView::SetDefaultColumnWidths() {
    // The classic widths, or what a column's name needs in the window's language.
    for (std::size_t column = 0; column < kColumnWidths.size(); ++column) {
        const int logical = static_cast<int>(column);
        // For example, a column whose caption needs 140 px in the window's language gets 140
        // instead of 120; a narrower caption keeps the table width.
        horizontalHeader()->resizeSection(
            logical, std::max(kColumnWidths[column], horizontalHeader()->sectionSizeHint(logical)));
    }
}

// Maps each selected view row to its table row and drops any that map to -1. The result is sorted
// ascending, so it comes out in table order rather than view order: if view rows 0 and 1 show
// table rows 7 and 3, the result is {3, 7}.
std::vector<int> ProxyListView::SelectedTableRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (const int row = model_.TableRow(index.row()); row >= 0) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Sections outside the sortable columns are ignored.
void ProxyListView::ClickColumn(int column) {
    if (column < 0 || column >= proxylist::kSortColumnCount) {
        return;
    }
    proxylist::RowSort sort{static_cast<proxylist::SortColumn>(column), false};
    const proxylist::RowSort& current = model_.Sort();
    // The order reverses only on a repeat click on the same column while a clicked sort is shown.
    // For example, clicking the delay column gives ascending, a second click gives descending, and
    // a third gives ascending again; clicking another column starts that column ascending.
    if (horizontalHeader()->isSortIndicatorShown() && current.column == sort.column) {
        sort.descending = !current.descending;
    }
    SetSort(sort);
    // Clicked: sorted by the number column too, which is the list's own order.
    horizontalHeader()->setSortIndicatorShown(true);
}

void ProxyListView::SetSort(proxylist::RowSort sort) {
    // Keeps the model's filter; the model rebuilds its row order from both.
    model_.SetSortAndFilter(sort, model_.Filter());
    QHeaderView* header = horizontalHeader();
    // The default RowSort is the list's own order, which carries no indicator. ClickColumn shows
    // the indicator again afterwards, so a click that lands on this order can still be reversed by
    // the next click.
    const bool listOrder = sort == proxylist::RowSort{};
    header->setSortIndicatorShown(!listOrder);
    header->setSortIndicator(static_cast<int>(sort.column),
                             sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void ProxyListView::CopySelection() {
    const std::vector<int> rows = SelectedTableRows();
    // Nothing happens on an empty selection or when no copy handler is set; the clipboard is left
    // as it was.
    if (rows.empty() || !handlers_.copyRows) {
        return;
    }
    // The handler returns code page 936 bytes, which are converted to a QString for the clipboard.
    QGuiApplication::clipboard()->setText(ToQString(handlers_.copyRows(rows)));
}

void ProxyListView::RemoveSelection() {
    const std::vector<int> rows = SelectedTableRows();
    if (rows.empty() || !handlers_.removeRows) {
        return;
    }
    // The top selected view row is taken before the handler runs, because removal renumbers the
    // view's rows.
    int firstShown = model_.rowCount();
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        firstShown = std::min(firstShown, index.row());
    }
    // A copy: the handler serves messages while it runs.
    const auto remove = handlers_.removeRows;
    remove(rows);
    // The row after the removed ones takes the selection, so that Delete can go on.
    if (const int count = model_.rowCount(); count > 0) {
        // Selects by the model's count as it stands once the handler returns. For example, if view
        // rows 3–5 of 10 are removed, row 3 (formerly row 6) is selected. When the last rows go,
        // the selection clamps to the new last row; when no rows remain, nothing is selected.
        selectRow(std::min(firstShown, count - 1));
    }
}

void ProxyListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    // Delete is accepted both as the platform's Delete sequence and as the plain Delete key.
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete) {
        RemoveSelection();
        return;
    }
    // All other keys keep the table's own navigation and selection behaviour.
    QTableView::keyPressEvent(event);
}

void ProxyListView::ShowMenu(const QPoint& position) {
    const WindowLanguage& language = model_.Language();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ListMenu"));
    // The menu deletes itself once closed, so each request builds a fresh menu without piling up
    // old ones.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool running = commands_.runGoing && commands_.runGoing();
    for (const toolkit::ListMenu& choices : handlers_.listMenus) {
        QMenu* group = menu->addMenu(language.Shown(choices.title));
        // Owned by its submenu. It makes the group's choices mutually exclusive, so only one is
        // checked at a time.
        auto* exclusive = new QActionGroup(group);
        for (const toolkit::ListMenuChoice& choice : choices.choices) {
            QAction* action = group->addAction(language.Shown(choice.text));
            action->setCheckable(true);
            action->setChecked(choice.current && choice.current());
            exclusive->addAction(action);
            // The choose handler is captured by value. After it runs, the header tool tip is
            // rebuilt to name the new current choice.
            connect(action, &QAction::triggered, this, [this, choose = choice.choose] {
                if (choose) {
                    choose();
                }
                ShowMenuChoices();
            });
        }
    }
    if (commands_.toggleFilter) {
        QAction* filter = menu->addAction(QCoreApplication::translate("Window", "Filter rows"));
        filter->setObjectName(QStringLiteral("FilterAction"));
        filter->setCheckable(true);
        filter->setChecked(commands_.filterShown && commands_.filterShown());
        filter->setShortcut(QKeySequence::Find);
        connect(filter, &QAction::triggered, this, [toggle = commands_.toggleFilter] { toggle(); });
    }
    menu->addSeparator();
    for (const toolkit::ListMenuAction& command : handlers_.listActions) {
        QAction* action = menu->addAction(language.Shown(command.text));
        switch (command.rows) {
        case toolkit::ListRows::kNone:
            connect(action, &QAction::triggered, this, [run = command.run] {
                if (run) {
                    run();
                }
            });
            break;
        case toolkit::ListRows::kSelected:
            // Only commands on selected rows are disabled, either during a run or when nothing is
            // selected. Commands on no rows or on the shown rows stay enabled.
            action->setEnabled(!running && selectionModel()->hasSelection());
            connect(action, &QAction::triggered, this, [this, run = command.runOnRows] {
                if (run) {
                    run(SelectedTableRows());
                }
            });
            break;
        case toolkit::ListRows::kShown:
            connect(action, &QAction::triggered, this, [this, run = command.runOnRows] {
                if (run) {
                    // Passes every row the view shows, in view order, so a filter limits what the
                    // command gets.
                    run(model_.ShownTableRows());
                }
            });
            break;
        }
    }
    if (commands_.restoreDefaults) {
        menu->addSeparator();
        QAction* restore =
            menu->addAction(QCoreApplication::translate("Window", "Restore defaults"));
        restore->setObjectName(QStringLiteral("RestoreDefaultsAction"));
        connect(restore, &QAction::triggered, this,
                [restoreDefaults = commands_.restoreDefaults] { restoreDefaults(); });
    }
    // Not exec: the menu must not hold the UI thread in a loop of its own, where the
    // toolkit's calls from other threads would wait on it.
    menu->popup(viewport()->mapToGlobal(position));
}

// For each menu group, takes the first choice whose current() holds; a group with no current
// choice adds no line. The lines are joined with newlines, and an empty result leaves the header
// without a tool tip.
void ProxyListView::ShowMenuChoices() {
    const WindowLanguage& language = model_.Language();
    QStringList lines;
    for (const toolkit::ListMenu& group : handlers_.listMenus) {
        for (const toolkit::ListMenuChoice& choice : group.choices) {
            if (choice.current && choice.current()) {
                lines << language.Shown(group.title) + QStringLiteral(": ") +
                             language.Shown(choice.text);
                break;
            }
        }
    }
    model_.SetHeaderToolTip(lines.join(QLatin1Char('\n')));
}

} // namespace pv::shell::qt
