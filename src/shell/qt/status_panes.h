#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <utility>
#include <vector>

namespace pv::shell::qt {

class WindowLanguage;

// The status bar's four panes, at the widths the window opens with, and a fifth that says
// how many rows a filter shows, only while one does. When the texts do not fit, the panes
// share the bar by what their texts need, a font size smaller at a time if they must.
class StatusPanes final : public QWidget {
    Q_OBJECT

public:
    // `fontPixelSize`: the window's; `smallestPixelSize`: the smallest the texts step down to.
    StatusPanes(const WindowLanguage& language, int height, int fontPixelSize,
                int smallestPixelSize, QWidget* parent);

    QLabel* Pane(int pane) const;
    QLabel* ShownPane() const { return shownPane_; }

    void SetTexts(const std::vector<std::pair<int, QString>>& texts);
    // Shows the count of rows a filter shows; a negative count hides the pane.
    void SetShownCount(int rows);
    // The bar's width changed: the panes share it anew.
    void Fit();

private:
    std::array<QLabel*, 4> panes_{};
    QLabel* shownPane_ = nullptr;
    std::vector<int> fixedWidths_;
    int fontPixelSize_;
    int smallestPixelSize_;
};

} // namespace pv::shell::qt
