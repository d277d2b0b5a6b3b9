/*
 * Registers a pool command's serving options on a CLI11 app and, after parsing, turns their texts
 * into ServeOptions. AddServeOptions binds plain values straight to ServeOptions. Values that need
 * reading (addresses, durations, rotation, statuses, names) go to ServeTexts. ReadServeOptions
 * must run after parsing to fill the rest. It checks the texts in a fixed order and stops at the
 * first wrong one, telling it on `err`, so on false the options may be only partly filled.
 */
#include "cli/serve_options.h"

#include "cli/number_checks.h"
#include "text/ascii.h"

#include <ostream>

namespace pv::cli {

namespace {

// A listen address's text; false, with the message told, for one that is no [ADDR:]PORT.
bool ReadListen(const std::string& option, const std::string& text,
                std::optional<server::ListenAddress>& listen, std::ostream& err) {
    // An empty text means that server is not asked for, and `listen` is left as it was.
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

// "403,429": HTTP statuses; empty for none. False, with the message told, for anything else.
bool ReadBanStatuses(const std::string& text, std::vector<int>& statuses, std::ostream& err) {
    statuses.clear();
    // Each piece between commas must be three digits starting with 1 to 5, so 100 to 599.
    // "403,429" gives 403 then 429, and an empty text gives no status. An empty piece, as in
    // ",403" or "403,,429", is refused.
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos for the last piece; taking the min makes that piece end at the text's
        // end.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string code = text.substr(start, comma - start);
        if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string::npos ||
            code[0] < '1' || code[0] > '5') {
            err << "proxy-verifier-cli: --ban-status takes HTTP statuses, 100 to 599, with "
                   "commas between them (403,429), or nothing; not '"
                << text << "'\n";
            return false;
        }
        // std::stoi cannot fail here, since the text is three checked digits.
        statuses.push_back(std::stoi(code));
        start = comma + 1;
    }
    return true;
}

// A duration option's text, from 1 s to `mostMs`, into `into`; false, with the message told
// (`range` and `examples` as it says them), for any other text.
bool ReadDuration(const char* option, const std::string& text, std::int64_t mostMs,
                  const char* range, const char* examples, std::int64_t& into, std::ostream& err) {
    const std::optional<std::int64_t> read = ParseDuration(text);
    // The short-circuit keeps `*read` from being read when the text does not parse. The bounds are
    // inclusive, so exactly 1 s and exactly `mostMs` are taken.
    if (!read || *read < kSecondMs || *read > mostMs) {
        err << "proxy-verifier-cli: " << option << " takes " << range;
        // An empty `examples` leaves the parenthesis out, as for --upstream-timeout and
        // --client-idle.
        if (*examples != 0) {
            err << " (" << examples << ")";
        }
        err << ", not '" << text << "'\n";
        return false;
    }
    into = *read;
    return true;
}

} // namespace

// Options whose value needs more than CLI11's checks go into `texts`, with the defaults ServeTexts
// gives them. The rest go straight into `options`, so their defaults are those of ServeOptions.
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
    command.add_flag("--ask-login", options.askLogin,
                     "the gateway answers a plain request without a login 407 with a Basic "
                     "challenge, for clients that send their session login only when asked "
                     "(on loopback any login is then taken)");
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
    command.add_option("--client-idle", texts.clientIdle,
                       "how long a gateway client's connection may stay open, idle, for its "
                       "next plain request (default 60s)");
    command.add_flag("--no-via", options.noVia,
                     "the gateway adds no Via header to the requests and answers it passes on");
    // The transform refuses any other word at parse time, so ReadServeOptions only has to tell
    // splice from buffer.
    command
        .add_option("--tunnel-copy", texts.tunnelCopy,
                    "how the gateway's tunnels move bytes between plain TCP connections: "
                    "buffer (read and write, default) or splice (through a pipe, in the kernel)")
        ->transform(CLI::IsMember({"buffer", "splice"}, CLI::ignore_case));
    command.add_option("--store-grace", texts.storeGrace,
                       "how long the proxies last read are served while the store does not "
                       "answer; 503 after that (default 1m)");
    command.add_option("--only-protocol", texts.protocol, "the gateway uses only these proxies")
        ->transform(CLI::IsMember({"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                  CLI::ignore_case));
    command.add_option("--only-country", options.rotation.filter.country,
                       "the gateway uses only proxies whose exit is in this country (ISO code)");
    // Without `withAnonymity` no --min-anonymity is added, so texts.minAnonymity stays empty and
    // ReadServeOptions leaves the filter's anonymity untouched.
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
    command
        .add_option("--profiles", options.profilesFile,
                    "a JSON file of check profiles: keep checks its live proxies for each "
                    "beside the main check; the gateway's clients choose them by name")
        ->check(CLI::ExistingFile);
    command.add_option("--ban-status", texts.banStatus,
                       "statuses of a plain answer that ban its upstream at the site, which "
                       "the gateway then passes over there (default 403,429; '' for none)");
    command.add_option("--ban-pattern", options.banRules.patterns,
                       "a text whose presence in a plain answer's first 64 KiB bans its "
                       "upstream at the site (repeatable)");
    command.add_option("--ban-for", texts.banFor,
                       "how long a first ban lasts; each ban in a row lasts twice as long, at "
                       "most a day (default 5m)");
    command.add_option("--metrics", texts.metrics,
                       "serve Prometheus' /metrics alone on [ADDR:]PORT (loopback unless an "
                       "address is given; --api serves it too); the API key applies");
    command.add_option("--access-log", options.accessLog,
                       "append a JSON line for each gateway request to FILE ('-': standard "
                       "output); reopened when moved, and on SIGUSR1");
}

bool ReadServeOptions(ServeOptions& options, const ServeTexts& texts, std::ostream& err) {
    // The three addresses are read first; each one left empty leaves its server unset in
    // `options`.
    if (!ReadListen("--api", texts.api, options.api, err) ||
        !ReadListen("--gateway", texts.gateway, options.gateway, err) ||
        !ReadListen("--metrics", texts.metrics, options.metrics, err)) {
        return false;
    }
    // Checked after the addresses, so that `options.gateway` already says whether a gateway was
    // asked for.
    if (!options.accessLog.empty() && !options.gateway) {
        err << "proxy-verifier-cli: --access-log logs the gateway's requests: it needs "
               "--gateway\n";
        return false;
    }
    // Compared lowercased, so "Request" counts as request.
    const std::string rotate = text::AsciiLower(texts.rotate);
    if (rotate == "request") {
        options.rotation.requestsPerProxy = 1;
    } else if (!rotate.empty() && rotate.size() <= 9 &&
               rotate.find_first_not_of("0123456789") == std::string::npos &&
               std::stoi(rotate) > 0) {
        // The bound of nine digits keeps std::stoi below int's limit, so it cannot throw. "0", ""
        // and "12a" fall to the error, while "25" gives 25 requests per proxy.
        options.rotation.requestsPerProxy = std::stoi(rotate);
    } else {
        err << "proxy-verifier-cli: --rotate takes request or a number of requests, not '"
            << texts.rotate << "'\n";
        return false;
    }
    // Each duration has its own ceiling: the session TTL, store grace and ban length go up to
    // kLongestIntervalMs, the upstream timeout up to 10 minutes and client idle up to an hour. All
    // of them start at one second.
    if (!ReadDuration("--session-ttl", texts.sessionTtl, kLongestIntervalMs, "1s to 24h",
                      "600, 600s, 10m, 1h", options.rotation.sessionTtlMs, err) ||
        !ReadDuration("--upstream-timeout", texts.upstreamTimeout, 10 * 60 * kSecondMs, "1s to 10m",
                      "", options.upstreamTimeoutMs, err) ||
        !ReadDuration("--client-idle", texts.clientIdle, 60 * 60 * kSecondMs, "1s to 1h", "",
                      options.clientIdleMs, err) ||
        !ReadDuration("--store-grace", texts.storeGrace, kLongestIntervalMs, "1s to 24h",
                      "60, 60s, 1m", options.storeGraceMs, err)) {
        return false;
    }
    // Any text but "splice" means buffered copying.
    options.tunnelCopy = text::AsciiLower(texts.tunnelCopy) == "splice"
                             ? serve::TunnelCopy::kSplice
                             : serve::TunnelCopy::kBuffered;
    // The statuses are replaced as a whole: ReadBanStatuses clears them first, so "" leaves none
    // rather than the defaults.
    if (!ReadBanStatuses(texts.banStatus, options.banRules.statuses, err)) {
        return false;
    }
    // Empty --ban-pattern values are dropped rather than kept as patterns.
    std::erase_if(options.banRules.patterns, [](const std::string& text) { return text.empty(); });
    if (!ReadDuration("--ban-for", texts.banFor, kLongestIntervalMs, "1s to 24h", "300, 300s, 5m",
                      options.bans.banForMs, err)) {
        return false;
    }
    // The profiles file is loaded here, at option time, so a file that does not load makes
    // ReadServeOptions fail with the loader's error.
    if (!options.profilesFile.empty()) {
        std::string error;
        std::optional<std::vector<pool::CheckProfile>> profiles =
            pool::LoadCheckProfiles(options.profilesFile, error);
        if (!profiles) {
            err << "proxy-verifier-cli: --profiles " << error << '\n';
            return false;
        }
        options.profiles = std::move(*profiles);
    }
    if (!texts.protocol.empty()) {
        // The transform on --only-protocol has already limited the text to known names; lowering
        // it matches the case ignored there.
        options.rotation.filter.protocol =
            proxylist::ProtocolNamed(text::AsciiLower(texts.protocol));
    }
    if (!texts.minAnonymity.empty()) {
        // Dereferenced without a check: the transform on --min-anonymity lets only transparent,
        // anonymous or elite through, and the text stays empty when the option was not added.
        options.rotation.filter.minAnonymity =
            *judge::AnonymityNamed(text::AsciiLower(texts.minAnonymity));
    }
    return true;
}

} // namespace pv::cli
