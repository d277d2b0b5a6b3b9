/*
 * Turns the words after `pool`, `keep` or `serve` into a PoolCommand, using CLI11. AddPoolCommands
 * binds each subcommand's options, partly straight into the PoolCommand and partly into a
 * PoolTexts of raw words. ParsePoolCommand then learns which subcommand CLI11 matched and converts
 * only that subcommand's words into typed settings: shard, interval, protocol, state filter and
 * format. TakeStore settles the pool, and the second name of the add, remove and source commands,
 * from the positional words, --store and PROXY_VERIFIER_STORE. Help goes to the caller's out
 * stream, and every mistake goes to the err stream with exit code 1.
 */
#include "cli/pool_options.h"

#include "cli/number_checks.h"
#include "cli/serve_options.h"
#include "cli/source_options.h"
#include "text/ascii.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

namespace pv::cli {

namespace {

// Built once, on first call; the keys are the lowercase words that --state accepts, apart from
// "all", which ReadListTexts maps to no state filter.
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
    // The {false} suffix is CLI11's flag syntax: giving --no-utf-decode stores false in utfDecode,
    // and leaving it out keeps the default.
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
    // CheckedTransformer turns the word ("threads" or "event", in any case) into the matching
    // CheckEngine value and rejects any other word.
    static const std::map<std::string, engine::CheckEngine> kEngines = {
        {"threads", engine::CheckEngine::kWorkers}, {"event", engine::CheckEngine::kEvents}};
    command
        .add_option("--engine", options.engine,
                    "event (default): a few event loops drive every check; threads: a thread "
                    "waits on each check, as in the window")
        ->transform(CLI::CheckedTransformer(kEngines, CLI::ignore_case));
    command.add_flag("--quiet", options.quiet, "only errors and warnings");
}

// Used as CLI11's failure message for every subcommand. It walks up through the parents so the
// hint names the full command, e.g. "Try 'proxy-verifier-cli pool list --help'.".
std::string FailureMessage(const CLI::App* app, const CLI::Error& error) {
    std::string name = app->get_name();
    for (const CLI::App* parent = app->get_parent(); parent != nullptr;
         parent = parent->get_parent()) {
        name = parent->get_name() + " " + name;
    }
    return "proxy-verifier-cli: " + std::string(error.what()) + "\nTry '" + name + " --help'.\n";
}

// Where the pool is: POOL or --store, one of them, or else PROXY_VERIFIER_STORE from the
// environment (where a password stays out of the process list). For a command that takes a
// second name (add and remove: a list; the source commands: a source) with a store so given,
// the one name given is that one. `missing` says what to give when it is required and absent;
// none: it may be left out.
bool TakeStore(PoolCommand& command, std::string store, bool withList, const char* missing,
               std::ostream& err) {
    // The environment is read only when neither --store nor a positional name gives the pool; a
    // set but empty variable counts as unset.
    const char* environment = std::getenv("PROXY_VERIFIER_STORE");
    const bool named = withList ? !command.list.empty() : !command.pool.empty();
    // For a command with a list, "named" tests the list and not the pool, because one positional
    // word lands in POOL. So `pool add x.txt` uses the environment, while `pool add p.db x.txt`
    // ignores it.
    if (store.empty() && !named && environment != nullptr && *environment != '\0') {
        store = environment;
    }
    if (!store.empty()) {
        // With the store given, a single positional word was meant as the list. CLI11 put it in
        // POOL, so it moves over and POOL is emptied, e.g. `pool add --store p.db x.txt`.
        if (withList && command.list.empty()) {
            command.list = std::exchange(command.pool, std::string());
        }
        // Still non-empty here means both a pool name and a store were given, e.g. `pool stats
        // a.db --store b.db`.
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
    // Checked only after the pool is settled, since the list may have just been moved out of POOL.
    if (withList && missing != nullptr && command.list.empty()) {
        err << "proxy-verifier-cli: " << missing << '\n';
        return false;
    }
    return true;
}

} // namespace

// Only the first word decides; any other first word leaves the arguments to the one-shot check.
bool IsPoolCommand(const std::vector<std::string>& arguments) {
    return !arguments.empty() &&
           (arguments[0] == "pool" || arguments[0] == "keep" || arguments[0] == "serve");
}

// Parses "I/N", e.g. "1/4" gives index 1 and count 4. "4/4", "0/0", "1/", "/4" and "1/4x" give
// nothing, and so does any N above kPoolBuckets.
std::optional<pool::PoolShard> ParsePoolShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    const auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole part must be digits: "3x" stops early and fails the end test, and an empty
        // part fails before its value is used.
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
    // The range test also rejects a negative index, because from_chars accepts a leading minus for
    // int.
    if (!index || !count || *count < 1 || *count > pool::kPoolBuckets || *index < 0 ||
        *index >= *count) {
        return std::nullopt;
    }
    return pool::PoolShard{.index = *index, .count = *count};
}

// Takes up to nine leading digits and a unit suffix, in any case. "300" and "300s" give 300000,
// "5m" gives 300000, and "2H" gives 7200000. "5d", "m" and "1.5m" give nothing.
std::optional<std::int64_t> ParseDuration(const std::string& text) {
    std::size_t digits = 0;
    // Nine digits at most keep stoll from overflowing, and keep the product with the hour unit
    // (under 3.6e15) within int64. A tenth digit stays in the unit and so fails the lookup.
    while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::int64_t number = std::stoll(text.substr(0, digits));
    const std::string unit = text::AsciiLower(text.substr(digits));
    // The empty unit makes a bare number mean seconds.
    static const std::map<std::string, std::int64_t> kUnits = {
        {"", kSecondMs}, {"s", kSecondMs}, {"m", 60 * kSecondMs}, {"h", 3600 * kSecondMs}};
    const auto found = kUnits.find(unit);
    if (found == kUnits.end()) {
        return std::nullopt;
    }
    return number * found->second;
}

namespace {

// The texts of a pool command's options, read once CLI11 has parsed them.
struct PoolTexts {
    // These defaults apply when an option is left out: only live proxies are listed, in txt, and
    // `keep` uses a 5m interval.
    std::string state = "live";
    std::string protocol;
    std::string country;
    std::string minAnonymity;
    std::string format = "txt";
    // Left empty, the max delay, min uptime and limit are copied as empty into the filter by
    // ReadListTexts, so they place no bound.
    std::optional<std::int64_t> maxDelay;
    std::optional<double> minUptime;
    std::optional<std::size_t> limit;
    std::string keepProtocol;
    std::string keepAnonymity;
    std::string geoip;
    std::string interval = "5m";
    std::string store;
    std::string shard;
    std::string bansFormat = "txt";
    ServeTexts serve;
    SourceTexts source;
};

// The subcommands, to learn which one was given.
struct PoolSubcommands {
    // These point to subcommands owned by the CLI::App that created them, so they are valid only
    // while that app lives; parsed() on each tells which command was given.
    CLI::App* pool = nullptr;
    CLI::App* add = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* list = nullptr;
    CLI::App* stats = nullptr;
    CLI::App* bans = nullptr;
    CLI::App* keep = nullptr;
    CLI::App* serve = nullptr;
    SourceSubcommands source;
};

// The words given here stay raw in `texts` until ReadListTexts converts them; only POOL and
// --profile go straight into the command.
void AddListOptions(CLI::App& list, PoolCommand& command, PoolTexts& texts) {
    list.add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    list.add_option("--state", texts.state, "live (default), dead, new, retired or all")
        ->transform(CLI::IsMember({"live", "dead", "new", "retired", "all"}, CLI::ignore_case));
    list.add_option("--protocol", texts.protocol, "as the line gives it or as a check found out")
        ->transform(CLI::IsMember({"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                  CLI::ignore_case));
    list.add_option("--country", texts.country, "ISO code of the exit address's country");
    list.add_option("--min-anonymity", texts.minAnonymity, "transparent, anonymous or elite")
        ->transform(CLI::IsMember({"transparent", "anonymous", "elite"}, CLI::ignore_case));
    list.add_option("--max-delay", texts.maxDelay, "the last success's delay at most, ms")
        ->check(WholeAtLeast(0, "ms"));
    list.add_option("--min-uptime", texts.minUptime, "share of good checks over the last day, %")
        ->check(FiniteFrom(0, 100, "%"));
    list.add_option("--profile", command.filter.profile,
                    "live for this check profile too, as the keeper checks it");
    list.add_option("--limit", texts.limit, "at most this many")->check(WholeAtLeast(1, "proxies"));
    list.add_option("--format", texts.format,
                    "txt (proxies as their lines give them, logins included), jsonl or csv "
                    "(history, no passwords)")
        ->transform(CLI::IsMember({"txt", "jsonl", "csv"}, CLI::ignore_case));
}

// The check options are bound to command.keep.check, which ParsePoolCommand has already filled
// with the one-shot defaults, so a missing option keeps that default.
void AddKeepOptions(CLI::App& keep, PoolCommand& command, PoolTexts& texts) {
    keep.add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    AddCheckOptions(keep, command.keep.check, texts.keepProtocol, texts.keepAnonymity, texts.geoip);
    keep.add_option("--interval", texts.interval,
                    "a live proxy is checked this often; a dead one this times its failures in "
                    "a row, at most 6h (300, 300s, 5m, 1h; default 5m)");
    keep.add_option("--retire-after", command.keep.schedule.retireAfter,
                    "failures in a row that retire a proxy (default 12)")
        ->check(CLI::Range(1, 1000000));
    // The last argument is false here and true for `serve` itself, so the same serve options can
    // run beside the keeper.
    AddServeOptions(keep, command.serve, texts.serve, false);
    keep.add_option("--shard", texts.shard,
                    "I/N: check only the proxies whose identity falls in part I of N (0-based) "
                    "of a pool on Redis; up to 256 parts");
    keep.add_option("--store-buffer", command.keep.storeBuffer,
                    "results held in memory while the store cannot be reached (default 100000)")
        ->check(CLI::Range(std::size_t{0}, std::size_t{100000000}));
}

// Binds every option of every pool command to `command` and `texts`. Both must outlive the parse,
// since CLI11 writes into them while parsing.
PoolSubcommands AddPoolCommands(CLI::App& app, PoolCommand& command, PoolTexts& texts) {
    PoolSubcommands sub;
    sub.pool = app.add_subcommand("pool", "add, list, count or remove proxies");
    // Both `pool` and the top-level app require exactly one subcommand, so bare `pool` is a usage
    // error.
    sub.pool->require_subcommand(1);
    sub.add = sub.pool->add_subcommand(
        "add", "add a list's proxies (a retired one is checked anew); says how many were added");
    sub.remove = sub.pool->add_subcommand("remove", "remove a list's proxies");
    // Positional words fill POOL first, then FILE; TakeStore later moves a lone word to FILE when
    // the pool comes from a store.
    for (CLI::App* withList : {sub.add, sub.remove}) {
        withList->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
        withList->add_option("FILE", command.list, "proxy list, one per line (- : standard input)");
    }
    sub.list = sub.pool->add_subcommand("list", "the pool's proxies, fastest first");
    AddListOptions(*sub.list, command, texts);
    sub.stats = sub.pool->add_subcommand("stats", "counts of the pool's proxies");
    sub.stats->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.bans = sub.pool->add_subcommand(
        "bans", "the proxies sites ban now, by host: the gateway passes them over there");
    sub.bans->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.bans->add_option("--host", command.bannedHost, "only the bans of this host");
    sub.bans->add_option("--format", texts.bansFormat, "txt (default) or jsonl")
        ->transform(CLI::IsMember({"txt", "jsonl"}, CLI::ignore_case));
    sub.source = AddSourceCommands(*sub.pool, command, texts.source);
    sub.keep = app.add_subcommand(
        "keep", "check what is due until SIGINT or SIGTERM, with the checks of a run");
    AddKeepOptions(*sub.keep, command, texts);
    sub.serve = app.add_subcommand(
        "serve", "serve the live proxies of a pool another process keeps, until SIGINT or SIGTERM");
    sub.serve->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    AddServeOptions(*sub.serve, command.serve, texts.serve, true);
    // Every command that names a pool gets --store. They all write the one texts.store, which is
    // safe because only one subcommand is ever parsed.
    for (CLI::App* withPool :
         {sub.add, sub.remove, sub.list, sub.stats, sub.bans, sub.keep, sub.serve, sub.source.add,
          sub.source.list, sub.source.remove, sub.source.fetch}) {
        withPool->add_option("--store", texts.store,
                             "the pool: a file, or redis://[USER:PASSWORD@]HOST:PORT[/DB] for a "
                             "pool that many machines share");
    }
    return sub;
}

// CLI11 would only say that a subcommand is required.
bool NamesAPoolCommand(const std::vector<std::string>& arguments, const CLI::App& pool,
                       std::ostream& err) {
    // Anything other than "pool" followed by a word that is not an option is left for CLI11 to
    // report.
    if (arguments.size() < 2 || arguments[0] != "pool" || arguments[1].starts_with("-")) {
        return true;
    }
    // The empty filter asks CLI11 for every subcommand of `pool`, so this list stays in step with
    // AddPoolCommands.
    const std::vector<const CLI::App*> subcommands = pool.get_subcommands({});
    if (std::any_of(subcommands.begin(), subcommands.end(),
                    [&](const CLI::App* sub) { return sub->get_name() == arguments[1]; })) {
        return true;
    }
    err << "proxy-verifier-cli: unknown pool command '" << arguments[1]
        << "': use add, remove, list, stats, bans or source\nTry 'proxy-verifier-cli pool "
           "--help'.\n";
    return false;
}

// Converts the raw keep words and stops at the first bad one. The IsMember checks in
// AddCheckOptions have already limited the protocol and anonymity words.
bool ReadKeepTexts(PoolCommand& command, const PoolTexts& texts, std::ostream& err) {
    if (!texts.shard.empty()) {
        const std::optional<pool::PoolShard> part = ParsePoolShard(texts.shard);
        if (!part) {
            err << "proxy-verifier-cli: --shard takes I/N, part I of N counted from 0, N at most "
                << pool::kPoolBuckets << " (0/2, 1/2), not '" << texts.shard << "'\n";
            return false;
        }
        command.keep.shard = *part;
    }
    const std::optional<std::int64_t> every = ParseDuration(texts.interval);
    // The interval must lie from 1s to 24h: "0" gives 0 and is rejected, "25h" is rejected, and
    // "24h" is accepted.
    if (!every || *every < kSecondMs || *every > kLongestIntervalMs) {
        err << "proxy-verifier-cli: --interval takes 1s to 24h (300, 300s, 5m, 1h), not '"
            << texts.interval << "'\n";
        return false;
    }
    command.keep.schedule.intervalMs = *every;
    if (!texts.keepProtocol.empty()) {
        const std::string word = text::AsciiLower(texts.keepProtocol);
        // "auto" means lines without a scheme get their protocol found out; any other word went
        // through the protocol list in AddCheckOptions.
        command.keep.check.bareLineProtocol =
            word == "auto" ? proxylist::ProxyProtocol::kNotGiven : *proxylist::ProtocolNamed(word);
    }
    if (!texts.keepAnonymity.empty()) {
        command.keep.check.minAnonymity =
            judge::AnonymityNamed(text::AsciiLower(texts.keepAnonymity));
    }
    if (!texts.geoip.empty()) {
        command.keep.check.geoipPath = texts.geoip;
    }
    return true;
}

// Used for `pool list`, the only subcommand left after ParsePoolCommand's other branches. The
// state word is lowercased first because the map keys are lowercase.
void ReadListTexts(PoolCommand& command, const PoolTexts& texts) {
    pool::ListFilter& filter = command.filter;
    const std::string state = text::AsciiLower(texts.state);
    // at() finds the word because --state accepts only the StateWords keys and "all".
    filter.state = state == "all" ? std::nullopt : std::optional(StateWords().at(state));
    if (!texts.protocol.empty()) {
        filter.protocol = proxylist::ProtocolNamed(texts.protocol);
    }
    filter.country = texts.country;
    if (!texts.minAnonymity.empty()) {
        filter.minAnonymity = *judge::AnonymityNamed(text::AsciiLower(texts.minAnonymity));
    }
    filter.maxDelayMs = texts.maxDelay;
    filter.minUptimePercent = texts.minUptime;
    filter.limit = texts.limit;
    const std::string format = text::AsciiLower(texts.format);
    // Any word other than jsonl or csv, including the default "txt", gives text.
    command.format = format == "jsonl" ? ListFormat::kJsonLines
                     : format == "csv" ? ListFormat::kCsv
                                       : ListFormat::kText;
}

} // namespace

// Defaults are set before parsing so that options the user leaves out keep them, since CLI11
// writes only the options given.
ParsedPoolCommand ParsePoolCommand(const std::vector<std::string>& arguments, std::ostream& out,
                                   std::ostream& err) {
    PoolCommand command;
    command.keep.check = DefaultCliOptions();
    // A keeper retries a transient failure once by default, unlike a one-shot run; --retries still
    // overrides it.
    command.keep.check.retries = 1;
    PoolTexts texts;
    CLI::App app("Keeps a pool of proxies checked, in an SQLite file or on Redis.",
                 "proxy-verifier-cli");
    app.failure_message(FailureMessage);
    app.require_subcommand(1);
    const PoolSubcommands sub = AddPoolCommands(app, command, texts);
    // Checked before parsing so an unknown `pool` word gets a message listing the real commands.
    if (!NamesAPoolCommand(arguments, *sub.pool, err)) {
        return {std::nullopt, 1};
    }
    // CLI11's parse on a vector expects the arguments in reverse order, consuming them from the
    // back.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        // app.exit prints help or the error and returns 0 for a help request, so every other code
        // becomes the usage error 1.
        const int code = app.exit(error, out, err);
        return {std::nullopt, code == 0 ? 0 : 1};
    }
    // The second name is required for add and remove (the list), source add (URL or file) and
    // source remove (name). Other source commands may omit it, because missing is null.
    const bool withList = sub.add->parsed() || sub.remove->parsed();
    const char* missing = withList ? "which list? Give its file, or - for standard input"
                          : sub.source.add->parsed()    ? "which source? Give its URL or file"
                          : sub.source.remove->parsed() ? "which source? Give its name"
                                                        : nullptr;
    // The serve options are read for every command, so a bad serve option fails even `pool list`.
    if (!ReadServeOptions(command.serve, texts.serve, err) ||
        !TakeStore(command, texts.store, withList || sub.source.WithSecondName(), missing, err)) {
        return {std::nullopt, 1};
    }
    if (sub.source.Parsed()) {
        if (!ReadSourceTexts(sub.source, command, texts.source, err)) {
            return {std::nullopt, 1};
        }
    } else if (sub.serve->parsed()) {
        command.kind = PoolCommand::Kind::kServe;
        // `serve` without any listener would serve nothing, so it is refused here rather than left
        // to start and idle.
        if (!command.serve.Any()) {
            err << "proxy-verifier-cli: serve needs --api, --gateway or --metrics\nTry "
                   "'proxy-verifier-cli serve --help'.\n";
            return {std::nullopt, 1};
        }
    } else if (sub.keep->parsed()) {
        command.kind = PoolCommand::Kind::kKeep;
        if (!ReadKeepTexts(command, texts, err)) {
            return {std::nullopt, 1};
        }
    } else if (sub.add->parsed() || sub.remove->parsed()) {
        command.kind = sub.add->parsed() ? PoolCommand::Kind::kAdd : PoolCommand::Kind::kRemove;
    } else if (sub.stats->parsed()) {
        command.kind = PoolCommand::Kind::kStats;
    } else if (sub.bans->parsed()) {
        command.kind = PoolCommand::Kind::kBans;
        command.format = text::AsciiLower(texts.bansFormat) == "jsonl" ? ListFormat::kJsonLines
                                                                       : ListFormat::kText;
    } else {
        // List is the only subcommand left, since the pool subcommand is required and every other
        // one has been tested.
        command.kind = PoolCommand::Kind::kList;
        ReadListTexts(command, texts);
    }
    return {command, 0};
}

} // namespace pv::cli
