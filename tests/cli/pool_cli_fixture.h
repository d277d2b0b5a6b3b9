/*
 * Supplies pool tests with loopback addresses, a wall-clock time in milliseconds, reads of a pool
 * file opened for reading only, and a check on whether a process has ended through /proc.
 * PoolCliTest owns a temporary directory, the pool path inside it and a loopback page serving the
 * feature page. ListFile writes a new numbered list file into that directory on each call, and
 * KeepArguments builds a keep command aimed at that page. Records and Checks pass NowMs as the
 * current time to the store.
 */
#pragma once

// What the tests of the pool commands and keep share: a pool file, a page with the feature, and
// reads of the pool's records.
#include "cli/cli_runner.h"
#include "cli/list_file.h"
#include "pool/sqlite_pool_store.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <chrono>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {

using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::TempDir;

inline std::string Address(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Milliseconds since the epoch on the system clock; this is the "now" handed to the store's list
// and to the uptime rings.
inline std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every record of the pool, whatever its state.
inline std::vector<pool::PoolRecord> Records(const std::string& path) {
    pool::SqlitePoolStore store(path, pool::SqlitePoolStore::Access::kRead);
    pool::ListFilter all;
    // Clearing the state filter lists records in every state rather than only those the filter's
    // default picks.
    all.state.reset();
    return store.List(all, NowMs());
}

inline const pool::PoolRecord* RecordOf(const std::vector<pool::PoolRecord>& records, int port) {
    for (const pool::PoolRecord& record : records) {
        // Ports are compared as text, so a record matches only when its stored port is the plain
        // decimal form, e.g. "8080" for 8080.
        if (record.proxy.port == std::to_string(port)) {
            return &record;
        }
    }
    return nullptr;
}

// Whether the process has ended (a zombie, not yet waited for, counts).
inline bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText;
    std::string name;
    char state = 'Z';
    // If /proc holds no entry for the pid, the read fails, the stream tests false, and the process
    // counts as ended.
    stat >> pidText >> name >> state;
    return !stat || state == 'Z' || state == 'X';
}

inline int Checks(const pool::PoolRecord& record) {
    // Only checks that fall in the hour ring as of now are counted.
    return record.uptime.Checks(pool::UptimeRings::kHour, NowMs());
}

class PoolCliTest : public testing::Test {
protected:
    std::string ListFile(const std::vector<std::string>& lines) {
        return WriteListFile(dir_, lines);
    }
    // Connect and verify time-outs of 500 and 1000 ms keep each cycle short; `more` is appended
    // after them.
    std::vector<std::string> KeepArguments(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            "keep", pool_, "--url", page_.Url(), "--connect-timeout", "500", "--verify-timeout",
            "1000"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    TempDir dir_;
    std::string pool_ = dir_.File("pool.db");
    LoopbackHttpServer page_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
};

} // namespace pv::cli
