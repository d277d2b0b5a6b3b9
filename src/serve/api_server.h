#pragma once

#include "serve/live_set_source.h"
#include "server/listen_address.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace pv::server {
class TcpServer;
}

namespace pv::serve {

struct ApiServerOptions {
    server::ListenAddress listen;
    // When not empty, every request must carry "Authorization: Bearer KEY".
    std::string key;
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds writeTimeout{10000};
    std::size_t maxConnections = 20000;
};

// The pool's HTTP API (see AnswerApiRequest) on one event loop: heads read within the judge
// page's limits, one request a connection, answers from the live set as last read.
class ApiServer {
public:
    ApiServer(ApiServerOptions options, LiveSetSource& live);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    bool Listen(std::string& error);
    std::uint16_t Port() const;
    // Serves on the calling thread until Stop.
    void Serve();
    // Any thread.
    void Stop();

private:
    class Session;

    ApiServerOptions options_;
    LiveSetSource& live_;
    std::mt19937_64 random_; // the serving thread's alone
    std::unique_ptr<server::TcpServer> server_;
};

} // namespace pv::serve
