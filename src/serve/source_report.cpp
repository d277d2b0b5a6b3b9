#include "serve/source_report.h"

#include "pool/utc_time.h"
#include "proxylist/proxy_protocol.h"

namespace pv::serve {

std::string SourceStateWord(const pool::SourceRecord& source) {
    if (!source.standing.disabled.empty()) {
        return "disabled";
    }
    return source.standing.failures > 0 ? "failing" : "active";
}

std::string SourceOutcomeWord(pool::SourceOutcome outcome) {
    switch (outcome) {
    case pool::SourceOutcome::kFetched:
        return "fetched";
    case pool::SourceOutcome::kNotModified:
        return "not modified";
    case pool::SourceOutcome::kFailed:
        break;
    }
    return "failed";
}

std::optional<double> SourceYieldPercent(const pool::SourceFigures* figures) {
    if (figures == nullptr || figures->credited == 0) {
        return std::nullopt;
    }
    return 100.0 * figures->liveNow / figures->credited;
}

std::string SourceStateReason(const pool::SourceRecord& source) {
    if (!source.standing.disabled.empty()) {
        return source.standing.disabled;
    }
    if (source.standing.failures > 0 && source.last) {
        return source.last->why;
    }
    return {};
}

nlohmann::ordered_json SourceJson(const pool::SourceRecord& source,
                                  const pool::SourceFigures* figures) {
    nlohmann::ordered_json json = {
        {"name", source.settings.name},
        {"url", pool::ShownLocation(source.settings.location)},
        {"every_s", source.settings.everyMs / 1000},
        {"protocol", source.settings.protocol == proxylist::ProxyProtocol::kNotGiven
                         ? std::string()
                         : std::string(proxylist::ProtocolName(source.settings.protocol))},
        {"via", pool::ShownLocation(source.settings.via)},
        {"format", source.settings.format},
        {"min_yield", source.settings.minYieldPercent
                          ? nlohmann::ordered_json(*source.settings.minYieldPercent)
                          : nlohmann::ordered_json(nullptr)},
        {"state", SourceStateWord(source)},
        {"reason", SourceStateReason(source)},
        {"failures", source.standing.failures},
        {"next_fetch", source.standing.disabled.empty()
                           ? nlohmann::ordered_json(pool::UtcTime(source.standing.dueAtMs))
                           : nlohmann::ordered_json(nullptr)},
        {"credited", figures ? figures->credited : 0},
        {"live_now", figures ? figures->liveNow : 0},
        {"day_old", figures ? figures->dayOld : 0},
        {"live_after_day", figures ? figures->liveAfterDay : 0},
    };
    const std::optional<double> yield = SourceYieldPercent(figures);
    json["yield_percent"] =
        yield ? nlohmann::ordered_json(*yield) : nlohmann::ordered_json(nullptr);
    json["median_lifetime_s"] = figures && figures->medianLifetimeMs
                                    ? nlohmann::ordered_json(*figures->medianLifetimeMs / 1000)
                                    : nlohmann::ordered_json(nullptr);
    if (source.last) {
        const pool::SourceFetch& last = *source.last;
        json["last_fetch"] = {
            {"at", pool::UtcTime(last.atMs)},
            {"outcome", SourceOutcomeWord(last.outcome)},
            {"why", last.why},
            {"bytes", last.bytes},
            {"took_ms", last.tookMs},
            {"http_status", last.httpStatus == 0 ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(last.httpStatus)},
            {"cut", last.cut},
        };
        json["in_last_fetch"] = last.found;
        json["new_in_last_fetch"] = last.added;
    } else {
        json["last_fetch"] = nullptr;
        json["in_last_fetch"] = nullptr;
        json["new_in_last_fetch"] = nullptr;
    }
    return json;
}

} // namespace pv::serve
