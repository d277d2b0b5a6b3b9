#pragma once

#include "proxylist/proxy_table.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace pv::cli {

// The least time between two looks at a run's ended rows, however fast they end: each look
// reads every row still under way among those that changed.
inline constexpr std::chrono::milliseconds kLeastLookInterval{10};

// Finds the rows whose checks have ended, each once, by the table's changes rather than by
// scanning every row.
//
// It is the table's view: it takes the table's changes, and so must be the only one.
class EndedRows {
public:
    explicit EndedRows(proxylist::ProxyTable& table);
    ~EndedRows();
    EndedRows(const EndedRows&) = delete;
    EndedRows& operator=(const EndedRows&) = delete;

    // Waits until some row changes, or at most `limit`.
    void WaitForChanges(std::chrono::milliseconds limit);
    // The rows whose checks ended since the last call, with what they hold, in row order.
    std::vector<std::pair<int, proxylist::ProxyRow>> TakeEnded();
    // Rows the table had at the last TakeEnded.
    int RowCount() const { return static_cast<int>(taken_.size()); }

private:
    proxylist::ProxyTable& table_;
    std::vector<bool> taken_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool changes_ = false;
};

} // namespace pv::cli
