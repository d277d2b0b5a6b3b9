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

class ProxyTableModel;

// What the window's title ends with.
inline constexpr std::string_view kCommunityGroupNumber = "100000";

// The client area the window's outer size of 465x503 leaves inside a fixed single frame:
// the status bar, docked at the bottom, spans it from 0,455 to 459,475.
inline constexpr int kClientWidth = 459;
inline constexpr int kClientHeight = 475;
inline constexpr int kFontPixelSize = 12;
// The smallest font size the status bar steps down to when long counts would not fit.
inline constexpr int kSmallestPaneFontPixelSize = 9;

// The program's one window with every control of window_layout.h, each named by its
// objectName and placed at its fixed position. Clicks run the handlers given; closing the
// window runs the destroying handler once and then emits Closed.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    MainWindow(ProxyTableModel& model, toolkit::WindowHandlers handlers);

    // A control by its name, or null.
    QWidget* Control(std::string_view name) const;
    QTableView* ProxyListView() const { return listView_; }
    QLabel* Pane(int pane) const;

    // Sets status panes' texts (pane, text); the panes then share the bar, once, so that no
    // text is cut.
    void SetPaneTexts(const std::vector<std::pair<int, QString>>& texts);
    // Widens the list's number column, never narrows it, so that the largest row number
    // shows whole. Call after rows were added.
    void FitNumberColumn();

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* MakeControl(const ControlLayout& layout, QWidget* parent);
    QTableView* MakeProxyList(ProxyTableModel& model, QWidget* parent);
    QWidget* MakeStatusBar(const ControlLayout& layout);
    // The proxy list's context menu, at `position` in the list's viewport.
    void ShowListMenu(const QPoint& position);
    // Names the list menu's current choice where the columns are named.
    void ShowListMenuChoice();
    void Click(std::string_view name);
    void FitPanes();

    toolkit::WindowHandlers handlers_;
    std::map<std::string, QWidget*, std::less<>> controls_;
    QTableView* listView_ = nullptr;
    ProxyTableModel* model_ = nullptr;
    std::array<QLabel*, 4> panes_{};
    std::vector<int> paneFixedWidths_;
    int statusBarWidth_ = 0;
    bool closing_ = false;
};

} // namespace pv::shell::qt
