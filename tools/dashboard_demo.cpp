// A pool to look at the dashboard with: dashboard-demo POOL writes a pool of made-up proxies on
// loopback addresses where nothing listens (their countries, anonymity, delays and uptimes
// made up too, none of them http), a week of the keeper's cycles, two sources, bans at two
// sites and some traffic; and serves six http proxies of its own on loopback, live in the
// pool, for a gateway to carry requests through. Prints "ready" once they listen, and serves
// them until it is stopped.
#include "pool/sqlite_pool_store.h"
#include "support/fixture_proxies.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace pv;

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr const char* kCountries[] = {"US", "DE", "NL", "FR", "JP", "SG", "BR", "GB",
                                      "CA", "IN", "RU", "KR", "PL", "ID", "VN"};
constexpr const char* kProtocols[] = {"socks5", "https", "socks4"};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What becomes of the made-up proxy `i` of `count`.
pool::PoolState FateOf(int i) {
    return i % 10 < 5   ? pool::PoolState::kLive
           : i % 10 < 8 ? pool::PoolState::kDead
           : i % 10 < 9 ? pool::PoolState::kRetired
                        : pool::PoolState::kNew;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dashboard-demo POOL\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    const bench::FixtureProxies served(6, {bench::FixtureBehaviour::Kind::kInstant, 0});
    const std::int64_t now = NowMs();
    pool::SqlitePoolStore store(argv[1], pool::StoreAccess::kAdd);

    constexpr int kMadeUp = 400;
    std::vector<pool::PoolProxy> free;
    std::vector<pool::PoolProxy> paid;
    std::vector<pool::PoolProxy> byHand;
    for (int i = 0; i < kMadeUp; ++i) {
        const std::string line = std::string(kProtocols[i % 3]) + "://127.0.1." +
                                 std::to_string(1 + i / 100) + ":" + std::to_string(20000 + i);
        (i < 220 ? free : i < 320 ? paid : byHand).push_back(*pool::PoolProxyOfLine(line));
    }
    for (const int port : served.Ports()) {
        byHand.push_back(*pool::PoolProxyOfLine("http://127.0.0.1:" + std::to_string(port)));
    }
    const auto fetchInto = [&](const std::string& name, const std::vector<pool::PoolProxy>& found) {
        pool::SourceSettings settings;
        settings.name = name;
        settings.location = "http://127.0.0.1:1/" + name + ".txt";
        const std::int64_t id = store.AddSource(settings, now - 7 * 24 * kHour);
        pool::SourceFetch fetch;
        fetch.atMs = now - kHour;
        fetch.outcome = pool::SourceOutcome::kFetched;
        fetch.httpStatus = 200;
        store.RecordSourceFetch(
            id, fetch, found,
            pool::SourceStanding{.failures = 0, .dueAtMs = now + kHour, .disabled = {}});
    };
    fetchInto("free-list", free);
    fetchInto("paid-list", paid);
    store.Add(byHand, now - 7 * 24 * kHour);

    // Three checks an hour apart, so that the day's median delays are there.
    for (int round = 0; round < 3; ++round) {
        const std::int64_t at = now - (3 - round) * kHour;
        std::vector<pool::ProxyUpdate> updates;
        for (const pool::DueProxy& due : store.Due(INT64_MAX / 2, 1000000)) {
            const bool ours = due.proxy.host == "127.0.0.1";
            const int i = static_cast<int>(due.id);
            const pool::PoolState fate = ours ? pool::PoolState::kLive : FateOf(i);
            if (fate == pool::PoolState::kNew) {
                continue;
            }
            pool::ProxyUpdate update;
            update.id = due.id;
            update.revision = due.revision;
            update.checkedAtMs = at;
            // Some live ones fail now and then: uptimes below 100.
            update.success = fate == pool::PoolState::kLive && (ours || (i + round) % 7 != 0);
            update.delayMs = update.success ? (ours ? 3 : 60 + (i * 37 + round * 11) % 1900) : 0;
            update.reason = update.success ? "" : "connection refused";
            update.standing = pool::ProxyStanding{
                .state = fate,
                .consecutiveFailures = fate == pool::PoolState::kLive ? 0 : 3 + round,
                .recentResults = static_cast<std::uint8_t>(fate == pool::PoolState::kLive ? 7 : 0),
                .recentCount = 3};
            update.dueAtMs = fate == pool::PoolState::kRetired ? INT64_MAX : now + 5 * kMinute;
            update.uptime = due.uptime;
            for (int hour = 0; hour < 24; ++hour) {
                update.uptime.Record(at - hour * kHour, update.success || hour % 5 != 0);
            }
            update.checkedAs = ours ? proxylist::ProxyProtocol::kHttp : due.proxy.protocol;
            // A few countries hold most of them, as in lists people find.
            update.country = kCountries[i % 3 == 0 ? i % 15 : (i * 7) % 4];
            update.anonymity = static_cast<judge::Anonymity>(1 + i % 3);
            update.exitAddress = "127.0.1." + std::to_string(1 + i % 200);
            updates.push_back(update);
        }
        store.Write(updates);
    }
    store.Upkeep(now);

    // A week of cycles, one every half hour, the live ones rising and falling with the day.
    for (std::int64_t at = now - 7 * 24 * kHour; at < now; at += 30 * kMinute) {
        const double day = std::sin(static_cast<double>(at % (24 * kHour)) /
                                    static_cast<double>(24 * kHour) * 2 * M_PI);
        const int live = 180 + static_cast<int>(30 * day) + static_cast<int>((at / kHour) % 7);
        store.RecordCycle(pool::CycleFigures{.startedMs = at,
                                             .endedMs = at + 4 * kMinute,
                                             .checked = 360,
                                             .good = live,
                                             .states = std::array{40, live, 360 - live - 40, 40}});
    }

    std::vector<pool::SiteResult> bans;
    std::vector<pool::UpstreamTraffic> traffic;
    for (const pool::DueProxy& due : store.Due(INT64_MAX / 2, 1000000)) {
        const int i = static_cast<int>(due.id);
        if (due.proxy.host == "127.0.0.1" || FateOf(i) != pool::PoolState::kLive) {
            continue;
        }
        if (i % 6 == 0 || i % 11 == 0) {
            bans.push_back(pool::SiteResult{.id = due.id,
                                            .host = i % 6 == 0 ? "shop.example" : "search.example",
                                            .atMs = now,
                                            .banned = true,
                                            .reason = "answered 429"});
        }
        if (i % 9 == 0) {
            traffic.push_back(pool::UpstreamTraffic{
                .id = due.id,
                .figures = pool::TrafficFigures{.requests = 4 + i / 25,
                                                .failures = i % 4,
                                                .bytesIn = (4 + i / 25) * 52000,
                                                .bytesOut = (4 + i / 25) * 900,
                                                .lastUsedMs = now - (i % 50) * kMinute}});
        }
    }
    store.RecordSiteResults(bans, pool::BanSettings{.banForMs = kHour, .mostMs = 24 * kHour});
    store.AddTraffic(traffic);

    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
