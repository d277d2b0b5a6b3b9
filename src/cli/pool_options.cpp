#include "cli/pool_options.h"

#include "cli/number_checks.h"
#include "text/ascii.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

namespace pv::cli {

namespace {

constexpr std::int64_t kSecondMs = 1000;
constexpr std::int64_t kLongestInterval = 24 * 60 * 60 * kSecondMs;

std::string Lower(std::string text) {
    return text::AsciiLower(text);
}

const std::map<std::string, pool::PoolState>& StateWords() {
    static const std::map<std::string, pool::PoolState> words = {
        {"new", pool::PoolState::kNew},
        {"live", pool::PoolState::kLive},
        {"dead", pool::PoolState::kDead},
        {"retired", pool::PoolState::kRetired},
    };
    return words;
}

// The options a check takes, as a one-shot run spells them, bound to `options`.
void AddCheckOptions(CLI::App& command, CliOptions& options, std::string& protocol,
                     std::string& minAnonymity, std::string& geoip) {
    command.add_option("--url", options.url, "page to fetch through each proxy");
    command.add_option("--feature", options.feature, "text whose presence makes a proxy live");
    command.add_flag("--no-utf-decode{false}", options.utfDecode,
                     "search the page as delivered, without decoding UTF-8");
    command.add_option("--threads", options.threads, "checks at once")->check(CLI::Range(1, 9999));
    command.add_option("--connect-timeout", options.connectTimeoutMs, "connect time-out, ms")
        ->check(CLI::Range(0, 99999));
    command.add_option("--verify-timeout", options.verifyTimeoutMs, "verify time-out, ms")
        ->check(CLI::Range(0, 99999));
    command
        .add_option("--protocol", protocol,
                    "what proxies without a scheme are: http, https, socks4, socks4a, socks5, "
                    "socks5h or auto")
        ->transform(CLI::IsMember(
            {"http", "https", "socks4", "socks4a", "socks5", "socks5h", "auto"}, CLI::ignore_case));
    command.add_flag("--check-proxy-cert", options.checkProxyCertificate,
                     "an https proxy's own certificate must be valid too");
    command
        .add_option("--min-anonymity", minAnonymity,
                    "live only when the proxy hides at least this much (needs a judge page)")
        ->transform(CLI::IsMember({"transparent", "anonymous", "elite"}, CLI::ignore_case));
    command.add_option("--geoip", geoip, "country database (.mmdb)");
    command
        .add_option("--retries", options.retries,
                    "times a check that timed out or lost its connection is tried again")
        ->check(CLI::Range(0, kMostRetries));
    command.add_flag("--quiet", options.quiet, "only errors and warnings");
}

// The texts of the serving options, read once CLI11 has parsed them.
struct ServeTexts {
    std::string api;
    std::string gateway;
    std::string rotate = "request";
    std::string sessionTtl = "10m";
    std::string upstreamTimeout = "10s";
    std::string storeGrace = "1m";
    std::string protocol;
    std::string minAnonymity;
};

// The options that serve a pool, bound to `options` and `texts`; `withAnonymity`: whether
// --min-anonymity is the gateway's (serve) rather than the checks' (keep, whose live
// proxies hide that much already).
void AddServeOptions(CLI::App& command, ServeOptions& options, ServeTexts& texts,
                     bool withAnonymity) {
    command.add_option("--api", texts.api,
                       "serve the pool's HTTP API on [ADDR:]PORT (loopback unless an address "
                       "is given)");
    command
        .add_option("--api-key-file", options.apiKeyFile,
                    "file whose first line is the key every API request must carry "
                    "(Authorization: Bearer KEY); needed off loopback")
        ->check(CLI::ExistingFile);
    command.add_option("--gateway", texts.gateway,
                       "serve one rotating proxy (HTTP and SOCKS5) on [ADDR:]PORT (loopback "
                       "unless an address is given)");
    command
        .add_option("--gateway-login-file", options.gatewayLoginFile,
                    "user:password lines the gateway's clients must log in with; needed off "
                    "loopback")
        ->check(CLI::ExistingFile);
    command.add_flag("--allow-local-destinations", options.allowLocalDestinations,
                     "a gateway off loopback also reaches localhost and the loopback, "
                     "unspecified and link-local addresses (refused without it)");
    command.add_option("--rotate", texts.rotate,
                       "request (a new proxy for every request, default) or N (every N)");
    command.add_option("--session-ttl", texts.sessionTtl,
                       "how long a sticky session keeps its proxy (default 10m)");
    command
        .add_option("--max-tries", options.maxTries,
                    "upstreams tried for one request before it fails (default 3)")
        ->check(CLI::Range(1, 100));
    command.add_option("--upstream-timeout", texts.upstreamTimeout,
                       "how long an upstream may take to connect and answer before the next "
                       "is tried (default 10s)");
    command.add_option("--store-grace", texts.storeGrace,
                       "how long the proxies last read are served while the store does not "
                       "answer; 503 after that (default 1m)");
    command.add_option("--only-protocol", texts.protocol, "the gateway uses only these proxies")
        ->transform(CLI::IsMember({"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                  CLI::ignore_case));
    command.add_option("--only-country", options.rotation.filter.country,
                       "the gateway uses only proxies whose exit is in this country (ISO code)");
    if (withAnonymity) {
        command
            .add_option("--min-anonymity", texts.minAnonymity,
                        "the gateway uses only proxies that hide at least this much")
            ->transform(CLI::IsMember({"transparent", "anonymous", "elite"}, CLI::ignore_case));
    }
    command
        .add_option("--max-delay", options.rotation.filter.maxDelayMs,
                    "the gateway uses only proxies whose last check took at most this, ms")
        ->check(WholeAtLeast(0, "ms"));
    command
        .add_option("--min-uptime", options.rotation.filter.minUptimePercent,
                    "the gateway uses only proxies good in at least this share of the last "
                    "day's checks, %")
        ->check(FiniteFrom(0, 100, "%"));
}

// A listen address's text; false, with the message told, for one that is no [ADDR:]PORT.
bool ReadListen(const std::string& option, const std::string& text,
                std::optional<server::ListenAddress>& listen, std::ostream& err) {
    if (text.empty()) {
        return true;
    }
    listen = server::ParseListenAddress(text);
    if (!listen) {
        err << "proxy-verifier-cli: " << option
            << " takes [ADDR:]PORT (8080, 127.0.0.1:8080, [::1]:8080), not '" << text << "'\n";
        return false;
    }
    // Nothing but a port: loopback, as a server of logins should be.
    if (text.find(':') == std::string::npos) {
        listen->host = "127.0.0.1";
    }
    return true;
}

// Reads the serving options' texts; false, with the message told, for one that is wrong.
bool ReadServeOptions(ServeOptions& options, const ServeTexts& texts, std::ostream& err) {
    if (!ReadListen("--api", texts.api, options.api, err) ||
        !ReadListen("--gateway", texts.gateway, options.gateway, err)) {
        return false;
    }
    const std::string rotate = Lower(texts.rotate);
    if (rotate == "request") {
        options.rotation.requestsPerProxy = 1;
    } else if (!rotate.empty() && rotate.size() <= 9 &&
               rotate.find_first_not_of("0123456789") == std::string::npos &&
               std::stoi(rotate) > 0) {
        options.rotation.requestsPerProxy = std::stoi(rotate);
    } else {
        err << "proxy-verifier-cli: --rotate takes request or a number of requests, not '"
            << texts.rotate << "'\n";
        return false;
    }
    const std::optional<std::int64_t> ttl = ParseDuration(texts.sessionTtl);
    if (!ttl || *ttl < kSecondMs || *ttl > kLongestInterval) {
        err << "proxy-verifier-cli: --session-ttl takes 1s to 24h (600, 600s, 10m, 1h), not '"
            << texts.sessionTtl << "'\n";
        return false;
    }
    options.rotation.sessionTtlMs = *ttl;
    const std::optional<std::int64_t> upstream = ParseDuration(texts.upstreamTimeout);
    if (!upstream || *upstream < kSecondMs || *upstream > 10 * 60 * kSecondMs) {
        err << "proxy-verifier-cli: --upstream-timeout takes 1s to 10m, not '"
            << texts.upstreamTimeout << "'\n";
        return false;
    }
    options.upstreamTimeoutMs = *upstream;
    const std::optional<std::int64_t> grace = ParseDuration(texts.storeGrace);
    if (!grace || *grace < kSecondMs || *grace > kLongestInterval) {
        err << "proxy-verifier-cli: --store-grace takes 1s to 24h (60, 60s, 1m), not '"
            << texts.storeGrace << "'\n";
        return false;
    }
    options.storeGraceMs = *grace;
    if (!texts.protocol.empty()) {
        options.rotation.filter.protocol = proxylist::ProtocolNamed(Lower(texts.protocol));
    }
    if (!texts.minAnonymity.empty()) {
        options.rotation.filter.minAnonymity = *judge::AnonymityNamed(Lower(texts.minAnonymity));
    }
    return true;
}

std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
    std::string name = app->get_name();
    for (const CLI::App* parent = app->get_parent(); parent != nullptr;
         parent = parent->get_parent()) {
        name = parent->get_name() + " " + name;
    }
    return "proxy-verifier-cli: " + std::string(error.what()) + "\nTry '" + name + " --help'.\n";
}

// Where the pool is: POOL or --store, one of them, or else PROXY_VERIFIER_STORE from the
// environment (where a password stays out of the process list). For add and remove with a
// store so given, the one name given is the list's.
bool TakeStore(PoolCommand& command, std::string store, bool withList, std::ostream& err) {
    const char* environment = std::getenv("PROXY_VERIFIER_STORE");
    const bool named = withList ? !command.list.empty() : !command.pool.empty();
    if (store.empty() && !named && environment != nullptr && *environment != '\0') {
        store = environment;
    }
    if (!store.empty()) {
        if (withList && command.list.empty()) {
            command.list = std::exchange(command.pool, std::string());
        }
        if (!command.pool.empty()) {
            err << "proxy-verifier-cli: the pool is given twice: as " << command.pool
                << " and by --store\n";
            return false;
        }
        command.pool = store;
    }
    if (command.pool.empty()) {
        err << "proxy-verifier-cli: which pool? Give its file, or --store (or "
               "PROXY_VERIFIER_STORE)\n";
        return false;
    }
    if (withList && command.list.empty()) {
        err << "proxy-verifier-cli: which list? Give its file, or - for standard input\n";
        return false;
    }
    return true;
}

} // namespace

bool IsPoolCommand(const std::vector<std::string>& arguments) {
    return !arguments.empty() &&
           (arguments[0] == "pool" || arguments[0] == "keep" || arguments[0] == "serve");
}

std::optional<pool::PoolShard> ParsePoolShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    const auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    };
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<int> index = number(std::string_view(text).substr(0, slash));
    const std::optional<int> count = number(std::string_view(text).substr(slash + 1));
    if (!index || !count || *count < 1 || *count > pool::kPoolBuckets || *index < 0 ||
        *index >= *count) {
        return std::nullopt;
    }
    return pool::PoolShard{.index = *index, .count = *count};
}

std::optional<std::int64_t> ParseDuration(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::int64_t number = std::stoll(text.substr(0, digits));
    const std::string unit = Lower(text.substr(digits));
    static const std::map<std::string, std::int64_t> kUnits = {
        {"", kSecondMs}, {"s", kSecondMs}, {"m", 60 * kSecondMs}, {"h", 3600 * kSecondMs}};
    const auto found = kUnits.find(unit);
    if (found == kUnits.end()) {
        return std::nullopt;
    }
    return number * found->second;
}

ParsedPoolCommand ParsePoolCommand(const std::vector<std::string>& arguments, std::ostream& out,
                                   std::ostream& err) {
    PoolCommand command;
    command.keep.check = DefaultCliOptions();
    command.keep.check.retries = 1;
    std::string state = "live";
    std::string protocol;
    std::string country;
    std::string minAnonymity;
    std::string format = "txt";
    std::optional<std::int64_t> maxDelay;
    std::optional<double> minUptime;
    std::optional<std::size_t> limit;
    std::string keepProtocol;
    std::string keepAnonymity;
    std::string geoip;
    std::string interval = "5m";
    std::string store;
    std::string shard;
    ServeTexts serveTexts;

    CLI::App app("Keeps a pool of proxies checked, in an SQLite file or on Redis.",
                 "proxy-verifier-cli");
    app.failure_message(FailureMessage);
    app.require_subcommand(1);
    CLI::App* poolCommand = app.add_subcommand("pool", "add, list, count or remove proxies");
    poolCommand->require_subcommand(1);

    CLI::App* add = poolCommand->add_subcommand(
        "add", "add a list's proxies (a retired one is checked anew); says how many were added");
    CLI::App* remove = poolCommand->add_subcommand("remove", "remove a list's proxies");
    for (CLI::App* withList : {add, remove}) {
        withList->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
        withList->add_option("FILE", command.list, "proxy list, one per line (- : standard input)");
    }

    CLI::App* list = poolCommand->add_subcommand("list", "the pool's proxies, fastest first");
    list->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    list->add_option("--state", state, "live (default), dead, new, retired or all")
        ->transform(CLI::IsMember({"live", "dead", "new", "retired", "all"}, CLI::ignore_case));
    list->add_option("--protocol", protocol, "as the line gives it or as a check found out")
        ->transform(CLI::IsMember({"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                  CLI::ignore_case));
    list->add_option("--country", country, "ISO code of the exit address's country");
    list->add_option("--min-anonymity", minAnonymity, "transparent, anonymous or elite")
        ->transform(CLI::IsMember({"transparent", "anonymous", "elite"}, CLI::ignore_case));
    list->add_option("--max-delay", maxDelay, "the last success's delay at most, ms")
        ->check(WholeAtLeast(0, "ms"));
    list->add_option("--min-uptime", minUptime, "share of good checks over the last day, %")
        ->check(FiniteFrom(0, 100, "%"));
    list->add_option("--limit", limit, "at most this many")->check(WholeAtLeast(1, "proxies"));
    list->add_option("--format", format,
                     "txt (proxies as their lines give them, logins included), jsonl or csv "
                     "(history, no passwords)")
        ->transform(CLI::IsMember({"txt", "jsonl", "csv"}, CLI::ignore_case));

    CLI::App* stats = poolCommand->add_subcommand("stats", "counts of the pool's proxies");
    stats->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");

    CLI::App* keep = app.add_subcommand(
        "keep", "check what is due until SIGINT or SIGTERM, with the checks of a run");
    keep->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    AddCheckOptions(*keep, command.keep.check, keepProtocol, keepAnonymity, geoip);
    keep->add_option("--interval", interval,
                     "a live proxy is checked this often; a dead one this times its failures in "
                     "a row, at most 6h (300, 300s, 5m, 1h; default 5m)");
    keep->add_option("--retire-after", command.keep.schedule.retireAfter,
                     "failures in a row that retire a proxy (default 12)")
        ->check(CLI::Range(1, 1000000));
    AddServeOptions(*keep, command.serve, serveTexts, false);

    CLI::App* serve = app.add_subcommand(
        "serve", "serve the live proxies of a pool another process keeps, until SIGINT or SIGTERM");
    serve->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    AddServeOptions(*serve, command.serve, serveTexts, true);

    const std::vector<CLI::App*> withPool = {add, remove, list, stats, keep, serve};
    for (CLI::App* command : withPool) {
        command->add_option("--store", store,
                            "the pool: a file, or redis://[USER:PASSWORD@]HOST:PORT[/DB] for a "
                            "pool that many machines share");
    }
    keep->add_option("--shard", shard,
                     "I/N: check only the proxies whose identity falls in part I of N (0-based) "
                     "of a pool on Redis; up to 256 parts");
    keep->add_option("--store-buffer", command.keep.storeBuffer,
                     "results held in memory while the store cannot be reached (default 100000)")
        ->check(CLI::Range(std::size_t{0}, std::size_t{100000000}));

    // CLI11 would only say that a subcommand is required.
    const auto isPoolSubcommand = [poolCommand](const std::string& name) {
        const std::vector<CLI::App*> subcommands = poolCommand->get_subcommands({});
        return std::any_of(subcommands.begin(), subcommands.end(),
                           [&name](const CLI::App* sub) { return sub->get_name() == name; });
    };
    if (arguments.size() >= 2 && arguments[0] == "pool" && !arguments[1].starts_with("-") &&
        !isPoolSubcommand(arguments[1])) {
        err << "proxy-verifier-cli: unknown pool command '" << arguments[1]
            << "': use add, remove, list or stats\nTry 'proxy-verifier-cli pool --help'.\n";
        return {std::nullopt, 1};
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, out, err);
        return {std::nullopt, code == 0 ? 0 : 1};
    }

    if (!ReadServeOptions(command.serve, serveTexts, err)) {
        return {std::nullopt, 1};
    }
    if (!TakeStore(command, store, add->parsed() || remove->parsed(), err)) {
        return {std::nullopt, 1};
    }
    if (!shard.empty()) {
        const std::optional<pool::PoolShard> part = ParsePoolShard(shard);
        if (!part) {
            err << "proxy-verifier-cli: --shard takes I/N, part I of N counted from 0, N at most "
                << pool::kPoolBuckets << " (0/2, 1/2), not '" << shard << "'\n";
            return {std::nullopt, 1};
        }
        command.keep.shard = *part;
    }
    if (serve->parsed()) {
        command.kind = PoolCommand::Kind::kServe;
        if (!command.serve.Any()) {
            err << "proxy-verifier-cli: serve needs --api or --gateway\nTry "
                   "'proxy-verifier-cli serve --help'.\n";
            return {std::nullopt, 1};
        }
        return {command, 0};
    }
    if (keep->parsed()) {
        command.kind = PoolCommand::Kind::kKeep;
        const std::optional<std::int64_t> every = ParseDuration(interval);
        if (!every || *every < kSecondMs || *every > kLongestInterval) {
            err << "proxy-verifier-cli: --interval takes 1s to 24h (300, 300s, 5m, 1h), not '"
                << interval << "'\n";
            return {std::nullopt, 1};
        }
        command.keep.schedule.intervalMs = *every;
        if (!keepProtocol.empty()) {
            const std::string word = Lower(keepProtocol);
            command.keep.check.bareLineProtocol = word == "auto"
                                                      ? proxylist::ProxyProtocol::kNotGiven
                                                      : *proxylist::ProtocolNamed(word);
        }
        if (!keepAnonymity.empty()) {
            command.keep.check.minAnonymity = judge::AnonymityNamed(Lower(keepAnonymity));
        }
        if (!geoip.empty()) {
            command.keep.check.geoipPath = geoip;
        }
        return {command, 0};
    }
    if (add->parsed() || remove->parsed()) {
        command.kind = add->parsed() ? PoolCommand::Kind::kAdd : PoolCommand::Kind::kRemove;
        return {command, 0};
    }
    if (stats->parsed()) {
        command.kind = PoolCommand::Kind::kStats;
        return {command, 0};
    }
    command.kind = PoolCommand::Kind::kList;
    pool::ListFilter& filter = command.filter;
    state = Lower(state);
    filter.state = state == "all" ? std::nullopt : std::optional(StateWords().at(state));
    if (!protocol.empty()) {
        filter.protocol = proxylist::ProtocolNamed(protocol);
    }
    filter.country = country;
    if (!minAnonymity.empty()) {
        filter.minAnonymity = *judge::AnonymityNamed(Lower(minAnonymity));
    }
    filter.maxDelayMs = maxDelay;
    filter.minUptimePercent = minUptime;
    filter.limit = limit;
    format = Lower(format);
    command.format = format == "jsonl" ? ListFormat::kJsonLines
                     : format == "csv" ? ListFormat::kCsv
                                       : ListFormat::kText;
    return {command, 0};
}

} // namespace pv::cli
