#pragma once

#include "engine/run_state.h"
#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pv::cli {

// A list read from a descriptor (standard input) as it arrives, by the same line rules as a
// file, on threads of its own: rows are appended while a run checks those before them. The
// run state is told that rows are arriving until the input ends or reading is stopped.
class ArrivingList {
public:
    ArrivingList(int inputFd, proxylist::ProxyTable& table, engine::RunState& state,
                 proxylist::ListShard shard);
    // Stops reading and waits for the threads.
    ~ArrivingList();
    ArrivingList(const ArrivingList&) = delete;
    ArrivingList& operator=(const ArrivingList&) = delete;

    // Waits up to `limit` for a first row or the end of the input; true once a row is there.
    bool WaitForFirstRow(std::chrono::milliseconds limit);
    bool Ended();
    // Once Ended: what reading skipped that the user must be told of.
    proxylist::ListReadReport Report();
    // Reads nothing more: what is in the table stays, and the run takes no more rows.
    void Stop();

private:
    void Pump(int inputFd);
    void Read();

    proxylist::ProxyTable& table_;
    engine::RunState& state_;
    proxylist::ListShard shard_;
    int pipe_[2] = {-1, -1};
    int stopFd_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    proxylist::ListReadReport report_;
    std::thread pumping_;
    std::thread reading_;
};

} // namespace pv::cli
