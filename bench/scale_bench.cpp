// The window at its largest: 9,999 checks at once (the most the threads box takes) against
// silent fixture proxies on loopback, which accept and never answer, in the real Qt window on
// the offscreen platform. Measures how long the run takes to have every connection open (or as
// many as it makes within the process's open-file limit), what each open check costs in
// resident memory, and the longest the UI thread goes without serving its events from the
// start click until a stop click has ended the run. Then the same for a resume click, and for
// a stop click, with as many workers waiting at the pause. Prints one key=value line per
// figure.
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
#include <QThread>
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
// Short enough that the paused run's checks all end soon, long enough that the resumed ones
// do not end before they are all open.
constexpr const char* kPausedVerifyTimeoutMs = "6000";
// How many connections may stay open when a run's checks count as ended.
constexpr long kMostLeftOpen = kChecks / 100;
constexpr int kMostWaitForCloseS = 90;

// Open connections of this process's checks: both ends of each count, the check's and the
// fixture's.
long OpenConnections(long socketsBefore) {
    return (bench::TcpSockstat("inuse") - socketsBefore) / 2;
}

struct OpenedCount {
    long open = 0;
    qint64 lastOpenedMs = 0;
};

// Serves the window's events until `checks` connections are open, or until none has opened
// for a while. `opened(count)` is called whenever more are open.
template <typename Opened>
OpenedCount WaitForAllOpen(const QElapsedTimer& clock, long socketsBefore, long checks,
                           Opened opened) {
    OpenedCount count;
    while (count.open < checks && clock.elapsed() - count.lastOpenedMs < kMostStillMs) {
        // Sleeps until the next event, as the window's loop does; the meter's and the
        // answerer's timers wake it every few milliseconds.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const long open = OpenConnections(socketsBefore);
        if (open > count.open) {
            count.open = open;
            count.lastOpenedMs = clock.elapsed();
            opened(open);
        }
    }
    return count;
}

// Serves the window's events until the checks' connections have (nearly) all closed.
void WaitForClosed(long socketsBefore) {
    QElapsedTimer waited;
    waited.start();
    while (OpenConnections(socketsBefore) > kMostLeftOpen &&
           waited.elapsed() < kMostWaitForCloseS * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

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
    // After a start click: the box shows fewer than it was given when the open-file limit does
    // not allow them all.
    const auto checksAtOnce = [&] {
        return window.findChild<QLineEdit*>(Name(toolkit::kThreadsEdit))->text().toLong();
    };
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
    const long checks = checksAtOnce();
    // A check's memory is measured between the first thousand open checks and all of them, so
    // that what the run's start frees or takes once does not count.
    long firstOpen = 0;
    long residentFirst = 0;
    long residentOpen = 0;
    const OpenedCount start = WaitForAllOpen(clock, socketsBefore, checks, [&](long open) {
        residentOpen = testing_support::StatusKib("VmRSS:");
        if (firstOpen == 0 && open >= kFirstOpen) {
            firstOpen = open;
            residentFirst = residentOpen;
        }
    });
    // The stop click returns once the run has ended.
    startStop->click();
    const qint64 worstStallMs = meter.Stop();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("checks_at_once_9999=%ld\n", checks);
    std::printf("open_connections_9999=%ld\n", start.open);
    std::printf("start_ms_9999=%lld\n", static_cast<long long>(start.lastOpenedMs));
    std::printf("rss_kib_per_check_9999=%.1f\n",
                start.open > firstOpen ? static_cast<double>(residentOpen - residentFirst) /
                                             static_cast<double>(start.open - firstOpen)
                                       : 0.0);
    std::printf("ui_max_stall_ms_9999=%lld\n", static_cast<long long>(worstStallMs));
    std::printf("open_files_limit=%llu\n", static_cast<unsigned long long>(files.rlim_cur));
    std::fflush(stdout);

    // A run paused while its checks end: each worker takes its next row and waits at the
    // pause until the resume click; then paused again the same way, and stopped. A row for
    // each check of each of the three waves.
    WaitForClosed(socketsBefore);
    for (int more = 0; more < 2; ++more) {
        window.findChild<QPushButton*>(Name(toolkit::kImportButton))->click();
    }
    if (toolkit.ProxyList().RowCount() != 3 * kChecks) {
        std::fprintf(stderr, "imported %d rows of %d\n", toolkit.ProxyList().RowCount(),
                     3 * kChecks);
        return 1;
    }
    edit(toolkit::kVerifyTimeoutEdit, QString::fromLatin1(kPausedVerifyTimeoutMs));
    QPushButton* pauseResume = window.findChild<QPushButton*>(Name(toolkit::kPauseResumeButton));
    clock.restart();
    startStop->click();
    const long pausedChecks = checksAtOnce();
    WaitForAllOpen(clock, socketsBefore, pausedChecks, [](long) {});
    pauseResume->click();
    WaitForClosed(socketsBefore);
    meter.Start("resume");
    clock.restart();
    pauseResume->click();
    const OpenedCount resumed = WaitForAllOpen(clock, socketsBefore, pausedChecks, [](long) {});
    const qint64 resumeStallMs = meter.Stop();
    std::printf("resume_open_connections_9999=%ld\n", resumed.open);
    std::printf("resume_ms_9999=%lld\n", static_cast<long long>(resumed.lastOpenedMs));
    std::printf("ui_resume_stall_ms_9999=%lld\n", static_cast<long long>(resumeStallMs));
    std::fflush(stdout);

    pauseResume->click();
    WaitForClosed(socketsBefore);
    meter.Start("paused stop");
    clock.restart();
    startStop->click();
    const qint64 pausedStopStallMs = meter.Stop();
    std::printf("paused_stop_ms_9999=%lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("ui_paused_stop_stall_ms_9999=%lld\n", static_cast<long long>(pausedStopStallMs));
    window.close();
    program.Run();
    ::unlink(path.c_str());
    return 0;
}
