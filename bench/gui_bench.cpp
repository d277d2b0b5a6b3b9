// The window at speed: the real Qt window on the offscreen platform imports a 100,000-line
// file through its open dialog and verifies it against instant fixture proxies on loopback
// (run at the workers' priority: they stand in for proxies on other machines), ten times
// over, while a 10 ms timer on the UI thread measures the gaps between its ticks. The same
// rows are first verified headless, in a child process, for comparison. Then a fresh window
// imports a 1,000,000-line file, without a run, and sorts and filters it. Prints one
// key=value line per figure.
#include "engine/application.h"
#include "engine_runs.h"
#include "proxy_file.h"
#include "proxylist/proxy_table.h"
#include "shell/qt/main_window.h"
#include "shell/qt/proxy_list_view.h"
#include "shell/qt/qt_toolkit.h"
#include "shell/start_up.h"
#include "support/fixture_proxies.h"
#include "support/process_status.h"
#include "toolkit/control_names.h"
#include "window_meters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace pv;
using bench::Answerer;
using bench::Name;
using bench::Percentile;
using bench::StallMeter;

constexpr int kRows = 100000;
constexpr int kMeasuredRuns = 10;
constexpr int kBigRows = 1000000;

} // namespace

int main(int argc, char** argv) {
    // The fixtures fork before any thread exists. They answer every check at once, so they
    // are busy all run long; they run as far below the window's thread as the engine's
    // workers do, and so share the processors with the checks they answer.
    const bench::FixtureProxies instant(16, {bench::FixtureBehaviour::Kind::kInstant, 0,
                                             engine::Application::kWorkerPrioritySteps});

    bench::WaitForQuietNetwork();
    const bench::Figures headless = bench::RunInChild({kRows, &instant.Ports(), 500});
    bench::WaitForQuietNetwork();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::string path = bench::WriteLoopbackProxyFile(instant.Ports(), kRows);
    if (path.empty()) {
        std::perror("proxy list");
        return 1;
    }

    {
        shell::qt::QtToolkit toolkit;
        shell::Program program(toolkit, {});
        shell::qt::MainWindow& window = *toolkit.Window();
        window.findChild<QLineEdit*>(Name(toolkit::kUrlEdit))
            ->setText(QString::fromLatin1(bench::kUrl));
        Answerer answerer(path);
        StallMeter meter;

        QElapsedTimer clock;
        meter.Start("import");
        clock.start();
        window.findChild<QPushButton*>(Name(toolkit::kImportButton))->click();
        const double importSeconds = static_cast<double>(clock.elapsed()) / 1000;
        const qint64 importStallMs = meter.Stop();
        if (toolkit.ProxyList().RowCount() != kRows) {
            std::fprintf(stderr, "imported %d rows of %d\n", toolkit.ProxyList().RowCount(), kRows);
            return 1;
        }

        // The measured run, ten times over the same rows: the worst of ten shows what a user
        // may meet, one run alone hides it.
        StallMeter runMeter;
        std::vector<qint64> worstOfEach;
        std::vector<double> checksPerSecondOfEach;
        for (int run = 0; run < kMeasuredRuns; ++run) {
            if (run > 0) {
                bench::WaitForQuietNetwork();
            }
            runMeter.Start("run");
            clock.restart();
            const int messagesBefore = answerer.MessagesSeen();
            QPushButton* startStop =
                window.findChild<QPushButton*>(Name(toolkit::kStartStopButton));
            startStop->click();
            // The run's report ends it, and the start button comes back once the run has shut
            // down. Between events the loop sleeps, as the window's own loop does: one that
            // polled without sleeping would keep the UI thread busy and measure its waits for
            // the processor instead of the window's.
            while (answerer.MessagesSeen() == messagesBefore || !startStop->isEnabled()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            const double runSeconds = static_cast<double>(clock.elapsed()) / 1000;
            worstOfEach.push_back(runMeter.Stop());
            const int done = program.Application()->State().doneCount.load();
            const int valid = program.Application()->State().validCount.load();
            if (done != kRows || valid != kRows) {
                std::fprintf(stderr, "run ended with %d of %d done, %d valid\n", done, kRows,
                             valid);
                return 1;
            }
            checksPerSecondOfEach.push_back(kRows / runSeconds);
        }
        std::sort(checksPerSecondOfEach.begin(), checksPerSecondOfEach.end());
        const double checksPerSecond = checksPerSecondOfEach[checksPerSecondOfEach.size() / 2];
        const double headlessPerSecond = kRows / headless.seconds;
        std::string each;
        for (const qint64 worst : worstOfEach) {
            if (!each.empty()) {
                each += ',';
            }
            each += std::to_string(worst);
        }
        std::printf("import_100k_s=%.2f\n", importSeconds);
        std::printf("import_max_stall_ms=%lld\n", static_cast<long long>(importStallMs));
        std::printf("checks_per_s=%.0f\n", checksPerSecond);
        std::printf("headless_checks_per_s=%.0f\n", headlessPerSecond);
        std::printf("ratio_to_headless=%.2f\n", checksPerSecond / headlessPerSecond);
        std::printf("ui_max_stall_ms=%lld\n", static_cast<long long>(*std::max_element(
                                                  worstOfEach.begin(), worstOfEach.end())));
        std::printf("ui_p99_stall_ms=%lld\n",
                    static_cast<long long>(Percentile(runMeter.Gaps(), 0.99)));
        std::printf("ui_max_stall_ms_each=%s\n", each.c_str());
        std::printf("peak_rss_mib=%.1f\n",
                    static_cast<double>(testing_support::StatusKib("VmHWM:")) / 1024);
        window.close();
        program.Run();
    }
    ::unlink(path.c_str());

    // A list of a million rows, imported into a fresh window, without a run. The peak is
    // measured from here on: writing 5 to clear_refs resets the process's VmHWM.
    const std::string bigPath = bench::WriteLoopbackProxyFile(instant.Ports(), kBigRows);
    if (bigPath.empty()) {
        std::perror("proxy list");
        return 1;
    }
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    {
        shell::qt::QtToolkit toolkit;
        shell::Program program(toolkit, {});
        shell::qt::MainWindow& window = *toolkit.Window();
        Answerer answerer(bigPath);
        QElapsedTimer clock;
        clock.start();
        window.findChild<QPushButton*>(Name(toolkit::kImportButton))->click();
        const double importSeconds = static_cast<double>(clock.elapsed()) / 1000;
        if (toolkit.ProxyList().RowCount() != kBigRows) {
            std::fprintf(stderr, "imported %d rows of %d\n", toolkit.ProxyList().RowCount(),
                         kBigRows);
            return 1;
        }
        toolkit.RefreshNow();
        std::printf("import_1m_s=%.2f\n", importSeconds);
        std::printf("peak_rss_mib_1m=%.1f\n",
                    static_cast<double>(testing_support::StatusKib("VmHWM:")) / 1024);

        // Sorting and filtering the million rows as the user does: a click on a column's
        // name, a character typed into the filter, each until the list is drawn again.
        QTableView* list = window.ProxyListView();
        const auto drawn = [&] {
            list->viewport()->repaint();
            QCoreApplication::processEvents();
        };
        StallMeter workMeter;
        workMeter.Start("sort and filter");
        const auto timed = [&](const auto& act) {
            clock.restart();
            act();
            drawn();
            return clock.elapsed();
        };
        const qint64 sortHostMs = timed([&] { window.List()->ClickColumn(1); });
        const qint64 sortPortMs = timed([&] { window.List()->ClickColumn(2); });
        const qint64 reverseMs = timed([&] { window.List()->ClickColumn(2); });
        window.SetFilterShown(true);
        auto* filterText = window.findChild<QLineEdit*>(QStringLiteral("FilterText"));
        const qint64 filterMs = timed([&] { filterText->insert(QStringLiteral("1")); });
        const qint64 filterNarrowMs = timed([&] { filterText->insert(QStringLiteral(":1")); });
        const qint64 workStallMs = workMeter.Stop();
        std::printf("sort_1m_ms=%lld\n", static_cast<long long>(sortHostMs));
        std::printf("sort_1m_port_ms=%lld\n", static_cast<long long>(sortPortMs));
        std::printf("sort_1m_reverse_ms=%lld\n", static_cast<long long>(reverseMs));
        std::printf("filter_1m_ms=%lld\n", static_cast<long long>(filterMs));
        std::printf("filter_1m_narrower_ms=%lld\n", static_cast<long long>(filterNarrowMs));
        std::printf("sort_filter_max_stall_ms=%lld\n", static_cast<long long>(workStallMs));
        std::printf("shown_after_filter=%d\n", list->model()->rowCount());
        window.close();
        program.Run();
    }
    ::unlink(bigPath.c_str());
    return 0;
}
