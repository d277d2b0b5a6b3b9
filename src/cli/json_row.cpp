#include "cli/json_row.h"

#include "http/request_failure.h"
#include "text/code_page.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

namespace pv::cli {

namespace {

// The row's outcome as the JSON lines name it.
std::string_view StateName(proxylist::RowOutcome outcome) {
    switch (outcome) {
    case proxylist::RowOutcome::kValid:
        return "valid";
    case proxylist::RowOutcome::kSlowValid:
        return "slow-valid";
    case proxylist::RowOutcome::kInvalid:
        return "invalid";
    case proxylist::RowOutcome::kTimeout:
        return "timeout";
    case proxylist::RowOutcome::kUnchecked:
        break;
    }
    return "unverified";
}

// Why a row is not valid; nothing for a valid one.
std::optional<std::string> ErrorOf(const proxylist::ProxyRow& row) {
    if (proxylist::IsValid(row.outcome)) {
        return std::nullopt;
    }
    if (row.outcome == proxylist::RowOutcome::kUnchecked) {
        return "not checked";
    }
    return http::FailureText(row.failure);
}

using nlohmann::ordered_json;

ordered_json TextOrNull(std::string_view utf8) {
    return utf8.empty() ? ordered_json(nullptr) : ordered_json(utf8);
}

// The exit address, anonymity level (and what it follows from) and country of a row, each
// null when not known.
void AddRevealFields(ordered_json& fields, const proxylist::ProxyRow& row) {
    const proxylist::RowReveal reveal = row.reveal.value_or(proxylist::RowReveal{});
    const bool levelKnown = reveal.anonymity != judge::Anonymity::kNotKnown;
    fields["exit_ip"] = TextOrNull(reveal.exitAddress);
    fields["anonymity"] = TextOrNull(judge::AnonymityName(reveal.anonymity));
    fields["anonymity_by"] = TextOrNull(!levelKnown                  ? ""
                                        : reveal.fromExitAddressOnly ? "exit_ip"
                                                                     : "headers");
    fields["country"] = TextOrNull(reveal.country);
}

// The delay's digits as a JSON number, as they stand.
ordered_json DelayOf(const proxylist::ProxyRow& row) {
    std::int64_t delay = 0;
    const std::string& text = row.delay;
    if (!proxylist::IsValid(row.outcome) ||
        std::from_chars(text.data(), text.data() + text.size(), delay).ptr !=
            text.data() + text.size()) {
        return nullptr;
    }
    return delay;
}

} // namespace

std::string JsonRow(const proxylist::ProxyRow& row, proxylist::ProxyProtocol bareLines) {
    const auto orNull = [](const std::optional<std::string>& cp936) {
        return cp936 ? ordered_json(text::Cp936ToUtf8(*cp936)) : ordered_json(nullptr);
    };
    proxylist::ProxyProtocol used = row.protocol;
    if (used == proxylist::ProxyProtocol::kNotGiven) {
        used = bareLines == proxylist::ProxyProtocol::kNotGiven ? proxylist::ProxyProtocol::kHttp
                                                                : bareLines;
    }
    // A row whose protocol was to be found out, and was not, names none.
    const bool protocolFound = row.failure.reason != http::FailReason::kNoProtocolAnswered;
    ordered_json fields;
    fields["host"] = text::Cp936ToUtf8(row.host);
    fields["port"] = text::Cp936ToUtf8(row.port);
    fields["delay"] = DelayOf(row);
    fields["status"] = text::Cp936ToUtf8(row.status);
    fields["state"] = StateName(row.outcome);
    fields["protocol"] =
        protocolFound ? ordered_json(proxylist::ProtocolName(used)) : ordered_json(nullptr);
    fields["user"] = orNull(row.login ? std::optional(row.login->user) : std::nullopt);
    fields["error"] = orNull(ErrorOf(row));
    AddRevealFields(fields, row);
    return fields.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace pv::cli
