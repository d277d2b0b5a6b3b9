#pragma once

#include "shell/window_layout.h"
#include "toolkit/toolkit.h"

#include <QLabel>
#include <QWidget>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTableView;

namespace pv::shell::qt {

class FilterBar;
class StatusPanes;
class ProxyListView;
class ProxyTableModel;

// What the window's title ends with.
inline constexpr std::string_view kCommunityGroupNumber = "100000";

// The client area the window's outer size of 465x503 leaves inside a single frame when it
// opens: the status bar, docked at the bottom, spans it from 0,455 to 459,475. The window
// may grow from there.
inline constexpr int kClientWidth = kFirstClientWidth;
inline constexpr int kClientHeight = kFirstClientHeight;
inline constexpr int kFontPixelSize = 12;
// The smallest font size the status bar steps down to when long counts would not fit.
inline constexpr int kSmallestPaneFontPixelSize = 9;

// The program's one window with every control of window_layout.h, each named by its
// objectName and placed where the layout puts it for the window's size. Clicks run the
// handlers given; closing the window runs the destroying handler once and then emits
// Closed. Above the list, a filter bar comes and goes (Ctrl+F); while it filters, the status
// bar says how many rows are shown. Files dropped on the window and lists pasted into it
// (Ctrl+V) go to the handlers.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    MainWindow(ProxyTableModel& model, toolkit::WindowHandlers handlers);

    // A control by its name, or null.
    QWidget* Control(std::string_view name) const;
    QTableView* ProxyListView() const;
    class ProxyListView* List() const {
        return listView_;
    }
    FilterBar* Filters() const { return filterBar_; }
    QLabel* Pane(int pane) const;
    // The pane that says how many rows a filter shows; hidden while none filters.
    QLabel* ShownPane() const;

    bool FilterShown() const;
    void SetFilterShown(bool shown);
    // Pastes the clipboard's text into the list, through the handler.
    void PasteList();
    // Called by the toolkit when a run has ended: a sorted or filtered list orders anew.
    void OnRunEnded();
    // Moves the window to the middle of the screen, by its outer frame.
    void CentreOnScreen();
    // Everything the user can set in the window goes back to how it was at first: the edit
    // boxes and the check box, the menus' choices, the columns, sort and filter, the size.
    void RestoreDefaults();

    // The controls as the window opened with them, at its first size.
    const std::vector<ControlLayout>& FirstLayouts() const { return layouts_; }
    // Each list menu group's title with its current choice; and choosing by such a map
    // (unknown titles and choices are passed over).
    std::map<std::string, std::string> MenuChoices() const;
    void ChooseInMenus(const std::map<std::string, std::string>& choices);

    // Sets status panes' texts (pane, text); the panes then share the bar, once, so that no
    // text is cut.
    void SetPaneTexts(const std::vector<std::pair<int, QString>>& texts);
    // Widens the list's number column, never narrows it, so that the largest row number
    // shows whole. Call after rows were added.
    void FitNumberColumn();

signals:
    void Closed();
    // The user chose "Restore defaults" in the list's menu.
    void RestoreDefaultsChosen();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* MakeControl(const ControlLayout& layout, QWidget* parent);
    static void FitCaption(QLabel& label);
    QWidget* MakeProxyList(ProxyTableModel& model, QWidget* parent);
    QWidget* MakeStatusBar(const ControlLayout& layout);
    void Click(std::string_view name);
    // Places every control for the window's size and the filter bar.
    void LayOut();
    void ApplyFilter();
    void ShowShownCount();
    bool RunGoing() const;

    toolkit::WindowHandlers handlers_;
    std::vector<ControlLayout> layouts_;
    std::map<std::string, std::string> defaultMenuChoices_;
    std::map<std::string, QWidget*, std::less<>> controls_;
    class ProxyListView* listView_ = nullptr;
    FilterBar* filterBar_ = nullptr;
    ProxyTableModel* model_ = nullptr;
    StatusPanes* statusPanes_ = nullptr;
    bool closing_ = false;
};

} // namespace pv::shell::qt
