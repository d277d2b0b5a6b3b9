#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace pv::server {

// A time after which a socket's owner gives up on it: `expire` runs once it has passed. Made
// for deadlines moved on with every read of a busy tunnel: a later deadline only notes the
// new time, and the wait already under way moves on to it when it ends, so moving costs no
// timer operation.
class Deadline {
public:
    Deadline(const asio::any_io_executor& executor, std::function<void()> expire)
        : timer_(executor)
        , expire_(std::move(expire)) {}

    // From now, `limit`; `owner` is kept alive while a wait is under way.
    void Set(std::chrono::milliseconds limit, const std::shared_ptr<void>& owner) {
        expiry_ = std::chrono::steady_clock::now() + limit;
        if (armed_ && expiry_ >= timer_.expiry()) {
            return;
        }
        timer_.expires_at(expiry_);
        if (!armed_) {
            Arm(owner);
        }
    }

    // No deadline any more: the wait under way ends and `expire` never runs.
    void Cancel() {
        cancelled_ = true;
        timer_.cancel();
    }

private:
    void Arm(std::shared_ptr<void> owner) {
        armed_ = true;
        timer_.async_wait([this, owner = std::move(owner)](const asio::error_code&) mutable {
            armed_ = false;
            if (cancelled_) {
                return;
            }
            if (expiry_ <= std::chrono::steady_clock::now()) {
                cancelled_ = true;
                expire_();
                return;
            }
            timer_.expires_at(expiry_);
            Arm(std::move(owner));
        });
    }

    asio::steady_timer timer_;
    std::function<void()> expire_;
    std::chrono::steady_clock::time_point expiry_;
    bool armed_ = false;
    bool cancelled_ = false;
};

} // namespace pv::server
