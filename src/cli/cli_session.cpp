/*
 * Carries the command line's options into the engine and its surroundings. SettingsOf turns the
 * UTF-8 options into CP936 run settings, and the session's message responder sends the toolkit's
 * boxes to standard error. MinimumAnonymityCanBeJudged probes the page before any list is read.
 * OpenCountries opens the country database once for a run, while KeptCountries keeps one database
 * across cycles and opens it again only when its path, modification time or inode differs. A
 * database named by the options that fails to open gives kExitFile; one found in the usual places
 * that fails only warns.
 */
#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "engine/judge_probe.h"
#include "geoip/country_database.h"
#include "text/code_page.h"

#include <memory>
#include <optional>
#include <sys/stat.h>

namespace pv::cli {

std::string Utf8Message(std::string_view cp936) {
    const std::string utf8 = text::Cp936ToUtf8(cp936);
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR
        // is kept.
        if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
            text += utf8[i];
        }
    }
    return text;
}

CliSession::CliSession(std::ostream& err, bool quiet)
    : err_(err) {
    // Every box is answered with OK so a headless run never waits on one; when quiet, its text is
    // not written but the box is still answered.
    toolkit_.SetMessageResponder([this, quiet](const shell::HeadlessToolkit::MessageRecord& box) {
        if (!quiet) {
            Report(box.caption + box.text);
        }
        return toolkit::kOkPressed;
    });
}

engine::RunSettings SettingsOf(const CliOptions& options) {
    // The URL and feature are converted to CP936 for the engine; a missing minimum becomes
    // kNotKnown, and probedJudge stays null for the caller to fill.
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
        .probedJudge = nullptr,
        .engine = options.engine,
    };
}

bool MinimumAnonymityCanBeJudged(const CliOptions& options, std::ostream& err,
                                 std::shared_ptr<const engine::RunJudge>& probed) {
    if (!options.minAnonymity) {
        return true;
    }
    const engine::RunSettings settings = SettingsOf(options);
    // The probe uses the run's own timeouts, and `probed` is set even when the page turns out not
    // to be a judge.
    probed = std::make_shared<const engine::RunJudge>(engine::ProbeRunPage(
        settings.url, settings.utfDecode, settings.connectTimeoutMs, settings.verifyTimeoutMs));
    if (probed->judgePage) {
        return true;
    }
    err << "proxy-verifier-cli: --min-anonymity needs a judge page as --url (one that echoes "
           "the request's address and headers, as --serve-judge does); "
        << options.url << " did not answer as one\n";
    return false;
}

namespace {

std::optional<std::string> CountryDatabasePath(const CliOptions& options) {
    return options.geoipPath ? options.geoipPath
                             : geoip::FindCountryDatabase(geoip::UsualDatabaseFolders());
}

// The database at `path`; null, with `exitCode` set, when it does not open.
std::unique_ptr<geoip::CountryDatabase> OpenCountryDatabase(const std::string& path,
                                                            const CliOptions& options,
                                                            std::ostream& err, int& exitCode) {
    std::string error;
    std::unique_ptr<geoip::CountryDatabase> countries = geoip::CountryDatabase::Open(path, error);
    if (!countries) {
        err << "proxy-verifier-cli: cannot read the country database " << error << '\n';
        // Only a database named by the options is an error; a found one that fails leaves exitCode
        // at kExitDone, and the caller still gets null.
        exitCode = options.geoipPath ? kExitFile : kExitDone;
    }
    return countries;
}

} // namespace

int OpenCountries(engine::Application& app, const CliOptions& options, std::ostream& err) {
    const std::optional<std::string> path = CountryDatabasePath(options);
    if (!path) {
        return kExitDone;
    }
    int exitCode = kExitDone;
    std::unique_ptr<geoip::CountryDatabase> countries =
        OpenCountryDatabase(*path, options, err, exitCode);
    if (countries) {
        app.SetCountries(std::move(countries));
    }
    return exitCode;
}

int KeptCountries::HandTo(engine::Application& app, const CliOptions& options, std::ostream& err) {
    const std::optional<std::string> path = CountryDatabasePath(options);
    if (!path) {
        countries_.reset();
        return kExitDone;
    }
    struct stat status {};
    const bool found = ::stat(path->c_str(), &status) == 0;
    // Nanoseconds since the epoch, e.g. 5 s and 7 ns give 5000000007; -1 when stat fails.
    const std::int64_t changedNs =
        found
            ? static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec
            : -1;
    const std::uint64_t inode = found ? static_cast<std::uint64_t>(status.st_ino) : 0;
    // Opened again when nothing is held, the path differs, or the time or inode differs; a file
    // replaced by rename gets a new inode even if its time matches.
    if (!countries_ || *path != path_ || changedNs != changedNs_ || inode != inode_) {
        int exitCode = kExitDone;
        std::unique_ptr<geoip::CountryDatabase> opened =
            OpenCountryDatabase(*path, options, err, exitCode);
        // Counts every attempt, including ones that fail.
        ++opened_;
        if (!opened) {
            // The old database is dropped rather than kept stale; with countries_ null, the next
            // call tries to open it again.
            countries_.reset();
            return exitCode;
        }
        countries_ = std::move(opened);
        path_ = *path;
        changedNs_ = changedNs;
        inode_ = inode;
    }
    // The pointer is shared, so the application and the keeper hold the same database.
    app.SetCountries(countries_);
    return kExitDone;
}

} // namespace pv::cli
