#include "support/redis_server.h"

#include "support/loopback_http_server.h"

namespace pv::testing_support {

RedisServer::RedisServer(const std::string& password, Sync sync)
    : password_(password)
    , sync_(sync) {
    Start();
}

std::string RedisServer::Url() const {
    return "redis://" + (password_.empty() ? std::string() : ":" + password_ + "@") +
           "127.0.0.1:" + std::to_string(Port());
}

void RedisServer::Stop() {
    process_.reset();
    started_ = false;
}

bool RedisServer::Start() {
    std::vector<std::string> argv = {"redis-server",
                                     "--port",
                                     std::to_string(Port()),
                                     "--bind",
                                     "127.0.0.1",
                                     "--dir",
                                     dir_.File(""),
                                     "--save",
                                     "",
                                     "--daemonize",
                                     "no",
                                     "--appendonly",
                                     sync_ == Sync::kNever ? "no" : "yes"};
    if (sync_ != Sync::kNever) {
        argv.insert(argv.end(),
                    {"--appendfsync", sync_ == Sync::kEveryChange ? "always" : "everysec"});
    }
    if (!password_.empty()) {
        argv.insert(argv.end(), {"--requirepass", password_});
    }
    process_ = std::make_unique<ChildProcess>(argv, dir_.File(""), dir_.File("redis.log"));
    started_ = process_->Started() && WaitForListener(Port(), 10000);
    return started_;
}

} // namespace pv::testing_support
