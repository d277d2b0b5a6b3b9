// The window at speed: the real Qt window on the offscreen platform imports a 100,000-line
// file through its open dialog and verifies it against instant fixture proxies on loopback,
// while a 10 ms timer on the UI thread measures the longest gap between its ticks. The same
// rows are first verified headless, in a child process, for comparison. Then a fresh window
// imports a 1,000,000-line file, without a run. Prints one key=value line per figure.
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

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace pv;

constexpr int kRows = 100000;
constexpr int kBigRows = 1000000;

QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Answers the open dialog with `path` and every message box with its first button.
class Answerer {
public:
    explicit Answerer(std::string path)
        : path_(std::move(path)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Answer(); });
        timer_.start();
    }
    int MessagesSeen() const { return messages_; }

private:
    void Answer() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->property("pvAnswered").toBool()) {
                continue;
            }
            widget->setProperty("pvAnswered", true);
            if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                dialog->selectFile(QString::fromStdString(path_));
                static_cast<QDialog*>(dialog)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                ++messages_;
                box->buttons().constFirst()->click();
            }
        }
    }

    std::string path_;
    QTimer timer_;
    int messages_ = 0;
};

// The longest gap between two ticks of a 10 ms timer while it measures. Gaps over 25 ms are
// listed on standard error with the moment they ended, to tell where the UI thread stalls.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    }
    void Start(const char* phase) {
        phase_ = phase;
        worstMs_ = 0;
        sinceTick_.start();
        sinceStart_.start();
        timer_.start();
    }
    qint64 Stop() {
        timer_.stop();
        return worstMs_;
    }

private:
    void Tick() {
        const qint64 gap = sinceTick_.restart();
        if (gap > 25) {
            std::fprintf(stderr, "%s: UI thread stalled %lld ms, ending %lld ms in\n", phase_,
                         static_cast<long long>(gap),
                         static_cast<long long>(sinceStart_.elapsed()));
        }
        worstMs_ = std::max(worstMs_, gap);
    }

    QTimer timer_;
    QElapsedTimer sinceTick_;
    QElapsedTimer sinceStart_;
    const char* phase_ = "";
    qint64 worstMs_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // The fixtures fork before any thread exists.
    const bench::FixtureProxies instant(16, {bench::FixtureBehaviour::Kind::kInstant, 0});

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

        meter.Start("run");
        clock.restart();
        const int messagesBefore = answerer.MessagesSeen();
        window.findChild<QPushButton*>(Name(toolkit::kStartStopButton))->click();
        // The run's report ends it.
        while (answerer.MessagesSeen() == messagesBefore) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const double runSeconds = static_cast<double>(clock.elapsed()) / 1000;
        const qint64 runStallMs = meter.Stop();
        const int done = program.Application()->State().doneCount.load();
        const int valid = program.Application()->State().validCount.load();
        if (done != kRows || valid != kRows) {
            std::fprintf(stderr, "run ended with %d of %d done, %d valid\n", done, kRows, valid);
            return 1;
        }
        const double checksPerSecond = kRows / runSeconds;
        const double headlessPerSecond = kRows / headless.seconds;
        std::printf("import_100k_s=%.2f\n", importSeconds);
        std::printf("import_max_stall_ms=%lld\n", static_cast<long long>(importStallMs));
        std::printf("checks_per_s=%.0f\n", checksPerSecond);
        std::printf("headless_checks_per_s=%.0f\n", headlessPerSecond);
        std::printf("ratio_to_headless=%.2f\n", checksPerSecond / headlessPerSecond);
        std::printf("ui_max_stall_ms=%lld\n", static_cast<long long>(runStallMs));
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
        window.close();
        program.Run();
    }
    ::unlink(bigPath.c_str());
    return 0;
}
