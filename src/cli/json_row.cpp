#include "cli/json_row.h"

#include "http/request_failure.h"
#include "text/code_page.h"

#include <cstdio>
#include <optional>

namespace pv::cli {

std::string JsonString(std::string_view utf8) {
    std::string json = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                json += escaped;
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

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

// The exit address, anonymity level (and what it follows from) and country of a row, each
// null when not known.
std::string RevealFields(const proxylist::ProxyRow& row) {
    const proxylist::RowReveal reveal = row.reveal.value_or(proxylist::RowReveal{});
    const auto orNull = [](std::string_view text) {
        return text.empty() ? std::string("null") : JsonString(text);
    };
    const bool levelKnown = reveal.anonymity != judge::Anonymity::kNotKnown;
    return ",\"exit_ip\":" + orNull(reveal.exitAddress) +
           ",\"anonymity\":" + orNull(judge::AnonymityName(reveal.anonymity)) +
           ",\"anonymity_by\":" +
           orNull(!levelKnown                  ? ""
                  : reveal.fromExitAddressOnly ? "exit_ip"
                                               : "headers") +
           ",\"country\":" + orNull(reveal.country);
}

} // namespace

std::string JsonRow(const proxylist::ProxyRow& row, proxylist::ProxyProtocol bareLines) {
    const auto orNull = [](const std::optional<std::string>& cp936) {
        return cp936 ? JsonString(text::Cp936ToUtf8(*cp936)) : std::string("null");
    };
    proxylist::ProxyProtocol used = row.protocol;
    if (used == proxylist::ProxyProtocol::kNotGiven) {
        used = bareLines == proxylist::ProxyProtocol::kNotGiven ? proxylist::ProxyProtocol::kHttp
                                                                : bareLines;
    }
    // A row whose protocol was to be found out, and was not, names none.
    const bool protocolFound = row.failure.reason != http::FailReason::kNoProtocolAnswered;
    const std::string delay = proxylist::IsValid(row.outcome) ? row.delay : "null";
    return "{\"host\":" + JsonString(text::Cp936ToUtf8(row.host)) +
           ",\"port\":" + JsonString(text::Cp936ToUtf8(row.port)) + ",\"delay\":" + delay +
           ",\"status\":" + JsonString(text::Cp936ToUtf8(row.status)) +
           ",\"state\":" + JsonString(StateName(row.outcome)) +
           ",\"protocol\":" + (protocolFound ? JsonString(proxylist::ProtocolName(used)) : "null") +
           ",\"user\":" + orNull(row.login ? std::optional(row.login->user) : std::nullopt) +
           ",\"error\":" + orNull(ErrorOf(row)) + RevealFields(row) + "}";
}

} // namespace pv::cli
