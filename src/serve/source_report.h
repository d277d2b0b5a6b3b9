#pragma once

#include "pool/pool_sources.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pv::serve {

// "active", "failing" (its last fetch failed; it backs off) or "disabled".
std::string SourceStateWord(const pool::SourceRecord& source);
// "fetched", "not modified" or "failed".
std::string SourceOutcomeWord(pool::SourceOutcome outcome);
// Live now over credited, in %; nothing while it found none.
std::optional<double> SourceYieldPercent(const pool::SourceFigures* figures);
// Why it is failing or disabled; empty while it is active.
std::string SourceStateReason(const pool::SourceRecord& source);

// A source and what its proxies became (`figures` null: it found none yet) as lists and the
// API show it, one JSON object (see the README's "Where proxies come from"); its login never.
nlohmann::ordered_json SourceJson(const pool::SourceRecord& source,
                                  const pool::SourceFigures* figures);

} // namespace pv::serve
