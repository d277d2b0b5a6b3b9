#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "engine/judge_probe.h"
#include "geoip/country_database.h"
#include "text/code_page.h"

#include <memory>
#include <optional>

namespace pv::cli {

std::string Utf8Message(std::string_view cp936) {
    const std::string utf8 = text::Cp936ToUtf8(cp936);
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
            text += utf8[i];
        }
    }
    return text;
}

CliSession::CliSession(std::ostream& err, bool quiet)
    : err_(err) {
    toolkit_.SetMessageResponder([this, quiet](const shell::HeadlessToolkit::MessageRecord& box) {
        if (!quiet) {
            Report(box.caption + box.text);
        }
        return toolkit::kOkPressed;
    });
}

engine::RunSettings SettingsOf(const CliOptions& options) {
    return engine::RunSettings{
        .url = text::Utf8ToCp936(options.url),
        .feature = text::Utf8ToCp936(options.feature),
        .utfDecode = options.utfDecode,
        .threads = options.threads,
        .connectTimeoutMs = options.connectTimeoutMs,
        .verifyTimeoutMs = options.verifyTimeoutMs,
        .bareLineProtocol = options.bareLineProtocol,
        .checkProxyCertificate = options.checkProxyCertificate,
        .minAnonymity = options.minAnonymity.value_or(judge::Anonymity::kNotKnown),
        .retries = options.retries,
    };
}

bool MinimumAnonymityCanBeJudged(const CliOptions& options, std::ostream& err) {
    if (!options.minAnonymity) {
        return true;
    }
    const engine::RunSettings settings = SettingsOf(options);
    if (engine::ProbeRunPage(settings.url, settings.utfDecode, settings.connectTimeoutMs,
                             settings.verifyTimeoutMs)
            .judgePage) {
        return true;
    }
    err << "proxy-verifier-cli: --min-anonymity needs a judge page as --url (one that echoes "
           "the request's address and headers, as --serve-judge does); "
        << options.url << " did not answer as one\n";
    return false;
}

int OpenCountries(engine::Application& app, const CliOptions& options, std::ostream& err) {
    const std::optional<std::string> path =
        options.geoipPath ? options.geoipPath
                          : geoip::FindCountryDatabase(geoip::UsualDatabaseFolders());
    if (!path) {
        return kExitDone;
    }
    std::string error;
    std::unique_ptr<geoip::CountryDatabase> countries = geoip::CountryDatabase::Open(*path, error);
    if (!countries) {
        err << "proxy-verifier-cli: cannot read the country database " << error << '\n';
        return options.geoipPath ? kExitFile : kExitDone;
    }
    app.SetCountries(std::move(countries));
    return kExitDone;
}

} // namespace pv::cli
