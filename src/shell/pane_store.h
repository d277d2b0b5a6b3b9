#pragma once

#include "shell/window_layout.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv::shell {

// The texts of the status bar's panes. A run writes them thousands of times a second from
// its workers, so any thread writes at once under a short mutex, never waiting for the UI
// thread; the window takes the panes changed since it last looked when it redraws.
class PaneStore {
public:
    // The panes as they are when the window opens.
    explicit PaneStore(const std::vector<StatusPaneLayout>& panes);

    // False, and nothing changes, for a pane that does not exist.
    bool Set(int pane, std::string_view text);
    std::string Get(int pane) const; // empty for a pane that does not exist
    // The panes written since the last call, with their latest texts.
    std::vector<std::pair<int, std::string>> TakeChanged();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<bool> changed_;
};

} // namespace pv::shell
