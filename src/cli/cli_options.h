#pragma once

#include "engine/run_settings.h"
#include "judge/anonymity.h"
#include "proxylist/proxy_protocol.h"
#include "server/listen_address.h"

#include <optional>
#include <string>
#include <vector>

namespace pv::cli {

enum class OutputFormat { kText, kJsonLines };
enum class FileEncoding { kCp936, kUtf8 };

// The command line, each setting defaulting to the window's initial value. Texts are UTF-8
// as typed in the terminal.
// The list file that stands for standard input.
inline constexpr const char* kStandardInput = "-";

// The most times a check may be tried again.
inline constexpr int kMostRetries = 9;

struct CliOptions {
    std::string file;
    std::string url;
    std::string feature;
    bool utfDecode = true;
    int threads = 0;
    int connectTimeoutMs = 0;
    int verifyTimeoutMs = 0;
    // What a line without a scheme is checked as; kNotGiven: each protocol in turn ("auto").
    proxylist::ProxyProtocol bareLineProtocol = proxylist::ProxyProtocol::kHttp;
    bool checkProxyCertificate = false;
    // Only the usable lines whose 0-based index modulo shardCount is shardIndex.
    int shardIndex = 0;
    int shardCount = 1;
    std::optional<std::string> exportPath;
    bool allRows = false;
    FileEncoding encoding = FileEncoding::kCp936;
    OutputFormat format = OutputFormat::kText;
    // Rows on standard output in the list's order rather than as their checks end.
    bool ordered = false;
    // Only rows whose proxy hides at least this much count as valid.
    std::optional<judge::Anonymity> minAnonymity;
    // How many times a check that timed out or lost its connection is tried again.
    int retries = 0;
    // What drives the checks: event loops, unless asked for a thread each as in the window.
    engine::CheckEngine engine = engine::CheckEngine::kEvents;
    // The country database; none given: the usual places.
    std::optional<std::string> geoipPath;
    bool testOnly = false;
    // Serve the judge page here instead of checking a list.
    std::optional<server::ListenAddress> serveJudge;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<CliOptions> options;
    std::string error; // when there are no options
};

ParsedOptions ParseCliOptions(const std::vector<std::string>& arguments);

// The options as nothing on the command line changes them: the window's initial settings.
CliOptions DefaultCliOptions();

std::string UsageText();

} // namespace pv::cli
