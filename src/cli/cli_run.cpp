#include "cli/cli_run.h"

#include "engine/application.h"
#include "engine/row_export.h"
#include "engine/run_commands.h"
#include "engine/target_test.h"
#include "geoip/country_database.h"
#include "http/request_failure.h"
#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "text/code_page.h"
#include "text/line_file.h"
#include "text/program_texts.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace pv::cli {

namespace {

using Clock = std::chrono::steady_clock;
using shell::HeadlessToolkit;

// A message box's text for a terminal: UTF-8, lines ended by LF alone.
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

// One row as a JSON object. No field holds a password: these lines go to logs and pipelines.
std::string JsonRow(const proxylist::ProxyRow& row, proxylist::ProxyProtocol bareLines) {
    const auto orNull = [](const std::optional<std::string>& cp936) {
        return cp936 ? JsonString(text::Cp936ToUtf8(*cp936)) : std::string("null");
    };
    proxylist::ProxyProtocol used = row.protocol;
    if (used == proxylist::ProxyProtocol::kNotGiven) {
        used = bareLines == proxylist::ProxyProtocol::kNotGiven ? proxylist::ProxyProtocol::kHttp
                                                                : bareLines;
    }
    const std::string delay = proxylist::IsValid(row.outcome) ? row.delay : "null";
    return "{\"host\":" + JsonString(text::Cp936ToUtf8(row.host)) +
           ",\"port\":" + JsonString(text::Cp936ToUtf8(row.port)) + ",\"delay\":" + delay +
           ",\"status\":" + JsonString(text::Cp936ToUtf8(row.status)) +
           ",\"state\":" + JsonString(StateName(row.outcome)) +
           ",\"protocol\":" + JsonString(proxylist::ProtocolName(used)) +
           ",\"user\":" + orNull(row.login ? std::optional(row.login->user) : std::nullopt) +
           ",\"error\":" + orNull(ErrorOf(row)) + RevealFields(row) + "}";
}

class Progress {
public:
    Progress(std::ostream& err, bool quiet, int total)
        : err_(err)
        , quiet_(quiet)
        , terminal_(::isatty(STDERR_FILENO) == 1)
        , total_(total)
        , start_(Clock::now())
        , lastShown_(start_) {}

    void Show(const engine::RunState& state, bool final) {
        const Clock::time_point now = Clock::now();
        const auto interval = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(5);
        if (quiet_ || (!final && now - lastShown_ < interval)) {
            return;
        }
        lastShown_ = now;
        const int done = state.doneCount.load();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? done / seconds : 0;
        const double left = rate > 0 ? (total_ - done) / rate : 0;
        char line[160];
        std::snprintf(line, sizeof line,
                      "%d/%d done, %d valid, %d invalid, %.0f checks/s, %.0f s left", done, total_,
                      state.validCount.load(), state.invalidCount.load(), rate, left);
        if (terminal_) {
            err_ << '\r' << line << "\x1b[K" << (final ? "\n" : "") << std::flush;
        } else {
            err_ << line << '\n' << std::flush;
        }
    }

private:
    std::ostream& err_;
    bool quiet_;
    bool terminal_;
    int total_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

// The engine on a window-less toolkit, whose boxes (the run's report) go to standard error.
class CliSession {
public:
    explicit CliSession(std::ostream& err)
        : err_(err) {
        toolkit_.SetMessageResponder([this](const HeadlessToolkit::MessageRecord& box) {
            Report(box.caption + box.text);
            return toolkit::kOkPressed;
        });
    }

    engine::Application& App() { return app_; }
    proxylist::ProxyTable& Rows() { return toolkit_.ProxyList(); }
    // Runs `work` on the toolkit's UI thread, where the engine's commands run.
    template <typename Work>
    void OnUiThread(Work work) {
        toolkit_.RunOnUiThread(std::move(work));
    }
    // A message for a terminal: UTF-8, lines ended by LF alone.
    void Report(std::string_view cp936) { err_ << Utf8Message(cp936) << '\n' << std::flush; }

private:
    std::ostream& err_;
    HeadlessToolkit toolkit_;
    engine::Application app_{toolkit_};
};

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
    };
}

int TestTargetOnly(CliSession& session, const CliOptions& options) {
    const text::ProgramTexts& texts = text::Texts();
    const engine::RunSettings settings = SettingsOf(options);
    if (settings.url.empty() || settings.feature.empty()) {
        session.Report(texts.messageCaption + texts.testBadInput);
        return kExitUsage;
    }
    const engine::TargetTestResult result =
        engine::TestTargetPage(settings.url, settings.feature, settings.utfDecode);
    session.Report(texts.messageCaption + (result.found ? texts.testSucceeded : texts.testFailed));
    if (!result.error.empty()) {
        session.Report(result.error);
    }
    return result.found ? kExitDone : kExitUsage;
}

// Opens the country database: the one given (which must open), else the first in the usual
// places (one that does not open is passed over with a warning).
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

int WriteResults(CliSession& session, const CliOptions& options, std::ostream& out,
                 std::ostream& err) {
    proxylist::ProxyTable& table = session.Rows();
    if (options.format == OutputFormat::kJsonLines) {
        std::ostringstream lines;
        for (int i = 0; i < table.RowCount(); ++i) {
            lines << JsonRow(*table.ReadRow(i), options.bareLineProtocol) << '\n';
        }
        if (!options.exportPath) {
            out << lines.str() << std::flush;
            return kExitDone;
        }
        if (!text::WriteWholeFile(*options.exportPath, lines.str())) {
            err << "proxy-verifier-cli: cannot write " << *options.exportPath << '\n';
            return kExitFile;
        }
        return kExitDone;
    }
    if (!options.exportPath) {
        for (int i = 0; i < table.RowCount(); ++i) {
            const proxylist::ProxyRow row = *table.ReadRow(i);
            if (proxylist::IsValid(row.outcome)) {
                out << text::Cp936ToUtf8(row.ProxyNotation() + "----" + row.delay) << '\n';
            }
        }
        out << std::flush;
        return kExitDone;
    }
    engine::ExportOptions exportOptions;
    exportOptions.validOnly = !options.allRows;
    exportOptions.encoding = options.encoding == FileEncoding::kUtf8
                                 ? engine::ExportEncoding::kUtf8
                                 : engine::ExportEncoding::kCp936;
    const engine::ExportResult exported =
        engine::ExportRows(table, *options.exportPath, exportOptions);
    if (!exported.ok) {
        err << "proxy-verifier-cli: " << exported.error << '\n';
        return kExitFile;
    }
    return kExitDone;
}

// Says once what the run found out of its page, when that takes something away: no exit
// addresses and levels, or no valid rows under a minimum level.
class JudgeNotice {
public:
    explicit JudgeNotice(const engine::RunState& state)
        : before_(state.Judge()) {}

    void ShowOnce(const engine::RunState& state, const CliOptions& options, std::ostream& err) {
        const std::shared_ptr<const engine::RunJudge> judge = state.Judge();
        if (shown_ || judge == before_) {
            return; // not probed yet
        }
        shown_ = true;
        if (!judge->pageAnswered) {
            err << "proxy-verifier-cli: the page did not answer a direct request, so the user's "
                   "own address is not known: no exit addresses or anonymity levels this run\n";
        }
        if (options.minAnonymity && !judge->judgePage) {
            err << "proxy-verifier-cli: --min-anonymity needs a judge page as --url (one that "
                   "echoes the request's address and headers, as --serve-judge does); no row "
                   "can be valid this run\n";
        }
        err << std::flush;
    }

private:
    std::shared_ptr<const engine::RunJudge> before_;
    bool shown_ = false;
};

// Waits for the run to end; on an interrupt, stops it, whether it is still starting its
// workers or checking. True when interrupted.
bool WaitForTheRun(engine::Application& app, Progress& progress, JudgeNotice& notice,
                   const CliOptions& options, std::ostream& err,
                   const std::atomic<int>& interrupts) {
    const bool quiet = options.quiet;
    while (!app.RunRunner().Wait(100)) {
        notice.ShowOnce(app.State(), options, err);
        if (interrupts.load() > 0) {
            err << (quiet ? "" : "\n") << "proxy-verifier-cli: stopping\n" << std::flush;
            // Asked again until the run controller ends: a pool still starting stops once
            // its start is over.
            do {
                app.Pool().Shutdown();
            } while (!app.RunRunner().Wait(50));
            return true;
        }
        progress.Show(app.State(), false);
    }
    notice.ShowOnce(app.State(), options, err);
    return false;
}

} // namespace

int RunCli(const CliOptions& options, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts) {
    CliSession session(err);
    if (options.testOnly) {
        return TestTargetOnly(session, options);
    }
    if (!proxylist::AppendProxyFile(options.file, session.Rows(), {},
                                    {options.shardIndex, options.shardCount})) {
        err << "proxy-verifier-cli: cannot read " << options.file << '\n';
        return kExitFile;
    }
    engine::Application& app = session.App();
    if (const int opened = OpenCountries(app, options, err); opened != kExitDone) {
        return opened;
    }
    JudgeNotice notice(app.State());
    engine::RunStart start = engine::RunStart::kNotStarted;
    session.OnUiThread([&] { start = engine::StartRun(app, SettingsOf(options)); });
    const text::ProgramTexts& texts = text::Texts();
    switch (start) {
    case engine::RunStart::kStarted:
        break;
    case engine::RunStart::kNoRows:
        session.Report(texts.messageCaption + texts.startNoRows);
        return kExitUsage;
    case engine::RunStart::kBadInput:
        session.Report(texts.messageCaption + texts.startBadInput);
        return kExitUsage;
    case engine::RunStart::kNotStarted:
        err << "proxy-verifier-cli: the run could not start\n";
        return kExitNotStarted;
    }

    Progress progress(err, options.quiet, session.Rows().RowCount());
    const bool interrupted = WaitForTheRun(app, progress, notice, options, err, interrupts);
    progress.Show(app.State(), true);
    const int written = WriteResults(session, options, out, err);
    if (written != kExitDone) {
        return written;
    }
    return interrupted ? kExitInterrupted : kExitDone;
}

} // namespace pv::cli
