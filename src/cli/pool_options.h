#pragma once

#include "cli/cli_options.h"
#include "pool/check_profiles.h"
#include "pool/pool_proxy.h"
#include "pool/pool_schedule.h"
#include "pool/pool_store.h"
#include "serve/site_answer.h"
#include "serve/tunnel_relay.h"
#include "serve/upstream_picker.h"
#include "server/listen_address.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pv::cli {

enum class ListFormat { kText, kJsonLines, kCsv };

// How `keep` checks and schedules: the checks' settings as a run takes them (with one retry
// of a transient failure by default), and the schedule.
struct KeepOptions {
    CliOptions check;
    pool::ScheduleSettings schedule;
    // The part of a shared pool this keeper checks.
    pool::PoolShard shard;
    // Results held in memory while the store cannot be reached.
    std::size_t storeBuffer = 100000;
};

// What serves a pool, for `serve` and beside `keep`.
struct ServeOptions {
    std::optional<server::ListenAddress> api;
    std::string apiKeyFile; // its first line is the key every API request must carry
    std::optional<server::ListenAddress> gateway;
    std::string gatewayLoginFile; // user:password lines
    serve::RotationSettings rotation;
    int maxTries = 3;
    std::int64_t upstreamTimeoutMs = 10000;
    // How long a gateway client's connection may wait, open, for its next request.
    std::int64_t clientIdleMs = 60000;
    // Whether the gateway leaves its Via header out, and how its tunnels move their bytes.
    bool noVia = false;
    serve::TunnelCopy tunnelCopy = serve::TunnelCopy::kBuffered;
    // How long what was read of the pool is served while the store does not answer.
    std::int64_t storeGraceMs = 60000;
    // Whether a gateway off loopback may reach destinations on its own machine.
    bool allowLocalDestinations = false;
    // Whether the gateway asks a client without a login for one (407 with a challenge).
    bool askLogin = false;
    // The check profiles a keeper checks, and whose names a gateway's clients may choose.
    std::string profilesFile;
    std::vector<pool::CheckProfile> profiles;
    // Which plain answers ban their upstream at the site, and for how long.
    serve::site_answer::BanRules banRules;
    pool::BanSettings bans;
    // A port that serves /metrics alone; and where a line for each gateway request goes
    // ("-": standard output; empty: nowhere).
    std::optional<server::ListenAddress> metrics;
    std::string accessLog;

    bool Any() const { return api.has_value() || gateway.has_value() || metrics.has_value(); }
};

// A command on a kept pool.
struct PoolCommand {
    enum class Kind {
        kAdd,
        kRemove,
        kList,
        kStats,
        kKeep,
        kServe,
        kSourceAdd,
        kSourceList,
        kSourceRemove,
        kSourceFetch,
        kBans,
    };
    Kind kind = Kind::kStats;
    std::string pool; // the pool's file, or a redis:// URL
    // add and remove: the list file, or "-" for standard input; source add: the source's URL
    // or file; source remove and fetch: the source's name (fetch: empty for all)
    std::string list;
    pool::SourceSettings source; // source add
    bool withProxies = false;    // source remove
    pool::ListFilter filter;
    std::string bannedHost; // bans: of this host only; empty: every host
    ListFormat format = ListFormat::kText;
    KeepOptions keep;
    ServeOptions serve;
};

struct ParsedPoolCommand {
    std::optional<PoolCommand> command;
    int exitCode = 0; // without a command: 0 after help was asked for, else a usage error
};

// Whether the arguments name a pool command ("pool ...", "keep ..." or "serve ...") rather than a
// list to check once.
bool IsPoolCommand(const std::vector<std::string>& arguments);

// Reads a pool command's arguments (with CLI11); help goes to `out`, mistakes to `err`.
ParsedPoolCommand ParsePoolCommand(const std::vector<std::string>& arguments, std::ostream& out,
                                   std::ostream& err);

// "I/N": part I (0-based) of N, N at most the pool's buckets.
std::optional<pool::PoolShard> ParsePoolShard(const std::string& text);

inline constexpr std::int64_t kSecondMs = 1000;
// The longest interval, session or grace the options take.
inline constexpr std::int64_t kLongestIntervalMs = 24 * 60 * 60 * kSecondMs;

// "300", "300s", "5m", "2h": a duration of whole seconds, minutes or hours, in milliseconds.
std::optional<std::int64_t> ParseDuration(const std::string& text);

} // namespace pv::cli
