// The window at its largest: 9,999 checks at once (the most the threads box takes) against
// silent fixture proxies on loopback, which accept and never answer, in the real Qt window on
// the offscreen platform. Measures how long the run takes to have every connection open (or as
// many as the process's open-file limit allows: each check holds its connection and the two
// descriptors of libcurl's multi handle), what each open check costs in resident memory, and
// the longest the UI thread goes without serving its events from the start click until a stop
// click has ended the run. Prints one key=value line per figure.
#include "engine/application.h"
#include "engine_runs.h"
#include "proxy_file.h"
#include "proxylist/proxy_table.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_toolkit.h"
#include "shell/start_up.h"
#include "support/fixture_proxies.h"
#include "support/process_status.h"
#include "toolkit/control_names.h"
#include "window_meters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace pv;
using bench::Name;

constexpr int kChecks = 9999;
// Long enough that no check ends while the run is measured.
constexpr const char* kVerifyTimeoutMs = "60000";
// How long the count of open connections may stand still before the run counts as open.
constexpr qint64 kMostStillMs = 3000;
constexpr long kFirstOpen = 1000;

} // namespace

int main(int argc, char** argv) {
    // The fixtures fork before any thread exists.
    const bench::FixtureProxies silent(16, {bench::FixtureBehaviour::Kind::kSilent, 0});
    bench::WaitForQuietNetwork();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::string path = bench::WriteLoopbackProxyFile(silent.Ports(), kChecks);
    if (path.empty()) {
        std::perror("proxy list");
        return 1;
    }
    shell::qt::QtToolkit toolkit;
    shell::Program program(toolkit, {});
    shell::qt::MainWindow& window = *toolkit.Window();
    const auto edit = [&](std::string_view name, const QString& text) {
        window.findChild<QLineEdit*>(Name(name))->setText(text);
    };
    edit(toolkit::kUrlEdit, QString::fromLatin1(bench::kUrl));
    edit(toolkit::kThreadsEdit, QString::number(kChecks));
    edit(toolkit::kVerifyTimeoutEdit, QString::fromLatin1(kVerifyTimeoutMs));
    bench::Answerer answerer(path);
    window.findChild<QPushButton*>(Name(toolkit::kImportButton))->click();
    if (toolkit.ProxyList().RowCount() != kChecks) {
        std::fprintf(stderr, "imported %d rows of %d\n", toolkit.ProxyList().RowCount(), kChecks);
        return 1;
    }
    toolkit.RefreshNow();

    const long socketsBefore = bench::TcpSockstat("inuse");

    bench::StallMeter meter;
    meter.Start("scale");
    QElapsedTimer clock;
    clock.start();
    QPushButton* startStop = window.findChild<QPushButton*>(Name(toolkit::kStartStopButton));
    startStop->click();
    // Both ends of every check's connection count: the check's and the fixture's. Waits for
    // all, or until no connection has opened for a while: a process may not be allowed
    // enough descriptors for them all.
    // A check's memory is measured between the first thousand open checks and all of them, so
    // that what the run's start frees or takes once does not count.
    long open = 0;
    qint64 lastOpenedMs = 0;
    long firstOpen = 0;
    long residentFirst = 0;
    long residentOpen = 0;
    while (open < kChecks && clock.elapsed() - lastOpenedMs < kMostStillMs) {
        // Sleeps until the next event, as the window's loop does; the meter's and the
        // answerer's timers wake it every few milliseconds.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const long nowOpen = (bench::TcpSockstat("inuse") - socketsBefore) / 2;
        if (nowOpen > open) {
            open = nowOpen;
            lastOpenedMs = clock.elapsed();
            residentOpen = testing_support::StatusKib("VmRSS:");
            if (firstOpen == 0 && open >= kFirstOpen) {
                firstOpen = open;
                residentFirst = residentOpen;
            }
        }
    }
    // The stop click returns once the run has ended.
    startStop->click();
    const qint64 worstStallMs = meter.Stop();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("open_connections_9999=%ld\n", open);
    std::printf("start_ms_9999=%lld\n", static_cast<long long>(lastOpenedMs));
    std::printf("rss_kib_per_check_9999=%.1f\n",
                open > firstOpen ? static_cast<double>(residentOpen - residentFirst) /
                                       static_cast<double>(open - firstOpen)
                                 : 0.0);
    std::printf("ui_max_stall_ms_9999=%lld\n", static_cast<long long>(worstStallMs));
    std::printf("open_files_limit=%llu\n", static_cast<unsigned long long>(files.rlim_cur));
    window.close();
    program.Run();
    ::unlink(path.c_str());
    return 0;
}
