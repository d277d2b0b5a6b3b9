#pragma once

#include "pool/pool_sources.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pv::serve {

// A source and what its proxies became, as lists and the API show it: its login never.
struct SourceReport {
    const pool::SourceRecord& source;
    const pool::SourceFigures* figures; // none: it found no proxy yet
    std::int64_t nowMs = 0;
};

// "active", "failing" (its last fetch failed; it backs off) or "disabled".
std::string SourceStateWord(const pool::SourceRecord& source);
// "fetched", "not modified" or "failed".
std::string SourceOutcomeWord(pool::SourceOutcome outcome);
// Live now over credited, in %; nothing while it found none.
std::optional<double> SourceYieldPercent(const pool::SourceFigures* figures);
// Why it is failing or disabled; empty while it is active.
std::string SourceStateReason(const pool::SourceRecord& source);

// One JSON object (see the README's "Where proxies come from").
std::string SourceJson(const SourceReport& report);

} // namespace pv::serve
