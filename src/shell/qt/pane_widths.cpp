/*
 * Works out how wide each status bar pane should be: the fixed widths while they fit, otherwise
 * each pane's need plus a proportional share of what is left over.
 */
#include "shell/qt/pane_widths.h"

#include <numeric>

namespace pv::shell::qt {

std::optional<std::vector<int>> PaneWidths(const std::vector<int>& fixed,
                                           const std::vector<int>& needed, int barWidth) {
    if (fixed.size() != needed.size()) {
        return std::nullopt;
    }
    bool allFit = true;
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        allFit = allFit && needed[i] <= fixed[i];
    }
    const int neededTotal = std::accumulate(needed.begin(), needed.end(), 0);
    const int fixedTotal = std::accumulate(fixed.begin(), fixed.end(), 0);
    if (allFit && fixedTotal <= barWidth) {
        return fixed;
    }
    if (neededTotal > barWidth || fixedTotal <= 0) {
        return std::nullopt;
    }
    const int spare = barWidth - neededTotal;
    std::vector<int> widths(fixed.size());
    int given = 0;
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        // The last pane takes whatever is left, so pixels lost to rounding down are not lost. For
        // example, fixed 100,50, needed 120,30 and a bar of 200 give a spare of 50, shares of 33
        // and 17, and widths of 153 and 47.
        const int share = i + 1 == fixed.size() ? spare - given : spare * fixed[i] / fixedTotal;
        given += share;
        widths[i] = needed[i] + share;
    }
    return widths;
}

} // namespace pv::shell::qt
