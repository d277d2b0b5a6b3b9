#pragma once

#include "cli/cli_options.h"
#include "engine/application.h"
#include "engine/run_settings.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"

#include <ostream>
#include <string>
#include <string_view>

namespace pv::cli {

// A message box's text for a terminal: UTF-8, lines ended by LF alone.
std::string Utf8Message(std::string_view cp936);

// The engine on a window-less toolkit, whose boxes (the run's report) go to standard error.
class CliSession {
public:
    // `quiet`: the run's report box is not shown.
    CliSession(std::ostream& err, bool quiet);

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
    shell::HeadlessToolkit toolkit_;
    engine::Application app_{toolkit_};
};

// What a run is asked to do, from the command line's options.
engine::RunSettings SettingsOf(const CliOptions& options);

// Whether the page can judge the minimum anonymity the options ask for: true without one, and
// when the page answers as a judge; else says why on `err`. A minimum without a judge page
// would only fail every check. What the probe found goes to `probed`, for the run to take in
// place of a probe of its own.
bool MinimumAnonymityCanBeJudged(const CliOptions& options, std::ostream& err,
                                 std::shared_ptr<const engine::RunJudge>& probed);

// Opens the country database: the one given (which must open), else the first in the usual
// places (one that does not open is passed over with a warning). An exit code.
int OpenCountries(engine::Application& app, const CliOptions& options, std::ostream& err);

// The country database of a keeper, which runs for days: opened for its first cycle and again
// only when the file changed (geoipupdate replaces it), not for every cycle.
class KeptCountries {
public:
    // Hands the database to `app`, opened again when its file changed; an exit code, as
    // OpenCountries gives.
    int HandTo(engine::Application& app, const CliOptions& options, std::ostream& err);
    // How many times a database was opened.
    int Opened() const { return opened_; }

private:
    std::string path_;
    std::int64_t changedNs_ = -1; // the file's modification time when it was opened
    std::uint64_t inode_ = 0;
    std::shared_ptr<const geoip::CountryDatabase> countries_;
    int opened_ = 0;
};

} // namespace pv::cli
