#pragma once

#include "engine/run_settings.h"
#include "judge/anonymity.h"
#include "proxylist/proxy_protocol.h"
#include "threading/shared_slot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv::engine {

// What a run found out of its page before its checks: whether it is a judge page, which
// echoes each request's address and headers, and the user's own addresses as the judge saw
// them.
struct RunJudge {
    bool pageAnswered = false;             // the page answered a direct request
    bool judgePage = false;                // and as a judge, echoing the request's token
    std::vector<std::string> ownAddresses; // canonical; IPv4, IPv6 or both
};

// Which rows a run checks: the whole list, or chosen rows (a check again), in this order.
struct RunRows {
    bool wholeList = true;
    std::vector<int> rows;
};

// The settings of the current run as the commands took them from the window, the run's
// counters, and the row up to which the list has been scrolled; shared by the UI thread, the
// run thread and the workers.
//
// The URL and the feature are replaced as a whole: a reader takes a shared copy and keeps it
// valid for as long as it needs, whatever replaces it meanwhile. The other settings are
// atomic; the counters are raised only by atomic increments. highestShownRow is read and
// written under the process-wide lock.
class RunState {
public:
    using Text = std::shared_ptr<const std::string>;

    Text Url() const { return url_.Get(); }
    Text Feature() const { return feature_.Get(); }
    void SetUrl(std::string url) { url_.Set(std::move(url)); }
    void SetFeature(std::string feature) { feature_.Set(std::move(feature)); }
    // Frees both texts; readers that hold a copy keep it.
    void ReleaseTexts() {
        url_.Release();
        feature_.Release();
    }
    // Which rows the current run checks; set before it starts.
    std::shared_ptr<const RunRows> Rows() const { return rows_.Get(); }
    void SetRows(RunRows rows) { rows_.Set(std::move(rows)); }
    // What the current run found out of its page; set before its checks begin.
    std::shared_ptr<const RunJudge> Judge() const { return judge_.Get(); }
    void SetJudge(RunJudge judge) { judge_.Set(std::move(judge)); }
    // What a probe found of the page just before the run was asked for, which the run takes
    // in place of a probe of its own; null when there was none.
    std::shared_ptr<const RunJudge> ProbedJudge() const { return probed_.Load(); }
    void SetProbedJudge(std::shared_ptr<const RunJudge> judge) { probed_.Store(std::move(judge)); }

    std::atomic<int> utfDecode{0};
    std::atomic<int> threads{0}; // workers the run asks the pool for
    // What the settings asked for: more than `threads` when the open-file limit allows fewer.
    std::atomic<int> threadsAsked{0};
    // The most descriptors one of the run's checks holds, which `threads` is budgeted by.
    std::atomic<int> descriptorsPerCheck{0};
    std::atomic<std::int32_t> connectTimeoutMs{0};
    std::atomic<std::int32_t> verifyTimeoutMs{0};
    // What a row without a scheme is checked as; kNotGiven: found by trying each in turn.
    std::atomic<proxylist::ProxyProtocol> bareLineProtocol{proxylist::ProxyProtocol::kHttp};
    std::atomic<bool> checkProxyCertificate{false};
    // Rows whose proxy hides less count as invalid; kNotKnown: no minimum.
    std::atomic<judge::Anonymity> minAnonymity{judge::Anonymity::kNotKnown};
    // How many times a check that failed in a way that may pass is tried again.
    std::atomic<int> retries{0};
    std::atomic<CheckEngine> engine{CheckEngine::kWorkers};
    // Rows are still being appended for the run to check (a list read as it arrives): the
    // run takes them up until this is false and it has checked every row.
    std::atomic<bool> rowsArriving{false};
    // The main window has closed: what was waiting for a user drops its work.
    std::atomic<bool> windowGone{false};

    std::atomic<std::int32_t> doneCount{0};
    std::atomic<std::int32_t> validCount{0};
    std::atomic<std::int32_t> invalidCount{0};
    std::int32_t highestShownRow = 0;

    // Sets doneCount, validCount, invalidCount and highestShownRow to 0, in this order. Only
    // while no check runs.
    void ResetRunCounters() {
        doneCount.store(0);
        validCount.store(0);
        invalidCount.store(0);
        highestShownRow = 0;
    }

private:
    // A value replaced as a whole; a reader keeps the copy it took.
    template <typename T>
    class Shared {
    public:
        std::shared_ptr<const T> Get() const { return slot_.Load(); }
        void Set(T value) { slot_.Store(std::make_shared<const T>(std::move(value))); }
        void Release() { Set({}); }

    private:
        threading::SharedSlot<const T> slot_{std::make_shared<const T>()};
    };

    Shared<std::string> url_;
    Shared<std::string> feature_;
    Shared<RunJudge> judge_;
    threading::SharedSlot<const RunJudge> probed_;
    Shared<RunRows> rows_;
};

} // namespace pv::engine
