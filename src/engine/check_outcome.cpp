#include "engine/check_outcome.h"

#include "proxylist/proxy_table.h"
#include "text/program_texts.h"

namespace pv::engine {

using proxylist::RowOutcome;

RowOutcome ClassifyCheck(const CheckObservation& observed) {
    if (!observed.pageReceived) {
        return observed.delayMs > observed.connectTimeoutMs ? RowOutcome::kInvalid
                                                            : RowOutcome::kTimeout;
    }
    if (!observed.featureFound) {
        return RowOutcome::kInvalid;
    }
    return observed.delayMs < kSlowDelayMs ? RowOutcome::kValid : RowOutcome::kSlowValid;
}

std::string_view StatusTextOf(RowOutcome outcome) {
    const text::ProgramTexts& texts = text::Texts();
    switch (outcome) {
    case RowOutcome::kValid:
    case RowOutcome::kSlowValid:
        return texts.statusValid;
    case RowOutcome::kInvalid:
        return texts.statusInvalid;
    case RowOutcome::kTimeout:
        return texts.statusTimeout;
    case RowOutcome::kUnchecked:
        break;
    }
    return proxylist::kUncheckedStatus;
}

int StateImageOf(RowOutcome outcome) {
    switch (outcome) {
    case RowOutcome::kValid:
        return proxylist::kValid;
    case RowOutcome::kSlowValid:
        return proxylist::kSlowValid;
    case RowOutcome::kInvalid:
    case RowOutcome::kTimeout:
        return proxylist::kInvalid;
    case RowOutcome::kUnchecked:
        break;
    }
    return proxylist::kNotVerified;
}

} // namespace pv::engine
