#include "engine/event_checks.h"

#include "engine/application.h"
#include "engine/check_steps.h"
#include "http/curl_event_loop.h"
#include "http/http_request.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <unordered_map>

namespace pv::engine {

namespace {

// A run of N checks at once is woken by N / kWakeBatchShare ends together, or by fewer once
// kGatherEnds has passed since the first: a check's slot stays empty that long at most.
constexpr int kWakeBatchShare = 16;
constexpr std::chrono::milliseconds kGatherEnds{2};

// One row's check on a loop: the steps a pool worker takes, each request's end told by the
// loop (or by the attempt's time running out) instead of waited for. Ends by calling `ended`
// with itself, which may destroy it.
class RowCheck {
public:
    RowCheck(Application& app, http::CurlEventLoop& loop, std::int32_t row,
             std::function<void(RowCheck*)> ended)
        : app_(app)
        , loop_(loop)
        , row_(row)
        , ended_(std::move(ended))
        , timer_(loop.Context()) {}

    void Begin() {
        proxy_ = ReadRowToCheck(app_, row_);
        if (!proxy_) {
            End();
            return;
        }
        settings_ = ReadCheckSettings(app_.State());
        retriesLeft_ = settings_.retries;
        BeginSearch();
    }

    // Ends the check without a result, as a stopped run ends a worker's.
    void Stop() {
        timer_.cancel();
        if (request_) {
            request_->Abort();
        }
        Finding stopped;
        stopped.stopped = true;
        ConcludeCheck(app_, row_, stopped);
        End();
    }

private:
    // A timer's handler may already be queued when the request's end cancels it (both came
    // due in one turn of the loop): it then runs as if its time had come, perhaps after the
    // check has moved on to another attempt or ended and gone. It acts only when neither
    // happened.
    template <typename Action>
    auto OnTime(Action action) {
        return [this, alive = std::weak_ptr<void>(life_), step = ++step_,
                action = std::move(action)](const asio::error_code& error) {
            if (!error && !alive.expired() && step == step_) {
                action();
            }
        };
    }

    void BeginSearch() {
        search_.emplace(app_.State(), *proxy_, settings_);
        Send(search_->First());
    }

    void Send(const AttemptPlan& plan) {
        request_ = std::make_unique<http::HttpRequest>(nullptr);
        request_->SetComponent(http::CreateCurlComponentOn(loop_, [this] { EndAttempt(); }));
        start_ = app_.NowMs();
        token_ = StartAttempt(*request_, *proxy_, plan, settings_);
        // A request that failed to start ends at once, as a worker's first wait would see.
        const bool failedAlready = request_->Failure().reason != http::FailReason::kNone;
        timer_.expires_after(failedAlready ? std::chrono::seconds(0)
                                           : std::chrono::seconds(plan.waits));
        timer_.async_wait(OnTime([this] { EndAttempt(); }));
    }

    // The request ended, or its waits ran out.
    void EndAttempt() {
        timer_.cancel();
        ++step_; // a handler of the timer already queued acts no more
        const bool complete = request_->WaitForResponse(0);
        Attempt attempt =
            ReadAttempt(*request_, complete, app_.NowMs() - start_, token_, *proxy_, settings_);
        // Called from the request's own end: it may go, as nothing of it is used after.
        request_.reset();
        if (const std::optional<AttemptPlan> next = search_->After(std::move(attempt))) {
            Send(*next);
            return;
        }
        Finding found = search_->Result(app_, row_);
        if (retriesLeft_ > 0 && WorthRetrying(found)) {
            --retriesLeft_;
            timer_.expires_after(kRetryPause);
            timer_.async_wait(OnTime([this] { BeginSearch(); }));
            return;
        }
        ConcludeCheck(app_, row_, std::move(found));
        End();
    }

    void End() {
        const std::function<void(RowCheck*)> ended = ended_;
        ended(this);
    }

    Application& app_;
    http::CurlEventLoop& loop_;
    std::int32_t row_;
    std::function<void(RowCheck*)> ended_;
    asio::steady_timer timer_;
    std::shared_ptr<void> life_ = std::make_shared<int>(0); // expires with the check
    std::uint64_t step_ = 0;                                // of the timer's latest wait
    std::optional<proxylist::ProxyRow> proxy_;
    CheckSettings settings_;
    int retriesLeft_ = 0;
    std::optional<ProtocolSearch> search_;
    std::unique_ptr<http::HttpRequest> request_;
    std::int64_t start_ = 0;
    std::string token_;
};

} // namespace

// A loop thread and the checks on it; the checks belong to the loop's thread.
class EventChecks::Loop {
public:
    Loop(Application& app, EventChecks& owner)
        : app_(app)
        , owner_(owner)
        , thread_([this] { loop_.Run(); }) {}

    ~Loop() {
        // Posted, so that it comes after the loop has begun to run.
        loop_.Post([this] { loop_.Stop(); });
        thread_.join();
    }

    int UnderWay() const { return underWay_.load(); }

    void Start(std::int32_t row) {
        underWay_.fetch_add(1);
        bool first = false;
        {
            const std::lock_guard hold(queueMutex_);
            queued_.push_back(row);
            first = queued_.size() == 1;
        }
        // The rows of one dispatch wake the loop once.
        if (first) {
            loop_.Post([this] { StartQueued(); });
        }
    }

    // Stops every check on the loop and waits until it has.
    void StopAll() {
        std::latch stopped(1);
        loop_.Post([this, &stopped] {
            std::vector<RowCheck*> underWay;
            underWay.reserve(checks_.size());
            for (const auto& [check, owned] : checks_) {
                underWay.push_back(check);
            }
            for (RowCheck* check : underWay) {
                check->Stop();
            }
            stopped.count_down();
        });
        stopped.wait();
    }

private:
    void StartQueued() {
        std::vector<std::int32_t> rows;
        {
            const std::lock_guard hold(queueMutex_);
            rows.swap(queued_);
        }
        for (const std::int32_t row : rows) {
            auto check = std::make_unique<RowCheck>(app_, loop_, row,
                                                    [this](RowCheck* ended) { Ended(ended); });
            RowCheck* started = check.get();
            checks_.emplace(started, std::move(check));
            started->Begin();
        }
    }

    void Ended(RowCheck* check) {
        checks_.erase(check);
        underWay_.fetch_sub(1);
        owner_.CheckEnded();
    }

    Application& app_;
    EventChecks& owner_;
    http::CurlEventLoop loop_;
    std::unordered_map<RowCheck*, std::unique_ptr<RowCheck>> checks_;
    std::atomic<int> underWay_{0};
    std::mutex queueMutex_;
    std::vector<std::int32_t> queued_; // started, not yet taken up by the loop
    std::thread thread_;               // last: it runs the loop over the members above
};

EventChecks::EventChecks(Application& app, int checksAtOnce)
    : wakeBatch_(std::max(1, checksAtOnce / kWakeBatchShare)) {
    for (int i = 0; i < LoopsFor(checksAtOnce); ++i) {
        loops_.push_back(std::make_unique<Loop>(app, *this));
    }
}

EventChecks::~EventChecks() {
    StopAll();
    loops_.clear();
}

int EventChecks::LoopsFor(int checksAtOnce) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(checksAtOnce, 1, cores);
}

void EventChecks::Start(std::int32_t row) {
    Loop* least = loops_.front().get();
    for (const auto& loop : loops_) {
        if (loop->UnderWay() < least->UnderWay()) {
            least = loop.get();
        }
    }
    least->Start(row);
}

int EventChecks::UnderWay() const {
    int underWay = 0;
    for (const auto& loop : loops_) {
        underWay += loop->UnderWay();
    }
    return underWay;
}

bool EventChecks::WaitCheckDone(int timeoutMs) {
    std::unique_lock hold(mutex_);
    waiting_ = true;
    const bool ended = ended_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                       [this] { return endedSinceWait_ > 0; });
    if (ended) {
        ended_.wait_for(hold, kGatherEnds, [this] { return endedSinceWait_ >= wakeBatch_; });
    }
    waiting_ = false;
    endedSinceWait_ = 0;
    return ended;
}

void EventChecks::StopAll() {
    for (const auto& loop : loops_) {
        loop->StopAll();
    }
}

void EventChecks::CheckEnded() {
    bool wake = false;
    {
        const std::lock_guard hold(mutex_);
        ++endedSinceWait_;
        // The first end wakes the waiter, which then waits for a batch or a moment; the ends
        // between cost the loops no wakeup of another thread.
        wake = waiting_ && (endedSinceWait_ == 1 || endedSinceWait_ == wakeBatch_);
    }
    if (wake) {
        ended_.notify_one();
    }
}

} // namespace pv::engine
