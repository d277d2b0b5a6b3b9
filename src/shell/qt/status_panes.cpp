/*
 * Lays out the status bar's panes as labels placed by hand and refits them when their texts or the
 * bar's width change. The constructor places the panes left to right at the layout's widths, with
 * the count pane hidden after them. SetTexts and SetShownCount change texts and then call Fit,
 * which measures each visible pane at falling font sizes until PaneWidths yields widths, then
 * re-places the panes.
 */
#include "shell/qt/status_panes.h"

#include "shell/qt/pane_widths.h"
#include "shell/qt/window_language.h"
#include "shell/window_layout.h"

#include <QCoreApplication>
#include <optional>

namespace pv::shell::qt {

namespace {

// The width of the pane that says how many rows a filter shows, where there is room.
constexpr int kShownPaneWidth = 110;

QLabel* MakePane(const QString& text, const QString& name, QRect place, QWidget* bar) {
    auto* pane = new QLabel(text, bar);
    pane->setObjectName(name);
    pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pane->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pane->setGeometry(place);
    pane->setIndent(2);
    return pane;
}

} // namespace

StatusPanes::StatusPanes(const WindowLanguage& language, int height, int fontPixelSize,
                         int smallestPixelSize, QWidget* parent)
    : QWidget(parent)
    , fontPixelSize_(fontPixelSize)
    , smallestPixelSize_(smallestPixelSize) {
    int left = 0;
    const std::vector<StatusPaneLayout> panes = MainWindowStatusPanes();
    // Stops at the shorter of the layout's pane list and the four slots.
    for (std::size_t i = 0; i < panes.size() && i < panes_.size(); ++i) {
        panes_[i] = MakePane(language.Shown(panes[i].text), QStringLiteral("pane%1").arg(i),
                             QRect(left, 0, panes[i].width, height), this);
        left += panes[i].width;
        fixedWidths_.push_back(panes[i].width);
    }
    // Placed right after the last fixed pane, then hidden until a filter reports a count.
    shownPane_ =
        MakePane({}, QStringLiteral("paneShown"), QRect(left, 0, kShownPaneWidth, height), this);
    shownPane_->hide();
}

QLabel* StatusPanes::Pane(int pane) const {
    return pane >= 0 && pane < static_cast<int>(panes_.size())
               ? panes_[static_cast<std::size_t>(pane)]
               : nullptr;
}

void StatusPanes::SetTexts(const std::vector<std::pair<int, QString>>& texts) {
    for (const auto& [pane, text] : texts) {
        if (QLabel* label = Pane(pane)) {
            label->setText(text);
        }
    }
    // An empty batch changes no text, so the refit is skipped.
    if (!texts.empty()) {
        Fit();
    }
}

void StatusPanes::SetShownCount(int rows) {
    shownPane_->setVisible(rows >= 0);
    if (rows >= 0) {
        shownPane_->setText(QCoreApplication::translate("Window", "%1 shown").arg(rows));
    }
    Fit();
}

void StatusPanes::Fit() {
    std::vector<QLabel*> panes(panes_.begin(), panes_.end());
    std::vector<int> fixed = fixedWidths_;
    if (!shownPane_->isHidden()) {
        panes.push_back(shownPane_);
        fixed.push_back(kShownPaneWidth);
    }
    // At the window's font size while the texts fit the bar; a size smaller at a time when
    // they do not, down to the smallest that still reads well.
    std::optional<std::vector<int>> widths;
    // Example: with 12 as the window's size and 9 the smallest, sizes 12, 11, 10 and 9 are tried
    // in turn, stopping at the first for which PaneWidths gives widths.
    for (int pixels = fontPixelSize_; pixels >= smallestPixelSize_ && !widths; --pixels) {
        QFont font = this->font();
        font.setPixelSize(pixels);
        std::vector<int> needed;
        for (QLabel* pane : panes) {
            // The font is set before measuring because each label's sizeHint depends on it.
            pane->setFont(font);
            needed.push_back(pane->sizeHint().width());
        }
        widths = PaneWidths(fixed, needed, width());
    }
    if (!widths) {
        return; // the texts stay as the smallest size left them
    }
    int left = 0;
    // Panes sit edge to edge from the left, each keeping its own height.
    for (std::size_t i = 0; i < panes.size(); ++i) {
        panes[i]->setGeometry(left, 0, (*widths)[i], panes[i]->height());
        left += (*widths)[i];
    }
}

} // namespace pv::shell::qt
