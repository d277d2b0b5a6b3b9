/*
 * Fetches one source's proxy list and turns it into pool records. FetchSource reads a local file
 * or fetches a URL into a body, parses proxies from it and marks a body that gives none as failed.
 * StandingAfter sets the next due time with doubling backoff. FetchIntoPool ties these together:
 * it writes harvest and standing to the store, then may turn the source off by its yield. A file
 * gets a stamp of size, modification time and inode in place of an HTTP validator, so an unchanged
 * file reads as not modified.
 */
#include "keep/source_fetch.h"

#include "http/list_fetch.h"
#include "proxylist/proxy_file.h"
#include "proxylist/proxy_line.h"
#include "proxylist/source_formats.h"
#include "text/blanks.h"
#include "text/line_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::keep {

namespace {

// What a file looks like now: changed when any of it moved.
std::string FileStamp(const struct stat& status) {
    // Joined with ':' and '.', e.g. a 10-byte file gives "10:<seconds>.<nanoseconds>:<inode>"; it
    // is kept as the source's entity tag and compared as plain text.
    return std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) + '.' +
           std::to_string(status.st_mtim.tv_nsec) + ':' + std::to_string(status.st_ino);
}

// Reads at most `most` bytes of the file, `cut` when it holds more; none while it still looks
// as `seen` says (a 304 of a file).
void ReadFile(const std::string& path, const std::string& seen, std::size_t most,
              SourceHarvest& harvest, std::string& body) {
    pool::SourceFetch& fetch = harvest.fetch;
    const text::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // An open or fstat failure both leave errno set, so one message serves; the outcome stays
    // kFailed as FetchSource set it.
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        fetch.why = "cannot read " + path + ": " + std::strerror(errno);
        return;
    }
    // A directory, pipe or device is refused before any read.
    if (!S_ISREG(status.st_mode)) {
        fetch.why = path + " is not a file";
        return;
    }
    // Set before the comparison, so a not-modified and a fetched outcome both carry the file's
    // current stamp.
    fetch.entityTag = FileStamp(status);
    // With no stamp kept from before, the file is always read.
    if (!seen.empty() && fetch.entityTag == seen) {
        fetch.outcome = pool::SourceOutcome::kNotModified;
        return;
    }
    // Room for one byte more than expected, capped at most + 1: reading that extra byte is how
    // growth past the stat, or past `most`, is noticed. E.g. most 100 and size 40 give 41 bytes;
    // size 500 gives 101.
    body.resize(std::min<std::size_t>(most + 1, static_cast<std::size_t>(status.st_size) + 1));
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t read = ::read(fd.get(), body.data() + got, body.size() - got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            fetch.why = "cannot read " + path + ": " + std::strerror(errno);
            body.clear();
            return;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
        // The buffer filled without passing `most`, so the file is larger than fstat said: it
        // doubles, never past most + 1, and reading goes on. E.g. size 40, most 100: 41 filled,
        // grown to 82.
        if (got == body.size() && got <= most) {
            body.resize(std::min(most + 1, body.size() * 2)); // it grew meanwhile
        }
    }
    // Trims to what was read; a file that shrank since fstat ends early at a read of 0.
    body.resize(got);
    // Only the extra byte can put it past `most`, so the list is marked cut at exactly `most`
    // bytes.
    if (body.size() > most) {
        body.resize(most);
        fetch.cut = true;
    }
    fetch.outcome = pool::SourceOutcome::kFetched;
}

// Fetches the URL with the last entity tag and last-modified, so an unchanged list can answer not
// modified, and through the proxy in the source's settings when one is named.
void FetchUrl(const pool::SourceRecord& source, const SourceFetchLimits& limits,
              SourceHarvest& harvest, std::string& body) {
    http::ListFetchSettings settings;
    settings.url = source.settings.location;
    settings.etag = source.entityTag;
    settings.lastModified = source.lastModified;
    settings.connectTimeoutMs = limits.connectTimeoutMs;
    settings.verifyTimeoutMs = limits.verifyTimeoutMs;
    settings.mostBytes = limits.mostBytes;
    settings.stopAsked = limits.stopAsked;
    if (!source.settings.via.empty()) {
        const std::optional<proxylist::ProxyAddress> via =
            proxylist::ParseProxyLine(source.settings.via);
        // A line that parses but has no host or leaves text it could not read is refused too, and
        // no fetch is made.
        if (!via || via->host.empty() || !via->unreadableLine.empty()) {
            harvest.fetch.why = "the proxy to fetch it through cannot be read";
            return;
        }
        // A proxy given without a protocol is taken as HTTP.
        settings.via = proxylist::CheckedProxyUrl(
            via->host, via->port,
            via->protocol == proxylist::ProxyProtocol::kNotGiven ? proxylist::ProxyProtocol::kHttp
                                                                 : via->protocol);
        if (via->login) {
            settings.viaUser = via->login->user;
            settings.viaPassword = via->login->password;
        }
    }
    http::ListFetch list = http::FetchList(settings);
    pool::SourceFetch& fetch = harvest.fetch;
    fetch.httpStatus = list.status;
    fetch.cut = list.cut;
    if (!list.Ok()) {
        fetch.why = list.error;
        // When no status came back and a proxy was used, the error is prefixed with the proxy's
        // shown location.
        if (!source.settings.via.empty() && list.status == 0) {
            fetch.why = "through " + pool::ShownLocation(source.settings.via) + ": " + list.error;
        }
        return;
    }
    // Validators are taken only from an answer that is Ok; a failed fetch leaves them empty in the
    // record.
    fetch.entityTag = std::move(list.etag);
    fetch.lastModified = std::move(list.lastModified);
    fetch.outcome =
        list.notModified ? pool::SourceOutcome::kNotModified : pool::SourceOutcome::kFetched;
    body = std::move(list.body);
}

// Bytes no text holds, among the first of `body`: a list that is mostly such is no list.
bool LooksBinary(std::string_view body) {
    // Only the first 64 KiB are judged: more than one byte in ten being a control byte other than
    // tab, newline or carriage return counts as binary. E.g. 1000 bytes with 101 such give 1010 >
    // 1000, binary; with 100, not.
    const std::string_view head = body.substr(0, 64 * 1024);
    const auto control = std::count_if(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    });
    // An empty body is never binary, so it gets the reason that nothing was sent.
    return !head.empty() && static_cast<std::size_t>(control) * 10 > head.size();
}

// Parses the body in the source's named format, or with no format passed when none is named; each
// line whose address makes a pool proxy is kept, with the source's protocol filled in where the
// line gave none.
void ReadProxies(const pool::SourceRecord& source, std::string_view body, SourceHarvest& harvest) {
    std::optional<proxylist::SourceFormat> format;
    if (!source.settings.format.empty()) {
        format = proxylist::SourceFormatNamed(source.settings.format);
    }
    const proxylist::SourceList list = proxylist::ReadSourceList(body, format);
    // A list of a million proxies grown a proxy at a time would be copied twenty times over.
    harvest.proxies.reserve(
        static_cast<std::size_t>(std::count(list.lines.begin(), list.lines.end(), '\n')) + 1);
    const proxylist::ListReadReport report = proxylist::ForEachProxyLineIn(
        list.lines,
        [&](std::string_view line, const std::optional<proxylist::ProxyAddress>& address) {
            std::optional<pool::PoolProxy> proxy;
            if (address) {
                proxylist::ProxyAddress named = *address;
                if (named.protocol == proxylist::ProxyProtocol::kNotGiven) {
                    named.protocol = source.settings.protocol;
                }
                proxy = pool::PoolProxyOf(named);
            }
            if (proxy) {
                harvest.proxies.push_back(std::move(*proxy));
            } else if (!text::TrimBlanks(line).empty()) {
                ++harvest.unusable;
            }
        });
    harvest.unusable += static_cast<int>(report.tooLongLines);
}

} // namespace

SourceHarvest FetchSource(const pool::SourceRecord& source, const SourceFetchLimits& limits,
                          KeepClock& clock) {
    SourceHarvest harvest;
    pool::SourceFetch& fetch = harvest.fetch;
    fetch.atMs = clock.NowMs();
    // Failed until a reader says otherwise, so any early return in FetchUrl or ReadFile leaves a
    // failure with its reason.
    fetch.outcome = pool::SourceOutcome::kFailed;
    // The duration uses the steady clock, while atMs is wall time, from which StandingAfter sets
    // the next due time.
    const std::int64_t started = clock.SteadyMs();
    std::string body;
    if (http::IsHttpUrl(source.settings.location)) {
        FetchUrl(source, limits, harvest, body);
    } else {
        ReadFile(source.settings.location, source.entityTag, limits.mostBytes, harvest, body);
    }
    // Counted for every outcome; a failed file read clears the body, so it counts 0.
    fetch.bytes = static_cast<std::int64_t>(body.size());
    if (fetch.outcome == pool::SourceOutcome::kFetched) {
        ReadProxies(source, body, harvest);
        if (harvest.proxies.empty()) {
            // The list it gave before stays: a page that lost its table is no reason to drop
            // what the source listed.
            fetch.outcome = pool::SourceOutcome::kFailed;
            // Binary is tested first, so a body of control bytes is not reported as listing no
            // proxy.
            fetch.why = LooksBinary(body) ? "it sent binary data, not a list"
                        : body.empty()    ? "it sent nothing"
                                          : "it lists no proxy";
        }
    }
    fetch.tookMs = clock.SteadyMs() - started;
    return harvest;
}

pool::SourceStanding StandingAfter(const pool::SourceRecord& source,
                                   const pool::SourceFetch& fetch) {
    pool::SourceStanding standing = source.standing;
    // An interval under 1 ms is raised to 1, so the doubling below always grows.
    const std::int64_t every = std::max<std::int64_t>(1, source.settings.everyMs);
    if (fetch.outcome == pool::SourceOutcome::kFailed) {
        standing.failures = source.standing.failures + 1;
        std::int64_t wait = every;
        // Doubles once per failure in a row and stops at the cap, so the product cannot overflow.
        // E.g. every 10 min, third failure: 10, 20, 40, 80 min; every 4 h, first failure: 8 h,
        // capped to 6 h.
        for (int i = 0; i < standing.failures && wait < kLongestSourceWaitMs; ++i) {
            wait *= 2;
        }
        standing.dueAtMs = fetch.atMs + std::min(wait, kLongestSourceWaitMs);
    } else {
        // A not-modified fetch counts as success here and resets the failures.
        standing.failures = 0;
        standing.dueAtMs = fetch.atMs + every;
    }
    return standing;
}

std::optional<std::string> YieldTooLow(const pool::SourceSettings& settings,
                                       const pool::SourceFigures& figures) {
    // Nothing is judged without a least yield, or before kYieldJudgedAfter proxies were checked;
    // this also keeps `judged` above zero for the division.
    if (!settings.minYieldPercent || figures.judged < kYieldJudgedAfter) {
        return std::nullopt;
    }
    // E.g. 30 live of 250 judged gives 12.0 %; with a least of 15 % the source is turned off.
    const double yield = 100.0 * figures.liveNow / figures.judged;
    if (yield >= *settings.minYieldPercent) {
        return std::nullopt;
    }
    char text[160];
    std::snprintf(text, sizeof text, "yield %.1f %% is under the least %.1f %% (%d of %d checked)",
                  yield, *settings.minYieldPercent, figures.liveNow, figures.judged);
    return std::string(text);
}

std::optional<pool::SourceFetch> FetchIntoPool(pool::PoolStore& store,
                                               const pool::SourceRecord& source,
                                               const SourceFetchLimits& limits, KeepClock& clock) {
    const SourceHarvest harvest = FetchSource(source, limits, clock);
    const pool::SourceStanding standing = StandingAfter(source, harvest.fetch);
    // Fetch, proxies and standing are written in one call; an empty result passes straight back
    // without the yield check.
    std::optional<pool::SourceFetch> written =
        store.RecordSourceFetch(source.id, harvest.fetch, harvest.proxies, standing);
    if (!written || !source.settings.minYieldPercent) {
        return written;
    }
    // Figures for all sources are read at the current time and this source's are picked out; a
    // source missing from them is not judged.
    const std::vector<pool::SourceFigures> figures = store.SourceFiguresOf(clock.NowMs());
    const pool::SourceFigures* own = pool::FiguresOfSource(figures, source.id);
    if (std::optional<std::string> why = own ? YieldTooLow(source.settings, *own) : std::nullopt) {
        pool::SourceStanding off = standing;
        // Turned off by setting `disabled` to the reason, which FetchDue skips; the due time from
        // StandingAfter stays.
        off.disabled = std::move(*why);
        store.SetSourceStanding(source.id, off);
    }
    return written;
}

} // namespace pv::keep
