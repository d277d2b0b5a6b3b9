#pragma once

#include "metrics/metric_values.h"
#include "metrics/metrics_text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace pv::serve {

// Lines appended to a file (or standard output, "-") by a thread of its own, so that whoever
// writes a line never waits for the disk. The file is opened again when it was moved or
// removed (logrotate), as seen by its inode every `lookEvery`, and at once when the count
// `reopenAsked` points to changes (SIGUSR1). A line that cannot be written (a full disk) or
// that finds too many waiting is dropped and counted.
class AccessLog {
public:
    struct Options {
        std::string path;
        std::chrono::milliseconds lookEvery{2000};
        // Asks for a reopen each time it grows; none: only the inode tells.
        const std::atomic<int>* reopenAsked = nullptr;
        std::size_t mostWaiting = 100000; // lines
    };

    explicit AccessLog(Options options);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    // Opens the file and starts writing; false, with why in `error`, when it cannot be opened.
    bool Start(std::string& error);
    // Takes a line (its end included) to be written. Any thread; never waits for the disk.
    void Write(std::string line);
    std::uint64_t Dropped() const { return dropped_.Value(); }
    // Lines written so far (to whichever file was open).
    std::uint64_t Written() const { return written_.Value(); }
    // proxy_verifier_access_log_lines_total and proxy_verifier_access_log_dropped_total.
    void WriteMetrics(metrics::MetricsText& text) const;

private:
    void Run();
    bool Open(std::string& error);
    // Whether the file at the path is no longer the one open.
    bool Moved() const;
    void WriteOut(std::deque<std::string>& lines);

    Options options_;
    int fd_ = -1;
    bool ownsFd_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    bool stopping_ = false;
    metrics::Counter dropped_;
    metrics::Counter written_;
    std::thread thread_;
};

} // namespace pv::serve
