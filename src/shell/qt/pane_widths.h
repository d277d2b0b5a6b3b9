#pragma once

#include <optional>
#include <vector>

namespace pv::shell::qt {

// The widths of the status bar's panes, left to right, for texts that need `needed` pixels
// each. While every text fits its pane's fixed width and the panes fit the bar, the fixed
// widths. Otherwise each pane
// gets what its text needs, and what is left of the bar's width is shared in proportion to
// the fixed widths, so the panes keep their order and, as far as their texts allow, their
// proportions. Nothing when the texts need more than the bar.
std::optional<std::vector<int>> PaneWidths(const std::vector<int>& fixed,
                                           const std::vector<int>& needed, int barWidth);

} // namespace pv::shell::qt
