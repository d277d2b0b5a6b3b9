#pragma once

#include "support/child_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace pv::testing_support {

// redis-server on 127.0.0.1 and a free port, its data in a folder of its own and written to
// its append-only file, so that it survives a stop and a start: at every change for tests,
// every second as servers commonly run; or nowhere, in memory alone, to measure what is ours.
// With a `password`, clients must log in. A test fails when Started() is false.
class RedisServer {
public:
    enum class Sync { kEveryChange, kEverySecond, kNever };
    explicit RedisServer(const std::string& password = {}, Sync sync = Sync::kEveryChange);

    bool Started() const { return started_; }
    int Port() const { return port_.Port(); }
    // redis://127.0.0.1:PORT, with the login when there is one.
    std::string Url() const;
    // Ends the server (as a service manager does, SIGTERM), or starts it again on its port.
    void Stop();
    bool Start();

private:
    TempDir dir_;
    std::string password_;
    Sync sync_;
    HeldLoopbackPort port_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

} // namespace pv::testing_support
