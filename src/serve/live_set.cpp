/*
 * Builds and queries a snapshot of the pool's listed proxies. ReadLiveSet turns each listed
 * PoolRecord into a LiveProxy (UTF-8 text, a bracketed IPv6 host, a URL with an escaped login). It
 * sorts them best first and fills the URL index, the counts by protocol, country, anonymity and
 * source, and the sorted id lists of each profile. Source figures are carried over from the
 * previous snapshot while they are fresh. LiveFilter decides which proxies a query accepts, and
 * LiveSet's Find, FindWritten and Random look proxies up by URL, by a written proxy line or at
 * random.
 */
#include "serve/live_set.h"

#include "proxylist/proxy_line.h"
#include "text/code_page.h"
#include "text/percent_escapes.h"

#include <algorithm>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

namespace pv::serve {

namespace {

// Lists are mostly ASCII, which needs no conversion.
std::string Utf8Of(const std::string& cp936) {
    // Text with no byte of 0x80 or above is returned as it is; only the rest goes through the
    // CP936 conversion.
    const bool ascii = std::all_of(cp936.begin(), cp936.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? cp936 : text::Cp936ToUtf8(cp936);
}

// Every byte but the unreserved ones as %XX: a login may hold ':', '@', '/' and the like.
std::string UrlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only letters, digits and "-._~" stay literal, so a ':' or '@' in a login cannot split
        // the URL's user, password and host.
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += c;
        } else {
            text::AppendPercentEscape(escaped, c);
        }
    }
    return escaped;
}

bool BetterFirst(const LiveProxy& a, const LiveProxy& b) {
    // Higher day uptime first; a missing uptime counts as -1, so it ranks below any measured one.
    const double uptimeA = a.uptimeDay.value_or(-1);
    const double uptimeB = b.uptimeDay.value_or(-1);
    if (uptimeA != uptimeB) {
        return uptimeA > uptimeB;
    }
    // Then lower delay, a missing delay counting as the largest; ties fall to the lower id, so the
    // order is strict and the same for every snapshot.
    const std::int64_t delayA = a.delayMs.value_or(INT64_MAX);
    const std::int64_t delayB = b.delayMs.value_or(INT64_MAX);
    return delayA != delayB ? delayA < delayB : a.id < b.id;
}

} // namespace

bool LiveFilter::Matches(const LiveProxy& proxy) const {
    // Every criterion that is set must hold. A proxy lacking the measured value fails a bound on
    // it, except that the median delay bound falls back to the last delay when the median is
    // missing. passedOver and onlyIds must be sorted for binary_search.
    return (!protocol || proxy.protocol == *protocol) &&
           (country.empty() || ::strcasecmp(country.c_str(), proxy.country.c_str()) == 0) &&
           (minAnonymity == judge::Anonymity::kNotKnown ||
            judge::HidesAtLeast(proxy.anonymity, minAnonymity)) &&
           (!maxDelayMs || (proxy.delayMs && *proxy.delayMs <= *maxDelayMs)) &&
           (!maxDelayMedianMs ||
            (proxy.delayMedianMs ? *proxy.delayMedianMs <= *maxDelayMedianMs
                                 : proxy.delayMs && *proxy.delayMs <= *maxDelayMedianMs)) &&
           (!minUptimePercent || (proxy.uptimeDay && *proxy.uptimeDay >= *minUptimePercent)) &&
           (!source || proxy.source == *source) &&
           (passedOver.empty() ||
            !std::binary_search(passedOver.begin(), passedOver.end(), proxy.id)) &&
           (!onlyIds || std::binary_search(onlyIds->begin(), onlyIds->end(), proxy.id));
}

bool LiveFilter::Empty() const {
    return !protocol && country.empty() && minAnonymity == judge::Anonymity::kNotKnown &&
           !maxDelayMs && !maxDelayMedianMs && !minUptimePercent && !source && passedOver.empty();
}

const LiveProxy* LiveSet::Find(const std::string& url) const {
    const auto found = byUrl.find(url);
    // byUrl holds positions in `proxies`, so it is valid only for the order it was built from.
    return found == byUrl.end() ? nullptr : &proxies[found->second];
}

const LiveProxy* LiveSet::FindWritten(std::string_view text) const {
    // An exact URL match is tried first; otherwise the text is read as a proxy line.
    if (const LiveProxy* proxy = Find(std::string(text))) {
        return proxy;
    }
    const std::optional<proxylist::ProxyAddress> read = proxylist::ParseProxyLine(text);
    // A line with anything left unread matches nothing.
    if (!read || !read->unreadableLine.empty()) {
        return nullptr;
    }
    std::string host(read->host);
    // IPv6 hosts are bracketed, as LiveProxyOf stores them, so "::1" matches "[::1]".
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    for (const LiveProxy& proxy : proxies) {
        // The protocol and the login are compared only when the line gives them. The scan runs in
        // best-first order, so the first match is the best ranked.
        if (proxy.host != host || proxy.port != read->port ||
            (read->protocol != proxylist::ProxyProtocol::kNotGiven &&
             read->protocol != proxy.protocol)) {
            continue;
        }
        if (read->login &&
            (read->login->user != proxy.user || read->login->password != proxy.password)) {
            continue;
        }
        return &proxy;
    }
    return nullptr;
}

std::vector<const LiveProxy*> LiveSet::Random(const LiveFilter& filter, std::size_t count,
                                              std::mt19937_64& random) const {
    std::vector<const LiveProxy*> picked;
    if (proxies.empty() || count == 0) {
        return picked;
    }
    // Drawn indexes may repeat; `taken` keeps each proxy from being picked twice.
    std::uniform_int_distribution<std::size_t> any(0, proxies.size() - 1);
    std::unordered_set<std::size_t> taken;
    // Most filters let most proxies through: draws find them without a look at every proxy.
    for (std::size_t draw = 0; draw < 8 * count + 32 && picked.size() < count; ++draw) {
        const std::size_t index = any(random);
        if (filter.Matches(proxies[index]) && taken.insert(index).second) {
            picked.push_back(&proxies[index]);
        }
    }
    if (picked.size() == count) {
        return picked;
    }
    // A narrow filter: every match, then a random few of them.
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        if (filter.Matches(proxies[i])) {
            matches.push_back(i);
        }
    }
    std::shuffle(matches.begin(), matches.end(), random);
    picked.clear();
    for (std::size_t i = 0; i < matches.size() && i < count; ++i) {
        picked.push_back(&proxies[matches[i]]);
    }
    return picked;
}

LiveProxy LiveProxyOf(const pool::PoolRecord& record, std::int64_t nowMs) {
    LiveProxy proxy;
    proxy.id = record.id;
    // The record's own protocol, else the one it was checked as, else HTTP.
    proxy.protocol =
        record.proxy.protocol != proxylist::ProxyProtocol::kNotGiven ? record.proxy.protocol
        : record.checkedAs != proxylist::ProxyProtocol::kNotGiven    ? record.checkedAs
                                                                  : proxylist::ProxyProtocol::kHttp;
    proxy.host = Utf8Of(record.proxy.host);
    if (proxy.host.find(':') != std::string::npos && proxy.host.front() != '[') {
        proxy.host = "[" + proxy.host + "]";
    }
    proxy.port = Utf8Of(record.proxy.port);
    proxy.user = Utf8Of(record.proxy.user);
    proxy.password = Utf8Of(record.proxy.password);
    // E.g. host "::1", port "8080" and no login give "<protocol name>://[::1]:8080"; a login adds
    // "user:password@", each part escaped.
    proxy.url = std::string(proxylist::ProtocolName(proxy.protocol)) + "://";
    if (!proxy.user.empty() || !proxy.password.empty()) {
        proxy.url += UrlEscaped(proxy.user) + ":" + UrlEscaped(proxy.password) + "@";
    }
    proxy.url += proxy.host + ":" + proxy.port;
    proxy.country = Utf8Of(record.country);
    proxy.exitAddress = record.exitAddress;
    proxy.anonymity = record.anonymity;
    proxy.delayMs = record.delayMs;
    proxy.delayMedianMs = record.delayMedianMs;
    // Each uptime is a percent over its window as of `nowMs`; a proxy without measurements in a
    // window gets none.
    proxy.uptimeHour = record.uptime.UptimePercent(pool::UptimeRings::kHour, nowMs);
    proxy.uptimeDay = record.uptime.UptimePercent(pool::UptimeRings::kDay, nowMs);
    proxy.uptimeWeek = record.uptime.UptimePercent(pool::UptimeRings::kWeek, nowMs);
    proxy.lastCheckedMs = record.lastCheckedMs;
    return proxy;
}

LiveSet ReadLiveSet(pool::PoolStore& store, std::int64_t nowMs, const LiveSet* before) {
    LiveSet set;
    set.takenAtMs = nowMs;
    set.states = store.StateCounts();
    // Records checked within the last 60 000 ms.
    set.checkedLastMinute = store.CheckedSince(nowMs - 60 * 1000);
    set.lastCycle = store.LastCycle();
    set.sources = store.Sources();
    if (!set.sources.empty()) {
        // Figures are reused only while the earlier snapshot had sources and they are younger than
        // kSourceFiguresKeptMs; otherwise they are read again and stamped with `nowMs`.
        if (before != nullptr && !before->sources.empty() &&
            nowMs - before->sourceFiguresAtMs < kSourceFiguresKeptMs) {
            set.sourceFigures = before->sourceFigures;
            set.sourceFiguresAtMs = before->sourceFiguresAtMs;
        } else {
            set.sourceFigures = store.SourceFiguresOf(nowMs);
            set.sourceFiguresAtMs = nowMs;
        }
    }
    // Source id to name; records with source id 0 or an unknown id get no source name and are not
    // counted by source.
    std::unordered_map<std::int64_t, std::string> names;
    for (const pool::SourceRecord& source : set.sources) {
        names.emplace(source.id, source.settings.name);
    }
    pool::ListFilter live;
    store.ForEachListed(live, nowMs, [&](const pool::PoolRecord& record) {
        set.proxies.push_back(LiveProxyOf(record, nowMs));
        if (record.sourceId != 0) {
            const auto named = names.find(record.sourceId);
            if (named != names.end()) {
                set.proxies.back().source = named->second;
                ++set.bySource[named->second];
            }
        }
    });
    set.profiles = store.ProfileCountsOf();
    for (const pool::ProfileCounts& profile : set.profiles) {
        pool::ListFilter liveForProfile;
        liveForProfile.profile = profile.profile;
        // Held by shared_ptr, so copies of the set share each list rather than duplicating it.
        auto ids = std::make_shared<std::vector<std::int64_t>>();
        store.ForEachListed(liveForProfile, nowMs,
                            [&ids](const pool::PoolRecord& record) { ids->push_back(record.id); });
        // Sorted, so ids can be looked up by binary search.
        std::sort(ids->begin(), ids->end());
        set.liveByProfile.emplace(profile.profile, std::move(ids));
    }
    // Sorted before byUrl is built, because the index stores positions in this order.
    std::sort(set.proxies.begin(), set.proxies.end(), BetterFirst);
    set.byUrl.reserve(set.proxies.size());
    for (std::size_t i = 0; i < set.proxies.size(); ++i) {
        const LiveProxy& proxy = set.proxies[i];
        set.byUrl.emplace(proxy.url, i);
        ++set.byProtocol[std::string(proxylist::ProtocolName(proxy.protocol))];
        // Proxies without a country, and levels without a name, are counted under "unknown".
        ++set.byCountry[proxy.country.empty() ? "unknown" : proxy.country];
        const std::string_view level = judge::AnonymityName(proxy.anonymity);
        ++set.byAnonymity[level.empty() ? "unknown" : std::string(level)];
    }
    return set;
}

} // namespace pv::serve
