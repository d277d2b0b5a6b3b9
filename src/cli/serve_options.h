#pragma once

#include "cli/pool_options.h"

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

namespace pv::cli {

// The texts of the serving options, read once CLI11 has parsed them.
struct ServeTexts {
    std::string api;
    std::string gateway;
    std::string metrics;
    std::string rotate = "request";
    std::string sessionTtl = "10m";
    std::string upstreamTimeout = "10s";
    std::string clientIdle = "60s";
    std::string tunnelCopy = "buffer";
    std::string storeGrace = "1m";
    std::string protocol;
    std::string minAnonymity;
    std::string banStatus = "403,429";
    std::string banFor = "5m";
};

// The options that serve a pool, bound to `options` and `texts`; `withAnonymity`: whether
// --min-anonymity is the gateway's (serve) rather than the checks' (keep, whose live
// proxies hide that much already).
void AddServeOptions(CLI::App& command, ServeOptions& options, ServeTexts& texts,
                     bool withAnonymity);

// Reads the serving options' texts; false, with the message told, for one that is wrong.
bool ReadServeOptions(ServeOptions& options, const ServeTexts& texts, std::ostream& err);

} // namespace pv::cli
