#include "cli/arriving_list.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pv::cli {

ArrivingList::ArrivingList(int inputFd, proxylist::ProxyTable& table, engine::RunState& state,
                           proxylist::ListShard shard)
    : table_(table)
    , state_(state)
    , shard_(shard) {
    // Told before any row can arrive, so that an input that ends at once cannot clear it
    // before it is set.
    state_.rowsArriving.store(true);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0 || ::pipe2(pipe_, O_CLOEXEC) != 0) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        state_.rowsArriving.store(false);
        return;
    }
    // The input is copied into a pipe of ours, which the reader reads as a file: closing
    // the pipe ends the reader at once, where a read of the input itself could block for ever.
    pumping_ = std::thread([this, inputFd] { Pump(inputFd); });
    reading_ = std::thread([this] { Read(); });
}

ArrivingList::~ArrivingList() {
    Stop();
    if (pumping_.joinable()) {
        pumping_.join();
    }
    if (reading_.joinable()) {
        reading_.join();
    }
    for (const int fd : {pipe_[0], stopFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void ArrivingList::Stop() {
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    }
}

bool ArrivingList::WaitForFirstRow(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return ended_ || table_.RowCount() > 0; });
    return table_.RowCount() > 0;
}

bool ArrivingList::Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

void ArrivingList::Pump(int inputFd) {
    char chunk[65536];
    bool open = true;
    while (open) {
        pollfd waiting[2] = {{inputFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (waiting[1].revents != 0) {
            break;
        }
        const ssize_t got = ::read(inputFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t sent = 0; sent < got && open;) {
            // A full pipe waits for the reader, which appends rows without waiting for anyone.
            const ssize_t put =
                ::write(pipe_[1], chunk + sent, static_cast<std::size_t>(got - sent));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            open = put > 0;
            sent += put > 0 ? put : 0;
        }
    }
    ::close(pipe_[1]);
}

proxylist::ListReadReport ArrivingList::Report() {
    std::lock_guard lock(mutex_);
    return report_;
}

void ArrivingList::Read() {
    const std::optional<proxylist::ListReadReport> report = proxylist::AppendProxyFile(
        "/proc/self/fd/" + std::to_string(pipe_[0]), table_,
        [this] {
            // Only a waiter for the first row listens.
            changed_.notify_all();
        },
        shard_);
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        report_ = report.value_or(proxylist::ListReadReport{});
    }
    state_.rowsArriving.store(false);
    changed_.notify_all();
}

} // namespace pv::cli
