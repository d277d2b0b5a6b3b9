#include "cli/cli_run.h"

#include "cli/arriving_list.h"
#include "cli/cli_session.h"
#include "cli/json_row.h"
#include "cli/partial_export.h"
#include "cli/row_stream.h"
#include "engine/application.h"
#include "engine/judge_probe.h"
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
#include <thread>
#include <unistd.h>

namespace pv::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstRowPoll = std::chrono::milliseconds(100);

class Progress {
public:
    // `rows`: the list, which may still grow while it arrives.
    Progress(std::ostream& err, bool quiet, const proxylist::ProxyTable& rows)
        : err_(err)
        , quiet_(quiet)
        , terminal_(::isatty(STDERR_FILENO) == 1)
        , rows_(rows)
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
        const int total = rows_.RowCount();
        const double left = rate > 0 ? (total - done) / rate : 0;
        char line[200];
        if (final) {
            // A stopped run counts its unchecked rows as done; they are said apart: every
            // row checked is valid or invalid.
            std::snprintf(line, sizeof line, "%d/%d done, %d valid, %d invalid, %d not checked",
                          done, total, state.validCount.load(), state.invalidCount.load(),
                          total - state.validCount.load() - state.invalidCount.load());
        } else {
            std::snprintf(line, sizeof line,
                          "%d/%d done, %d valid, %d invalid, %.0f checks/s, %.0f s left", done,
                          total, state.validCount.load(), state.invalidCount.load(), rate, left);
        }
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
    const proxylist::ProxyTable& rows_;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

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

StreamForm StreamFormOf(const CliOptions& options) {
    if (options.format == OutputFormat::kJsonLines) {
        return StreamForm::kJsonLines;
    }
    return options.allRows ? StreamForm::kAllLines : StreamForm::kValidLines;
}

// Writes the rows to the export file: JSON lines, or the export's own forms.
int WriteExport(proxylist::ProxyTable& table, const CliOptions& options, std::ostream& err) {
    const std::string& path = *options.exportPath;
    if (options.format == OutputFormat::kJsonLines) {
        std::ostringstream lines;
        for (int i = 0; i < table.RowCount(); ++i) {
            lines << JsonRow(*table.ReadRow(i), options.bareLineProtocol) << '\n';
        }
        if (!text::WriteWholeFile(path, lines.str())) {
            err << "proxy-verifier-cli: cannot write " << path << '\n';
            return kExitFile;
        }
        return kExitDone;
    }
    engine::ExportOptions exportOptions;
    exportOptions.validOnly = !options.allRows;
    exportOptions.encoding = options.encoding == FileEncoding::kUtf8
                                 ? engine::ExportEncoding::kUtf8
                                 : engine::ExportEncoding::kCp936;
    const engine::ExportResult exported = engine::ExportRows(table, path, exportOptions);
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

void ShowListNotices(const proxylist::ListReadReport& report, const std::string& source,
                     std::ostream& err) {
    for (const std::string& notice : proxylist::ListReadNotices(report, source)) {
        err << "proxy-verifier-cli: " << notice << '\n';
    }
    err << std::flush;
}

// Says when the open-file limit let the run make fewer checks at once than --threads asked.
void ShowThreadsLowered(const engine::RunState& state, std::ostream& err) {
    const int threads = state.threads.load();
    const int asked = state.threadsAsked.load();
    if (threads < asked) {
        err << "proxy-verifier-cli: the open-file limit allows " << threads
            << " checks at once, not " << asked << " (each holds up to "
            << state.descriptorsPerCheck.load()
            << " descriptors); raise the hard limit (ulimit -Hn, LimitNOFILE=) for more\n"
            << std::flush;
    }
}

// Waits for the run to end; on an interrupt, stops it, whether it is still starting its
// workers or checking. True when interrupted.
bool WaitForTheRun(engine::Application& app, Progress& progress, JudgeNotice& notice,
                   RowStream* stream, ArrivingList* arriving, const CliOptions& options,
                   std::ostream& err, const std::atomic<int>& interrupts) {
    const bool quiet = options.quiet;
    Clock::time_point lastWritten = Clock::now();
    while (!app.RunRunner().Wait(stream != nullptr ? 1 : 100)) {
        if (stream != nullptr) {
            // Rows as their checks end, but a scan at most every kLeastLookInterval.
            std::this_thread::sleep_until(lastWritten + kLeastLookInterval);
            stream->WaitForChanges(std::chrono::milliseconds(100));
            stream->WriteEnded();
            lastWritten = Clock::now();
        }
        notice.ShowOnce(app.State(), options, err);
        if (interrupts.load() > 0) {
            if (arriving != nullptr) {
                arriving->Stop();
            }
            if (!quiet) {
                err << "\nproxy-verifier-cli: stopping\n" << std::flush;
            }
            // Asked again until the run controller ends: a pool still starting stops once
            // its start is over.
            do {
                app.CheckWorkers().Shutdown();
            } while (!app.RunRunner().Wait(50));
            return true;
        }
        progress.Show(app.State(), false);
    }
    notice.ShowOnce(app.State(), options, err);
    return false;
}

// Fills the list: from the file, or from standard input as it arrives (`arriving`), the run
// starting with its first row. An exit code; kExitDone to go on.
int ReadTheList(CliSession& session, const CliOptions& options, std::ostream& err,
                const std::atomic<int>& interrupts, std::unique_ptr<ArrivingList>& arriving) {
    const proxylist::ListShard shard{options.shardIndex, options.shardCount};
    if (options.file == kStandardInput) {
        arriving = std::make_unique<ArrivingList>(STDIN_FILENO, session.Rows(),
                                                  session.App().State(), shard);
        // The run starts with the first row; an input without any has nothing to verify.
        while (!arriving->WaitForFirstRow(kFirstRowPoll) && !arriving->Ended()) {
            if (interrupts.load() > 0) {
                return kExitInterrupted;
            }
        }
    } else if (const auto read =
                   proxylist::AppendProxyFile(options.file, session.Rows(), {}, shard);
               !read) {
        err << "proxy-verifier-cli: cannot read " << options.file << '\n';
        return kExitFile;
    } else {
        ShowListNotices(*read, "the file", err);
    }
    return kExitDone;
}

// Starts the run; an exit code, kExitDone once it runs.
int StartTheRun(CliSession& session, const CliOptions& options,
                std::shared_ptr<const engine::RunJudge> probed, std::ostream& err) {
    engine::Application& app = session.App();
    engine::RunStart start = engine::RunStart::kNotStarted;
    session.OnUiThread([&] {
        engine::RunSettings settings = SettingsOf(options);
        settings.probedJudge = std::move(probed);
        start = engine::StartRun(app, settings, engine::RunRows{});
    });
    const text::ProgramTexts& texts = text::Texts();
    switch (start) {
    case engine::RunStart::kStarted:
        ShowThreadsLowered(app.State(), err);
        return kExitDone;
    case engine::RunStart::kNoRows:
        session.Report(texts.messageCaption + texts.startNoRows);
        return kExitUsage;
    case engine::RunStart::kBadInput:
        session.Report(texts.messageCaption + texts.startBadInput);
        return kExitUsage;
    case engine::RunStart::kNotStarted:
        break;
    }
    err << "proxy-verifier-cli: the run could not start\n";
    return kExitNotStarted;
}

// Writes the export file once the run has ended, and drops the partial file that held the
// rows meanwhile; the exit code.
int WriteTheExport(CliSession& session, const CliOptions& options,
                   std::unique_ptr<RowStream> stream, std::unique_ptr<PartialExport> partial,
                   bool interrupted, std::ostream& out, std::ostream& err) {
    if (stream) {
        stream->WriteEnded();
        stream.reset();
        partial->Close();
    }
    const int written = WriteExport(session.Rows(), options, err);
    if (written == kExitDone && partial) {
        partial->Remove();
    }
    if (written != kExitDone) {
        // A full disk at the end of a long run must not cost its results.
        if (partial) {
            err << "proxy-verifier-cli: the rows checked are also in " << partial->Path() << '\n';
        }
        err << "proxy-verifier-cli: the rows follow on standard output instead\n" << std::flush;
        RowStream(session.Rows(), out, StreamFormOf(options), true, options.bareLineProtocol)
            .WriteRest();
        return written;
    }
    return interrupted ? kExitInterrupted : kExitDone;
}

} // namespace

int RunCli(const CliOptions& options, std::ostream& out, std::ostream& err,
           const std::atomic<int>& interrupts) {
    CliSession session(err, options.quiet);
    if (options.testOnly) {
        return TestTargetOnly(session, options);
    }
    // A run may take hours: an export file that cannot be written is found out before it.
    if (options.exportPath && !text::CanWriteFile(*options.exportPath)) {
        err << "proxy-verifier-cli: cannot write " << *options.exportPath << '\n';
        return kExitFile;
    }
    // A minimum level without a judge page would only fail every row, at the end of the run.
    std::shared_ptr<const engine::RunJudge> probed;
    if (!MinimumAnonymityCanBeJudged(options, err, probed)) {
        return kExitFile;
    }
    engine::Application& app = session.App();
    if (const int opened = OpenCountries(app, options, err); opened != kExitDone) {
        return opened;
    }
    std::unique_ptr<ArrivingList> arriving;
    if (const int read = ReadTheList(session, options, err, interrupts, arriving);
        read != kExitDone) {
        return read;
    }
    // Without an export file the rows go to standard output as their checks end; with one,
    // to a partial file beside it.
    std::unique_ptr<RowStream> stream;
    std::unique_ptr<PartialExport> partial;
    if (!options.exportPath) {
        stream = std::make_unique<RowStream>(session.Rows(), out, StreamFormOf(options),
                                             options.ordered, options.bareLineProtocol);
    } else if ((partial = PartialExport::Create(*options.exportPath))) {
        stream = std::make_unique<RowStream>(
            session.Rows(), partial->Stream(), StreamFormOf(options), false,
            options.bareLineProtocol,
            options.encoding == FileEncoding::kUtf8 ? TextLines::kUtf8File : TextLines::kCp936File);
    }
    JudgeNotice notice(app.State());
    if (const int started = StartTheRun(session, options, std::move(probed), err);
        started != kExitDone) {
        return started;
    }

    Progress progress(err, options.quiet, session.Rows());
    const bool interrupted = WaitForTheRun(app, progress, notice, stream.get(), arriving.get(),
                                           options, err, interrupts);
    progress.Show(app.State(), true);
    if (arriving && arriving->Ended()) {
        ShowListNotices(arriving->Report(), "standard input", err);
    }
    if (!options.exportPath) {
        stream->WriteRest();
        return interrupted ? kExitInterrupted : kExitDone;
    }
    return WriteTheExport(session, options, std::move(stream), std::move(partial), interrupted, out,
                          err);
}

} // namespace pv::cli
