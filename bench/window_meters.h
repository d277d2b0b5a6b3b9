#pragma once

// What the window benchmarks share: answering the window's dialogs and boxes, and measuring
// how long the UI thread goes without serving its events.
#include "proc_file.h"
#include "sleep_watch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pv::bench {

inline QString Name(std::string_view name) {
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

// The gaps between ticks of a 10 ms timer while it measures, and the longest of them. Gaps over
// 25 ms are listed on standard error with the moment they ended and how the UI thread spent
// them, read from the kernel's scheduler statistics: running, ready but waiting for a
// processor, or asleep (blocked, or in a wait that ran past its timer); for a long sleep, a
// SleepWatch says where.
class StallMeter {
public:
    // Made on the thread it measures: the statistics file it opens is that thread's.
    StallMeter()
        : schedstat_("/proc/thread-self/schedstat") {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;
    void Start(const char* phase) {
        phase_ = phase;
        worstMs_ = 0;
        lastTimes_ = ThisThreadsTimes();
        sinceTick_.start();
        sinceStart_.start();
        sleepWatch_.Start();
        timer_.start();
    }
    qint64 Stop() {
        timer_.stop();
        sleepWatch_.Stop();
        return worstMs_;
    }
    // Every gap measured since the meter was made.
    const std::vector<qint64>& Gaps() const { return gaps_; }

private:
    // Nanoseconds this thread has run and has waited ready on a run queue, since it started.
    struct ThreadTimes {
        long long ranNs = 0;
        long long waitedNs = 0;
    };
    ThreadTimes ThisThreadsTimes() const {
        ThreadTimes times;
        if (std::sscanf(schedstat_.FirstLine().c_str(), "%lld %lld", &times.ranNs,
                        &times.waitedNs) != 2) {
            times = {};
        }
        return times;
    }

    void Tick() {
        const qint64 gap = sinceTick_.restart();
        const ThreadTimes times = ThisThreadsTimes();
        if (gap > 25) {
            const double ranMs = static_cast<double>(times.ranNs - lastTimes_.ranNs) / 1e6;
            const double waitedMs = static_cast<double>(times.waitedNs - lastTimes_.waitedNs) / 1e6;
            std::fprintf(stderr,
                         "%s: UI thread stalled %lld ms, ending %lld ms in (ran %.1f ms, waited "
                         "for a processor %.1f ms, slept %.1f ms)\n",
                         phase_, static_cast<long long>(gap),
                         static_cast<long long>(sinceStart_.elapsed()), ranMs, waitedMs,
                         std::max(0.0, static_cast<double>(gap) - ranMs - waitedMs));
        }
        lastTimes_ = times;
        sleepWatch_.Tick(gap);
        worstMs_ = std::max(worstMs_, gap);
        gaps_.push_back(gap);
    }

    QTimer timer_;
    QElapsedTimer sinceTick_;
    QElapsedTimer sinceStart_;
    const char* phase_ = "";
    qint64 worstMs_ = 0;
    ProcFile schedstat_;
    ThreadTimes lastTimes_;
    std::vector<qint64> gaps_;
    SleepWatch sleepWatch_;
};

// The value below which `share` of the values lie.
inline qint64 Percentile(std::vector<qint64> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

} // namespace pv::bench
