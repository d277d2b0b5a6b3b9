/*
 * Keeps one text and one changed flag for each status pane, all under a single mutex, so any
 * thread can write while the window collects. Set marks a pane as changed, and TakeChanged returns
 * each marked pane with its current text and clears the mark, so several writes between two takes
 * produce one entry.
 */
#include "shell/pane_store.h"

namespace pv::shell {

PaneStore::PaneStore(const std::vector<StatusPaneLayout>& panes)
    : changed_(panes.size(), false) {
    for (const StatusPaneLayout& pane : panes) {
        texts_.push_back(pane.text);
    }
}

bool PaneStore::Set(int pane, std::string_view text) {
    std::lock_guard lock(mutex_);
    // Rejects negative indexes and indexes past the last pane.
    if (pane < 0 || pane >= static_cast<int>(texts_.size())) {
        return false;
    }
    texts_[static_cast<std::size_t>(pane)] = text;
    changed_[static_cast<std::size_t>(pane)] = true;
    return true;
}

std::string PaneStore::Get(int pane) const {
    std::lock_guard lock(mutex_);
    return pane >= 0 && pane < static_cast<int>(texts_.size())
               ? texts_[static_cast<std::size_t>(pane)]
               : std::string();
}

std::vector<std::pair<int, std::string>> PaneStore::TakeChanged() {
    std::vector<std::pair<int, std::string>> changed;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (changed_[i]) {
            changed_[i] = false;
            changed.emplace_back(static_cast<int>(i), texts_[i]);
        }
    }
    return changed;
}

} // namespace pv::shell
