#include "cli/cli_options.h"

#include "shell/window_layout.h"
#include "text/ascii.h"
#include "text/code_page.h"
#include "toolkit/control_names.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pv::cli {

namespace {

// The window's initial text of a control, in UTF-8.
std::string InitialText(std::string_view control) {
    for (const shell::ControlLayout& layout : shell::MainWindowControls()) {
        if (layout.name == control) {
            return text::Cp936ToUtf8(layout.text);
        }
    }
    return {};
}

// The window's number boxes take at most four digits of threads and five of milliseconds;
// the same limits hold here, and a value beyond them is refused rather than cut short.
struct NumberOption {
    std::string_view name;
    std::string_view control; // the box whose initial text is the default; none: "0"
    int CliOptions::*value;
    long lowest;
    long highest;
};

constexpr NumberOption kNumberOptions[] = {
    {"--threads", toolkit::kThreadsEdit, &CliOptions::threads, 1, 9999},
    {"--connect-timeout", toolkit::kConnectTimeoutEdit, &CliOptions::connectTimeoutMs, 0, 99999},
    {"--verify-timeout", toolkit::kVerifyTimeoutEdit, &CliOptions::verifyTimeoutMs, 0, 99999},
    {"--retries", {}, &CliOptions::retries, 0, kMostRetries},
};

const NumberOption* NumberOptionNamed(std::string_view name) {
    for (const NumberOption& option : kNumberOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::optional<int> WholeNumberWithin(const std::string& text, long lowest, long highest) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long value = std::stol(text);
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Takes each number option's text (given, or the window's default) into the options; the
// first one out of its range is returned as a message.
std::optional<std::string> TakeNumberOptions(const std::map<std::string_view, std::string>& given,
                                             CliOptions& options) {
    for (const NumberOption& option : kNumberOptions) {
        const auto found = given.find(option.name);
        const std::string text = found != given.end()     ? found->second
                                 : option.control.empty() ? std::string("0")
                                                          : InitialText(option.control);
        const std::optional<int> value = WholeNumberWithin(text, option.lowest, option.highest);
        if (!value) {
            return std::string(option.name) + " takes a whole number from " +
                   std::to_string(option.lowest) + " to " + std::to_string(option.highest) +
                   ", not '" + text + "'";
        }
        options.*option.value = *value;
    }
    return std::nullopt;
}

// "I/N": part I (0-based) of N, each a whole number, I below N.
bool TakeShard(const std::string& text, CliOptions& options) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    constexpr long kMostShards = 1000000;
    const std::optional<int> count = WholeNumberWithin(text.substr(slash + 1), 1, kMostShards);
    const std::optional<int> index =
        count ? WholeNumberWithin(text.substr(0, slash), 0, *count - 1) : std::nullopt;
    if (!index) {
        return false;
    }
    options.shardIndex = *index;
    options.shardCount = *count;
    return true;
}

// The options that take no value: the setting each one gives a value.
struct Switch {
    std::string_view name;
    bool CliOptions::*setting;
    bool value;
};

constexpr Switch kSwitches[] = {
    {"--no-utf-decode", &CliOptions::utfDecode, false},
    {"--ordered", &CliOptions::ordered, true},
    {"--all", &CliOptions::allRows, true},
    {"--check-proxy-cert", &CliOptions::checkProxyCertificate, true},
    {"--test", &CliOptions::testOnly, true},
    {"--quiet", &CliOptions::quiet, true},
    {"--help", &CliOptions::help, true},
    {"-h", &CliOptions::help, true},
    {"--version", &CliOptions::version, true},
};

const Switch* SwitchNamed(std::string_view name) {
    for (const Switch& entry : kSwitches) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool IsSwitch(std::string_view name) {
    return SwitchNamed(name) != nullptr;
}

} // namespace

std::string UsageText() {
    return "Usage: proxy-verifier-cli [OPTIONS] FILE\n"
           "Checks every proxy of FILE (- : standard input, checked as it arrives), one per\n"
           "line, in any of these notations:\n"
           "  host:port                      ([IPv6]:port too)\n"
           "  scheme://host:port             scheme: http, https, socks4, socks4a, socks5,\n"
           "                                 socks5h (4a and 5h: the proxy resolves names)\n"
           "  [scheme://]user:password@host:port   URL escapes (%3A, %40) in the login\n"
           "  host:port:user:password\n"
           "A line our own export wrote (proxy----delay...) is read as its proxy.\n\n"
           "  --url URL              page to fetch through each proxy\n"
           "  --feature TEXT         text whose presence makes a proxy valid\n"
           "  --no-utf-decode        search the page as delivered, without decoding UTF-8\n"
           "  --threads N            checks at once, 1 to 9999 (default 500)\n"
           "  --connect-timeout MS   connect time-out, 0 to 99999 (default 5000)\n"
           "  --verify-timeout MS    verify time-out, 0 to 99999 (default 15000); time-outs\n"
           "                         below 500 count as 500\n"
           "  --export FILE          write the results to FILE instead of standard output,\n"
           "                         where each row goes as soon as its check ends\n"
           "  --ordered              rows on standard output in the list's order\n"
           "  --all                  all rows with their status, on standard output or in\n"
           "                         the export (default: valid proxies only)\n"
           "  --encoding cp936|utf-8 encoding of the export file (default cp936)\n"
           "  --format jsonl         one JSON object per row instead of text lines\n"
           "  --protocol P           what lines without a scheme are: http (default), https,\n"
           "                         socks4, socks4a, socks5, socks5h, or auto (tries HTTP,\n"
           "                         SOCKS5, SOCKS4, HTTPS in turn within one check's time)\n"
           "  --check-proxy-cert     an https proxy's own certificate must be valid too\n"
           "  --retries N            try a check that timed out or lost its connection again,\n"
           "                         after a pause, up to N times, 0 to 9 (default 0); a\n"
           "                         refusal or a wrong protocol is final\n"
           "  --shard I/N            check only the usable lines whose 0-based index modulo N\n"
           "                         is I: N copies given 0/N to N-1/N split one list\n"
           "  --min-anonymity LEVEL  count as valid only proxies that hide at least this much:\n"
           "                         transparent, anonymous or elite (needs a judge page as\n"
           "                         --url, such as one served by --serve-judge)\n"
           "  --engine event|threads event (default): a few event loops drive every check;\n"
           "                         threads: a thread waits on each check, as in the window\n"
           "  --geoip FILE           country database (.mmdb); default: the first found in\n"
           "                         /usr/share/GeoIP and /var/lib/GeoIP\n"
           "  --test                 only fetch the page directly and look for the feature\n"
           "  --quiet                only rows, errors and warnings: no progress, no report\n"
           "  --help, --version\n"
           "A value may follow its option (not beginning with --) or be joined: --url=URL.\n"
           "With --export FILE, rows also go to FILE.partial as they end, until the export\n"
           "replaces it. SIGINT, SIGTERM and SIGHUP stop the run and keep its results.\n\n"
           "proxy-verifier-cli pool add|remove POOL.db FILE|-\n"
           "proxy-verifier-cli pool list POOL.db [--state S] [--protocol P] [--country CC]\n"
           "    [--min-anonymity L] [--max-delay MS] [--min-uptime PCT] [--limit N]\n"
           "    [--format txt|jsonl|csv]\n"
           "proxy-verifier-cli pool stats POOL.db\n"
           "proxy-verifier-cli keep POOL.db [--interval D] [--retire-after N] [check options]\n"
           "    [serve options]\n"
           "proxy-verifier-cli serve POOL.db [--api [ADDR:]PORT] [--gateway [ADDR:]PORT] ...\n"
           "  a kept pool in an SQLite file: keep checks what is due until interrupted (each\n"
           "  live proxy every --interval, 5m by default; a dead one less often; retired after\n"
           "  --retire-after failures in a row, 12 by default), and a verdict changes only\n"
           "  when two of the last three checks agree. --api serves its live proxies as JSON,\n"
           "  --gateway as one rotating proxy (HTTP and SOCKS5); serve does that for a pool\n"
           "  another process keeps. 'proxy-verifier-cli pool list --help' and the others\n"
           "  tell more. (A list file named pool, keep or serve: write ./pool.)\n\n"
           "proxy-verifier-cli --serve-judge [ADDR:]PORT [--quiet]\n"
           "  serves a judge page, which echoes each request's address and headers, until\n"
           "  interrupted; logs a line per request on standard error unless --quiet.\n\n"
           "Exit codes: 0 done, 1 bad usage or nothing to verify, 2 a file that cannot be\n"
           "read or written, 3 the run could not start, 130 interrupted.\n";
}

CliOptions DefaultCliOptions() {
    CliOptions options;
    options.url = InitialText(toolkit::kUrlEdit);
    options.feature = InitialText(toolkit::kFeatureEdit);
    TakeNumberOptions({}, options);
    return options;
}

namespace {

// The options that take a value, in the order their values are checked.
constexpr std::string_view kValueOptions[] = {
    "--url",     "--feature",       "--threads",  "--connect-timeout", "--verify-timeout",
    "--retries", "--export",        "--encoding", "--format",          "--protocol",
    "--shard",   "--min-anonymity", "--geoip",    "--serve-judge",     "--engine",
};

// Takes one option's value into the options; a value it cannot take is returned as a
// message. Numbers wait in `numbers` for their ranges to be checked with the defaults.
std::optional<std::string> TakeValue(std::string_view name, std::string text, CliOptions& options,
                                     std::map<std::string_view, std::string>& numbers) {
    // A word of the options' own vocabulary, in any letter case.
    const std::string word = text::AsciiLower(text);
    if (name == "--url") {
        options.url = text;
    } else if (name == "--feature") {
        options.feature = text;
    } else if (const NumberOption* number = NumberOptionNamed(name)) {
        numbers[number->name] = text;
    } else if (name == "--export") {
        options.exportPath = text;
    } else if (name == "--encoding") {
        if (word != "utf-8" && word != "cp936") {
            return "unknown encoding '" + word + "': use cp936 or utf-8";
        }
        options.encoding = word == "utf-8" ? FileEncoding::kUtf8 : FileEncoding::kCp936;
    } else if (name == "--format") {
        if (word != "jsonl") {
            return "unknown format '" + word + "': use jsonl";
        }
        options.format = OutputFormat::kJsonLines;
    } else if (name == "--protocol") {
        if (word == "auto") {
            options.bareLineProtocol = proxylist::ProxyProtocol::kNotGiven;
        } else if (const auto protocol = proxylist::ProtocolNamed(word)) {
            options.bareLineProtocol = *protocol;
        } else {
            return "unknown protocol '" + word +
                   "': use http, https, socks4, socks4a, socks5, socks5h or auto";
        }
    } else if (name == "--shard") {
        if (!TakeShard(text, options)) {
            return "--shard takes I/N, part I of N counted from 0 (0/3, 1/3, 2/3), not '" + text +
                   "'";
        }
    } else if (name == "--min-anonymity") {
        options.minAnonymity = judge::AnonymityNamed(word);
        if (!options.minAnonymity) {
            return "unknown anonymity level '" + word + "': use transparent, anonymous or elite";
        }
    } else if (name == "--geoip") {
        options.geoipPath = text;
    } else if (name == "--engine") {
        if (word != "threads" && word != "event") {
            return "unknown engine '" + word + "': use threads or event";
        }
        options.engine =
            word == "event" ? engine::CheckEngine::kEvents : engine::CheckEngine::kWorkers;
    } else if (name == "--serve-judge") {
        options.serveJudge = server::ParseListenAddress(text);
        if (!options.serveJudge) {
            return "--serve-judge takes [ADDR:]PORT (8080, 127.0.0.1:8080, [::1]:8080), not '" +
                   text + "'";
        }
    }
    return std::nullopt;
}

// What CLI11 found wrong, as this program has always said it.
std::string MessageOf(const CLI::ParseError& error) {
    const std::string what = error.what();
    const std::string option = what.substr(0, what.find(':'));
    if (what.find("flag override") != std::string::npos) {
        const std::string name = what.substr(0, what.find(' '));
        return (name.size() > 1 ? "--" : "-") + name + " takes no value";
    }
    if (error.get_name() == "ArgumentMismatch") {
        return option + " needs a value";
    }
    return what;
}

// The first option given without its value: none follows it, or what follows looks like an
// option. CLI11 would take any next word as a value the option requires.
std::optional<std::string> OptionWithoutValue(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arguments[i]) ==
            std::end(kValueOptions)) {
            continue;
        }
        if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--")) {
            return arguments[i];
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace

ParsedOptions ParseCliOptions(const std::vector<std::string>& arguments) {
    CliOptions options;
    options.url = InitialText(toolkit::kUrlEdit);
    options.feature = InitialText(toolkit::kFeatureEdit);

    // CLI11 reads the words: "--name value" or "--name=value", where a separate value may not
    // look like an option, so that "--url --quiet" is not a page; the values are checked
    // here, with messages that name the option and what it takes.
    CLI::App app("Checks every proxy of a list.", "proxy-verifier-cli");
    app.set_help_flag();
    app.allow_extras();
    std::map<std::string_view, std::string> given;
    std::vector<std::pair<std::string_view, CLI::Option*>> valueOptions;
    for (const std::string_view name : kValueOptions) {
        valueOptions.emplace_back(name, app.add_option(std::string(name), given[name])
                                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                                            ->allow_extra_args(false));
    }
    bool switchValues[std::size(kSwitches)] = {};
    for (std::size_t i = 0; i < std::size(kSwitches); ++i) {
        app.add_flag(std::string(kSwitches[i].name), switchValues[i])->disable_flag_override();
    }
    std::vector<std::string> files;
    app.add_option("FILE", files);

    if (const std::optional<std::string> option = OptionWithoutValue(arguments)) {
        return {std::nullopt, *option + " needs a value"};
    }
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, MessageOf(error)};
    }
    for (const std::string& extra : app.remaining()) {
        const std::string name = extra.substr(0, extra.find('='));
        return {std::nullopt, extra.find('=') != std::string::npos && IsSwitch(name)
                                  ? name + " takes no value"
                                  : "unknown option '" + extra + "'"};
    }
    for (std::size_t i = 0; i < std::size(kSwitches); ++i) {
        if (switchValues[i]) {
            options.*(kSwitches[i].setting) = kSwitches[i].value;
        }
    }
    std::map<std::string_view, std::string> numbers;
    for (const auto& [name, option] : valueOptions) {
        if (option->count() > 0) {
            if (std::optional<std::string> error = TakeValue(name, given[name], options, numbers)) {
                return {std::nullopt, *error};
            }
        }
    }
    if (options.serveJudge && !files.empty()) {
        return {std::nullopt, "--serve-judge takes no list file"};
    }
    if (options.help || options.version || options.serveJudge) {
        return {options, {}};
    }
    if (std::optional<std::string> error = TakeNumberOptions(numbers, options)) {
        return {std::nullopt, *error};
    }
    if (options.testOnly) {
        return {options, {}};
    }
    if (files.size() != 1) {
        return {std::nullopt,
                files.empty() ? "no proxy list file given" : "more than one file given"};
    }
    options.file = files.front();
    return {options, {}};
}

} // namespace pv::cli
