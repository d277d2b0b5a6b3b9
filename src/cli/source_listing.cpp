/*
 * Formats pool sources and single fetches as text for the `pool source` commands. WriteSources
 * looks up each source's figures by id and then writes it in one of three forms: a few lines of
 * prose through WriteText, one compact JSON line from serve::SourceJson, or a CSV row of that JSON
 * made flat so the last fetch's fields are top-level columns. One headerWritten flag is passed to
 * WriteCsvLine for every row of the loop, so the header can go out only with the first row.
 * SpanText and FetchSummary are shared by the prose form and other commands.
 */
#include "cli/source_listing.h"

#include "cli/csv_field.h"
#include "pool/utc_time.h"
#include "serve/source_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace pv::cli {

namespace {

using ordered_json = nlohmann::ordered_json;

// Whole bytes below 1024, one decimal in KiB below 1 MiB, else MiB: 512 gives "512 B", 1536 gives
// "1.5 KiB", 3145728 gives "3.0 MiB". The 32-byte buffer holds any of these.
std::string Bytes(std::int64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    }
    return text;
}

std::string Percent(double percent) {
    char text[32];
    // "%%" prints a literal percent sign, so 12.345 gives "12.3 %".
    std::snprintf(text, sizeof text, "%.1f %%", percent);
    return text;
}

// The JSON object with its last fetch's fields brought up a level ("last_fetch_at"...), so
// that every source gives the same columns.
ordered_json Flat(const ordered_json& json) {
    static const char* const kFetchFields[] = {"at",      "outcome",     "why", "bytes",
                                               "took_ms", "http_status", "cut"};
    ordered_json flat;
    for (const auto& [name, value] : json.items()) {
        if (name != "last_fetch") {
            flat[name] = value;
            continue;
        }
        // The seven columns are made even when last_fetch is not an object, such as null for a
        // source never fetched, or lacks a field; those columns hold null. ordered_json keeps
        // insertion order, so the flattened columns sit where last_fetch was.
        for (const char* field : kFetchFields) {
            flat[std::string("last_fetch_") + field] =
                value.is_object() && value.contains(field) ? value[field] : ordered_json();
        }
    }
    return flat;
}

void WriteText(const pool::SourceRecord& source, const pool::SourceFigures* figures,
               std::ostream& out) {
    const std::string state = serve::SourceStateWord(source);
    out << source.settings.name << "  " << state << "  every " << SpanText(source.settings.everyMs)
        << "  " << pool::ShownLocation(source.settings.location);
    if (!source.settings.via.empty()) {
        out << " via " << pool::ShownLocation(source.settings.via);
    }
    out << '\n';
    const std::string reason = serve::SourceStateReason(source);
    // Only the "disabled" and "failing" states get a second line with their reason.
    if (state == "disabled") {
        out << "  disabled: " << reason << '\n';
    } else if (state == "failing") {
        // The plural follows the count: 1 gives "1 time", 3 gives "3 times".
        out << "  failing " << source.standing.failures << " time"
            << (source.standing.failures == 1 ? "" : "s") << " in a row: " << reason
            << "; next try " << pool::UtcTime(source.standing.dueAtMs) << '\n';
    }
    if (source.last) {
        out << "  last fetch " << pool::UtcTime(source.last->atMs) << ": "
            << FetchSummary(*source.last) << '\n';
    } else {
        out << "  not fetched yet\n";
    }
    // Returns before the yield line when nothing was credited, so the yield percent is read only
    // for a source that has credited proxies.
    if (figures == nullptr || figures->credited == 0) {
        out << "  no proxy found first by it yet\n";
        return;
    }
    out << "  found first " << figures->credited << ": " << figures->liveNow << " live now (yield "
        << Percent(*serve::SourceYieldPercent(figures)) << ")";
    // The day-on figure is written only when some proxies are a day old, which avoids "0 of 0".
    if (figures->dayOld > 0) {
        out << ", " << figures->liveAfterDay << " of " << figures->dayOld << " live a day on";
    }
    if (figures->medianLifetimeMs) {
        out << ", median lifetime " << SpanText(*figures->medianLifetimeMs);
    }
    out << '\n';
}

} // namespace

// Truncates to whole seconds and shows at most the two largest units, dropping a zero second unit.
// 7,800,000 ms is 7800 s, which gives "2h 10m"; 3,600,000 ms gives "1h"; 90,061,000 ms gives "1d
// 1h". Anything under a second gives "0s".
std::string SpanText(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    const auto join = [](std::int64_t big, const char* bigUnit, std::int64_t small,
                         const char* smallUnit) {
        std::string text = std::to_string(big) + bigUnit;
        if (small > 0) {
            text += ' ' + std::to_string(small) + smallUnit;
        }
        return text;
    };
    if (seconds < 60) {
        return std::to_string(seconds) + "s";
    }
    if (seconds < 3600) {
        return join(seconds / 60, "m", seconds % 60, "s");
    }
    if (seconds < 86400) {
        return join(seconds / 3600, "h", seconds % 3600 / 60, "m");
    }
    return join(seconds / 86400, "d", seconds % 86400 / 3600, "h");
}

// A failed fetch shows its reason where other outcomes show the count of proxies found and how
// many were new, for example "1 proxy" or "3 proxies".
std::string FetchSummary(const pool::SourceFetch& fetch) {
    std::string text = serve::SourceOutcomeWord(fetch.outcome);
    if (fetch.outcome == pool::SourceOutcome::kFailed) {
        text += ": " + fetch.why;
    } else {
        text += ", " + std::to_string(fetch.found) + " prox" + (fetch.found == 1 ? "y" : "ies") +
                " (" + std::to_string(fetch.added) + " new)";
    }
    text += ", " + Bytes(fetch.bytes) + " in " + std::to_string(fetch.tookMs) + " ms";
    if (fetch.httpStatus != 0) {
        text += ", HTTP " + std::to_string(fetch.httpStatus);
    }
    if (fetch.cut) {
        // The byte count is repeated because a cut fetch's bytes are the ones read before it
        // stopped.
        text += ", cut: only the first " + Bytes(fetch.bytes) + " were read";
    }
    return text;
}

void WriteSources(const std::vector<pool::SourceRecord>& sources,
                  const std::vector<pool::SourceFigures>& figures, ListFormat format,
                  std::ostream& out) {
    bool headerWritten = false;
    for (const pool::SourceRecord& source : sources) {
        // A null result means the source has no figures, and both the prose and JSON forms accept
        // that.
        const pool::SourceFigures* of = pool::FiguresOfSource(figures, source.id);
        if (format == ListFormat::kText) {
            WriteText(source, of, out);
            continue;
        }
        const ordered_json json = serve::SourceJson(source, of);
        if (format == ListFormat::kJsonLines) {
            // dump(-1) writes one compact line. The replace handler puts U+FFFD in place of
            // invalid UTF-8 instead of throwing, so odd bytes in a source's strings do not stop
            // the listing.
            out << json.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << '\n';
            continue;
        }
        WriteCsvLine(Flat(json), headerWritten, out);
    }
    out << std::flush;
}

} // namespace pv::cli
