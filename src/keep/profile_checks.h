#pragma once

#include "keep/keep_clock.h"
#include "pool/check_profiles.h"
#include "pool/pool_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pv::keep {

// How a profile's check reaches its page.
struct ProfileCheckLimits {
    int connectTimeoutMs = 5000;
    int verifyTimeoutMs = 15000; // for the whole answer
    bool checkProxyCertificate = false;
};

struct ProfileCheckResult {
    bool success = false;
    std::int64_t delayMs = 0;
    std::string reason; // why it failed
};

// One check of a proxy for a profile: the profile's page fetched through the proxy, spoken to
// as its main check found, with the profile's method and headers, and judged by
// pool::ProfileFailure. Blocks until it ends, within the verify time-out; `stopAsked` is
// looked at every second.
ProfileCheckResult CheckForProfile(const pool::ProfileDue& proxy, const pool::CheckProfile& profile,
                                   const ProfileCheckLimits& limits,
                                   const std::function<bool()>& stopAsked);

// Checks a pool's live proxies for each check profile beside its keeper, each profile on its
// own interval (its "every", or the keeper's), with the same two-of-three verdict as the main
// check and its own uptime; never the main verdict. On a thread of its own, up to `atOnce`
// checks at a time (never one of the keeper's workers). A store that fails is tried again
// after kStoreRetry.
class ProfileChecker {
public:
    using Check =
        std::function<ProfileCheckResult(const pool::ProfileDue&, const pool::CheckProfile&)>;
    static constexpr auto kLook = std::chrono::seconds(1);
    static constexpr auto kStoreRetry = std::chrono::seconds(5);
    static constexpr std::int64_t kNoteEveryMs = 60 * 1000;

    ProfileChecker(pool::PoolStore& store, std::vector<pool::CheckProfile> profiles,
                   pool::ScheduleSettings schedule, int atOnce, KeepClock& clock, Check check);

    // Checks every proxy due for each profile by now; how many it checked.
    int CheckDue(const std::function<bool()>& stopAsked);
    // Checks what falls due, looking every kLook, until `stopAsked`.
    void Run(const std::function<bool()>& stopAsked);

private:
    int CheckProfile(const pool::CheckProfile& profile, const std::function<bool()>& stopAsked);

    pool::PoolStore& store_;
    std::vector<pool::CheckProfile> profiles_;
    pool::ScheduleSettings schedule_;
    int atOnce_;
    KeepClock& clock_;
    Check check_;
    std::int64_t notedAtMs_ = INT64_MIN / 2;
};

} // namespace pv::keep
