/*
 * Keeps a log file open and appends lines to it from one writer thread, so callers never wait on
 * the disk. Write queues each line under the mutex and wakes the thread. Run takes the whole queue
 * at once, decides whether to reopen, and writes the batch outside the lock through WriteOut.
 * Start must succeed before lines are written, and the destructor stops and joins the thread
 * before it closes the descriptor that the thread writes to.
 */
#include "serve/access_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::serve {

namespace {

// How often the writer looks for lines and a reopen asked, at the longest.
constexpr auto kLongestWait = std::chrono::milliseconds(200);

} // namespace

AccessLog::AccessLog(Options options)
    : options_(std::move(options)) {}

// The flag is set under the mutex so that Run's wait predicate cannot miss it. The join comes
// before close because the thread may still be writing to fd_.
AccessLog::~AccessLog() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (ownsFd_ && fd_ >= 0) {
        ::close(fd_);
    }
}

bool AccessLog::Start(std::string& error) {
    if (!Open(error)) {
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The new file is opened before the old one is closed, so a failed reopen leaves the old
// descriptor in use. With "-" nothing is opened, and ownsFd_ stays false, so neither the
// destructor nor a reopen closes standard output.
bool AccessLog::Open(std::string& error) {
    if (options_.path == "-") {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        return true;
    }
    const int fd = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (ownsFd_ && fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    ownsFd_ = true;
    return true;
}

// A path that fstat cannot read, or a path that is gone or now names another inode or device, all
// count as moved. Each of these leads to a reopen.
bool AccessLog::Moved() const {
    if (!ownsFd_) {
        return false;
    }
    struct stat open {};
    struct stat named {};
    if (::fstat(fd_, &open) != 0) {
        return true;
    }
    return ::stat(options_.path.c_str(), &named) != 0 || named.st_ino != open.st_ino ||
           named.st_dev != open.st_dev;
}

void AccessLog::Write(std::string line) {
    {
        const std::lock_guard lock(mutex_);
        // With the default limit of 100000, the line that finds 100000 already queued is dropped
        // and counted, not queued.
        if (waiting_.size() >= options_.mostWaiting) {
            dropped_.Add();
            return;
        }
        waiting_.push_back(std::move(line));
    }
    wake_.notify_one();
}

// Lines are joined into chunks of at least 64 KiB, so three 30 KiB lines become one buffer of 90
// KiB. Each chunk's lines are counted as written or dropped all together.
void AccessLog::WriteOut(std::deque<std::string>& lines) {
    std::string bytes;
    std::size_t taken = 0;
    const auto flush = [&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                // A full disk, a closed pipe: what is left of these lines is lost, and said so.
                dropped_.Add(taken);
                bytes.clear();
                taken = 0;
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
        written_.Add(taken);
        bytes.clear();
        taken = 0;
    };
    for (std::string& line : lines) {
        bytes += line;
        ++taken;
        if (bytes.size() >= 64 * 1024) {
            flush();
        }
    }
    flush();
    lines.clear();
}

void AccessLog::Run() {
    auto lastLook = std::chrono::steady_clock::now();
    // The count is read at the start, so a reopen asked before the thread began does not cause a
    // reopen.
    int reopensSeen = options_.reopenAsked != nullptr ? options_.reopenAsked->load() : 0;
    std::deque<std::string> lines;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, std::min<std::chrono::milliseconds>(kLongestWait, options_.lookEvery),
                       [this] { return stopping_ || !waiting_.empty(); });
        const bool stopping = stopping_;
        // The swap empties the queue in one step, and the disk writes below run unlocked, so Write
        // is not blocked by them.
        lines.swap(waiting_);
        lock.unlock();
        bool reopen = false;
        if (options_.reopenAsked != nullptr) {
            const int asked = options_.reopenAsked->load();
            reopen = asked != reopensSeen;
            reopensSeen = asked;
        }
        if (const auto now = std::chrono::steady_clock::now();
            now - lastLook >= options_.lookEvery) {
            lastLook = now;
            reopen = reopen || Moved();
        }
        if (reopen && ownsFd_) {
            // Kept on the old file when the new one cannot be made: nothing is lost for it.
            std::string error;
            Open(error);
        }
        WriteOut(lines);
        lock.lock();
        // Lines queued during the last write are still written before the thread returns.
        if (stopping && waiting_.empty()) {
            return;
        }
    }
}

void AccessLog::WriteMetrics(metrics::MetricsText& text) const {
    text.Single("proxy_verifier_access_log_lines_total", "counter",
                "Lines written to the gateway's access log.", written_.Value());
    text.Single("proxy_verifier_access_log_dropped_total", "counter",
                "Access log lines dropped: the log could not be written, or too many waited.",
                dropped_.Value());
}

} // namespace pv::serve
