/*
 * Declares the `pool source` subcommands with CLI11 and turns what they parsed into a PoolCommand.
 * AddSourceCommands binds options directly to fields of the caller's PoolCommand and SourceTexts,
 * so both must outlive parsing. Once CLI11 has parsed, ReadSourceTexts chooses the command kind
 * from the subcommand that was parsed. For add, it also checks and normalises the location, name,
 * interval, protocol, fetch proxy and format. A rejected value writes one message to err and makes
 * the call return false; it does not throw.
 */
#include "cli/source_options.h"

#include "cli/number_checks.h"
#include "http/list_fetch.h"
#include "proxylist/proxy_line.h"
#include "proxylist/source_formats.h"
#include "text/ascii.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pv::cli {

namespace {

// An --every shorter than this is refused.
constexpr std::int64_t kLeastSourceIntervalMs = 60 * kSecondMs;

// The URL's host and path: what a source is called unless it is given a name. Its login and
// query (where keys often are) are left out.
std::string NameOfUrl(std::string_view url) {
    const std::string shown = pool::ShownLocation(url);
    std::string_view rest = shown;
    rest.remove_prefix(rest.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.size() > 1 && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    return std::string(rest);
}

// The file's absolute path when it can be read; else nothing, told to `err`.
std::optional<std::string> ReadablePath(const std::string& path, std::ostream& err) {
    // Opening read-only tests at add time that the file can be read, so a missing or unreadable
    // file is refused now. The descriptor is closed at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err << "proxy-verifier-cli: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    ::close(fd);
    char absolute[PATH_MAX];
    // realpath resolves relative parts and symbolic links, so the stored location does not depend
    // on the directory the command ran from.
    if (::realpath(path.c_str(), absolute) == nullptr) {
        err << "proxy-verifier-cli: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    return std::string(absolute);
}

bool ReadAddTexts(PoolCommand& command, const SourceTexts& texts, std::ostream& err) {
    pool::SourceSettings& source = command.source;
    const std::string& location = command.list;
    // Any text with "://" or starting with "file:" is treated as a URL and must be http(s), so a
    // file: URL is refused. Everything else is taken as a filesystem path.
    if (location.find("://") != std::string::npos || location.starts_with("file:")) {
        if (!http::IsHttpUrl(location)) {
            err << "proxy-verifier-cli: a source is an http:// or https:// URL or a file's path, "
                   "not "
                << pool::ShownLocation(location) << '\n';
            return false;
        }
        source.location = location;
        // Without --name, a URL source is named by NameOfUrl and a file source by its absolute
        // path.
        source.name = texts.name.empty() ? NameOfUrl(location) : texts.name;
    } else {
        const std::optional<std::string> path = ReadablePath(location, err);
        if (!path) {
            return false;
        }
        source.location = *path;
        source.name = texts.name.empty() ? *path : texts.name;
    }
    // An empty name is refused.
    if (source.name.empty()) {
        err << "proxy-verifier-cli: give the source a name with --name\n";
        return false;
    }
    // For example, "90s" is 90000 ms and is accepted, "30s" is below the minute and refused, and
    // the default "30m" passes.
    const std::optional<std::int64_t> every = ParseDuration(texts.every);
    if (!every || *every < kLeastSourceIntervalMs || *every > kLongestIntervalMs) {
        err << "proxy-verifier-cli: --every takes 1m to 24h (90s, 30m, 2h), not '" << texts.every
            << "'\n";
        return false;
    }
    source.everyMs = *every;
    if (!texts.protocol.empty()) {
        // Lowercased to match the names the option's ignore-case IsMember check admits. Those are
        // the six listed in AddSourceCommands.
        source.protocol = *proxylist::ProtocolNamed(text::AsciiLower(texts.protocol));
    }
    if (!texts.via.empty()) {
        // The fetch proxy must parse as a proxy line with nothing left unread and a plain
        // host:port authority. The text as given, not its parsed form, is stored.
        const std::optional<proxylist::ProxyAddress> via = proxylist::ParseProxyLine(texts.via);
        if (!via || !via->unreadableLine.empty() ||
            !proxylist::IsPlainAuthority(via->host, via->port)) {
            err << "proxy-verifier-cli: --via takes a proxy as a URL "
                   "(http://[USER:PASSWORD@]HOST:PORT, socks5://...), not "
                << pool::ShownLocation(texts.via) << '\n';
            return false;
        }
        source.via = texts.via;
    }
    // Lowercased like the option's accepted names; it stays empty when --format was not given.
    source.format = text::AsciiLower(texts.format);
    // Optional; the option's check keeps any given value finite and within 0 to 100.
    source.minYieldPercent = texts.minYield;
    return true;
}

} // namespace

bool SourceSubcommands::WithSecondName() const {
    return add->parsed() || remove->parsed() || fetch->parsed();
}

bool SourceSubcommands::Parsed() const {
    return source->parsed();
}

SourceSubcommands AddSourceCommands(CLI::App& pool, PoolCommand& command, SourceTexts& texts) {
    SourceSubcommands sub;
    sub.source = pool.add_subcommand(
        "source", "the lists the pool is fed from: add, list, remove or fetch one now");
    // require_subcommand(1) makes exactly one of add, list, remove or fetch follow `source`.
    sub.source->require_subcommand(1);
    sub.add = sub.source->add_subcommand(
        "add", "add a list to fetch on a schedule: an http(s) URL or a file's path");
    // command.pool and command.list are bound by several subcommands; only one of them is parsed
    // per run. command.list carries a location for add and a name for remove and fetch.
    sub.add->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.add->add_option("SOURCE", command.list, "http:// or https:// URL, or a file's path");
    sub.add->add_option("--name", texts.name,
                        "what it is called (default: the URL's host and path)");
    sub.add->add_option("--every", texts.every, "fetched this often: 1m to 24h (default 30m)");
    sub.add->add_option("--protocol", texts.protocol, "the protocol of its lines that name none")
        ->transform(CLI::IsMember({"http", "https", "socks4", "socks4a", "socks5", "socks5h"},
                                  CLI::ignore_case));
    sub.add->add_option("--via", texts.via, "fetch it through this proxy (a URL)");
    sub.add
        ->add_option("--format", texts.format,
                     "lines, json, csv or html (default: told by what it sends)")
        ->transform(CLI::IsMember({"lines", "json", "csv", "html"}, CLI::ignore_case));
    sub.add
        ->add_option("--min-yield", texts.minYield,
                     "turn it off when, of 200 or more of its proxies checked, fewer than this % "
                     "are live")
        ->check(FiniteFrom(0, 100, "%"));

    sub.list = sub.source->add_subcommand("list", "each source, its last fetch and its yield");
    sub.list->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.list->add_option("--format", texts.listFormat, "txt (default), jsonl or csv")
        ->transform(CLI::IsMember({"txt", "jsonl", "csv"}, CLI::ignore_case));

    sub.remove = sub.source->add_subcommand("remove", "stop fetching a source");
    sub.remove->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.remove->add_option("NAME", command.list, "the source's name");
    sub.remove->add_flag("--with-proxies", command.withProxies,
                         "remove its proxies too, but those another source lists");

    sub.fetch = sub.source->add_subcommand("fetch", "fetch sources now, once: all, or one");
    sub.fetch->add_option("POOL", command.pool, "the pool's file (unless --store gives it)");
    sub.fetch->add_option("NAME", command.list, "the source's name (default: every source)");
    return sub;
}

// Tests add, remove and fetch in turn and falls back to list, so it gives a list command whenever
// none of those three was parsed. Only add validates anything.
bool ReadSourceTexts(const SourceSubcommands& sub, PoolCommand& command, const SourceTexts& texts,
                     std::ostream& err) {
    if (sub.add->parsed()) {
        command.kind = PoolCommand::Kind::kSourceAdd;
        return ReadAddTexts(command, texts, err);
    }
    if (sub.remove->parsed()) {
        command.kind = PoolCommand::Kind::kSourceRemove;
    } else if (sub.fetch->parsed()) {
        command.kind = PoolCommand::Kind::kSourceFetch;
    } else {
        command.kind = PoolCommand::Kind::kSourceList;
        const std::string format = text::AsciiLower(texts.listFormat);
        // "jsonl" maps to JSON lines and "csv" to CSV; anything else, including the default "txt",
        // maps to text.
        command.format = format == "jsonl" ? ListFormat::kJsonLines
                         : format == "csv" ? ListFormat::kCsv
                                           : ListFormat::kText;
    }
    return true;
}

} // namespace pv::cli
